#include "loudness/true_peak.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cpu/cpu.hpp"
#include "error/error.hpp"
#include "loudness/flush_to_zero.hpp"

namespace quelt::loudness {

namespace {

constexpr std::size_t interpolator_taps = 49;
// Coefficients this small are left out of the interpolator.
constexpr double negligible_coefficient = 0.000001;

// Tap j of the interpolator lies at m = j − 24 input samples from its centre: sinc(m / factor)
// under a Hann window. Tap j belongs to phase j mod factor and applies to the input j div factor
// samples back.
Oversampling make_oversampling(std::size_t factor) {
  std::vector<std::vector<double>> phases(factor);
  std::vector<std::vector<std::size_t>> delays(factor);
  for (std::size_t j = 0; j < interpolator_taps; ++j) {
    const double m = static_cast<double>(j) - static_cast<double>(interpolator_taps - 1) / 2.0;
    double c = 1.0;
    if (std::fabs(m) > negligible_coefficient) {
      c = std::sin(m * std::numbers::pi / static_cast<double>(factor)) /
          (m * std::numbers::pi / static_cast<double>(factor));
    }
    c *= 0.5 * (1 - std::cos(2 * std::numbers::pi * static_cast<double>(j) /
                             static_cast<double>(interpolator_taps - 1)));
    if (std::fabs(c) > negligible_coefficient) {
      phases[j % factor].push_back(c);
      delays[j % factor].push_back(j / factor);
    }
  }
  // Phase 0 lands on the input samples: one tap of exactly 1 at the centre.
  if (phases[0].size() != 1 || phases[0][0] != 1.0) {
    internal_error("the interpolator's phase 0 is not the input");
  }
  Oversampling oversampling{.factor = factor, .taps = phases[1].size(), .phases = {}};
  for (std::size_t p = 1; p < factor; ++p) {
    // Every other phase has a tap at each delay 0 … taps − 1, in that order.
    bool consecutive = phases[p].size() == oversampling.taps;
    for (std::size_t t = 0; consecutive && t < delays[p].size(); ++t)
      consecutive = delays[p][t] == t;
    if (!consecutive) internal_error("an interpolator phase skips a delay");
    oversampling.phases.push_back(std::move(phases[p]));
  }
  return oversampling;
}

// The float magnitude of one interpolated sample: a NaN stays NaN and never wins a comparison.
float magnitude_of(double sum) {
  return std::fabs(static_cast<float>(sum));
}

#if defined(__x86_64__)
// Four input samples at a time, one per lane: each lane sums its own taps in the same order as
// the portable loop, so that every interpolated sample is the same to the last bit. All phases
// share the inputs they read.
template <std::size_t Phases, std::size_t Taps>
[[gnu::target("avx2")]] float oversampled_peak_avx2(const Oversampling& oversampling,
                                                    const double* x, std::size_t count,
                                                    float peak) {
  __m256d c[Phases][Taps];
  for (std::size_t p = 0; p < Phases; ++p) {
    for (std::size_t t = 0; t < Taps; ++t)
      c[p][t] = _mm256_set1_pd(oversampling.phases[p][t]);
  }
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 best = _mm_set1_ps(peak);
  std::size_t n = 0;
  for (; n + 4 <= count; n += 4) {
    // Unrolled, so that the sums stay in registers.
    __m256d sums[Phases];
#pragma GCC unroll 4
    for (std::size_t p = 0; p < Phases; ++p)
      sums[p] = _mm256_setzero_pd();
#pragma GCC unroll 24
    for (std::size_t t = 0; t < Taps; ++t) {
      const __m256d in = _mm256_loadu_pd(x + n - t);
#pragma GCC unroll 4
      for (std::size_t p = 0; p < Phases; ++p)
        sums[p] = _mm256_add_pd(sums[p], _mm256_mul_pd(in, c[p][t]));
    }
    // The maximum keeps its second operand when the first is NaN.
#pragma GCC unroll 4
    for (std::size_t p = 0; p < Phases; ++p)
      best = _mm_max_ps(_mm_and_ps(_mm256_cvtpd_ps(sums[p]), magnitude), best);
  }
  std::array<float, 4> lanes{};
  _mm_storeu_ps(lanes.data(), best);
  for (const float lane : lanes)
    peak = std::max(peak, lane);
  // The last few samples one at a time.
  for (; n < count; ++n) {
    for (std::size_t p = 0; p < Phases; ++p) {
      double sum = 0.0;
      for (std::size_t t = 0; t < Taps; ++t)
        sum += x[static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(t)] *
               oversampling.phases[p][t];
      const float m = magnitude_of(sum);
      if (m > peak) peak = m;
    }
  }
  return peak;
}
#endif

}  // namespace

const Oversampling* oversampling_for(std::uint32_t nominal_rate) {
  static const Oversampling four = make_oversampling(4);
  static const Oversampling two = make_oversampling(2);
  if (nominal_rate < 96000) return &four;
  if (nominal_rate < 192000) return &two;
  return nullptr;
}

float oversampled_peak_portable(const Oversampling& oversampling, const double* x,
                                std::size_t count, float peak) {
  for (const auto& phase : oversampling.phases) {
    for (std::size_t n = 0; n < count; ++n) {
      double sum = 0.0;
      for (std::size_t t = 0; t < phase.size(); ++t)
        sum += x[static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(t)] * phase[t];
      const float m = magnitude_of(sum);
      if (m > peak) peak = m;
    }
  }
  return peak;
}

float oversampled_peak(const Oversampling& oversampling, const double* x, std::size_t count,
                       float peak) {
#if defined(__x86_64__)
  if (cpu::has_avx2()) {
    if (oversampling.factor == 4 && oversampling.taps == 12) {
      return oversampled_peak_avx2<3, 12>(oversampling, x, count, peak);
    }
    if (oversampling.factor == 2 && oversampling.taps == 24) {
      return oversampled_peak_avx2<1, 24>(oversampling, x, count, peak);
    }
  }
#endif
  return oversampled_peak_portable(oversampling, x, count, peak);
}

TruePeakChannels::TruePeakChannels(std::span<const std::size_t> channels,
                                   std::uint32_t nominal_rate)
    : channels_(channels.begin(), channels.end()),
      oversampling_(oversampling_for(nominal_rate)),
      history_(channels.size()),
      sample_peaks_(channels.size(), 0.0F),
      oversampled_peaks_(channels.size(), 0.0F),
      non_finite_(channels.size()) {
  if (oversampling_ != nullptr && oversampling_->taps > history_samples + 1) {
    internal_error("the interpolator needs more history than is kept");
  }
}

void TruePeakChannels::add(const ChannelFrames& frames) {
  // A piece of each channel at a time, after its history, as 64-bit floats (which hold every
  // 32-bit sample exactly): the frames of a piece stay in the cache while each channel takes
  // its share.
  constexpr std::size_t piece_frames = 2048;
  std::array<double, history_samples + piece_frames> samples{};
  const FlushToZero flush;
  for (std::size_t at = 0; at < frames.frames; at += piece_frames) {
    const std::size_t n = std::min(piece_frames, frames.frames - at);
    for (std::size_t j = 0; j < channels_.size(); ++j) {
      const float* in = frames.channel(channels_[j]) + at * frames.frame_step;
      std::copy(history_[j].begin(), history_[j].end(), samples.begin());
      float sample_peak = sample_peaks_[j];
      for (std::size_t i = 0; i < n; ++i) {
        const float x = in[i * frames.frame_step];
        samples[history_samples + i] = x;
        const float m = std::fabs(x);
        if (m > sample_peak) sample_peak = m;
        // Only NaN and infinity fail this; a NaN never wins the comparison above.
        if (!(m <= std::numeric_limits<float>::max())) [[unlikely]] {
          NonFiniteCount& bad = non_finite_[j];
          if (bad.count++ == 0) bad.first_frame = frames_added_ + at + i;
        }
      }
      sample_peaks_[j] = sample_peak;
      if (oversampling_ != nullptr) {
        oversampled_peaks_[j] = oversampled_peak(*oversampling_, samples.data() + history_samples,
                                                 n, oversampled_peaks_[j]);
      }
      std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(n), history_samples,
                  history_[j].begin());
    }
  }
  frames_added_ += frames.frames;
}

void TruePeakChannels::flush_tail() {
  // Frames wide enough for every channel of the group, all silent.
  std::size_t frame_channels = 1;
  for (const std::size_t channel : channels_)
    frame_channels = std::max(frame_channels, channel + 1);
  const std::vector<float> silence(tail_frames * frame_channels, 0.0F);
  add(ChannelFrames{.data = silence.data(),
                    .frames = tail_frames,
                    .channel_step = 1,
                    .frame_step = frame_channels});
}

double TruePeakChannels::true_peak(std::size_t member) const {
  return std::max(static_cast<double>(oversampled_peaks_[member]),
                  static_cast<double>(sample_peaks_[member]));
}

}  // namespace quelt::loudness
