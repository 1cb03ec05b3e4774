// The real helper program on the null endpoints, with short files written by the test or encoded
// at test time by FFmpeg's own encoders. Capture is real time, so each file plays for at most two
// seconds, and the encodes play side by side.
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/programs.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace {

using Outcome = quelt::test::Captured;

std::string read_text(const std::filesystem::path& path) {
  const auto bytes = quelt::test::read_file(path);
  return {bytes.begin(), bytes.end()};
}

Outcome run_playtap(const std::filesystem::path& /*folder*/, std::vector<std::string> args) {
  args.insert(args.begin(), QUELT_PLAYTAP_BINARY);
  return quelt::test::run_captured(args);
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
  const Outcome got = run_playtap(temp.path(), {"--list-devices"});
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
  const Outcome got = run_playtap(
      temp.path(), {input.string(), "--device", "null-7.1.4", "--out", cap, "--volume", "0"});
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
  const Outcome got =
      run_playtap(temp.path(), {input.string(), "--device", "null-stereo", "--out", cap});
  ASSERT_EQ(got.code, 0) << got.err;
  EXPECT_TRUE(got.out.starts_with("{\"channels\":2,\"sample_rate\":48000,\"frames\":24000,"))
      << got.out;
  EXPECT_EQ(std::filesystem::file_size(cap), 24000U * 2 * 4);
}

TEST(PlaytapBinary, MaxSecondsStopsEarly) {
  const quelt::test::TempDir temp;
  const auto input = temp.write("bus.wav", float_wave(2, 96000));
  const std::string cap = (temp / "cap.f32").string();
  const Outcome got = run_playtap(temp.path(), {input.string(), "--device", "null-7.1.4", "--out",
                                                cap, "--max-seconds", "0.5"});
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
    const Outcome got = run_playtap(temp.path(), c.args);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.out, "");
    EXPECT_FALSE(std::filesystem::exists(cap));
  }

  const Outcome undecodable =
      run_playtap(temp.path(), {unknown.string(), "--device", "null-7.1.4", "--out", cap});
  EXPECT_EQ(undecodable.code, 4);
  EXPECT_TRUE(undecodable.err.ends_with("quelt-playtap: tap never prepared (channels = 0)\n"));
  EXPECT_EQ(undecodable.out, "");
  EXPECT_TRUE(std::filesystem::exists(cap));
  EXPECT_FALSE(std::filesystem::exists(temp / "cap.json"));
}

// A failure nothing inside could answer (here memory that cannot be had for the copy of one long
// argument) ends the helper with one line on standard error and status 1.
TEST(PlaytapBinary, AnUnansweredFailureIsOneLineAndStatusOne) {
  const auto refusing = quelt::test::refusing_allocator();
  if (!refusing) GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
  const auto got = quelt::test::run_captured(
      {QUELT_PLAYTAP_BINARY, std::string(100'000, 'x') + ".wav"}, {*refusing});
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.err, "quelt-playtap: std::bad_alloc\n");
  EXPECT_EQ(got.out, "");
}

TEST(PlaytapBinary, LayoutsThatCannotBeMappedFailWithTheirReason) {
  // A plain WAVE file names no speakers: 16 channels are more than the bus holds, 9 more than a
  // stereo device.
  struct Case {
    int channels;
    const char* device;
    const char* reason;
  };
  const Case cases[] = {
      {16, "null-7.1.4",
       "cannot map the decoded channel layout 16 channels onto the 12 channels of the output "
       "device"},
      {9, "null-stereo",
       "cannot map the decoded channel layout 9 channels onto the 2 channels of the output device"},
  };
  const quelt::test::TempDir temp;
  const std::string cap = (temp / "cap.f32").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const auto input = temp.write("many.wav", float_wave(c.channels, 4800));
    const Outcome got =
        run_playtap(temp.path(), {input.string(), "--device", c.device, "--out", cap});
    EXPECT_EQ(got.code, 4);
    EXPECT_TRUE(got.err.ends_with(std::string("quelt-playtap: playback failed: ") + c.reason +
                                  "\nquelt-playtap: tap never prepared (channels = 0)\n"))
        << got.err;
    EXPECT_EQ(got.out, "");
    EXPECT_FALSE(std::filesystem::exists(temp / "cap.json"));
  }
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const auto at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  }
  return parts;
}

// Runs jobs 0 … count - 1 on a few threads at once. A job writes only its own result.
void run_side_by_side(std::size_t count, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < std::min<std::size_t>(count, 8); ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++)
        job(i);
    });
  }
  for (auto& thread : threads)
    thread.join();
}

// The decoded speakers a test tone is placed in.
enum class Speaker { front_left, centre, lfe, left_surround, left_rear };

// Where a speaker must arrive, by device column: on the 7.1.4 bus on its own column (the only
// surround pair of a source is the side pair, a 7.1 source's back pair the rear pair); on stereo
// centre and surrounds fold into the front at -3 dB and the LFE is left out.
std::vector<double> expected_columns(Speaker speaker, int device_channels) {
  std::vector<double> columns(static_cast<std::size_t>(device_channels), 0.0);
  const bool bus = device_channels == 12;
  switch (speaker) {
    case Speaker::front_left:
      columns[0] = 1.0;
      break;
    case Speaker::centre:
      if (bus) columns[2] = 1.0;
      if (!bus) columns[0] = columns[1] = M_SQRT1_2;
      break;
    case Speaker::lfe:
      if (bus) columns[3] = 1.0;
      break;
    case Speaker::left_surround:
      columns[bus ? 4 : 0] = bus ? 1.0 : M_SQRT1_2;
      break;
    case Speaker::left_rear:
      columns[bus ? 6 : 0] = bus ? 1.0 : M_SQRT1_2;
      break;
  }
  return columns;
}

struct Tone {
  int channel;  // in the source layout's order
  int frequency_hz;
  Speaker speaker;
};

struct EncodeCase {
  const char* name;
  const char* file;    // its extension chooses the container
  const char* layout;  // FFmpeg's name of the source layout
  int channels;
  std::string_view codec;  // encoder options, separated by spaces
  std::vector<Tone> tones;
};

constexpr double tone_amplitude = 0.3;
constexpr double source_secs = 1.5;
// The tones are measured over one second in the middle of the capture, clear of codec delay:
// every tone frequency is a whole number of cycles there.
constexpr std::size_t window_first = 12000;
constexpr std::size_t window_frames = 48000;

// An FFmpeg source of silence with a tone in each of the case's tone channels.
std::string tone_source(const EncodeCase& c) {
  std::string exprs;
  for (int channel = 0; channel < c.channels; ++channel) {
    if (channel > 0) exprs += '|';
    std::string expr = "0";
    for (const Tone& tone : c.tones) {
      if (tone.channel == channel)
        expr = std::to_string(tone_amplitude) + "*sin(2*PI*" + std::to_string(tone.frequency_hz) +
               "*t)";
    }
    exprs += expr;
  }
  return "aevalsrc=exprs=" + exprs + ":channel_layout=" + c.layout +
         ":sample_rate=48000:duration=" + std::to_string(source_secs);
}

// The peak amplitude of one frequency in one column over the measuring window.
double amplitude_at(const std::vector<float>& capture, int channels, int column, int frequency_hz) {
  std::complex<double> sum;
  for (std::size_t n = window_first; n < window_first + window_frames; ++n) {
    const double phase = 2.0 * M_PI * frequency_hz * static_cast<double>(n) / 48000.0;
    const double x =
        capture[n * static_cast<std::size_t>(channels) + static_cast<std::size_t>(column)];
    sum += x * std::polar(1.0, -phase);
  }
  return 2.0 * std::abs(sum) / static_cast<double>(window_frames);
}

std::vector<float> read_floats(const std::filesystem::path& path) {
  const auto bytes = quelt::test::read_file(path);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

TEST(PlaytapBinary, PlaysRealEncodesOnBothDevices) {
  const std::filesystem::path ffmpeg = quelt::test::find_on_path("ffmpeg");
  ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not on PATH (scripts/install installs it)";
  const Tone front_left{0, 500, Speaker::front_left};
  const Tone centre{2, 1000, Speaker::centre};
  const Tone lfe{3, 60, Speaker::lfe};
  const Tone surround_5_1{4, 1500, Speaker::left_surround};
  const std::vector<Tone> tones_5_1{front_left, centre, lfe, surround_5_1};
  const std::vector<Tone> tones_7_1{
      front_left, centre, lfe, {4, 2000, Speaker::left_rear}, {6, 1500, Speaker::left_surround}};
  const Tone mono_centre{0, 1000, Speaker::centre};
  const EncodeCase cases[] = {
      {"AC-3 5.1 in MP4", "ac3.mp4", "5.1(side)", 6, "-c:a ac3 -b:a 448k", tones_5_1},
      {"E-AC-3 5.1 in MP4", "eac3.mp4", "5.1(side)", 6, "-c:a eac3 -b:a 448k", tones_5_1},
      {"E-AC-3 5.1 raw", "raw.eac3", "5.1(side)", 6, "-c:a eac3 -b:a 448k", tones_5_1},
      {"AAC mono in M4A", "mono.m4a", "mono", 1, "-c:a aac -b:a 128k", {mono_centre}},
      {"AAC stereo in M4A", "stereo.m4a", "stereo", 2, "-c:a aac -b:a 256k", {front_left}},
      // Back surrounds, as FFmpeg's "5.1" has them.
      {"AAC 5.1 in M4A", "aac51.m4a", "5.1", 6, "-c:a aac -b:a 512k", tones_5_1},
      // Decodes with no channel layout at all, six channels in FFmpeg's order.
      {"AAC 5.1(side) in M4A", "side.m4a", "5.1(side)", 6, "-c:a aac -b:a 512k", tones_5_1},
      // Packed 32-bit integer samples; a back pair behind the sides.
      {"FLAC 7.1", "surround.flac", "7.1", 8, "-c:a flac", tones_7_1},
      // Planar 32-bit integer samples.
      {"ALAC 5.1 in M4A", "alac.m4a", "5.1", 6, "-c:a alac", tones_5_1},
      {"Opus stereo", "stereo.opus", "stereo", 2, "-c:a libopus -b:a 256k", {front_left}},
  };
  const std::size_t count = std::size(cases);
  const quelt::test::TempDir temp;

  struct Encoded {
    std::filesystem::path file;
    Outcome encode;
    Outcome decode;
    std::uintmax_t decoded_frames = 0;
  };
  std::vector<Encoded> encoded(count);
  run_side_by_side(count, [&](std::size_t i) {
    const EncodeCase& c = cases[i];
    const std::filesystem::path folder = temp / ("source-" + std::to_string(i));
    std::filesystem::create_directories(folder);
    Encoded& e = encoded[i];
    e.file = folder / c.file;
    std::vector<std::string> encode{ffmpeg.string(), "-nostdin", "-v",          "error", "-f",
                                    "lavfi",         "-i",       tone_source(c)};
    for (std::string& option : split(c.codec, ' '))
      encode.push_back(std::move(option));
    encode.push_back(e.file.string());
    e.encode = quelt::test::run_captured(encode);
    if (e.encode.code != 0) return;
    // FFmpeg's own decode of the file gives the frame count the capture must hold.
    const std::filesystem::path decoded = folder / "decoded.f32";
    e.decode = quelt::test::run_captured({ffmpeg.string(), "-nostdin", "-v", "error", "-i",
                                          e.file.string(), "-map", "0:a:0", "-ac", "1", "-c:a",
                                          "pcm_f32le", "-f", "f32le", decoded.string()});
    if (e.decode.code == 0) e.decoded_frames = std::filesystem::file_size(decoded) / 4;
  });
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(encoded[i].encode.code, 0) << cases[i].name << ": " << encoded[i].encode.err;
    ASSERT_EQ(encoded[i].decode.code, 0) << cases[i].name << ": " << encoded[i].decode.err;
    ASSERT_GT(encoded[i].decoded_frames, window_first + window_frames) << cases[i].name;
  }

  struct Device {
    const char* uid;
    int channels;
  };
  const Device devices[] = {{"null-7.1.4", 12}, {"null-stereo", 2}};
  struct Capture {
    Outcome outcome;
    std::vector<float> samples;
  };
  std::vector<Capture> captures(count * 2);
  run_side_by_side(count * 2, [&](std::size_t k) {
    const std::filesystem::path folder = temp / ("capture-" + std::to_string(k));
    std::filesystem::create_directories(folder);
    const std::filesystem::path cap = folder / "cap.f32";
    captures[k].outcome =
        run_playtap(folder, {encoded[k / 2].file.string(), "--device", devices[k % 2].uid, "--out",
                             cap.string(), "--volume", "0"});
    if (std::filesystem::exists(cap)) captures[k].samples = read_floats(cap);
  });

  for (std::size_t k = 0; k < count * 2; ++k) {
    const EncodeCase& c = cases[k / 2];
    const Device& device = devices[k % 2];
    SCOPED_TRACE(std::string(c.name) + " on " + device.uid);
    const Capture& got = captures[k];
    ASSERT_EQ(got.outcome.code, 0) << got.outcome.err;
    const std::string frames = std::to_string(encoded[k / 2].decoded_frames);
    EXPECT_TRUE(got.outcome.out.starts_with("{\"channels\":" + std::to_string(device.channels) +
                                            ",\"sample_rate\":48000,\"frames\":" + frames +
                                            ",\"tap_frames_received\":" + frames + ","))
        << got.outcome.out;
    ASSERT_EQ(got.samples.size(),
              encoded[k / 2].decoded_frames * static_cast<std::size_t>(device.channels));
    for (const Tone& tone : c.tones) {
      const std::vector<double> want = expected_columns(tone.speaker, device.channels);
      for (int column = 0; column < device.channels; ++column) {
        SCOPED_TRACE("tone of " + std::to_string(tone.frequency_hz) + " Hz in column " +
                     std::to_string(column));
        const double level_db = 20.0 * std::log10(amplitude_at(got.samples, device.channels, column,
                                                               tone.frequency_hz) /
                                                      tone_amplitude +
                                                  1e-12);
        const double weight = want[static_cast<std::size_t>(column)];
        // Lossy codecs keep a lone tone within a fraction of a decibel and leak far below
        // -50 dB into other channels.
        if (weight > 0.0) {
          EXPECT_NEAR(level_db, 20.0 * std::log10(weight), 1.0);
        } else {
          EXPECT_LT(level_db, -50.0);
        }
      }
    }
  }
}

}  // namespace
