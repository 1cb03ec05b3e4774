// The debug notation of messages that show a value as it is, whatever bytes it holds: texts
// between quotes with escapes, lists as "[1, 2]", optional values as "Some(…)" or "None".
#pragma once

#include <concepts>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quelt::text {

// The text between double quotes. Inside, '"' and '\' get a backslash, tab, line feed,
// carriage return and NUL read \t, \n, \r and \0, every other control character (U+0001 to
// U+001F, U+007F to U+009F) reads \u{hex}, lower-case without leading zeros. Bytes that are not
// UTF-8 become U+FFFD first. A single quote stays as it is.
std::string debug_quote(std::string_view text);
// One character between single quotes, escaped as above except that here the single quote is
// escaped and the double quote is not: ' ' for a space, '\'' for a single quote.
std::string debug_quote_char(char32_t c);

// "[1, 2]": the numbers separated by a comma and a space, within square brackets.
template <std::ranges::input_range R>
requires std::integral<std::ranges::range_value_t<R>> std::string debug_list(const R& values) {
  std::string out = "[";
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}", v);
  }
  out += ']';
  return out;
}

// "Some({})" around a value already in its debug form, or "None".
std::string debug_option(const std::optional<std::string>& debug_text);

}  // namespace quelt::text
