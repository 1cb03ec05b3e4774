// Writes the files the browser tests drop on the page: a small dynamic ADM BWF master (a
// four-channel bed and two moving objects, three seconds of noise), a plain stereo WAV (three
// seconds of a tone) and a text file named .wav; in the subfolder me_review, apart from the
// files a folder run takes, the sources of an M&E review: a 5.1 printmaster and M&E and a mono
// dialogue guide of eight seconds with BWF starts, whose M&E carries the guide in its centre
// from 1 s to 2 s and in its side left from 5 s to 6 s, and a guide at 44.1 kHz that the review
// refuses; in the subfolder tour, the ADM master again with a `dbmd` chunk (dialnorm -24 dB,
// automatic trims), whose facts call for every step of the guided tour; in the subfolder wave64,
// the ADM master again as Sony Wave64, which a delivery refuses; and in the subfolder
// encode, for the encode check, a 7.1.4 ADM master (a 7.1 bed and
// four still objects at the top speakers, four seconds of noise) with the same twelve tracks as
// a 7.1.4 float WAV (its channel mask says which is which), from which ffmpeg makes the
// "encodes". With --album, an album folder instead: four tracks, each an ADM master of that kind
// with its stereo master (the third one's stereo master mixed 6 dB quieter than the rest), a
// trailer named .mp4 that is no film, the same text file and a stereo master whose name is
// Latin-1, not UTF-8. In the subfolder nonfinite, a 32-bit float 5.1 WAV whose left channel
// holds one NaN at 0.5 s, and a 32-bit float ADM master (a stereo bed) whose right channel holds
// one NaN at 0.5 s. With --silent-objects, alone, a
// master whose last two of four objects hold only zeros.
// Usage: quelt_e2e_fixtures [--album] FOLDER | quelt_e2e_fixtures --silent-objects FILE
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/axml.hpp"
#include "support/dbmd.hpp"
#include "support/signals.hpp"
#include "support/wave_builder.hpp"

namespace {

using namespace quelt;

constexpr std::uint32_t sample_rate = 48000;
constexpr std::size_t frames = 3 * sample_rate;

// With `dbmd`, the chunk follows the audio; `wave64` writes Sony Wave64 instead of RIFF.
void write_adm_master(const std::filesystem::path& path, std::uint64_t seed = 7,
                      const std::optional<test::Bytes>& dbmd = std::nullopt, bool wave64 = false) {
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
  test::WaveBuilder wave = wave64 ? test::WaveBuilder::wave64() : test::WaveBuilder();
  wave.fmt(test::fmt_plain(1, channel_count, sample_rate, 24))
      .chunk("chna", adm.chna().bytes())
      .chunk("axml",
             [&] {
               const auto text = adm.text();
               return test::Bytes(text.begin(), text.end());
             }())
      .data(test::encode_samples(test::SampleFormat::int24, interleaved));
  if (dbmd) wave.chunk("dbmd", *dbmd);
  wave.write(path);
}

// Dialnorm -24 dB (segment 7) and nine automatic trims for the two objects (segment 10).
test::Bytes dbmd_chunk() {
  test::Segment10 atmos;
  atmos.bypass = {0, 0};
  atmos.binaural = {0, 0};
  return test::DbmdBuilder()
      .segment(7, test::dbmd_segment7(0x14, 24))
      .segment(10, test::dbmd_segment10(atmos))
      .end()
      .bytes();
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

void write_stereo(const std::filesystem::path& path, double level_dbfs = -16) {
  const auto tone = test::sine(1000, level_dbfs, sample_rate, frames);
  test::pcm_wave(test::SampleFormat::int24, 2, sample_rate,
                 test::interleave(std::vector{tone, tone}))
      .write(path);
}

void write_nan_51(const std::filesystem::path& path) {
  std::vector<std::vector<double>> channels(6, test::sine(1000, -20, sample_rate, frames));
  channels[0][sample_rate / 2] = std::numeric_limits<double>::quiet_NaN();
  test::pcm_wave(test::SampleFormat::float32, 6, sample_rate, test::interleave(channels))
      .write(path);
}

void write_nan_adm(const std::filesystem::path& path) {
  test::AxmlBuilder doc;
  doc.bed("M+030").bed("M-030");
  std::vector<std::vector<double>> channels(2, test::sine(1000, -20, sample_rate, frames));
  channels[1][sample_rate / 2] = std::numeric_limits<double>::quiet_NaN();
  test::adm_master(doc.text(), doc.chna(), test::SampleFormat::float32, 2,
                   test::interleave(channels))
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
  write_stereo(folder / "05 Caf\xE9.wav");  // a Latin-1 name, which the album cannot use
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
  if (argc == 3 && std::string_view(argv[1]) == "--silent-objects") {
    const std::filesystem::path file = argv[2];
    std::filesystem::create_directories(file.parent_path());
    write_silent_objects(file);
    return 0;
  }
  const bool album = argc == 3 && std::string_view(argv[1]) == "--album";
  if (argc != 2 && !album) {
    std::fputs(
        "usage: quelt_e2e_fixtures [--album] FOLDER | quelt_e2e_fixtures --silent-objects FILE\n",
        stderr);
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
  std::filesystem::create_directories(folder / "tour");
  write_adm_master(folder / "tour" / "e2e_dbmd_master.wav", 7, dbmd_chunk());
  std::filesystem::create_directories(folder / "wave64");
  write_adm_master(folder / "wave64" / "e2e_adm_master.w64", 7, std::nullopt, true);
  std::filesystem::create_directories(folder / "encode");
  write_encode_master(folder / "encode" / "e2e_encode_master.wav",
                      folder / "encode" / "e2e_encode_714.wav");
  std::filesystem::create_directories(folder / "nonfinite");
  write_nan_51(folder / "nonfinite" / "e2e_nan_51.wav");
  write_nan_adm(folder / "nonfinite" / "e2e_nan_adm.wav");
  return 0;
}
