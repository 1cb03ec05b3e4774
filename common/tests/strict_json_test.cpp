#include "strict_json/strict_json.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quelt::strict_json {
namespace {

// Reads one value of any shape to its end, then the end of the text; the first error, or "".
std::string read_all(std::string_view text) {
  Reader reader(text);
  if (auto ok = reader.skip(); !ok) return ok.error();
  if (auto ok = reader.finish(); !ok) return ok.error();
  return "";
}

TEST(StrictJsonReader, AcceptsExactlyTheGrammar) {
  struct Case {
    const char* text;
    const char* error;  // "" when the text reads
  };
  const Case cases[] = {
      {R"({"a": [1, -0.5, 2e10, 3E-2, true, false, null, "x"], "b": {}})", ""},
      {"[]\n", ""},
      {"  \"s\"  ", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{a: 1}", "key must be a string at line 1 column 2"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[01]", "expected `,` or `]` at line 1 column 3"},  // no leading zeros
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[nul", "EOF while parsing a value at line 1 column 4"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"tab\there\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line "
       "1 column 5"},
      {"\"open", "EOF while parsing a string at line 1 column 5"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"{\"a\": 1}\n x", "trailing characters at line 2 column 2"},
      {"{\"a\": 1}\n", ""},
      {"[1]\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_all(c.text), c.error);
  }
}

TEST(StrictJsonReader, DecodesStringsAndKeepsNumberText) {
  Reader reader(R"({"k\u00e9y": "a\"b\\c\/d\n\u00e9\ud83c\udfb5", "n": -12.50e+3})");
  ASSERT_TRUE(reader.begin_object());
  auto key = reader.next_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(**key, "k\xC3\xA9y");
  EXPECT_EQ(reader.peek(), Kind::string);
  EXPECT_EQ(reader.string(), "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x8E\xB5");
  key = reader.next_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(**key, "n");
  EXPECT_EQ(reader.peek(), Kind::number);
  EXPECT_EQ(reader.number(), "-12.50e+3");
  key = reader.next_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_FALSE(key->has_value());
  EXPECT_TRUE(reader.finish());
}

TEST(StrictJsonReader, RefusesNestingPastTheLimit) {
  const std::string deep(max_depth + 1, '[');
  EXPECT_EQ(read_all(deep), "recursion limit exceeded at line 1 column 129");
  std::string fits(max_depth, '[');
  fits += std::string(max_depth, ']');
  EXPECT_EQ(read_all(fits), "");
}

TEST(StrictJsonReader, RefusesStringsThatAreNotUtf8) {
  EXPECT_EQ(read_all("\"a\xFF\""), "invalid unicode in string at line 1 column 4");
}

}  // namespace
}  // namespace quelt::strict_json
