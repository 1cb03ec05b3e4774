// The recovering mutex, and each managed state of the program failed inside its lock.
#include "locking/recovering_mutex.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "commands/album.hpp"
#include "commands/me_review.hpp"
#include "commands/qc.hpp"
#include "encode_check/session.hpp"
#include "error/error.hpp"
#include "fake_shell.hpp"
#include "json/json.hpp"
#include "qc/measurements.hpp"
#include "qc/qc.hpp"
#include "run_gate/run_gate.hpp"
#include "ship/session.hpp"
#include "ship/ship.hpp"
#include "support/dispatch_call.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"
#include "updater/updater.hpp"

namespace quelt::locking {
namespace {

// A guard returned by lock() and not stored lives until the end of its full expression, so each
// statement frees the lock before the next one takes it. Storing one of these guards in a variable
// would block the following lock() forever. None of the releases happens during an exception, so
// the rows add up to 1, 2.
TEST(RecoveringMutex, NormalReleaseKeepsTheValue) {
  RecoveringMutex<std::vector<int>> rows("rows");
  rows.lock()->push_back(1);
  rows.lock()->push_back(2);
  EXPECT_EQ(*rows.lock(), (std::vector<int>{1, 2}));
}

// What a state keeps across a failure: a counter that must never go back, while its contents
// start afresh.
struct Counted {
  int generation = 0;
  std::vector<int> rows;
};

TEST(RecoveringMutex, ReleaseDuringAnExceptionRecoversTheValueForTheNextHolder) {
  // The body below leaves generation at 1 and one row behind, and `expected` is what the next
  // holder must find. The two recoveries differ in the counter: starting afresh puts it back to 0,
  // while the owner's recovery empties the rows and keeps the 1.
  struct Case {
    const char* name;
    RecoveringMutex<Counted>::Recover recover;
    Counted expected;
  };
  const Case cases[] = {
      {"started afresh by default", RecoveringMutex<Counted>::start_afresh, Counted{}},
      {"by the owner's recovery", [](Counted& value) noexcept { value.rows.clear(); },
       Counted{.generation = 1, .rows = {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveringMutex<Counted> state("counted", c.recover);
    try {
      // The guard belongs to the try block, so unwinding destroys it before the handler is
      // entered. That release, with the exception still in flight, is the one under test; a guard
      // declared outside the try would still hold the lock when `next` asks for it.
      auto guard = state.lock();
      guard->generation = 1;
      guard->rows.push_back(1);
      throw std::runtime_error("failed half way");
    } catch (const std::runtime_error&) {
    }
    // The lock is free again and the value is what the recovery left.
    auto next = state.lock();
    EXPECT_EQ(next->generation, c.expected.generation);
    EXPECT_EQ(next->rows, c.expected.rows);
  }
}

// A lock taken and released inside a destructor that runs during unwinding has seen no failure
// of its own.
struct LocksWhileUnwinding {
  RecoveringMutex<int>& mutex;
  // One exception is already in flight when this guard is taken and the same one is in flight when
  // it is released. A mutex that recovered whenever an exception exists, instead of when one began
  // under its guard, would wipe the 7.
  ~LocksWhileUnwinding() { *mutex.lock() = 7; }
};

TEST(RecoveringMutex, LockTakenDuringUnwindingKeepsItsValue) {
  RecoveringMutex<int> value("value");
  try {
    // Constructed before the throw, so that its destructor runs as part of the unwinding. The
    // object is const, but its member is a reference, so the destructor can still lock and write
    // the mutex.
    const LocksWhileUnwinding locker{value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(*value.lock(), 7);
}

// ---- The states of the program ---------------------------------------------------------------

namespace fs = std::filesystem;
using dispatch::Answer;
using json::Json;

// An update service that never installs: only a taken update reaches it.
class NoInstall final : public updater::UpdaterService {
 public:
  // Finds nothing, which is enough here: the row on updates stores its pending update straight
  // into the session and does not go through a check.
  std::expected<std::optional<updater::Update>, std::string> check() override {
    return std::nullopt;
  }
  std::expected<void, std::string> download_and_install(const updater::Update&,
                                                        const updater::ChunkFn&) override {
    return std::unexpected<std::string>("installed nothing");
  }
};

// An album work without files: each folder holds two pairs, measured at -20 and -19 LUFS.
commands::AlbumWork two_pair_albums() {
  return {
      .scan = [](const fs::path& folder) -> std::expected<album::AlbumScan, Error> {
        album::AlbumScan scan{.folder = folder};
        for (const char* n : {"1", "2"}) {
          scan.pairs.push_back({.title = folder.filename().string() + " " + n,
                                .atmos = album::AlbumFile{.name = "atmos.wav"},
                                .stereo = album::AlbumFile{.name = "stereo.wav"}});
        }
        return scan;
      },
      .measure = [](const album::AlbumScan& scan,
                    const album::ProgressFn&) -> std::expected<album::AlbumMeasurements, Error> {
        album::AlbumMeasurements measured{.folder = scan.folder};
        for (std::size_t i = 0; i < scan.pairs.size(); ++i) {
          // `index` ties the row to its pair's position in the scan, and the level follows from
          // it: -20 + 0 for the first pair and -20 + 1 for the second.
          measured.rows.push_back({.index = i,
                                   .title = scan.pairs[i].title,
                                   .stereo_lufs = -20.0,
                                   .atmos_lufs = -20.0 + static_cast<double>(i),
                                   .atmos_basis = loudness::Basis::render_51_bed});
        }
        return measured;
      },
  };
}

// A 16-bit source of `channels` channels, every sample `level`, starting at bext time 0.
void write_review_source(const fs::path& path, std::uint16_t channels, double level) {
  // 30000 frames, 0.625 seconds at 48 kHz. All samples are equal, so the buffer counts as
  // interleaved for one channel or two without further work. The product is computed as
  // std::size_t because of the braced first operand.
  const std::vector<double> samples(std::size_t{30000} * channels, level);
  test::WaveBuilder()
      .fmt(test::fmt_plain(1, channels, 48000, 16))
      .chunk("bext", test::bext_payload(0))
      .data(test::encode_samples(test::SampleFormat::int16, samples))
      .write(path);
}

// The program's states and the commands that use them, on a dispatcher whose tasks run on the
// calling thread. The album's and the updater's outside work are fakes, and the measurement
// store's clock runs an hour ahead, so that the files written here count as settled.
struct Program {
  Program() {
    fs::create_directories(temp / "tmp");
    const auto tone = test::sine(440, -18, 48000, 24000);
    // Both files hold the same sound under different paths, so a row can fill a state from one
    // file and fail on the other.
    for (const char* name : {"a.wav", "b.wav"}) {
      test::pcm_wave(test::SampleFormat::int16, 2, 48000, test::interleave(std::vector{tone, tone}))
          .write(temp / name);
    }
    write_review_source(temp / "pm.wav", 2, 0.25);
    write_review_source(temp / "me.wav", 2, -0.5);
    write_review_source(temp / "guide.wav", 1, 0.125);

    // Replaced before the commands are registered, because register_qc_commands is handed this
    // pointer. The rows reach the store through `context.measurements`, and they must meet the
    // same store that check_file uses.
    context.measurements = std::make_shared<qc::MeasurementStore>(
        qc::MeasurementStore::default_capacity,
        [] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
    // The lambda copies the shared pointer, so the session lives as long as the commands that ask
    // it for a file's section. This is how a section published in the session gets into an
    // exported report.
    const qc::EncodeSections sections = [session = context.encode_session](std::string_view m) {
      return session->section_for(m);
    };
    commands::register_qc_commands(dispatcher, shell, context.analysis_cache, context.measurements,
                                   sections, context.exported_reports);
    encode_check::register_encode_commands(dispatcher, shell, context.encode_session);
    ship::register_ship_commands(dispatcher, shell, context.ship_session, context.analysis_cache);
    updater::register_update_commands(
        dispatcher, shell,
        {.session = context.update_session,
         .gate = *context.run_gate,
         .make_updater = [](std::chrono::seconds) {
           return std::expected<std::shared_ptr<updater::UpdaterService>, std::string>(
               std::make_shared<NoInstall>());
         }});
    commands::register_album_commands(dispatcher, context.album, shell, context.exported_reports,
                                      two_pair_albums());
    commands::register_me_review_commands(dispatcher, context.me_review);
  }

  std::string path(std::string_view name) const { return (temp / name).string(); }
  // The `paths` of an M&E review of the three sources.
  Json review_paths() const { return {path("pm.wav"), path("me.wav"), path("guide.wav")}; }

  Answer call(std::string_view command, Json args) {
    return test::call(dispatcher, command, std::move(args));
  }
  // An error's text (an engine issue's JSON), or "value" for an answer that succeeded.
  std::string shown(std::string_view command, Json args) {
    // An error that is a JSON string loses its quotes here, so rows can compare it with plain
    // constants such as `commands::no_album_yet`. An error of another JSON type is kept as its
    // JSON text. The value of a successful answer is dropped, as rows need to know merely that
    // there was one.
    const Answer answer = call(command, std::move(args));
    if (answer.kind != dispatch::AnswerKind::error) return "value";
    const Json error = Json::parse(answer.json);
    return error.is_string() ? error.get<std::string>() : error.dump();
  }

  // The format that check_file finds for the file, or its error.
  std::string format_checked(std::string_view name) {
    const Answer answer = call("check_file", {{"path", path(name)}});
    // An error is returned as raw JSON, which cannot be mistaken for a format and shows its cause
    // in the failed comparison.
    if (answer.kind != dispatch::AnswerKind::value) return answer.json;
    return Json::parse(answer.json)["probe"]["format"].get<std::string>();
  }
  // The titles of album_table's rows, or its error.
  std::string album_titles() {
    const Answer answer = call("album_table", Json::object());
    if (answer.kind != dispatch::AnswerKind::value) return answer.json;
    const Json table = Json::parse(answer.json);
    std::vector<std::string> titles;
    for (const auto& row : table["rows"])
      titles.push_back(row["title"].get<std::string>());
    return fmt::format("{}", fmt::join(titles, ", "));
  }
  // The report that export_report writes for the file, or its error.
  std::string report_of(std::string_view name) {
    const Answer answer = call("export_report", {{"path", path(name)}});
    if (answer.kind != dispatch::AnswerKind::value) return answer.json;
    // The answer holds the path of the written report, and the text is read back from that file.
    return test::read_text(Json::parse(answer.json).get<std::string>());
  }

  // The object that ship_plan and ship_execute take under `args`. The two commands get identical
  // details for a file, so what differs between their answers comes from the program's state.
  Json ship_args(std::string_view name) const {
    return {
        {"path", path(name)},          {"profile", "sony-music-atmos"}, {"artist", "My Artist"},
        {"product_title", "My Album"}, {"product_number", nullptr},     {"track_no", 1},
        {"track_title", "My Song"},    {"damf_dir", nullptr},           {"stereo_ref", nullptr},
        {"mixer_initials", nullptr},   {"studio_location", nullptr},    {"delivery_date", nullptr},
        {"resubmission", nullptr}};
  }

  // Members are built in the order they are declared: the shell needs the folder's path and the
  // context needs the shell, so these three cannot change places. The constructor's body then
  // relies on all of them.
  test::TempDir temp;
  test::FakeShell shell{temp.path()};
  app::AppContext context = app::make_context(shell);
  // Running the task at once means that a command has finished, along with a failure planted in
  // it, when call() returns. A row can then lift the failure and look at the states without
  // waiting.
  dispatch::Dispatcher dispatcher{[](std::function<void()> task) { task(); }};
  // A capture that runs through the encode case: it holds the session and a gate slot.
  std::shared_ptr<encode::helper::CaptureControl> capture =
      std::make_shared<encode::helper::CaptureControl>();
};

// Plants an internal error in the next holder of the lock of `state`, while it holds it; lifted
// when it goes.
class PlantedFailure {
 public:
  explicit PlantedFailure(std::string state) {
    // The hook holds a pointer to this object, which is why copying is deleted and why the
    // destructor must take the hook away before the object is gone.
    locking::set_lock_hook([this, state = std::move(state)](std::string_view name) {
      // The name is compared first, so locks of other states do not use up the failure. The
      // exchange disarms it before the error is raised: exactly one holder fails, and later locks
      // of the same state go through, even within the same command.
      if (name == state && std::exchange(armed_, false)) {
        internal_error(fmt::format("planted in the {}", name));
      }
    });
  }
  PlantedFailure(const PlantedFailure&) = delete;
  PlantedFailure& operator=(const PlantedFailure&) = delete;
  ~PlantedFailure() { locking::set_lock_hook({}); }

 private:
  bool armed_ = true;
};

// Every state behind a RecoveringMutex, failed inside its lock during a command: that command
// ends with the failure, and the next commands find what the state's recovery left. A state
// whose recovery does nothing, or that stays refused, fails its row.
TEST(StateRecovery, AFailureInsideALockEndsItsCommandAndTheNextFindsTheStateRecovered) {
  struct Case {
    const char* name;
    const char* state;                               // whose lock fails
    // Returns nothing, as the ASSERT macros require of the function they stand in. A failed ASSERT
    // leaves the lambda alone and not the test, so the row's remaining steps still run.
    std::function<void(Program&)> fill;              // leaves the state unlike its start
    std::function<Answer(Program&)> fail;            // a command that takes that lock
    std::string answer;                              // what it answers
    std::function<std::string(Program&)> recovered;  // what the next commands find
    std::string expected;
  };
  const Case cases[] = {
      {"an M&E scan: its review closes, its id stays spent", "M&E review",
       [](Program& p) {
         ASSERT_EQ(p.shown("me_prepare", {{"paths", p.review_paths()}}), "value");
         // A new program gives its first review the id 1, which this row relies on by writing the
         // number out.
         ASSERT_EQ(p.shown("me_scan", {{"id", 1U}, {"confirmed", true}}), "value");
       },
       [](Program& p) {
         // This failure is answered without a prefix, whereas the album's row gets "spawn_blocking
         // join: " and the remaining rows "task join: " before the same kind of text.
         return p.call("me_scan", {{"id", 1U}, {"confirmed", true}});
       },
       "internal error: planted in the M&E review",
       [](Program& p) {
         // The scan comes before the new review, so its refusal is due to the failure having
         // closed review 1 and not to a later review having taken its place. The new review must
         // get 2: a counter started afresh would hand out 1 again, and a caller still holding the
         // old id would reach the wrong review.
         const std::string scan = p.shown("me_scan", {{"id", 1U}, {"confirmed", true}});
         const Answer next = p.call("me_prepare", {{"paths", p.review_paths()}});
         // A refused me_prepare has no id, so its error stands in the id's place and shows up in
         // the comparison.
         const Json id = next.kind == dispatch::AnswerKind::value ? Json::parse(next.json)["id"]
                                                                  : Json(next.json);
         return fmt::format("{}; the next review: {}", scan, id.dump());
       },
       fmt::format("{}; the next review: 2", commands::review_changed)},
      {"an album run: the stored album goes", "album",
       [](Program& p) {
         ASSERT_EQ(p.shown("album_measure", {{"dir", "/Albums/A"}}), "value");
       },
       [](Program& p) {
         return p.call("album_measure", {{"dir", "/Albums/B"}});
       },
       "spawn_blocking join: internal error: planted in the album",
       [](Program& p) {
         // Neither album may be left: A was stored before the failure and B's run failed. With a
         // recovery that did nothing, album_table would still answer A's rows and this would read
         // "value". The run on C then shows that the album takes new runs again.
         const std::string table = p.shown("album_table", Json::object());
         EXPECT_EQ(p.shown("album_measure", {{"dir", "/Albums/C"}}), "value");
         return fmt::format("{}; the next run stores: {}", table, p.album_titles());
       },
       fmt::format("{}; the next run stores: C 1, C 2", commands::no_album_yet)},
      {"an encode run while a capture runs: the published section goes, the capture and its slot "
       "stay",
       "encode session",
       [](Program& p) {
         auto& session = *p.context.encode_session;
         // Takes a slot of the gate along with the session, and that slot is the "slots: 1"
         // expected after the failure. A slot left behind by the failed encode_run would make it
         // 2.
         ASSERT_TRUE(session.try_start(p.capture));
         ASSERT_TRUE(session.publish(p.capture, p.path("a.wav"), "<p>encode section</p>"));
         // Makes sure that the section reaches the report at all; without this, its absence after
         // the failure would prove nothing.
         ASSERT_NE(p.report_of("a.wav").find("encode section"), std::string::npos);
       },
       [](Program& p) {
         return p.call("encode_run", {{"adm", p.path("a.wav")},
                                      {"encoded", p.path("b.wav")},
                                      {"device", "d"},
                                      {"runId", "x"}});
       },
       "task join: internal error: planted in the encode session",
       [](Program& p) {
         auto& session = *p.context.encode_session;
         auto& gate = *p.context.run_gate;
         const bool has_section = p.report_of("a.wav").find("encode section") != std::string::npos;
         // Put together before the RunSlot below is destroyed, because that destruction ends the
         // capture: running goes from true to false and the slots from 1 to 0. A recovery that had
         // dropped the capture would already show false here.
         std::string found =
             fmt::format("section in the report: {}, running: {}, slots: {}", has_section,
                         session.is_running(), gate.held(run_gate::RunKind::encode_check));
         { const encode_check::EncodeSession::RunSlot ended(p.context.encode_session, p.capture); }
         return found + fmt::format("; once it ends: running: {}, slots: {}", session.is_running(),
                                    gate.held(run_gate::RunKind::encode_check));
       },
       "section in the report: false, running: true, slots: 1; once it ends: running: false, "
       "slots: 0"},
      {"an update install: the pending update goes, the claim is let go", "update session",
       [](Program& p) {
         // The generation is read right before the store, with no install claim granted in
         // between, so the update does not count as found before an install.
         ASSERT_TRUE(p.context.update_session->store(p.context.run_gate->install_generation(),
                                                     updater::Update{.version = "1.0.16"}));
       },
       [](Program& p) {
         return p.call("update_install", {{"version", "1.0.16"}});
       },
       "task join: internal error: planted in the update session",
       [](Program& p) {
         auto& gate = *p.context.run_gate;
         const bool installing = gate.is_installing();
         // The slot is a temporary and is given back at the end of this statement. Kept in a
         // variable, it would make the gate busy, and the update_install below would be refused
         // for that reason instead of for having no pending update.
         const bool run_may_start = gate.begin(run_gate::RunKind::ship).has_value();
         return fmt::format("installing: {}, a run may start: {}; {}", installing, run_may_start,
                            p.shown("update_install", {{"version", "1.0.16"}}));
       },
       "installing: false, a run may start: true; update:none-pending"},
      {"a check: the cached analyses go", "analysis cache",
       [](Program& p) {
         ASSERT_EQ(p.shown("check_file", {{"path", p.path("a.wav")}}), "value");
       },
       [](Program& p) {
         return p.call("check_file", {{"path", p.path("b.wav")}});
       },
       "task join: internal error: planted in the analysis cache",
       [](Program& p) {
         // ship_plan needs the analysis that the check of a.wav cached. The failure struck during
         // the check of b.wav, so being told to run the check first shows that a.wav's entry went
         // too.
         return p.shown("ship_plan", {{"args", p.ship_args("a.wav")}});
       },
       std::string(ship::run_qc_first)},
      {"a ship operation: the cached analyses go, the slot is given back", "analysis cache",
       [](Program& p) {
         ASSERT_EQ(p.shown("check_file", {{"path", p.path("a.wav")}}), "value");
       },
       [](Program& p) {
         return p.call("ship_execute", {{"args", p.ship_args("a.wav")},
                                        {"outDir", p.path("out")},
                                        {"write", true},
                                        {"allowFail", false},
                                        {"noStereoAck", true},
                                        {"resume", false},
                                        {"opId", "ship-1"}});
       },
       "task join: internal error: planted in the analysis cache",
       [](Program& p) {
         // The operation ended by an exception, so its session and its gate slot must have been
         // given back during unwinding. A slot still held here would keep later installs busy.
         return fmt::format("running: {}, slots: {}; {}", p.context.ship_session->is_running(),
                            p.context.run_gate->held(run_gate::RunKind::ship),
                            p.shown("ship_plan", {{"args", p.ship_args("a.wav")}}));
       },
       fmt::format("running: false, slots: 0; {}", ship::run_qc_first)},
      {"a check that reuses a measurement: the kept measurements go", "measurement store",
       [](Program& p) {
         // The stored measurement carries a format that measuring a.wav would not give. What
         // check_file answers thus tells where it came from: "kept" means reused, and "WAV PCM
         // 16-bit" means measured anew.
         const auto kept = p.context.measurements->measure({.path = p.path("a.wav")}, [] {
           return std::expected<qc::Measurement, Error>(
               qc::Measurement{.measured = {.analysis = {.probe = {.format = "kept"},
                                                         .loudness = loudness::LoudnessReport{}}}});
         });
         ASSERT_TRUE(kept);
         ASSERT_EQ(p.format_checked("a.wav"), "kept");
       },
       [](Program& p) {
         return p.call("check_file", {{"path", p.path("a.wav")}});
       },
       "task join: internal error: planted in the measurement store",
       [](Program& p) { return p.format_checked("a.wav"); }, "WAV PCM 16-bit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new program for each row, so that ids start at 1 and nothing that one row leaves behind
    // reaches the next.
    Program program;
    c.fill(program);
    {
      // Planted after the fill, whose own locks would otherwise meet the failure, and lifted at
      // the end of this block, before `recovered` runs its commands. If the command never takes
      // the named lock, nothing fails and the two checks below report it.
      const PlantedFailure planted(c.state);
      const Answer failed = c.fail(program);
      EXPECT_EQ(failed.kind, dispatch::AnswerKind::error);
      EXPECT_EQ(failed.json, json::quote(c.answer));
    }
    EXPECT_EQ(c.recovered(program), c.expected);
  }
}

}  // namespace
}  // namespace quelt::locking
