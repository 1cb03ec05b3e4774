#include "encode/align/align.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/encode_signals.hpp"
#include "support/signals.hpp"

namespace quelt::encode::align {
namespace {

using types::MasterPcm;

constexpr std::uint32_t rate = 48000;
constexpr std::uint64_t ten_seconds = 10 * rate;

Alignment aligned(const MasterPcm& master, const capture::Capture& capture) {
  auto a = align(master, capture);
  if (!a) {
    ADD_FAILURE() << types::block_text(a.error());
    return {};
  }
  return *a;
}

// The coarse correlation of a "no_alignment" block, or NaN when the capture aligned.
double refused_with(const MasterPcm& master, const capture::Capture& capture) {
  const auto a = align(master, capture);
  if (a) return std::nan("");
  const auto* block = std::get_if<types::NoAlignment>(&a.error());
  return block != nullptr ? block->coarse_correlation : std::nan("");
}

TEST(AlignEnvelope, IsTheRmsOfTheMonoSumPerHop) {
  EXPECT_EQ(hop_samples(48000), 240);
  EXPECT_EQ(hop_samples(44100), 221);  // 220.5 rounds away from zero
  EXPECT_EQ(hop_samples(96000), 480);
  EXPECT_EQ(hop_samples(0), 0);
  // Two channels at 400 Hz (a hop of 2): sums 3, 1 | -2, 2 | 4, the last hop partial.
  const std::vector<float> samples = {1, 2, 0.5f, 0.5f, -1, -1, 1, 1, 3, 1};
  const auto env = envelope(samples, 2, 5, 400);
  ASSERT_EQ(env.size(), 3u);
  EXPECT_EQ(env[0], std::sqrt(5.0));
  EXPECT_EQ(env[1], std::sqrt(4.0));
  EXPECT_EQ(env[2], 4.0);
  EXPECT_TRUE(envelope(samples, 2, 0, 400).empty());
  EXPECT_TRUE(envelope(samples, 2, 5, 0).empty());
}

TEST(AlignMedian, TakesTheUpperMiddle) {
  EXPECT_EQ(median({}), std::nullopt);
  EXPECT_EQ(median({7}), 7);
  EXPECT_EQ(median({3, 1, 2}), 2);
  EXPECT_EQ(median({102, 100, 101, 100}), 101);
}

TEST(Align, FindsTheDelayAndTheLevelOfACopy) {
  const MasterPcm master = test::noise_master(ten_seconds, rate);
  struct Case {
    const char* name;
    test::CaptureShape shape;
    std::int64_t lag;
    double lag_ms;
    double gain_db;
  };
  const Case cases[] = {
      {"100 ms late", {.lag = 4800}, 4800, 100.0, 0.0},
      {"early", {.lag = -4321}, -4321, -90.020833333333329, 0.0},
      {"twice as loud", {.lag = 4800, .gain = 2.0}, 4800, 100.0, 6.0205999132796242},
      {"at a quarter", {.lag = 17, .gain = 0.25}, 17, 17000.0 / 48000.0, -12.041199826559248},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Alignment a = aligned(master, test::capture_of(master, c.shape));
    EXPECT_EQ(a.lag_samples, c.lag);
    EXPECT_DOUBLE_EQ(a.lag_ms, c.lag_ms);
    EXPECT_EQ(a.lag_dispersion, 0);
    EXPECT_FALSE(a.per_channel_lag);
    EXPECT_NEAR(a.gain_db, c.gain_db, 1e-9);
    EXPECT_GT(a.coarse_corr, 0.99);
    for (std::size_t column = 0; column < columns; ++column) {
      SCOPED_TRACE(column);
      EXPECT_EQ(a.per_channel_lag_samples[column], c.lag);
      EXPECT_NEAR(a.per_channel_gain_db[column], c.gain_db, 1e-9);
      EXPECT_EQ(a.lag_unreliable[column], column == capture::lfe_column);
      if (column == capture::lfe_column) {
        EXPECT_EQ(a.fine_corr[column], 0.0);
      } else {
        EXPECT_NEAR(a.fine_corr[column], 1.0, 1e-9);
      }
    }
    EXPECT_EQ(a.dialnorm_db, std::nullopt);
  }
}

TEST(Align, RefusesWhatDoesNotLookLikeTheSameProgramme) {
  const MasterPcm master = test::noise_master(ten_seconds, rate);
  MasterPcm silent = master;
  std::fill(silent.samples.begin(), silent.samples.end(), 0.0f);
  // Steady noise has a level envelope with nothing in common with the programme's.
  const MasterPcm other = test::steady_noise_master(ten_seconds, rate, 2);
  const double unrelated = refused_with(master, test::capture_of(other, {.lag = 4800}));
  EXPECT_LT(unrelated, 0.5);
  EXPECT_GT(std::fabs(unrelated), 0.0);

  EXPECT_EQ(refused_with(silent, test::capture_of(master, {})), 0.0);
  EXPECT_EQ(refused_with(master, test::capture_of(silent, {})), 0.0);
  EXPECT_EQ(refused_with(master, test::capture_of(master, {.frames = 0})), 0.0);
  // A master of one frame has an envelope of one value, which does not vary.
  MasterPcm one = test::noise_master(1, rate);
  EXPECT_EQ(refused_with(one, test::capture_of(one, {})), 0.0);
}

TEST(Align, TakesTheMedianOfTheBedAndKeepsOwnLagsOnlyBeyondOneSample) {
  const MasterPcm noise = test::noise_master(ten_seconds, rate);
  // Only L, R, C and Ls carry sound, at lags 100, 100, 101 and 102.
  MasterPcm four = noise;
  for (std::size_t column : {3, 5, 6, 7, 8, 9, 10, 11})
    test::set_column(four, column, {});
  const Alignment spread_one =
      aligned(four, test::capture_of(four, {.lag = 100, .extra_lag = {0, 0, 1, 0, 2}}));
  EXPECT_EQ(spread_one.lag_samples, 101);
  EXPECT_EQ(spread_one.lag_dispersion, 1);
  EXPECT_FALSE(spread_one.per_channel_lag);
  for (const auto lag : spread_one.per_channel_lag_samples)
    EXPECT_EQ(lag, 101);
  EXPECT_TRUE(spread_one.lag_unreliable[5]);  // silent in the window
  EXPECT_EQ(spread_one.fine_corr[5], 0.0);

  // Rs three samples late: the reliable columns keep their own lags, LFE follows the global one.
  std::array<std::int64_t, 12> rs_late{};
  rs_late[5] = 3;
  const Alignment spread_three =
      aligned(noise, test::capture_of(noise, {.lag = 4800, .extra_lag = rs_late}));
  EXPECT_EQ(spread_three.lag_samples, 4800);
  EXPECT_EQ(spread_three.lag_dispersion, 3);
  EXPECT_TRUE(spread_three.per_channel_lag);
  for (std::size_t column = 0; column < columns; ++column) {
    EXPECT_EQ(spread_three.per_channel_lag_samples[column], column == 5 ? 4803 : 4800) << column;
  }
  EXPECT_NEAR(spread_three.per_channel_gain_db[5], 0.0, 1e-9);  // measured at its own lag
}

TEST(Align, LetsTheHeightsDecideWhenTheBedIsSilent) {
  MasterPcm heights = test::noise_master(ten_seconds, rate);
  for (std::size_t column = 0; column < 8; ++column)
    test::set_column(heights, column, {});
  const Alignment a = aligned(heights, test::capture_of(heights, {.lag = 960, .gain = 0.5}));
  EXPECT_EQ(a.lag_samples, 960);
  for (std::size_t column = 0; column < columns; ++column)
    EXPECT_EQ(a.lag_unreliable[column], column < 8) << column;
  // Without a bed to measure the gain on, it stays at 0 dB (not −0); the heights have their own.
  EXPECT_EQ(a.gain_db, 0.0);
  EXPECT_FALSE(std::signbit(a.gain_db));
  EXPECT_NEAR(a.per_channel_gain_db[9], -6.0205999132796242, 1e-9);
  EXPECT_EQ(a.per_channel_gain_db[0], 0.0);
}

TEST(Align, NarrowsTheFineWindowToWhatTheCaptureHolds) {
  // A 2-second master late by 4,800 samples in a capture no longer than the master: the whole
  // master does not fit the capture, half of it does.
  const MasterPcm master = test::noise_master(2 * rate, rate);
  const Alignment a = aligned(master, test::capture_of(master, {.lag = 4800, .frames = 2 * rate}));
  EXPECT_EQ(a.lag_samples, 4800);
  EXPECT_EQ(a.lag_unreliable[0], false);
  // With less than a hop of room past the coarse lag no window fits at all.
  EXPECT_FALSE(std::isnan(
      refused_with(master, test::capture_of(master, {.lag = 4800, .frames = 4800 + 200}))));
}

TEST(AlignWindowLag, NeedsRoomOnBothSidesAndSoundInTheMaster) {
  const MasterPcm master = test::noise_master(rate, rate);
  const auto capture = test::capture_of(master, {.lag = 1000});
  const auto found = window_lag(master, capture, 0, 1000, 20000, 1000);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->lag, 1000);
  EXPECT_NEAR(found->correlation, 1.0, 1e-12);
  // The search reaches one hop either side of the centre, and no further.
  EXPECT_EQ(window_lag(master, capture, 0, 1000, 20000, 1000 - 240).value_or(WindowLag{}).lag,
            1000);
  EXPECT_NE(window_lag(master, capture, 0, 1000, 20000, 1000 - 241).value_or(WindowLag{}).lag,
            1000);

  EXPECT_FALSE(window_lag(master, capture, 0, 1000, 0, 1000));       // no window
  EXPECT_FALSE(window_lag(master, capture, 0, -1, 20000, 1000));     // before the master
  EXPECT_FALSE(window_lag(master, capture, 0, 40000, 8001, 1000));   // past the master's end
  EXPECT_FALSE(window_lag(master, capture, 0, 0, 20000, 239));       // before the capture
  EXPECT_FALSE(window_lag(master, capture, 0, 27761, 20000, 1000));  // past the capture's end
  EXPECT_TRUE(window_lag(master, capture, 0, 27760, 20000, 1000));
  MasterPcm quiet = master;
  test::set_column(quiet, 0, {});
  EXPECT_FALSE(window_lag(quiet, capture, 0, 1000, 20000, 1000));
}

TEST(AlignLeastSquaresGain, IsAbsentUnlessPositiveAndFinite) {
  const MasterPcm master = test::noise_master(rate / 10, rate);
  const std::array<std::int64_t, 12> lags{};
  const std::size_t l[] = {0};
  EXPECT_DOUBLE_EQ(*least_squares_gain(master, test::capture_of(master, {.gain = 4}), l, lags),
                   0.25);
  MasterPcm inverted = master;
  for (float& s : inverted.samples)
    s = -s;
  EXPECT_FALSE(least_squares_gain(master, test::capture_of(inverted, {}), l, lags));
  EXPECT_FALSE(least_squares_gain(master, test::capture_of(master, {.gain = 0}), l, lags));
  // Lags that leave no overlap leave nothing to fit.
  std::array<std::int64_t, 12> beyond{};
  beyond[0] = static_cast<std::int64_t>(master.frames);
  EXPECT_FALSE(least_squares_gain(master, test::capture_of(master, {}), l, beyond));
}

// The probe's windows in a master of only column 0 at 8 kHz, where the geometry in seconds is
// the same as at any other rate and the signals stay small.
constexpr std::uint32_t probe_rate = 8000;

MasterPcm l_only_master(double seconds) {
  const auto frames = static_cast<std::uint64_t>(std::llround(seconds * probe_rate));
  MasterPcm master{
      .samples = std::vector<float>(frames * 12), .frames = frames, .sample_rate = probe_rate};
  test::set_column(master, 0, test::Noise(7).samples(frames, -12));
  return master;
}

Alignment global_lag(std::int64_t lag) {
  return Alignment{.lag_samples = lag};
}

TEST(AlignLagConstancy, NeedsFiftyFourSecondsOfMaster) {
  const auto short_master = l_only_master(53.9);
  const auto short_probe = check_lag_constancy(
      short_master, test::capture_of(short_master, {.lag = 300}), global_lag(300));
  ASSERT_TRUE(short_probe.has_value());
  EXPECT_EQ(short_probe->status, ProbeStatus::skipped);
  EXPECT_EQ(short_probe->reason,
            "capture is 53.9 s; the lag-constancy probe needs 54.0 s (2 s head + 5 x 10 s windows "
            "+ 2 s tail), so continuity was NOT checked");
  EXPECT_EQ(short_probe->windows_checked, 0u);

  // At 54 s the five windows touch: the last ends 2 s before the master's end, so the capture
  // needs a hop beyond that.
  const auto master = l_only_master(54.0);
  const auto probe =
      check_lag_constancy(master, test::capture_of(master, {.lag = 300}), global_lag(300));
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->status, ProbeStatus::probed);
  EXPECT_EQ(probe->reason, std::nullopt);
  EXPECT_EQ(probe->windows_checked, 5u);
}

TEST(AlignLagConstancy, BlocksAtTheFirstWindowWhoseLagDiffers) {
  const auto master = l_only_master(120.0);
  // Windows start at 2.0, 28.5, 55.0, 81.5 and 108.0 s; each capture is late by 300 samples
  // and then by `step` more from the given second on (within the 40-sample hop of 8 kHz that
  // each window searches), and the alignment found `global`.
  struct Case {
    const char* name;
    double step_at_seconds;
    std::int64_t step;
    std::int64_t global;
    double at_window_seconds;
    std::int64_t window_lag;
  };
  const Case cases[] = {
      {"grows at 40 s, found around the middle", 40, 25, 325, 2.0, 300},
      {"grows at 80 s", 80, 25, 300, 81.5, 325},
      {"grows at 100 s", 100, 25, 300, 108.0, 325},
      {"one sample", 20, 1, 301, 2.0, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto capture = test::capture_of(
        master, {.lag = 300,
                 .step_at_frame = static_cast<std::int64_t>(c.step_at_seconds * probe_rate),
                 .lag_step = c.step});
    const auto probe = check_lag_constancy(master, capture, global_lag(c.global));
    ASSERT_FALSE(probe.has_value());
    const auto* dropout = std::get_if<types::CaptureDropout>(&probe.error());
    ASSERT_NE(dropout, nullptr);
    EXPECT_EQ(dropout->sidecar_dropouts, 0u);
    EXPECT_EQ(dropout->at_window_seconds, c.at_window_seconds);
    EXPECT_EQ(dropout->window_lag_samples, c.window_lag);
    EXPECT_EQ(dropout->global_lag_samples, c.global);
  }
}

TEST(AlignLagConstancy, CountsTheWindowsThatCouldBeMeasured) {
  auto gaps = l_only_master(120.0);
  auto l = test::column_of(gaps, 0);
  for (const double from : {28.0, 81.0}) {  // silence over the second and fourth windows
    const auto first = static_cast<std::size_t>(from * probe_rate);
    std::fill(l.begin() + static_cast<std::ptrdiff_t>(first),
              l.begin() + static_cast<std::ptrdiff_t>(first + 11 * probe_rate), 0.0);
  }
  test::set_column(gaps, 0, l);
  const auto partial =
      check_lag_constancy(gaps, test::capture_of(gaps, {.lag = -50}), global_lag(-50));
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->status, ProbeStatus::probed);
  EXPECT_EQ(partial->reason, "3 of 5 windows could be measured; the rest were unusable");
  EXPECT_EQ(partial->windows_checked, 3u);

  auto silent = l_only_master(60.0);
  test::set_column(silent, 0, {});
  const auto none = check_lag_constancy(silent, test::capture_of(silent, {}), global_lag(0));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->status, ProbeStatus::skipped);
  EXPECT_EQ(none->reason,
            "no probe window could be measured (silent or unusable material), so continuity was "
            "NOT checked");
  EXPECT_EQ(none->windows_checked, 0u);
}

}  // namespace
}  // namespace quelt::encode::align
