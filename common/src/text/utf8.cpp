#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace quelt::text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `at`, or 0 with `bad_len` set to the length of the
// maximal subpart to replace (at least 1). `incomplete` is set when the input ends inside an
// otherwise valid sequence.
std::size_t valid_sequence(std::string_view s, std::size_t at, std::size_t& bad_len,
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
  std::size_t i = 1;
  for (; i <= need; ++i) {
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

char32_t decode_at(std::string_view s, std::size_t at, std::size_t len) {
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

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t bad_len = 0;
    bool incomplete = false;
    const std::size_t len = valid_sequence(bytes, at, bad_len, incomplete);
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
      if ((word & 0x8080808080808080ULL) != 0) break;
      at += sizeof word;
    }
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

DecodedChar decode_char(std::string_view text, std::size_t at) {
  std::size_t bad_len = 0;
  bool incomplete = false;
  const std::size_t len = valid_sequence(text, at, bad_len, incomplete);
  if (len == 0) return DecodedChar{.value = 0xFFFD, .len = bad_len};
  return DecodedChar{.value = decode_at(text, at, len), .len = len};
}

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
    std::size_t bad_len = 0;
    bool incomplete = false;
    const std::size_t len = valid_sequence(text, at, bad_len, incomplete);
    if (len == 0 || !is_white_space(decode_at(text, at, len))) break;
    at += len;
  }
  return text.substr(at);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last sequence: at most 4 bytes, skipping continuation bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t bad_len = 0;
    bool incomplete = false;
    const std::size_t len = valid_sequence(text, start, bad_len, incomplete);
    if (len != end - start || !is_white_space(decode_at(text, start, len))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

}  // namespace quelt::text
