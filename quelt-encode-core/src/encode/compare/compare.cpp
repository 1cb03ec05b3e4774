/*
 * Runs the comparison of a master with a capture as a chain in which the first obstacle ends the
 * work and is returned as a block. The alignment found first is handed to the lag probe, the
 * channel metrics and the thresholds, so those steps cannot be moved ahead of it. What they return
 * is then gathered into one report.
 */
#include "encode/compare/compare.hpp"

#include <utility>

#include "encode/align/align.hpp"
#include "encode/capture/capture.hpp"
#include "encode/metrics/metrics.hpp"
#include "encode/thresholds/thresholds.hpp"
#include "non_finite/non_finite.hpp"

namespace quelt::encode::compare {

Comparison analyze(const types::MasterPcm& master, const capture::Capture& capture) {
  if (master.sample_rate != capture.sample_rate) {
    return std::unexpected(
        types::SampleRateMismatch{.master = master.sample_rate, .capture = capture.sample_rate});
  }
  // One such sample would leave every envelope and sum it reaches not a number, and the two
  // files would look like different programmes.
  if (const auto found = non_finite::scan(capture.samples, capture.channels, capture.sample_rate)) {
    // `at` checks the index against the 12 labels, and the label is copied into the block.
    return std::unexpected(types::NonFiniteCapture{
        .count = found->count,
        .first_channel = std::string(capture::bus_labels.at(found->first_channel)),
        .first_seconds = found->first_secs});
  }
  auto alignment = align::align(master, capture);
  if (!alignment) return std::unexpected(std::move(alignment.error()));
  auto probe = align::check_lag_constancy(master, capture, *alignment);
  if (!probe) return std::unexpected(std::move(probe.error()));
  auto channels = metrics::measure(master, capture, *alignment);
  thresholds::Thresholds t = thresholds::load();
  // The advisories are worked out while `channels` is still whole; it is moved into the report
  // just below.
  auto advisories = thresholds::evaluate(t, *alignment, channels);

  report::EncodeReport out{
      .alignment = *alignment,
      .lag_constancy_probe = std::move(*probe),
      .channels = std::move(channels),
      .advisories = std::move(advisories),
      .thresholds_version = std::move(t.version),
      .thresholds_calibrated = t.calibrated,
  };
  for (std::size_t column = 0; column < capture::bus_channels; ++column) {
    // Such columns do not block the comparison. Their labels go into the report in column order.
    if (capture.channel_map.unverified[column]) {
      out.unverified_channel_map.emplace_back(capture::bus_labels[column]);
    }
  }
  return out;
}

}  // namespace quelt::encode::compare
