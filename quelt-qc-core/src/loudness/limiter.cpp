/*
 * Holds peaks down with one gain shared by all 12 columns, and halves the frame rate of
 * interleaved audio with a symmetric FIR filter; the two classes share no state. In the limiter,
 * `push` queues input and `emit` takes one block at a time: it picks a target gain from queued and
 * remembered peaks, ramps to it, then stores the block's peaks and the gain for the next block.
 * The decimator keeps recent frames in a ring and computes one output for every second input. In
 * both, `finish` follows the last `push`, and each call clears the buffer behind the span returned
 * before.
 */
#include "loudness/limiter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "error/error.hpp"

namespace quelt::loudness {

namespace {

// Frames the limiter looks at when it sets a block's target: the block and the next one.
constexpr std::size_t look_ahead_frames = 2 * MeasurementLimiter::block_frames;
constexpr std::size_t remembered_blocks = 3;
constexpr std::size_t remembered_channel_blocks = 8;
// Above this per-column peak the slow gain pulls the column down towards 1.2 / peak.
constexpr double slow_threshold = 1.2;
// Kept as a double because `release_factor` negates it; negating the unsigned frame count would
// wrap around.
constexpr double block_length = MeasurementLimiter::block_frames;

// What is left of the distance to a target after one block, when that distance halves every
// `frames` frames: for 240 frames 2^(−32/240) ≈ 0.912.
double release_factor(double frames) {
  return std::exp2(-block_length / frames);
}

// The larger of the two; a NaN candidate is ignored.
double max_of(double current, double candidate) {
  return candidate > current ? candidate : current;
}

template <typename T>
void keep_last(std::vector<T>& list, const T& value, std::size_t count) {
  list.push_back(value);
  if (list.size() > count) list.erase(list.begin());
}

}  // namespace

// Sampled at the middle of each step, so it runs from about 0.0006 to 0.9994 and never quite
// reaches 0 or 1; `emit` stores the exact target as the start of the next block.
const std::array<double, MeasurementLimiter::block_frames>& MeasurementLimiter::ramp() {
  static const std::array<double, block_frames> values = [] {
    std::array<double, block_frames> r{};
    for (std::size_t k = 0; k < block_frames; ++k) {
      r[k] = 0.5 - 0.5 * std::cos(static_cast<double>(2 * k + 1) * std::numbers::pi / 64.0);
    }
    return r;
  }();
  return values;
}

MeasurementLimiter::MeasurementLimiter(double release_frames,
                                       std::optional<double> floor_rate_factor)
    : release_factor_(release_factor(release_frames)) {
  fast_gains_.fill(1.0);
  slow_gains_.fill(1.0);
  // An engaged `channel_peaks_` is what marks a floor-object variant for `emit` and
  // `activate_floor`. The factor stretches the half-lives with the sample rate, so 240 frames at
  // 48 kHz and 480 at 96 kHz both last 5 ms.
  if (floor_rate_factor) {
    const double r = *floor_rate_factor;
    channel_peaks_.emplace();
    slow_down_factor_ = release_factor(1767.0783757052627 * r);
    slow_up_factor_ = release_factor(7680.0 * r);
    fast_release_factor_ = release_factor(240.0 * r);
  }
}

MeasurementLimiter MeasurementLimiter::for_sample_rate(std::uint32_t sample_rate) {
  if (sample_rate != 48000 && sample_rate != 96000)
    internal_error(fmt::format("measurement limiter for {} Hz", sample_rate));
  // The release constant is 5 ms: 240 frames at 48 kHz, 480 at 96 kHz.
  return MeasurementLimiter(sample_rate == 96000 ? 480.0 : 240.0, std::nullopt);
}

MeasurementLimiter MeasurementLimiter::for_floor_objects48() {
  return MeasurementLimiter(240.0, 1.0);
}

MeasurementLimiter MeasurementLimiter::for_floor_objects96() {
  return MeasurementLimiter(480.0, 2.0);
}

void MeasurementLimiter::activate_floor() {
  if (!channel_peaks_) internal_error("floor controller of a linked-only limiter");
  // Takes effect from the next emitted block, whose ramp still starts at the current `gain_`, so
  // the change of law makes no jump in gain.
  floor_active_ = true;
}

std::span<const float> MeasurementLimiter::push(std::span<const float> samples) {
  out_.clear();
  // Drops the frames that earlier calls emitted, once per call rather than after every block.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
  // Samples after the last whole frame are not kept for the next call: of 30 samples, 24 are
  // queued.
  const std::size_t whole = samples.size() - samples.size() % columns;
  pending_.insert(pending_.end(), samples.begin(),
                  samples.begin() + static_cast<std::ptrdiff_t>(whole));
  // Leaves 32 to 63 frames waiting once enough have arrived: 100 pending frames give two blocks
  // and leave 36, which `finish` emits as 32 and 4.
  while (pending_frames() >= look_ahead_frames)
    emit(block_frames);
  return out_;
}

std::span<const float> MeasurementLimiter::finish() {
  out_.clear();
  while (pending_frames() > 0)
    emit(std::min(pending_frames(), block_frames));
  return out_;
}

double MeasurementLimiter::linked_target() const {
  const float* frames = pending_.data() + head_;
  const std::size_t seen = std::min(pending_frames(), look_ahead_frames) * columns;
  double peak = 0;
  for (std::size_t i = 0; i < seen; ++i)
    peak = max_of(peak, std::fabs(double{frames[i]}));
  // The peaks of the last three blocks keep the gain from rising as soon as a peak has passed.
  for (const double p : block_peaks_)
    peak = max_of(peak, p);
  const double t = peak > ceiling ? ceiling / peak : 1.0;
  // A fall is taken in full within this block, so a peak in the next block meets a gain already
  // low enough. A rise only closes part of the gap: with K = 240, from 0.5 towards 1.0 the target
  // is 1 − 0.5 · 0.912 ≈ 0.544.
  if (gain_ > t) return t;
  return t + (gain_ - t) * release_factor_;
}

// Updates every column's fast and slow gain and returns the smallest fast gain (at most 1).
double MeasurementLimiter::floor_target() {
  const float* frames = pending_.data() + head_;
  const std::size_t available = pending_frames();
  const std::size_t fast_frames = std::min(available, look_ahead_frames);
  const std::size_t slow_frames = std::min(available, block_frames);
  Peaks fast_peaks{};
  Peaks slow_peaks{};
  for (std::size_t f = 0; f < fast_frames; ++f) {
    for (std::size_t j = 0; j < columns; ++j) {
      const double a = std::fabs(double{frames[f * columns + j]});
      fast_peaks[j] = max_of(fast_peaks[j], a);
      if (f < slow_frames) slow_peaks[j] = max_of(slow_peaks[j], a);
    }
  }
  const auto& remembered = *channel_peaks_;
  for (std::size_t b = 0; b < remembered.size(); ++b) {
    // The newest blocks are at the end: with eight remembered, b = 5, 6 and 7 count for the fast
    // peaks, while the slow peaks take all eight.
    const bool recent = remembered.size() - b <= remembered_blocks;
    for (std::size_t j = 0; j < columns; ++j) {
      if (recent) fast_peaks[j] = max_of(fast_peaks[j], remembered[b][j]);
      slow_peaks[j] = max_of(slow_peaks[j], remembered[b][j]);
    }
  }

  double smallest = 1.0;
  for (std::size_t j = 0; j < columns; ++j) {
    const double ps = slow_peaks[j];
    const double y = ps > slow_threshold ? slow_threshold / ps : 1.0;
    double& slow = slow_gains_[j];
    // Moves only part of the way in either direction. A held peak of 2.4 gives y = 0.5, and the
    // first block takes the slow gain from 1.0 to about 0.994.
    slow = y + (slow - y) * (slow > y ? slow_down_factor_ : slow_up_factor_);
    const double pf = fast_peaks[j];
    const double h = pf > ceiling ? ceiling / pf : 1.0;
    // The stricter of the slow gain and the ceiling limit; the fast gain drops to it at once but
    // climbs back gradually, so it never exceeds this limit.
    const double q = slow < h ? slow : h;
    double& fast = fast_gains_[j];
    fast = q < fast ? q : q + (fast - q) * fast_release_factor_;
    smallest = std::fmin(smallest, fast);
  }
  return smallest;
}

void MeasurementLimiter::emit(std::size_t n) {
  if (n > block_frames || n > pending_frames()) {
    internal_error(fmt::format("limiter block of {} frames with {} pending", n, pending_frames()));
  }
  // The per-column gains follow the signal on every block, so they are current whenever the
  // floor controller comes on.
  double target = channel_peaks_ ? floor_target() : 0.0;
  // `floor_target` has already run for its effect on the column gains; until the floor controller
  // is on, its result is replaced here.
  if (!floor_active_) target = linked_target();

  const auto& r = ramp();
  const float* frames = pending_.data() + head_;
  double block_peak = 0;
  Peaks channel_peaks{};
  for (std::size_t i = 0; i < n; ++i) {
    const double g = gain_ + (target - gain_) * r[i];
    for (std::size_t j = 0; j < columns; ++j) {
      const double x = frames[i * columns + j];
      out_.push_back(static_cast<float>(x * g));
      const double a = std::fabs(x);
      block_peak = max_of(block_peak, a);
      channel_peaks[j] = max_of(channel_peaks[j], a);
    }
  }
  // Stored after the target is chosen, because this block's own peaks were already read from the
  // pending frames.
  keep_last(block_peaks_, block_peak, remembered_blocks);
  if (channel_peaks_) keep_last(*channel_peaks_, channel_peaks, remembered_channel_blocks);
  gain_ = target;
  head_ += n * columns;
}

// A Kaiser-windowed (β = 8) half-band sinc: every second tap from the centre is zero, the centre
// is 0.5 and the others are scaled to sum to 0.5, so that 24 kHz sits at exactly −6.02 dB.
const std::array<double, MeasurementResample96::taps>& MeasurementResample96::coefficients() {
  static const std::array<double, taps> h = [] {
    constexpr int centre = taps / 2;
    constexpr double beta = 8.0;
    // The modified Bessel function I0 by its power series.
    const auto i0 = [](double x) {
      double sum = 1.0;
      double term = 1.0;
      for (int k = 1; term > 1e-20 * sum; ++k) {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
      }
      return sum;
    };
    std::array<double, taps> c{};
    double odd_sum = 0;
    for (int j = 0; j < static_cast<int>(taps); ++j) {
      const int n = j - centre;
      // Skipping even distances leaves those taps exactly zero, which `push_frame` tests for, and
      // avoids dividing by zero at the centre.
      if (n % 2 == 0) continue;
      const double ratio = static_cast<double>(n) / centre;
      const double window = i0(beta * std::sqrt(1.0 - ratio * ratio)) / i0(beta);
      c[static_cast<std::size_t>(j)] =
          std::sin(std::numbers::pi * n / 2.0) / (std::numbers::pi * n) * window;
      odd_sum += c[static_cast<std::size_t>(j)];
    }
    for (auto& v : c)
      v *= 0.5 / odd_sum;
    // Set after the scaling, which would otherwise change it; 128 side taps summing to 0.5 plus
    // this one give unity gain at DC.
    c[centre] = 0.5;
    return c;
  }();
  return h;
}

MeasurementResample96::MeasurementResample96(std::size_t channels)
    : ring_(2 * taps * channels, 0.0F), channels_(channels), sum_(channels, 0.0) {}

void MeasurementResample96::push_frame(const float* frame) {
  // Every frame is kept twice, in slot s and s + 255, so the last 255 frames always lie side by
  // side from slot (t + 1) mod 255 on.
  const std::size_t slot = received_ % taps;
  std::copy_n(frame, channels_, ring_.begin() + static_cast<std::ptrdiff_t>(slot * channels_));
  std::copy_n(frame, channels_,
              ring_.begin() + static_cast<std::ptrdiff_t>((slot + taps) * channels_));
  const std::uint64_t t = received_++;
  // Output k needs input 2k + 127: the filter's centre then sits on input 2k.
  if (t < taps / 2 || (t - taps / 2) % 2 != 0) return;
  const auto& h = coefficients();
  // Starting from the second copy, reading back 254 frames never leaves the ring: for t = 300 the
  // slot is 45, and the reads go from slot 300 down to 46.
  const float* newest = ring_.data() + (slot + taps) * channels_;
  std::fill(sum_.begin(), sum_.end(), 0.0);
  // Frames before the first count as silence: output 0 comes at t = 127 with 128 terms, the centre
  // tap falling on input 0.
  const std::size_t terms = static_cast<std::size_t>(std::min<std::uint64_t>(t + 1, taps));
  for (std::size_t j = 0; j < terms; ++j) {
    if (h[j] == 0.0) continue;
    const float* x = newest - j * channels_;
    for (std::size_t ch = 0; ch < channels_; ++ch)
      sum_[ch] += h[j] * x[ch];
  }
  for (const double s : sum_)
    out_.push_back(static_cast<float>(s));
  ++produced_;
}

std::span<const float> MeasurementResample96::push(std::span<const float> samples) {
  out_.clear();
  // Must come before the remainder below, which would divide by zero.
  if (channels_ == 0) return out_;
  if (samples.size() % channels_ != 0) {
    internal_error(
        fmt::format("decimator input of {} samples in frames of {}", samples.size(), channels_));
  }
  const std::size_t frames = samples.size() / channels_;
  for (std::size_t f = 0; f < frames; ++f)
    push_frame(samples.data() + f * channels_);
  input_frames_ += frames;
  return out_;
}

std::span<const float> MeasurementResample96::finish() {
  out_.clear();
  const std::vector<float> silence(channels_, 0.0F);
  // `input_frames_` leaves out the silence, so the goal stays fixed while it is fed: 5 input
  // frames call for 3 outputs, the last at t = 131, after 127 silent frames.
  const std::uint64_t wanted = (input_frames_ + 1) / 2;
  while (produced_ < wanted)
    push_frame(silence.data());
  return out_;
}

}  // namespace quelt::loudness
