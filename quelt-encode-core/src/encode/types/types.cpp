/*
 * Turns a finished render into the master record and a block, the reason why no comparison was
 * made, into its stored word and its report sentence. Both block functions visit the variant with
 * one lambda per alternative and no catch-all, so a new alternative does not compile until each of
 * them answers for it. Nothing here keeps state between calls.
 */
#include "encode/types/types.hpp"

#include <utility>

#include <fmt/format.h>

#include "text/number.hpp"

namespace quelt::encode::types {
namespace {

// Brings the lambdas' call operators into one overload set, from which std::visit picks by the
// alternative's type. Without the using line the call would be ambiguous between the bases.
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

// The views point at string literals, so they stay valid after the block is gone.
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
          [](const NonFiniteCapture&) { return std::string_view("non_finite_capture"); },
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
            // The window time tells the two sources apart. The probe leaves the sidecar count at
            // 0, so its block must take this branch: a change at 81.5 s is told by its time, where
            // the sentence below would report 0 dropouts.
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
          [](const NonFiniteCapture& b) {
            // Three decimals give the time to the millisecond, which at 48 kHz spans 48 frames, so
            // the text places the first bad sample closely but not to the frame.
            return fmt::format(
                "the capture of the encoded file holds {} NaN or infinite sample(s), the first on "
                "{} at {} s; nothing is compared over them",
                b.count, b.first_channel, text::format_fixed(b.first_seconds, 3));
          },
      },
      block);
}

}  // namespace quelt::encode::types
