#include "backend/channel_mix.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::backend {
namespace {

constexpr std::uint64_t mask_7_1_4 =
    AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT | AV_CH_FRONT_CENTER | AV_CH_LOW_FREQUENCY |
    AV_CH_BACK_LEFT | AV_CH_BACK_RIGHT | AV_CH_SIDE_LEFT | AV_CH_SIDE_RIGHT | AV_CH_TOP_FRONT_LEFT |
    AV_CH_TOP_FRONT_RIGHT | AV_CH_TOP_BACK_LEFT | AV_CH_TOP_BACK_RIGHT;

std::vector<AVChannel> labels_of_mask(std::uint64_t mask) {
  AVChannelLayout layout{};
  av_channel_layout_from_mask(&layout, mask);
  auto labels = input_labels(layout);
  av_channel_layout_uninit(&layout);
  return labels;
}

std::vector<int> sources_of(const ChannelMix& mix) {
  std::vector<int> sources;
  for (int o = 0; o < mix.out_channels; ++o) {
    int source = -1;
    for (int i = 0; i < mix.in_channels; ++i) {
      if (mix.weight(o, i) == 1.0) source = i;
    }
    sources.push_back(source);
  }
  return sources;
}

TEST(PlanMix, ReordersANativeLayoutIntoTheBusOrder) {
  const auto in = labels_of_mask(mask_7_1_4);
  // FFmpeg's native order puts the back pair (4, 5) before the side pair (6, 7).
  ASSERT_EQ(in[4], AV_CHAN_BACK_LEFT);
  ASSERT_EQ(in[6], AV_CHAN_SIDE_LEFT);
  const auto mix = plan_mix(in, device_labels(12));
  EXPECT_EQ(sources_of(mix), (std::vector<int>{0, 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11}));
}

TEST(PlanMix, UnspecifiedOrderPassesThroughInFileOrder) {
  AVChannelLayout unspec{};
  unspec.order = AV_CHANNEL_ORDER_UNSPEC;
  unspec.nb_channels = 12;
  const auto mix = plan_mix(input_labels(unspec), device_labels(12));
  EXPECT_EQ(sources_of(mix), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(PlanMix, DownmixesTheBusToStereo) {
  const auto mix = plan_mix(device_labels(12), device_labels(2));
  ASSERT_EQ(mix.out_channels, 2);
  EXPECT_EQ(mix.weight(0, 0), 1.0);               // L
  EXPECT_EQ(mix.weight(0, 1), 0.0);               // R
  EXPECT_DOUBLE_EQ(mix.weight(0, 2), M_SQRT1_2);  // C at -3 dB
  EXPECT_EQ(mix.weight(0, 3), 0.0);               // no LFE
  EXPECT_GT(mix.weight(0, 4), 0.0);               // Ls (side)
  EXPECT_GT(mix.weight(0, 6), 0.0);               // Lrs
  EXPECT_EQ(mix.weight(1, 4), 0.0);
  EXPECT_GT(mix.weight(1, 5), 0.0);
}

TEST(PlanMix, UnknownSpeakersKeepTheFirstChannels) {
  const std::vector<AVChannel> unknown(9, AV_CHAN_NONE);
  const auto mix = plan_mix(unknown, device_labels(2));
  EXPECT_EQ(sources_of(mix), (std::vector<int>{0, 1}));
  const auto up = plan_mix(device_labels(2), unknown);
  EXPECT_EQ(sources_of(up), (std::vector<int>{0, 1, -1, -1, -1, -1, -1, -1, -1}));
}

TEST(ApplyMix, CopiesReorderedChannelsBitForBit) {
  const float nan_payload = std::bit_cast<float>(0x7FC01234U);
  const std::vector<float> a{-0.0F, 1.5F};
  const std::vector<float> b{nan_payload, -2.0F};
  const ChannelMix swap{.in_channels = 2, .out_channels = 2, .weights = {0.0, 1.0, 1.0, 0.0}};
  std::vector<float> x(2);
  std::vector<float> y(2);
  const float* in[] = {a.data(), b.data()};
  float* out[] = {x.data(), y.data()};
  apply_mix(swap, in, 2, out);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(x[0]), 0x7FC01234U);
  EXPECT_EQ(x[1], -2.0F);
  EXPECT_TRUE(std::signbit(y[0]));
  EXPECT_EQ(y[1], 1.5F);

  const ChannelMix sum{.in_channels = 2, .out_channels = 1, .weights = {0.5, 0.25}};
  const std::vector<float> c{2.0F, 4.0F};
  const std::vector<float> d{4.0F, 8.0F};
  const float* in2[] = {c.data(), d.data()};
  std::vector<float> z(2);
  float* out2[] = {z.data()};
  apply_mix(sum, in2, 2, out2);
  EXPECT_EQ(z, (std::vector<float>{2.0F, 4.0F}));
}

}  // namespace
}  // namespace quelt::backend
