// Writes the files the browser tests drop on the page: a small dynamic ADM BWF master (a
// four-channel bed and two moving objects, three seconds of noise), a plain stereo WAV (three
// seconds of a tone) and a text file named .wav; or, alone, a master whose last two of four
// objects hold only zeros.
// Usage: quelt_e2e_fixtures FOLDER | quelt_e2e_fixtures --silent-objects FILE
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

void write_silent_objects(const std::filesystem::path& path) {
  auto doc = test::AxmlBuilder().bed("M+030").bed("M-030").bed("M+000").bed("LFE1");
  const char* names[] = {"Lead", "Pad", "Spare FX", "Spare Vox"};
  for (std::size_t o = 0; o < 4; ++o) {
    test::AxmlBlock block;
    block.rtime = "00:00:00.00000";
    block.duration = "00:00:03.00000";
    block.position = std::array<float, 3>{o % 2 == 0 ? -0.5F : 0.5F, 0.5F, 0};
    doc.object(names[o], {block});
  }
  std::vector<std::vector<double>> channels;
  test::Noise noise(11);
  for (std::size_t track = 0; track < doc.tracks(); ++track) {
    channels.push_back(track >= 6 ? std::vector<double>(frames, 0.0) : noise.samples(frames, -20));
  }
  test::adm_master(doc.text(), doc.chna(), test::SampleFormat::int24,
                   static_cast<std::uint16_t>(doc.tracks()), test::interleave(channels))
      .write(path);
}

void write_stereo(const std::filesystem::path& path) {
  const auto tone = test::sine(1000, -16, sample_rate, frames);
  test::pcm_wave(test::SampleFormat::int24, 2, sample_rate,
                 test::interleave(std::vector{tone, tone}))
      .write(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--silent-objects") {
    const std::filesystem::path file = argv[2];
    std::filesystem::create_directories(file.parent_path());
    write_silent_objects(file);
    return 0;
  }
  if (argc != 2) {
    std::fputs("usage: quelt_e2e_fixtures FOLDER | quelt_e2e_fixtures --silent-objects FILE\n",
               stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  write_adm_master(folder / "e2e_adm_master.wav");
  write_stereo(folder / "e2e_stereo.wav");
  std::ofstream(folder / "notes.wav") << "Mix notes: vocals up 1 dB in the bridge.\n";
  return 0;
}
