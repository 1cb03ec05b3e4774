// The platform loudness meter (EBU R 128 / ITU-R BS.1770-4) on libebur128: K-weighted gated
// integrated loudness, loudness range (EBU Tech 3342), and per-channel sample and true peak
// (true-peak oversampling 4× below 96 kHz, 2× from 96 kHz up to 192 kHz, none above). One
// meter holds at most 64 channels; a wider programme needs several.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

namespace quelt::loudness {

// The bounds of one meter: channels and sample rates.
inline constexpr std::uint32_t meter_max_channels = 64;
inline constexpr std::uint32_t meter_min_sample_rate = 16;
inline constexpr std::uint32_t meter_max_sample_rate = 2822400;

// Why the meter refused. The texts are written into error messages after the failing step.
enum class MeterError : std::uint8_t {
  out_of_memory,
  invalid_mode,           // a reading whose mode the meter was not created with
  invalid_channel_index,  // a channel outside the meter, or a count outside 1 … 64
  invalid_sample_rate,    // a rate outside 16 Hz … 2.8224 MHz
};
std::string_view meter_error_text(MeterError error);

// The readings a meter is created for. Every mode implies momentary loudness.
struct MeterModes {
  bool momentary = false;
  bool short_term = false;
  bool integrated = false;
  bool loudness_range = false;
  bool sample_peak = false;
  bool true_peak = false;
};

// A channel's place in the loudness sum, with its BS.1770-4 weight. An excluded channel is left
// out of the sum; its peaks are still metered.
enum class Designation : std::uint8_t {
  excluded,
  left,                // M+030, 1.0
  right,               // M−030, 1.0
  centre,              // M+000, 1.0
  left_surround,       // M+110, 1.41
  right_surround,      // M−110, 1.41
  left_side,           // M+090, 1.41
  right_side,          // M−090, 1.41
  left_rear,           // M+135, 1.0
  right_rear,          // M−135, 1.0
  upper_left_front,    // U+045, 1.0
  upper_right_front,   // U−045, 1.0
  upper_left_rear,     // U+135, 1.0
  upper_right_rear,    // U−135, 1.0
  left_of_centre,      // M+SC, between centre and left, 1.0
  right_of_centre,     // M−SC, 1.0
  rear_centre,         // M+180, 1.0
  top,                 // T+000, 1.0
  upper_front_centre,  // U+000, 1.0
  upper_rear_centre,   // U+180, 1.0
};

// One meter state. Move-only; one thread at a time (separate meters are independent).
class Meter {
 public:
  // A new meter's channel map is libebur128's default: L, R, C, excluded, Ls, Rs, then excluded.
  static std::expected<Meter, MeterError> create(std::uint32_t channels, std::uint32_t sample_rate,
                                                 MeterModes modes);

  std::uint32_t channels() const { return channels_; }

  std::expected<void, MeterError> set_channel(std::uint32_t channel, Designation designation);
  // Interleaved frames of every channel; a trailing partial frame is ignored.
  std::expected<void, MeterError> add_frames(std::span<const float> interleaved);

  // Gated integrated loudness in LUFS; −∞ when every block is gated away (silence).
  std::expected<double, MeterError> integrated_lufs() const;
  // Loudness range in LU.
  std::expected<double, MeterError> loudness_range_lu() const;
  // Largest absolute sample of the channel so far, linear.
  std::expected<double, MeterError> sample_peak(std::uint32_t channel) const;
  // Largest oversampled absolute value of the channel so far, linear, and never below its sample
  // peak.
  std::expected<double, MeterError> true_peak(std::uint32_t channel) const;

 private:
  struct Destroy {
    void operator()(void* state) const;
  };
  Meter(void* state, std::uint32_t channels) : state_(state), channels_(channels) {}

  std::unique_ptr<void, Destroy> state_;  // ebur128_state
  std::uint32_t channels_ = 0;
};
static_assert(std::is_nothrow_move_constructible_v<Meter>);

}  // namespace quelt::loudness
