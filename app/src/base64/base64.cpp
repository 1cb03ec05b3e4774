#include "base64/base64.hpp"

#include <algorithm>

#include <openssl/evp.h>

#include "error/error.hpp"

namespace quelt::base64 {

std::string encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 4 * 3)) {
    internal_error("base64 input too large");
  }
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string encode_url(std::span<const std::uint8_t> bytes) {
  std::string out = encode(bytes);
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  std::ranges::replace(out, '+', '-');
  std::ranges::replace(out, '/', '_');
  return out;
}

}  // namespace quelt::base64
