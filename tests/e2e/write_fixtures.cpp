// Writes the files the browser tests drop on the page: a small dynamic ADM BWF master (a
// four-channel bed and two moving objects, three seconds of noise), a plain stereo WAV (three
// seconds of a tone) and a text file named .wav. With --album, an album folder instead: four
// tracks, each an ADM master of that kind with its stereo master (the third one's stereo master
// mixed 6 dB quieter than the rest), a trailer named .mp4 that is no film and the same text file.
// Usage: quelt_e2e_fixtures [--album] FOLDER
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/axml.hpp"
#include "support/signals.hpp"
#include "support/wave_builder.hpp"

namespace {

using namespace quelt;

constexpr std::uint32_t sample_rate = 48000;
constexpr std::size_t frames = 3 * sample_rate;

void write_adm_master(const std::filesystem::path& path, std::uint64_t seed = 7) {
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
  test::Noise noise(seed);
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

void write_stereo(const std::filesystem::path& path, double level_dbfs = -16) {
  const auto tone = test::sine(1000, level_dbfs, sample_rate, frames);
  test::pcm_wave(test::SampleFormat::int24, 2, sample_rate,
                 test::interleave(std::vector{tone, tone}))
      .write(path);
}

void write_notes(const std::filesystem::path& path) {
  std::ofstream(path) << "Mix notes: vocals up 1 dB in the bridge.\n";
}

void write_album(const std::filesystem::path& folder) {
  struct Track {
    const char* stem;
    double stereo_dbfs;
  };
  constexpr std::array<Track, 4> tracks = {
      {{"01 Opening", -16}, {"02 Night Drive", -16.5}, {"03 Interlude", -22}, {"04 Home", -15.5}}};
  std::uint64_t seed = 11;
  for (const Track& track : tracks) {
    write_adm_master(folder / (std::string(track.stem) + " ADM.wav"), seed++);
    write_stereo(folder / (std::string(track.stem) + ".wav"), track.stereo_dbfs);
  }
  std::ofstream(folder / "trailer.mp4") << "not a film\n";
  write_notes(folder / "notes.wav");
}

}  // namespace

int main(int argc, char** argv) {
  const bool album = argc == 3 && std::string_view(argv[1]) == "--album";
  if (argc != 2 && !album) {
    std::fputs("usage: quelt_e2e_fixtures [--album] FOLDER\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[argc - 1];
  std::filesystem::create_directories(folder);
  if (album) {
    write_album(folder);
    return 0;
  }
  write_adm_master(folder / "e2e_adm_master.wav");
  write_stereo(folder / "e2e_stereo.wav");
  write_notes(folder / "notes.wav");
  return 0;
}
