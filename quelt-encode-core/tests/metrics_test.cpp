#include "encode/metrics/metrics.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "support/encode_signals.hpp"
#include "support/signals.hpp"

namespace quelt::encode::metrics {
namespace {

using types::MasterPcm;

constexpr std::uint32_t rate = 48000;

// The steady-state gain of a filter for a unit sine of `hz` (a whole number of periods a
// second), from the RMS of its output over the second second.
double sine_gain(Butterworth4::Kind kind, double corner, double hz) {
  Butterworth4 filter(kind, corner, rate);
  const auto sine = test::sine(hz, 0.0, rate, 2 * rate);
  double squares = 0;
  for (std::size_t i = 0; i < sine.size(); ++i) {
    const double y = filter.run(sine[i]);
    if (i >= rate) squares += y * y;
  }
  return std::sqrt(2.0 * squares / rate);
}

// A digital Butterworth response of order 4: the analog one at the bilinear-warped frequency.
double butterworth_db(double corner, double hz, bool low_pass) {
  const double ratio =
      std::tan(std::numbers::pi * hz / rate) / std::tan(std::numbers::pi * corner / rate);
  return -10.0 * std::log10(1.0 + std::pow(low_pass ? ratio : 1.0 / ratio, 8));
}

TEST(MetricsButterworth4, UsesTheCookbookBiquadsOfTheTwoPolePairs) {
  // At a quarter of the rate, w0 = π/2: cos w0 = 0 and sin w0 = 1, so α = 1/2Q and each
  // coefficient reads off by hand.
  for (const auto kind : {Butterworth4::Kind::low_pass, Butterworth4::Kind::high_pass}) {
    SCOPED_TRACE(kind == Butterworth4::Kind::low_pass ? "low-pass" : "high-pass");
    const Butterworth4 filter(kind, rate / 4.0, rate);
    const double two_q[] = {1.082392200292394, 2.613125929752754};
    const Butterworth4::Biquad* stages[] = {&filter.first(), &filter.second()};
    for (int s = 0; s < 2; ++s) {
      const double alpha = 1.0 / two_q[s];
      const double a0 = 1.0 + alpha;
      const double sign = kind == Butterworth4::Kind::low_pass ? 1.0 : -1.0;
      EXPECT_NEAR(stages[s]->b0, 0.5 / a0, 1e-15);
      EXPECT_NEAR(stages[s]->b1, sign / a0, 1e-15);
      EXPECT_NEAR(stages[s]->b2, 0.5 / a0, 1e-15);
      EXPECT_NEAR(stages[s]->a1, 0.0, 1e-15);
      EXPECT_NEAR(stages[s]->a2, (1.0 - alpha) / a0, 1e-15);
    }
  }
  // Direct form I from rest: the impulse response starts b0·b0', then b0·b1' + b1·b0' − …
  const Butterworth4 low(Butterworth4::Kind::low_pass, 1000, rate);
  const auto response = lowpass4(std::vector<double>{1, 0, 0}, 1000, rate);
  const auto& p = low.first();
  const auto& q = low.second();
  const double y1_first = p.b1 - p.a1 * p.b0;
  EXPECT_EQ(response[0], q.b0 * p.b0);
  EXPECT_NEAR(response[1], q.b0 * y1_first + q.b1 * p.b0 - q.a1 * (q.b0 * p.b0), 1e-18);
}

TEST(MetricsButterworth4, HasTheButterworthResponse) {
  using enum Butterworth4::Kind;
  // −3.01 dB at the corner, flat in the pass band, 24 dB per octave beyond.
  struct Case {
    Butterworth4::Kind kind;
    double hz;
  };
  const Case cases[] = {{low_pass, 1000},   {high_pass, 1000}, {low_pass, 100},
                        {high_pass, 10000}, {low_pass, 4000},  {high_pass, 250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    EXPECT_NEAR(20 * std::log10(sine_gain(c.kind, 1000, c.hz)),
                butterworth_db(1000, c.hz, c.kind == low_pass), 0.01);
  }
  EXPECT_NEAR(butterworth_db(1000, 1000, true), -3.0103, 1e-4);
  EXPECT_EQ(highpass4(std::vector<double>(5, 0.0), 8000, rate), std::vector<double>(5, 0.0));
}

TEST(MetricsLoudness, MetersOneChannelAtFullWeight) {
  // A 997 Hz sine at −20 dBFS peak reads −23.0 LUFS on a front channel (−20 − 3.01 + 0.0x).
  const auto sine = test::sine(997, -20.0, rate, 5 * rate);
  const std::vector<float> samples(sine.begin(), sine.end());
  const Loudness l = loudness(samples, rate);
  ASSERT_TRUE(l.integrated_lufs && l.true_peak_dbtp);
  EXPECT_NEAR(*l.integrated_lufs, -23.0, 0.05);
  EXPECT_NEAR(*l.true_peak_dbtp, -20.0, 0.05);

  const Loudness silent = loudness(std::vector<float>(rate, 0.0f), rate);
  EXPECT_FALSE(silent.integrated_lufs || silent.true_peak_dbtp);
  EXPECT_FALSE(loudness({}, rate).integrated_lufs);
  const Loudness refused = loudness(samples, 3);  // no meter at 3 Hz
  EXPECT_FALSE(refused.integrated_lufs || refused.true_peak_dbtp);
}

align::Alignment alignment_of(std::int64_t lag, double gain_db) {
  align::Alignment a{.lag_samples = lag, .gain_db = gain_db};
  a.per_channel_lag_samples.fill(lag);
  a.per_channel_gain_db.fill(gain_db);
  a.lag_unreliable[capture::lfe_column] = true;
  return a;
}

TEST(MetricsMeasure, ACompensatedCopyLeavesNoResidual) {
  const MasterPcm master = test::noise_master(3 * rate, rate);
  const double six_db = -20.0 * std::log10(0.5);
  const auto capture = test::capture_of(master, {.lag = 4800, .gain = 2.0});
  const auto channels = measure(master, capture, alignment_of(4800, six_db));
  ASSERT_EQ(channels.size(), 12u);
  for (std::size_t column = 0; column < 12; ++column) {
    SCOPED_TRACE(column);
    const ChannelMetrics& c = channels[column];
    EXPECT_EQ(c.index, column);
    EXPECT_EQ(c.label, capture::bus_labels[column]);
    EXPECT_EQ(c.map_unverified, column >= 6);
    EXPECT_EQ(c.lag_samples, 4800);
    EXPECT_EQ(c.lag_unreliable, column == 3);
    EXPECT_EQ(c.gain_db, six_db);
    EXPECT_EQ(c.lufs_delta, 0.0);
    EXPECT_EQ(c.true_peak_delta_db, 0.0);
    EXPECT_EQ(c.rms_delta_db, 0.0);
    EXPECT_FALSE(c.master_silent);
    EXPECT_EQ(c.residual_db, -200.0);
    for (const auto& band : c.residual_bands_db)
      EXPECT_EQ(band, -200.0);
    EXPECT_EQ(c.correlation, 1.0);
    ASSERT_TRUE(c.master_lufs && c.master_true_peak_dbtp && c.master_rms_dbfs);
  }
}

TEST(MetricsMeasure, ASilentMasterChannelHasNoRatios) {
  MasterPcm master = test::noise_master(2 * rate, rate);
  const auto capture = test::capture_of(master, {});
  test::set_column(master, 2, {});  // C silent in the master only
  test::set_column(master, 7, {});
  const auto c = measure_column(master, capture, alignment_of(0, 0.0), 2);
  EXPECT_TRUE(c.master_silent);
  EXPECT_FALSE(c.master_lufs || c.master_true_peak_dbtp || c.master_rms_dbfs);
  EXPECT_FALSE(c.lufs_delta || c.true_peak_delta_db || c.rms_delta_db || c.residual_db);
  for (const auto& band : c.residual_bands_db)
    EXPECT_FALSE(band.has_value());
  EXPECT_TRUE(c.capture_lufs && c.capture_true_peak_dbtp && c.capture_rms_dbfs);
  EXPECT_EQ(c.correlation, 0.0);

  // Silent on both sides; and a silent capture of a sounding master, whose residual is the
  // master itself.
  const auto both = measure_column(master, test::capture_of(master, {}), alignment_of(0, 0.0), 7);
  EXPECT_TRUE(both.master_silent);
  EXPECT_FALSE(both.capture_rms_dbfs);
  MasterPcm muted = master;
  std::fill(muted.samples.begin(), muted.samples.end(), 0.0f);
  const auto lost = measure_column(master, test::capture_of(muted, {}), alignment_of(0, 0.0), 0);
  EXPECT_FALSE(lost.master_silent);
  EXPECT_EQ(lost.residual_db, 0.0);
  EXPECT_EQ(lost.correlation, 0.0);
  EXPECT_FALSE(lost.capture_rms_dbfs || lost.capture_lufs);
}

TEST(MetricsMeasure, ComparesOnlyWhereBothSidesHaveFrames) {
  const MasterPcm master = test::noise_master(rate, rate);
  // A capture that leads by more than it holds, or lags past the master's end: nothing overlaps.
  for (const std::int64_t lag :
       {-2 * static_cast<std::int64_t>(rate), 3 * static_cast<std::int64_t>(rate)}) {
    SCOPED_TRACE(lag);
    const auto capture = test::capture_of(master, {.lag = 0, .frames = rate});
    const auto c = measure_column(master, capture, alignment_of(lag, 0.0), 0);
    EXPECT_TRUE(c.master_silent);
    EXPECT_FALSE(c.master_rms_dbfs || c.capture_rms_dbfs || c.residual_db);
    EXPECT_EQ(c.correlation, 0.0);
  }
}

TEST(MetricsMeasure, TheLfeColumnUsesItsOwnGain) {
  const MasterPcm master = test::noise_master(2 * rate, rate);
  auto capture = test::capture_of(master, {.lag = 48});
  for (std::size_t f = 0; f < capture.frames; ++f)
    capture.samples[f * 12 + 3] *= 0.5f;  // LFE 6 dB down, the rest as it was
  auto a = alignment_of(48, 0.0);
  a.per_channel_gain_db[3] = -20.0 * std::log10(2.0);
  const auto lfe = measure_column(master, capture, a, 3);
  EXPECT_EQ(lfe.residual_db, -200.0);
  EXPECT_EQ(lfe.gain_db, a.per_channel_gain_db[3]);
  ASSERT_TRUE(lfe.lufs_delta);
  EXPECT_EQ(*lfe.lufs_delta, 0.0);
  // Another column with the same own gain still takes the bed gain.
  a.per_channel_gain_db[0] = a.per_channel_gain_db[3];
  EXPECT_EQ(measure_column(master, capture, a, 0).residual_db, -200.0);
}

TEST(MetricsMeasure, AMasterBandWithoutContentIsMeasuredAgainstWhatIsLeft) {
  // A master column low-passed at 2 kHz still has a tiny >8k band after the filter's skirt, so
  // that band is measured; only a band that filters to exact zeros is absent.
  MasterPcm master = test::noise_master(rate, rate);
  test::set_column(master, 0, lowpass4(test::column_of(master, 0), 2000, rate));
  MasterPcm capture_side = master;
  test::set_column(capture_side, 0, lowpass4(test::column_of(master, 0), 1000, rate));
  const auto c =
      measure_column(master, test::capture_of(capture_side, {}), alignment_of(0, 0.0), 0);
  ASSERT_TRUE(c.residual_bands_db[3].has_value());
  EXPECT_GT(*c.residual_bands_db[3], -200.0);
}

}  // namespace
}  // namespace quelt::encode::metrics
