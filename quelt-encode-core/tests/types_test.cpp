/*
 * Checks that each reason for blocking a comparison gives its short kind word and its full
 * sentence with the field values filled in. The reasons sit in one table of variant values, and a
 * single loop passes each through block_kind() and block_text().
 */
#include "encode/types/types.hpp"

#include <gtest/gtest.h>

namespace quelt::encode::types {
namespace {

TEST(TypesBlock, EachReasonHasItsWordAndText) {
  struct Case {
    Block block;
    const char* kind;
    const char* text;
  };
  // A dropout has two wordings: a sidecar count of 4 is quoted as a count, while a window time of
  // 28.5 names the place where the lag changes. The correlation 0.4567 is shown as 0.457.
  const Case cases[] = {
      {EndpointNotSpatialised{.channels = 2}, "endpoint_not_spatialised",
       "capture endpoint returned 2 channels, not a spatialised 7.1.4 bus \u2014 pick a 7.1.4 "
       "output device and capture again (this is an endpoint finding, not an encoder finding)"},
      {UnsupportedLayout{.channels = 16}, "unsupported_layout",
       "capture layout has 16 channels; Encode v0 compares 7.1.4 (12) only"},
      {CaptureDropout{.sidecar_dropouts = 4}, "capture_dropout",
       "capture helper reported 4 dropout(s); capture again"},
      {CaptureDropout{.at_window_seconds = 28.5, .window_lag_samples = 1, .global_lag_samples = 0},
       "capture_dropout", "capture is not continuous: alignment lag changes at 28.5 s"},
      {CaptureLengthNotFrameAligned{.samples = 13, .channels = 12},
       "capture_length_not_frame_aligned",
       "capture file holds 13 samples, which is not a whole number of 12-channel frames; it is "
       "truncated or the channel count is wrong"},
      {SampleRateMismatch{.master = 48000, .capture = 44100}, "sample_rate_mismatch",
       "master is 48000 Hz and the capture is 44100 Hz; Encode v0 does no sample-rate "
       "conversion"},
      {NoAlignment{.coarse_correlation = 0.4567}, "no_alignment",
       "no alignment found (peak envelope correlation 0.457); these two files do not look like "
       "the same programme"},
  };
  for (const auto& c : cases) {
    // Both dropout rows share one kind, so the compared text tells them apart in a failure.
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(block_kind(c.block), c.kind);
    EXPECT_EQ(block_text(c.block), c.text);
  }
}

}  // namespace
}  // namespace quelt::encode::types
