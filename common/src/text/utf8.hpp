// UTF-8 as the readers need it: lossy decoding that turns each maximal invalid subsequence into
// one U+FFFD (the Unicode "best practice"), a strict check that names the first bad sequence,
// and trimming by the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quelt::text {

std::string decode_lossy(std::string_view bytes);
std::string decode_lossy(std::span<const std::byte> bytes);

// Succeeds when the bytes are valid UTF-8. The error reads
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::expected<void, std::string> validate_utf8(std::string_view bytes);

// One character of UTF-8 text read at byte `at` (which must be below the text's size): its
// scalar value and byte length; an invalid sequence reads as U+FFFD over its maximal subpart,
// as `decode_lossy` replaces it.
struct DecodedChar {
  char32_t value = 0;
  std::size_t len = 0;
};
DecodedChar decode_char(std::string_view text, std::size_t at);

// Appends the UTF-8 encoding of one Unicode scalar value.
void append_utf8(char32_t c, std::string& out);

// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t c);

// Trims White_Space code points from both ends, or one end, of valid UTF-8 text. Invalid
// sequences are never trimmed.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace quelt::text
