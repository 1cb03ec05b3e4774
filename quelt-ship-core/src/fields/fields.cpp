/*
 * Turns a field as typed into the text that names may use: the UTF-8 value is decoded to code
 * points, reshaped by the profile's charset policy, filtered by its charset and encoded again. No
 * state is kept between calls, and the returned pair holds both the given text and the result.
 */
#include "fields/fields.hpp"

#include <array>

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "text/utf8.hpp"

namespace quelt::ship::fields {
namespace {

// The full upper-case mapping of one character (ß gives SS, ﬁ gives FI), by the root locale.
std::u32string full_upper(char32_t c) {
  // Two UTF-16 units hold any code point, as one above U+FFFF takes a surrogate pair.
  std::array<UChar, 2> in{};
  int32_t in_length = 0;
  UBool error = false;
  U16_APPEND(in.data(), in_length, 2, static_cast<UChar32>(c), error);
  if (error) return {c};
  std::array<UChar, 16> out{};  // no full mapping is longer than three characters
  UErrorCode status = U_ZERO_ERROR;
  const int32_t out_length =
      u_strToUpper(out.data(), static_cast<int32_t>(out.size()), in.data(), in_length, "", &status);
  if (U_FAILURE(status)) return {c};
  std::u32string upper;
  for (int32_t i = 0; i < out_length;) {
    UChar32 unit = 0;
    U16_NEXT(out.data(), i, out_length, unit);
    upper += static_cast<char32_t>(unit);
  }
  return upper;
}

std::u32string decode(std::string_view text) {
  std::u32string chars;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = text::decode_char(text, at);
    chars += decoded.value;
    at += decoded.len;
  }
  return chars;
}

std::u32string apply_policy(profile::CharsetPolicy policy, std::u32string chars) {
  switch (policy) {
    // Only the first character of a word is mapped, the rest keep their case: "dj SET one" gives
    // "DjSETOne".
    case profile::CharsetPolicy::pascal_case: {
      std::u32string out;
      bool word_start = true;
      for (const char32_t c : chars) {
        if (text::is_white_space(c)) {
          word_start = true;
        } else if (word_start) {
          out += full_upper(c);
          word_start = false;
        } else {
          out += c;
        }
      }
      return out;
    }
    case profile::CharsetPolicy::delete_spaces:
      std::erase(chars, U' ');
      return chars;
    case profile::CharsetPolicy::as_is:
      return chars;
  }
  return chars;
}

}  // namespace

std::expected<FieldPair, NormaliseError> normalise(profile::ProfileId profile,
                                                   std::string_view value) {
  const auto& record = profile::profile_for(profile);
  FieldPair pair{.original = std::string(value), .normalised = {}};
  // The filter runs after the policy: run earlier, it could drop the white space that marks where
  // words start, and it would miss the letters that case mapping brings in.
  for (const char32_t c : apply_policy(record.charset_policy, decode(value))) {
    if (record.charset(c)) text::append_utf8(c, pair.normalised);
  }
  return pair;
}

}  // namespace quelt::ship::fields
