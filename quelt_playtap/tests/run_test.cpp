/*
 * Runs the whole command in-process against fake devices, player, clock and console, with real
 * files in a temporary directory. Harness wires the fakes together and passes them to run(), whose
 * return value is the exit code. Time moves only when run() sleeps: the clock advances, then calls
 * the player's tick(), which may report the end of playback. Audio reaches the tap inside play(),
 * where on_play feeds blocks synchronously. Tests then check the exit code, the console writes,
 * the recorded sleeps and player calls, and the files left behind.
 */
#include "playtap/run.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quelt::playtap {
namespace {

// The error form has the program prefix and only the capture syntax; --help prints two lines
// without the prefix.
constexpr const char* usage_failure =
    "quelt-playtap: usage: quelt-playtap <encoded> --device <uid|name> --out <cap.f32> "
    "[--volume 0]\n";

class FakeClock final : public Clock {
 public:
  double now_secs() override { return now; }
  void sleep(double seconds) override {
    // Time must advance before on_sleep runs, because the player's tick() reads `now` to decide
    // whether playback has ended.
    now += seconds;
    sleeps.push_back(seconds);
    if (on_sleep) on_sleep();
  }

  double now = 1000.0;
  std::vector<double> sleeps;
  std::function<void()> on_sleep;
};

// Keeps each write as its own entry, so tests can check how many writes were made and which came
// last, as well as the joined text.
class FakeConsole final : public Console {
 public:
  void out(std::string_view text) override { out_writes.emplace_back(text); }
  void err(std::string_view text) override { err_writes.emplace_back(text); }

  std::string out_text() const {
    std::string all;
    for (const auto& w : out_writes)
      all += w;
    return all;
  }
  std::string err_text() const {
    std::string all;
    for (const auto& w : err_writes)
      all += w;
    return all;
  }

  std::vector<std::string> out_writes;
  std::vector<std::string> err_writes;
};

class FakeDevices final : public DeviceLister {
 public:
  std::vector<OutputDevice> list_output_devices() override {
    ++calls;
    return devices;
  }

  std::vector<OutputDevice> devices{
      {.id = 7, .uid = "hdmi-0", .name = "TV", .out = 8},
      {.id = 9, .uid = "sp-1", .name = "MacBook Speakers", .out = 2},
  };
  int calls = 0;
};

// Plays by the fake clock: the position is the time since play() times `speed`, frozen at
// `freeze_at` when set, and the end is reported once `end_after` seconds have passed.
class FakePlayer final : public Player {
 public:
  // The hook captures this player, so the player must stay where it was built, and the clock must
  // not sleep after the player is gone.
  explicit FakePlayer(FakeClock& clock) : clock_(clock) {
    clock_.on_sleep = [this] { tick(); };
  }

  LoadResult load(const std::string& path) override {
    loaded_path = path;
    return loaded;
  }
  int create_tap(TapState& state) override {
    // play() and pause() use this pointer, so create_tap() has to come before them.
    tap = &state;
    return tap_status;
  }
  void set_output_device(const std::string& uid) override { device = uid; }
  void set_volume(float value) override { volume = value; }
  void observe_end(std::function<void()> played, std::function<void()> failed) override {
    played_to_end = std::move(played);
    failed_to_end = std::move(failed);
  }
  // Clearing both callbacks means a tick() during a later sleep has nothing to call.
  void remove_end_observers() override {
    played_to_end = nullptr;
    failed_to_end = nullptr;
    log += "remove;";
  }
  void play() override {
    played_at = clock_.now;
    log += "play;";
    // Runs to completion before play() returns, so all the test audio has gone through the tap
    // before the first sleep.
    if (on_play) on_play(*tap);
  }
  void pause() override {
    paused_at = clock_.now;
    // Taken at the moment of the pause: both flags must already be set on the tap state by then.
    // Reading them after the run could not show the order.
    stopped_before_pause = tap->played_to_end.load() && tap->stopped.load();
    log += "pause;";
  }
  double current_time() override {
    // Before play() there is no position, and callers get NaN, which compares false with any
    // number.
    if (!played_at) return std::numeric_limits<double>::quiet_NaN();
    const double position = (clock_.now - *played_at) * speed;
    return freeze_at ? std::min(position, *freeze_at) : position;
  }
  std::optional<std::string> item_error() override { return error; }
  int item_status() override { return 1; }
  int time_control_status() override { return 1; }

  // Reports the end at most once, through the played or the failed callback as end_fails selects.
  // The 1e-9 margin is there because summed sleeps are rounded and can land just short of
  // end_after, which would delay the end by a whole turn.
  void tick() {
    if (!played_at || ended || clock_.now - *played_at < end_after - 1e-9) return;
    ended = true;
    if (end_fails ? failed_to_end : played_to_end) (end_fails ? failed_to_end : played_to_end)();
  }

  LoadResult loaded{.has_track = true, .duration_secs = 1.0, .item_duration_secs = {}};
  int tap_status = 0;
  std::function<void(TapState&)> on_play;
  double speed = 1.0;
  std::optional<double> freeze_at;
  double end_after = std::numeric_limits<double>::infinity();
  bool end_fails = false;
  std::optional<std::string> error;

  TapState* tap = nullptr;
  std::string loaded_path;
  std::optional<std::string> device;
  float volume = -1.0F;
  std::optional<double> played_at;
  std::optional<double> paused_at;
  bool stopped_before_pause = false;
  bool ended = false;
  std::string log;
  std::function<void()> played_to_end;
  std::function<void()> failed_to_end;

 private:
  FakeClock& clock_;
};

// Feeds `blocks` interleaved stereo blocks of `frames` frames, sample k of the run being k.
std::function<void(TapState&)> feed_stereo(int blocks, int frames) {
  // The counts are captured by value, so the feeder can be stored in on_play and run long after
  // this function has returned.
  return [blocks, frames](TapState& state) {
    tap_prepare(state, 4096, 2, 48000.0);
    std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
    // Floats hold whole numbers exactly up to 2^24, so a test can compare the few hundred samples
    // for equality.
    float next = 0.0F;
    for (int b = 0; b < blocks; ++b) {
      for (float& s : samples)
        s = next++;
      const AudioBuffer buffer{
          .channels = 2, .data = samples.data(), .byte_size = samples.size() * 4};
      // Start times follow on without a gap: with 100-frame blocks they are 0, 100 and 200 at
      // timescale 48000, so no dropout is recorded.
      tap_process(state,
                  SourceAudio{.frames = frames,
                              .buffers = std::span(&buffer, 1),
                              .start = MediaTime{.value = static_cast<std::int64_t>(b) * frames,
                                                 .timescale = 48000,
                                                 .is_numeric = true}});
    }
  };
}

// By default a capture of one 10-frame stereo block whose playback ends at the first turn.
struct Harness {
  // The player's constructor stores a hook in the clock, so `clock` must be declared before
  // `player` among the members below.
  Harness() : player(clock) {
    // run() checks that the input path exists, so a real file is needed; the fake player never
    // decodes its content.
    input = temp.write("in.mp4", std::string("encoded bytes"));
    out = (temp / "cap.f32").string();
    player.on_play = feed_stereo(1, 10);
    player.end_after = 0.2;
  }

  int run_with(std::vector<std::string> args) {
    Platform platform{.devices = devices,
                      .player = player,
                      .clock = clock,
                      .console = console,
                      .os_description = [] { return std::string("6.1.0 (#1 SMP)"); }};
    return run(args, platform);
  }
  // Built from the current `input` and `out`, so a test that changes either one must do so before
  // calling this. Tests append further options at the end.
  std::vector<std::string> capture_args() const { return {input.string(), "--out", out}; }

  test::TempDir temp;
  std::filesystem::path input;
  std::string out;
  FakeClock clock;
  FakeConsole console;
  FakeDevices devices;
  FakePlayer player;
};

std::string read_text(const std::filesystem::path& path) {
  const auto bytes = test::read_file(path);
  return {bytes.begin(), bytes.end()};
}

TEST(RunHelp, WritesTheUsageLinesAndDoesNothingElse) {
  Harness h;
  // --help wins over a missing file, an unknown device and --list-devices; the zero call count
  // below shows that devices were not even listed.
  EXPECT_EQ(h.run_with({"missing.mp4", "--device", "nope", "--help", "--list-devices"}), 0);
  EXPECT_EQ(h.console.out_text(),
            "usage: quelt-playtap <encoded> --device <uid|name> --out <cap.f32> [--volume 0]\n"
            "       quelt-playtap --list-devices\n");
  EXPECT_TRUE(h.console.err_writes.empty());
  EXPECT_EQ(h.devices.calls, 0);
}

// Listing comes before the input and device checks, so neither bad argument matters and the player
// loads nothing. Each line holds uid, name and output channel count, separated by tabs.
TEST(RunList, ListsDevicesWhateverElseWasGiven) {
  Harness h;
  EXPECT_EQ(h.run_with({"missing.mp4", "--list-devices", "--device", "nope"}), 0);
  EXPECT_EQ(h.console.out_text(), "hdmi-0\tTV\tout=8\nsp-1\tMacBook Speakers\tout=2\n");
  EXPECT_TRUE(h.console.err_writes.empty());
  EXPECT_TRUE(h.player.loaded_path.empty());
}

TEST(RunList, NoDeviceGivesNoLine) {
  Harness h;
  h.devices.devices.clear();
  EXPECT_EQ(h.run_with({"--list-devices"}), 0);
  EXPECT_TRUE(h.console.out_writes.empty());
}

// Each case must stop with one error write, nothing on stdout, no capture file and no playback.
// The codes are 2 for bad arguments or input, 3 for an unknown device and 5 when the tap cannot be
// made.
TEST(RunCapture, RefusesBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> arrange;
    std::function<std::vector<std::string>(const Harness&)> args;
    int code;
    // Empty when the message contains a temporary path; then only the number of writes is checked
    // here, and the next test compares the text.
    std::string err;
  };
  const Case cases[] = {
      {"no arguments",
       {},
       [](const Harness&) { return std::vector<std::string>{}; },
       2,
       usage_failure},
      {"no --out",
       {},
       [](const Harness& h) { return std::vector<std::string>{h.input.string()}; },
       2,
       usage_failure},
      {"--out removed again",
       {},
       [](const Harness& h) {
         // A trailing --out without a value cancels the earlier one, so the run is refused as if
         // no output had been given.
         return std::vector<std::string>{h.input.string(), "--out", h.out, "--out"};
       },
       2,
       usage_failure},
      {"nothing at the path",
       {},
       [](const Harness& h) {
         return std::vector<std::string>{(h.temp / "gone.mp4").string(), "--out", h.out};
       },
       2,
       ""},
      {"no device matches",
       {},
       [](const Harness& h) {
         auto args = h.capture_args();
         args.insert(args.end(), {"--device", "Headphones"});
         return args;
       },
       3,
       "quelt-playtap: device not found among output-scope endpoints: Headphones\n"},
      {"no audio track", [](Harness& h) { h.player.loaded.has_track = false; },
       [](const Harness& h) { return h.capture_args(); }, 2, ""},
      {"no duration", [](Harness& h) { h.player.loaded.duration_secs = 0.0; },
       [](const Harness& h) { return h.capture_args(); }, 2,
       "quelt-playtap: cannot determine duration\n"},
      {"duration not a number",
       [](Harness& h) {
         h.player.loaded.duration_secs = 0.0;
         h.player.loaded.item_duration_secs = std::nan("");
       },
       [](const Harness& h) { return h.capture_args(); }, 2,
       "quelt-playtap: cannot determine duration\n"},
      {"tap creation fails", [](Harness& h) { h.player.tap_status = -12; },
       [](const Harness& h) { return h.capture_args(); }, 5,
       "quelt-playtap: MTAudioProcessingTapCreate -> -12\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.arrange) c.arrange(h);
    EXPECT_EQ(h.run_with(c.args(h)), c.code);
    ASSERT_EQ(h.console.err_writes.size(), 1U);
    if (!c.err.empty()) {
      EXPECT_EQ(h.console.err_writes[0], c.err);
    }
    EXPECT_TRUE(h.console.out_writes.empty());
    // This holds for the failed tap too, so the output file must not be created until the tap
    // exists.
    EXPECT_FALSE(std::filesystem::exists(h.out));
    EXPECT_FALSE(h.player.played_at.has_value());
  }
}

TEST(RunCapture, NamesTheMissingFileAndTrack) {
  Harness h;
  const std::string gone = (h.temp / "gone.mp4").string();
  EXPECT_EQ(h.run_with({gone, "--out", h.out}), 2);
  EXPECT_EQ(h.console.err_text(), "quelt-playtap: no such file: " + gone + "\n");
  Harness g;
  g.player.loaded.has_track = false;
  EXPECT_EQ(g.run_with(g.capture_args()), 2);
  EXPECT_EQ(g.console.err_text(), "quelt-playtap: no audio track in " + g.input.string() + "\n");
}

TEST(RunCapture, FallsBackToTheItemDuration) {
  Harness h;
  // A track duration that is not positive is passed over in favour of the item's 0.5 s, which is
  // the value the sidecar must show.
  h.player.loaded.duration_secs = -1.0;
  h.player.loaded.item_duration_secs = 0.5;
  h.player.end_after = 0.4;
  EXPECT_EQ(h.run_with(h.capture_args()), 0);
  EXPECT_NE(h.console.out_text().find("\"duration_src_sec\":0.500000,"), std::string::npos);
}

TEST(RunCapture, WritesCaptureSidecarsAndOneStdoutLine) {
  Harness h;
  // 3 blocks of 100 stereo frames make 300 frames, 600 samples and 2400 bytes, the figures
  // expected below.
  h.player.on_play = feed_stereo(3, 100);
  h.player.end_after = 1.0;
  auto args = h.capture_args();
  // "speakers" selects "MacBook Speakers", so a device name matches on part of it and without
  // regard to case. The player is then given the uid, sp-1.
  args.insert(args.end(), {"--device", "speakers", "--volume", "0.5"});
  EXPECT_EQ(h.run_with(args), 0);

  const std::string sidecar =
      "{\"channels\":2,\"sample_rate\":48000,\"frames\":300,\"tap_frames_received\":300,"
      "\"bytes\":2400,\"device_uid\":\"sp-1\",\"device_name\":\"MacBook Speakers\","
      "\"duration_src_sec\":1.000000,\"timestamp_timescale\":48000,\"macos\":\"6.1.0 (#1 SMP)\","
      "\"playtap_version\":\"0.1.0\",\"dropouts\":[]}\n";
  // Stdout gets the JSON and its newline in a single write, and both sidecar files hold exactly
  // the same bytes.
  ASSERT_EQ(h.console.out_writes, std::vector<std::string>{sidecar});
  EXPECT_EQ(read_text(h.out + ".json"), sidecar);
  EXPECT_EQ(read_text(h.temp / "cap.json"), sidecar);
  const auto bytes = test::read_file(h.out);
  ASSERT_EQ(bytes.size(), 2400U);
  std::vector<float> samples(600);
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  for (std::size_t k = 0; k < samples.size(); ++k)
    ASSERT_EQ(samples[k], static_cast<float>(k));

  EXPECT_EQ(h.player.device, "sp-1");
  EXPECT_EQ(h.player.volume, 0.5F);
  // The observers are removed only after the pause.
  EXPECT_EQ(h.player.log, "play;pause;remove;");
  EXPECT_TRUE(h.player.stopped_before_pause);
  // Progress follows media time from the first turn on; the end is seen at the top of a turn.
  ASSERT_FALSE(h.console.err_writes.empty());
  EXPECT_EQ(h.console.err_writes.front(), "PROGRESS 0.20/1.00\n");
  for (const auto& line : h.console.err_writes)
    EXPECT_TRUE(line.starts_with("PROGRESS "));
  // Turns sleep 0.2 s; the last sleep is a separate 0.3 s wait once the loop has ended.
  EXPECT_EQ(h.clock.sleeps.back(), 0.3);
}

TEST(RunCapture, WithoutDeviceTheDeviceFieldsAreEmpty) {
  Harness h;
  // An output name without an extension yields one sidecar, cap.json, rather than two.
  h.out = (h.temp / "cap").string();
  EXPECT_EQ(h.run_with(h.capture_args()), 0);
  EXPECT_NE(h.console.out_text().find("\"device_uid\":\"\",\"device_name\":\"\","),
            std::string::npos);
  EXPECT_FALSE(h.player.device.has_value());
  EXPECT_TRUE(std::filesystem::exists(h.temp / "cap.json"));
  EXPECT_FALSE(std::filesystem::exists(h.temp / "cap.json.json"));
}

TEST(RunCapture, MaxSecondsZeroStopsAfterTheFirstProgressLine) {
  Harness h;
  // Playback never ends by itself here, so only the limit can stop the loop. It is tested after
  // the progress line, which is why a limit of 0 still gives one 0.2 s turn and one line before
  // the final 0.3 s wait.
  h.player.end_after = std::numeric_limits<double>::infinity();
  auto args = h.capture_args();
  args.insert(args.end(), {"--max-seconds", "0"});
  EXPECT_EQ(h.run_with(args), 0);
  EXPECT_EQ(h.console.err_writes, std::vector<std::string>{"PROGRESS 0.20/1.00\n"});
  EXPECT_EQ(h.clock.sleeps, (std::vector<double>{0.2, 0.3}));
}

TEST(RunCapture, EndOfPlayDuringATurnLetsTheTurnFinish) {
  Harness h;
  // The fake clock moves the full 0.2 s before it ticks, so the progress line reads 0.20 and not
  // 0.10.
  h.player.end_after = 0.1;  // reported during the first turn's wait
  EXPECT_EQ(h.run_with(h.capture_args()), 0);
  EXPECT_EQ(h.console.err_writes, std::vector<std::string>{"PROGRESS 0.20/1.00\n"});
  EXPECT_EQ(h.clock.sleeps, (std::vector<double>{0.2, 0.3}));
}

TEST(RunCapture, FailedToPlayToEndFinishesNormally) {
  Harness h;
  h.player.end_after = 0.5;
  // The failure callback ends the loop just as the normal end does; since the tap received audio,
  // the capture is still finished with code 0.
  h.player.end_fails = true;
  EXPECT_EQ(h.run_with(h.capture_args()), 0);
  EXPECT_EQ(h.console.out_writes.size(), 1U);
}

TEST(RunCapture, StalledPositionEndsTheCaptureWithTheStallLine) {
  Harness h;
  h.player.end_after = std::numeric_limits<double>::infinity();
  // Turns fall at 0.2 s steps, so the stall is seen at 21.0 or 21.2 s depending on rounding. With
  // the final 0.3 s wait that is 21.3 or 21.5 s, and the tolerance of 0.11 around 21.4 accepts
  // both.
  h.player.freeze_at = 1.0;
  // A long duration keeps the wall clock limit, 100 × 1.5 + 60 = 210 s, well beyond the stall. A
  // stalled run still writes its sidecar and returns 0.
  h.player.loaded.duration_secs = 100.0;
  h.player.error = "decoder gone";
  EXPECT_EQ(h.run_with(h.capture_args()), 0);
  const std::string stall =
      "quelt-playtap: playback stalled: currentTime did not advance for 20 s; item.error = "
      "decoder gone; item.status = 1, timeControlStatus = 1\n";
  ASSERT_FALSE(h.console.err_writes.empty());
  EXPECT_EQ(h.console.err_writes.back(), stall);
  // The position last moved at 1.0 s; the stall is noticed at the turn that passes 21 s.
  EXPECT_NEAR(*h.player.paused_at - *h.player.played_at, 21.1 + 0.3, 0.11);
  EXPECT_EQ(h.console.out_writes.size(), 1U);
}

TEST(RunCapture, WallClockLimitStopsSilently) {
  Harness h;
  h.player.end_after = std::numeric_limits<double>::infinity();
  // Each 0.2 s turn moves the position by 0.002 s, which is enough to keep the stall check quiet.
  // After 63 s it has reached only 0.63 of 2 s, so the wall clock limit is what stops the run,
  // without a message.
  h.player.speed = 0.01;  // keeps advancing, never reaches the end
  h.player.loaded.duration_secs = 2.0;
  EXPECT_EQ(h.run_with(h.capture_args()), 0);
  // 2 × 1.5 + 60 = 63 s.
  EXPECT_NEAR(*h.player.paused_at - *h.player.played_at, 63.1 + 0.3, 0.11);
  for (const auto& line : h.console.err_writes)
    EXPECT_TRUE(line.starts_with("PROGRESS "));
  EXPECT_EQ(h.console.out_writes.size(), 1U);
}

TEST(RunCapture, TapNeverPreparedGivesCode4WithoutSidecar) {
  Harness h;
  // With no feeder, tap_prepare() is never called and the channel count stays 0. The capture file
  // exists by then, but without a format there is nothing to describe, so no sidecar is written.
  h.player.on_play = nullptr;
  EXPECT_EQ(h.run_with(h.capture_args()), 4);
  EXPECT_EQ(h.console.err_writes.back(), "quelt-playtap: tap never prepared (channels = 0)\n");
  EXPECT_TRUE(h.console.out_writes.empty());
  EXPECT_TRUE(std::filesystem::exists(h.out));
  EXPECT_FALSE(std::filesystem::exists(h.out + ".json"));
  EXPECT_FALSE(std::filesystem::exists(h.temp / "cap.json"));
}

TEST(RunCapture, TapNeverPreparedSaysWhyPlaybackFailed) {
  Harness h;
  h.player.on_play = nullptr;
  h.player.error = "cannot map the decoded channel layout 16 channels onto the 12 channels";
  h.player.end_after = 0.5;
  // The player's error is reported first, as the cause, and the tap line stays last. The exit code
  // is still 4.
  h.player.end_fails = true;
  EXPECT_EQ(h.run_with(h.capture_args()), 4);
  const auto& err = h.console.err_writes;
  ASSERT_GE(err.size(), 2U);
  EXPECT_EQ(err[err.size() - 2],
            "quelt-playtap: playback failed: cannot map the decoded channel layout 16 channels "
            "onto the 12 channels\n");
  EXPECT_EQ(err.back(), "quelt-playtap: tap never prepared (channels = 0)\n");
  EXPECT_TRUE(h.console.out_writes.empty());
}

// The tap counts 10 + 5 = 15 frames while the file holds 10. The exit code is 0 only if a
// ring_overflow is among the stored dropouts, otherwise 6.
TEST(RunCapture, MissingFramesNeedAStoredRingOverflow) {
  struct Case {
    const char* name;
    int gaps_first;
    bool overflow;
    int code;
  };
  const Case cases[] = {
      {"ring overflow stored", 0, true, 0},
      {"only a gap", 1, false, 6},
      {"overflow after 4096 stored dropouts", 4096, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.player.on_play = [&c](TapState& state) {
      // This must come first, because it prepares the tap as well as feeding the 10 frames that do
      // reach the file.
      feed_stereo(1, 10)(state);
      // A block whose buffer holds no data: counted by the tap, missing from the file.
      const AudioBuffer none{.channels = 2};
      tap_process(state, SourceAudio{.frames = 5, .buffers = std::span(&none, 1)});
      // In the third case 4096 gaps fill the stored list, so the overflow recorded next is not
      // kept and cannot excuse the missing frames.
      for (int k = 0; k < c.gaps_first; ++k)
        record_drop(state, 10, 3000, DropKind::gap);
      if (c.overflow) record_drop(state, 10, 5, DropKind::ring_overflow);
    };
    EXPECT_EQ(h.run_with(h.capture_args()), c.code);
    ASSERT_EQ(h.console.out_writes.size(), 1U);
    EXPECT_NE(h.console.out_writes[0].find("\"frames\":10,\"tap_frames_received\":15,"),
              std::string::npos);
    // The sidecar and the stdout line are written even when the code is 6, so the result can still
    // be examined.
    EXPECT_TRUE(std::filesystem::exists(h.out + ".json"));
    if (c.code == 6) {
      EXPECT_EQ(h.console.err_writes.back(),
                "quelt-playtap: frames from file (10) != frames received by the tap (15) and no "
                "ring_overflow was recorded - the capture is not accounted for\n");
    }
  }
}

TEST(RunCapture, DumpsTimestampsBeforeTheSidecar) {
  Harness h;
  h.player.on_play = feed_stereo(3, 100);
  auto args = h.capture_args();
  args.push_back("--debug-timestamps");
  EXPECT_EQ(h.run_with(args), 0);
  // Blocks start at 0, 100 and 200, but the first one leaves no record. The whole dump arrives as
  // one write, after the progress lines.
  EXPECT_EQ(h.console.err_writes.back(), "TS 100 100.0 0.0 100\nTS 200 200.0 0.0 100\n");
}

TEST(RunCapture, NeverWritesOverTheEncodedFile) {
  Harness h;
  // Output and input are the same path. The open has to fail rather than truncate, so the encoded
  // bytes survive.
  h.out = h.input.string();
  EXPECT_EQ(h.run_with(h.capture_args()), 5);
  EXPECT_EQ(h.console.err_text(), "quelt-playtap: cannot open " + h.out + " for writing\n");
  EXPECT_EQ(read_text(h.input), "encoded bytes");

  // A link at the output name is not followed.
  Harness l;
  const auto victim = l.temp.write("victim.txt", std::string("keep me"));
  // The link already occupies the output name. Opening through it would overwrite the victim file,
  // so the run must stop with code 5.
  std::filesystem::create_symlink(victim, l.out);
  EXPECT_EQ(l.run_with(l.capture_args()), 5);
  EXPECT_EQ(read_text(victim), "keep me");
}

TEST(RunCapture, SidecarNeverReplacesTheCaptureOrTheInput) {
  // --out x.json: the second sidecar name is the capture itself.
  Harness h;
  h.out = (h.temp / "x.json").string();
  EXPECT_EQ(h.run_with(h.capture_args()), 0);
  // 10 frames × 2 channels × 4 bytes = 80, so the file still holds the samples and not JSON. The
  // clashing sidecar is skipped without changing the exit code.
  EXPECT_EQ(std::filesystem::file_size(h.out), 80U);
  EXPECT_TRUE(std::filesystem::exists(h.temp / "x.json.json"));

  // The encoded file is in.json and the capture in.f32: in.json is left alone.
  Harness e;
  // Replacing the extension of in.f32 gives in.json, which is the input here, so only in.f32.json
  // may be written.
  e.input = e.temp.write("in.json", std::string("{\"encoded\":1}"));
  e.out = (e.temp / "in.f32").string();
  EXPECT_EQ(e.run_with(e.capture_args()), 0);
  EXPECT_EQ(read_text(e.input), "{\"encoded\":1}");
  EXPECT_TRUE(std::filesystem::exists(e.temp / "in.f32.json"));

  // A link at a sidecar name is not followed; the other sidecar is still written.
  Harness l;
  const auto victim = l.temp.write("victim.txt", std::string("keep me"));
  std::filesystem::create_symlink(victim, l.temp / "cap.json");
  // Unlike a link at the capture name, one at a sidecar name does not fail the run: that sidecar
  // is left out and the code stays 0.
  EXPECT_EQ(l.run_with(l.capture_args()), 0);
  EXPECT_EQ(read_text(victim), "keep me");
  EXPECT_EQ(read_text(l.out + ".json"), l.console.out_text());
}

}  // namespace
}  // namespace quelt::playtap
