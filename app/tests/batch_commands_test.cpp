// The folder commands: rows and the analysis cache, the batch report file and its name, and their
// refusals, on folders of small generated WAVE files.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analysis/analysis.hpp"
#include "app/app.hpp"
#include "commands/batch.hpp"
#include "fake_shell.hpp"
#include "qc/measurements.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::commands {
namespace {

namespace fs = std::filesystem;

// Half a second of a stereo tone: a file the whole pipeline reads.
void write_tone(const fs::path& path) {
  // The two channels hold the same 24000 samples, which at 48000 per second make the half second.
  const auto tone = test::sine(440, -18, 48000, 24000);
  test::pcm_wave(test::SampleFormat::int16, 2, 48000, test::interleave(std::vector{tone, tone}))
      .write(path);
}

// Runs one command body directly, without a dispatcher. The measurement store lives for this one
// call, so only the cache passed in carries anything from one call to the next.
dispatch::Answer call(dispatch::Answer (*body)(qc::AnalysisCache&, qc::MeasurementStore&,
                                               const dispatch::Args&),
                      qc::AnalysisCache& cache, std::string_view command, const json::Json& args) {
  qc::MeasurementStore measurements;
  return body(cache, measurements, dispatch::Args(command, args));
}

// A folder of three files whose second is not audio, and the shell's temporary folder.
class BatchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shell's temporary folder must exist before a test starts, because fs::is_empty throws on
    // a missing path and the refusal tests call it on "tmp".
    fs::create_directories(album_);
    fs::create_directories(temp_ / "tmp");
    write_tone(album_ / "01 Intro.wav");
    temp_.write("Album/02 Notes.wav", "Mix notes: vocals up 1 dB in the bridge.\n");
    write_tone(album_ / "03 Outro.wav");
  }

  // Without a second argument the spec key is present and null, which asks for no spec check.
  json::Json args(const std::string& dir, const json::Json& spec = nullptr) const {
    return json::Json{{"dir", dir}, {"spec", spec}};
  }

  // Members are built in this order: album_ and shell_ take their paths from temp_, so temp_ has
  // to come first. It is also destroyed last, after everything that uses its folder.
  test::TempDir temp_;
  fs::path album_ = temp_ / "Album";
  test::FakeShell shell_{temp_.path()};
  qc::AnalysisCache cache_;
  qc::MeasurementStore measurements_;
  exports::ExportedReports exported_;
};

// The second file's path gets a cache entry beforehand, so the end of the test can tell a failure
// that leaves the cache alone from one that replaces or removes the entry.
TEST_F(BatchCommands, AnswersOneRowPerFileAndCachesTheSuccesses) {
  const std::string second = (album_ / "02 Notes.wav").native();
  const auto earlier = std::make_shared<const analysis::Analysis>();
  cache_.put(second, earlier);

  const auto answer = call(batch_dir_command, cache_, "batch_dir", args(album_.native()));
  ASSERT_EQ(answer.kind, dispatch::AnswerKind::value) << answer.json;
  const auto rows = json::Json::parse(answer.json);
  ASSERT_EQ(rows.size(), 3U);
  // The keys are collected in the order they are read, so their order is checked too. Sorted keys
  // would give analysis, error, name, path and fail the comparison.
  std::vector<std::string> keys;
  for (const auto& [key, value] : rows[0].items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "analysis", "error"}));

  EXPECT_EQ(rows[0]["name"], "01 Intro.wav");
  EXPECT_EQ(rows[0]["path"], (album_ / "01 Intro.wav").native());
  EXPECT_EQ(rows[0]["analysis"]["probe"]["channels"], 2);
  EXPECT_TRUE(rows[0]["error"].is_null());
  EXPECT_EQ(rows[0]["analysis"]["authenticity_status"], "not_requested");
  EXPECT_FALSE(rows[0]["analysis"]["loudness"].is_null());

  // The second row keeps the outermost message of the analysis error, without its causes.
  const auto failure = analysis::analyze(second, nullptr, true, false, check::DamfPresence::absent);
  // Analysing the same file directly gives the expected message without copying its words into the
  // test. The full text must differ from the outermost message, or the row check below could not
  // tell which of the two was kept.
  ASSERT_FALSE(failure.has_value());
  ASSERT_NE(failure.error().outermost(), failure.error().text());  // the error has causes
  EXPECT_EQ(rows[1]["name"], "02 Notes.wav");
  EXPECT_TRUE(rows[1]["analysis"].is_null());
  EXPECT_EQ(rows[1]["error"], failure.error().outermost());
  EXPECT_EQ(rows[2]["name"], "03 Outro.wav");

  // Rows 1 and 3 are in the cache under their path texts; the failed file keeps its old entry.
  for (int i : {0, 2}) {
    // Indexes 0 and 2 are the first and third rows. The lookup uses the path text from the answer
    // itself, so a caller can find the analysis with what the row gave it.
    const auto cached = cache_.get(rows[i]["path"].get<std::string>());
    ASSERT_TRUE(cached);
    // The cached analysis is written out and parsed again, so both sides are compared as JSON
    // values.
    EXPECT_EQ(json::Json::parse(json::to_string(*cached)), rows[i]["analysis"]);
  }
  // Two shared pointers are equal only when they point to the same object, so an equal but newly
  // made analysis would fail here.
  EXPECT_EQ(cache_.get(second), earlier);
}

TEST_F(BatchCommands, ChecksAgainstTheSpecWhenOneIsGiven) {
  const auto answer =
      call(batch_dir_command, cache_, "batch_dir", args(album_.native(), "apple-music"));
  ASSERT_EQ(answer.kind, dispatch::AnswerKind::value) << answer.json;
  const auto rows = json::Json::parse(answer.json);
  // The report carries the id of the spec that was asked for, which shows that the argument
  // reached the check.
  EXPECT_EQ(rows[0]["analysis"]["report"]["spec_id"], "apple-music");
}

TEST_F(BatchCommands, RefusesAnUnknownSpecOrAFolderThatCannotBeListed) {
  struct Case {
    const char* name;
    json::Json args;
    std::string error;
  };
  // The first case uses a good folder, so only the spec can cause the refusal; the second has a
  // null spec, so only the folder can. Both commands must give the same text for the same cause.
  const Case cases[] = {
      {"unknown spec", args(album_.native(), "nope"), "unknown spec 'nope'"},
      {"missing folder", args((temp_ / "gone").native()), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = call(batch_dir_command, cache_, "batch_dir", c.args);
    EXPECT_EQ(rows.kind, dispatch::AnswerKind::error);
    EXPECT_EQ(rows.json, json::quote(c.error));
    const auto report = export_batch_report_command(shell_, exported_, measurements_,
                                                    dispatch::Args("export_batch_report", c.args));
    EXPECT_EQ(report.kind, dispatch::AnswerKind::error);
    EXPECT_EQ(report.json, json::quote(c.error));
  }
  // With the unknown spec the folder holds readable files, so an entry here would mean that files
  // were analysed before the spec was refused.
  EXPECT_FALSE(cache_.get((album_ / "01 Intro.wav").native()));
  EXPECT_TRUE(fs::is_empty(temp_ / "tmp"));
}

TEST_F(BatchCommands, AnEmptyFolderHasNoRowsAndNoReport) {
  fs::create_directory(temp_ / "Empty");
  temp_.write("Empty/cover.jpg", "");
  const auto rows = call(batch_dir_command, cache_, "batch_dir", args((temp_ / "Empty").native()));
  EXPECT_EQ(rows.json, "[]");
  const auto report = export_batch_report_command(
      shell_, exported_, measurements_,
      dispatch::Args("export_batch_report", args((temp_ / "Empty").native())));
  EXPECT_EQ(report.kind, dispatch::AnswerKind::error);
  EXPECT_EQ(report.json, json::quote("no analyzable files in folder"));
  EXPECT_TRUE(fs::is_empty(temp_ / "tmp"));
}

TEST_F(BatchCommands, ExportsTheAnalysedFilesAsOneDocumentWithoutTouchingTheCache) {
  // The folder is given with a slash at its end, which must not change the report's name.
  const auto answer = export_batch_report_command(
      shell_, exported_, measurements_,
      dispatch::Args("export_batch_report", args(album_.native() + "/", "apple-music")));
  ASSERT_EQ(answer.kind, dispatch::AnswerKind::value) << answer.json;
  const fs::path written = json::Json::parse(answer.json).get<std::string>();
  EXPECT_EQ(written, temp_ / "tmp" / "quelt-qc-batch-Album.html");
  const std::string html = test::read_text(written);
  EXPECT_NE(html.find("<h2><span class=\"badge"), std::string::npos);
  // The closing tag in the searched text ties the match to the end of a heading, so a name
  // elsewhere in the page does not count. The two positions then show that the files keep the
  // folder's order.
  const auto first = html.find("01 Intro.wav</h2>");
  const auto third = html.find("03 Outro.wav</h2>");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, third);
  EXPECT_EQ(html.find("02 Notes.wav"), std::string::npos);   // left out without mention
  EXPECT_EQ(html.find(album_.native()), std::string::npos);  // names, never the folder's path
  EXPECT_FALSE(cache_.get((album_ / "01 Intro.wav").native()));

  // A second export replaces the first.
  fs::remove(album_ / "03 Outro.wav");
  const auto again =
      export_batch_report_command(shell_, exported_, measurements_,
                                  dispatch::Args("export_batch_report", args(album_.native())));
  // The folder is now given without the slash and without a spec, and the answered path is still
  // the same. The missing third name below shows that the file was written anew, not kept or
  // appended to.
  ASSERT_EQ(again.json, answer.json);
  EXPECT_EQ(test::read_text(written).find("03 Outro.wav"), std::string::npos);
}

TEST(BatchReportFileName, FolderNameOrBatch) {
  struct Case {
    std::string dir;
    const char* name;
  };
  // These folders need not exist, since the name comes from the text alone. A slash or "/." at the
  // end is passed over to reach "Album". The root, ".." and a name that is not UTF-8 give no
  // usable name, so "batch" takes its place.
  const Case cases[] = {
      {"/masters/Album", "quelt-qc-batch-Album.html"},
      {"/masters/Album/", "quelt-qc-batch-Album.html"},
      {"/masters/Album/.", "quelt-qc-batch-Album.html"},
      {"/", "quelt-qc-batch-batch.html"},
      {"/masters/..", "quelt-qc-batch-batch.html"},
      {"/masters/Alb\xff", "quelt-qc-batch-batch.html"},
      {"Stems 2024", "quelt-qc-batch-Stems 2024.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(batch_report_file_name(c.dir), c.name);
  }
}

TEST(BatchDispatch, BothCommandsAreTaskCommandsOfTheBackend) {
  const test::TempDir temp;
  fs::create_directory(temp / "Empty");
  test::FakeShell shell(temp.path());
  // This spawner runs each task at once on the calling thread, so every answer is in the list when
  // dispatch returns and the answers stand in the order of the calls.
  app::Backend backend(shell, [](std::function<void()> task) { task(); });
  std::vector<std::string> answers;
  const auto reply = [&answers](dispatch::Answer answer) { answers.push_back(answer.json); };
  // The spec key is left out altogether here, where the fixture's args would send it as null.
  const auto dir = json::Json{{"dir", (temp / "Empty").native()}};
  backend.dispatcher.dispatch("batch_dir", dir, reply);
  backend.dispatcher.dispatch("export_batch_report", dir, reply);
  backend.dispatcher.dispatch("batch_dir", json::Json::object(), reply);
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "[]", json::quote("no analyzable files in folder"),
                         json::quote("invalid args `dir` for command `batch_dir`: command "
                                     "batch_dir missing required key dir")}));
}

}  // namespace
}  // namespace quelt::commands
