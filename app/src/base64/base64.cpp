/*
 * Converts between bytes and Base64 text on top of OpenSSL's whole-block calls. The URL form is
 * made from the standard encoding, by dropping its padding and swapping two characters. Decoding
 * checks length, padding and alphabet itself before OpenSSL sees the text.
 */
#include "base64/base64.hpp"

#include <algorithm>

#include <openssl/evp.h>

#include "error/error.hpp"

namespace quelt::base64 {

std::string encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  // OpenSSL takes and returns int lengths. At this bound, 1610612733 bytes, the text is 2147483644
  // characters and still fits.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 4 * 3)) {
    internal_error("base64 input too large");
  }
  // The extra byte is for the NUL that EVP_EncodeBlock writes after the text. Four bytes need 4 *
  // (6 / 3) + 1 = 9, and the resize below cuts that to 8.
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

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const auto is_digit = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  };
  std::size_t padding = 0;
  // A non-empty text has at least four characters here, so looking two from the end stays in
  // range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  // A '=' before the counted padding is refused: "A===" has padding 2 and fails at index 1.
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
  }
  if (text.empty()) return std::vector<std::uint8_t>{};
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  // Room for the unpadded size: "QQ==" gives 3 bytes, of which 3 - 2 = 1 is kept.
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int written =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

}  // namespace quelt::base64
