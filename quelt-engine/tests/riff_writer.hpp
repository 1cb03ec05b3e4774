// A RIFF/RF64 writer private to these tests, until the shared WAVE builder is in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::engine_test {

using Bytes = std::vector<std::uint8_t>;

// A RIFF/RF64 file of chunks exactly as given (sizes may lie; odd bodies get their pad byte).
class Riff {
 public:
  explicit Riff(std::string_view magic = "RIFF") : magic_(magic) {}
  Riff& chunk(std::string_view id, const Bytes& body) {
    return chunk_with_size(id, static_cast<std::uint32_t>(body.size()), body);
  }
  Riff& chunk_with_size(std::string_view id, std::uint32_t size, const Bytes& body) {
    body_.insert(body_.end(), id.begin(), id.end());
    put_u32(body_, size);
    body_.insert(body_.end(), body.begin(), body.end());
    if (body.size() % 2 == 1) body_.push_back(0);
    return *this;
  }
  Bytes bytes() const {
    Bytes out(magic_.begin(), magic_.end());
    put_u32(out, static_cast<std::uint32_t>(body_.size() + 4));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
  }
  static void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  static void put_u64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
      out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

 private:
  std::string magic_;
  Bytes body_;
};

}  // namespace quelt::engine_test
