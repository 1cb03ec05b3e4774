// The measurement limiter of the 5.1 loudness renders and the 2:1 decimator that brings their
// 96 kHz renders to 48 kHz. Both work on interleaved 12-column frames; neither delays, drops or
// adds a frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quelt::loudness {

// A linked look-ahead peak limiter. Frames are emitted in blocks of 32 once 32 more frames have
// been seen, so every frame is judged with up to 64 frames of look-ahead; the gain moves to each
// block's target over a raised-cosine ramp of 32 steps. The floor-object variants also keep a
// fast and a slow gain per column, which set the gain instead of the linked law once the floor
// controller is on.
class MeasurementLimiter {
 public:
  static constexpr std::size_t columns = 12;
  static constexpr std::size_t block_frames = 32;
  // 1 − 2⁻²³: the largest 32-bit float below 1.0.
  static constexpr double ceiling = 0.9999998807907104;

  // The linked limiter for a 48000 or 96000 Hz render; any other rate is a caller's bug, reported
  // as an internal error.
  static MeasurementLimiter for_sample_rate(std::uint32_t sample_rate);
  static MeasurementLimiter for_floor_objects48();
  static MeasurementLimiter for_floor_objects96();

  // Switches the floor controller on for good. Only the floor-object variants have one: on the
  // linked limiter this is an internal error.
  void activate_floor();
  bool floor_active() const { return floor_active_; }

  // Takes the whole frames of the interleaved input and emits blocks of 32 frames while at least
  // 64 are pending. The emitted samples stay valid until the next call.
  std::span<const float> push(std::span<const float> samples);
  // Emits everything still pending.
  std::span<const float> finish();

  // ramp[k] = 0.5 − 0.5·cos((2k + 1)·π/64).
  static const std::array<double, block_frames>& ramp();

 private:
  using Peaks = std::array<double, columns>;
  MeasurementLimiter(double release_frames, std::optional<double> floor_rate_factor);

  void emit(std::size_t n);
  std::size_t pending_frames() const { return (pending_.size() - head_) / columns; }
  double floor_target();
  double linked_target() const;

  std::vector<float> pending_{};  // interleaved frames from `head_` on
  std::size_t head_ = 0;
  std::vector<float> out_{};
  // Input peaks of the emitted blocks, newest last: over all columns for the last 3 blocks,
  // per column for the last 8 (floor-object variants only).
  std::vector<double> block_peaks_{};
  std::optional<std::vector<Peaks>> channel_peaks_;
  Peaks fast_gains_{};
  Peaks slow_gains_{};
  double gain_ = 1.0;
  double release_factor_;  // 2^(−32 / K)
  double slow_down_factor_ = 0;
  double slow_up_factor_ = 0;
  double fast_release_factor_ = 0;
  bool floor_active_ = false;
};

// A 2:1 decimator from 96 kHz to 48 kHz: a 255-tap linear-phase half-band low-pass centred so
// that output k lines up with input 2k. Within ±0.0032 dB up to 23 kHz, −6.02 dB at 24 kHz, at
// most −49.3 dB from 25 kHz and −61 dB from 28 kHz up.
class MeasurementResample96 {
 public:
  static constexpr std::size_t taps = 255;

  explicit MeasurementResample96(std::size_t channels);

  // Decimates whole frames as they arrive (a partial frame is an internal error). The output
  // stays valid until the next call.
  std::span<const float> push(std::span<const float> samples);
  // Feeds silence until ⌈input frames / 2⌉ frames have come out.
  std::span<const float> finish();

  // h[0] … h[254], symmetric, summing to 1.
  static const std::array<double, taps>& coefficients();

 private:
  void push_frame(const float* frame);

  std::vector<float> ring_;  // the last 255 input frames, frame t in slot t mod 255
  std::size_t channels_;
  std::uint64_t received_ = 0;
  std::uint64_t produced_ = 0;
  std::uint64_t input_frames_ = 0;  // real frames, without the silence of `finish`
  std::vector<double> sum_;
  std::vector<float> out_{};
};

}  // namespace quelt::loudness
