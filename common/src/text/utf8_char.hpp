// Reading UTF-8 one character at a time by the well-formed sequences of Unicode Table 3-7, and
// lossy decoding that turns each maximal invalid subpart into one U+FFFD (the Unicode "best
// practice"). Header-only, so that a program that links nothing of this repository (the
// capture helper) reads text by the same rule; `text/utf8.hpp` holds the rest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quelt::text {

namespace utf8_detail {

// Length of the valid sequence starting at `at`, or 0 with `bad_len` set to the length of the
// maximal subpart to replace (at least 1). `incomplete` is set when the input ends inside an
// otherwise valid sequence.
inline std::size_t valid_sequence(std::string_view s, std::size_t at, std::size_t& bad_len,
                                  bool& incomplete) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(at);
  incomplete = false;
  bad_len = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (at + i >= s.size()) {
      bad_len = i;
      incomplete = true;
      return 0;
    }
    const unsigned char b = byte(at + i);
    const unsigned char min = (i == 1) ? lo : 0x80;
    const unsigned char max = (i == 1) ? hi : 0xBF;
    if (b < min || b > max) {
      bad_len = i;
      return 0;
    }
  }
  return need + 1;
}

// The scalar value of the valid sequence of `len` bytes at `at`.
inline char32_t decode_at(std::string_view s, std::size_t at, std::size_t len) {
  const auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[at + i]));
  };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace utf8_detail

// One character of UTF-8 text read at byte `at` (which must be below the text's size): its
// scalar value and byte length; an invalid sequence reads as U+FFFD over its maximal subpart,
// as `decode_lossy` replaces it.
struct DecodedChar {
  char32_t value = 0;
  std::size_t len = 0;
};

inline DecodedChar decode_char(std::string_view text, std::size_t at) {
  std::size_t bad_len = 0;
  bool incomplete = false;
  const std::size_t len = utf8_detail::valid_sequence(text, at, bad_len, incomplete);
  if (len == 0) return DecodedChar{.value = 0xFFFD, .len = bad_len};
  return DecodedChar{.value = utf8_detail::decode_at(text, at, len), .len = len};
}

// The character that ends just before byte `at` (0 < `at` ≤ the text's size), found by stepping
// back over at most three continuation bytes; U+FFFD when no valid sequence ends exactly there.
// `len` is the bytes stepped back.
inline DecodedChar decode_char_before(std::string_view text, std::size_t at) {
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  std::size_t bad_len = 0;
  bool incomplete = false;
  const std::size_t len = utf8_detail::valid_sequence(text, start, bad_len, incomplete);
  if (len != at - start) return DecodedChar{.value = 0xFFFD, .len = at - start};
  return DecodedChar{.value = utf8_detail::decode_at(text, start, len), .len = len};
}

inline std::string decode_lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t bad_len = 0;
    bool incomplete = false;
    const std::size_t len = utf8_detail::valid_sequence(bytes, at, bad_len, incomplete);
    if (len > 0) {
      out.append(bytes.substr(at, len));
      at += len;
    } else {
      out += replacement;
      at += bad_len;
    }
  }
  return out;
}

}  // namespace quelt::text
