// Masters and captures for the encode tests: 12-channel seeded noise, and captures made from a
// master as a decoder would hand them back (late or early, louder or softer, a channel off by a
// few samples, a lag that changes, a channel that lost content), built through the capture
// loader's own checks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "encode/capture/capture.hpp"
#include "encode/types/types.hpp"

namespace quelt::test {

using encode::capture::Capture;
using encode::types::MasterPcm;

// 12 columns of independent uniform noise at `level_dbfs` peak, the same for the same seed,
// all following one programme envelope: a level between −30 and 0 dB drawn from the seed every
// 50 ms and joined linearly, so that the level envelope varies as music does.
MasterPcm noise_master(std::uint64_t frames, std::uint32_t sample_rate, std::uint64_t seed = 1,
                       double level_dbfs = -12.0);
// The same noise without the programme envelope: a level that hardly moves.
MasterPcm steady_noise_master(std::uint64_t frames, std::uint32_t sample_rate,
                              std::uint64_t seed = 1, double level_dbfs = -12.0);

// One column of a master replaced (or silenced with an empty list; shorter lists are padded with
// silence).
void set_column(MasterPcm& master, std::size_t column, const std::vector<double>& samples);
std::vector<double> column_of(const MasterPcm& master, std::size_t column);

// How a capture is made from a master: capture frame i + lag holds master frame i times `gain`.
struct CaptureShape {
  std::int64_t lag = 0;
  double gain = 1.0;
  std::array<std::int64_t, 12> extra_lag{};  // added to `lag` in each column
  // From this capture frame on, every column is `lag_step` samples later still (a lost stretch).
  std::int64_t step_at_frame = -1;
  std::int64_t lag_step = 0;
  // The capture's length; by default the master's length plus the lag (never below 0).
  std::int64_t frames = -1;
};

// The capture in bus order, built through capture::from_raw with a 12-channel sidecar at the
// master's rate.
Capture capture_of(const MasterPcm& master, const CaptureShape& shape);
// Interleaved 12-channel samples through capture::from_raw.
Capture capture_from(std::vector<float> samples, std::uint32_t sample_rate);

}  // namespace quelt::test
