// A master's container as the strip reads and rewrites it: the RIFF bounds, exact byte ranges,
// the `chna` table (ITU-R BS.2076) read and written, and the `dbmd` chunk for fewer channels.
// Internal to the strip: only src/strip/, its tests, fuzzers and benches include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "wav/wav.hpp"

namespace quelt::strip {

// The header of a master restricted to the chunks inside its RIFF (or RF64) form.
struct BoundedWav {
  wav::WavInfo info{};                 // `wav::open`'s record with only the inside chunks
  std::uint64_t bytes_after_riff = 0;  // file bytes after the RIFF end
};

// Refuses a master whose RIFF size, chunk table and length disagree (a chunk past the RIFF end or
// the file, an essential chunk after the RIFF end, a file shorter than its header says by more
// than the final pad byte), and a Wave64 master (`refuse_wave64`).
std::expected<BoundedWav, Error> riff_bounded_info(const std::filesystem::path& path);

// The strip plans and rewrites RIFF, RF64 and BW64 masters, each in its own form; a Wave64 master,
// read everywhere else, is refused from the plan on with a sentence that says what to do.
std::expected<void, Error> refuse_wave64(const wav::WavInfo& info);

// Exactly `length` bytes from `offset`; a file that ends first fails with the context
// "read {length} bytes at {offset}".
std::expected<std::vector<std::byte>, Error> read_range(const std::filesystem::path& path,
                                                        std::uint64_t offset, std::uint64_t length);

// One used entry of a `chna` chunk. The texts are cut at their first NUL, decoded as lossy UTF-8
// and stripped of trailing white space; leading white space stays.
struct ChnaEntry {
  std::string uid{};              // "ATU_" and 8 characters
  std::string track_ref{};        // audioTrackFormatIDRef (or audioChannelFormatIDRef)
  std::string pack_ref{};         // audioPackFormatIDRef
  std::uint16_t track_index = 0;  // 1-based

  bool operator==(const ChnaEntry&) const = default;
};

// The entries of a `chna` payload in chunk order, empty slots (track 0) skipped; a track beyond
// `channels` or a UID that is not "ATU_" plus 8 bytes is refused.
std::expected<std::vector<ChnaEntry>, Error> parse_chna(std::span<const std::byte> payload,
                                                        std::uint16_t channels);

// The `chna` payload of the entries, in their order: the number of distinct tracks and of
// entries, then 40 bytes per entry with each text cut to its field or filled with zero bytes.
std::vector<std::byte> write_chna(std::span<const ChnaEntry> entries);

// A `dbmd` payload whose segment 10 (the Atmos metadata) keeps only the per-channel entries of
// the kept channels, in the order of `kept` (0-based channel positions, each below `channels`),
// with a new checksum; every other byte as it was. `segment10_rewritten` is false, and the
// payload unchanged, when the chunk has no segment 10.
struct DbmdRewrite {
  std::vector<std::byte> payload{};
  bool segment10_rewritten = false;
};
std::expected<DbmdRewrite, Error> rewrite_dbmd(std::span<const std::byte> payload,
                                               std::uint16_t channels,
                                               std::span<const std::size_t> kept);

namespace detail {

// The `axml` text and `chna` entries of a master, read as the gain model reads them: "missing
// axml" or "missing chna" when the chunk table lacks one, else the errors of reading and of
// `parse_chna`.
struct AdmMetadata {
  std::string axml{};
  std::vector<ChnaEntry> chna{};
};
std::expected<AdmMetadata, Error> read_adm_metadata(const std::filesystem::path& path,
                                                    const wav::WavInfo& info);

}  // namespace detail

}  // namespace quelt::strip
