// Writes the files the browser tests drop on the page: a small dynamic ADM BWF master (a
// four-channel bed and two moving objects, three seconds of noise), a plain stereo WAV (three
// seconds of a tone) and a text file named .wav; and for the encode check a 7.1.4 ADM master (a
// 7.1 bed and four still objects at the top speakers, four seconds of noise) with the same
// twelve tracks as a 7.1.4 float WAV (its channel mask says which is which), from which ffmpeg
// makes the "encodes".
// Usage: quelt_e2e_fixtures FOLDER
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/axml.hpp"
#include "support/signals.hpp"
#include "support/wave_builder.hpp"

namespace {

using namespace quelt;

constexpr std::uint32_t sample_rate = 48000;
constexpr std::size_t frames = 3 * sample_rate;

void write_adm_master(const std::filesystem::path& path) {
  const auto block = [](std::string rtime, std::string duration, std::array<float, 3> at) {
    test::AxmlBlock b;
    b.rtime = std::move(rtime);
    b.duration = std::move(duration);
    b.position = at;
    return b;
  };
  const auto start = block("00:00:00.00000", "00:00:01.50000", {-1, 1, 0});
  const auto end = block("00:00:01.50000", "00:00:01.50000", {1, -1, 0.5F});
  const auto high = block("00:00:00.00000", "00:00:03.00000", {0, 0.5F, 1});
  const auto adm = test::AxmlBuilder()
                       .bed("M+030")
                       .bed("M-030")
                       .bed("M+000")
                       .bed("LFE1")
                       .object("Flyover", {start, end})
                       .object("Halo", {high});
  std::vector<std::vector<double>> channels;
  test::Noise noise(7);
  for (std::size_t track = 0; track < adm.tracks(); ++track) {
    channels.push_back(track == 3 ? test::sine(60, -20, sample_rate, frames)
                                  : noise.samples(frames, -18));
  }
  const auto interleaved = test::interleave(channels);
  const auto channel_count = static_cast<std::uint16_t>(adm.tracks());
  test::WaveBuilder()
      .fmt(test::fmt_plain(1, channel_count, sample_rate, 24))
      .chunk("chna", adm.chna().bytes())
      .chunk("axml",
             [&] {
               const auto text = adm.text();
               return test::Bytes(text.begin(), text.end());
             }())
      .data(test::encode_samples(test::SampleFormat::int24, interleaved))
      .write(path);
}

// The 7.1.4 master, and its twelve tracks as a WAV in the speaker order of the WAVE channel
// mask: the back pair before the side pair.
void write_encode_master(const std::filesystem::path& master, const std::filesystem::path& layout) {
  constexpr std::size_t encode_frames = 4 * sample_rate;
  const auto still = [](std::array<float, 3> at) {
    test::AxmlBlock b;
    b.rtime = "00:00:00.00000";
    b.position = at;
    return b;
  };
  test::AxmlBuilder adm;
  for (const char* label : {"M+030", "M-030", "M+000", "LFE1", "M+090", "M-090", "M+135", "M-135"})
    adm.bed(label);
  adm.object("Ltf", {still({-1, 1, 1})})
      .object("Rtf", {still({1, 1, 1})})
      .object("Ltr", {still({-1, -1, 1})})
      .object("Rtr", {still({1, -1, 1})});
  std::vector<std::vector<double>> channels;
  test::Noise noise(11);
  for (std::size_t track = 0; track < adm.tracks(); ++track) {
    channels.push_back(track == 3 ? test::sine(60, -20, sample_rate, encode_frames)
                                  : noise.samples(encode_frames, -18));
  }
  const auto interleaved = test::interleave(channels);
  test::adm_master(adm.text(), adm.chna(), test::SampleFormat::float32, 12, interleaved)
      .write(master);
  // FL FR FC LFE BL BR SL SR TFL TFR TBL TBR
  constexpr std::uint32_t mask_714 = 0x2D63F;
  constexpr std::array<std::size_t, 12> from_bus = {0, 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11};
  std::vector<std::vector<double>> in_mask_order;
  for (const std::size_t column : from_bus)
    in_mask_order.push_back(channels[column]);
  test::WaveBuilder()
      .fmt(test::fmt_extensible(3, 12, sample_rate, 32, mask_714))
      .data(test::encode_samples(test::SampleFormat::float32, test::interleave(in_mask_order)))
      .write(layout);
}

void write_stereo(const std::filesystem::path& path) {
  const auto tone = test::sine(1000, -16, sample_rate, frames);
  test::pcm_wave(test::SampleFormat::int24, 2, sample_rate,
                 test::interleave(std::vector{tone, tone}))
      .write(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quelt_e2e_fixtures FOLDER\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  write_adm_master(folder / "e2e_adm_master.wav");
  write_stereo(folder / "e2e_stereo.wav");
  write_encode_master(folder / "e2e_encode_master.wav", folder / "e2e_encode_714.wav");
  std::ofstream(folder / "notes.wav") << "Mix notes: vocals up 1 dB in the bridge.\n";
  return 0;
}
