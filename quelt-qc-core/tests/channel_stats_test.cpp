/*
 * Runs analyze_channels on small WAVE files written to a temporary directory and checks the RMS
 * and peak levels in dB that come back, one entry per channel. Each test builds the bytes, opens
 * the file with wav::open and passes that result on with the same path. One test covers the levels
 * and their JSON form, the other a file that is cut short.
 */
#include "channel_stats/channel_stats.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::channel_stats {
namespace {

constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(ChannelStatsAnalyze, ReadsNoLevelOverNonFiniteSamplesAndSilenceAsMinusInfinity) {
  // Channel 0: a −6 dBFS sine; 1: zeros; 2: NaN only; 3: 0.5 between NaN and infinities; 4: zeros
  // and one +inf.
  const auto tone = test::sine(1000, -6, 48000, 4800);
  std::vector<std::vector<double>> channels(5);
  channels[0] = tone;
  channels[1] = std::vector<double>(4800, 0.0);
  channels[2] = std::vector<double>(4800, nan);
  for (std::size_t i = 0; i < 4800; ++i) {
    // Index 2 gives -inf and index 5 gives +inf, so both signs occur. The finite 0.5 samples
    // between them must not yield a level.
    channels[3].push_back(i % 3 == 0 ? 0.5 : (i % 3 == 1 ? nan : (i % 2 ? inf : -inf)));
  }
  channels[4] = std::vector<double>(4800, 0.0);
  channels[4][2400] = inf;
  const test::TempDir temp;
  const auto path = temp.write(
      "in.wav",
      test::pcm_wave(test::SampleFormat::float32, 5, 48000, test::interleave(channels)).bytes());
  const auto info = wav::open(path);
  ASSERT_TRUE(info.has_value());

  const auto stats = analyze_channels(path, *info);
  ASSERT_TRUE(stats.has_value()) << stats.error().text();
  ASSERT_EQ(stats->rms_db.size(), 5u);
  // About -6 - 3.01 = -9.01 dB.
  EXPECT_NEAR(stats->rms_db[0], -6.0 - 10 * std::log10(2.0), 1e-4);  // a sine's RMS: peak/√2
  EXPECT_NEAR(stats->peak_db[0], -6.0, 1e-4);
  EXPECT_EQ(stats->rms_db[1], minus_infinity);
  EXPECT_EQ(stats->peak_db[1], minus_infinity);
  // A channel that holds a NaN or an infinity has no level, not that of silence.
  for (const std::size_t c : {2, 3, 4}) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(std::isnan(stats->rms_db[c]));
    EXPECT_TRUE(std::isnan(stats->peak_db[c]));
  }

  const auto text = json::to_string(*stats);
  EXPECT_TRUE(text.starts_with(R"({"rms_db":[)"));
  // JSON has no infinity or NaN, so silent channel 1 and the three non-finite channels all become
  // null.
  EXPECT_NE(text.find(R"(,null,null,null,null],"peak_db":[)"), std::string::npos);
}

TEST(ChannelStatsAnalyze, PassesReadErrorsOnUnchanged) {
  const test::TempDir temp;
  // The chunk declares 400 bytes and holds 4. Opening still succeeds, and the error comes up only
  // when the samples are read.
  const auto path = temp.write(
      "short.wav",
      test::WaveBuilder()
          .fmt(test::fmt_plain(1, 2, 48000, 16))
          .chunk(test::Chunk{.id = "data", .payload = {0, 0, 0, 0}, .declared_size = 400})
          .bytes());
  const auto info = wav::open(path);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(analyze_channels(path, *info).error().text(), "failed to fill whole buffer");
}

}  // namespace
}  // namespace quelt::channel_stats
