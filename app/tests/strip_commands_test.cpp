// The strip commands through the dispatcher: a plan, an empty plan for a master with nothing
// flagged, a strip and its report, the strip's refusals as texts, and the real masters of the
// reference files through `strip_plan`.
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/strip.hpp"
#include "dispatch/dispatcher.hpp"
#include "strip/strip.hpp"
#include "support/axml.hpp"
#include "support/dispatch_call.hpp"
#include "support/env_var.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::commands {
namespace {

namespace stdfs = std::filesystem;

// A master with beds L and R and two objects; the second object silent when asked.
void write_master(const stdfs::path& path, bool silent_object) {
  // The order here gives the track numbers: beds L and R are tracks 1 and 2, `Lead` is 3 and `Pad`
  // is 4.
  test::AxmlBuilder doc;
  doc.bed("L").bed("R");
  for (const char* name : {"Lead", "Pad"}) {
    test::AxmlBlock block;
    block.position = std::array<float, 3>{0, 1, 0};
    doc.object(name, {block});
  }
  std::vector<std::vector<double>> tracks;
  for (std::uint64_t t = 1; t <= 4; ++t) {
    // The track number seeds the noise, so each audible track differs from the others. The silent
    // object gets exact zeros, not merely a low level.
    tracks.push_back(t == 4 && silent_object ? std::vector<double>(4800, 0.0)
                                             : test::Noise(t).samples(4800, -20));
  }
  test::adm_master(doc.text(), doc.chna(), test::SampleFormat::int24, 4, test::interleave(tracks))
      .write(path);
}

// Sends the commands through a dispatcher that runs each task at once, so an answer is ready by
// the time the dispatch returns.
class StripCommands : public ::testing::Test {
 protected:
  void SetUp() override { register_strip_commands(dispatcher_); }

  dispatch::Answer call(std::string_view command, const json::Json& args) {
    return test::call(dispatcher_, command, args);
  }

  // Declared first because `data_home_` takes its value from this folder.
  test::TempDir temp_;
  // The strip's registry lives in the application-data folder: here, the test's own.
  test::EnvVar data_home_{"XDG_DATA_HOME", (temp_ / "data").c_str()};
  // Task commands run on the calling thread here.
  dispatch::Dispatcher dispatcher_{[](std::function<void()> task) { task(); }};
};

// Plans first and then strips the same source, so the two results can be compared: track 4 in the
// plan is the object `Pad` in the report.
TEST_F(StripCommands, PlansAndStripsAMasterWithASilentObject) {
  const stdfs::path source = temp_ / "master.wav";
  write_master(source, true);
  const auto plan = call("strip_plan", {{"path", source.native()}});
  ASSERT_EQ(plan.kind, dispatch::AnswerKind::value) << plan.json;
  // Compares the raw text, which pins the key order and the compact form as well as the values.
  EXPECT_EQ(plan.json, R"({"removable":[4],"kept":[]})");

  const stdfs::path out = temp_ / "master_nosilent.wav";
  const auto strip =
      call("strip_silent_objects", {{"path", source.native()}, {"out", out.native()}});
  ASSERT_EQ(strip.kind, dispatch::AnswerKind::value) << strip.json;
  const auto report = json::Json::parse(strip.json);
  // Collected in the order the object yields them, so the comparison fixes the order of the
  // report's keys and not just their presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "input", "output", "removed_tracks", "removed_objects", "channels_before",
                      "channels_after", "objects_before", "objects_after", "bytes_before",
                      "bytes_after", "uids_renumbered", "dbmd_rewritten", "copied_chunks",
                      "dropped_chunks", "removed_peaks_dbfs", "kept_quiet_tracks", "kept",
                      "verified_render_plan", "verified_binaural"}));
  EXPECT_EQ(report["output"], out.native());
  EXPECT_EQ(report["removed_objects"], json::Json::array({"Pad"}));
  // A track of zeros has no finite peak in dBFS, and JSON can't hold an infinity, so the peak is
  // null.
  EXPECT_EQ(report["removed_peaks_dbfs"], json::Json::array({nullptr}));
  EXPECT_EQ(report["bytes_after"], stdfs::file_size(out));
  // `is_empty` throws if the folder is missing, so this also shows that the scratch folder was
  // made under the test's own data folder and was emptied after the strip.
  EXPECT_TRUE(stdfs::is_empty(temp_ / "data" / "com.parvine.quelt.qc" / "strip-scratch"));

  // The same output again is refused, and the file stays as it is.
  const auto again =
      call("strip_silent_objects", {{"path", source.native()}, {"out", out.native()}});
  // The output now exists from the first strip, and that alone turns the same call into an error.
  ASSERT_EQ(again.kind, dispatch::AnswerKind::error);
  EXPECT_EQ(json::Json::parse(again.json),
            fmt::format("output already exists: {} (refusing to overwrite)", out.native()));
}

// With nothing to remove, the two commands differ on purpose: the plan is a value with empty
// lists, the strip is an error and leaves no output behind.
TEST_F(StripCommands, NothingFlaggedIsAnEmptyPlanButAFailedStrip) {
  const stdfs::path source = temp_ / "master.wav";
  write_master(source, false);
  const auto plan = call("strip_plan", {{"path", source.native()}});
  ASSERT_EQ(plan.kind, dispatch::AnswerKind::value) << plan.json;
  EXPECT_EQ(plan.json, R"({"removable":[],"kept":[]})");
  const auto strip = call("strip_silent_objects",
                          {{"path", source.native()}, {"out", (temp_ / "out.wav").native()}});
  ASSERT_EQ(strip.kind, dispatch::AnswerKind::error);
  EXPECT_EQ(json::Json::parse(strip.json), "no silent objects to remove");
  EXPECT_FALSE(stdfs::exists(temp_ / "out.wav"));
}

TEST_F(StripCommands, AnswersOtherFailuresWithTheirWholeText) {
  const stdfs::path missing = temp_ / "missing.wav";
  const auto plan = call("strip_plan", {{"path", missing.native()}});
  ASSERT_EQ(plan.kind, dispatch::AnswerKind::error);
  // The expected text comes from the library call on the same path, so the command has to pass it
  // on whole, whatever wording the system gives.
  EXPECT_EQ(json::Json::parse(plan.json), strip::plan_silent_removal(missing).error().text());
  // The source is missing here too, yet the answer names the absent `out`: the arguments are
  // checked before the file is opened.
  const auto no_out = call("strip_silent_objects", {{"path", missing.native()}});
  ASSERT_EQ(no_out.kind, dispatch::AnswerKind::error);
  EXPECT_EQ(json::Json::parse(no_out.json),
            "invalid args `out` for command `strip_silent_objects`: command strip_silent_objects "
            "missing required key out");
}

// Checks the command against the library on eight masters: one from the `ear` folder and the
// samples numbered 0 to 6.
TEST(StripCommandsConformance, RealMastersPlanOrHaveNothingToRemove) {
  const auto root = test::testdata_dir();
  // Skips instead of failing, so the tests can run on a machine without the reference files.
  if (root.empty()) GTEST_SKIP() << "reference files not found (../shared/testdata)";
  std::vector<stdfs::path> masters{root / "adm-bwf/ear/test_bwf.wav"};
  for (int i = 0; i <= 6; ++i)
    masters.push_back(root / fmt::format("adm-bwf/dolby-dbmd/sample_adm_file_{}.wav", i));
  for (const auto& path : masters) {
    SCOPED_TRACE(path.string());
    // Calls the command function itself, so neither a dispatcher nor the fixture's data folder is
    // needed.
    const auto answer = strip_plan_command(dispatch::Args("strip_plan", {{"path", path.native()}}));
    ASSERT_EQ(answer.kind, dispatch::AnswerKind::value) << answer.json;
    const auto plan = strip::plan_silent_removal(path);
    // Two outcomes are allowed, a plan or the error for nothing to remove; any other error fails
    // the test, even if the command answered a value.
    ASSERT_TRUE(plan.has_value() || strip::is_nothing_to_remove(plan.error()));
    // For the nothing-to-remove error, `value_or` supplies a default plan, so the command must
    // answer exactly what an empty plan serialises to.
    EXPECT_EQ(answer.json, json::to_string(plan.value_or(strip::RemovalPlan{})));
  }
}

}  // namespace
}  // namespace quelt::commands
