/*
 * Checks that to_float_planes turns FFmpeg audio frames into one float array per channel, dividing
 * integer samples by half their range. stereo_frame lays the same raw values out packed or planar,
 * and expect_converted runs both layouts against one set of expected results. The last test covers
 * input that must be refused.
 */
#include "backend/samples.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace quelt::backend {
namespace {

struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// A stereo frame of three samples per channel in `format`, channel c holding `raw[c]`.
template <typename T>
Frame stereo_frame(AVSampleFormat format, const std::vector<T> (&raw)[2]) {
  Frame frame(av_frame_alloc());
  frame->format = format;
  frame->nb_samples = 3;
  av_channel_layout_default(&frame->ch_layout, 2);
  // An empty Frame tells the caller that allocation failed; the unique_ptr still frees the AVFrame
  // on this path.
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < 3; ++i) {
      // Packed data interleaves both channels in plane 0, so sample 2 of channel 1 sits at index 2
      // * 2 + 1 = 5.
      const std::size_t at = planar ? i : i * 2 + c;
      std::memcpy(frame->extended_data[planar ? c : 0] + at * sizeof(T), &raw[c][i], sizeof(T));
    }
  }
  return frame;
}

// Returns void because ASSERT_* needs it; a failed assertion leaves only this call, and the test
// goes on with the next format.
template <typename T>
void expect_converted(AVSampleFormat packed, const std::vector<T> (&raw)[2],
                      const std::vector<float> (&expected)[2]) {
  for (const AVSampleFormat format : {packed, av_get_planar_sample_fmt(packed)}) {
    SCOPED_TRACE(av_get_sample_fmt_name(format));
    const Frame frame = stereo_frame(format, raw);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(converts_sample_format(format));
    // No expected value is -9, so a sample left unwritten fails the comparison.
    std::vector<float> left(3, -9.0F);
    std::vector<float> right(3, -9.0F);
    float* planes[] = {left.data(), right.data()};
    ASSERT_TRUE(to_float_planes(*frame, planes));
    EXPECT_EQ(left, expected[0]);
    EXPECT_EQ(right, expected[1]);
  }
}

TEST(ToFloatPlanes, ConvertsEveryPackedAndPlanarFormat) {
  // Unsigned bytes are centred on 128: 255 gives 127 / 128 = 0.9921875.
  expect_converted<std::uint8_t>(AV_SAMPLE_FMT_U8, {{0, 128, 255}, {64, 192, 129}},
                                 {{-1.0F, 0.0F, 0.9921875F}, {-0.5F, 0.5F, 0.0078125F}});
  expect_converted<std::int16_t>(AV_SAMPLE_FMT_S16, {{-32768, 0, 16384}, {1, -8192, 32767}},
                                 {{-1.0F, 0.0F, 0.5F}, {1.0F / 32768, -0.25F, 32767.0F / 32768}});
  constexpr std::int32_t s32_min = std::numeric_limits<std::int32_t>::min();
  // The divisor is 2^31, so 256 becomes 2^-23.
  expect_converted<std::int32_t>(AV_SAMPLE_FMT_S32, {{s32_min, 0, 1 << 30}, {256, -(1 << 29), 3}},
                                 {{-1.0F, 0.0F, 0.5F}, {0x1p-23F, -0.25F, 0x1.8p-30F}});
  constexpr std::int64_t s64_min = std::numeric_limits<std::int64_t>::min();
  expect_converted<std::int64_t>(AV_SAMPLE_FMT_S64,
                                 {{s64_min, 0, std::int64_t{1} << 62}, {1 << 20, -1, 0}},
                                 {{-1.0F, 0.0F, 0.5F}, {0x1p-43F, -0x1p-63F, 0.0F}});
  // Floating-point input keeps its value, even beyond 1.0: nothing is clipped.
  expect_converted<float>(AV_SAMPLE_FMT_FLT, {{-0.5F, 0.25F, 1.5F}, {2.0F, -0.0F, 1e-3F}},
                          {{-0.5F, 0.25F, 1.5F}, {2.0F, -0.0F, 1e-3F}});
  expect_converted<double>(AV_SAMPLE_FMT_DBL, {{-0.5, 0.1, 3.0}, {1e-3, -2.0, 0.0}},
                           {{-0.5F, 0.1F, 3.0F}, {1e-3F, -2.0F, 0.0F}});
}

TEST(ToFloatPlanes, RefusesWhatItCannotConvert) {
  // Two channels need two destination planes, so a single one is refused.
  const Frame frame = stereo_frame<float>(AV_SAMPLE_FMT_FLT, {{0, 0, 0}, {0, 0, 0}});
  ASSERT_TRUE(frame);
  std::vector<float> only(3);
  float* one_plane[] = {only.data()};
  EXPECT_FALSE(to_float_planes(*frame, one_plane));
  EXPECT_FALSE(converts_sample_format(AV_SAMPLE_FMT_NONE));
  EXPECT_FALSE(converts_sample_format(AV_SAMPLE_FMT_NB));
}

}  // namespace
}  // namespace quelt::backend
