// The compiled-in encode thresholds ("thresholds.v1.json") and the advisories they give. The
// encode check never passes or fails a deliverable: notable differences between the capture and
// the master become advisories at level info or notice.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encode/align/align.hpp"
#include "encode/metrics/metrics.hpp"

namespace quelt::encode::thresholds {

struct Thresholds {
  std::string version{};
  bool calibrated = false;
  std::string source{};
  double residual_db_notice = 0;       // dB
  double residual_band_db_notice = 0;  // dB
  double correlation_notice = 0;
  double lufs_delta_db_notice = 0;       // LU
  double true_peak_delta_db_notice = 0;  // dB
  std::int64_t lag_dispersion_samples_info = 0;
};

// The thresholds of a document: the nine fields required, a repeated one a fault, other keys
// ignored. The error is the reader's.
std::expected<Thresholds, std::string> parse(std::string_view document);
// The compiled-in thresholds. A document that does not read is a build defect that stops the
// program.
Thresholds load();

// Written into reports: never rename.
enum class AdvisoryLevel : std::uint8_t { info, notice };
std::string_view level_word(AdvisoryLevel level);  // "info", "notice"

struct Advisory {
  AdvisoryLevel level = AdvisoryLevel::info;
  std::string code{};
  std::optional<std::string> channel{};  // the channel's label; absent for report-wide ones
  std::string message{};
};

// The advisories of one comparison in emission order: the report-wide ones (uncalibrated
// thresholds, gain, lag, lag spread), then each channel's in list order. Every comparison is
// strict, and a NaN never emits.
std::vector<Advisory> evaluate(const Thresholds& thresholds, const align::Alignment& alignment,
                               std::span<const metrics::ChannelMetrics> channels);

}  // namespace quelt::encode::thresholds
