// The chunk walk of RIFF and RF64 WAVE files (EBU Tech 3306 for RF64): the 12-byte file header,
// then each 8-byte chunk header in turn. No payload is read but the first 16 bytes of a ds64,
// which give the size of an RF64 data chunk. The WAVE header reader and the ADM metadata readers
// both walk with it; it sits here, below both libraries, because the ADM engine cannot depend on
// the QC core.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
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
  // A chunk whose end lies past 2^64 fails the walk with "WAVE chunk size overflow"; otherwise
  // the walk ends there as at the end of the file.
  bool overflow_fails = false;
  // A ds64 cut short by the end of the file fails the walk with
  // "read ds64: failed to fill whole buffer"; otherwise it is passed over.
  bool cut_ds64_fails = false;
  // A data chunk declaring 0xFFFFFFFF takes its size from ds64 in a RIFF file too; otherwise only
  // in an RF64 file (a RIFF data chunk then keeps 0xFFFFFFFF).
  bool ds64_sizes_riff_data = false;
};

inline constexpr WalkRules header_rules{
    .overflow_fails = true, .cut_ds64_fails = true, .ds64_sizes_riff_data = false};
inline constexpr WalkRules metadata_rules{
    .overflow_fails = false, .cut_ds64_fails = false, .ds64_sizes_riff_data = true};

using FourCc = std::array<std::byte, 4>;

// Compares the four bytes with `four` byte for byte; nothing is trimmed.
bool is(const FourCc& id, std::string_view four);

// One chunk header met by the walk.
struct Chunk {
  FourCc id{};
  std::uint64_t payload_offset = 0;  // the header's position + 8
  std::uint32_t declared_size = 0;
  // The payload size the walk steps over (plus the pad byte of an odd size): the declared size,
  // or for a data chunk declaring 0xFFFFFFFF the data size of the last whole ds64 before it,
  // absent when there was none.
  std::optional<std::uint64_t> size{};

  bool id_is(std::string_view four) const { return is(id, four); }
};

// A walk over one open file, which must outlive it. Reads at positions; the file's own position
// is left alone.
class ChunkWalk {
 public:
  // Reads the file's length and its 12-byte header; fails with the I/O error (at the end of the
  // file, "failed to fill whole buffer").
  static std::expected<ChunkWalk, Error> start(const fs::File& file, WalkRules rules);

  const FourCc& magic() const { return magic_; }
  const FourCc& form_type() const { return form_type_; }
  bool is_rf64() const { return is(magic_, "RF64"); }
  // "RIFF" or "RF64" with the form type "WAVE".
  bool is_wave() const;
  std::uint64_t file_length() const { return length_; }

  // The next chunk header, or nothing once the next header would not fit in the file (a file
  // under 20 bytes holds none). Fails with the I/O error of a header read, with the rules' faults,
  // or again after a failure.
  std::expected<std::optional<Chunk>, Error> next();

 private:
  ChunkWalk(const fs::File& file, WalkRules rules, std::uint64_t length)
      : file_(&file), rules_(rules), length_(length) {}

  const fs::File* file_;
  WalkRules rules_;
  std::uint64_t length_ = 0;
  FourCc magic_{};
  FourCc form_type_{};
  std::optional<std::uint64_t> position_ = 12;  // of the next header; absent once the walk ended
  std::optional<std::uint64_t> ds64_data_size_{};
  bool overflowed_ = false;
};

}  // namespace quelt::riff
