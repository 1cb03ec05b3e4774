/*
 * Takes a rendered master and a loaded capture to a finished report, or to the one block that says
 * why they cannot be compared. analyze runs its stages in a fixed order: the probe, the metrics
 * and the advisories all use the alignment found first, and the first stage that yields a block
 * ends the run. block_kind and block_text turn a block into a stored word and a readable sentence.
 */
#include "encode/pipeline/pipeline.hpp"

#include <utility>

#include <fmt/format.h>

#include "encode/align/align.hpp"
#include "encode/capture/capture.hpp"
#include "encode/metrics/metrics.hpp"
#include "encode/report/report.hpp"
#include "encode/thresholds/thresholds.hpp"
#include "text/number.hpp"

namespace quelt::encode::pipeline {
namespace {

// Merges the lambdas into one visitor whose overload is chosen by the alternative's type. There is
// no catch-all overload, so a new alternative in Block stops both visitors below from compiling
// until it gets its own case.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

MasterPcm master_pcm(render::RenderedPcm render) {
  return MasterPcm{.samples = std::move(render.samples),
                   .channels = render.channels,
                   .frames = render.frames,
                   .sample_rate = render.sample_rate};
}

std::string_view block_kind(const Block& block) {
  return std::visit(
      Overloaded{
          [](const EndpointNotSpatialised&) {
            return std::string_view("endpoint_not_spatialised");
          },
          [](const UnsupportedLayout&) { return std::string_view("unsupported_layout"); },
          [](const CaptureDropout&) { return std::string_view("capture_dropout"); },
          [](const CaptureLengthNotFrameAligned&) {
            return std::string_view("capture_length_not_frame_aligned");
          },
          [](const SampleRateMismatch&) { return std::string_view("sample_rate_mismatch"); },
          [](const NoAlignment&) { return std::string_view("no_alignment"); },
      },
      block);
}

std::string block_text(const Block& block) {
  return std::visit(
      Overloaded{
          [](const EndpointNotSpatialised& b) {
            return fmt::format(
                "capture endpoint returned {} channels, not a spatialised 7.1.4 bus \u2014 pick a "
                "7.1.4 output device and capture again (this is an endpoint finding, not an "
                "encoder finding)",
                b.channels);
          },
          [](const UnsupportedLayout& b) {
            return fmt::format("capture layout has {} channels; Encode v0 compares 7.1.4 (12) only",
                               b.channels);
          },
          [](const CaptureDropout& b) {
            // A set window time marks a dropout found by the lag probe. The helper's count is 0
            // then, so the second sentence would read "0 dropout(s)". A time of 12.5 gives
            // "alignment lag changes at 12.5 s".
            if (b.at_window_seconds) {
              return fmt::format("capture is not continuous: alignment lag changes at {} s",
                                 text::format_fixed(*b.at_window_seconds, 1));
            }
            return fmt::format("capture helper reported {} dropout(s); capture again",
                               b.sidecar_dropouts);
          },
          [](const CaptureLengthNotFrameAligned& b) {
            return fmt::format(
                "capture file holds {} samples, which is not a whole number of {}-channel frames; "
                "it is truncated or the channel count is wrong",
                b.samples, b.channels);
          },
          [](const SampleRateMismatch& b) {
            return fmt::format(
                "master is {} Hz and the capture is {} Hz; Encode v0 does no sample-rate "
                "conversion",
                b.master, b.capture);
          },
          [](const NoAlignment& b) {
            return fmt::format(
                "no alignment found (peak envelope correlation {}); these two files do not look "
                "like the same programme",
                text::format_fixed(b.coarse_correlation, 3));
          },
      },
      block);
}

std::expected<report::EncodeReport, Block> analyze(const MasterPcm& master,
                                                   const capture::Capture& capture) {
  // Lags are counted in samples, so one offset can only line up signals of equal rate. 48000
  // against 44100 Hz returns here with both rates in the block, before the alignment search runs.
  if (master.sample_rate != capture.sample_rate) {
    return std::unexpected(
        SampleRateMismatch{.master = master.sample_rate, .capture = capture.sample_rate});
  }
  auto alignment = align::align(master, capture);
  if (!alignment) return std::unexpected(std::move(alignment.error()));
  // A lag that shifts partway through would make the metrics compare unrelated moments, so a block
  // from the probe returns before anything is measured.
  auto probe = capture::check_lag_constancy(master, capture, *alignment);
  if (!probe) return std::unexpected(std::move(probe.error()));
  auto channels = metrics::measure(master, capture, *alignment);
  thresholds::Thresholds t = thresholds::load();
  // evaluate reads the channels and t.version, so it has to run before both are moved into the
  // report.
  auto advisories = thresholds::evaluate(t, *alignment, channels);

  // blocks stays empty, which is how render_html_section recognises a comparison that was made.
  report::EncodeReport out{
      .alignment = *alignment,
      .lag_constancy_probe = std::move(*probe),
      .channels = std::move(channels),
      .advisories = std::move(advisories),
      .thresholds_version = std::move(t.version),
      .thresholds_calibrated = t.calibrated,
  };
  // Walks the columns in bus order, so the labels keep that order; with all columns verified the
  // list stays empty.
  for (std::size_t column = 0; column < capture::bus_channels; ++column) {
    if (capture.channel_map.unverified[column]) {
      out.unverified_channel_map.emplace_back(capture::bus_labels[column]);
    }
  }
  return out;
}

}  // namespace quelt::encode::pipeline
