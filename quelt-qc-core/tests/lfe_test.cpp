#include "lfe/lfe.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::lfe {
namespace {

constexpr double minus_infinity = -std::numeric_limits<double>::infinity();

class LfeAnalyze : public ::testing::Test {
 protected:
  // A file whose channel 3 (the LFE of a 5.1 order) carries `lfe`; the others are silent.
  std::pair<std::filesystem::path, wav::WavInfo> write(const std::vector<double>& lfe,
                                                       std::uint32_t sample_rate = 48000,
                                                       std::uint16_t channel_count = 6) {
    std::vector<std::vector<double>> channels(channel_count, std::vector<double>(lfe.size(), 0.0));
    channels[3] = lfe;
    const auto path =
        temp_.write("lfe.wav", test::pcm_wave(test::SampleFormat::float32, channel_count,
                                              sample_rate, test::interleave(channels))
                                   .bytes());
    auto info = wav::open(path);
    EXPECT_TRUE(info.has_value());
    return {path, info.value_or(wav::WavInfo{})};
  }

  test::TempDir temp_;
};

TEST_F(LfeAnalyze, FindsAFullScaleTone) {
  const auto [path, info] = write(test::sine(1000, 0, 48000, 48000 * 2));
  const auto report = analyze_lfe(path, info, 3);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->channel_index, 3u);
  EXPECT_NEAR(report->total_rms_db, -3.01, 0.01);
  EXPECT_NEAR(report->peak_dbfs.value(), 0.0, 0.001);
  EXPECT_NEAR(report->hf_ratio_db.value(), 0.0, 0.05);  // 1 kHz passes the 200 Hz high-pass
  EXPECT_NEAR(report->above_400hz_peak_dbfs.value(), 0.0, 0.5);
  EXPECT_NEAR(report->above_400hz_peak_hz.value(), 1000.0, 5.859375);
}

TEST_F(LfeAnalyze, ContentWellBelow400HzReadsOnlyLeakage) {
  const auto [path, info] = write(test::sine(50, -6, 48000, 48000 * 2));
  const auto report = analyze_lfe(path, info, 3);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_LT(report->hf_ratio_db.value(), -40.0);  // 4th-order Butterworth: −48 dB at 50 Hz
  // What reaches 400 Hz is the window leakage of the cut-on and cut-off at the file's ends.
  EXPECT_LT(report->above_400hz_peak_dbfs.value(), -50.0);
  EXPECT_GE(report->above_400hz_peak_hz.value(), 398.4375);  // bin 68, the first searched
}

TEST_F(LfeAnalyze, SilenceAndNanOnlyGiveNoFigures) {
  const std::vector<double> silent(48000, 0.0);
  const std::vector<double> nan_only(48000, std::numeric_limits<double>::quiet_NaN());
  for (const auto* lfe : {&silent, &nan_only}) {
    SCOPED_TRACE(lfe == &silent ? "silence" : "NaN only");
    const auto [path, info] = write(*lfe);
    const auto report = analyze_lfe(path, info, 3);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->total_rms_db, minus_infinity);
    EXPECT_EQ(json::to_string(*report),
              R"({"channel_index":3,"total_rms_db":null,"hf_ratio_db":null,"peak_dbfs":null,)"
              R"("above_400hz_peak_dbfs":null,"above_400hz_peak_hz":null})");
  }
}

TEST_F(LfeAnalyze, AFileShorterThanHalfAFrameStillGetsASpectrum) {
  const auto [path, info] = write(test::sine(1000, -6, 48000, 1000));  // N/2 = 2048
  const auto report = analyze_lfe(path, info, 3);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  ASSERT_TRUE(report->above_400hz_peak_dbfs.has_value());
  EXPECT_NEAR(report->above_400hz_peak_hz.value(), 1000.0, 50.0);
}

TEST_F(LfeAnalyze, RefusesAnIndexPastTheChannelsBeforeReading) {
  const auto [path, info] = write(std::vector<double>(10, 0.1), 48000, 12);
  EXPECT_EQ(analyze_lfe(path, info, 12).error().text(),
            "LFE channel index 12 out of range (file has 12 channels)");
  EXPECT_EQ(analyze_lfe("/nonexistent.wav", info, 12).error().text(),
            "LFE channel index 12 out of range (file has 12 channels)");
}

TEST_F(LfeAnalyze, RefusesARateWhoseFrameWouldNotFitInMemory) {
  // 4 GHz would ask for frames of 2^29 samples: 25 GB of buffers.
  const auto [path, info] = write(std::vector<double>(10, 0.1), 4000000000u);
  EXPECT_EQ(analyze_lfe(path, info, 3).error().text(),
            "sample rate 4000000000 Hz is too high for the LFE spectrum");
}

TEST_F(LfeAnalyze, ARateBelowOneSampleFramesStaysBounded) {
  // 10 Hz gives one-sample frames; the analysis still runs to the end of the file.
  const auto [path, info] = write(test::sine(1, -6, 10, 100000), 10);
  const auto report = analyze_lfe(path, info, 3);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_TRUE(report->peak_dbfs.has_value());
  EXPECT_FALSE(report->above_400hz_peak_dbfs.has_value());
}

TEST(LfeFrameLength, FollowsTheSampleRate) {
  const std::pair<double, std::uint64_t> cases[] = {
      {32000, 4096},   {44100, 4096},   {48000, 4096}, {88200, 8192}, {96000, 8192},
      {176400, 16384}, {192000, 16384}, {0, 1},        {17, 1},       {18, 2},
  };
  for (const auto& [rate, length] : cases) {
    SCOPED_TRACE(rate);
    EXPECT_EQ(frame_length(rate), length);
  }
}

TEST(LfePeakSpectrum, StartsAtTheBinHolding400Hz) {
  const PeakSpectrum at48(frame_length(48000), 48000);
  EXPECT_EQ(at48.bin_width_hz(), 5.859375);
  EXPECT_EQ(at48.start_bin(), 68u);
  const PeakSpectrum at44(frame_length(44100), 44100);
  EXPECT_EQ(at44.bin_width_hz(), 5.38330078125);
  EXPECT_EQ(at44.start_bin(), 74u);
}

TEST(LfePeakSpectrum, FramesStartHalfAFrameBeforeTheFirstSample) {
  // An impulse at sample 0 sits at the centre of the first frame, where the window is 1: its
  // flat spectrum reads 2/Σw at every bin, and the first bin searched wins the tie.
  PeakSpectrum spectrum(16, 16000);
  spectrum.push(1.0);
  for (int i = 0; i < 7; ++i)
    spectrum.push(0.0);
  EXPECT_EQ(spectrum.max_magnitude(), 2.0 / 8.0);
  EXPECT_EQ(spectrum.max_bin(), spectrum.start_bin());
}

}  // namespace
}  // namespace quelt::lfe
