#include "json/json.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/strict.hpp"

namespace quelt::json {
namespace {

TEST(JsonWriter, KeepsKeyOrderAndPlacesCommas) {
  Writer w;
  w.begin_object()
      .field("z", 1)
      .field("a", std::vector<int>{1, 2})
      .key("nested")
      .begin_object()
      .field("x", std::optional<int>{})
      .end_object()
      .field("s", "q\"\n\x01")
      .end_object();
  EXPECT_EQ(w.text(), R"({"z":1,"a":[1,2],"nested":{"x":null},"s":"q\"\n\u0001"})");
}

TEST(JsonWriter, FloatsStayInTheirOwnWidth) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  const Case cases[] = {
      {"f32 0.8 is not widened", format_float(0.8f), "0.8"},
      {"f64 of the same f32 shows the widening", format_double(static_cast<double>(0.8f)),
       "0.800000011920929"},
      {"integral float keeps .0", format_double(-23.0), "-23.0"},
      {"zero", format_float(0.0f), "0.0"},
      {"NaN is null", format_double(std::nan("")), "null"},
      {"infinity is null", format_float(-std::numeric_limits<float>::infinity()), "null"},
      {"shortest f64", format_double(0.1), "0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(JsonWriter, StringsThatAreNotUtf8StayValidJson) {
  Writer w;
  w.value(std::string_view("/m/\xFFtake.wav"));
  EXPECT_EQ(w.text(), "\"/m/\xEF\xBF\xBDtake.wav\"");
  EXPECT_TRUE(Json::accept(w.text()));
}

TEST(JsonWriter, WritesOrderedJsonValues) {
  Json value = Json::parse(R"({"b":[true,null,1.5],"a":-3})");
  Writer w;
  w.value(value);
  EXPECT_EQ(w.text(), R"({"b":[true,null,1.5],"a":-3})");
}

TEST(JsonParseStrict, KeepsEveryMemberInTextOrderWithWhereItEnds) {
  const auto value = parse_strict(
      "{\"a\": [0, -0, -5, 18446744073709551615, 18446744073709551616, 1.5e3,"
      " -9223372036854775808],\n \"s\": \"\\u00e9\\ud83d\\ude00\\n\\/\",\n \"a\": null}");
  ASSERT_TRUE(value.has_value()) << value.error();
  ASSERT_EQ(value->kind, StrictValue::Kind::object);
  ASSERT_EQ(value->members.size(), 3u);
  EXPECT_EQ(value->members[0].key, "a");
  EXPECT_EQ(value->members[2].key, "a");  // the repeat is kept for the record reader to refuse
  EXPECT_EQ(value->members[2].key_end.line, 3u);
  EXPECT_EQ(value->members[2].key_end.column, 4u);
  EXPECT_EQ(value->end.line, 3u);
  EXPECT_EQ(value->end.column, 11u);

  using Kind = StrictValue::Kind;
  const auto& items = value->members[0].value.items;
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].kind, Kind::unsigned_integer);
  EXPECT_EQ(items[1].kind, Kind::floating);  // "-0" has no integer of its own
  EXPECT_TRUE(std::signbit(items[1].floating));
  EXPECT_EQ(items[2].negative_integer, -5);
  EXPECT_EQ(items[3].unsigned_integer, 18446744073709551615u);
  EXPECT_EQ(items[4].kind, Kind::floating);  // wider than 64 bits
  EXPECT_EQ(items[4].floating, 18446744073709551616.0);
  EXPECT_EQ(items[5].floating, 1500.0);
  EXPECT_EQ(items[6].negative_integer, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(value->members[1].value.string, "\u00e9\U0001F600\n/");
}

TEST(JsonParseStrict, RefusesWhatTheGrammarDoesNot) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"nothing", "", "EOF while parsing a value at line 1 column 0"},
      {"trailing comma", R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"missing comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"missing colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"fraction without digits", "1.", "EOF while parsing a value at line 1 column 2"},
      {"NaN", "NaN", "expected value at line 1 column 1"},
      {"cut literal", "tru", "EOF while parsing a value at line 1 column 3"},
      {"raw line feed in a string", "\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"unknown escape", R"("\x")", "invalid escape at line 1 column 3"},
      {"lone surrogate", R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"second value", "1 2", "trailing characters at line 1 column 3"},
      {"beyond the float range", "1e400", "number out of range at line 1 column 5"},
      {"value missing on a later line", "{\n\"a\":\n}", "expected value at line 3 column 1"},
      {"too deep", std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
      {"not UTF-8", "\"\xFF\"", "invalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = parse_strict(c.text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), c.error);
  }
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_strict(deepest).has_value());
}

TEST(JsonReadStrict, TypedReadsNameWhatTheyFoundAndExpected) {
  const auto parse = [](std::string_view text) { return parse_strict(text).value(); };
  EXPECT_EQ(read_u64(parse("12.0")).error(),
            "invalid type: floating point `12.0`, expected u64 at line 1 column 4");
  EXPECT_EQ(read_u64(parse("-1")).error(),
            "invalid value: integer `-1`, expected u64 at line 1 column 2");
  EXPECT_EQ(read_u64(parse("-0")).error(),
            "invalid type: floating point `-0.0`, expected u64 at line 1 column 2");
  EXPECT_EQ(read_u32(parse("5000000000")).error(),
            "invalid value: integer `5000000000`, expected u32 at line 1 column 10");
  EXPECT_EQ(read_u32(parse("48000")).value(), 48000u);
  EXPECT_EQ(read_i64(parse("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(read_i64(parse("-3")).value(), -3);
  EXPECT_EQ(read_f64(parse("3")).value(), 3.0);
  EXPECT_EQ(read_f64(parse("\"3\"")).error(),
            "invalid type: string \"3\", expected f64 at line 1 column 3");
  EXPECT_EQ(read_bool(parse("null")).error(),
            "invalid type: null, expected a boolean at line 1 column 4");
  EXPECT_EQ(read_string(parse("[true]")).error(),
            "invalid type: sequence, expected a string at line 1 column 6");
  EXPECT_EQ(read_string(parse("{}")).error(),
            "invalid type: map, expected a string at line 1 column 2");
  EXPECT_EQ(read_optional(parse("null"), read_u64).value(), std::nullopt);
  EXPECT_EQ(read_optional(parse("7"), read_u64).value(), 7u);
  EXPECT_EQ(read_u64(parse("true")).error(),
            "invalid type: boolean `true`, expected u64 at line 1 column 4");
}

TEST(JsonReadStrict, RecordsReportTheFirstFaultInTextOrder) {
  struct Pair {
    std::uint64_t a = 0;
    std::string b{};
  };
  const auto read = [](std::string_view text) -> std::expected<Pair, std::string> {
    const auto value = parse_strict(text);
    if (!value) return std::unexpected(value.error());
    Pair pair;
    const FieldReader fields[] = {
        {"a", true, [&](const StrictValue& v) { return store(pair.a, read_u64(v)); }},
        {"b", false, [&](const StrictValue& v) { return store(pair.b, read_string(v)); }},
    };
    if (auto done = read_record(*value, "Pair", fields); !done)
      return std::unexpected(done.error());
    return pair;
  };
  const auto ok = read(R"({"x": {"a": "ignored"}, "b": "y", "a": 3})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->a, 3u);
  EXPECT_EQ(ok->b, "y");

  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"missing, named at the closing brace", R"({"b":"y"})",
       "missing field `a` at line 1 column 9"},
      {"repeated, named at the second key", R"({"a":1,"a":2})",
       "duplicate field `a` at line 1 column 10"},
      {"a bad value before a repeat", R"({"b":1,"a":1,"a":2})",
       "invalid type: integer `1`, expected a string at line 1 column 6"},
      {"a repeat before a missing field", R"({"b":"1","b":"2"})",
       "duplicate field `b` at line 1 column 12"},
      {"not an object", "[1]", "invalid type: sequence, expected struct Pair at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace quelt::json
