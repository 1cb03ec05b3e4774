// The album commands through the dispatcher: overlapping runs and which one stores, progress
// events, tables for another reference, the skipped list, and the album report file; the
// measurement is faked behind gates the test opens, and measured for real on small files once.
#include <algorithm>
#include <filesystem>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "commands/album.hpp"
#include "error/error.hpp"
#include "fake_shell.hpp"
#include "pool/pool.hpp"
#include "support/dispatch_call.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::commands {
namespace {

namespace fs = std::filesystem;
using dispatch::Answer;
using dispatch::AnswerKind;

// A folder the fake work knows: the Atmos-minus-stereo difference of each track, the files it
// skipped, and optionally a gate that holds its scan until the test opens it.
struct FakeFolder {
  // One entry per track pair, so the length is also the number of pairs the scan finds and the
  // total that progress counts to.
  std::vector<double> deltas{};
  // Handed on unchanged, in this order, so any sorting or rewording seen in an answer was done by
  // the commands.
  std::vector<album::SkippedFile> skipped{};
  bool gated = false;
};

// Scans and measures folders without files: the pairs are titled "{folder name} {n}" and
// measured at -20 LUFS stereo, progress reported once per pair.
class FakeAlbumWork {
 public:
  // The gates are all made here, before a run can start; afterwards the map is only looked up, so
  // the pool's threads and the test's thread can use it without a lock.
  explicit FakeAlbumWork(std::map<std::string, FakeFolder> folders) : folders_(std::move(folders)) {
    for (const auto& [folder, fake] : folders_) {
      if (fake.gated) gates_.emplace(folder, std::make_unique<Gate>());
    }
  }

  // Both functions capture `this`, so the fake must still exist whenever a run calls them. The
  // tests that start a run in the background wait for its answer before they end.
  AlbumWork work() {
    return AlbumWork{
        .scan = [this](const fs::path& folder) -> std::expected<album::AlbumScan, Error> {
          // The lookup compares the path's exact text: a folder sent as "/Albums/X/" needs a key
          // with the slash too. A folder that is not in the map fails like a missing one, which is
          // how tests provoke a failed scan.
          const auto found = folders_.find(folder.native());
          if (found == folders_.end()) {
            return std::unexpected(Error::from_errno(ENOENT).with_context("read folder"));
          }
          // The run reports its arrival before it blocks; the other way round, wait_entered would
          // wait for a gate that the test has not opened yet. Both latches count one step, so a
          // gated folder can be scanned only once per fake.
          if (const auto gate = gates_.find(folder.native()); gate != gates_.end()) {
            gate->second->entered.count_down();
            gate->second->open.wait();
          }
          // A pair's number starts at 1, so the first pair of "/Albums/First" is titled "First 1"
          // with the files "01 ADM.wav" and "01.wav". The tests tell from these titles which run
          // an album came from.
          album::AlbumScan scan{.folder = folder, .skipped = found->second.skipped};
          for (std::size_t i = 0; i < found->second.deltas.size(); ++i) {
            scan.pairs.push_back(
                {.title = fmt::format("{} {}", display_name(folder), i + 1),
                 .atmos = album::AlbumFile{.name = fmt::format("{:02} ADM.wav", i + 1)},
                 .stereo = album::AlbumFile{.name = fmt::format("{:02}.wav", i + 1)}});
          }
          return scan;
        },
        .measure = [this](const album::AlbumScan& scan, const album::ProgressFn& progress)
            -> std::expected<album::AlbumMeasurements, Error> {
          // `at` cannot miss here, because a scan only succeeds for a folder that is in the map.
          const FakeFolder& fake = folders_.at(scan.folder.native());
          album::AlbumMeasurements measured{.folder = scan.folder, .skipped = scan.skipped};
          for (std::size_t i = 0; i < scan.pairs.size(); ++i) {
            // Stereo is fixed at -20, so the difference alone sets the Atmos value: a delta of 6
            // gives -14 LUFS. The small whole numbers used come out exact, which lets tests
            // compare the differences with ==.
            measured.rows.push_back({.index = i,
                                     .title = scan.pairs[i].title,
                                     .atmos_file = scan.pairs[i].atmos->name,
                                     .stereo_file = scan.pairs[i].stereo->name,
                                     .stereo_lufs = -20.0,
                                     .atmos_lufs = -20.0 + fake.deltas[i],
                                     .atmos_basis = loudness::Basis::render_51_bed});
            // Sent after the row is added, so `done` runs from 1 up to the total and the last
            // event has both equal.
            progress({.done = i + 1, .total = scan.pairs.size(), .current = scan.pairs[i].title});
          }
          return measured;
        },
    };
  }

  // Waits until the scan of `folder` has started (its run has taken its generation).
  void wait_entered(const std::string& folder) { gates_.at(folder)->entered.wait(); }
  // Opening the gate before the scan arrives works as well, since a latch at zero lets later
  // waiters straight through.
  void open(const std::string& folder) { gates_.at(folder)->open.count_down(); }

 private:
  // Empty for "/" and for a path with a trailing slash, because filename() finds nothing after the
  // last slash; the titles then start with a space.
  static std::string display_name(const fs::path& folder) { return folder.filename().native(); }

  // A latch can be neither copied nor moved, so each gate stays behind a pointer in the map.
  struct Gate {
    std::latch entered{1};
    std::latch open{1};
  };
  std::map<std::string, FakeFolder> folders_;
  std::map<std::string, std::unique_ptr<Gate>> gates_;
};

// The album commands registered on a dispatcher whose tasks run on a pool, as in the program.
class AlbumCommands : public ::testing::Test {
 protected:
  // Exported reports are expected in this folder below the shell's root; the export test counts
  // its entries and later puts a file in its place.
  void SetUp() override { fs::create_directories(temp_ / "tmp"); }

  void register_work(AlbumWork work) {
    register_album_commands(dispatcher_, state_, shell_, exported_, std::move(work));
  }

  // Returns at once with a future. A run on a gated folder has to be started this way, because
  // waiting for its answer on the test's thread would leave nobody to open the gate.
  std::future<Answer> start(std::string_view command, const json::Json& args) {
    return test::start(dispatcher_, command, args);
  }
  Answer call(std::string_view command, const json::Json& args) {
    return test::call(dispatcher_, command, args);
  }

  // The answer's value; fails the test on an error.
  static json::Json value_of(const Answer& answer) {
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. The answer's text is
    // streamed into the failure, so an unexpected error can be read in the test log.
    EXPECT_EQ(answer.kind, AnswerKind::value) << answer.json;
    return json::Json::parse(answer.json);
  }

  std::vector<std::string> titles_of(const json::Json& table) const {
    std::vector<std::string> titles;
    for (const auto& row : table["rows"])
      titles.push_back(row["title"]);
    return titles;
  }

  // Keeps the order in which the shell received the events; with several threads reporting, that
  // need not be the order of the tracks.
  std::vector<json::Json> progress_events() const {
    std::vector<json::Json> events;
    for (const auto& [name, payload] : shell_.events()) {
      if (name == "album-progress") events.push_back(json::Json::parse(payload));
    }
    return events;
  }

  // The order of these members matters: shell_ is built from temp_'s path and dispatcher_ from
  // pool_. They are destroyed in reverse, so dispatcher_ goes before the pool and the temporary
  // folder goes last.
  test::TempDir temp_;
  test::FakeShell shell_{temp_.path()};
  std::shared_ptr<exports::ExportedReports> exported_ =
      std::make_shared<exports::ExportedReports>();
  std::shared_ptr<AlbumState> state_ = std::make_shared<AlbumState>();
  // More than one thread is needed: a gated run blocks its thread, and with a single one a second
  // run could never start while the first is held.
  pool::ThreadPool pool_{4};
  dispatch::Dispatcher dispatcher_{app::pool_spawner(pool_)};
};

// Expected errors are built by the dispatcher's own function, so the tests compare the whole JSON
// text, quoting included.
Answer error(std::string_view text) {
  return dispatch::error_answer(text);
}

// The fake knows no folders at all: the answer has to come from the empty state, without a scan.
TEST_F(AlbumCommands, TableAndExportBeforeAnyRunHaveNoAlbum) {
  FakeAlbumWork fake({});
  register_work(fake.work());
  for (const char* command : {"album_table", "export_album_report"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, json::Json::object()).json, error(no_album_yet).json);
  }
}

// Two runs overlap and the earlier one finishes first. What counts is which run started last, not
// which one ended last.
TEST_F(AlbumCommands, TheRunStartedLastStoresAndAnOlderOneIsSuperseded) {
  FakeAlbumWork fake({{"/Albums/First", {.deltas = {1, 2}, .gated = true}},
                      {"/Albums/Second", {.deltas = {1, 2, 6}, .gated = true}}});
  register_work(fake.work());

  auto first = start("album_measure", {{"dir", "/Albums/First"}});
  // Waiting here fixes the order of the two runs; without it the pool could begin the second
  // before the first, and the other run would be the superseded one.
  fake.wait_entered("/Albums/First");
  auto second = start("album_measure", {{"dir", "/Albums/Second"}});
  fake.wait_entered("/Albums/Second");

  // The older run finishes first and is still superseded.
  fake.open("/Albums/First");
  // The second run is still held in its scan, so the first is superseded by a run that has no
  // result yet.
  EXPECT_EQ(first.get().json, error(album_superseded).json);
  fake.open("/Albums/Second");
  const auto measured = value_of(second.get());
  EXPECT_EQ(titles_of(measured["table"]),
            (std::vector<std::string>{"Second 1", "Second 2", "Second 3"}));
  EXPECT_EQ(measured["table"]["reference"], "median");
  // The median of 1, 2 and 6 is 2, so the tracks are 1, 0 and 4 away from it. Only the last
  // exceeds the tolerance of 2, which makes the worst status "warn".
  EXPECT_EQ(measured["table"]["reference_delta_db"], 2.0);
  EXPECT_EQ(measured["table"]["tolerance_lu"], 2.0);
  EXPECT_EQ(measured["table"]["worst"], "warn");
  EXPECT_EQ(measured["skipped"], json::Json::array());

  // Read back from the stored album: had the first run stored its result, two titles starting with
  // "First" could appear here.
  const auto table = value_of(call("album_table", json::Json::object()));
  EXPECT_EQ(titles_of(table), titles_of(measured["table"]));

  // Both runs reported their progress; each run counted 1 to its own total.
  std::multiset<std::pair<int, int>> counts;
  // The keys are compared in the order sent, which is not alphabetical.
  for (const auto& event : progress_events()) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : event.items())
      keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"done", "total", "current"}));
    counts.insert({event["done"].get<int>(), event["total"].get<int>()});
  }
  // A multiset, because the order between the two runs is not checked. The pairs with total 2 come
  // from the superseded run, which still reported both of its tracks; those with total 3 come from
  // the second run.
  EXPECT_EQ(counts, (std::multiset<std::pair<int, int>>{{1, 2}, {2, 2}, {1, 3}, {2, 3}, {3, 3}}));
}

// Three runs: one that is stored, one held at its gate, and one that starts after it and fails.
// The failure leaves the stored album alone but still makes the held run too old to store.
TEST_F(AlbumCommands, AFailedRunKeepsTheStoredAlbumAndSupersedesOlderRuns) {
  FakeAlbumWork fake(
      {{"/Albums/Kept", {.deltas = {1, 2}}}, {"/Albums/Slow", {.deltas = {3, 4}, .gated = true}}});
  register_work(fake.work());
  // Not gated, and call waits for the answer, so this album is stored before the next run starts.
  value_of(call("album_measure", {{"dir", "/Albums/Kept"}}));

  auto slow = start("album_measure", {{"dir", "/Albums/Slow"}});
  fake.wait_entered("/Albums/Slow");
  // The fake has no such folder, so the scan returns ENOENT, which is error 2. A scan error
  // reaches the page with its own context and no further prefix.
  EXPECT_EQ(call("album_measure", {{"dir", "/Albums/Gone"}}).json,
            error("read folder: No such file or directory (os error 2)").json);
  fake.open("/Albums/Slow");
  EXPECT_EQ(slow.get().json, error(album_superseded).json);

  EXPECT_EQ(titles_of(value_of(call("album_table", json::Json::object()))),
            (std::vector<std::string>{"Kept 1", "Kept 2"}));
  // A missing argument is refused before a run begins.
  EXPECT_EQ(call("album_measure", json::Json::object()).json,
            error("invalid args `dir` for command `album_measure`: command album_measure missing "
                  "required key dir")
                .json);
}

// An error from the measuring step is answered with "spawn_blocking join: " in front, unlike a
// scan error, which is passed on as it is.
TEST_F(AlbumCommands, AMeasurementThatEndsAbnormallyAnswersTheJoinTextAndStoresNothing) {
  FakeAlbumWork fake({{"/Albums/A", {.deltas = {1, 2}}}});
  // Keeps the fake's scan, which succeeds, so that the failure can only come from the measuring
  // step replaced below.
  AlbumWork failing = fake.work();
  failing.measure = [](const album::AlbumScan&,
                       const album::ProgressFn&) -> std::expected<album::AlbumMeasurements, Error> {
    return std::unexpected(Error("a measurement thread ended: out of memory"));
  };
  register_work(std::move(failing));
  EXPECT_EQ(call("album_measure", {{"dir", "/Albums/A"}}).json,
            error("spawn_blocking join: a measurement thread ended: out of memory").json);
  // Still the answer given before any run: the failed measurement left no partial album behind.
  EXPECT_EQ(call("album_table", json::Json::object()).json, error(no_album_yet).json);
}

// One stored album is read with several references. The table follows the reference of each call,
// so nothing has to be measured again.
TEST_F(AlbumCommands, TableForEachReferenceChoice) {
  FakeAlbumWork fake({{"/Albums/Three", {.deltas = {1, 2, 6}}}});
  register_work(fake.work());
  value_of(call("album_measure", {{"dir", "/Albums/Three"}}));

  struct Case {
    json::Json reference_index;
    json::Json reference;
    double reference_delta;
    std::vector<std::string> statuses;
  };
  // With deltas 1, 2 and 6 and a tolerance of 2, reference 2 gives distances 1, 0 and 4; reference
  // 1 gives 0, 1 and 5; reference 6 gives 5, 4 and 0. In each case a distance over 2 is a "warn".
  // A null index means the median.
  const std::vector<Case> cases = {
      {nullptr, "median", 2.0, {"pass", "pass", "warn"}},
      {1U, {{"track", 1}}, 2.0, {"pass", "pass", "warn"}},
      {0U, {{"track", 0}}, 1.0, {"pass", "pass", "warn"}},
      {2U, {{"track", 2}}, 6.0, {"warn", "warn", "pass"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference_index.dump());
    const auto table = value_of(call("album_table", {{"referenceIndex", c.reference_index}}));
    EXPECT_EQ(table["reference"], c.reference);
    EXPECT_EQ(table["reference_delta_db"], c.reference_delta);
    std::vector<std::string> statuses;
    for (const auto& row : table["rows"])
      statuses.push_back(row["status"]);
    EXPECT_EQ(statuses, c.statuses);
  }
  // No key is the median too.
  EXPECT_EQ(value_of(call("album_table", json::Json::object()))["reference"], "median");

  for (const char* command : {"album_table", "export_album_report"}) {
    SCOPED_TRACE(command);
    // The index counts from 0 but the message counts from 1: index 3 is reported as track 4, and
    // the last valid index of this album is 2.
    EXPECT_EQ(call(command, {{"referenceIndex", 3U}}).json,
              error("reference track 4 is out of range (the album has 3 tracks)").json);
    // A negative number and a number sent as a string are refused as well; only the kind of answer
    // is checked, not the wording.
    EXPECT_EQ(call(command, {{"referenceIndex", -1}}).kind, AnswerKind::error);
    EXPECT_EQ(call(command, {{"referenceIndex", "1"}}).kind, AnswerKind::error);
  }
}

// The order is by bytes, so "A.wav" comes before "a.wav" and both before "b.wav". The two entries
// named "a.wav" keep the order in which the scan gave them.
TEST_F(AlbumCommands, SkippedFilesAreSortedByNameBytesWithoutTheFolderPath) {
  FakeAlbumWork fake(
      {{"/Albums/X/",
        {.deltas = {1, 2},
         .skipped = {{.name = "b.wav", .reason = "open /Albums/X/b.wav: not a WAVE file"},
                     {.name = "sub", .reason = "folder could not be read: /Albums/X/sub"},
                     {.name = "A.wav", .reason = "not a WAV, BWF or W64 file"},
                     {.name = "a.wav", .reason = "first a.wav, in /Albums/X"},
                     {.name = "a.wav", .reason = "second a.wav"}}}}});
  register_work(fake.work());
  const auto measured = value_of(call("album_measure", {{"dir", "/Albums/X/"}}));
  // The folder was sent with a trailing slash, yet its path is found in the reasons without one.
  // Before a file name the path disappears together with its slash; at the end of a reason it is
  // replaced by the folder's name, "X".
  EXPECT_EQ(measured["skipped"], json::Json::parse(R"([
    {"name": "A.wav", "reason": "not a WAV, BWF or W64 file"},
    {"name": "a.wav", "reason": "first a.wav, in X"},
    {"name": "a.wav", "reason": "second a.wav"},
    {"name": "b.wav", "reason": "open b.wav: not a WAVE file"},
    {"name": "sub", "reason": "folder could not be read: sub"}
  ])"));
}

// The path goes away entirely when a slash and more follow, and becomes the folder's last name
// when it stands alone. It stays when the text goes on with a character that could belong to a
// longer name.
TEST(AlbumStripFolderPath, TakesTheFolderOutOfMessages) {
  struct Case {
    const char* folder;
    const char* message;
    const char* expected;
  };
  // "X2" and "X-old" are other folders, so their paths are kept. Bytes beyond ASCII are judged as
  // whole characters: an accented letter continues the name, an em dash ends it. The dash and
  // "done" are separate literals because a hex escape would take the "d" as another digit.
  // Trailing slashes on the folder do not matter, and "/" or an empty folder changes nothing.
  const std::vector<Case> cases = {
      {"/Albums/X", "open /Albums/X/07 Song.wav", "open 07 Song.wav"},
      {"/Albums/X", "folder /Albums/X is empty", "folder X is empty"},
      {"/Albums/X", "folder /Albums/X", "folder X"},
      {"/Albums/X", "/Albums/X2/a.wav and /Albums/X-old", "/Albums/X2/a.wav and /Albums/X-old"},
      {"/Albums/X", "/Albums/X\xC3\xA9/a.wav", "/Albums/X\xC3\xA9/a.wav"},  // "Xé": a letter
      {"/Albums/X",
       "/Albums/X\xE2\x80\x94"
       "done",
       "X\xE2\x80\x94"
       "done"},  // an em dash
      {"/Albums/X/", "open /Albums/X/sub/t.wav", "open sub/t.wav"},
      {"/Albums/X//", "folder /Albums/X: denied", "folder X: denied"},
      {"/", "open /Albums/X/t.wav", "open /Albums/X/t.wav"},
      {"", "open /Albums/X/t.wav", "open /Albums/X/t.wav"},
      {"/Albums/..", "in /Albums/.. now", "in  now"},  // no final name to put in its place
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " | " + c.message);
    // The message comes first and the folder second; both are text, so swapped arguments would
    // still compile.
    EXPECT_EQ(strip_folder_path(c.message, c.folder), c.expected);
  }
}

// A trailing slash does not hide the name. The root and a path ending in ".." have no usable last
// name, so the word "album" takes its place.
TEST(AlbumReportFileName, TakesTheFolderNameOrAlbum) {
  EXPECT_EQ(album_report_file_name("/Albums/Night Drive"), "quelt-qc-album-Night Drive.html");
  EXPECT_EQ(album_report_file_name("/Albums/Night Drive/"), "quelt-qc-album-Night Drive.html");
  EXPECT_EQ(album_report_file_name("/"), "quelt-qc-album-album.html");
  EXPECT_EQ(album_report_file_name("/Albums/.."), "quelt-qc-album-album.html");
}

// Each export uses the album measured last, and the file is named after that album's folder. The
// command answers with the full path of the file it wrote.
TEST_F(AlbumCommands, ExportWritesTheTableForTheReferenceIntoTheTemporaryFolder) {
  FakeAlbumWork fake({{"/Albums/Night Drive", {.deltas = {1, 2, 6}}},
                      {"/", {.deltas = {1, 2}}},
                      {"/Albums/<b>&amp", {.deltas = {0, 0}}}});
  register_work(fake.work());
  value_of(call("album_measure", {{"dir", "/Albums/Night Drive"}}));

  const fs::path expected = temp_ / "tmp" / "quelt-qc-album-Night Drive.html";
  EXPECT_EQ(value_of(call("export_album_report", json::Json::object())), expected.native());
  EXPECT_NE(test::read_text(expected).find("<td>median of the paired tracks</td>"),
            std::string::npos);
  // A second export replaces the first, with the reference it is given.
  EXPECT_EQ(value_of(call("export_album_report", {{"referenceIndex", 2U}})), expected.native());
  const std::string html = test::read_text(expected);
  // Index 2 is shown as track 3, since the report counts from 1 like the error texts.
  EXPECT_NE(html.find("<td>track 3</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>Night Drive 1</td>"), std::string::npos);
  // Exactly one entry: the second export wrote over the first under the same name and left no
  // helper file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_ / "tmp"), fs::directory_iterator()), 1);

  // The root has no folder name, which brings in the fallback file name.
  value_of(call("album_measure", {{"dir", "/"}}));
  EXPECT_EQ(value_of(call("export_album_report", json::Json::object())),
            (temp_ / "tmp" / "quelt-qc-album-album.html").native());

  // Names from the folder reach the document as text.
  value_of(call("album_measure", {{"dir", "/Albums/<b>&amp"}}));
  const auto escaped = value_of(call("export_album_report", json::Json::object()));
  const std::string escaped_html = test::read_text(escaped.get<std::string>());
  // The folder's own "&amp" has to show as typed, so its ampersand is escaped again and gives
  // "&amp;amp". Leaving it alone would make the browser show a bare "&".
  EXPECT_NE(escaped_html.find("<td>&lt;b&gt;&amp;amp 1</td>"), std::string::npos);
  EXPECT_EQ(escaped_html.find("<b>&amp 1"), std::string::npos);

  // A temporary folder that cannot be written.
  fs::remove_all(temp_ / "tmp");
  // With a plain file in the folder's place the write fails even for root, whom missing write
  // permission would not stop.
  temp_.write("tmp", "a file where the folder should be");
  const auto refused = call("export_album_report", json::Json::object());
  EXPECT_EQ(refused.kind, AnswerKind::error);
  EXPECT_TRUE(json::Json::parse(refused.json).get<std::string>().starts_with("write report: "))
      << refused.json;
}

// Half a second of a stereo tone at `level_dbfs`.
void write_stereo(const fs::path& path, double level_dbfs) {
  const auto tone = test::sine(1000, level_dbfs, 48000, 24000);
  test::pcm_wave(test::SampleFormat::int16, 2, 48000, test::interleave(std::vector{tone, tone}))
      .write(path);
}

// Real files go through the program's own scan and measurement, so this covers what the fake
// skips: subfolders, refused files and progress from real work.
TEST_F(AlbumCommands, MeasuresARealFolderWithProgressAndSkippedFiles) {
  register_work(core_album_work());
  const fs::path album = temp_ / "Album";
  fs::create_directories(album / "Bonus");
  write_stereo(album / "01 Intro.wav", -20);
  write_stereo(album / "02 Outro.wav", -23);
  // Lies one folder deeper and is still expected as a track, so the scan has to go into
  // subfolders.
  write_stereo(album / "Bonus" / "03 Extra.wav", -18);
  // Neither this file nor the next holds audio, but the reasons differ: this one is refused for
  // its first four bytes, and 77, 105, 120, 32 are the letters "Mix" and a space.
  temp_.write("Album/notes.wav", "Mix notes: vocals up 1 dB in the bridge.\n");
  temp_.write("Album/trailer.mp4", "not audio");
  // A name that is not UTF-8 could not name its row: it is listed by its display form.
  write_stereo(album / "\xFF.wav", -20);

  const auto measured = value_of(call("album_measure", {{"dir", album.native()}}));
  EXPECT_EQ(titles_of(measured["table"]),
            (std::vector<std::string>{"01 Intro", "02 Outro", "03 Extra"}));
  // No file has an Atmos partner, so there is no pair to compare. The rows are still listed with
  // their stereo loudness and the status "skip".
  EXPECT_EQ(measured["table"]["note"], "need at least two paired tracks to compare");
  for (const auto& row : measured["table"]["rows"]) {
    EXPECT_EQ(row["note"], "no Atmos counterpart found");
    EXPECT_EQ(row["status"], "skip");
    EXPECT_TRUE(row["stereo_lufs"].is_number());
  }
  const auto skipped = [](const char* name, const char* reason) {
    return json::Json{{"name", name}, {"reason", reason}};
  };
  // The byte 0xFF can never occur in UTF-8, so it is shown as U+FFFD, whose bytes are EF BF BD. EF
  // is greater than any ASCII letter, which puts this entry last.
  EXPECT_EQ(measured["skipped"],
            json::Json::array(
                {skipped("notes.wav", "not a RIFF/RF64 file (magic = [77, 105, 120, 32])"),
                 skipped("trailer.mp4", "not a WAV, BWF or W64 file"),
                 skipped("\xEF\xBF\xBD.wav",
                         "the file name \"\xEF\xBF\xBD.wav\" is not valid UTF-8; rename the "
                         "file to include it")}));

  std::vector<int> done;
  for (const auto& event : progress_events()) {
    // Three and not four: the file whose name is not UTF-8 is left out of the count.
    EXPECT_EQ(event["total"], 3);
    done.push_back(event["done"]);
  }
  // Sorted first, because the order in which the events arrive is not part of what is checked.
  std::ranges::sort(done);
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace quelt::commands
