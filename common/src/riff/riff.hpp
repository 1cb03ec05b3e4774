// The chunk walk of WAVE files in all the forms they come in: RIFF, RF64 (EBU Tech 3306), BW64
// (ITU-R BS.2088, laid out exactly as RF64 under its own magic) and Sony Wave64, whose chunks
// carry 16-byte GUID ids and 64-bit sizes. The walk reads the file header, then each chunk header
// in turn; no payload is read but the first 16 bytes of a ds64, which give the size of an RF64
// data chunk. The WAVE header reader and the ADM metadata readers both walk with it; it sits here,
// below both libraries, because the ADM engine cannot depend on the QC core.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "fs/fs.hpp"

namespace quelt::riff {

// What the walk does where the two readers of these files part ways. The WAVE header reader
// decides whether the audio can be read and says what is wrong with a file, so every fault of
// the container fails its walk. The ADM metadata readers look for chunks in whatever a file
// holds and leave the container's faults to the header reader: a fault ends their walk quietly,
// and they take a ds64 data size even in a RIFF file, the only hint of where such audio ends.
struct WalkRules {
  // A chunk whose end lies past 2^64, or a Wave64 chunk whose size does not cover its own 24-byte
  // header, fails the walk ("WAVE chunk size overflow", "W64 chunk at byte {}: size {} is below
  // its 24-byte header"); otherwise the walk ends there as at the end of the file.
  bool overflow_fails = false;
  // A ds64 cut short by the end of the file fails the walk with
  // "read ds64: failed to fill whole buffer"; otherwise it is passed over.
  bool cut_ds64_fails = false;
  // A data chunk declaring 0xFFFFFFFF takes its size from ds64 in a RIFF file too; otherwise only
  // in an RF64 or BW64 file (a RIFF data chunk then keeps 0xFFFFFFFF).
  bool ds64_sizes_riff_data = false;
};

inline constexpr WalkRules header_rules{
    .overflow_fails = true, .cut_ds64_fails = true, .ds64_sizes_riff_data = false};
inline constexpr WalkRules metadata_rules{
    .overflow_fails = false, .cut_ds64_fails = false, .ds64_sizes_riff_data = true};

using FourCc = std::array<std::byte, 4>;
using Guid = std::array<std::byte, 16>;

// Compares the four bytes with `four` byte for byte; nothing is trimmed.
bool is(const FourCc& id, std::string_view four);

// The form of a file, told by its first bytes. Every form but `other` is walked the same way.
enum class Form : std::uint8_t {
  riff,  // "RIFF"
  rf64,  // "RF64": sizes past 4 GiB in ds64
  bw64,  // "BW64": the RF64 layout
  w64,   // the Wave64 `riff` GUID: GUID chunk ids, 64-bit sizes, 8-byte alignment
  other,
};

// "WAV", "RF64", "BW64" or "W64" (and "" for `other`), as the file's format is named to users.
std::string_view form_name(Form form);

// A GUID in its registry form, as a Wave64 chunk id that carries no FourCC is shown:
// "{7473696C-912F-11CF-A5D6-28DB04C10000}".
std::string guid_text(const Guid& guid);

// One chunk header met by the walk.
struct Chunk {
  // The chunk id; in a Wave64 file the FourCC of a GUID that carries one (the FourCC followed by
  // the fixed suffix of the Wave64 definition), all zero for any other GUID.
  FourCc id{};
  std::optional<Guid> guid{};        // a Wave64 id that carries no FourCC
  std::uint64_t payload_offset = 0;  // the header's position + 8 (Wave64: + 24)
  std::uint64_t declared_size = 0;   // the payload size the header states
  // The payload size the walk steps over (plus the pad byte of an odd size, or the padding to
  // 8 bytes in Wave64): the declared size, or for an RF64 data chunk declaring 0xFFFFFFFF the
  // data size of the last whole ds64 before it, absent when there was none.
  std::optional<std::uint64_t> size{};

  // Never true for a Wave64 id that carries no FourCC.
  bool id_is(std::string_view four) const { return !guid && is(id, four); }
};

// A walk over one open file, which must outlive it. Reads at positions; the file's own position
// is left alone.
class ChunkWalk {
 public:
  // Reads the file's length and its header (12 bytes, 40 for Wave64); fails with the I/O error
  // (at the end of the file, "failed to fill whole buffer").
  static std::expected<ChunkWalk, Error> start(const fs::File& file, WalkRules rules);

  // The first four bytes of the file.
  const FourCc& magic() const { return magic_; }
  Form form() const { return form_; }
  // RF64 or BW64: a data chunk may take its size from ds64.
  bool is_rf64() const { return form_ == Form::rf64 || form_ == Form::bw64; }
  // A form other than `other` whose form type is "WAVE" (in Wave64 the `wave` GUID).
  bool is_wave() const { return is_wave_; }
  std::uint64_t file_length() const { return length_; }

  // The next chunk header, or nothing once the next header would not fit in the file. Fails with
  // the I/O error of a header read, with the rules' faults, or again after such a fault.
  std::expected<std::optional<Chunk>, Error> next();

 private:
  ChunkWalk(const fs::File& file, WalkRules rules, std::uint64_t length)
      : file_(&file), rules_(rules), length_(length) {}

  // Moves past `size` bytes and `pad` bytes of padding from `at`, or records the overflow.
  void step_to(std::uint64_t at, std::uint64_t size, std::uint64_t pad);
  // The chunk whose header, read at `at`, is `header` (8 bytes; Wave64 24).
  std::expected<std::optional<Chunk>, Error> next_riff(std::uint64_t at,
                                                       std::span<const std::byte> header);
  std::expected<std::optional<Chunk>, Error> next_w64(std::uint64_t at,
                                                      std::span<const std::byte> header);

  const fs::File* file_;
  WalkRules rules_;
  std::uint64_t length_ = 0;
  FourCc magic_{};
  Form form_ = Form::other;
  bool is_wave_ = false;
  std::optional<std::uint64_t> position_{};  // of the next header; absent once the walk ended
  std::optional<std::uint64_t> ds64_data_size_{};
  std::optional<Error> fault_{};  // a fault of the rules, given again by every later call
};

}  // namespace quelt::riff
