// Writes `dbmd` payloads (Dolby metadata chunk, EBU Tech 3285 Supplement 6): a version, then
// segments of id, 16-bit size, payload and checksum, optionally ended by id 0. Segment payloads
// for ids 7, 9 and 10 are built by the helpers below; any checksum can be broken on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quelt::test {

class DbmdBuilder {
 public:
  explicit DbmdBuilder(std::uint32_t version = 0x01000006) : version_(version) {}
  // One segment with a correct checksum, or one that is off by one.
  DbmdBuilder& segment(std::uint8_t id, const std::vector<std::uint8_t>& payload,
                       bool good_checksum = true);
  // Bytes written as they are (a header that lies about its size, for example).
  DbmdBuilder& raw(const std::vector<std::uint8_t>& bytes);
  // The terminating segment id 0.
  DbmdBuilder& end();
  std::vector<std::uint8_t> bytes() const;

 private:
  std::uint32_t version_;
  std::vector<std::uint8_t> body_;
};

// Segment 7 (Dolby Digital Plus metadata) of `size` bytes: byte 4 holds the downmix levels,
// byte 5 the dialnorm.
std::vector<std::uint8_t> dbmd_segment7(std::uint8_t levels, std::uint8_t dialnorm,
                                        std::size_t size = 32);

// Segment 9 (Atmos downmix) of `size` bytes: byte 111 the frame-rate code, byte 152 the
// downmix mode and bed distribution (only when the segment is long enough to hold them).
std::vector<std::uint8_t> dbmd_segment9(std::uint8_t frame_rate, std::uint8_t downmix,
                                        std::size_t size = 160);

// One 15-byte trim record of segment 10.
struct TrimRecord {
  std::uint8_t mode = 1;  // 0 manual, 1 automatic
  float center_db = 0;
  float surround_db = 0;
  float height_db = 0;
  std::uint8_t overhead = 0;  // sign and magnitude
  std::uint8_t listener = 0;
};

// Segment 10 (Atmos block): sync word, element count, nine trim records, then the trim bypass
// and binaural bytes (one per element each). `element_count` overrides the count written.
struct Segment10 {
  std::array<TrimRecord, 9> trims{};
  std::vector<std::uint8_t> bypass;
  std::vector<std::uint8_t> binaural;
  std::optional<std::uint16_t> element_count;
};
std::vector<std::uint8_t> dbmd_segment10(const Segment10& segment);

}  // namespace quelt::test
