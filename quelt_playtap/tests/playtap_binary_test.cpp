// The real helper program on the null endpoints, with short files written by the test. Capture
// is real time, so each file plays for at most two seconds.
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

extern char** environ;

namespace {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

std::string read_text(const std::filesystem::path& path) {
  const auto bytes = quelt::test::read_file(path);
  return {bytes.begin(), bytes.end()};
}

Outcome run_playtap(const quelt::test::TempDir& temp, std::vector<std::string> args) {
  const std::string out_path = (temp / "stdout.txt").string();
  const std::string err_path = (temp / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  args.insert(args.begin(), QUELT_PLAYTAP_BINARY);
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = read_text(out_path);
  outcome.err = read_text(err_path);
  return outcome;
}

// A different tone on every channel, interleaved.
std::vector<double> tones(int channels, std::size_t frames) {
  std::vector<std::vector<double>> each;
  for (int c = 0; c < channels; ++c)
    each.push_back(quelt::test::sine(220.0 * (c + 1), -6.0, 48000, frames));
  return quelt::test::interleave(each);
}

// A 32-bit float WAVE file of the tones, and the tones as the capture file must hold them.
quelt::test::Bytes float_wave(int channels, std::size_t frames) {
  return quelt::test::pcm_wave(quelt::test::SampleFormat::float32,
                               static_cast<std::uint16_t>(channels), 48000, tones(channels, frames))
      .bytes();
}
quelt::test::Bytes float_samples(int channels, std::size_t frames) {
  return quelt::test::encode_samples(quelt::test::SampleFormat::float32, tones(channels, frames));
}

TEST(PlaytapBinary, ListsTheNullEndpoints) {
  const quelt::test::TempDir temp;
  const Outcome got = run_playtap(temp, {"--list-devices"});
  EXPECT_EQ(got.code, 0);
  EXPECT_TRUE(
      got.out.ends_with("null-7.1.4\tNull output 7.1.4 (no sound)\tout=12\n"
                        "null-stereo\tNull output stereo (no sound)\tout=2\n"));
  EXPECT_EQ(got.err, "");
}

TEST(PlaytapBinary, CapturesA12ChannelFloatWaveBitForBit) {
  const quelt::test::TempDir temp;
  const auto input = temp.write("bus.wav", float_wave(12, 96000));
  const std::string cap = (temp / "cap.f32").string();
  const Outcome got =
      run_playtap(temp, {input.string(), "--device", "null-7.1.4", "--out", cap, "--volume", "0"});
  ASSERT_EQ(got.code, 0) << got.err;
  EXPECT_TRUE(quelt::test::read_file(cap) == float_samples(12, 96000));

  const std::string prefix =
      "{\"channels\":12,\"sample_rate\":48000,\"frames\":96000,\"tap_frames_received\":96000,"
      "\"bytes\":4608000,\"device_uid\":\"null-7.1.4\",\"device_name\":\"Null output 7.1.4 (no "
      "sound)\",\"duration_src_sec\":2.000000,\"timestamp_timescale\":48000,\"macos\":\"";
  const std::string suffix = "\",\"playtap_version\":\"0.1.0\",\"dropouts\":[]}\n";
  EXPECT_TRUE(got.out.starts_with(prefix)) << got.out;
  EXPECT_TRUE(got.out.ends_with(suffix)) << got.out;
  EXPECT_EQ(got.out.find('\n'), got.out.size() - 1);
  EXPECT_EQ(read_text(cap + ".json"), got.out);
  EXPECT_EQ(read_text(temp / "cap.json"), got.out);
  EXPECT_TRUE(got.err.starts_with("PROGRESS ")) << got.err;
  EXPECT_NE(got.err.find("/2.00\n"), std::string::npos);
}

TEST(PlaytapBinary, StereoEndpointGivesTwoChannels) {
  const quelt::test::TempDir temp;
  const auto input = temp.write("bus.wav", float_wave(12, 24000));
  const std::string cap = (temp / "cap.f32").string();
  const Outcome got = run_playtap(temp, {input.string(), "--device", "null-stereo", "--out", cap});
  ASSERT_EQ(got.code, 0) << got.err;
  EXPECT_TRUE(got.out.starts_with("{\"channels\":2,\"sample_rate\":48000,\"frames\":24000,"))
      << got.out;
  EXPECT_EQ(std::filesystem::file_size(cap), 24000U * 2 * 4);
}

TEST(PlaytapBinary, MaxSecondsStopsEarly) {
  const quelt::test::TempDir temp;
  const auto input = temp.write("bus.wav", float_wave(2, 96000));
  const std::string cap = (temp / "cap.f32").string();
  const Outcome got = run_playtap(
      temp, {input.string(), "--device", "null-7.1.4", "--out", cap, "--max-seconds", "0.5"});
  ASSERT_EQ(got.code, 0) << got.err;
  // A stereo file on the default 7.1.4 endpoint: L and R carry it, the other channels are silent.
  EXPECT_TRUE(got.out.starts_with("{\"channels\":12,")) << got.out;
  const auto frames = std::filesystem::file_size(cap) / 48;
  EXPECT_GE(frames, 24000U);
  EXPECT_LT(frames, 72000U);
  EXPECT_NE(got.out.find("\"duration_src_sec\":2.000000,"), std::string::npos);
}

TEST(PlaytapBinary, FailuresGiveTheirCodes) {
  const quelt::test::TempDir temp;
  const std::string cap = (temp / "cap.f32").string();
  const auto text = temp.write("notes.txt", std::string(400, 'x'));
  const auto wave = temp.write("ok.wav", float_wave(2, 4800));
  // A format tag that no decoder knows: the file opens but the tap is never prepared.
  const auto unknown = temp.write("odd.wav", quelt::test::WaveBuilder()
                                                 .fmt(quelt::test::fmt_plain(0x3344, 2, 48000, 32))
                                                 .data(float_samples(2, 4800))
                                                 .bytes());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string missing = (temp / "gone.wav").string();
  const Case cases[] = {
      {"missing file",
       {missing, "--out", cap},
       2,
       "quelt-playtap: no such file: " + missing + "\n"},
      {"unknown device",
       {wave.string(), "--device", "no-such-endpoint", "--out", cap},
       3,
       "quelt-playtap: device not found among output-scope endpoints: no-such-endpoint\n"},
      {"not a media file",
       {text.string(), "--out", cap},
       2,
       "quelt-playtap: no audio track in " + text.string() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = run_playtap(temp, c.args);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.out, "");
    EXPECT_FALSE(std::filesystem::exists(cap));
  }

  const Outcome undecodable =
      run_playtap(temp, {unknown.string(), "--device", "null-7.1.4", "--out", cap});
  EXPECT_EQ(undecodable.code, 4);
  EXPECT_TRUE(undecodable.err.ends_with("quelt-playtap: tap never prepared (channels = 0)\n"));
  EXPECT_EQ(undecodable.out, "");
  EXPECT_TRUE(std::filesystem::exists(cap));
  EXPECT_FALSE(std::filesystem::exists(temp / "cap.json"));
}

}  // namespace
