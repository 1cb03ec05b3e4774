// The measurement store: when a measurement is reused and when a file is measured afresh, its
// bound, and the check answers built from a reused measurement.
#include "qc/measurements.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "analysis/analysis.hpp"
#include "commands/qc.hpp"
#include "dispatch/args.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "qc/qc.hpp"
#include "spec/spec.hpp"
#include "support/axml.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::qc {
namespace {

using std::chrono::system_clock;

// A clock an hour ahead: every file a test writes has long settled.
system_clock::time_point an_hour_ahead() {
  // set_modified can date a file's modification time back, but the system sets the inode's change
  // time to the present whenever it does so. A clock an hour ahead leaves both times well in the
  // past.
  return system_clock::now() + std::chrono::hours(1);
}

// Sets the modification time of `path` to `seconds` after the epoch.
void set_modified(const std::filesystem::path& path, std::int64_t seconds) {
  // The first entry is the access time and the second the modification time; both get the same
  // value.
  const timespec times[2] = {{.tv_sec = seconds, .tv_nsec = 0}, {.tv_sec = seconds, .tv_nsec = 0}};
  // A failed ASSERT leaves this helper only. The test is marked as failed, but its next lines
  // still run.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Counts the measurements it makes; each holds the count it was made at.
struct Counter {
  int made = 0;
  std::function<std::expected<Measurement, Error>()> fresh() {
    // Holds a pointer to the counter, which must outlive the function. The count lives in the
    // counter, so calling fresh() again for each request does not restart it.
    return [this]() -> std::expected<Measurement, Error> {
      ++made;
      Measurement measurement;
      // The count travels in the probe's format text: a second answer of "1" is the kept
      // measurement, and "2" means that the file was measured again.
      measurement.measured.analysis.probe.format = std::to_string(made);
      return measurement;
    };
  }
};

// Public because the table of cases below changes the files through a reference to the fixture.
class MeasurementStoreTest : public ::testing::Test {
 public:
  // Writes all three files anew with fixed contents and a fixed time, so it can also be called in
  // the middle of a test to undo changes.
  void SetUp() override {
    master = temp.write("m.wav", std::string_view("master bytes"));
    stereo = temp.write("st.wav", std::string_view("stereo bytes"));
    summary = temp.write("r.txt", std::string_view("summary"));
    for (const auto& path : {master, stereo, summary})
      set_modified(path, 1'700'000'000);
  }
  // One request per name, each file written with a time long settled.
  std::vector<MeasureRequest> settled_files(std::initializer_list<const char*> names) const {
    std::vector<MeasureRequest> files;
    for (const char* name : names) {
      // The name doubles as the content, so files with different names also differ in their bytes.
      const auto path = temp.write(name, std::string_view(name));
      set_modified(path, 1'700'000'000);
      files.push_back({.path = path.native()});
    }
    return files;
  }
  // Names all three files; a case drops the optional ones by resetting them.
  MeasureRequest request() const {
    return {.path = master.native(),
            .stereo_ref = stereo.native(),
            .renderer_report = summary.native()};
  }

  const test::TempDir temp;
  std::filesystem::path master, stereo, summary;
};

TEST_F(MeasurementStoreTest, ReusesOnlyTheSameRequestOnFilesInTheSameState) {
  struct Case {
    const char* name;
    std::function<void(MeasurementStoreTest&)> change;  // done between the two calls
    std::function<void(MeasureRequest&)> ask;           // the second call's request
  };
  const auto nothing = [](MeasurementStoreTest&) {};
  const auto same = [](MeasureRequest&) {};
  // A case changes either a file or the request, never both, so a fresh measurement can be put
  // down to that one thing. The two rewrites keep the modification time, so a store that compared
  // that time alone would answer "1" for them. The path with "." in it leads to the same file, yet
  // is measured afresh: the path's text counts, not the file it reaches.
  const Case fresh_cases[] = {
      {"master's time moved", [](auto& t) { set_modified(t.master, 1'700'000'001); }, same},
      {"master grew", [](auto& t) { std::ofstream(t.master, std::ios::app) << "x"; }, same},
      {"master rewritten in place, time kept",
       [](auto& t) { ASSERT_TRUE(test::rewrite_in_place_keeping_the_time(t.master, 'M')); }, same},
      {"stereo reference changed", [](auto& t) { set_modified(t.stereo, 1'600'000'000); }, same},
      {"renderer summary changed",
       [](auto& t) { ASSERT_TRUE(test::rewrite_in_place_keeping_the_time(t.summary, 'S')); }, same},
      {"another path text for the master", nothing,
       [](MeasureRequest& r) {
         r.path = (std::filesystem::path(r.path).parent_path() / "." /
                   std::filesystem::path(r.path).filename())
                      .native();
       }},
      {"no stereo reference", nothing, [](MeasureRequest& r) { r.stereo_ref.reset(); }},
      {"no renderer summary", nothing, [](MeasureRequest& r) { r.renderer_report.reset(); }},
      {"authenticity off", nothing, [](MeasureRequest& r) { r.authenticity = false; }},
      {"measurement off", nothing, [](MeasureRequest& r) { r.measure = false; }},
  };
  for (const auto& c : fresh_cases) {
    SCOPED_TRACE(c.name);
    // The case before may have changed the files, so each one starts from the first state again.
    SetUp();
    // A new store and counter for each case, or the counts would not start at 1.
    MeasurementStore store(MeasurementStore::default_capacity, an_hour_ahead);
    Counter counter;
    ASSERT_EQ(store.measure(request(), counter.fresh()).value()->measured.analysis.probe.format,
              "1");
    ASSERT_EQ(store.measure(request(), counter.fresh()).value()->measured.analysis.probe.format,
              "1")
        << "the same request on unchanged files is reused";
    // Comes after the reuse was shown, so the fresh measurement that follows is due to the change
    // and not to a store that keeps nothing.
    c.change(*this);
    MeasureRequest second = request();
    c.ask(second);
    EXPECT_EQ(store.measure(second, counter.fresh()).value()->measured.analysis.probe.format, "2");
    EXPECT_EQ(store.measure(second, counter.fresh()).value()->measured.analysis.probe.format, "2")
        << "and the new measurement is kept";
  }
}

// Two names that are not UTF-8 and show as the same text (U+FFFD for the odd byte) are two files,
// each with its own measurement.
TEST_F(MeasurementStoreTest, KeysByThePathsBytesNotTheTextThatShowsThem) {
  MeasurementStore store(MeasurementStore::default_capacity, an_hour_ahead);
  Counter counter;
  const auto files = settled_files({"caf\xE9.wav", "caf\xE8.wav"});
  const auto format_of = [&](const MeasureRequest& r) {
    return store.measure(r, counter.fresh()).value()->measured.analysis.probe.format;
  };
  EXPECT_EQ(format_of(files[0]), "1");
  EXPECT_EQ(format_of(files[1]), "2");
  // Going back to the first file shows that both are kept side by side; had the second replaced
  // the first, this would give "3".
  EXPECT_EQ(format_of(files[0]), "1");
  EXPECT_EQ(format_of(files[1]), "2");
}

TEST_F(MeasurementStoreTest, FilesThatJustChangedOrChangeWhileMeasuredAreNotKept) {
  // With the real clock, files written a moment ago may change again within their time step.
  MeasurementStore now(MeasurementStore::default_capacity, system_clock::now);
  Counter counter;
  const MeasureRequest just_written{.path =
                                        temp.write("new.wav", std::string_view("new")).native()};
  ASSERT_TRUE(now.measure(just_written, counter.fresh()));
  ASSERT_TRUE(now.measure(just_written, counter.fresh()));
  // Neither call kept its measurement, although the file did not change between them.
  EXPECT_EQ(counter.made, 2);

  MeasurementStore store(MeasurementStore::default_capacity, an_hour_ahead);
  int made = 0;
  const auto changing = [&]() -> std::expected<Measurement, Error> {
    ++made;
    // The first measurement changes the master under way, so its result belongs to neither state
    // of the file and is dropped. The second call measures again and is kept, and the third reuses
    // it: three calls, two measurements.
    if (made == 1) set_modified(master, 1'700'000'005);  // written to while it is read
    return Measurement{};
  };
  ASSERT_TRUE(store.measure(request(), changing));
  ASSERT_TRUE(store.measure(request(), changing));
  ASSERT_TRUE(store.measure(request(), changing));
  EXPECT_EQ(made, 2);

  // A file that cannot be reached is measured (and fails there) every time.
  Counter missing;
  const MeasureRequest gone{.path = (temp / "gone.wav").native()};
  // The counter's function succeeds even without a file, so the second measurement is due to the
  // store having no file state to compare and not to a failure.
  ASSERT_TRUE(store.measure(gone, missing.fresh()));
  ASSERT_TRUE(store.measure(gone, missing.fresh()));
  EXPECT_EQ(missing.made, 2);
}

TEST_F(MeasurementStoreTest, FailuresAreNotKept) {
  MeasurementStore store(MeasurementStore::default_capacity, an_hour_ahead);
  int calls = 0;
  const auto failing = [&]() -> std::expected<Measurement, Error> {
    ++calls;
    return std::unexpected(Error("bad header").with_context("parse WAV container"));
  };
  // The context goes in front of the error's own text, joined by a colon.
  EXPECT_EQ(store.measure(request(), failing).error().text(), "parse WAV container: bad header");
  EXPECT_FALSE(store.measure(request(), failing).has_value());
  EXPECT_EQ(calls, 2);

  // Nor is a measurement that ends abnormally: its exception goes to the caller.
  const auto planted = []() -> std::expected<Measurement, Error> {
    internal_error("planted in the measurement");
  };
  // The cast drops the answer; what counts is that the exception passes through the store
  // unchanged.
  EXPECT_THROW((void)store.measure(request(), planted), InternalError);
  Counter counter;
  // After two failures and an exception the same request is measured and then reused, so none of
  // them left anything behind in the store.
  EXPECT_EQ(store.measure(request(), counter.fresh()).value()->measured.analysis.probe.format, "1");
  EXPECT_EQ(store.measure(request(), counter.fresh()).value()->measured.analysis.probe.format, "1");
  EXPECT_EQ(counter.made, 1);
}

TEST_F(MeasurementStoreTest, DropsTheLeastRecentlyUsedBeyondItsSize) {
  // Room for two, so the third file forces one out.
  MeasurementStore store(2, an_hour_ahead);
  Counter counter;
  const auto files = settled_files({"a.wav", "b.wav", "c.wav"});
  const auto format_of = [&](const MeasureRequest& r) {
    return store.measure(r, counter.fresh()).value()->measured.analysis.probe.format;
  };
  EXPECT_EQ(format_of(files[0]), "1");
  EXPECT_EQ(format_of(files[1]), "2");
  // This reuse decides the test. If the store dropped the oldest entry whatever its use, a would
  // go when c comes in, and the next look at a would give "4".
  EXPECT_EQ(format_of(files[0]), "1");  // a is now the most recently used
  EXPECT_EQ(format_of(files[2]), "3");  // b goes
  EXPECT_EQ(format_of(files[0]), "1");
  EXPECT_EQ(format_of(files[2]), "3");
  EXPECT_EQ(format_of(files[1]), "4");
}

// An ADM master with a 5.1 bed of noise and a stereo reference of its front pair.
struct BuiltMaster {
  explicit BuiltMaster(const test::TempDir& temp) {
    test::AxmlBuilder doc;
    std::vector<std::vector<double>> channels;
    // A fixed start makes the file the same on every run, and counting up gives each channel its
    // own noise.
    std::uint64_t seed = 7;
    // The order of the labels is the order of the channels in the file, since the bed entry and
    // the samples are added in the same round. The first two are the front pair that the stereo
    // reference is made from.
    for (const char* label : {"M+030", "M-030", "M+000", "LFE1", "M+110", "M-110"}) {
      doc.bed(label);
      test::Noise noise(seed++);
      // 48,000 samples at 48,000 Hz make one second for each channel.
      channels.push_back(noise.samples(48000, -12));
    }
    const std::string axml = doc.text();
    path = temp.write("built.wav", test::WaveBuilder()
                                       .fmt(test::fmt_plain(1, 6, 48000, 24))
                                       .chunk("chna", doc.chna().bytes())
                                       .chunk("axml", test::Bytes(axml.begin(), axml.end()))
                                       .data(test::encode_samples(test::SampleFormat::int24,
                                                                  test::interleave(channels)))
                                       .bytes());
    stereo = temp.write("built-stereo.wav",
                        test::pcm_wave(test::SampleFormat::int24, 2, 48000,
                                       test::interleave(std::vector{channels[0], channels[1]}))
                            .bytes());
    set_modified(path, 1'700'000'000);
    set_modified(stereo, 1'700'000'000);
  }
  std::filesystem::path path;
  std::filesystem::path stereo;
};

TEST(MeasurementReuse, ACheckFromAKeptMeasurementIsTheFreshCheckByteForByte) {
  const test::TempDir temp;
  const BuiltMaster master(temp);
  const Engine engine = core_engine();
  AnalysisCache cache;
  MeasurementStore kept(MeasurementStore::default_capacity, an_hour_ahead);
  const auto check = [&](MeasurementStore& store, const json::Json& args) {
    const auto answer =
        commands::check_file_command(engine, cache, store, dispatch::Args("check_file", args));
    // EXPECT and not ASSERT, as an ASSERT cannot stand in a function that returns a value; a
    // failed check still answers its text, which then fails the comparison.
    EXPECT_EQ(answer.kind, dispatch::AnswerKind::value) << answer.json;
    return answer.json;
  };
  for (const bool with_stereo : {false, true}) {
    SCOPED_TRACE(with_stereo);
    json::Json base{{"path", master.path.native()}};
    if (with_stereo) base["stereoRef"] = master.stereo.native();
    // Fills the kept store, so the checks with a spec in this round can be built from this
    // measurement. With the stereo reference the request differs, so the second round needs a
    // measurement of its own.
    check(kept, base);  // measures once, without a spec
    for (const spec::Spec* spec : spec::catalogue()) {
      SCOPED_TRACE(spec->id);
      json::Json args = base;
      args["spec"] = std::string(spec->id);
      // New for each spec and therefore empty, so its check has to measure the file.
      MeasurementStore fresh_store(1, system_clock::now);
      const std::string fresh = check(fresh_store, args);
      // Compares the complete JSON text, so any difference in a number's digits or in the order of
      // the fields fails.
      EXPECT_EQ(check(kept, args), fresh);
      // Two answers that both ignored the spec would still be equal; this makes sure that the
      // check was made against the spec asked for.
      EXPECT_EQ(json::Json::parse(fresh)["report"]["spec_id"], spec->id);
    }
  }
}

}  // namespace
}  // namespace quelt::qc
