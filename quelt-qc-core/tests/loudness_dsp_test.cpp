// The loudness module's own signal processing, fed frames directly: the channel meters against
// libebur128, the renderer-compatible integrated and range meter, the measurement limiter and
// the 96 kHz decimator.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "loudness/channel_meters.hpp"
#include "loudness/flush_to_zero.hpp"
#include "loudness/limiter.hpp"
#include "loudness/loudness.hpp"
#include "loudness/measure_common.hpp"
#include "loudness/meter.hpp"
#include "loudness/renderer_integrated.hpp"
#include "pool/pool.hpp"
#include "support/signals.hpp"

namespace quelt::loudness {
namespace {

constexpr std::size_t columns = 12;

// 12-column frames with `column` carrying the samples and every other column silent.
std::vector<float> frames_on(std::size_t column, const std::vector<double>& samples) {
  std::vector<float> frames(samples.size() * columns, 0.0F);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    frames[i * columns + column] = static_cast<float>(samples[i]);
  }
  return frames;
}

// ---- the channel meters against libebur128 ----

// What a programme's test signal does over time.
enum class Signal : std::uint8_t {
  noise,     // steady noise, each channel at its own level
  bursts,    // loud, quiet and silent stretches: both gates and the range have work to do
  decay,     // noise, then digital silence long enough for the filters to decay to nothing
  extremes,  // full-scale squares, samples far above full scale, subnormal floats, NaN, ∞
  silence,   // digital silence
};

std::vector<float> programme(std::size_t channels, std::uint32_t rate, std::size_t frames,
                             Signal signal) {
  test::Noise noise(channels * 131 + rate);
  std::vector<float> out(channels * frames, 0.0F);
  const double seconds_per_frame = 1.0 / rate;
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) * seconds_per_frame;
    for (std::size_t c = 0; c < channels; ++c) {
      const double level = std::pow(10.0, (-6.0 - 2.5 * static_cast<double>(c % 12)) / 20.0);
      double x = noise.next() * level;
      switch (signal) {
        case Signal::noise:
          break;
        case Signal::bursts: {
          const double cycle = std::fmod(t + 0.37 * static_cast<double>(c), 4.1);
          x *= cycle < 1.7 ? 1.0 : cycle < 2.9 ? 0.003 : 0.0;
          break;
        }
        case Signal::decay:
          if (t > 2.3) x = 0.0;
          break;
        case Signal::extremes:
          if (c == 0) x = (f / 37) % 2 == 0 ? 1.0 : -1.0;
          if (c == 1) x = (f % 1000 < 500 ? 8.0 : -3.0) * noise.next();
          if (c == 2) x = 1e-41 * ((f % 3) - 1.0);
          if (c == 3 && f == frames / 2) x = std::numeric_limits<double>::quiet_NaN();
          if (c == 4 && f == frames / 3) x = std::numeric_limits<double>::infinity();
          break;
        case Signal::silence:
          x = 0.0;
          break;
      }
      out[f * channels + c] = static_cast<float>(x);
    }
  }
  return out;
}

std::uint64_t bits(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

TEST(LoudnessChannelMeters, ReadAsLibebur128ToTheLastBitOnAnyNumberOfThreads) {
  using D = Designation;
  const std::vector<D> bus_714(bus_714_designations.begin(), bus_714_designations.end());
  const std::vector<D> bed_51(bed_51_designations.begin(), bed_51_designations.end());
  // Every designation there is, the excluded one first.
  std::vector<D> every;
  for (int d = 0; d <= static_cast<int>(D::upper_rear_centre); ++d)
    every.push_back(static_cast<D>(d));
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::uint32_t peak_rate;  // nominal, for the true-peak oversampling
    std::vector<D> designations;
    double seconds;
    Signal signal;
  };
  const Case cases[] = {
      {"7.1.4 bus order, 48 kHz noise", 48000, 48000, bus_714, 7.31, Signal::noise},
      {"every designation, 44.1 kHz bursts", 44100, 48000, every, 12.34, Signal::bursts},
      {"5.1 at 96 kHz decaying to silence, 2x oversampling", 96000, 96000, bed_51, 9.05,
       Signal::decay},
      {"a rate whose ring holds 31 hops", 44104, 48000, {D::left, D::right}, 9.99, Signal::bursts},
      {"192 kHz: the true peak is the sample peak",
       192000,
       192000,
       {D::centre},
       3.3,
       Signal::noise},
      {"extremes", 48000, 48000, bed_51, 3.77, Signal::extremes},
      {"digital silence", 48000, 48000, {D::left, D::right}, 2.5, Signal::silence},
      {"22.05 kHz, no channel in the sum",
       22050,
       48000,
       {D::excluded, D::excluded},
       4.0,
       Signal::noise},
      {"16 Hz: a ring too short for short-term windows",
       16,
       48000,
       {D::left},
       400.0,
       Signal::bursts},
  };
  // Blocks of odd sizes, so that they cut the 100 ms hops anywhere.
  const std::size_t block_sizes[] = {1, 4799, 65536, 7, 4801, 30011};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t channels = c.designations.size();
    const auto frames = static_cast<std::size_t>(c.seconds * static_cast<double>(c.rate));
    const auto samples = programme(channels, c.rate, frames, c.signal);

    // The reference: one libebur128 state for the loudness, one for the peaks, as a measurement
    // used them.
    auto loudness = Meter::create(
        static_cast<std::uint32_t>(channels), c.rate,
        {.momentary = true, .short_term = true, .integrated = true, .loudness_range = true});
    auto peaks = Meter::create(static_cast<std::uint32_t>(channels), c.peak_rate,
                               {.momentary = true, .sample_peak = true, .true_peak = true});
    ASSERT_TRUE(loudness.has_value() && peaks.has_value());
    for (std::uint32_t ch = 0; ch < channels; ++ch) {
      ASSERT_TRUE(loudness->set_channel(ch, c.designations[ch]).has_value());
      ASSERT_TRUE(peaks->set_channel(ch, Designation::excluded).has_value());
    }
    ASSERT_TRUE(loudness->add_frames(samples).has_value());
    ASSERT_TRUE(peaks->add_frames(samples).has_value());
    ASSERT_TRUE(flush_true_peak_tail(*peaks, static_cast<std::uint32_t>(channels)).has_value());
    const double integrated = loudness->integrated_lufs().value();
    const double range = loudness->loudness_range_lu().value();

    for (const std::size_t workers : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << workers << " threads");
      auto meters = ChannelMeters::create(
          {.frame_channels = channels,
           .loudness = LoudnessSum{.designations = c.designations, .sample_rate = c.rate},
           .peak_channels = channels,
           .peak_nominal_rate = c.peak_rate},
          workers);
      ASSERT_TRUE(meters.has_value());
      pool::Team team(workers);
      std::size_t at = 0;
      for (std::size_t b = 0; at < frames; ++b) {
        const std::size_t n = std::min(block_sizes[b % std::size(block_sizes)], frames - at);
        meters->add_frames(std::span(samples).subspan(at * channels, n * channels), team);
        at += n;
      }
      meters->finish(team);
      EXPECT_EQ(bits(meters->integrated_lufs()), bits(integrated))
          << meters->integrated_lufs() << " against " << integrated;
      EXPECT_EQ(bits(meters->loudness_range_lu()), bits(range))
          << meters->loudness_range_lu() << " against " << range;
      for (std::uint32_t ch = 0; ch < channels; ++ch) {
        EXPECT_EQ(bits(meters->true_peak(ch)), bits(peaks->true_peak(ch).value())) << ch;
        EXPECT_EQ(bits(meters->sample_peak(ch)), bits(peaks->sample_peak(ch).value())) << ch;
      }
    }
  }
}

TEST(LoudnessChannelMeters, WideFramesMeteredInPiecesReadAsOnOneThread) {
  // 100 channels: on several threads a block is copied channel by channel in pieces, which must
  // change nothing against one thread reading the frames as they are.
  constexpr std::size_t channels = 100;
  constexpr std::size_t frames = 2 * 65536 + 999;
  const auto samples = programme(channels, 48000, frames, Signal::bursts);
  std::vector<Designation> designations(64, Designation::left);
  designations[3] = Designation::excluded;
  designations[7] = Designation::right_side;
  const auto run = [&](std::size_t workers) {
    auto meters = ChannelMeters::create(
        {.frame_channels = channels,
         .loudness = LoudnessSum{.designations = designations, .sample_rate = 48000},
         .peak_channels = channels,
         .peak_nominal_rate = 48000},
        workers);
    EXPECT_TRUE(meters.has_value());
    pool::Team team(workers);
    for (std::size_t at = 0; at < frames; at += 65536) {
      const std::size_t n = std::min<std::size_t>(65536, frames - at);
      meters->add_frames(std::span(samples).subspan(at * channels, n * channels), team);
    }
    meters->finish(team);
    return std::move(*meters);
  };
  const ChannelMeters one = run(1);
  const ChannelMeters four = run(4);
  ASSERT_LT(four.round_frames(), 65536u);
  EXPECT_EQ(bits(four.integrated_lufs()), bits(one.integrated_lufs()));
  EXPECT_EQ(bits(four.loudness_range_lu()), bits(one.loudness_range_lu()));
  for (std::size_t c = 0; c < channels; ++c) {
    EXPECT_EQ(bits(four.true_peak(c)), bits(one.true_peak(c))) << c;
    EXPECT_EQ(bits(four.sample_peak(c)), bits(one.sample_peak(c))) << c;
  }
}

TEST(LoudnessChannelMeters, RefusesWhatTheMeterCannotHoldWithTheCause) {
  const auto create = [](std::vector<Designation> designations, std::uint32_t rate) {
    const std::size_t channels = std::max<std::size_t>(designations.size(), 1);
    return ChannelMeters::create(
        {.frame_channels = channels,
         .loudness = LoudnessSum{.designations = std::move(designations), .sample_rate = rate},
         .peak_channels = channels},
        1);
  };
  EXPECT_EQ(create({}, 48000).error(), MeterError::invalid_channel_index);
  EXPECT_EQ(create(std::vector<Designation>(65, Designation::left), 48000).error(),
            MeterError::invalid_channel_index);
  EXPECT_EQ(create({Designation::left}, 15).error(), MeterError::invalid_sample_rate);
  EXPECT_EQ(create({Designation::left}, 2822401).error(), MeterError::invalid_sample_rate);
  EXPECT_TRUE(create(std::vector<Designation>(64, Designation::left), 16).has_value());
  EXPECT_TRUE(create({Designation::left}, 2822400).has_value());
}

TEST(LoudnessTruePeak, VectorAndPortableInterpolationAgree) {
  // Noise with a NaN and an infinity among it, from 32-bit samples as the meters see them.
  test::Noise noise(7);
  std::vector<double> x(24 + 1003);
  for (double& v : x)
    v = static_cast<float>(noise.next() * 1.3);
  x[300] = std::numeric_limits<double>::quiet_NaN();
  x[700] = -std::numeric_limits<double>::infinity();
  x[900] = 1e-41;
  const FlushToZero flush;
  for (const std::uint32_t nominal : {48000U, 96000U}) {
    SCOPED_TRACE(nominal);
    const Oversampling* oversampling = oversampling_for(nominal);
    ASSERT_NE(oversampling, nullptr);
    for (const std::size_t count : {0, 1, 5, 299, 1003}) {
      SCOPED_TRACE(count);
      EXPECT_EQ(oversampled_peak(*oversampling, x.data() + 24, count, 0.25F),
                oversampled_peak_portable(*oversampling, x.data() + 24, count, 0.25F));
    }
  }
  EXPECT_EQ(oversampling_for(192000), nullptr);
}

RendererLoudness renderer_loudness(const std::vector<float>& frames) {
  RendererIntegrated meter;
  meter.add_frames(frames);
  return meter.finish_with_range();
}

TEST(LoudnessSection, ColumnY0IsThePlainRecurrenceAndTheOthersFollowIt) {
  // Column y0 of the high-pass block: b = 1, −2, 1 and a1 = −1.9900475, a2 = 0.99007225.
  struct Case {
    const char* name;
    const Section::Coefficients* block;
  };
  const Case cases[] = {{"shelf", &shelf_coefficients}, {"high-pass", &high_pass_coefficients}};
  const auto input = test::Noise(7).samples(4096, -6.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& m = *c.block;
    Section section{.coefficients = c.block};
    // The same filter one sample at a time, in 64-bit floats.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double largest_gap = 0;
    for (std::size_t at = 0; at < input.size(); at += 4) {
      const std::array<float, 4> x = {
          static_cast<float>(input[at]), static_cast<float>(input[at + 1]),
          static_cast<float>(input[at + 2]), static_cast<float>(input[at + 3])};
      const auto s = section.state;
      // b0·x0 + b1·x[−1] + b2·x[−2] − a1·y[−1] − a2·y[−2]; the zero entries add nothing.
      const float y0 =
          (((m[0] * x[0] + m[16] * s[0]) + m[20] * s[1]) + m[24] * s[2]) + m[28] * s[3];
      const auto y = section.process(x);
      EXPECT_EQ(y[0], y0) << "block at " << at;
      for (std::size_t r = 0; r < 4; ++r) {
        const double plain =
            m[0] * static_cast<double>(x[r]) + m[16] * x1 + m[20] * x2 + m[24] * y1 + m[28] * y2;
        x2 = x1;
        x1 = x[r];
        y2 = y1;
        y1 = plain;
        largest_gap = std::max(largest_gap, std::abs(plain - y[r]));
      }
    }
    EXPECT_LT(largest_gap, 1e-3);
  }
}

TEST(LoudnessRendererIntegrated, TakesBlocksAndWindowsOnlyOn1024SampleBoundaries) {
  // A tone at one level up to `quiet_until` samples and 20 dB louder after it: a block that saw
  // any louder sample would raise the integrated loudness.
  const auto tone = test::sine(1000, -20, 48000, 48000 * 2);
  const auto louder = test::sine(1000, 0, 48000, 48000 * 2);
  auto signal = [&](std::size_t length, std::size_t quiet_until) {
    std::vector<double> s(tone.begin(), tone.begin() + static_cast<std::ptrdiff_t>(length));
    std::copy(louder.begin() + static_cast<std::ptrdiff_t>(quiet_until),
              louder.begin() + static_cast<std::ptrdiff_t>(length),
              s.begin() + static_cast<std::ptrdiff_t>(quiet_until));
    return frames_on(0, s);
  };
  const auto one_block = renderer_loudness(signal(19200, 19200));
  ASSERT_TRUE(one_block.integrated_lufs.has_value());
  EXPECT_EQ(one_block.loudness_range_lu, 0.0);

  struct Case {
    const char* name;
    std::size_t length;
    bool has_block;
  };
  const Case cases[] = {
      // rest 468 ≤ 512: the end is not rounded up to 19456.
      {"18900 samples, no block", 18900, false},
      // rest 568 > 512: the end rounds up to 19456, past the first block's due time, but the
      // fourth hop is not complete and the partial hop enters no block.
      {"19000 samples, fourth hop incomplete", 19000, false},
      // rest 868: the end rounds up to 19456 with four hops complete.
      {"19300 samples round up to the first block", 19300, true},
      // Taken at 19456 while streaming; the end rounds to 20480, short of 24000.
      {"20000 samples, still one block", 20000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The louder part starts after the first four hops, so only a further block could see it.
    const auto result = renderer_loudness(signal(c.length, std::min<std::size_t>(c.length, 19200)));
    if (!c.has_block) {
      EXPECT_FALSE(result.integrated_lufs.has_value());
      EXPECT_FALSE(result.loudness_range_lu.has_value());
      continue;
    }
    EXPECT_EQ(result.integrated_lufs, one_block.integrated_lufs);
    EXPECT_EQ(result.loudness_range_lu, 0.0);
  }
}

TEST(LoudnessRendererIntegrated, FewerThanFiveWindowsGiveRangeZero) {
  // Four windows (0.5 … 2 s) of a tone that rises by 20 dB: a range would be far from 0.
  auto samples = test::sine(1000, -40, 48000, 48000);
  const auto louder = test::sine(1000, -20, 48000, 48000);
  samples.insert(samples.end(), louder.begin(), louder.end());
  const auto result = renderer_loudness(frames_on(1, samples));
  ASSERT_TRUE(result.integrated_lufs.has_value());
  EXPECT_EQ(result.loudness_range_lu, 0.0);
}

TEST(LoudnessRendererIntegrated, SilenceGivesNeitherResult) {
  const auto result = renderer_loudness(std::vector<float>(48000 * 5 * columns, 0.0F));
  EXPECT_FALSE(result.integrated_lufs.has_value());
  EXPECT_FALSE(result.loudness_range_lu.has_value());
}

TEST(LoudnessRendererIntegrated, ASteadyLevelHasRangeZero) {
  const auto result = renderer_loudness(frames_on(2, test::sine(1000, -20, 48000, 48000 * 10)));
  ASSERT_TRUE(result.integrated_lufs.has_value());
  EXPECT_EQ(result.loudness_range_lu, 0.0);
}

TEST(LoudnessRendererIntegrated, RangeSpansTheLevelsOfTwoSteadyParts) {
  // 10 s at −40 dBFS then 10 s at −20 dBFS: the 10th percentile lies in the quiet part, the
  // 95th in the loud one, each in a bin of its own.
  auto samples = test::sine(1000, -40, 48000, 48000 * 10);
  const auto louder = test::sine(1000, -20, 48000, 48000 * 10);
  samples.insert(samples.end(), louder.begin(), louder.end());
  const auto result = renderer_loudness(frames_on(0, samples));
  ASSERT_TRUE(result.loudness_range_lu.has_value());
  EXPECT_NEAR(*result.loudness_range_lu, 20.0, 1e-3);
}

TEST(LoudnessRendererIntegrated, IgnoresTheLfeAndColumnsSixToEleven) {
  const std::size_t frames = 48000 * 4;
  test::Noise noise(3);
  std::vector<float> full(frames * columns);
  for (auto& s : full)
    s = static_cast<float>(noise.next() * 0.3);
  std::vector<float> bed_only = full;
  for (std::size_t f = 0; f < frames; ++f) {
    bed_only[f * columns + 3] = 0.0F;
    std::fill_n(bed_only.begin() + static_cast<std::ptrdiff_t>(f * columns + 6), 6, 0.0F);
  }
  const auto with_all = renderer_loudness(full);
  const auto without = renderer_loudness(bed_only);
  ASSERT_TRUE(with_all.integrated_lufs.has_value());
  EXPECT_EQ(with_all.integrated_lufs, without.integrated_lufs);
  EXPECT_EQ(with_all.loudness_range_lu, without.loudness_range_lu);
}

TEST(LoudnessRendererIntegrated, ReadsASteadyToneAHundredthAboveTheBs1770Meter) {
  // The shelf scaling and the factor 2 stand in for BS.1770's −0.691 dB: about +0.01 LU apart.
  const auto left = test::sine(1000, -18, 48000, 48000 * 20);
  const auto surround = test::sine(1000, -24, 48000, 48000 * 20);
  std::vector<float> frames(left.size() * columns, 0.0F);
  std::vector<float> six(left.size() * 6, 0.0F);
  for (std::size_t i = 0; i < left.size(); ++i) {
    frames[i * columns] = six[i * 6] = static_cast<float>(left[i]);
    frames[i * columns + 4] = six[i * 6 + 4] = static_cast<float>(surround[i]);
  }
  auto meter = Meter::create(6, 48000, {.integrated = true});
  ASSERT_TRUE(meter.has_value());
  ASSERT_TRUE(meter->add_frames(six).has_value());
  const double reference = meter->integrated_lufs().value();
  const auto ours = renderer_loudness(frames);
  ASSERT_TRUE(ours.integrated_lufs.has_value());
  EXPECT_NEAR(*ours.integrated_lufs - reference, 0.01, 0.04);
}

TEST(LoudnessRendererRange, AveragesTheValuesThatShareTheIndexedBin) {
  // 10·log10 of 1.0 and 1.001 both round to bin 0; 1.5 lies in bin 56 and 2.0 in bin 96.
  const std::vector<double> values = {1.0, 1.001, 1.5, 2.0};
  EXPECT_DOUBLE_EQ(RendererRange::bin_mean(values, 0), 1.0005);
  EXPECT_DOUBLE_EQ(RendererRange::bin_mean(values, 1), 1.0005);
  EXPECT_EQ(RendererRange::bin_mean(values, 2), 1.5);
  EXPECT_EQ(RendererRange::bin_mean(values, 3), 2.0);
}

// Frames of 12 columns, all silent.
std::vector<float> silent_frames(std::size_t frames) {
  return std::vector<float>(frames * columns, 0.0F);
}

// Pushes the frames in pieces of the given sizes (cycled), then finishes.
std::vector<float> limit(MeasurementLimiter& limiter, const std::vector<float>& frames,
                         const std::vector<std::size_t>& pieces = {1024}) {
  std::vector<float> out;
  std::size_t at = 0;
  for (std::size_t p = 0; at < frames.size(); ++p) {
    const std::size_t n = std::min(pieces[p % pieces.size()] * columns, frames.size() - at);
    const auto emitted = limiter.push(std::span(frames).subspan(at, n));
    out.insert(out.end(), emitted.begin(), emitted.end());
    at += n;
  }
  const auto tail = limiter.finish();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

constexpr double ceiling = MeasurementLimiter::ceiling;

TEST(LoudnessMeasurementLimiter, RampIsARaisedCosineOf32Steps) {
  const auto& ramp = MeasurementLimiter::ramp();
  EXPECT_DOUBLE_EQ(ramp[0], 0.0006022718974137975);
  EXPECT_DOUBLE_EQ(ramp[31], 0.9993977281025862);
  EXPECT_DOUBLE_EQ(ramp[15] + ramp[16], 1.0);
}

TEST(LoudnessMeasurementLimiter, PassesAQuietSignalUnchangedFrameForFrame) {
  struct Case {
    const char* name;
    std::size_t frames;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {"long input in large pieces", 1000, {1024}},
      {"long input in odd pieces", 1000, {1, 7, 100, 33}},
      {"shorter than the look-ahead", 50, {10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto limiter = MeasurementLimiter::for_sample_rate(48000);
    const std::vector<float> input(c.frames * columns, 0.5F);
    EXPECT_EQ(limit(limiter, input, c.pieces), input);
  }
}

TEST(LoudnessMeasurementLimiter, EmitsNothingWhileFewerThan64FramesWait) {
  auto limiter = MeasurementLimiter::for_sample_rate(48000);
  EXPECT_TRUE(limiter.push(std::vector<float>(63 * columns, 0.25F)).empty());
  EXPECT_EQ(limiter.push(std::vector<float>(columns, 0.25F)).size(), 32 * columns);
  EXPECT_EQ(limiter.finish().size(), 32 * columns);
  EXPECT_TRUE(limiter.finish().empty());
}

TEST(LoudnessMeasurementLimiter, RampsTheBlockBeforeAPeakAndHoldsItThenReleases) {
  // Column 0 carries one sample of 2.0 at frame 40; column 1 carries 0.5 throughout, so it shows
  // the gain of every frame.
  const double t = ceiling / 2.0;
  struct Case {
    const char* name;
    std::uint32_t rate;
    double release;  // 2^(−32 / K), K = 240 or 480 frames
  };
  const Case cases[] = {{"48 kHz", 48000, std::exp2(-32.0 / 240.0)},
                        {"96 kHz", 96000, std::exp2(-32.0 / 480.0)}};
  const auto& ramp = MeasurementLimiter::ramp();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frames = silent_frames(200);
    for (std::size_t f = 0; f < 200; ++f)
      frames[f * columns + 1] = 0.5F;
    frames[40 * columns] = 2.0F;
    auto limiter = MeasurementLimiter::for_sample_rate(c.rate);
    const auto out = limit(limiter, frames, {100});
    ASSERT_EQ(out.size(), frames.size());
    auto probe = [&](std::size_t frame) { return out[frame * columns + 1]; };
    for (std::size_t i = 0; i < 32; ++i) {
      EXPECT_EQ(probe(i), static_cast<float>(0.5 * (1.0 + (t - 1.0) * ramp[i]))) << i;
    }
    for (std::size_t f = 32; f < 160; ++f) {
      EXPECT_EQ(probe(f), static_cast<float>(0.5 * t)) << f;
    }
    EXPECT_EQ(out[40 * columns], 0.99999988F);
    // Block 5 is the first whose look-ahead and last three blocks are quiet again.
    const double released = 1.0 + (t - 1.0) * c.release;
    EXPECT_EQ(probe(191), static_cast<float>(0.5 * (t + (released - t) * ramp[31])));
  }
}

TEST(LoudnessMeasurementLimiter, APeakInTheFirstBlockMeetsARampFromUnity) {
  auto frames = silent_frames(100);
  frames[5 * columns + 2] = 2.0F;
  auto limiter = MeasurementLimiter::for_sample_rate(48000);
  const auto out = limit(limiter, frames);
  const double g = 1.0 + (ceiling / 2.0 - 1.0) * MeasurementLimiter::ramp()[5];
  EXPECT_EQ(out[5 * columns + 2], static_cast<float>(2.0 * g));
  EXPECT_GT(out[5 * columns + 2], 1.9F);
}

TEST(LoudnessMeasurementLimiter, FloorControllerRecoversThroughTheSlowGain) {
  // Column 0 is at 1.5 for the first block and 0.5 after it; column 1 shows the gain.
  auto frames = silent_frames(320);
  for (std::size_t f = 0; f < 320; ++f) {
    frames[f * columns] = f < 32 ? 1.5F : 0.5F;
    frames[f * columns + 1] = 0.5F;
  }
  const double h = ceiling / 1.5;
  const double fast_release = std::exp2(-32.0 / 240.0);
  const double slow_down = std::exp2(-32.0 / 1767.0783757052627);
  // Block 4 (frames 128 … 159) is the first whose fast look-back no longer holds the 1.5; the slow
  // gain has fallen for five blocks towards 1.2 / 1.5.
  double slow = 1.0;
  for (int block = 0; block <= 4; ++block)
    slow = 1.2 / 1.5 + (slow - 1.2 / 1.5) * slow_down;
  const double floor_target = slow + (h - slow) * fast_release;
  const double linked_target = 1.0 + (h - 1.0) * fast_release;
  const double last_ramp = MeasurementLimiter::ramp()[31];

  auto linked = MeasurementLimiter::for_sample_rate(48000);
  const auto linked_out = limit(linked, frames);
  EXPECT_EQ(linked_out[159 * columns + 1],
            static_cast<float>(0.5 * (h + (linked_target - h) * last_ramp)));

  // Without the controller switched on the floor-object limiter follows the linked law exactly.
  auto idle = MeasurementLimiter::for_floor_objects48();
  EXPECT_EQ(limit(idle, frames), linked_out);

  auto floor = MeasurementLimiter::for_floor_objects48();
  floor.activate_floor();
  const auto floor_out = limit(floor, frames);
  EXPECT_EQ(floor_out[31 * columns + 1], linked_out[31 * columns + 1]);
  EXPECT_EQ(floor_out[159 * columns + 1],
            static_cast<float>(0.5 * (h + (floor_target - h) * last_ramp)));
}

// |H(f)| in dB of the decimation filter at a 96 kHz input.
double response_db(double frequency) {
  const auto& h = MeasurementResample96::coefficients();
  const double w = 2.0 * std::numbers::pi * frequency / 96000.0;
  double re = 0;
  double im = 0;
  for (std::size_t j = 0; j < h.size(); ++j) {
    re += h[j] * std::cos(w * static_cast<double>(j));
    im -= h[j] * std::sin(w * static_cast<double>(j));
  }
  return 10.0 * std::log10(re * re + im * im);
}

TEST(LoudnessMeasurementResample96, FilterMeetsTheMagnitudeMask) {
  const auto& h = MeasurementResample96::coefficients();
  double sum = 0;
  for (std::size_t j = 0; j < h.size(); ++j) {
    sum += h[j];
    EXPECT_NEAR(h[j], h[h.size() - 1 - j], 1e-17) << j;
  }
  EXPECT_NEAR(sum, 1.0, 1e-15);
  EXPECT_NEAR(h[127], 0.49995, 1e-4);
  for (double f = 0; f <= 23000; f += 25)
    EXPECT_NEAR(response_db(f), 0.0, 0.0032) << f;
  EXPECT_NEAR(response_db(24000), -6.02, 0.005);
  for (double f = 25000; f <= 48000; f += 25) {
    EXPECT_LE(response_db(f), f >= 28000 ? -61.0 : -49.3) << f;
  }
}

// Decimates 12-column frames pushed in pieces of 1000 frames, then finishes.
std::vector<float> decimate(const std::vector<float>& frames) {
  MeasurementResample96 decimator(columns);
  std::vector<float> out;
  for (std::size_t at = 0; at < frames.size(); at += 1000 * columns) {
    const auto part =
        decimator.push(std::span(frames).subspan(at, std::min(1000 * columns, frames.size() - at)));
    out.insert(out.end(), part.begin(), part.end());
  }
  const auto tail = decimator.finish();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(LoudnessMeasurementResample96, GivesHalfTheFramesRoundedUp) {
  for (const std::size_t n : {0, 1, 2, 127, 128, 255, 1001, 2500}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(decimate(silent_frames(n)).size(), (n + 1) / 2 * columns);
  }
}

TEST(LoudnessMeasurementResample96, PassesDcAndKeepsTimeAligned) {
  const std::vector<float> dc(2000 * columns, 1.0F);
  const auto out = decimate(dc);
  // Away from both ends every tap sees the signal.
  for (std::size_t k = 64; k + 64 < 1000; ++k)
    EXPECT_EQ(out[k * columns + 5], 1.0F) << k;

  auto impulse = silent_frames(1000);
  impulse[400 * columns + 3] = 1.0F;
  const auto response = decimate(impulse);
  std::size_t loudest = 0;
  for (std::size_t k = 0; k < response.size() / columns; ++k) {
    if (std::fabs(response[k * columns + 3]) > std::fabs(response[loudest * columns + 3])) {
      loudest = k;
    }
  }
  EXPECT_EQ(loudest, 200U);
  EXPECT_EQ(response[200 * columns + 3], 0.5F);
}

TEST(LoudnessMeasurementResample96, PassesAToneAndRejectsItsImage) {
  struct Case {
    double frequency;
    double min_db;
    double max_db;
  };
  // 30 kHz would fold onto 18 kHz.
  const Case cases[] = {{1000, -0.0032, 0.0032}, {20000, -0.0032, 0.0032}, {30000, -200, -61}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frequency);
    const auto tone = test::sine(c.frequency, 0, 96000, 96000);
    const auto out = decimate(frames_on(0, tone));
    double peak = 0;
    for (std::size_t k = 1000; k + 1000 < out.size() / columns; ++k) {
      peak = std::max(peak, std::fabs(double{out[k * columns]}));
    }
    const double db = 20.0 * std::log10(peak);
    EXPECT_GE(db, c.min_db);
    EXPECT_LE(db, c.max_db);
  }
}

}  // namespace
}  // namespace quelt::loudness
