// The ADM metadata chunks of a BWF master (`chna`, `axml`, `dbmd`) loaded by the RIFF chunk walk
// under its lenient metadata rules (`riff::metadata_rules`), and the `chna` track allocation
// table of ITU-R BS.2076.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace quelt::adm {

// The raw payloads of one file; absent when the chunk was not found (or, for `dbmd`, not
// asked for).
struct AdmChunks {
  std::optional<std::vector<std::byte>> chna;
  std::optional<std::vector<std::byte>> axml;
  std::optional<std::vector<std::byte>> dbmd;
};

// Walks the chunks of a RIFF or RF64 WAVE file and loads `chna`, `axml` and, with `with_dbmd`,
// `dbmd`, stopping as soon as it holds them (a later chunk of the same id replaces an earlier
// one until then). A file that is not WAVE (or is under 20 bytes) gives all three absent; the
// error is the bare I/O text ("failed to fill whole buffer" for a chunk that runs past the end),
// to which the caller adds the path.
std::expected<AdmChunks, Error> read_adm_chunks_inner(const std::filesystem::path& path,
                                                      bool with_dbmd);

struct TimecodeChunks {
  std::vector<std::byte> axml;
  std::optional<std::vector<std::byte>> dbmd;
};

// `axml` and `dbmd` for the timecode reader; absent when the walk fails or finds no `axml`.
std::optional<TimecodeChunks> read_adm_chunks_for_timecode(const std::filesystem::path& path);

// One fixed-width text field of `chna` as it stands: cut at the first NUL, lossy UTF-8.
std::string fixed_text(std::span<const std::byte> field);
// As fixed_text, White_Space trimmed at both ends.
std::string clean_fixed(std::span<const std::byte> field);

// One entry of a `chna` table with its text fields as fixed_text gives them, not trimmed: each
// reader trims as its own rules say.
struct ChnaFields {
  std::uint16_t track_index = 0;
  std::string uid{};
  std::string track_ref{};
  std::string pack_ref{};
};
// The table of a `chna` payload: the number of entries it declares, and those of them that are
// there whole, in chunk order. None under 4 bytes.
struct ChnaTable {
  std::uint16_t declared = 0;
  std::vector<ChnaFields> entries{};
};
std::optional<ChnaTable> read_chna_table(std::span<const std::byte> payload);

// One entry of the `chna` table.
struct ChnaEntry {
  std::uint16_t track_index = 0;  // 1-based in a conforming file
  std::string uid;                // audioTrackUID
  std::string track_ref;          // audioTrackFormatIDRef
  std::string pack_ref;           // audioPackFormatIDRef
  bool operator==(const ChnaEntry&) const = default;
};

// The entries of a `chna` payload, min(numUIDs, whole entries present) of them, unvalidated.
// Fails with "chna chunk is too small" under 4 bytes.
std::expected<std::vector<ChnaEntry>, Error> decode_chna(std::span<const std::byte> payload);

}  // namespace quelt::adm
