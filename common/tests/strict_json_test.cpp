/*
 * Pins what the strict JSON reader accepts and the exact text of its errors, line and column
 * included. The first tests drive Reader directly, either skipping a whole value or stepping
 * through an object key by key. The later ones go through the typed reads and then
 * read_whole_record, which combines such reads into a record with required and optional fields.
 * Functions report failure as an expected holding the message, and the helpers flatten that to a
 * string, empty on success, so cases can sit in tables.
 */
#include "strict_json/strict_json.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::strict_json {
namespace {

// Reads one value of any shape to its end, then the end of the text; the first error, or "".
std::string read_all(std::string_view text) {
  Reader reader(text);
  if (auto ok = reader.skip(); !ok) return ok.error();
  // skip stops after one value, so text behind it is noticed only here, as in "{\"a\": 1}\n x".
  if (auto ok = reader.finish(); !ok) return ok.error();
  return "";
}

TEST(StrictJsonReader, AcceptsExactlyTheGrammar) {
  struct Case {
    const char* text;
    const char* error;  // "" when the text reads
  };
  // Columns count from 1 and name the character that made the text wrong: in "[1,]" that is the
  // bracket at 4, not the comma at 3. When the text runs out, the column is that of the last
  // character, so "[nul" gives 4 and an empty text gives 0.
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
  // The surrogate pair d83c dfb5 joins to U+1F3B5 (0x10000 + 0x3C * 0x400 + 0x3B5), which is F0 9F
  // 8E B5 in UTF-8.
  Reader reader(R"({"k\u00e9y": "a\"b\\c\/d\n\u00e9\ud83c\udfb5", "n": -12.50e+3})");
  ASSERT_TRUE(reader.begin_object());
  auto key = reader.next_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(**key, "k\xC3\xA9y");
  // peek tells the kind without consuming the value, which string() then reads.
  EXPECT_EQ(reader.peek(), Kind::string);
  EXPECT_EQ(reader.string(), "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x8E\xB5");
  key = reader.next_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(**key, "n");
  EXPECT_EQ(reader.peek(), Kind::number);
  // The number comes back as written, with its trailing zero and plus sign, so no precision is
  // lost before a caller picks a type.
  EXPECT_EQ(reader.number(), "-12.50e+3");
  key = reader.next_key();
  ASSERT_TRUE(key.has_value());
  // An empty optional marks the closing brace; it is a success, unlike an error in the outer
  // expected.
  EXPECT_FALSE(key->has_value());
  EXPECT_TRUE(reader.finish());
}

TEST(StrictJsonReader, RefusesNestingPastTheLimit) {
  // The error comes at column 129, the first bracket past a limit of 128, before the missing
  // closing brackets could matter.
  const std::string deep(max_depth + 1, '[');
  EXPECT_EQ(read_all(deep), "recursion limit exceeded at line 1 column 129");
  std::string fits(max_depth, '[');
  fits += std::string(max_depth, ']');
  EXPECT_EQ(read_all(fits), "");
}

TEST(StrictJsonReader, RefusesStringsThatAreNotUtf8) {
  // The error is placed at the closing quote, column 4, not at the bad byte in column 3.
  EXPECT_EQ(read_all("\"a\xFF\""), "invalid unicode in string at line 1 column 4");
}

// One typed read of the whole text; the error, or "" when it reads.
template <typename Read>
std::string read_one(std::string_view text, Read read) {
  Reader reader(text);
  if (auto ok = read(reader); !ok) return ok.error();
  return "";
}

TEST(StrictJsonRecord, TypedReadsNameWhatTheyFoundAndExpected) {
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  bool b = false;
  std::string text;
  const auto u64 = [&](Reader& r) { return read_unsigned(r, UINT64_MAX, "u64", u); };
  // The bound and the type name are arguments, so a u32 is read into the same 64-bit variable, and
  // 4294967296 is refused by the bound rather than cut to 0.
  const auto u32 = [&](Reader& r) { return read_unsigned(r, UINT32_MAX, "u32", u); };
  const auto i64 = [&](Reader& r) { return read_signed(r, i); };
  struct Case {
    std::string error;
    const char* want;
  };
  // The column is where the value ends, so a wrong array is read through to its bracket: "[true]"
  // gives 6. Spelling decides what counts as an integer: "12.0" and "1e3" are floating point
  // although their values are whole. The integers refused for i64 and u64 are 2^63 and 2^64, each
  // one past the largest that fits.
  const Case cases[] = {
      {read_one("12.0", u64),
       "invalid type: floating point `12.0`, expected u64 at line 1 column 4"},
      {read_one("-1", u64), "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {read_one("18446744073709551616", u64),
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20"},
      {read_one("4294967296", u32),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {read_one("9223372036854775808", i64),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {read_one("1e3", i64), "invalid type: floating point `1e3`, expected i64 at line 1 column 3"},
      {read_one("true", u64), "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {read_one("\"3\"", [&](Reader& r) { return read_f64(r, f); }),
       "invalid type: string \"3\", expected f64 at line 1 column 3"},
      {read_one("1e400", [&](Reader& r) { return read_f64(r, f); }),
       "number out of range at line 1 column 5"},
      {read_one("null", [&](Reader& r) { return read_bool(r, b); }),
       "invalid type: null, expected a boolean at line 1 column 4"},
      {read_one("[true]", [&](Reader& r) { return read_string(r, text); }),
       "invalid type: sequence, expected a string at line 1 column 6"},
      {read_one("{}", [&](Reader& r) { return read_string(r, text); }),
       "invalid type: map, expected a string at line 1 column 2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.error, c.want);

  // The lowest i64 has a magnitude one above the highest, so a reader that parsed the digits as a
  // positive i64 first would refuse it.
  EXPECT_EQ(read_one("-9223372036854775808", i64), "");
  EXPECT_EQ(i, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read_one("4294967295", u32), "");
  EXPECT_EQ(u, 4294967295u);
  EXPECT_EQ(read_one("3", [&](Reader& r) { return read_f64(r, f); }), "");
  EXPECT_EQ(f, 3.0);
  const auto u64_item = [](Reader& r, std::uint64_t& out) {
    return read_unsigned(r, UINT64_MAX, "u64", out);
  };
  // Starting with a value shows that null clears it; the read of 7 below then has to fill an empty
  // optional.
  std::optional<std::uint64_t> maybe = 5;
  EXPECT_EQ(read_one("null", [&](Reader& r) { return read_nullable(r, maybe, u64_item); }), "");
  EXPECT_FALSE(maybe.has_value());
  EXPECT_EQ(read_one("7", [&](Reader& r) { return read_nullable(r, maybe, u64_item); }), "");
  EXPECT_EQ(maybe, 7u);
}

TEST(StrictJsonRecord, ReportsTheFirstFaultInTextOrder) {
  struct Pair {
    std::uint64_t a = 0;
    std::vector<std::string> b{};
  };
  const auto read = [](std::string_view text) -> std::expected<Pair, std::string> {
    // The field readers below capture pair by reference and fill it while the record is read, so
    // it must outlive them.
    Pair pair;
    // Each entry holds the key, whether it is required, and the reader for its value.
    const Field fields[] = {
        {"a", true, [&](Reader& r) { return read_unsigned(r, UINT64_MAX, "u64", pair.a); }},
        {"b", false, [&](Reader& r) { return read_list(r, pair.b, read_string); }},
    };
    // On an error the partly filled pair is dropped and only the message is returned.
    if (auto ok = read_whole_record(text, "struct Pair", fields); !ok) {
      return std::unexpected(ok.error());
    }
    return pair;
  };
  // The unknown key x is skipped whole, so the "a" inside it neither fills the field nor counts as
  // a repeat. Keys may come in any order.
  const auto ok = read(R"({"x": {"a": "ignored"}, "b": ["y", "z"], "a": 3})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->a, 3u);
  EXPECT_EQ(ok->b, (std::vector<std::string>{"y", "z"}));

  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  // A repeat is refused at its colon, before its value is read, while a missing field can be known
  // only at the closing brace. So {"b":[],"b":[]} reports the second b at column 12 and never gets
  // to the missing a.
  const Case cases[] = {
      {"missing, named at the closing brace", R"({"b":[]})",
       "missing field `a` at line 1 column 8"},
      {"repeated, named at its colon", R"({"a":1,"a":2})",
       "duplicate field `a` at line 1 column 11"},
      {"a bad value before a repeat", R"({"b":1,"a":1,"a":2})",
       "invalid type: integer `1`, expected a sequence at line 1 column 6"},
      {"a repeat before a missing field", R"({"b":[],"b":[]})",
       "duplicate field `b` at line 1 column 12"},
      {"not an object", "[1]", "invalid type: sequence, expected struct Pair at line 1 column 3"},
      {"text after the record", R"({"a":1} 2)", "trailing characters at line 1 column 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace quelt::strict_json
