/*
 * Builds quoted forms by sending code points one by one through a single escaping routine, which
 * is told which quote is in use. Strings are first made valid UTF-8 and single characters are
 * checked for range, so the escaper meets only code points that can be encoded.
 */
#include "text/debug.hpp"

#include <cstdint>

#include "text/utf8.hpp"

namespace quelt::text {
namespace {

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

void append_escaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case U'\t':
      out += "\\t";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\0':
      out += "\\0";
      return;
    case U'\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (is_control(c)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  } else {
    append_utf8(c, out);
  }
}

}  // namespace

std::string debug_quote(std::string_view text) {
  const std::string valid = decode_lossy(text);
  std::string out = "\"";
  out.reserve(valid.size() + 2);
  for (std::size_t i = 0; i < valid.size();) {
    // The text is valid UTF-8 here, so the lead byte gives the sequence length.
    const auto lead = static_cast<unsigned char>(valid[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask drops the lead byte's length marker: for length 2, 0x7F >> 2 is 0x1F, the five
    // payload bits.
    char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3Fu);
    append_escaped(out, c, '"');
    i += length;
  }
  out += '"';
  return out;
}

std::string debug_quote_char(char32_t c) {
  std::string out = "'";
  // Surrogates and values above U+10FFFF have no UTF-8 encoding, so they are replaced before
  // append_utf8 sees them.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  append_escaped(out, c, '\'');
  out += '\'';
  return out;
}

std::string debug_option(const std::optional<std::string>& debug_text) {
  if (!debug_text) return "None";
  return "Some(" + *debug_text + ")";
}

}  // namespace quelt::text
