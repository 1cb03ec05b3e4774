// Sample and true peaks of a few channels (ITU-R BS.1770-4 Annex 2): each channel oversampled
// four times below a nominal 96 kHz and twice below 192 kHz by a 49-tap Hann-windowed sinc
// interpolator, its largest magnitude in 32-bit floats, and never less than its largest sample
// magnitude. The arithmetic is the platform meter's (libebur128 1.2) to the last bit: each
// interpolated sample is summed tap by tap in 64-bit floats, in the same order, and rounded to a
// 32-bit float in flush-to-zero mode; the tests compare the two on many signals. The same pass
// counts the samples that are not numbers (NaN) or infinite, which no level can be taken over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "loudness/channel_frames.hpp"

namespace quelt::loudness {

// The interpolator of one oversampling factor: the phases that can read above the sample peak,
// each with a coefficient for every delay 0 … taps − 1 in the order they are summed. (The phase
// that lands on the input samples is a single unit tap: it never reads above the sample peak,
// which the reading takes as well, and is left out.)
struct Oversampling {
  std::size_t factor = 1;
  std::size_t taps = 0;
  std::vector<std::vector<double>> phases{};
};
// The interpolator for a nominal rate; nullptr from 192 kHz up, where the true peak is the sample
// peak.
const Oversampling* oversampling_for(std::uint32_t nominal_rate);

// The largest interpolated magnitude over `count` input samples, or `peak` when that is larger:
// `x` points at the first sample, with `taps − 1` earlier ones before it. Portable, and with
// AVX2 where the processor has it; both give the same result.
float oversampled_peak(const Oversampling& oversampling, const double* x, std::size_t count,
                       float peak);
float oversampled_peak_portable(const Oversampling& oversampling, const double* x,
                                std::size_t count, float peak);

// The samples of one channel that are NaN or infinite: how many, and the frame of the first.
struct NonFiniteCount {
  std::uint64_t count = 0;
  std::optional<std::uint64_t> first_frame{};  // counted from the first frame added
};

class TruePeakChannels {
 public:
  // The samples that carry the last input through the interpolator at the end.
  static constexpr std::size_t tail_frames = 12;

  // `channels`: the channels of the frames the group takes.
  TruePeakChannels(std::span<const std::size_t> channels, std::uint32_t nominal_rate);

  std::size_t size() const { return channels_.size(); }

  // The next frames; each channel of the group takes its own.
  void add(const ChannelFrames& frames);
  // `tail_frames` of silence through every channel.
  void flush_tail();

  // Linear amplitudes of channel `member` of the group so far.
  double sample_peak(std::size_t member) const { return sample_peaks_[member]; }
  double true_peak(std::size_t member) const;
  const NonFiniteCount& non_finite(std::size_t member) const { return non_finite_[member]; }

 private:
  static constexpr std::size_t history_samples = 24;  // at least taps − 1 of any interpolator

  std::vector<std::size_t> channels_;
  const Oversampling* oversampling_;
  std::vector<std::array<double, history_samples>> history_;  // the latest samples, oldest first
  std::vector<float> sample_peaks_;
  std::vector<float> oversampled_peaks_;
  std::vector<NonFiniteCount> non_finite_;
  std::uint64_t frames_added_ = 0;  // before the current `add`
};

}  // namespace quelt::loudness
