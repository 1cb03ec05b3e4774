// Writes the files the browser tests drop on the page: a small dynamic ADM BWF master (a
// four-channel bed and two moving objects, three seconds of noise), a plain stereo WAV (three
// seconds of a tone) and a text file named .wav; and in the subfolder me_review, apart from the
// files a folder run takes, the sources of an M&E review: a 5.1 printmaster and M&E and a mono
// dialogue guide of eight seconds with BWF starts, whose M&E carries the guide in its centre
// from 1 s to 2 s and in its side left from 5 s to 6 s, and a guide at 44.1 kHz that the review
// refuses. With --album, an album folder instead: four tracks, each an ADM master of that kind
// with its stereo master (the third one's stereo master mixed 6 dB quieter than the rest), a
// trailer named .mp4 that is no film and the same text file.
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

// Eight seconds of noise "dialogue" in the guide; the M&E's own channels carry quieter noise of
// their own, except where the guide bleeds into them. The printmaster is the M&E with the guide
// in its centre.
void write_me_review(const std::filesystem::path& folder) {
  constexpr std::size_t length = 8 * sample_rate;
  constexpr std::uint64_t start = 86'400ULL * sample_rate;  // BWF start: one day past midnight
  const auto dialogue = test::Noise(31).samples(length, -20);
  std::vector<std::vector<double>> me;
  for (std::uint64_t channel = 0; channel < 6; ++channel)
    me.push_back(test::Noise(40 + channel).samples(length, -26));
  const auto bleed = [&](std::size_t channel, std::size_t from_s, std::size_t to_s, double gain) {
    for (std::size_t i = from_s * sample_rate; i < to_s * sample_rate; ++i)
      me[channel][i] = gain * dialogue[i];
  };
  bleed(2, 1, 2, -0.5);  // centre, inverted at -6 dB
  bleed(4, 5, 6, 0.7);   // side left
  auto printmaster = me;
  for (std::size_t i = 0; i < length; ++i)
    printmaster[2][i] += dialogue[i];

  const auto five_one = [&](const std::filesystem::path& path,
                            const std::vector<std::vector<double>>& channels) {
    test::WaveBuilder()
        .fmt(test::fmt_extensible(1, 6, sample_rate, 24, 0x60F))
        .chunk("bext", test::bext_payload(start))
        .data(test::encode_samples(test::SampleFormat::int24, test::interleave(channels)))
        .write(path);
  };
  five_one(folder / "me_printmaster.wav", printmaster);
  five_one(folder / "me_stem.wav", me);
  test::WaveBuilder()
      .fmt(test::fmt_plain(1, 1, sample_rate, 16))
      .chunk("bext", test::bext_payload(start))
      .data(test::encode_samples(test::SampleFormat::int16, dialogue))
      .write(folder / "me_guide.wav");
  test::WaveBuilder()
      .fmt(test::fmt_plain(1, 1, 44100, 16))
      .data(test::encode_samples(test::SampleFormat::int16, std::vector<double>(44100, 0.0)))
      .write(folder / "me_guide_44k.wav");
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
  std::filesystem::create_directories(folder / "me_review");
  write_me_review(folder / "me_review");
  return 0;
}
