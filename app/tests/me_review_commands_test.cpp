// The M&E review commands through the dispatcher: the review id, the scanned mark, the order of
// their refusals, the raw audition bytes, a prepare overtaken by a newer one and an internal
// error inside the lock, on small generated sources.
#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "commands/me_review.hpp"
#include "error/error.hpp"
#include "fake_shell.hpp"
#include "invoke/invoke.hpp"
#include "json/json.hpp"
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

// Drives me_prepare, me_scan and me_audio and compares their answers, mostly through a dispatcher
// that runs each task on the calling thread. The commands share one ReviewState: a prepare stores
// a review under a new id, a successful scan of that id marks it, and an audition needs both the
// mark and the current id. Two tests swap in their own opener or work functions to force an
// overtaken prepare and an internal error, and the last goes through the application's backend.
// The 30,000 frames exceed the 24,000 of one half-second audition at 48,000 Hz, so full and
// shortened answers both occur.
constexpr std::uint64_t frames = 30000;

// A 16-bit source of `channels` channels, every sample `level` (so that a sample's float is
// known exactly), with a bext start of 0 unless `bext` is false.
void write_source(const fs::path& path, std::uint16_t channels, double level, bool bext = true,
                  std::uint32_t rate = 48000) {
  test::WaveBuilder builder;
  builder.fmt(test::fmt_plain(1, channels, rate, 16));
  if (bext) builder.chunk("bext", test::bext_payload(0));
  // One value for each channel of each frame. The levels the tests use are powers of two, which 16
  // bits hold exactly, so the floats read back can be compared with ==.
  const std::vector<double> samples(frames * channels, level);
  builder.data(test::encode_samples(test::SampleFormat::int16, samples)).write(path);
}

// What the guide looks like in one review.
enum class Guide { aligned, without_bext, wrong_rate };

class MeReviewCommands : public ::testing::Test {
 protected:
  // Writes a review's three files into a folder of their own; answers the `paths` argument.
  json::Json sources(Guide guide = Guide::aligned) {
    // The count goes up before it is used, so the folders are 1, 2 and so on, and a later call
    // never overwrites files that a stored review may still be reading.
    const fs::path folder = dir_ / std::to_string(++folders_);
    fs::create_directories(folder);
    write_source(folder / "pm.wav", 2, 0.25);
    write_source(folder / "me.wav", 2, -0.5);
    // The guide is the one mono source and the one that varies. Without its bext start the review
    // needs confirmation; at 44100 the prepare itself fails.
    write_source(folder / "guide.wav", 1, 0.125, guide != Guide::without_bext,
                 guide == Guide::wrong_rate ? 44100 : 48000);
    // Position gives the role: printmaster, M&E, guide. Swapping two entries would change which
    // file each role's audition reads.
    return json::Json::array({(folder / "pm.wav").native(), (folder / "me.wav").native(),
                              (folder / "guide.wav").native()});
  }

  Answer call(std::string_view command, const json::Json& args) {
    return test::call(dispatcher_, command, args);
  }
  Answer prepare(const json::Json& paths) { return call("me_prepare", {{"paths", paths}}); }
  Answer scan(std::uint32_t id, bool confirmed) {
    return call("me_scan", {{"id", id}, {"confirmed", confirmed}});
  }
  // start counts frames, not samples or bytes.
  Answer audio(std::uint32_t id, std::string_view role, std::uint64_t start) {
    return call("me_audio", {{"id", id}, {"role", role}, {"start", start}});
  }

  test::TempDir dir_;
  int folders_ = 0;
  // Shared with the dispatcher's commands, so a test can also set the state directly or hand it to
  // a command function.
  std::shared_ptr<ReviewState> state_ = std::make_shared<ReviewState>();
  // Tasks run on the calling thread, so each call has answered when `call` returns.
  dispatch::Dispatcher dispatcher_{[](std::function<void()> task) { task(); }};
  void SetUp() override { register_me_review_commands(dispatcher_, state_); }
};

// A plain error text is answered as a JSON string, hence the quoting. The errors with detail, kind
// and role are JSON objects and are written out raw where they are expected.
std::string error_text(std::string_view text) {
  return json::quote(text);
}

// How an answer reads in a table: "error: <json>", "bytes: <count>" or the value's JSON.
std::string shown(const Answer& answer) {
  switch (answer.kind) {
    case AnswerKind::error:
      return "error: " + answer.json;
    case AnswerKind::bytes:
      // Bytes are shown by their count alone; the samples themselves are compared through
      // floats_of.
      return "bytes: " + std::to_string(answer.bytes.size());
    case AnswerKind::value:
      break;
  }
  return answer.json;
}

std::vector<float> floats_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out;
  // Steps through whole groups of four; one to three bytes left at the end would be ignored, so
  // the tests check byte counts separately.
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t bits = 0;
    // Puts the value together by shifts, so the host's byte order plays no part: 00 00 00 BF
    // becomes 0xBF000000, which is -0.5.
    for (std::size_t b = 0; b < 4; ++b)
      bits |= static_cast<std::uint32_t>(bytes[i + b]) << (8 * b);
    out.push_back(std::bit_cast<float>(bits));
  }
  return out;
}

TEST_F(MeReviewCommands, PrepareAnswersTheIdAndTheSourcesStartingAtOne) {
  const Answer first = prepare(sources());
  ASSERT_EQ(first.kind, AnswerKind::value) << first.json;
  // The whole text is compared, so the key order and the order of the sources are part of what is
  // checked.
  EXPECT_EQ(first.json, R"({"id":1,"info":{"frames":30000,"needs_confirmation":false,"sources":[)"
                        R"({"channels":["Left","Right"],"bits":16,"downmix":false},)"
                        R"({"channels":["Left","Right"],"bits":16,"downmix":false},)"
                        R"({"channels":["Mono"],"bits":16,"downmix":false}]}})");
  EXPECT_EQ(json::Json::parse(prepare(sources(Guide::without_bext)).json)["id"], 2);

  // The counter wraps.
  state_->lock()->review_id = std::numeric_limits<std::uint32_t>::max();
  // The id is unsigned, so the prepare after the largest value gets 0. The lock taken above ends
  // with its own statement; held any longer, it would block this prepare.
  EXPECT_EQ(json::Json::parse(prepare(sources()).json)["id"], 0);
}

TEST_F(MeReviewCommands, GatesEachStepOnTheCurrentReviewAndItsScan) {
  const json::Json aligned = sources();
  const json::Json unconfirmed = sources(Guide::without_bext);
  const json::Json wrong_rate = sources(Guide::wrong_rate);
  const std::string scan_first = "error: " + error_text(scan_before_audition);
  const std::string changed = "error: " + error_text(review_changed);
  // "value" is a marker and not an expected text: the loop below then checks only the kind of the
  // answer.
  const std::string scanned = "value";

  struct Step {
    // call is run when the loop reaches the step and not when the table is built, so each step
    // sees the state the earlier ones left.
    const char* what;
    std::function<Answer()> call;
    std::string answer;
  };
  // The order of the steps is the test. An audition checks the scanned mark before the id, so an
  // old id answers scan_first while the mark is clear and review_changed once it is set. A scan
  // with a stale id leaves the mark alone, but a failed scan of the current review clears it.
  // Sizes are frames times two channels times four bytes: 24,000 frames give 192000, the last
  // 1,000 give 8000 and one frame gives 8. Start 30000 is already out of range, as frames count
  // from 0.
  const Step steps[] = {
      {"audition before any review", [&] { return audio(0, "me", 0); }, scan_first},
      {"scan before any review", [&] { return scan(0, true); }, changed},
      {"prepare", [&] { return prepare(aligned); }, "value"},
      {"audition before the scan", [&] { return audio(1, "me", 0); }, scan_first},
      {"scan with a stale id", [&] { return scan(0, true); }, changed},
      {"the stale scan left the mark clear", [&] { return audio(1, "me", 0); }, scan_first},
      {"scan", [&] { return scan(1, false); }, scanned},
      {"half a second", [&] { return audio(1, "me", 0); }, "bytes: 192000"},
      {"the rest of the programme", [&] { return audio(1, "guide", frames - 1000); },
       "bytes: 8000"},
      {"the last frame", [&] { return audio(1, "printmaster", frames - 1); }, "bytes: 8"},
      {"start at the end", [&] { return audio(1, "printmaster", frames); },
       R"(error: {"detail":"30000","kind":"range","role":"printmaster"})"},
      {"audition with a stale id", [&] { return audio(7, "me", 0); }, changed},
      {"scan with a stale id keeps the mark", [&] { return scan(7, true); }, changed},
      {"still scanned", [&] { return audio(1, "me", 0); }, "bytes: 192000"},
      {"a prepare that needs confirmation", [&] { return prepare(unconfirmed); }, "value"},
      {"the old review's audition", [&] { return audio(1, "me", 0); }, scan_first},
      {"the new review's audition", [&] { return audio(2, "me", 0); }, scan_first},
      {"scan without confirmation", [&] { return scan(2, false); },
       R"(error: {"detail":"","kind":"confirm","role":"guide"})"},
      {"scan confirmed", [&] { return scan(2, true); }, scanned},
      {"audition", [&] { return audio(2, "guide", 0); }, "bytes: 192000"},
      {"a failed scan clears the mark", [&] { return scan(2, false); },
       R"(error: {"detail":"","kind":"confirm","role":"guide"})"},
      {"audition after the failed scan", [&] { return audio(2, "guide", 0); }, scan_first},
      {"a prepare whose guide has the wrong rate", [&] { return prepare(wrong_rate); },
       R"x(error: {"detail":"Sample rate: 44100 Hz (48,000 Hz required)","kind":"format","role":"guide"})x"},
      {"no review after the failed prepare", [&] { return scan(3, true); }, changed},
      {"nor the one before it", [&] { return scan(2, true); }, changed},
      {"audition after the failed prepare", [&] { return audio(3, "me", 0); }, scan_first},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const Answer answer = step.call();
    if (step.answer == "value") {
      EXPECT_EQ(answer.kind, AnswerKind::value) << answer.json;
    } else {
      EXPECT_EQ(shown(answer), step.answer);
    }
  }
}

TEST_F(MeReviewCommands, AnswersTheEngineScanAndItsAuditionAsLittleEndianFloats) {
  const json::Json paths = sources();
  // Opens the same files directly in the engine, whose scan and audition then serve as the
  // expected answers for the commands.
  auto engine = me_review::Review::open(paths[0].get<std::string>(), paths[1].get<std::string>(),
                                        paths[2].get<std::string>());
  ASSERT_TRUE(engine);
  const auto engine_scan = engine->scan(false);
  ASSERT_TRUE(engine_scan);
  const auto review = engine->audition(me_review::Role::guide, 100, true);
  ASSERT_TRUE(review);

  ASSERT_EQ(prepare(paths).kind, AnswerKind::value);
  // Both sides are JSON text, so this also checks how the command writes the scan out.
  EXPECT_EQ(shown(scan(1, false)), json::to_string(*engine_scan));

  const Answer guide = audio(1, "guide", 100);
  ASSERT_EQ(guide.kind, AnswerKind::bytes) << guide.json;
  EXPECT_EQ(floats_of(guide.bytes), *review);
  // 0.125 is 0x3E000000, least significant byte first; mono is doubled.
  EXPECT_EQ(std::vector<std::uint8_t>(guide.bytes.begin(), guide.bytes.begin() + 8),
            (std::vector<std::uint8_t>{0, 0, 0, 0x3E, 0, 0, 0, 0x3E}));

  const Answer me = audio(1, "me", frames - 1);
  ASSERT_EQ(me.kind, AnswerKind::bytes) << me.json;
  // The last frame alone: one float for each of the two channels, with no padding up to the half
  // second.
  EXPECT_EQ(floats_of(me.bytes), (std::vector<float>{-0.5F, -0.5F}));
}

// No review has been prepared here, and me_audio still answers about its role rather than asking
// for a scan: arguments are checked before the state. The expected texts are JSON strings, not the
// objects with a kind that the review's own errors use.
TEST_F(MeReviewCommands, ArgumentErrorsStayPlainTexts) {
  const struct {
    const char* command;
    json::Json args;
    const char* text;
  } cases[] = {
      {"me_prepare",
       {{"paths", json::Json::array({"a.wav", "b.wav"})}},
       "invalid args `paths` for command `me_prepare`: invalid length 2, expected an array of "
       "length 3"},
      {"me_audio",
       {{"id", 1U}, {"role", "stereo"}, {"start", 0U}},
       "invalid args `role` for command `me_audio`: unknown variant `stereo`, expected one of "
       "`printmaster`, `me`, `guide`"},
      {"me_scan",
       {{"id", -1}, {"confirmed", true}},
       "invalid args `id` for command `me_scan`: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Answer answer = call(c.command, c.args);
    EXPECT_EQ(answer.kind, AnswerKind::error);
    EXPECT_EQ(answer.json, error_text(c.text));
  }
}

// Opens with the core, but the first open waits until the test lets it go on.
class HeldOpener {
 public:
  ReviewOpener opener() {
    // The function keeps a pointer to this object, so the object has to outlive every call made
    // through it.
    return [this](const std::array<fs::path, 3>& paths) {
      {
        std::unique_lock hold(mutex_);
        // Only the first call sees 0 and waits. The wait gives the mutex up, so a second call can
        // enter, count itself and pass.
        if (opens_++ == 0) {
          entered_ = true;
          changed_.notify_all();
          // The condition is tested again on every wake-up, so a spurious wake-up does not let the
          // open go on, and a release that came first is not missed.
          changed_.wait(hold, [this] { return released_; });
        }
      }
      // Runs after the inner block has let the mutex go, so one open never holds up another.
      return core_review_opener()(paths);
    };
  }
  void wait_until_entered() {
    std::unique_lock hold(mutex_);
    // The flag stays set, so this returns at once if the first open is already waiting.
    changed_.wait(hold, [this] { return entered_; });
  }
  void release() {
    const std::lock_guard hold(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  // Guards the count and the two flags below, which the test's thread and the opening thread both
  // use.
  std::mutex mutex_;
  std::condition_variable changed_;
  int opens_ = 0;
  bool entered_ = false;
  bool released_ = false;
};

TEST_F(MeReviewCommands, APrepareOvertakenByANewerOneStoresNothing) {
  HeldOpener held;
  const ReviewOpener open = held.opener();
  const json::Json first_paths = sources(Guide::without_bext);
  const json::Json second_paths = sources();
  // Calls the command function directly, because the fixture's dispatcher was registered without
  // this opener.
  const auto run_prepare = [&](const json::Json& paths) {
    const json::Json args = {{"paths", paths}};
    return me_prepare_command(open, *state_, dispatch::Args("me_prepare", args));
  };

  // The async policy is needed: a deferred task would not start before get(), and
  // wait_until_entered would then wait forever.
  auto first = std::async(std::launch::async, [&] { return run_prepare(first_paths); });
  held.wait_until_entered();
  // Finishes while the first prepare is still inside its open, so a prepare cannot be holding the
  // state's lock while it opens files; if it did, this call would hang.
  const Answer second = run_prepare(second_paths);
  // Has to come before get(), which waits for the first prepare to end.
  held.release();
  const Answer overtaken = first.get();

  // The id is 2 although this prepare finished first: the overtaken one had taken 1 before it
  // opened its files.
  EXPECT_EQ(json::Json::parse(second.json)["id"], 2);
  EXPECT_EQ(shown(overtaken), "error: " + error_text(review_changed));
  // The stored review is the second one: it needs no confirmation, the first would.
  const ReviewScan core_scan = ReviewWork{}.scan;
  EXPECT_EQ(shown(me_scan_command(core_scan, *state_,
                                  dispatch::Args("me_scan", {{"id", 1U}, {"confirmed", false}}))),
            "error: " + error_text(review_changed));
  const json::Json current = {{"id", 2U}, {"confirmed", false}};
  // Succeeding without confirmation shows which review is stored, since the first one would answer
  // the confirm error here.
  EXPECT_EQ(me_scan_command(core_scan, *state_, dispatch::Args("me_scan", current)).kind,
            AnswerKind::value);
}

// An internal error inside a scan or an audition, where the lock is held, ends that command
// only: its review is closed (its sources may stand anywhere), so the review's next scan answers
// as for a changed review, and the next prepare, scan and audition work.
TEST_F(MeReviewCommands, AnInternalErrorInsideTheLockEndsItsCommandOnly) {
  // Read by both functions below through a reference, so the test can switch the error on for a
  // single call.
  bool planted = false;
  ReviewWork work;
  work.scan = [&](me_review::Review& review, bool confirmed) {
    if (planted) internal_error("planted in the scan");
    return review.scan(confirmed);
  };
  work.audition = [&](me_review::Review& review, me_review::Role role, std::uint64_t start) {
    if (planted) internal_error("planted in the audition");
    return review.audition(role, start, /*confirmed=*/true);
  };
  dispatch::Dispatcher planting([](std::function<void()> task) { task(); });
  // A second dispatcher on the fixture's state, with the planted functions in place of the core's.
  register_me_review_commands(planting, state_, work);
  const auto id_of = [](const Answer& answer) {
    return json::Json::parse(answer.json)["id"].get<std::uint32_t>();
  };

  struct Case {
    const char* command;
    const char* error;
  };
  const Case cases[] = {{"me_scan", "internal error: planted in the scan"},
                        {"me_audio", "internal error: planted in the audition"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::uint32_t id = id_of(test::call(planting, "me_prepare", {{"paths", sources()}}));
    // The audition case needs this scan: without the mark the command would be refused before it
    // reached the planted function.
    ASSERT_EQ(test::call(planting, "me_scan", {{"id", id}, {"confirmed", true}}).kind,
              AnswerKind::value);
    planted = true;
    const json::Json args = std::string_view(c.command) == "me_scan"
                                ? json::Json{{"id", id}, {"confirmed", true}}
                                : json::Json{{"id", id}, {"role", "me"}, {"start", 0U}};
    EXPECT_EQ(shown(test::call(planting, c.command, args)), "error: " + error_text(c.error));
    // Switched off before the next calls, so whatever they answer comes from the state the error
    // left behind.
    planted = false;

    // The id is still the latest one given out, and the answer is review_changed because the
    // review itself is gone. A lock left held by the error would make this call hang.
    EXPECT_EQ(shown(test::call(planting, "me_scan", {{"id", id}, {"confirmed", true}})),
              "error: " + error_text(review_changed));
    const std::uint32_t next = id_of(test::call(planting, "me_prepare", {{"paths", sources()}}));
    // The error neither uses up an id nor resets the counter.
    EXPECT_EQ(next, id + 1);
    EXPECT_EQ(test::call(planting, "me_scan", {{"id", next}, {"confirmed", true}}).kind,
              AnswerKind::value);
    EXPECT_EQ(
        shown(test::call(planting, "me_audio", {{"id", next}, {"role", "me"}, {"start", 0U}})),
        "bytes: 192000");
  }
}

// The application's own registration, through the one-shot command line's answer forms.
TEST_F(MeReviewCommands, AnswerThroughTheApplicationsCommandLine) {
  test::FakeShell shell(dir_.path());
  pool::ThreadPool pool(2);
  // The backend has a state of its own, so its ids start again at 1 whatever the fixture's state
  // holds.
  const app::Backend backend(shell, app::pool_spawner(pool));
  const auto run = [&](std::string_view command, const json::Json& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = invoke::run(backend.dispatcher, command, args.dump(), out, err);
    // The exit status, then both streams joined; a case therefore does not tell which stream the
    // text came from.
    return std::to_string(status) + " " + out.str() + err.str();
  };
  EXPECT_EQ(run("me_audio", {{"id", 1}, {"role", "me"}, {"start", 0}}),
            "1 " + error_text(scan_before_audition) + "\n");
  EXPECT_EQ(
      run("me_prepare", {{"paths", sources(Guide::wrong_rate)}}),
      R"x(1 {"detail":"Sample rate: 44100 Hz (48,000 Hz required)","kind":"format","role":"guide"})x"
      "\n");
  // The id is 2 because the failed prepare above used up 1.
  EXPECT_TRUE(run("me_prepare", {{"paths", sources()}}).starts_with(R"(0 {"id":2,)"));
  EXPECT_TRUE(run("me_scan", {{"id", 2}, {"confirmed", false}}).starts_with("0 {"));
  // The last frame of the M&E: two -0.5 floats, 00 00 00 BF each.
  EXPECT_EQ(run("me_audio", {{"id", 2}, {"role", "me"}, {"start", frames - 1}}),
            "0 {\"bytes\":\"AAAAvwAAAL8=\"}\n");
}

}  // namespace
}  // namespace quelt::commands
