/*
 * Checks, encodes and trims UTF-8 on top of the single-character decoding in the included header.
 * The check skips ASCII in whole words and judges everything else one sequence at a time. Trimming
 * walks decoded characters inwards from either end and returns views into the caller's text, which
 * must therefore outlive the result.
 */
#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace quelt::text {

using utf8_detail::valid_sequence;

std::string decode_lossy(std::span<const std::byte> bytes) {
  return decode_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<void, std::string> validate_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Runs of ASCII eight bytes at a time: documents such as ADM XML are nearly all ASCII.
    std::uint64_t word = 0;
    while (at + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + at, sizeof word);
      // A set top bit in one of the eight bytes means a non-ASCII character. The word is then left
      // unconsumed, and its bytes are taken one character at a time until a later word is pure
      // ASCII.
      if ((word & 0x8080808080808080ULL) != 0) break;
      at += sizeof word;
    }
    // The word loop may use up the input exactly, and valid_sequence reads the byte at `at`
    // without checking that it exists.
    if (at == bytes.size()) break;
    std::size_t bad_len = 0;
    bool incomplete = false;
    const std::size_t len = valid_sequence(bytes, at, bad_len, incomplete);
    if (len == 0) {
      if (incomplete)
        return std::unexpected(fmt::format("incomplete utf-8 byte sequence from index {}", at));
      return std::unexpected(
          fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad_len, at));
    }
    at += len;
  }
  return {};
}

// `c` must be a scalar value, as surrogates are not singled out here. U+00E9 takes the two-byte
// branch: 0xC0 | 3 gives 0xC3, 0x80 | 0x29 gives 0xA9.
void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const DecodedChar first = decode_char(text, at);
    // An invalid sequence reads as U+FFFD, which is not white space: it is never trimmed.
    if (!is_white_space(first.value)) break;
    at += first.len;
  }
  return text.substr(at);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const DecodedChar last = decode_char_before(text, end);
    // An invalid sequence reads as U+FFFD, which is not white space: it is never trimmed.
    if (!is_white_space(last.value)) break;
    // `len` is at least 1, so the loop ends; U+3000 moves `end` back by three bytes.
    end -= last.len;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

}  // namespace quelt::text
