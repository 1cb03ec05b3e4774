/*
 * Checks the JSON writer by comparing its exact output, both compact and indented. Calls are
 * chained, and the writer itself places commas, line breaks and indentation from the nesting it is
 * in. Some results are also given to a JSON parser, to show that the text is valid as well as
 * equal to the expected string.
 */
#include "json/json.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quelt::json {
namespace {

// The keys are out of alphabetical order on purpose, so sorting would show. An empty optional is
// written as null and its key is kept.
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

// 0.8f is not exactly 0.8: as a double its shortest text is 0.800000011920929, so a float must be
// formatted at its own width. JSON has no NaN or infinity, hence null.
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
  // The byte FF can never occur in UTF-8; it is replaced by U+FFFD, written as EF BF BD.
  w.value(std::string_view("/m/\xFFtake.wav"));
  EXPECT_EQ(w.text(), "\"/m/\xEF\xBF\xBDtake.wav\"");
  EXPECT_TRUE(Json::accept(w.text()));
}

// "b" before "a" must survive both the parse and the write, and 1.5 and -3 keep their form.
TEST(JsonWriter, WritesOrderedJsonValues) {
  Json value = Json::parse(R"({"b":[true,null,1.5],"a":-3})");
  Writer w;
  w.value(value);
  EXPECT_EQ(w.text(), R"({"b":[true,null,1.5],"a":-3})");
}

TEST(JsonWriter, IndentsOneMemberOrElementPerLine) {
  // Two spaces per level. Empty arrays and objects stay closed on one line, with no break between
  // their brackets.
  Writer w(2);
  w.begin_object()
      .field("schema", 1)
      .field("empty", std::vector<int>{})
      .key("list")
      .begin_array()
      .begin_object()
      .field("x", -1.5)
      .key("none")
      .begin_object()
      .end_object()
      .end_object()
      .value("é")
      .end_array()
      .field("last", std::optional<int>{})
      .end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"empty\": [],\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"x\": -1.5,\n"
            "      \"none\": {}\n"
            "    },\n"
            "    \"é\"\n"
            "  ],\n"
            "  \"last\": null\n"
            "}");
  // Parsing the text and dumping it compactly shows that the indentation added white space and
  // nothing else.
  EXPECT_EQ(Json::parse(w.text()).dump(),
            R"({"schema":1,"empty":[],"list":[{"x":-1.5,"none":{}},"é"],"last":null})");
}

}  // namespace
}  // namespace quelt::json
