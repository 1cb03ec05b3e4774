/*
 * Changes letter case and searches one byte at a time, touching only the ASCII letters, so
 * multi-byte UTF-8 sequences pass through intact and lengths stay the same.
 */
#include "text/ascii.hpp"

namespace quelt::text {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = upper(c);
  return out;
}

std::size_t find_ignoring_ascii_case(std::string_view text, std::string_view lower_text,
                                     std::size_t from) {
  // The size difference in the loop bound is unsigned and would wrap for a longer `lower_text`. An
  // empty one matches at `from`, if that is within the text.
  if (text.size() < lower_text.size()) return std::string_view::npos;
  for (std::size_t at = from; at <= text.size() - lower_text.size(); ++at) {
    std::size_t i = 0;
    while (i < lower_text.size() && lower(text[at + i]) == lower_text[i])
      ++i;
    if (i == lower_text.size()) return at;
  }
  return std::string_view::npos;
}

}  // namespace quelt::text
