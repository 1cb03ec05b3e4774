/*
 * Tests the stereo mode from the file name to the finished report. The small checks for extension,
 * channel count, display name and duration are tested alone; then measure_stereo runs on WAV files
 * written to a temporary folder. Its steps come in a fixed order: extension, opening the WAV, ADM
 * chunks, channel count, loudness, platform previews. Files that break several rules at once show
 * which refusal wins. Expected loudness comes from loudness::measure on the same file, so these
 * tests cover how the parts are joined and not the loudness figures themselves.
 */
#include "stereo/stereo.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "loudness/loudness.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"
#include "wav/wav.hpp"

namespace quelt::stereo {
namespace {

TEST(StereoCheckExtension, AcceptsWaveExtensionsInAnyCase) {
  // The last path has a dot in its folder name as well; only the extension of the final component
  // counts.
  for (const char* path : {"mix.wav", "/masters/Mix.WAV", "a.Bwf", "b.w64", "c.d/e.wav"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(check_extension(path).has_value());
  }
}

TEST(StereoCheckExtension, RefusesOtherFilesWithTheirMessage) {
  const std::string none =
      "Stereo mode reads WAV, BWF or W64 files only (this file has no extension).";
  const std::string container =
      "Stereo mode reads WAV, BWF or W64 files only. This file is a different container: check "
      "it in the QC tab.";
  struct Case {
    std::string path;
    std::string error;
  };
  // The first four have no usable extension: none at all, a dot only in the folder name, a name
  // that merely starts with a dot, and bytes that are not valid UTF-8. "master." differs from
  // these, having an extension that is empty after the dot. The extension is quoted in lower case,
  // and only the last one counts, so "master.wav.flac" is refused as .flac. MP4, M4A and IAMF
  // files get the message that points to the QC tab.
  const Case cases[] = {
      {"master", none},
      {"/folder.wav/master", none},
      {".wav", none},
      {"master.\xff\xfe", none},
      {"master.AIFF", "Stereo mode reads WAV, BWF or W64 files only (this file is .aiff)."},
      {"master.", "Stereo mode reads WAV, BWF or W64 files only (this file is .)."},
      {"master.wav.flac", "Stereo mode reads WAV, BWF or W64 files only (this file is .flac)."},
      {"master.Wäv", "Stereo mode reads WAV, BWF or W64 files only (this file is .wäv)."},
      {"movie.MP4", container},
      {"song.m4a", container},
      {"immersive.iamf", container},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto checked = check_extension(c.path);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), c.error);
  }
}

// Tries a count on each side of two, and checks that the message quotes the count found.
TEST(StereoCheckChannels, TakesTwoChannelsOnly) {
  EXPECT_TRUE(check_channels(2).has_value());
  EXPECT_EQ(check_channels(6).error(),
            "Stereo mode measures 2-channel files only (this file has 6 channels).");
  EXPECT_EQ(check_channels(1).error(),
            "Stereo mode measures 2-channel files only (this file has 1 channels).");
}

TEST(StereoReportFileName, LastValidComponentOrTheWholePath) {
  EXPECT_EQ(report_file_name("/masters/mix final.wav"), "mix final.wav");
  EXPECT_EQ(report_file_name("mix.wav"), "mix.wav");
  // A final component that is not valid UTF-8 cannot be shown as a name, so the whole path comes
  // back with its bytes unchanged.
  EXPECT_EQ(report_file_name("/masters/\xff.wav"), "/masters/\xff.wav");
  // The root has no final component, so the path itself is returned.
  EXPECT_EQ(report_file_name("/"), "/");
}

TEST(StereoDuration, CountsWholeFramesOnly) {
  struct Case {
    std::uint64_t data_size;
    std::uint16_t bits;
    std::uint16_t channels;
    std::uint32_t rate;
    double seconds;
  };
  // Seconds are whole frames divided by the rate. 144,000 bytes at 24 bits and 2 channels make
  // 144000 / 6 = 24,000 frames, and at 96,000 Hz that is 0.25 s. A rate of zero, no channels or
  // less than one byte per sample gives 0 and never a division by zero.
  const Case cases[] = {
      {192001, 16, 2, 48000, 1.0},  // 48,000 whole frames and one stray byte
      {288000, 24, 2, 48000, 1.0}, {144000, 24, 2, 96000, 0.25}, {1000, 16, 2, 0, 0.0},
      {1000, 4, 2, 48000, 0.0},  // fewer than 8 bits: no whole bytes per frame
      {1000, 16, 0, 48000, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_size);
    EXPECT_EQ(duration_s(c.data_size, c.bits, c.channels, c.rate), c.seconds);
  }
}

TEST(StereoReportJson, WritesThirteenKeysInOrder) {
  // Two ways to reach null are set up here: loudness_range_lu is NaN, and sample_peak_dbfs is left
  // out of the initializer.
  StereoReport report{.path = "/m/mix.wav",
                      .file_name = "mix.wav",
                      .channels = 2,
                      .sample_rate = 48000,
                      .bit_depth = 24,
                      .duration_s = 1.5,
                      .integrated_lufs = -20.0,
                      .loudness_range_lu = std::numeric_limits<double>::quiet_NaN(),
                      .true_peak_dbtp = -3.0};
  // Filled from the report's own figures, so the first platform below shows the gain of 2 dB that
  // belongs to -20 LUFS and -3 dBTP.
  report.platforms = stereo_platforms::preview_all(report.integrated_lufs, report.true_peak_dbtp);
  const auto parsed = json::Json::parse(json::to_string(report));
  std::vector<std::string> keys;
  // The order check relies on json::Json keeping keys as they were written; a JSON type that sorts
  // its keys would list them alphabetically.
  for (const auto& [key, value] : parsed.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "path", "file_name", "channels", "sample_rate", "bit_depth", "duration_s",
                      "integrated_lufs", "loudness_range_lu", "true_peak_dbtp", "sample_peak_dbfs",
                      "basis", "basis_note", "platforms"}));
  EXPECT_EQ(parsed["basis"], "stereo-direct");
  EXPECT_EQ(parsed["basis_note"],
            "Measured directly on the stereo PCM: ITU-R BS.1770-4 K-weighting and gating, true "
            "peak with 4x oversampling. No rendering, no gain applied, the file is not modified.");
  EXPECT_TRUE(parsed["loudness_range_lu"].is_null());
  EXPECT_TRUE(parsed["sample_peak_dbfs"].is_null());
  ASSERT_EQ(parsed["platforms"].size(), 8u);
  EXPECT_EQ(parsed["platforms"][0]["gain_db"], 2.0);
  EXPECT_TRUE(json::to_string(report).starts_with(
      R"j({"path":"/m/mix.wav","file_name":"mix.wav","channels":2,"sample_rate":48000,)j"
      R"j("bit_depth":24,"duration_s":1.5,"integrated_lufs":-20.0,"loudness_range_lu":null,)j"));
}

using test::SampleFormat;

// Interleaved stereo: a 1 kHz tone at `level_dbfs` on both channels.
std::vector<double> stereo_tone(double level_dbfs, std::size_t frames) {
  const auto tone = test::sine(1000, level_dbfs, 48000, frames);
  // frames counts per channel, so the result holds twice as many samples.
  return test::interleave(std::vector<std::vector<double>>{tone, tone});
}

// A 16-bit stereo file at 48 kHz of one second of tone and one stray byte: 192,001 data bytes.
test::Bytes one_second_and_a_byte() {
  test::Bytes data = test::encode_samples(SampleFormat::int16, stereo_tone(-20, 48000));
  data.push_back(0);
  return test::WaveBuilder().fmt(test::fmt_plain(1, 2, 48000, 16)).data(data).bytes();
}

TEST(StereoMeasure, MeasuresTheFileAsItIsAndPreviewsEveryPlatform) {
  const test::TempDir temp;
  // The capitals and the space show that the extension is matched in any case while the reported
  // name keeps its spelling.
  const auto path = temp.write("Mix Final.WAV", one_second_and_a_byte());
  // Taken before measuring and compared again at the end, to show that the file is left as it was.
  const auto before = test::read_file(path);

  const auto report = measure_stereo(path.string());
  ASSERT_TRUE(report.has_value()) << report.error().text();
  const auto wav = wav::open(path);
  ASSERT_TRUE(wav.has_value());
  // A second, direct measurement supplies the expected values, so a change to the loudness code
  // does not need new literals here.
  const auto direct = loudness::measure(path, *wav);
  ASSERT_TRUE(direct.has_value());
  // Without this guard two empty optionals would compare as equal below, and the test would pass
  // with nothing measured.
  ASSERT_TRUE(direct->integrated_lufs && direct->true_peak_dbtp);

  EXPECT_EQ(report->path, path.string());
  EXPECT_EQ(report->file_name, "Mix Final.WAV");
  EXPECT_EQ(report->channels, 2);
  EXPECT_EQ(report->sample_rate, 48000u);
  EXPECT_EQ(report->bit_depth, 16);
  EXPECT_EQ(report->duration_s, 1.0);  // 48,000 whole frames; the stray byte is not a frame
  EXPECT_EQ(report->integrated_lufs, direct->integrated_lufs);
  EXPECT_EQ(report->loudness_range_lu, direct->loudness_range_lu);
  EXPECT_EQ(report->true_peak_dbtp, direct->true_peak_dbtp);
  EXPECT_EQ(report->sample_peak_dbfs, direct->sample_peak_dbfs);
  EXPECT_EQ(report->basis, "stereo-direct");
  EXPECT_EQ(report->basis_note, stereo_basis_note);
  ASSERT_EQ(report->platforms.size(), 8u);
  const auto previews =
      stereo_platforms::preview_all(direct->integrated_lufs, direct->true_peak_dbtp);
  for (std::size_t i = 0; i < previews.size(); ++i) {
    SCOPED_TRACE(previews[i].id);
    // Comparing the JSON text covers every written field of a preview in one step.
    EXPECT_EQ(json::to_string(report->platforms[i]), json::to_string(previews[i]));
    EXPECT_NE(report->platforms[i].status, stereo_platforms::PreviewStatus::not_measurable);
  }
  EXPECT_EQ(test::read_file(path), before);
}

TEST(StereoMeasure, SilenceCannotBePreviewed) {
  const test::TempDir temp;
  // One second of digital silence: 48,000 frames of two zero samples.
  const auto path = temp.write(
      "silence.wav",
      test::pcm_wave(SampleFormat::int24, 2, 48000, std::vector<double>(2 * 48000, 0.0)).bytes());
  const auto report = measure_stereo(path.string());
  ASSERT_TRUE(report.has_value()) << report.error().text();
  // Zero amplitude has no finite level in decibels, so the peak is empty. That alone makes the
  // previews not measurable, yet the report itself succeeds.
  EXPECT_FALSE(report->true_peak_dbtp.has_value());
  ASSERT_EQ(report->platforms.size(), 8u);
  for (const auto& p : report->platforms) {
    SCOPED_TRACE(p.id);
    EXPECT_EQ(p.status, stereo_platforms::PreviewStatus::not_measurable);
  }
  EXPECT_EQ(report->platforms[0].reference_lufs, -14.0);
}

TEST(StereoMeasure, NanOrInfinityIsNoSilenceButAFaultThatSaysWhereItLies) {
  const test::TempDir temp;
  const std::vector<double> tone = test::sine(1000, -18, 48000, 48000);
  std::vector<double> samples = test::interleave(std::vector{tone, tone});
  // The samples are interleaved, so this is frame 12,000, second channel. 12000 / 48000 = 0.250 s,
  // which is the position the message gives, and channels are counted from 1 there.
  samples[2 * 12000 + 1] = -std::numeric_limits<double>::infinity();
  const auto path =
      temp.write("broken.wav", test::pcm_wave(SampleFormat::float32, 2, 48000, samples).bytes());
  const auto report = measure_stereo(path.string());
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(
      report.error().text(),
      "This file holds NaN or infinite samples (1 sample, the first on channel 2 at 0.250 s), "
      "so no loudness or peak can be measured.");
}

TEST(StereoMeasure, RefusesInTheOrderOfItsChecks) {
  const test::TempDir temp;
  // 4,800 frames are a tenth of a second and 19,200 bytes, far below the size that the chunk below
  // declares.
  const auto tone = test::encode_samples(SampleFormat::int16, stereo_tone(-20, 4800));
  const auto six_channels =
      test::encode_samples(SampleFormat::int16, std::vector<double>(6 * 4800, 0.0));
  // A data chunk that claims more than the file holds: measuring it would fail.
  const test::Chunk short_data{.id = "data", .payload = tone, .declared_size = 1000000};
  const std::string adm = std::string(adm_master_message);
  const std::string not_stereo =
      "Stereo mode measures 2-channel files only (this file has 6 channels).";
  struct Case {
    const char* what;
    const char* name;
    test::Bytes file;
    std::string error;
  };
  // Most rows break more than one rule or sit beside one that does, so the message shows which
  // check came first. With axml, the truncated data chunk still yields the ADM refusal, so nothing
  // was measured yet; the last row uses the same chunk without axml and gets the reading error.
  // Six channels with axml are refused as ADM, without it for their count. Either axml or chna
  // alone is enough, even with stub contents.
  const Case cases[] = {
      {"extension first, even for a WAVE file", "master.aiff",
       test::WaveBuilder().fmt(test::fmt_plain(1, 2, 48000, 16)).data(tone).bytes(),
       "Stereo mode reads WAV, BWF or W64 files only (this file is .aiff)."},
      {"no extension",
       "master",
       {},
       "Stereo mode reads WAV, BWF or W64 files only (this file has no extension)."},
      {"an MP4",
       "movie.mp4",
       {},
       "Stereo mode reads WAV, BWF or W64 files only. This file is a different container: check "
       "it in the QC tab."},
      {"stereo with axml, before any loudness", "atmos.wav",
       test::WaveBuilder()
           .fmt(test::fmt_plain(1, 2, 48000, 16))
           .chunk("axml", {'<', 'a', '/', '>'})
           .chunk(short_data)
           .bytes(),
       adm},
      {"chna alone", "atmos.bwf",
       test::WaveBuilder()
           .fmt(test::fmt_plain(1, 2, 48000, 16))
           .chunk("chna", {0, 0, 0, 0})
           .data(tone)
           .bytes(),
       adm},
      {"ADM before the channel count", "six.wav",
       test::WaveBuilder()
           .fmt(test::fmt_plain(1, 6, 48000, 16))
           .chunk("axml", {'<', 'a', '/', '>'})
           .data(six_channels)
           .bytes(),
       adm},
      {"six plain channels", "six.wav",
       test::WaveBuilder().fmt(test::fmt_plain(1, 6, 48000, 16)).data(six_channels).bytes(),
       not_stereo},
      {"loudness errors pass through", "short.wav",
       test::WaveBuilder().fmt(test::fmt_plain(1, 2, 48000, 16)).chunk(short_data).bytes(),
       "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A row without bytes gets a path to a file that is never created. It still ends in the
    // extension message, so that check looks at the name alone, before any attempt to open the
    // file.
    const auto path = c.file.empty() ? temp / c.name : temp.write(c.name, c.file);
    const auto report = measure_stereo(path.string());
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().text(), c.error);
  }
}

// The name has a valid extension but no file behind it, so the run gets past the first check and
// fails on opening.
TEST(StereoMeasure, PassesTheWaveReadersErrorThrough) {
  const test::TempDir temp;
  const auto missing = temp / "missing.wav";
  const auto report = measure_stereo(missing.string());
  ASSERT_FALSE(report.has_value());
  // Compares the whole error with the one wav::open gives for the same path, so the stereo mode
  // may not wrap or reword it.
  EXPECT_EQ(report.error(), wav::open(missing).error());
}

}  // namespace
}  // namespace quelt::stereo
