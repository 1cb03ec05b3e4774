// The update commands through the dispatcher with a fake updater service: the run gate's install
// claim and its generation against overlapping checks, installs, encode runs and ship operations;
// the pending update; the answers and progress events. Also the managed states at start.
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "commands/album.hpp"
#include "commands/me_review.hpp"
#include "encode_check/session.hpp"
#include "fake_shell.hpp"
#include "qc/qc.hpp"
#include "run_gate/run_gate.hpp"
#include "ship/session.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_dir.hpp"
#include "updater/updater.hpp"

namespace quelt::updater {
namespace {

using dispatch::Answer;
using dispatch::AnswerKind;

// A release with valid defaults, so that a test names only what it checks. The url and signature
// are fillers, because the fake service downloads nothing.
Update release(std::string version, std::optional<std::string> notes = "Fixes",
               std::optional<std::string> date = "2026-03-09T10:00:00Z") {
  return Update{.version = std::move(version),
                .notes = std::move(notes),
                .pub_date = std::move(date),
                .url = "https://example.invalid/qc.tar.gz",
                .signature = "sig"};
}

// Answers checks and installs with what the test sets; either can be held at a gate.
class FakeUpdater final : public UpdaterService {
 public:
  // By default a check finds nothing newer.
  std::function<std::expected<std::optional<Update>, std::string>()> on_check = [] {
    return std::optional<Update>();
  };
  // By default an install succeeds without reporting a chunk, so the command goes on to the
  // restart.
  std::function<std::expected<void, std::string>(const Update&, const ChunkFn&)> on_install =
      [](const Update&, const ChunkFn&) { return std::expected<void, std::string>(); };
  std::optional<Update> installed;  // what the last install was given

  std::expected<std::optional<Update>, std::string> check() override { return on_check(); }
  std::expected<void, std::string> download_and_install(const Update& update,
                                                        const ChunkFn& on_chunk) override {
    // Recorded before the callback runs, so it is kept even when the install fails or throws.
    installed = update;
    return on_install(update, on_chunk);
  }
};

// Holds a service call in the middle: the test waits on `entered` to know that the call has begun,
// and counts `open` down to let it go on. A latch can't be reset, so each gate serves a single
// pass.
struct Gate {
  std::latch entered{1};
  std::latch open{1};
  void pass() {
    entered.count_down();
    open.wait();
  }
};

// Wires one run gate into the update, encode and ship sessions, as an install must shut out the
// other two and be shut out by them. Commands run on threads of their own, and the tests steer
// them through the fake service and the gates.
class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory returns the same `fake_` each time and ignores the timeout, so a test can swap
    // `on_check` or `on_install` after the registration.
    register_update_commands(
        dispatcher_, shell_,
        {.session = session_, .gate = gate_, .make_updater = [this](std::chrono::seconds) {
           return std::expected<std::shared_ptr<UpdaterService>, std::string>(fake_);
         }});
  }
  std::future<Answer> start(std::string_view command, json::Json args = json::Json::object()) {
    return test::start(dispatcher_, command, std::move(args));
  }
  Answer call(std::string_view command, json::Json args = json::Json::object()) {
    return test::call(dispatcher_, command, std::move(args));
  }
  Answer install(std::string_view version) {
    return call("update_install", {{"version", version}});
  }
  // Runs a check that finds `update` and keeps it pending.
  void find(const Update& update) {
    // Captures by value, because the callback stays in `fake_` after this helper has returned.
    fake_->on_check = [update] { return std::optional<Update>(update); };
    // An ASSERT ends just this helper, not the test that called it.
    ASSERT_EQ(call("update_check").kind, AnswerKind::value);
  }
  std::optional<Update> pending() { return session_->pending(); }

  // Parses the answer first, so the tests can give the text without its JSON quotes.
  static void expect_error(const Answer& answer, std::string_view text) {
    EXPECT_EQ(answer.kind, AnswerKind::error);
    EXPECT_EQ(json::Json::parse(answer.json), text);
  }

  test::TempDir temp_;
  test::FakeShell shell_{temp_.path()};
  // Declared before the three sessions, which are built on it.
  run_gate::RunGate gate_;
  // Tasks on their own threads, so a gated body does not hold up the test.
  dispatch::Dispatcher dispatcher_{[](std::function<void()> task) { std::thread(task).detach(); }};
  std::shared_ptr<FakeUpdater> fake_ = std::make_shared<FakeUpdater>();
  std::shared_ptr<UpdateSession> session_ = std::make_shared<UpdateSession>(gate_);
  std::shared_ptr<encode_check::EncodeSession> encode_ =
      std::make_shared<encode_check::EncodeSession>(gate_);
  std::shared_ptr<ship::ShipSession> ship_ = std::make_shared<ship::ShipSession>(gate_);
};

TEST_F(UpdateCommands, ACheckAnswersTheInfoAndKeepsTheRelease) {
  fake_->on_check = [] { return std::optional<Update>(release("1.0.16", "  New\n")); };
  const Answer answer = call("update_check");
  ASSERT_EQ(answer.kind, AnswerKind::value) << answer.json;
  // The notes keep their leading spaces and line end, while the date is cut down to its day. The
  // version is kept in the session for the install to take.
  EXPECT_EQ(
      answer.json,
      R"({"available":true,"currentVersion":"1.0.15","version":"1.0.16","notes":"  New\n","date":"2026-03-09"})");
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->version, "1.0.16");
}

// A successful check replaces what was pending, even with nothing: the release found first is gone
// afterwards.
TEST_F(UpdateCommands, NothingNewerEmptiesTheSession) {
  find(release("1.0.16"));
  fake_->on_check = [] { return std::optional<Update>(); };
  const Answer answer = call("update_check");
  EXPECT_EQ(
      answer.json,
      R"({"available":false,"currentVersion":"1.0.15","version":null,"notes":null,"date":null})");
  EXPECT_FALSE(pending());
}

// Unlike a check that finds nothing, a check that fails leaves the release from the earlier check
// in place.
TEST_F(UpdateCommands, AFailedCheckAnswersTheServiceTextAndKeepsTheSession) {
  find(release("1.0.16"));
  fake_->on_check = [] { return std::unexpected<std::string>("host unreachable"); };
  expect_error(call("update_check"), "host unreachable");
  EXPECT_TRUE(pending());
}

TEST_F(UpdateCommands, ACheckDuringADownloadIsRefusedAndChangesNothing) {
  find(release("1.0.16"));
  Gate download;
  fake_->on_install = [&download](const Update&,
                                  const ChunkFn&) -> std::expected<void, std::string> {
    download.pass();
    return std::unexpected<std::string>("connection reset");
  };
  auto installing_answer = start("update_install", {{"version", "1.0.16"}});
  // Waits until the install is inside the service, when it has its claim and has taken the pending
  // update. Without this the check could run first and succeed.
  download.entered.wait();
  // A different version, so that it would show up as pending if the refused check had run after
  // all.
  fake_->on_check = [] { return std::optional<Update>(release("1.0.17")); };
  expect_error(call("update_check"), "update:installing");
  EXPECT_FALSE(pending());  // taken by the install, not replaced by the check
  download.open.count_down();
  // Waits for the held install to answer before its gate, a local variable, goes out of scope.
  expect_error(installing_answer.get(), "connection reset");
}

// The refused install took nothing: the check answers what it found (not "installing", which
// the page would show as an unreachable host) and keeps it for the install after the ship.
TEST_F(UpdateCommands, AnInstallRefusedAsBusyDuringACheckLetsThatCheckAnswer) {
  // The order is what matters: the check starts and is held, a ship begins, the install is refused
  // as busy, the ship ends, and only then may the check finish.
  Gate check;
  fake_->on_check = [&check]() -> std::expected<std::optional<Update>, std::string> {
    check.pass();
    return std::optional<Update>(release("1.0.16"));
  };
  auto checking = start("update_check");
  check.entered.wait();
  // The running ship operation is what makes the install busy.
  const auto operation = ship_->begin("ship-1");
  ASSERT_TRUE(operation);
  expect_error(install("1.0.16"), "update:busy");
  // The refusal must not leave the install flag set, or the check and later runs would be refused.
  EXPECT_FALSE(gate_.is_installing());
  ship_->release(*operation);
  check.open.count_down();
  const Answer answer = checking.get();
  ASSERT_EQ(answer.kind, AnswerKind::value) << answer.json;
  EXPECT_EQ(json::Json::parse(answer.json)["version"], "1.0.16");
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->version, "1.0.16");
  // With the ship released the same install goes through. The fake's install succeeds, so the
  // error comes from the restart, which the fake shell fails.
  expect_error(install("1.0.16"),
               "the update was installed, but QUELT QC could not restart: exec failed");
}

TEST_F(UpdateCommands, ARunningEncodeCaptureMakesTheInstallBusy) {
  find(release("1.0.16"));
  const auto control = std::make_shared<encode::helper::CaptureControl>();
  // Takes the encode slot in the shared gate; the `RunSlot` made and dropped at the end of the
  // test gives it back.
  ASSERT_TRUE(encode_->try_start(control));
  expect_error(install("1.0.16"), "update:busy");
  EXPECT_FALSE(gate_.is_installing());
  // A busy refusal comes before the update is taken, so the user can install it later without
  // another check.
  EXPECT_TRUE(pending());
  { const encode_check::EncodeSession::RunSlot slot(encode_, control); }
}

// The version must match the pending one exactly: a trailing space is enough for a refusal. A
// mismatch also lets go of the claim and leaves the update where it was.
TEST_F(UpdateCommands, AnotherVersionIsNotPendingAndThePendingOneStays) {
  find(release("1.0.16"));
  expect_error(install("1.0.17"), "update:none-pending");
  expect_error(install("1.0.16 "), "update:none-pending");
  EXPECT_FALSE(gate_.is_installing());
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->version, "1.0.16");
}

TEST_F(UpdateCommands, AFailedDownloadDropsTheUpdate) {
  find(release("1.0.16"));
  // Read before the first install so that the claims can be counted at the end.
  const auto generation = gate_.install_generation();
  fake_->on_install = [](const Update&, const ChunkFn&) -> std::expected<void, std::string> {
    return std::unexpected<std::string>("Download request failed with status: 404");
  };
  expect_error(install("1.0.16"), "Download request failed with status: 404");
  EXPECT_FALSE(gate_.is_installing());
  // The failed install had already taken the update and doesn't put it back, so a new check is
  // needed before another try.
  EXPECT_FALSE(pending());
  ASSERT_TRUE(fake_->installed);
  // The time limit that the service is handed for the download, which `release` doesn't set.
  EXPECT_EQ(fake_->installed->download_timeout, std::chrono::seconds(900));
  expect_error(install("1.0.16"), "update:none-pending");
  // Two claims: the failed download made one, and the install refused with `none-pending` made the
  // other, although it found nothing to install.
  EXPECT_EQ(gate_.install_generation(), generation + 2);  // every claim counts
}

// A service that throws ends that install only: the claim is let go, runs start again, and the
// next check and install go through.
TEST_F(UpdateCommands, AThrowingServiceEndsItsInstallOnly) {
  // The exception must not escape the task: it becomes an error answer with the prefix `task join:
  // `.
  find(release("1.0.16"));
  fake_->on_install = [](const Update&, const ChunkFn&) -> std::expected<void, std::string> {
    throw std::runtime_error("boom");
  };
  expect_error(install("1.0.16"), "task join: boom");
  EXPECT_FALSE(gate_.is_installing());
  // The slot is a temporary, let go at the end of this statement; if it were held, the install
  // below would be refused as busy.
  EXPECT_TRUE(gate_.begin(run_gate::RunKind::ship));

  // Needed again, because the install that threw had already taken the pending update.
  find(release("1.0.16"));
  fake_->on_install = [](const Update&, const ChunkFn&) -> std::expected<void, std::string> {
    return std::unexpected<std::string>("stop");
  };
  expect_error(install("1.0.16"), "stop");
}

TEST_F(UpdateCommands, ProgressCountsTheRunningTotalWithOrWithoutALength) {
  // Two installs, one with a known length of 30 and one with none, as when a server doesn't state
  // the size.
  for (const std::optional<std::uint64_t> total :
       {std::optional<std::uint64_t>(30), std::optional<std::uint64_t>()}) {
    find(release("1.0.16"));
    fake_->on_install = [total](const Update&,
                                const ChunkFn& chunk) -> std::expected<void, std::string> {
      // Each chunk reports its own size of 10, so the totals 10, 20 and 30 in the events must be
      // added up by the command.
      for (int i = 0; i < 3; ++i)
        chunk(10, total);
      // Ends in an error so that the command doesn't go on to a restart.
      return std::unexpected<std::string>("stop");
    };
    expect_error(install("1.0.16"), "stop");
  }
  // The shell has collected the events of both installs. The seventh value expected would be a
  // fourth chunk; the count starts again at 10 with the second install.
  std::vector<std::string> payloads;
  for (const auto& [event, payload] : shell_.events()) {
    EXPECT_EQ(event, "update-progress");
    payloads.push_back(payload);
  }
  EXPECT_EQ(payloads,
            (std::vector<std::string>{
                R"({"downloaded":10,"total":30})", R"({"downloaded":20,"total":30})",
                R"({"downloaded":30,"total":30})", R"({"downloaded":10,"total":null})",
                R"({"downloaded":20,"total":null})", R"({"downloaded":30,"total":null})"}));
}

TEST_F(UpdateCommands, AfterAnInstallTheFlagStaysSetUntilTheRestartAndRefusesRuns) {
  find(release("1.0.16"));
  std::optional<std::string> encode_refusal;
  std::optional<std::string> ship_refusal;
  bool flag_during_restart = false;
  // Runs inside the install, when the download has succeeded and the restart is asked for. The
  // captured locals are still alive, since `install` below doesn't return before the answer.
  shell_.on_restart([&] {
    flag_during_restart = gate_.is_installing();
    // Were the run to start, the refusal would stay empty and the comparison below would fail.
    auto encode_run = encode_->try_start(std::make_shared<encode::helper::CaptureControl>());
    if (!encode_run) encode_refusal = encode_run.error();
    auto ship_run = ship_->begin("ship-2");
    if (!ship_run) ship_refusal = ship_run.error();
    // A command called from within another one: this works because the dispatcher gives each task
    // its own thread.
    expect_error(call("update_check"), "update:installing");
  });
  // The fake restart fails: the flag is cleared again and the failure answered.
  expect_error(install("1.0.16"),
               "the update was installed, but QUELT QC could not restart: exec failed");
  EXPECT_TRUE(flag_during_restart);
  EXPECT_EQ(encode_refusal, "an update is being installed; QUELT QC will relaunch in a moment");
  EXPECT_EQ(ship_refusal, "an update is being installed; QUELT QC will relaunch in a moment");
  // After a failed restart the program goes on running, so the flag has to be cleared or no run
  // could start again.
  EXPECT_FALSE(gate_.is_installing());
}

// The first install has already emptied the session, yet the second is told `installing` and not
// `none-pending`: the claim is checked before the pending update.
TEST_F(UpdateCommands, OnlyOneInstallAtATime) {
  find(release("1.0.16"));
  Gate download;
  fake_->on_install = [&download](const Update&,
                                  const ChunkFn&) -> std::expected<void, std::string> {
    download.pass();
    return std::unexpected<std::string>("cancelled");
  };
  auto first = start("update_install", {{"version", "1.0.16"}});
  download.entered.wait();
  expect_error(install("1.0.16"), "update:installing");
  download.open.count_down();
  expect_error(first.get(), "cancelled");
}

// Calls the conversion directly, with no dispatcher or session, and compares just the two fields
// that it rewrites.
TEST(UpdateInfo, NotesAndDates) {
  struct Case {
    std::optional<std::string> notes;
    std::optional<std::string> date;
    json::Json want_notes;
    json::Json want_date;
  };
  // Notes of nothing but white space, the no-break and the ideographic space included, become
  // null, but other notes keep theirs. A date keeps the day of its own offset: 23:30 at -05:00 is
  // already 10 March in UTC, yet gives the 9th; 01:00 at +09:00 is still 9 March in UTC, yet gives
  // the 10th. A text that is no date gives null.
  const Case cases[] = {
      {" \n\t\u00a0\u3000", "2026-03-09T23:30:00-05:00", nullptr, "2026-03-09"},  // own offset kept
      {"", "2026-03-10T01:00:00+09:00", nullptr, "2026-03-10"},
      {"\n  Leading space kept", std::nullopt, "\n  Leading space kept", nullptr},
      {std::nullopt, "next week", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Update update = release("2.0.0", c.notes, c.date);
    const auto info = json::Json::parse(info_from("1.0.15", update));
    EXPECT_EQ(info["notes"], c.want_notes) << info;
    EXPECT_EQ(info["date"], c.want_date) << info;
  }
}

// Through the program's own registration: this build names no endpoint.
TEST(UpdateBackend, AnUnconfiguredBuildSaysSo) {
  const test::TempDir temp;
  test::FakeShell shell(temp.path());
  // Runs each task at once, so the answer is there when `dispatch` returns and needs no waiting.
  app::Backend backend(shell, [](std::function<void()> task) { task(); });
  std::optional<Answer> answer;
  backend.dispatcher.dispatch("update_check", json::Json::object(),
                              [&answer](Answer a) { answer = std::move(a); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::Json::parse(answer->json), "updates are not configured for this build");
}

TEST(ManagedStates, AllSixHoldTheirInitialValuesAtStart) {
  const test::TempDir temp;
  test::FakeShell shell(temp.path());
  const app::AppContext context = app::make_context(shell);
  // An assertion, since every check below dereferences one of these pointers.
  ASSERT_TRUE(context.run_gate && context.encode_session && context.analysis_cache &&
              context.measurements && context.ship_session && context.update_session &&
              context.album && context.me_review);
  EXPECT_FALSE(context.run_gate->is_installing());
  EXPECT_FALSE(context.encode_session->is_running());
  EXPECT_FALSE(context.encode_session->section_for(""));
  EXPECT_EQ(context.analysis_cache->get(""), nullptr);
  EXPECT_FALSE(context.ship_session->is_running());
  EXPECT_FALSE(context.update_session->pending());
  EXPECT_EQ(context.album->stored().error(), commands::no_album_yet);
  // `begin_run` moves the generation on and returns the new value, so a first result of 1 shows
  // the start at 0.
  EXPECT_EQ(context.album->begin_run(), 1u);  // the generation started at 0
  // The state is read through the object that `lock` returns, which lives until the end of the
  // test.
  const auto review = context.me_review->lock();
  EXPECT_FALSE(review->review);
  EXPECT_EQ(review->review_id, 0u);
  EXPECT_FALSE(review->scanned);
}

// The context's sessions take their slots from the context's one gate.
TEST(ManagedStates, TheSessionsShareTheContextsGate) {
  const test::TempDir temp;
  test::FakeShell shell(temp.path());
  const app::AppContext context = app::make_context(shell);
  // The test looks at the gate itself: a session built on another gate would leave the counts
  // below at 0.
  run_gate::RunGate& gate = *context.run_gate;
  const auto operation = context.ship_session->begin("ship-1");
  ASSERT_TRUE(operation);
  const auto control = std::make_shared<encode::helper::CaptureControl>();
  ASSERT_TRUE(context.encode_session->try_start(control));
  EXPECT_EQ(gate.held(run_gate::RunKind::ship), 1u);
  EXPECT_EQ(gate.held(run_gate::RunKind::encode_check), 1u);
  // Both slots are given back before the claim, because an install is refused while a run holds
  // one.
  context.ship_session->release(*operation);
  { const encode_check::EncodeSession::RunSlot slot(context.encode_session, control); }
  // Read before the claim, as a check would do when it starts. The claim then moves the generation
  // on, so the session refuses to store a release under the old number.
  const std::uint64_t generation = gate.install_generation();
  auto claim = gate.begin_install();
  ASSERT_TRUE(claim);
  EXPECT_FALSE(context.update_session->store(generation, release("1.0.16")));
}

}  // namespace
}  // namespace quelt::updater
