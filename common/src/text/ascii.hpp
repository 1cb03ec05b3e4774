// ASCII letter case for texts whose comparisons the formats define over ASCII only (ADM IDs and
// type words, file extensions, unit names): every other byte stays as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quelt::text {

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The first position at or after `from` where `lower` (lower-case ASCII) stands in `text` with
// ASCII case ignored; npos when it does not.
std::size_t find_ignoring_ascii_case(std::string_view text, std::string_view lower,
                                     std::size_t from = 0);

}  // namespace quelt::text
