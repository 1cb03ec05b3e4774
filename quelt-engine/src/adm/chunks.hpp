// The ADM metadata chunks of a BWF master (`chna`, `axml`, `dbmd`) loaded by a chunk walk of
// their own, and the `chna` track allocation table of ITU-R BS.2076.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/fs.hpp"

namespace quelt::adm {

// One chunk header met by `walk_chunks`.
struct WalkedChunk {
  std::array<std::byte, 4> id{};  // compared byte for byte, not trimmed
  std::uint64_t payload_offset = 0;
  // The declared size; for a `data` chunk declaring 0xFFFFFFFF, the data size of the last ds64
  // before it (EBU Tech 3306), absent when there was none.
  std::optional<std::uint64_t> size{};
  std::uint64_t file_length = 0;

  bool id_is(std::string_view four) const;
};

enum class WalkStep { go_on, stop };

using ChunkVisitor = std::function<std::expected<WalkStep, std::string>(const WalkedChunk&)>;

// The chunk walk of the ADM readers, apart from the WAVE container reader: from byte 12 it
// reads each 8-byte header (a `ds64` of at least 16 bytes inside the file gives the data size),
// hands it to `visit`, and steps over the payload and the pad byte of an odd size (a chunk of
// unknown size as 0; sums saturate) until `visit` answers stop or the next header would not fit
// in the file. Answers false, visiting nothing, for a file that is not RIFF/RF64 WAVE or is under
// 20 bytes. Errors are the bare I/O text; an error of `visit` ends the walk with it.
std::expected<bool, std::string> walk_chunks(const fs::File& file, const ChunkVisitor& visit);

// The raw payloads of one file; absent when the chunk was not found (or, for `dbmd`, not
// asked for).
struct AdmChunks {
  std::optional<std::vector<std::byte>> chna;
  std::optional<std::vector<std::byte>> axml;
  std::optional<std::vector<std::byte>> dbmd;
};

// Walks the chunks of a RIFF or RF64 WAVE file and loads `chna`, `axml` and, with `with_dbmd`,
// `dbmd`. A file that is not WAVE (or is under 20 bytes) gives all three absent; the error is
// the bare I/O text ("failed to fill whole buffer" for a chunk that runs past the end).
std::expected<AdmChunks, std::string> read_adm_chunks_inner(const std::filesystem::path& path,
                                                            bool with_dbmd);

struct TimecodeChunks {
  std::vector<std::byte> axml;
  std::optional<std::vector<std::byte>> dbmd;
};

// `axml` and `dbmd` for the timecode reader; absent when the walk fails or finds no `axml`.
std::optional<TimecodeChunks> read_adm_chunks_for_timecode(const std::filesystem::path& path);

// One fixed-width text field of `chna`: cut at the first NUL, lossy UTF-8, White_Space trimmed.
std::string clean_fixed(std::span<const std::byte> field);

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
std::expected<std::vector<ChnaEntry>, std::string> decode_chna(std::span<const std::byte> payload);

}  // namespace quelt::adm
