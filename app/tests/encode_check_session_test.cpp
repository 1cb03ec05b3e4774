/*
 * Tests the encode check at three levels: the session by itself, a whole run with replaceable
 * steps and a fake helper, and the commands as the dispatcher calls them. A run first claims the
 * session with its control, then checks the encoded file, opens the master, finds the helper,
 * turns the helper's output into events, hands the capture to the comparison and publishes a
 * report section. The session and its run gate are the shared state, so most tests end by checking
 * that both are free again, that the scratch folder is empty, and which section, if any, can still
 * be read.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "encode/report/report.hpp"
#include "encode_check/session.hpp"
#include "error/error.hpp"
#include "fake_shell.hpp"
#include "json/json.hpp"
#include "run_gate/run_gate.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/wave_builder.hpp"

namespace quelt::encode_check {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using dispatch::Answer;
using dispatch::AnswerKind;

// Each call makes a distinct object. The session tells runs apart by this control, so a second one
// stands for another run even though its contents are the same.
Control new_control() {
  return std::make_shared<encode::helper::CaptureControl>();
}

TEST(EncodeSession, OneRunAtATimeAndNoneDuringAnInstall) {
  run_gate::RunGate gate;
  auto session = std::make_shared<EncodeSession>(gate);
  const auto first = new_control();
  ASSERT_TRUE(session->try_start(first).has_value());
  EXPECT_TRUE(session->is_running());
  EXPECT_EQ(session->try_start(new_control()).error(), "a capture is already running");
  EXPECT_TRUE(session->check_owner(first).has_value());
  EXPECT_EQ(session->check_owner(new_control()).error(), "capture ownership lost");
  // Publishing doesn't end the run: the session stays busy until the run's own slot goes out of
  // scope, and the section outlives that.
  ASSERT_TRUE(session->publish(first, "/m/a.wav", "<section/>").has_value());
  {
    // A slot of another run leaves the current one alone; the run's own slot frees the session.
    const EncodeSession::RunSlot other(session, new_control());
  }
  EXPECT_TRUE(session->is_running());
  // Still one: neither the refused second start nor the slot of the other run has changed the
  // count.
  EXPECT_EQ(gate.held(run_gate::RunKind::encode_check), 1u);
  { const EncodeSession::RunSlot own(session, first); }
  EXPECT_FALSE(session->is_running());
  EXPECT_EQ(gate.held(run_gate::RunKind::encode_check), 0u);
  EXPECT_EQ(session->section_for("/m/a.wav"), "<section/>");

  {
    // Held in a named local so that the install lasts to the end of this block. The start after
    // the block succeeds because the claim is gone by then.
    const auto claim = gate.begin_install();
    ASSERT_TRUE(claim.has_value());
    EXPECT_EQ(session->try_start(new_control()).error(),
              "an update is being installed; QUELT QC will relaunch in a moment");
    EXPECT_FALSE(session->is_running());
  }
  // The refused start kept the published result; an accepted one drops it.
  EXPECT_EQ(session->section_for("/m/a.wav"), "<section/>");
  // No slot is made for this control, so the session is still running when the old section is
  // looked up: the start itself drops the section, not the end of a run.
  ASSERT_TRUE(session->try_start(new_control()).has_value());
  EXPECT_EQ(session->section_for("/m/a.wav"), std::nullopt);
}

TEST(EncodeSession, PublishedSectionOnlyForTheSamePathTextAndDroppedByCancel) {
  run_gate::RunGate gate;
  EncodeSession session(gate);
  const auto control = new_control();
  ASSERT_TRUE(session.try_start(control).has_value());
  ASSERT_TRUE(session.publish(control, "/m/Mix.wav", "S").has_value());
  // The lookup compares text and doesn't normalise paths. "/m/./Mix.wav" names the same file as
  // "/m/Mix.wav" and still finds nothing, so callers have to pass the very string that was
  // published.
  for (const char* other : {"/m/mix.wav", "/m/Mix.wav/", "m/Mix.wav", "/m/./Mix.wav"})
    EXPECT_EQ(session.section_for(other), std::nullopt) << other;
  EXPECT_EQ(session.section_for("/m/Mix.wav"), "S");

  // A cancelled run may not publish, nor pass a check.
  EXPECT_TRUE(session.cancel());
  EXPECT_TRUE(control->is_cancelled());
  EXPECT_EQ(session.section_for("/m/Mix.wav"), std::nullopt);
  // The run is still the current one here, since no slot has ended it. The error is therefore the
  // cancellation and not "capture ownership lost".
  EXPECT_EQ(session.publish(control, "/m/Mix.wav", "S").error(), "capture cancelled");
  EXPECT_EQ(session.check_owner(control).error(), "capture cancelled");

  // Shares the gate with the session above, whose cancelled run hasn't been ended. Cancel answers
  // for its own session, so it's false here although the gate still counts a run.
  EncodeSession idle(gate);
  EXPECT_FALSE(idle.cancel());
}

TEST(EncodeSession, TheHelperMayStaySilentForThirtySeconds) {
  EXPECT_EQ(capture_stall_limit, 30s);
  // The default in RunSteps has to agree with the constant; the fixture below overrides it with 5
  // s.
  EXPECT_EQ(RunSteps{}.stall_limit, 30s);
}

TEST(EncodeEvents, PayloadsCarryTheRunIdAndNullForNonFiniteNumbers) {
  EXPECT_EQ(progress_payload("enc-1", 1.5, 2.5),
            R"({"run_id":"enc-1","done_seconds":1.5,"total_seconds":2.5})");
  // JSON has no infinity, so the total becomes null while the key stays. The integer 1 is passed
  // as a double and is written as 1.0.
  EXPECT_EQ(progress_payload("r", 1, std::numeric_limits<double>::infinity()),
            R"({"run_id":"r","done_seconds":1.0,"total_seconds":null})");
  EXPECT_EQ(log_payload("r", "playtap: \"x\""), R"({"run_id":"r","line":"playtap: \"x\""})");
}

// A run body with the fake helper, a small master and a comparison the test decides.
class EncodeRun : public ::testing::Test {
 protected:
  // The steps are replaced one by one, and a test may replace them again before it calls run.
  // Those that record something capture the fixture, so they must not outlive it.
  EncodeRun() {
    fsys::create_directories(temp / "tmp");
    // Accepts any file, because the "/m/enc.mp4" that run passes doesn't exist.
    steps.check_encoded = [](const fsys::path&) -> std::expected<void, Error> { return {}; };
    steps.open_master = [this](const fsys::path& path)
        -> std::expected<std::optional<encode::types::MasterPcm>, Error> {
      opened.push_back(path.string());
      // Three outcomes by file name: a successful but empty optional is a master without a render
      // plan, an Error is a failed open, and any other name gives a master. Its samples can stay
      // empty because the comparison below ignores them.
      if (path.filename() == "plain.wav") return std::optional<encode::types::MasterPcm>();
      if (path.filename() == "broken.wav") return std::unexpected(Error("open master broken.wav"));
      return std::optional(
          encode::types::MasterPcm{.samples = {}, .frames = 0, .sample_rate = 48000});
    };
    steps.find_helper = [this]() -> std::expected<fsys::path, Error> {
      ++helper_lookups;
      return fsys::path(QUELT_FAKE_PLAYTAP);
    };
    steps.compare =
        [this](const encode::types::MasterPcm&, const fsys::path& capture,
               const fsys::path& sidecar) -> std::expected<encode::compare::Comparison, Error> {
      captures.push_back(capture);
      sidecars.push_back(sidecar);
      return comparison;
    };
    steps.temp_dir = [this]() -> std::expected<fsys::path, Error> { return temp / "tmp"; };
    steps.stall_limit = 5s;
  }

  // Does what a caller of run_body has to do: claim the session first, and enter the body only if
  // that worked. The device also selects the fake helper's behaviour: "progress" reports three
  // seconds and finishes, "exit3" exits with status 3, and "grandchild" reports something and
  // keeps going long enough to be cancelled.
  std::expected<std::string, std::string> run(std::string adm, std::string device,
                                              std::string run_id = "7") {
    const auto control = new_control();
    if (auto started = session->try_start(control); !started) {
      return std::unexpected(started.error());
    }
    return run_body(session, control,
                    RunRequest{.adm = std::move(adm),
                               .encoded = "/m/enc.mp4",
                               .device = std::move(device),
                               .run_id = std::move(run_id)},
                    steps, emit);
  }

  // Returns a copy made under the lock, so a test can poll while a run on another thread is still
  // emitting.
  std::vector<std::pair<std::string, std::string>> events() {
    const std::lock_guard hold(events_mutex);
    return emitted;
  }

  const test::TempDir temp;
  // Declared before the session because members are initialised in this order and the session is
  // built from the gate.
  run_gate::RunGate gate;
  std::shared_ptr<EncodeSession> session = std::make_shared<EncodeSession>(gate);
  RunSteps steps;
  std::vector<std::string> opened;
  int helper_lookups = 0;
  std::vector<fsys::path> captures;
  std::vector<fsys::path> sidecars;
  // Two layers of failure: the outer error means the comparison itself failed and fails the run,
  // while the inner one is a Block, which still yields a successful, published report. This
  // default is a Block for 2 channels, hence "endpoint returned 2 channels" in the section.
  std::expected<encode::compare::Comparison, Error> comparison = encode::compare::Comparison(
      std::unexpected(encode::types::Block(encode::types::EndpointNotSpatialised{2})));
  std::mutex events_mutex;
  std::vector<std::pair<std::string, std::string>> emitted;
  Emit emit = [this](std::string_view event, std::string payload) {
    const std::lock_guard hold(events_mutex);
    emitted.emplace_back(std::string(event), std::move(payload));
  };
};

TEST_F(EncodeRun, ProgressAndOtherLinesBecomeEventsAndABlockIsAPublishedReport) {
  const auto outcome = run("/m/master.wav", "progress");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const auto parsed = json::Json::parse(*outcome);
  // Pins the order in which the keys are written: sorted by name, "blocked" would come first.
  EXPECT_EQ(parsed.begin().key(), "report");
  EXPECT_EQ(parsed["blocked"], true);
  EXPECT_EQ(parsed["report"]["blocks"][0]["kind"], "endpoint_not_spatialised");

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"encode-progress", R"({"run_id":"7","done_seconds":1.0,"total_seconds":3.0})"},
      {"encode-progress", R"({"run_id":"7","done_seconds":2.0,"total_seconds":3.0})"},
      {"encode-progress", R"({"run_id":"7","done_seconds":3.0,"total_seconds":3.0})"},
      {"encode-log", R"({"run_id":"7","line":"playtap: finished"})"},
  };
  EXPECT_EQ(events(), expected);

  // The comparison read the run's own scratch files, which are gone with the run.
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].filename(), "quelt-encode-7.f32");
  EXPECT_EQ(sidecars[0].filename(), "quelt-encode-7.f32.json");
  // Two levels up is the temp folder, so each capture lies in a folder of its own below it. That
  // folder has to go too, or the emptiness check that follows would fail.
  EXPECT_EQ(captures[0].parent_path().parent_path(), temp / "tmp");
  EXPECT_TRUE(fsys::is_empty(temp / "tmp"));
  EXPECT_FALSE(session->is_running());
  EXPECT_EQ(gate.held(run_gate::RunKind::encode_check), 0u);
  const auto section = session->section_for("/m/master.wav");
  ASSERT_TRUE(section.has_value());
  EXPECT_NE(section->find("endpoint returned 2 channels"), std::string::npos) << *section;

  // The same run id again: the same names, free once more.
  ASSERT_TRUE(run("/m/master.wav", "progress").has_value());
  ASSERT_EQ(captures.size(), 2u);
  EXPECT_EQ(captures[1].filename(), "quelt-encode-7.f32");
  EXPECT_TRUE(fsys::is_empty(temp / "tmp"));
}

TEST_F(EncodeRun, AComparisonIsAnUnblockedReport) {
  encode::report::EncodeReport made;
  made.thresholds_version = "1";
  // Fills the inner layer with a report instead of a Block, which is what turns "blocked" to
  // false.
  comparison = encode::compare::Comparison(made);
  const auto outcome = run("/m/master.wav", "progress");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const auto parsed = json::Json::parse(*outcome);
  EXPECT_EQ(parsed["blocked"], false);
  EXPECT_EQ(parsed["report"]["schema"], "quelt-encode/1");
  EXPECT_EQ(session->section_for("/m/master.wav"), encode::report::render_html_section(made));
}

TEST_F(EncodeRun, AMasterWithoutRenderPlanAnswersWithoutStartingTheHelper) {
  const auto outcome = run("/m/plain.wav", "progress");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const auto parsed = json::Json::parse(*outcome);
  EXPECT_EQ(parsed["blocked"], true);
  EXPECT_EQ(parsed["report"], encode::report::no_render_plan_document("/m/plain.wav"));
  // The missing render plan is noticed before the helper is looked up, so this answer doesn't
  // depend on a helper being installed.
  EXPECT_EQ(helper_lookups, 0);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(session->section_for("/m/plain.wav"),
            encode::report::no_render_plan_html_section("/m/plain.wav"));
  EXPECT_TRUE(fsys::is_empty(temp / "tmp"));
}

TEST_F(EncodeRun, AFailedRunLeavesNothingBehind) {
  struct Case {
    const char* adm;
    const char* device;
    // Owns its text, since one of the messages is formatted at run time.
    std::string expected;
  };
  const Case cases[] = {
      {"/m/broken.wav", "progress", "open master broken.wav"},
      {"/m/master.wav", "exit3",
       fmt::format("quelt-playtap exited 3: device not found, or it is not an output endpoint. "
                   "See {}",
                   encode::helper::setup_hint)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    // Published by an earlier run of the same session; a failed run drops it.
    ASSERT_TRUE(run("/m/plain.wav", "progress").has_value());
    const auto outcome = run(c.adm, c.device);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.expected);
    EXPECT_FALSE(session->is_running());
    EXPECT_EQ(session->section_for("/m/plain.wav"), std::nullopt);
    EXPECT_TRUE(fsys::is_empty(temp / "tmp"));
  }

  comparison = std::unexpected(Error("unreadable").with_context("read capture x"));
  // Succeeds although the comparison is now set to fail, because a master without a render plan
  // never reaches it. The next run does, and its error puts the context before the cause.
  ASSERT_TRUE(run("/m/plain.wav", "progress").has_value());
  EXPECT_EQ(run("/m/master.wav", "progress").error(), "read capture x: unreadable");
  EXPECT_EQ(session->section_for("/m/plain.wav"), std::nullopt);
}

TEST_F(EncodeRun, AnEncodedFileThatCannotBePlayedIsNamedBeforeAnythingRuns) {
  // Puts the real check back. The empty lists below show that it comes before the master is opened
  // and the helper is looked up.
  steps.check_encoded = encode::helper::check_encoded;
  const auto outcome = run("/m/master.wav", "progress");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "the encoded file /m/enc.mp4 does not exist");
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(helper_lookups, 0);
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(session->is_running());
  EXPECT_TRUE(fsys::is_empty(temp / "tmp"));
}

TEST_F(EncodeRun, ACancelDuringTheCaptureStopsItAndPublishesNothing) {
  auto running =
      std::async(std::launch::async, [this] { return run("/m/master.wav", "grandchild"); });
  // Wait for the helper to be under way, then cancel from this thread.
  EXPECT_TRUE(test::wait_until([this] { return !events().empty(); }));
  // Refused while claiming the session, so this call doesn't touch the fixture's unguarded lists,
  // which the other thread may be writing.
  EXPECT_EQ(run("/m/master.wav", "progress").error(), "a capture is already running");
  EXPECT_TRUE(session->cancel());
  // Waits for the run to return. After that the session must be free and the folder empty, with no
  // further polling.
  const auto outcome = running.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "capture cancelled");
  EXPECT_FALSE(session->is_running());
  EXPECT_EQ(session->section_for("/m/master.wav"), std::nullopt);
  EXPECT_TRUE(fsys::is_empty(temp / "tmp"));
  EXPECT_TRUE(run("/m/master.wav", "progress").has_value());
}

TEST_F(EncodeRun, AFailureInsideTheBodyStillFreesTheSessionAndAnswersTaskJoin) {
  steps.open_master =
      [](const fsys::path&) -> std::expected<std::optional<encode::types::MasterPcm>, Error> {
    // An exception skips the ordinary error returns, so the session and the gate have to be
    // released on this path as well.
    throw std::runtime_error("out of luck");
  };
  // Runs each task inline, so the answer is already set when dispatch returns. The application
  // test below does the same.
  dispatch::Dispatcher dispatcher([](std::function<void()> task) { task(); });
  dispatcher.add("encode_run", [this](const dispatch::Args& args) {
    return encode_run_command(session, steps, emit, args);
  });
  Answer answer;
  dispatcher.dispatch(
      "encode_run",
      json::Json{{"adm", "/m/master.wav"}, {"encoded", "e"}, {"device", "d"}, {"runId", "x"}},
      [&](Answer a) { answer = std::move(a); });
  EXPECT_EQ(answer.kind, AnswerKind::error);
  // The answer is JSON text, hence the inner quotes around the message.
  EXPECT_EQ(answer.json, R"("task join: out of luck")");
  EXPECT_FALSE(session->is_running());
  EXPECT_EQ(gate.held(run_gate::RunKind::encode_check), 0u);
  EXPECT_TRUE(fsys::is_empty(temp / "tmp"));
}

// Through the application's own wiring: encode_cancel answers whether a run was going, and the
// export of a master carries the encode section published for it.
TEST(EncodeCommands, CancelAndTheExportReadTheOneSession) {
  const test::TempDir temp;
  test::FakeShell shell(temp.path());
  fsys::create_directories(temp / "tmp");
  app::Backend backend(shell, [](std::function<void()> task) { task(); });
  const auto call = [&](std::string_view name, json::Json args) {
    return test::call(backend.dispatcher, name, std::move(args));
  };
  EXPECT_EQ(call("encode_cancel", json::Json::object()).json, "false");

  // 9600 zeros: 4800 for each of two channels, or 0.1 s at 48000 Hz.
  const std::vector<double> silence(2 * 4800, 0.0);
  const auto master =
      temp.write("Mix.wav", test::pcm_wave(test::SampleFormat::int24, 2, 48000, silence).bytes());
  const auto control = new_control();
  ASSERT_TRUE(backend.context.encode_session->try_start(control).has_value());
  // Published under the same string that is passed to the export below, since the section is found
  // by exact path text.
  ASSERT_TRUE(backend.context.encode_session
                  ->publish(control, master.string(), "<section class=\"encode\">E</section>\n")
                  .has_value());
  const auto exported = call("export_report", json::Json{{"path", master.string()}});
  ASSERT_EQ(exported.kind, AnswerKind::value) << exported.json;
  const auto bytes = test::read_file(json::Json::parse(exported.json).get<std::string>());
  const std::string html(bytes.begin(), bytes.end());
  EXPECT_NE(html.find("<section class=\"encode\">E</section>\n</body>"), std::string::npos);

  // True because the run started above was never ended; neither publishing nor exporting frees the
  // session.
  EXPECT_EQ(call("encode_cancel", json::Json::object()).json, "true");
  EXPECT_TRUE(control->is_cancelled());
}

}  // namespace
}  // namespace quelt::encode_check
