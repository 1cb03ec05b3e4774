// Pieces shared by the loudness measurements of this module: meter failures as errors, levels in
// dB, the peak-only meters and the source peak readings of a report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "loudness/loudness.hpp"
#include "loudness/meter.hpp"

namespace quelt::loudness {

// "{step}: {meter error}".
Error meter_failure(std::string_view step, MeterError error);
// 20·log10 of a linear amplitude; −∞ for 0.
double level_db(double linear);
// The reading when the meter gave a finite one.
std::optional<double> finite(const std::expected<double, MeterError>& reading);
// A meter of sample and true peaks only (momentary mode, every channel out of the loudness sum).
std::expected<Meter, MeterError> create_peak_meter(std::size_t channels,
                                                   std::uint32_t nominal_rate);
// Fills `true_peak_per_channel_dbtp` (one entry per source channel, −∞ where the meter has no
// reading) and `sample_peak_dbfs`; returns the largest true peak, linear.
double read_source_peaks(const SourcePeakMeters& peaks, LoudnessReport& report);

}  // namespace quelt::loudness
