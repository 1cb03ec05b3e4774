// The single-file QC commands with fake core operations: the analysis steps in order, their
// error texts, the cache, and the report file in the temporary folder.
#include "qc/qc.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "analysis/analysis.hpp"
#include "commands/qc.hpp"
#include "commands/series.hpp"
#include "dispatch/dispatcher.hpp"
#include "encode/run/run.hpp"
#include "error/error.hpp"
#include "fake_shell.hpp"
#include "json/json.hpp"
#include "qc/measurements.hpp"
#include "support/axml.hpp"
#include "support/dispatch_call.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"

namespace quelt::qc {
namespace {

using dispatch::Answer;
using dispatch::AnswerKind;

// Core operations that record their calls and answer what the test set up.
class FakeCore {
 public:
  // One recorded step. For "damf" the extra text is empty, and for "measure" it is empty when no
  // stereo reference was passed, so a test can tell an omitted argument from a forwarded one.
  struct Call {
    std::string what;  // "damf", "measure" or "import"
    std::string path;
    std::string extra;  // the stereo reference or the renderer report
  };

  // The lambdas capture this and read the fields when they run, not when the engine is made. A
  // test can therefore change format or plant an error between two commands, and the FakeCore must
  // outlive the engines it hands out.
  Engine engine() {
    return Engine{
        .measure = [this](const std::filesystem::path& path,
                          const std::optional<std::filesystem::path>& stereo)
            -> std::expected<analysis::Measured, Error> {
          // Recording comes before the planted failures, so a step that fails still shows up in
          // steps().
          record({"measure", path.string(), stereo ? stereo->string() : ""});
          // The exchange clears the flag as it reads it, so one planted error hits one measurement
          // and the next check goes through without a reset by the test.
          if (std::exchange(plant_internal_error, false))
            internal_error("planted in the measurement");
          // Unlike the internal error, this one stays set and fails further measurements until the
          // test resets it.
          if (analysis_error) return std::unexpected(*analysis_error);
          // The loudness report is filled in here, with default figures, because the import step
          // below dereferences it without a check.
          return analysis::Measured{.analysis = {.probe = {.path = path.string(), .format = format},
                                                 .loudness = loudness::LoudnessReport{}}};
        },
        .import_renderer_report = [this](const std::filesystem::path& master,
                                         const std::filesystem::path& report,
                                         const analysis::Analysis& measured)
            -> std::expected<loudness::LoudnessReport, Error> {
          record({"import", master.string(), report.string()});
          if (apply_error) return std::unexpected(*apply_error);
          // The import starts from a copy of the measured report and replaces the integrated
          // loudness alone. A result of renderer_lufs therefore shows that the imported report,
          // not the measured one, reached the answer.
          loudness::LoudnessReport imported = *measured.loudness;
          imported.integrated_lufs = renderer_lufs;
          return imported;
        },
        .damf_sibling_for =
            [this](const std::filesystem::path& path) {
              // The answer is fixed, so in these tests the sibling lookup matters for its place in
              // the order of steps and not for its outcome.
              record({"damf", path.string(), ""});
              return check::DamfPresence::present;
            },
    };
  }

  // Reduces the log to step names, so that a test can compare the whole order with one vector.
  std::vector<std::string> steps() const {
    const std::lock_guard hold(mutex_);
    std::vector<std::string> out;
    for (const auto& call : calls_)
      out.push_back(call.what);
    return out;
  }
  // Returns a copy made under the lock, so the caller can index into it while later commands go on
  // adding entries.
  std::vector<Call> calls() const {
    const std::lock_guard hold(mutex_);
    return calls_;
  }

  std::string format = "WAV PCM 24-bit";
  // A sum of powers of two (16 + 2 + 0.25), so the value is exact in binary and the tests can
  // compare it with plain equality, even after a trip through JSON text.
  double renderer_lufs = -18.25;
  std::optional<Error> analysis_error;
  std::optional<Error> apply_error;
  bool plant_internal_error = false;  // the next measurement meets an internal error

 private:
  void record(Call call) {
    const std::lock_guard hold(mutex_);
    calls_.push_back(std::move(call));
  }
  // Mutable because the const readers steps() and calls() have to lock it too. It guards calls_
  // but not the settings above, which a test changes between commands.
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Runs a command body directly, without a dispatcher, so an exception thrown inside it reaches the
// test. The internal error test depends on that.
Answer call(const dispatch::Body& body, std::string_view command, const json::Json& args) {
  return body(dispatch::Args(command, args));
}

// Turns a missing entry into "none", which no test here uses as a format. The lookup goes through
// get, so it counts as a use of the entry.
std::string format_in_cache(AnalysisCache& cache, std::string_view path) {
  const auto record = cache.get(path);
  return record ? record->probe.format : "none";
}

// Covers two rules: a key is compared as text without tidying the path, and a put swaps the stored
// pointer without touching the record that an earlier reader holds.
TEST(AnalysisCache, KeysAreThePathTextsAsGivenAndReplacedRecordsStayWithTheirReaders) {
  AnalysisCache cache;
  auto first =
      std::make_shared<const analysis::Analysis>(analysis::Analysis{.probe = {.format = "first"}});
  cache.put("/music/a.wav", first);
  // Both texts lead to the same file, yet the lookup must miss: the "." part is not folded away.
  // The entry stored under the dotted text next must then live beside the first one.
  EXPECT_EQ(format_in_cache(cache, "/music/./a.wav"), "none");
  cache.put("/music/./a.wav", std::make_shared<const analysis::Analysis>(
                                  analysis::Analysis{.probe = {.format = "dot"}}));
  // This pointer is taken before the replacement. It must still read "first" afterwards, while a
  // new lookup finds "second".
  const auto held = cache.get("/music/a.wav");
  cache.put("/music/a.wav", std::make_shared<const analysis::Analysis>(
                                analysis::Analysis{.probe = {.format = "second"}}));
  EXPECT_EQ(held->probe.format, "first");
  EXPECT_EQ(format_in_cache(cache, "/music/a.wav"), "second");
  EXPECT_EQ(format_in_cache(cache, "/music/./a.wav"), "dot");
  EXPECT_EQ(format_in_cache(cache, "/music/A.wav"), "none");
}

// A record told apart by its channel count; records of one-digit counts count the same against
// the budget.
std::shared_ptr<const analysis::Analysis> record_of(std::uint16_t channels,
                                                    std::string format = {}) {
  // The channel count serves as a tag for telling records apart, and the format text as ballast
  // for making a record large.
  return std::make_shared<const analysis::Analysis>(
      analysis::Analysis{.probe = {.format = std::move(format), .channels = channels}});
}

TEST(AnalysisCache, DropsTheLeastRecentlyUsedBeyondItsBudgetAndKeysByBytes) {
  // The size of one small record is the unit for the budget below, so the cases do not depend on
  // the actual byte count of a record.
  const std::size_t one = AnalysisCache::record_bytes(*record_of(1));
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // "put KEY", "big KEY" (over the whole budget) or "get KEY"
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
  };
  // With room for three records, the steps "put a, put b, put c, get a, put d" leave b as the
  // least recently used, so b goes and a stays. In the last case the bytes e9 and e8 are not valid
  // UTF-8 where they stand. A key passed through a lossy text conversion would turn both into the
  // replacement character and merge the three entries into one.
  const Case cases[] = {
      {"a fourth record drops the first stored",
       {"put a", "put b", "put c", "put d"},
       {"b", "c", "d"},
       {"a"}},
      {"a read counts as a use",
       {"put a", "put b", "put c", "get a", "put d"},
       {"a", "c", "d"},
       {"b"}},
      {"a replaced record counts as used",
       {"put a", "put b", "put c", "put a", "put d"},
       {"a", "c", "d"},
       {"b"}},
      {"a lookup that finds nothing uses nothing",
       {"put a", "put b", "put c", "get x", "put d"},
       {"b", "c", "d"},
       {"a", "x"}},
      {"a record over the whole budget stays, alone", {"put a", "big b"}, {"b"}, {"a"}},
      {"keys are bytes: names that read alike are three entries",
       {"put /m/caf\xe9.wav", "put /m/caf\xe8.wav", "put /m/caf\uFFFD.wav"},
       {"/m/caf\xe9.wav", "/m/caf\xe8.wav", "/m/caf\uFFFD.wav"},
       {"/m/caf.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Three small records fit exactly. A new cache for each case keeps the use order of one case
    // out of the next.
    AnalysisCache cache(3 * one);
    // The step number doubles as the channel count of the stored record. In "put a, put b, put c,
    // put a, put d" the key a is stored at steps 1 and 4, so the record found must have 4
    // channels; a 1 would mean that the replacement was lost.
    std::map<std::string, std::uint16_t> stored;  // the step that last stored each key
    std::uint16_t step_number = 0;
    for (const auto& step : c.steps) {
      ++step_number;
      // The three verbs are three letters long and followed by a space, so the key starts at
      // offset 4. A new verb has to keep that length.
      const std::string key = step.substr(4);
      if (step.starts_with("get")) {
        (void)cache.get(key);
        continue;
      }
      // A format of four record sizes is larger than the whole budget of three, which makes the
      // "big" record exceed it by itself.
      const std::string format = step.starts_with("big") ? std::string(4 * one, 'x') : "";
      cache.put(key, record_of(step_number, format));
      stored[key] = step_number;
    }
    // These lookups change the use order as well, but no put follows on this cache. The assertion
    // has to stop the test on a miss because the next line dereferences the record.
    for (const auto& key : c.kept) {
      const auto found = cache.get(key);
      ASSERT_TRUE(found) << key;
      EXPECT_EQ(found->probe.channels, stored[key]) << key;
    }
    // This list also holds keys that were never stored, such as x, which must not appear just
    // because they were looked up.
    for (const auto& key : c.dropped)
      EXPECT_EQ(cache.get(key), nullptr) << key;
  }
}

// Fixture for the commands over the fake core. The cache, the measurement store and the call log
// live as long as one test, so several commands in a test build on each other's state, while
// separate tests start empty.
class QcCommands : public ::testing::Test {
 protected:
  Answer check(const json::Json& args) {
    return call(
        [this](const dispatch::Args& a) {
          return commands::check_file_command(core.engine(), cache, measurements, a);
        },
        "check_file", args);
  }
  // The export command is not given the analysis cache, in contrast to the check above. It shares
  // the measurement store with it.
  Answer export_report(const json::Json& args) {
    return call(
        [this](const dispatch::Args& a) {
          return commands::export_report_command(core.engine(), measurements, sections, shell,
                                                 exported, a);
        },
        "export_report", args);
  }
  // The fixture does not create this folder. A test that expects a report to be written must
  // create it first, and the write failure test relies on its absence.
  std::filesystem::path report_folder() const { return temp / "tmp"; }

  // Must stay declared before shell, which is built from its path: members are initialised in the
  // order of declaration.
  const test::TempDir temp;
  test::FakeShell shell{temp.path()};
  FakeCore core;
  AnalysisCache cache;
  MeasurementStore measurements;
  exports::ExportedReports exported;
  // The transparent comparison lets the lookup below take a string_view without building a string
  // for it.
  std::map<std::string, std::string, std::less<>> published;
  // Looks into published at the time of the export, so a test can add a section after the fixture
  // is set up. A path without an entry gives no section, which is different from an empty one.
  EncodeSections sections = [this](std::string_view path) -> std::optional<std::string> {
    const auto found = published.find(path);
    if (found == published.end()) return std::nullopt;
    return found->second;
  };
};

// Gives all the optional arguments at once, so that the sibling lookup, the measurement and the
// import run in one check. The arguments recorded for the steps show which text went where.
TEST_F(QcCommands, CheckRunsTheStepsInOrderAndCachesBeforeAnswering) {
  const auto answer = check({{"path", "/m/a.wav"},
                             {"spec", "apple-music"},
                             {"stereoRef", "/m/st.wav"},
                             {"rendererReport", "/m/r.txt"}});
  ASSERT_EQ(answer.kind, AnswerKind::value) << answer.json;
  const auto record = json::Json::parse(answer.json);
  EXPECT_EQ(record["loudness"]["integrated_lufs"], -18.25);
  EXPECT_EQ(record["report"]["spec_id"], "apple-music");
  EXPECT_EQ(core.steps(), (std::vector<std::string>{"damf", "measure", "import"}));
  const auto calls = core.calls();
  EXPECT_EQ(calls[1].path, "/m/a.wav");
  EXPECT_EQ(calls[1].extra, "/m/st.wav");
  EXPECT_EQ(calls[2].path, "/m/a.wav");
  EXPECT_EQ(calls[2].extra, "/m/r.txt");
  EXPECT_EQ(format_in_cache(cache, "/m/a.wav"), "WAV PCM 24-bit");
  // The cached record must carry the imported loudness. The default figure of the measurement here
  // would mean that the record was stored before the import was applied.
  EXPECT_EQ(cache.get("/m/a.wav")->loudness->integrated_lufs, -18.25);

  // Through the dispatcher, the entry is there when the answer arrives.
  dispatch::Dispatcher dispatcher([](std::function<void()> task) { task(); });
  dispatcher.add("check_file", [this](const dispatch::Args& a) {
    return commands::check_file_command(core.engine(), cache, measurements, a);
  });
  // A new format and a new path make sure that the entry seen in the callback comes from this
  // dispatch and not from the direct check above.
  core.format = "dispatched";
  std::string seen;
  // The task runner given to the dispatcher runs a task at once on the same thread, so seen is set
  // by the time dispatch returns. The callback reads the cache at the moment of the answer, which
  // tests the order of storing and answering.
  dispatcher.dispatch("check_file", json::Json{{"path", "/m/b.wav"}},
                      [&](const Answer&) { seen = format_in_cache(cache, "/m/b.wav"); });
  EXPECT_EQ(seen, "dispatched");
}

// An explicit null has to act like a missing key. The page may send either form, so the two sets
// of arguments must lead to the same steps.
TEST_F(QcCommands, CheckWithoutSpecOrWithNullOnesRunsWithoutThem) {
  for (const auto& args :
       {json::Json{{"path", "/m/a.wav"}}, json::Json{{"path", "/m/a.wav"},
                                                     {"spec", nullptr},
                                                     {"stereoRef", nullptr},
                                                     {"rendererReport", nullptr}}}) {
    SCOPED_TRACE(args.dump());
    const auto answer = check(args);
    EXPECT_EQ(answer.kind, AnswerKind::value) << answer.json;
  }
  // The import step is absent without a renderer report. The second check measures the same path
  // again although the first one has cached it: check_file does not answer from the cache.
  EXPECT_EQ(core.steps(), (std::vector<std::string>{"damf", "measure", "damf", "measure"}));
  for (const auto& c : core.calls()) {
    EXPECT_EQ(c.extra, "");
  }
}

// Runs through the failures in the order in which a check can meet them: the spec, the
// measurement, the import and an internal error. After them the cached record must still be the
// last good one.
TEST_F(QcCommands, FailuresAnswerTheirWholeChainAndKeepTheCacheAsItWas) {
  ASSERT_EQ(check({{"path", "/m/a.wav"}}).kind, AnswerKind::value);
  // Two good checks with different formats come first, so that the entry to be kept is itself a
  // replacement. "second" then proves that a failure neither removes it nor brings back the older
  // one.
  core.format = "second";
  ASSERT_EQ(check({{"path", "/m/a.wav"}}).kind, AnswerKind::value);
  const auto steps_before = core.steps().size();

  // The spec is looked up before any core operation, so a wrong id costs no measurement. The
  // unchanged number of steps shows it.
  auto answer = check({{"path", "/m/a.wav"}, {"spec", "nope"}});
  EXPECT_EQ(answer.kind, AnswerKind::error);
  EXPECT_EQ(answer.json, json::quote("unknown spec 'nope'"));
  EXPECT_EQ(core.steps().size(), steps_before) << "nothing runs after an unknown spec";

  // Context is put in front of the cause, so the text reads from the outermost step inwards:
  // "parse WAV container", then "bad header".
  core.analysis_error = Error("bad header").with_context("parse WAV container");
  answer = check({{"path", "/m/a.wav"}});
  EXPECT_EQ(answer.json, json::quote("parse WAV container: bad header"));

  core.analysis_error.reset();
  core.apply_error =
      Error("hash mismatch").with_context("Renderer reference does not match this master");
  answer = check({{"path", "/m/a.wav"}, {"rendererReport", "/m/r.txt"}});
  EXPECT_EQ(answer.json,
            json::quote("Renderer reference does not match this master: hash mismatch"));
  EXPECT_EQ(format_in_cache(cache, "/m/a.wav"), "second");

  // A measurement that ends abnormally, outside the cache's lock, leaves the cache alone too.
  core.apply_error.reset();
  core.plant_internal_error = true;
  core.format = "third";
  // The internal error leaves the command as an exception instead of an error answer. The format
  // was changed beforehand, so a record stored on the way out would show as "third".
  EXPECT_THROW((void)check({{"path", "/m/a.wav"}}), InternalError);
  EXPECT_EQ(format_in_cache(cache, "/m/a.wav"), "second");
  // The planted flag has cleared itself, so the same check now succeeds. It also shows that the
  // cache can still be written after the exception.
  ASSERT_EQ(check({{"path", "/m/a.wav"}}).kind, AnswerKind::value);
  EXPECT_EQ(format_in_cache(cache, "/m/a.wav"), "third");

  answer = export_report({{"path", "/m/a.wav"}, {"spec", "nope"}});
  EXPECT_EQ(answer.json, json::quote("unknown spec 'nope'"));
  // The folder was never created in this test, so its absence shows that the refused export did
  // not make it either.
  EXPECT_FALSE(std::filesystem::exists(report_folder()));
}

// Exports twice under the same stem from different folders. The report name is built from the stem
// alone, so the second report replaces the first.
TEST_F(QcCommands, ExportWritesTheReportUnderTheStemAndLeavesTheCacheAlone) {
  std::filesystem::create_directory(report_folder());
  auto answer = export_report({{"path", "/x/Mix.final.wav"}, {"spec", "apple-music"}});
  ASSERT_EQ(answer.kind, AnswerKind::value) << answer.json;
  // Just the last extension is dropped: "Mix.final.wav" gives the stem "Mix.final".
  const auto written = report_folder() / "quelt-qc-Mix.final.html";
  EXPECT_EQ(answer.json, json::quote(written.string()));
  const auto first = test::read_file(written);
  const std::string html(first.begin(), first.end());
  EXPECT_NE(html.find("Mix.final.wav</h2>"), std::string::npos);
  // An export measures the file but must not add an entry to the cache that check_file fills.
  EXPECT_EQ(format_in_cache(cache, "/x/Mix.final.wav"), "none");

  // Another Mix.final.wav from another folder takes the same name.
  core.format = "WAV <other> & co";
  // The angle brackets and the ampersand must arrive escaped in the HTML. Finding this format also
  // proves that the file on disk is the second report.
  answer = export_report({{"path", "/y/Mix.final.wav"}});
  EXPECT_EQ(answer.json, json::quote(written.string()));
  const auto second = test::read_file(written);
  EXPECT_NE(std::string(second.begin(), second.end()).find("WAV &lt;other&gt; &amp; co"),
            std::string::npos);
  // Only the report is left: no scratch file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(report_folder()),
                          std::filesystem::directory_iterator()),
            1);
}

// Covers the edges of the stem: a leading dot does not start an extension, and a trailing slash
// still yields the folder's name. Where no usable name remains, as for the root, "..", an empty
// path or bytes that are not valid UTF-8, the word "report" stands in.
TEST(ReportFileName, TakesTheStemOrReport) {
  const struct {
    std::string path;
    const char* name;
  } cases[] = {
      {"/x/Mix.final.wav", "quelt-qc-Mix.final.html"},
      {"/x/.hidden", "quelt-qc-.hidden.html"},
      {"/x/noext", "quelt-qc-noext.html"},
      {"/x/album/", "quelt-qc-album.html"},
      {"/", "quelt-qc-report.html"},
      {"/x/..", "quelt-qc-report.html"},
      {"", "quelt-qc-report.html"},
      {"/x/bad\xff\xfe.wav", "quelt-qc-report.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(report_file_name(c.path), c.name);
  }
}

TEST_F(QcCommands, ExportAddsTheSectionPublishedForThatPathTextOnly) {
  std::filesystem::create_directory(report_folder());
  // The section is stored under one spelling of the path. Both exports below write the same report
  // file, so the second read sees the file after it was replaced.
  published["/m/Mix.wav"] = "<section class=\"encode\">ENCODE</section>\n";
  auto answer = export_report({{"path", "/m/./Mix.wav"}});
  ASSERT_EQ(answer.kind, AnswerKind::value) << answer.json;
  auto bytes = test::read_file(report_folder() / "quelt-qc-Mix.html");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("ENCODE"), std::string::npos);

  answer = export_report({{"path", "/m/Mix.wav"}});
  bytes = test::read_file(report_folder() / "quelt-qc-Mix.html");
  const std::string html(bytes.begin(), bytes.end());
  // Pins the exact place of the section: after the footer and directly before the closing body
  // tag, with its own line break kept.
  EXPECT_NE(html.find("</footer>\n<section class=\"encode\">ENCODE</section>\n</body>\n</html>\n"),
            std::string::npos)
      << html;
}

// In the first case the section S lands before the second closing tag, giving "bS". The match is
// case-sensitive, so "</BODY>" does not count and the section goes to the end, as it does for an
// empty document.
TEST(AppendEncodeSection, GoesBeforeTheLastBodyEndOrAtTheEnd) {
  const struct {
    const char* document;
    const char* result;
  } cases[] = {
      {"<body>a</body><body>b</body>!", "<body>a</body><body>bS</body>!"},
      {"<body>a</BODY>", "<body>a</BODY>S"},
      {"", "S"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(append_encode_section(c.document, "S"), c.result);
  }
}

// Opening the report name for writing would follow the link and overwrite its target. The export
// has to replace the directory entry itself, which leaves the target's content as it was.
TEST_F(QcCommands, ExportReplacesALinkPlantedAtTheNameWithoutFollowingIt) {
  std::filesystem::create_directory(report_folder());
  const auto victim = temp.write("victim.txt", std::string_view("keep me"));
  std::filesystem::create_symlink(victim, report_folder() / "quelt-qc-a.html");
  const auto answer = export_report({{"path", "/m/a.wav"}});
  ASSERT_EQ(answer.kind, AnswerKind::value) << answer.json;
  const auto bytes = test::read_file(victim);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep me");
  // This check is needed besides the next one, because is_regular_file follows links and would
  // also accept a link to a regular file.
  EXPECT_FALSE(std::filesystem::is_symlink(report_folder() / "quelt-qc-a.html"));
  EXPECT_TRUE(std::filesystem::is_regular_file(report_folder() / "quelt-qc-a.html"));
}

TEST_F(QcCommands, ExportThatCannotWriteSaysSo) {
  // The temporary folder does not exist.
  auto answer = export_report({{"path", "/m/a.wav"}});
  EXPECT_EQ(answer.json, json::quote("write report: No such file or directory (os error 2)"));
  std::filesystem::create_directory(report_folder());
  // The explicit length of 10 keeps the NUL byte inside the string; without it the text would end
  // after "/m/a".
  answer = export_report({{"path", std::string("/m/a\0b.wav", 10)}});
  EXPECT_EQ(answer.json, json::quote("write report: file name contained an unexpected NUL byte"));
  // A system call given this name would stop at the NUL and create "quelt-qc-a", so that is the
  // name to look for.
  EXPECT_FALSE(std::filesystem::exists(report_folder() / "quelt-qc-a"));
}

// The real engine, as the page asks it, on the files the faults showed on.
class QcCommandsConformance : public ::testing::Test {
 protected:
  // Returns the parsed record of a check by the real engine. The stereoRef key is left out when
  // there is no reference. A failed check is reported by EXPECT, since ASSERT cannot be used in a
  // function that returns a value.
  json::Json check(const std::filesystem::path& path, std::string_view spec,
                   const std::optional<std::filesystem::path>& stereo_ref = std::nullopt) {
    json::Json args = {{"path", path.native()}, {"spec", std::string(spec)}};
    if (stereo_ref) args["stereoRef"] = stereo_ref->native();
    const auto answer = commands::check_file_command(core_engine(), cache, measurements,
                                                     dispatch::Args("check_file", args));
    EXPECT_EQ(answer.kind, AnswerKind::value) << answer.json;
    return json::Json::parse(answer.json);
  }
  // The pointer leads into the given record, which must stay alive while it is used. The result is
  // null when no row has that name, so callers test it before they dereference it.
  static const json::Json* row(const json::Json& record, std::string_view name) {
    for (const auto& item : record["report"]["items"])
      if (item["name"] == name) return &item;
    return nullptr;
  }

  const test::TempDir temp;
  AnalysisCache cache;
  MeasurementStore measurements;
};

// A layout that cannot be planned must not be judged as if it were empty. The rows that depend on
// it turn to "Skip" and repeat the parse error as their note.
TEST_F(QcCommandsConformance, RowsThatReadTheLayoutSkipWhenItsPlanCannotBeBuilt) {
  // Two objects and three DirectSpeakers, one of which the plan cannot route.
  const auto root = test::testdata_dir();
  if (root.empty()) GTEST_SKIP() << "reference files not found (../shared/testdata)";
  const auto record = check(root / "adm-bwf/ear/test_bwf.wav", "sony-music");
  EXPECT_TRUE(record["probe"].contains("adm_parse_error"));
  for (const char* name :
       {"Bed layout", "Object count", "Object positions", "Silent objects", "Height content"}) {
    SCOPED_TRACE(name);
    const json::Json* item = row(record, name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ((*item)["status"], "Skip");
    EXPECT_EQ((*item)["actual"], "no ADM layout parsed");
    EXPECT_EQ((*item)["note"], record["probe"]["adm_parse_error"]);
  }
}

// The same engine on masters made here.
using QcCheckFile = QcCommandsConformance;

TEST_F(QcCheckFile, RowsThatReadTheLayoutSkipWhenChnaAndAxmlGiveNoPlan) {
  // Two bed channels and one object make three tracks, which is why the masters below have three
  // channels and the chna loop runs from 1 to 3.
  test::AxmlBuilder doc;
  doc.bed("M+030").bed("M-030").object("Fly", {});
  // Every entry names a track format that the document does not hold.
  test::ChnaBuilder unmatched;
  for (std::uint16_t track = 1; track <= 3; ++track) {
    // The track identifiers agree with the document and just the format reference is wrong, so the
    // failure comes from the matching and not from a missing track.
    unmatched.track(track, test::AxmlBuilder::track_uid(track), "AT_00019999_01", "AP_00010001");
  }
  struct Case {
    const char* name;
    test::WaveBuilder master;
    const char* why;
  };
  // The first master pairs a good axml with the unmatched chna, the second an empty axml with the
  // good chna. Each has one broken half, so the expected reason is unambiguous.
  const Case cases[] = {
      {"a chna that matches nothing", test::adm_master(doc.text(), unmatched, 3),
       "no chna track matches the axml"},
      {"an empty axml", test::adm_master("", doc.chna(), 3), "the axml chunk is empty"},
  };
  // A music spec with a bed layout and a film spec with a bed-channel limit.
  const std::pair<const char*, std::vector<const char*>> specs[] = {
      {"sony-music",
       {"Bed layout", "Object count", "Object positions", "Silent objects", "Height content"}},
      {"hbo-max-atmos",
       {"Object count", "Object positions", "Silent objects", "Height content", "Bed channels"}},
  };
  // Runs both masters against both specs, four checks in all. The reason depends on the master
  // alone; the spec decides which rows must carry it.
  for (const auto& c : cases) {
    const auto path = temp.write(std::string(c.name) + ".wav", c.master.bytes());
    for (const auto& [spec, rows] : specs) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << spec);
      const auto record = check(path, spec);
      EXPECT_EQ(record["probe"]["adm_parse_error"], c.why);
      for (const char* name : rows) {
        SCOPED_TRACE(name);
        const json::Json* item = row(record, name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ((*item)["status"], "Skip");
        EXPECT_EQ((*item)["actual"], "no ADM layout parsed");
        EXPECT_EQ((*item)["note"], c.why);
      }
    }
  }
}

// Float files as FFmpeg and sox write them, each with a NaN or an infinity planted, through what
// the page asks of them: no figure is taken over the sample, and each answer says which file
// holds it and where the first lies.
TEST_F(QcCheckFile, NoFigureIsTakenOverNanOrInfinityAndEachAnswerSaysWhere) {
  const auto sox = test::find_on_path("sox");
  // A missing tool fails the test rather than skipping it, unlike the missing reference files
  // above.
  ASSERT_FALSE(sox.empty()) << "sox is not on PATH (scripts/install installs it)";
  ASSERT_FALSE(test::find_on_path("ffmpeg").empty()) << "ffmpeg is not on PATH";
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The order gives the channel indexes used below: FL is 0 and TFL is 8.
  constexpr const char* layout_714 = "FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR+TBL+TBR";
  // The stereo rows carry this advice after the reason for skipping, so the expected notes below
  // are put together from both parts.
  const std::string gapless =
      "gapless album boundaries (half-frame) are a project-level check - align the full album in "
      "your DAW";

  // One second of a tone per channel; `bytes` is the size of one sample.
  enum class Writer : std::uint8_t { ffmpeg_f32, ffmpeg_f64, sox_f32 };
  struct Made {
    std::filesystem::path path;
    std::size_t channels;
    std::size_t bytes;
  };
  // Makes the file and returns what plant needs to find a sample in it. The sox branch ignores the
  // layout, so its callers pass null.
  const auto write = [&](const char* name, Writer writer, const char* layout,
                         std::size_t channels) {
    const auto path = temp / name;
    if (writer == Writer::sox_f32) {
      // A tone on the first two channels, the others silent: an object of zeros.
      std::vector<std::string> argv = {sox.string(),  "-R",
                                       "-D",          "-n",
                                       "-r",          "48000",
                                       "-c",          std::to_string(channels),
                                       "-e",          "floating-point",
                                       "-b",          "32",
                                       path.string(), "synth",
                                       "1",           "sine",
                                       "300",         "remix",
                                       "1",           "1"};
      // The two "1" arguments already fill channels 0 and 1 with the tone. For three channels the
      // list becomes "1 1 0", and the last channel is silent.
      for (std::size_t c = 2; c < channels; ++c)
        argv.emplace_back("0");
      EXPECT_EQ(test::run_program(argv), 0);
      return Made{path, channels, 4};
    }
    const bool f64 = writer == Writer::ffmpeg_f64;
    EXPECT_EQ(test::ffmpeg_float_tones(path, layout, channels, f64 ? "pcm_f64le" : "pcm_f32le", 1),
              0);
    return Made{path, channels, f64 ? 8U : 4U};
  };
  // Frames and channels count from 0. At 48000 frames per second, frame 24000 lies at 0.500 s and
  // frame 12000 at 0.250 s.
  const auto plant = [](const Made& made, std::uint64_t frame, std::size_t channel, double value) {
    test::plant_float_sample(made.path, made.channels, made.bytes, frame, channel, value);
  };
  const auto stereo_master = [&](const char* name, Writer writer) {
    const Made made = write(name, writer, "stereo", 2);
    test::add_adm_chunks(made.path, test::AxmlBuilder().bed("M+030").bed("M-030"));
    return made;
  };
  // Returns a copy, so the row does not depend on the record's lifetime. A missing row is reported
  // and comes back as a null value, which avoids dereferencing a null pointer.
  const auto row_of = [](const json::Json& record, std::string_view name) {
    const json::Json* item = row(record, name);
    EXPECT_NE(item, nullptr) << name;
    return item == nullptr ? json::Json() : *item;
  };
  // Checks the status and the text that skipped rows share, then hands the row back so that a case
  // can also compare its note.
  const auto skipped_over_them = [&](const json::Json& record, std::string_view name) {
    SCOPED_TRACE(name);
    const json::Json item = row_of(record, name);
    EXPECT_EQ(item["status"], "Skip");
    EXPECT_EQ(item["actual"], "not measured — non-finite samples");
    return item;
  };

  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // The cases share one temporary folder, so each uses file names of its own. A failed ASSERT
  // inside a case leaves that lambda alone, and the loop goes on with the next case.
  const Case cases[] = {
      {"FFmpeg 32-bit 5.1, NaN on L: the loudness rows",
       [&] {
         const Made made = write("nan.wav", Writer::ffmpeg_f32, "5.1", 6);
         plant(made, 24000, 0, nan);
         const auto record = check(made.path, "apple-music");
         const json::Json samples = row_of(record, "Non-finite samples");
         EXPECT_EQ(samples["status"], "Fail");
         EXPECT_EQ(samples["actual"], "1 sample, the first on channel 1 at 0.500 s");
         skipped_over_them(record, "True peak");
         skipped_over_them(record, "Integrated loudness");
         const json::Json& loudness = record["loudness"];
         EXPECT_TRUE(loudness["integrated_lufs"].is_null());
         EXPECT_TRUE(loudness["true_peak_dbtp"].is_null());
         EXPECT_TRUE(loudness["sample_peak_dbfs"].is_null());
         // The record counts channels from 0 while the row's text above counts from 1: the same
         // sample is first_channel 0 here and "channel 1" there.
         EXPECT_EQ(loudness["non_finite_samples"],
                   json::Json({{"count", 1}, {"first_channel", 0}, {"first_secs", 0.5}}));
       }},
      {"FFmpeg 32-bit 7.1.4, +inf on Ltf: no authenticity score",
       [&] {
         const Made made = write("heights.wav", Writer::ffmpeg_f32, layout_714, 12);
         // Index 8 is the first of the height channels in the layout above.
         plant(made, 24000, 8, inf);
         const auto record = check(made.path, "sony-music");
         skipped_over_them(record, "Spatialization authenticity");
         EXPECT_TRUE(record["authenticity"].is_null());
         // The status tells a score that was withheld over bad samples from one that is null for
         // another reason.
         EXPECT_EQ(record["authenticity_status"], "non_finite_samples");
       }},
      {"FFmpeg 64-bit ADM master, NaN: its true peak and loudness say why, not the basis",
       [&] {
         const Made made = stereo_master("adm64.wav", Writer::ffmpeg_f64);
         plant(made, 12000, 1, nan);
         const auto record = check(made.path, "sony-music");
         EXPECT_EQ(row_of(record, "Non-finite samples")["actual"],
                   "1 sample, the first on channel 2 at 0.250 s");
         skipped_over_them(record, "True peak");
         skipped_over_them(record, "Integrated loudness");
       }},
      {"sox 32-bit ADM master, an object of zeros and one +inf: not silent",
       [&] {
         const Made made = write("object.wav", Writer::sox_f32, nullptr, 3);
         test::add_adm_chunks(made.path,
                              test::AxmlBuilder().bed("M+030").bed("M-030").object("Quiet", {}));
         // The object is all zeros apart from this one sample. It must not be reported as silent,
         // so the row passes with a count of 0.
         plant(made, 24000, 2, inf);
         const auto record = check(made.path, "sony-music");
         const json::Json silent = row_of(record, "Silent objects");
         EXPECT_EQ(silent["status"], "Pass");
         EXPECT_EQ(silent["actual"], "0 silent objects");
       }},
      {"sox 32-bit 7.1.2 ADM master, NaN on a top surround: no height verdict",
       [&] {
         const Made made = write("tops.wav", Writer::sox_f32, nullptr, 10);
         test::AxmlBuilder doc;
         for (const char* label :
              {"M+030", "M-030", "M+000", "LFE1", "M+110", "M-110", "M+135", "M-135", "Lts", "Rts"})
           doc.bed(label);
         test::add_adm_chunks(made.path, doc);
         // The labels are added in channel order, so index 8 is "Lts", which the note calls track
         // 9.
         plant(made, 24000, 8, nan);
         const auto record = check(made.path, "sony-music");
         EXPECT_EQ(skipped_over_them(record, "Height content")["note"],
                   "track 9 holds NaN or infinite samples; no level is read over them");
       }},
      {"sox 32-bit stereo reference, NaN on R: the stereo rows name the reference",
       [&] {
         const Made master = stereo_master("clean.wav", Writer::ffmpeg_f32);
         const Made reference = write("reference.wav", Writer::sox_f32, nullptr, 2);
         plant(reference, 24000, 1, nan);
         const auto record = check(master.path, "sony-music", reference.path);
         // The note has to name the file at fault. Here the master has no planted sample, so the
         // reason must point at the reference; the next case turns the roles around.
         const std::string note =
             "the stereo reference holds NaN or infinite samples: 1 sample, the first on channel "
             "2 at 0.500 s; " +
             gapless;
         EXPECT_EQ(skipped_over_them(record, "Stereo alignment")["note"], note);
         EXPECT_EQ(skipped_over_them(record, "Duration match")["note"], note);
       }},
      {"FFmpeg 32-bit ADM master, -inf on L: the stereo rows name the master",
       [&] {
         const Made master = stereo_master("broken.wav", Writer::ffmpeg_f32);
         // Frame 36000 of 48000 per second gives the 0.750 s in the note.
         plant(master, 36000, 0, -inf);
         const Made reference = write("reference2.wav", Writer::sox_f32, nullptr, 2);
         const auto record = check(master.path, "sony-music", reference.path);
         EXPECT_EQ(skipped_over_them(record, "Stereo alignment")["note"],
                   "the master holds NaN or infinite samples: 1 sample, the first on channel 1 "
                   "at 0.750 s; " +
                       gapless);
       }},
      {"FFmpeg 32-bit ADM master, NaN: series says where",
       [&] {
         const Made made = stereo_master("episode.wav", Writer::ffmpeg_f32);
         plant(made, 24000, 1, nan);
         const auto answer = commands::series_measure_command(
             dispatch::Args("series_measure", {{"path", made.path.native()},
                                               {"source", "atmos-adm"},
                                               {"reportPath", nullptr},
                                               {"confirmSmpte", false}}));
         ASSERT_EQ(answer.kind, AnswerKind::error) << answer.json;
         // The series command answers with an error object rather than a plain text, so the place
         // of the sample stays readable as data. Its channel also counts from 0.
         EXPECT_EQ(json::Json::parse(answer.json),
                   json::Json({{"error", "render"},
                               {"non_finite_samples",
                                {{"count", 1}, {"first_channel", 1}, {"first_secs", 0.5}}}}));
       }},
      {"FFmpeg 32-bit ADM master, +inf: the encode check refuses it before any capture",
       [&] {
         const Made made = stereo_master("encode.wav", Writer::ffmpeg_f32);
         plant(made, 24000, 0, inf);
         // The refusal comes from opening the master, before a capture exists or is asked for.
         const auto master = encode::run::open_master(made.path);
         ASSERT_FALSE(master.has_value());
         EXPECT_EQ(master.error().text(),
                   "render master " + made.path.string() +
                       ": the master holds NaN or infinite samples: 1 sample, the first on "
                       "channel 1 at 0.500 s");
       }},
      {"FFmpeg 32-bit capture of the encode, +inf on L: the capture is named",
       [&] {
         const Made made = stereo_master("source.wav", Writer::ffmpeg_f32);
         const auto master = encode::run::open_master(made.path);
         // Two layers are tested: opening can fail with an error, and it can succeed without
         // giving a plan. The message tells which one happened.
         ASSERT_TRUE(master && *master) << (master ? "no plan" : master.error().text());
         // What the capture helper writes: raw 32-bit floats of 12 channels, and a sidecar.
         const auto capture = temp / "capture.f32";
         // One "0" expression per channel, joined with bars, makes aevalsrc produce one second of
         // 12 silent channels.
         std::vector<std::string> silent(12, "0");
         ASSERT_EQ(
             test::run_ffmpeg({"-f", "lavfi", "-i",
                               fmt::format("aevalsrc=exprs={}:s=48000:d=1", fmt::join(silent, "|")),
                               "-f", "f32le", capture.string()}),
             0);
         {
           // Opened for reading and writing together, because out by itself would empty the file
           // before the sample is planted.
           std::fstream file(capture, std::ios::in | std::ios::out | std::ios::binary);
           const auto value = std::numeric_limits<float>::infinity();
           // Raw interleaved floats without a header: 24000 frames of 12 samples of 4 bytes put
           // the offset at 1152000, the first channel of the frame at 0.500 s.
           file.seekp(static_cast<std::streamoff>(24000 * 12 * sizeof(float)));
           file.write(reinterpret_cast<const char*>(&value), sizeof(value));
         }
         const auto sidecar = temp.write(
             "capture.f32.json", std::string_view(R"({"channels":12,"sample_rate":48000})"));
         const auto compared = encode::run::compare(**master, capture, sidecar);
         ASSERT_TRUE(compared.has_value()) << compared.error().text();
         // The outer result says that the comparison could be carried out, the inner one that it
         // was blocked. A bad capture is a block with a kind and a text, not a failure of the
         // command.
         ASSERT_FALSE(compared->has_value());
         EXPECT_EQ(encode::types::block_kind(compared->error()), "non_finite_capture");
         EXPECT_EQ(encode::types::block_text(compared->error()),
                   "the capture of the encoded file holds 1 NaN or infinite sample(s), the first "
                   "on L at 0.500 s; nothing is compared over them");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

}  // namespace
}  // namespace quelt::qc
