// Per-channel encode metrics: each bus column of the gain-compensated capture against the master
// over the stretch where both have audio at the column's lag. Loudness and true peak (EBU R 128 /
// ITU-R BS.1770-4, one channel at full weight), RMS, the level of the difference (residual)
// overall and in four bands, and the correlation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encode/align/align.hpp"
#include "encode/capture/capture.hpp"
#include "encode/types/types.hpp"

namespace quelt::encode::metrics {

// The residual bands in Hz, in the order of `residual_bands_db`.
inline constexpr std::size_t band_count = 4;
inline constexpr std::array<std::string_view, band_count> band_names = {"<120", "120-2k", "2k-8k",
                                                                        ">8k"};
// The lowest level reported for an RMS or a residual, dB.
inline constexpr double floor_db = -200.0;

struct ChannelMetrics {
  std::uint64_t index = 0;
  std::string label{};
  bool map_unverified = false;
  std::int64_t lag_samples = 0;
  bool lag_unreliable = false;
  double fine_corr = 0;
  double gain_db = 0;  // the column's own gain, even where the bed gain was applied
  std::optional<double> master_lufs{};
  std::optional<double> capture_lufs{};
  std::optional<double> lufs_delta{};
  std::optional<double> master_true_peak_dbtp{};
  std::optional<double> capture_true_peak_dbtp{};
  std::optional<double> true_peak_delta_db{};
  std::optional<double> master_rms_dbfs{};
  std::optional<double> capture_rms_dbfs{};
  std::optional<double> rms_delta_db{};
  bool master_silent = false;  // the master segment is empty or all zero
  std::optional<double> residual_db{};
  std::array<std::optional<double>, band_count> residual_bands_db{};
  double correlation = 0;
};

// Integrated loudness and true peak of one channel, each present only when the meter gives a
// finite loudness or a positive finite peak.
struct Loudness {
  std::optional<double> integrated_lufs{};
  std::optional<double> true_peak_dbtp{};
};
// One meter over all the samples at once, the channel weighted 1.0 (the LFE column too). Both
// values are absent when the meter refuses the rate or the samples, or a sample is NaN or
// infinite.
Loudness loudness(std::span<const float> samples, std::uint32_t sample_rate);

// A 4th-order Butterworth filter as two Audio EQ Cookbook biquads in series (2Q =
// 1.082392200292394, then 2.613125929752754), each run once forward in direct form I from zero
// state. Feed samples one at a time with `run`.
class Butterworth4 {
 public:
  enum class Kind : std::uint8_t { low_pass, high_pass };
  Butterworth4(Kind kind, double corner_hz, double sample_rate);

  double run(double x) { return second_.run(first_.run(x)); }

  // y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] − a1·y[n−1] − a2·y[n−2], coefficients over a0.
  struct Biquad {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double run(double x) {
      const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      return y;
    }
  };
  const Biquad& first() const { return first_; }
  const Biquad& second() const { return second_; }

 private:
  Biquad first_;
  Biquad second_;
};

std::vector<double> lowpass4(std::span<const double> samples, double corner_hz, double sample_rate);
std::vector<double> highpass4(std::span<const double> samples, double corner_hz,
                              double sample_rate);

// The record of one column (0 to 11).
ChannelMetrics measure_column(const types::MasterPcm& master, const capture::Capture& capture,
                              const align::Alignment& alignment, std::size_t column);
// The records of columns 0 to 11 in order, one after another: the memory of one column's
// segments (two 32-bit copies of the compared stretch) is all that is held, and the next column
// takes it over.
std::vector<ChannelMetrics> measure(const types::MasterPcm& master, const capture::Capture& capture,
                                    const align::Alignment& alignment);

}  // namespace quelt::encode::metrics
