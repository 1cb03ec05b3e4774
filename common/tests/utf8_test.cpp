/*
 * Pins how the UTF-8 helpers treat good and damaged bytes. Lossy decoding and single-character
 * decoding follow one rule: a sequence that starts well but is cut short becomes one U+FFFD,
 * however many bytes it has. Validation words the same damage as an error with a byte index, and
 * trimming leaves damaged bytes alone.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

namespace quelt::text {
namespace {

TEST(Utf8DecodeLossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view want;
  };
  // E2 82 could still begin a valid sequence, so the pair gives one U+FFFD. After ED only 80 to 9F
  // may follow, so ED, A0 and 80 each stand alone and give three.
  const Case cases[] = {
      {"valid text unchanged", "fmt \xC3\xA9", "fmt \xC3\xA9"},
      {"lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
      {"truncated 3-byte sequence is one replacement", "\xE2\x82z", "\xEF\xBF\xBDz"},
      {"surrogate encoding: each byte replaced", "\xED\xA0\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"over-long form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"byte FF", "\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"incomplete at end", "ab\xF0\x9F\x98", "ab\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_lossy(c.in), c.want);
  }
}

TEST(Utf8DecodeChar, ReadsOneCharacterOrItsReplacement) {
  // The characters start at bytes 0, 1, 3 and 7.
  const std::string_view text = "a\xC3\xA9\xF0\x9F\x98\x80\xE2\x82z";
  EXPECT_EQ(decode_char(text, 0).value, U'a');
  EXPECT_EQ(decode_char(text, 1).value, U'\u00E9');
  EXPECT_EQ(decode_char(text, 1).len, 2U);
  EXPECT_EQ(decode_char(text, 3).value, U'\U0001F600');
  EXPECT_EQ(decode_char(text, 3).len, 4U);
  EXPECT_EQ(decode_char(text, 7).value, U'\uFFFD');  // truncated: one replacement for both bytes
  EXPECT_EQ(decode_char(text, 7).len, 2U);
}

TEST(Utf8Validate, NamesTheFirstBadSequence) {
  EXPECT_TRUE(validate_utf8("plain \xE2\x82\xAC").has_value());
  EXPECT_EQ(validate_utf8("ab\xC3(").error(), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(validate_utf8("ab\xE2\x82(").error(), "invalid utf-8 sequence of 2 bytes from index 2");
  // Input that ends inside a sequence is called incomplete, not invalid, and has no byte count.
  EXPECT_EQ(validate_utf8("ab\xE2\x82").error(), "incomplete utf-8 byte sequence from index 2");
}

TEST(Utf8Trim, UsesTheWhiteSpaceProperty) {
  // NBSP, ideographic space and NEL are White_Space; ZERO WIDTH SPACE (U+200B) is not.
  EXPECT_EQ(trim("\xC2\xA0 x y\t\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim("\xC2\x85x"), "x");
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(trim_end("bext  "), "bext");
  EXPECT_EQ(trim_start("  bext "), "bext ");
  EXPECT_EQ(trim(" \x80 "), "\x80");
  EXPECT_EQ(trim("   "), "");
}

}  // namespace
}  // namespace quelt::text
