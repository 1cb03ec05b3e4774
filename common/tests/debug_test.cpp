/*
 * Checks the quoted and bracketed notation used to show values in messages: strings, single
 * characters, lists and optional values. Each expected text is written out in full, mostly as raw
 * literals so that the backslashes in it are the ones in the output.
 */
#include "text/debug.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::text {
namespace {

TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
  struct Case {
    const char* name;
    std::string_view in;
    const char* want;
  };
  // The NUL case gives its length, as a plain literal would end before it. Bytes C2 85 are one
  // character, U+0085, and give one escape, while FF and FE are each invalid and give one U+FFFD
  // apiece. The no-break space literals are split because "b" would otherwise be read as another
  // hex digit.
  const Case cases[] = {
      {"plain chunk id", "fmt ", R"("fmt ")"},
      {"empty", "", R"("")"},
      {"double quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"single quote stays", "it's", R"("it's")"},
      {"named escapes", std::string_view("\t\n\r\0", 4), R"("\t\n\r\0")"},
      {"other C0 controls", "\x01\x1b\x1f", R"("\u{1}\u{1b}\u{1f}")"},
      {"delete and a C1 control", "\x7f\xC2\x85", R"("\u{7f}\u{85}")"},
      {"non-ASCII letters stay", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
       "\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5\""},
      {"no-break space stays",
       "a\xC2\xA0"
       "b",
       "\"a\xC2\xA0"
       "b\""},
      {"bytes that are not UTF-8 become U+FFFD", "da\xFF\xFE", "\"da\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(debug_quote(c.in), c.want);
  }
}

// The quote that needs a backslash is the one used as delimiter: here the single quote is escaped
// and the double quote stays, the reverse of strings.
TEST(DebugQuoteChar, UsesSingleQuotes) {
  EXPECT_EQ(debug_quote_char(U' '), "' '");
  EXPECT_EQ(debug_quote_char(U'-'), "'-'");
  EXPECT_EQ(debug_quote_char(U'\''), R"('\'')");
  EXPECT_EQ(debug_quote_char(U'"'), R"('"')");
  EXPECT_EQ(debug_quote_char(U'\\'), R"('\\')");
  EXPECT_EQ(debug_quote_char(U'\t'), R"('\t')");
  EXPECT_EQ(debug_quote_char(U'\x7f'), R"('\u{7f}')");
  EXPECT_EQ(debug_quote_char(U'\u00e9'), "'\xC3\xA9'");
}

TEST(DebugNotation, ListsAndOptions) {
  const std::vector<std::uint32_t> tracks = {3, 14, 15};
  const std::vector<int> empty;
  EXPECT_EQ(debug_list(tracks), "[3, 14, 15]");
  EXPECT_EQ(debug_list(empty), "[]");
  // The option wraps text that is already rendered and adds no quotes or escapes, so a string has
  // to be quoted first.
  EXPECT_EQ(debug_option(debug_list(tracks)), "Some([3, 14, 15])");
  EXPECT_EQ(debug_option(debug_quote("bad \"x\"")), R"(Some("bad \"x\""))");
  EXPECT_EQ(debug_option(std::nullopt), "None");
}

}  // namespace
}  // namespace quelt::text
