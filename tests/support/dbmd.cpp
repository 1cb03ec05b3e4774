/*
 * Assembles `dbmd` payloads byte by byte. The dbmd_segment functions make the payloads, segment()
 * frames each with its id, size and checksum, and bytes() puts the version in front of what has
 * gathered. Calls append in order, so end() belongs after the last segment unless a test wants
 * bytes behind it.
 */
#include "support/dbmd.hpp"

#include <bit>
#include <initializer_list>
#include <numeric>
#include <utility>

#include "support/wave_builder.hpp"

namespace quelt::test {
namespace {

void put_f32(std::vector<std::uint8_t>& out, float v) {
  put_u32_le(out, std::bit_cast<std::uint32_t>(v));
}

// `size` zero bytes with the given bytes set where they fit.
std::vector<std::uint8_t> zeros_with(
    std::size_t size, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  // Positions past the end are skipped, so a test can ask for a payload too short to hold a field.
  std::vector<std::uint8_t> payload(size);
  for (const auto& [at, value] : bytes)
    if (at < size) payload[at] = value;
  return payload;
}

}  // namespace

// The checksum leaves out the id byte. For payload 1, 2 the size bytes are 2, 0, the sum is 5 and
// the checksum 0xFB. A payload over 65535 bytes would wrap its size field.
DbmdBuilder& DbmdBuilder::segment(std::uint8_t id, const std::vector<std::uint8_t>& payload,
                                  bool good_checksum) {
  body_.push_back(id);
  const std::size_t size_at = body_.size();
  put_u16_le(body_, static_cast<std::uint16_t>(payload.size()));
  body_.insert(body_.end(), payload.begin(), payload.end());
  // The size bytes, the payload and the checksum byte sum to 0 modulo 256.
  const unsigned sum =
      std::accumulate(body_.begin() + static_cast<std::ptrdiff_t>(size_at), body_.end(), 0U);
  // When the low byte of the sum is 0 this gives 0x100, which the cast turns into 0.
  const auto checksum = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
  body_.push_back(good_checksum ? checksum : static_cast<std::uint8_t>(checksum + 1));
  return *this;
}

DbmdBuilder& DbmdBuilder::raw(const std::vector<std::uint8_t>& bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Puts a zero where the next segment's id would stand.
DbmdBuilder& DbmdBuilder::end() {
  body_.push_back(0);
  return *this;
}

std::vector<std::uint8_t> DbmdBuilder::bytes() const {
  std::vector<std::uint8_t> out;
  put_u32_le(out, version_);
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

std::vector<std::uint8_t> dbmd_segment7(std::uint8_t levels, std::uint8_t dialnorm,
                                        std::size_t size) {
  return zeros_with(size, {{4, levels}, {5, dialnorm}});
}

// A size below 153 loses the downmix byte, and one below 112 the frame rate too.
std::vector<std::uint8_t> dbmd_segment9(std::uint8_t frame_rate, std::uint8_t downmix,
                                        std::size_t size) {
  return zeros_with(size, {{111, frame_rate}, {152, downmix}});
}

std::vector<std::uint8_t> dbmd_segment10(const Segment10& segment) {
  std::vector<std::uint8_t> out = {0xBD, 0x6F, 0x72, 0xF8};
  // The count follows the bypass list unless the test overrides it, which lets the two disagree.
  put_u16_le(out,
             segment.element_count.value_or(static_cast<std::uint16_t>(segment.bypass.size())));
  out.push_back(0);
  for (const auto& t : segment.trims) {
    out.push_back(t.mode);
    put_f32(out, t.center_db);
    put_f32(out, t.surround_db);
    put_f32(out, t.height_db);
    out.push_back(t.overhead);
    out.push_back(t.listener);
  }
  out.insert(out.end(), segment.bypass.begin(), segment.bypass.end());
  out.insert(out.end(), segment.binaural.begin(), segment.binaural.end());
  return out;
}

}  // namespace quelt::test
