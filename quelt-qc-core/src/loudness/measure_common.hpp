// Pieces shared by the loudness measurements of this module: meter failures as errors, levels in
// dB and the source peak readings of a report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "loudness/channel_meters.hpp"
#include "loudness/loudness.hpp"
#include "loudness/meter.hpp"

namespace quelt::loudness {

// The 7.1.4 bus order L, R, C, LFE, Lss, Rss, Lrs, Rrs, Ltf, Rtf, Ltr, Rtr: every speaker but the
// LFE in the sum, the ±90° sides weighted 1.41.
inline constexpr std::array<Designation, 12> bus_714_designations = {Designation::left,
                                                                     Designation::right,
                                                                     Designation::centre,
                                                                     Designation::excluded,
                                                                     Designation::left_side,
                                                                     Designation::right_side,
                                                                     Designation::left_rear,
                                                                     Designation::right_rear,
                                                                     Designation::upper_left_front,
                                                                     Designation::upper_right_front,
                                                                     Designation::upper_left_rear,
                                                                     Designation::upper_right_rear};
// The 5.1 bed L, R, C, LFE, Ls, Rs: the LFE left out, the ±110° surrounds weighted 1.41.
inline constexpr std::array<Designation, 6> bed_51_designations = {
    Designation::left,     Designation::right,         Designation::centre,
    Designation::excluded, Designation::left_surround, Designation::right_surround};

// "{step}: {meter error}".
Error meter_failure(std::string_view step, MeterError error);
// 20·log10 of a linear amplitude; −∞ for 0.
double level_db(double linear);
// The reading when it is finite.
std::optional<double> finite(double reading);
// Fills `true_peak_per_channel_dbtp` (one entry per metered channel, −∞ for a silent one) and
// `sample_peak_dbfs`; returns the largest true peak, linear.
double read_source_peaks(const ChannelMeters& meters, LoudnessReport& report);
// When the source channels of `meters` held samples that are NaN or infinite: sets
// `non_finite_samples` (times at `sample_rate`) and takes out every figure taken over them.
void withhold_non_finite(const ChannelMeters& meters, std::uint32_t sample_rate,
                         LoudnessReport& report);
// The innermost message of a rendered measurement that met a NaN or infinite rendered sample.
inline constexpr std::string_view nonfinite_render_failure = "nonfinite rendered PCM";

}  // namespace quelt::loudness
