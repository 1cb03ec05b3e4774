/*
 * Checks how the rows of a delivery check are rolled up into one status, filtered and written as
 * JSON. Rows are plain name and status pairs, and both the roll-up and the filters work on the
 * exact name, so a change of spelling or case in a row name changes the verdict. The filters edit
 * the list in place, and the second filter test goes on from the result of the first. Status words
 * are tested on their own, since the JSON carries them too.
 */
#include "verdict/verdict.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::verdict {

// Failures show the row's texts.
void PrintTo(const CheckItem& item, std::ostream* os) {
  *os << "{" << item.name << " | " << status_text(item.status) << " | " << item.expected << " | "
      << item.actual << " | " << item.note << "}";
}

namespace {

// The placeholder texts play no part in the roll-up or the filters, which go by name and status.
CheckItem item(const char* name, Status status) {
  return CheckItem{.name = name, .status = status, .expected = "x", .actual = "y", .note = ""};
}

// The rules apply in turn. A fail wins, then a warn. Next, a skipped "Channel count" or "Delivery
// review" makes the whole report a skip, even beside passes. After that, a pass needs at least one
// passing row other than "File naming" and "DAMF package"; without one, as with an empty list, the
// result is a skip.
TEST(CheckReportOverall, RollsUpByTheFixedOrderOfRules) {
  constexpr Status P = Status::pass;  // short names keep the table readable
  constexpr Status W = Status::warn;
  constexpr Status F = Status::fail;
  constexpr Status S = Status::skip;
  struct Case {
    const char* name;
    std::vector<CheckItem> items;
    Status overall;
  };
  const Case cases[] = {
      {"no rows", {}, S},
      {"file naming and DAMF package alone prove nothing",
       {item("File naming", P), item("DAMF package", P)},
       S},
      {"one content row passes",
       {item("File naming", P), item("DAMF package", P), item("Sample rate", P)},
       P},
      {"skipped channel count leaves the file unjudged",
       {item("Sample rate", P), item("Bit depth", P), item("Channel count", S)},
       S},
      {"skipped delivery review leaves the file unjudged",
       {item("Sample rate", P), item("Delivery review", S)},
       S},
      {"another skipped row does not",
       {item("Bit depth", P), item("Channel count", P), item("Sample rate", S)},
       P},
      {"warn wins over the skip rule", {item("Channel count", S), item("True peak", W)}, W},
      {"fail wins over warn", {item("True peak", W), item("Sample rate", F)}, F},
      {"fail wins over everything",
       {item("Sample rate", P), item("Channel count", S), item("Bit depth", F)},
       F},
      {"names match case-sensitively", {item("Sample rate", P), item("channel count", S)}, P},
      {"names match without trimming", {item("Sample rate", P), item("Channel count ", S)}, P},
      {"all skipped", {item("Sample rate", S), item("Bit depth", S)}, S},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckReport report{.spec_id = "tidal", .spec_name = "TIDAL (Atmos)", .items = c.items};
    // Comparing the texts makes a failure print words such as "Warn" instead of a bare enum value.
    EXPECT_EQ(status_text(report.overall()), status_text(c.overall));
  }
}

TEST(CheckRowFilters, DropOnlyTheRowsTheyName) {
  std::vector<CheckItem> items = {
      item("Stereo alignment", Status::skip), item("Stereo alignment", Status::warn),
      item("Duration match", Status::pass),   item("Duration match", Status::skip),
      item("Bit depth", Status::fail),        item("Sample rate", Status::skip),
      item("Bit depth", Status::pass),        item("stereo alignment", Status::skip),
  };
  // Removes a row only if it has one of the two stereo names and is also skipped, so the warning
  // and the pass under the same names stay. The order of the remaining rows is kept.
  drop_skipped_stereo_rows(items);
  std::vector<std::string> kept;
  for (const auto& i : items)
    kept.push_back(i.name + "/" + std::string(status_text(i.status)));
  EXPECT_EQ(kept, (std::vector<std::string>{"Stereo alignment/Warn", "Duration match/Pass",
                                            "Bit depth/Fail", "Sample rate/Skip", "Bit depth/Pass",
                                            "stereo alignment/Skip"}));

  // This filter ignores the status: both the failed and the passed "Bit depth" row go.
  drop_bit_depth_rows(items);
  kept.clear();
  for (const auto& i : items)
    kept.push_back(i.name + "/" + std::string(status_text(i.status)));
  EXPECT_EQ(kept, (std::vector<std::string>{"Stereo alignment/Warn", "Duration match/Pass",
                                            "Sample rate/Skip", "stereo alignment/Skip"}));
}

TEST(CheckReportJson, WritesCompactUtf8WithEveryKey) {
  const CheckReport report{.spec_id = "umg-atmos",
                           .spec_name = "UMG Delivery (Atmos)",
                           .items = {CheckItem{.name = "True peak",
                                               .status = Status::warn,
                                               .expected = "≤ -1.0 dBTP",
                                               .actual = "—",
                                               .note = ""},
                                     CheckItem{.name = "Sample rate",
                                               .status = Status::fail,
                                               .expected = "48 kHz \"native\"",
                                               .actual = "44100 Hz",
                                               .note = "±0.1\n"}}};
  // The delimiter j is needed because the text holds a closing parenthesis followed by a quote, as
  // in (Atmos)", which would end a plain raw string. Inside it, \" and \n are two characters each,
  // just as the JSON escapes them, while ≤, — and ± stay as UTF-8.
  const std::string expected =
      R"j({"spec_id":"umg-atmos","spec_name":"UMG Delivery (Atmos)","items":[)j"
      R"j({"name":"True peak","status":"Warn","expected":"≤ -1.0 dBTP","actual":"—","note":""},)j"
      R"j({"name":"Sample rate","status":"Fail","expected":"48 kHz \"native\"",)j"
      R"j("actual":"44100 Hz","note":"±0.1\n"}]})j";
  EXPECT_EQ(json::to_string(report), expected);
  // A missing report is null, but an empty one still writes all its keys.
  EXPECT_EQ(json::to_string(std::optional<CheckReport>{}), "null");
  EXPECT_EQ(json::to_string(CheckReport{}), R"j({"spec_id":"","spec_name":"","items":[]})j");
}

TEST(CheckStatus, TextIsTheVariantName) {
  EXPECT_EQ(status_text(Status::pass), "Pass");
  EXPECT_EQ(status_text(Status::warn), "Warn");
  EXPECT_EQ(status_text(Status::fail), "Fail");
  EXPECT_EQ(status_text(Status::skip), "Skip");
}

}  // namespace
}  // namespace quelt::verdict
