// UTF-8 as the readers need it: lossy decoding that turns each maximal invalid subsequence into
// one U+FFFD (the Unicode "best practice"), a strict check that names the first bad sequence,
// and trimming by the Unicode White_Space property. Reading one character at a time, and the
// lossy decoding of text, live in `text/utf8_char.hpp`, which this header includes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "text/utf8_char.hpp"

namespace quelt::text {

// `decode_lossy` of raw bytes.
std::string decode_lossy(std::span<const std::byte> bytes);

// Succeeds when the bytes are valid UTF-8. The error reads
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::expected<void, std::string> validate_utf8(std::string_view bytes);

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
