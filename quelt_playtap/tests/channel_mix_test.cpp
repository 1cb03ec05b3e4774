/*
 * Checks how decoded channel layouts are labelled, mapped onto an output device and mixed. The
 * helpers build label lists from FFmpeg masks or bare channel counts; plan_mix turns such a list
 * and the device's labels into a weight matrix, and describe renders that matrix as text so that a
 * whole mapping can be compared with one readable string. The last test feeds hand-written
 * matrices to apply_mix and looks at the resulting samples, independently of the planning.
 */
#include "backend/channel_mix.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::backend {
namespace {

// The order of the terms has no effect: a mask is a set of bits, and FFmpeg's native order follows
// the bit positions. That puts the back pair at indices 4 and 5 and the sides at 6 and 7.
constexpr std::uint64_t mask_7_1_4 =
    AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT | AV_CH_FRONT_CENTER | AV_CH_LOW_FREQUENCY |
    AV_CH_BACK_LEFT | AV_CH_BACK_RIGHT | AV_CH_SIDE_LEFT | AV_CH_SIDE_RIGHT | AV_CH_TOP_FRONT_LEFT |
    AV_CH_TOP_FRONT_RIGHT | AV_CH_TOP_BACK_LEFT | AV_CH_TOP_BACK_RIGHT;
constexpr std::uint64_t mask_5_1_4_back = AV_CH_LAYOUT_5POINT1_BACK | AV_CH_TOP_FRONT_LEFT |
                                          AV_CH_TOP_FRONT_RIGHT | AV_CH_TOP_BACK_LEFT |
                                          AV_CH_TOP_BACK_RIGHT;

// The labels are taken out as a vector of their own before the layout is released.
std::vector<AVChannel> labels_of_mask(std::uint64_t mask) {
  AVChannelLayout layout{};
  av_channel_layout_from_mask(&layout, mask);
  auto labels = input_labels(layout);
  av_channel_layout_uninit(&layout);
  return labels;
}

// Stands for a stream that gives only a channel count. This order has no channel map allocated, so
// there is nothing to release.
std::vector<AVChannel> unspecified(int channels) {
  AVChannelLayout layout{};
  layout.order = AV_CHANNEL_ORDER_UNSPEC;
  layout.nb_channels = channels;
  return input_labels(layout);
}

std::string column_name(std::size_t device_channels, std::size_t column, AVChannel speaker) {
  static const char* const bus[] = {"L",   "R",   "C",   "LFE", "Ls",  "Rs",
                                    "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr"};
  // The 12-channel bus has fixed names in its own column order, with the side surrounds (Ls, Rs)
  // at 4 and 5 and the rears at 6 and 7, so a column's name differs from the source channel at the
  // same index in native order.
  if (device_channels == 12) return bus[column];
  if (device_channels == 2) return column == 0 ? "L" : "R";
  // A device column without a speaker position is named by its index, such as "#0".
  if (speaker == AV_CHAN_NONE) return "#" + std::to_string(column);
  char name[32] = {};
  av_channel_name(name, sizeof name, speaker);
  return name;
}

std::string source_name(std::size_t index, AVChannel speaker) {
  // Unknown speakers are all labelled alike, so the index is what tells them apart in the expected
  // text.
  if (speaker == AV_CHAN_UNKNOWN) return "ch" + std::to_string(index);
  char name[32] = {};
  av_channel_name(name, sizeof name, speaker);
  return name;
}

// The mix as text, one "column=sources" group per device channel that plays anything, sources in
// decoded order; a weight other than 1 is written in front of its source. Only the three weights
// of the rules can appear, so a weight off by a rounding shows as "?".
std::string describe(const std::optional<ChannelMix>& mix, std::span<const AVChannel> in,
                     std::span<const AVChannel> out) {
  if (!mix) return "cannot be mapped";
  std::string text;
  for (int o = 0; o < mix->out_channels; ++o) {
    std::string sources;
    for (int i = 0; i < mix->in_channels; ++i) {
      const double w = mix->weight(o, i);
      if (w == 0.0) continue;
      if (!sources.empty()) sources += '+';
      // Exact comparison is deliberate: a weight has to be the very constant, not a value close to
      // it. Mono on stereo thus reads "L=0.707*FC R=0.707*FC".
      if (w == M_SQRT1_2) sources += "0.707*";
      if (w == 0.5) sources += "0.5*";
      if (w != 1.0 && w != M_SQRT1_2 && w != 0.5) sources += "?*";
      sources += source_name(static_cast<std::size_t>(i), in[static_cast<std::size_t>(i)]);
    }
    // Silent columns are left out, which is why 5.0 on the bus shows no LFE group.
    if (sources.empty()) continue;
    if (!text.empty()) text += ' ';
    text += column_name(out.size(), static_cast<std::size_t>(o), out[static_cast<std::size_t>(o)]) +
            "=" + sources;
  }
  return text;
}

TEST(InputLabels, NativeOrderPutsTheBackPairBeforeTheSides) {
  const auto in = labels_of_mask(mask_7_1_4);
  ASSERT_EQ(in.size(), 12U);
  EXPECT_EQ(in[4], AV_CHAN_BACK_LEFT);
  EXPECT_EQ(in[6], AV_CHAN_SIDE_LEFT);
}

TEST(InputLabels, UnspecifiedOrderTakesTheUsualLayoutForItsCount) {
  EXPECT_EQ(unspecified(1), (std::vector<AVChannel>{AV_CHAN_FRONT_CENTER}));
  EXPECT_EQ(unspecified(6), labels_of_mask(AV_CH_LAYOUT_5POINT1_BACK));
  EXPECT_EQ(unspecified(8), labels_of_mask(AV_CH_LAYOUT_7POINT1));
  // Twelve unspecified channels are read in the bus's own order, unlike the native 7.1.4 mask,
  // which has the backs first. Counts of 10 and 16 get no guess and stay unknown throughout.
  EXPECT_EQ(unspecified(12), device_labels(12));
  EXPECT_EQ(unspecified(10), std::vector<AVChannel>(10, AV_CHAN_UNKNOWN));
  EXPECT_EQ(unspecified(16), std::vector<AVChannel>(16, AV_CHAN_UNKNOWN));
}

struct PlanCase {
  const char* name;
  std::vector<AVChannel> in;
  int device_channels;
  const char* mix;
};

// On the bus a lone back pair serves as Ls and Rs, but moves to the rears when side channels exist
// too. A channel without a column of its own is spread over neighbours: a back centre goes to both
// rears at 0.707, whose squares add up to 1, and a top centre goes to four height columns at 0.5,
// again 4 * 0.25 = 1. On stereo the LFE is left out.
TEST(PlanMix, MapsEveryLayoutOntoBothDevices) {
  AVChannelLayout ambisonic{};
  ambisonic.order = AV_CHANNEL_ORDER_AMBISONIC;
  ambisonic.nb_channels = 4;
  const std::vector<AVChannel> custom_unused{AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT,
                                             AV_CHAN_UNUSED};
  const std::vector<AVChannel> custom_unknown{AV_CHAN_FRONT_LEFT, AV_CHAN_UNKNOWN};
  const std::vector<AVChannel> downmix{AV_CHAN_STEREO_LEFT, AV_CHAN_STEREO_RIGHT};

  // Unknown channels go to the column with their own index, so ten of them fit the bus and leave
  // two columns silent, while on stereo they cannot be mapped: without positions there is no rule
  // for folding them down. An unused channel reaches no column.
  const PlanCase cases[] = {
      {"mono", labels_of_mask(AV_CH_LAYOUT_MONO), 12, "C=FC"},
      {"mono", labels_of_mask(AV_CH_LAYOUT_MONO), 2, "L=0.707*FC R=0.707*FC"},
      {"stereo", labels_of_mask(AV_CH_LAYOUT_STEREO), 12, "L=FL R=FR"},
      {"stereo", labels_of_mask(AV_CH_LAYOUT_STEREO), 2, "L=FL R=FR"},
      {"matrix-encoded stereo", downmix, 12, "L=DL R=DR"},
      {"5.1(side)", labels_of_mask(AV_CH_LAYOUT_5POINT1), 12, "L=FL R=FR C=FC LFE=LFE Ls=SL Rs=SR"},
      {"5.1(side)", labels_of_mask(AV_CH_LAYOUT_5POINT1), 2,
       "L=FL+0.707*FC+0.707*SL R=FR+0.707*FC+0.707*SR"},
      {"5.1 with back surrounds", labels_of_mask(AV_CH_LAYOUT_5POINT1_BACK), 12,
       "L=FL R=FR C=FC LFE=LFE Ls=BL Rs=BR"},
      {"5.1 with back surrounds", labels_of_mask(AV_CH_LAYOUT_5POINT1_BACK), 2,
       "L=FL+0.707*FC+0.707*BL R=FR+0.707*FC+0.707*BR"},
      {"5.0 without LFE", labels_of_mask(AV_CH_LAYOUT_5POINT0_BACK), 12,
       "L=FL R=FR C=FC Ls=BL Rs=BR"},
      {"6.1", labels_of_mask(AV_CH_LAYOUT_6POINT1), 12,
       "L=FL R=FR C=FC LFE=LFE Ls=SL Rs=SR Lrs=0.707*BC Rrs=0.707*BC"},
      {"7.1", labels_of_mask(AV_CH_LAYOUT_7POINT1), 12,
       "L=FL R=FR C=FC LFE=LFE Ls=SL Rs=SR Lrs=BL Rrs=BR"},
      {"7.1", labels_of_mask(AV_CH_LAYOUT_7POINT1), 2,
       "L=FL+0.707*FC+0.707*BL+0.707*SL R=FR+0.707*FC+0.707*BR+0.707*SR"},
      {"7.1 onto a 5.1 device with back surrounds", labels_of_mask(AV_CH_LAYOUT_7POINT1), 6,
       "FL=FL FR=FR FC=FC LFE=LFE BL=BL+0.707*SL BR=BR+0.707*SR"},
      {"7.1(wide)", labels_of_mask(AV_CH_LAYOUT_7POINT1_WIDE_BACK), 12,
       "L=FL+0.707*FLC R=FR+0.707*FRC C=FC+0.707*FLC+0.707*FRC LFE=LFE Ls=BL Rs=BR"},
      {"7.1(wide)", labels_of_mask(AV_CH_LAYOUT_7POINT1_WIDE_BACK), 2,
       "L=FL+0.707*FC+0.707*BL+0.707*FLC R=FR+0.707*FC+0.707*BR+0.707*FRC"},
      {"7.1.4 in FFmpeg's order", labels_of_mask(mask_7_1_4), 12,
       "L=FL R=FR C=FC LFE=LFE Ls=SL Rs=SR Lrs=BL Rrs=BR Ltf=TFL Rtf=TFR Ltr=TBL Rtr=TBR"},
      {"7.1.4 in FFmpeg's order", labels_of_mask(mask_7_1_4), 2,
       "L=FL+0.707*FC+0.707*BL+0.707*SL+0.707*TFL+0.707*TBL "
       "R=FR+0.707*FC+0.707*BR+0.707*SR+0.707*TFR+0.707*TBR"},
      {"5.1.4 with back surrounds", labels_of_mask(mask_5_1_4_back), 12,
       "L=FL R=FR C=FC LFE=LFE Ls=BL Rs=BR Ltf=TFL Rtf=TFR Ltr=TBL Rtr=TBR"},
      {"22.2: more channels than the bus", labels_of_mask(AV_CH_LAYOUT_22POINT2), 12,
       "L=FL+0.707*FLC+0.707*BFL R=FR+0.707*FRC+0.707*BFR C=FC+0.707*FLC+0.707*FRC+0.707*BFC "
       "LFE=LFE+0.707*LFE2 Ls=SL Rs=SR Lrs=BL+0.707*BC Rrs=BR+0.707*BC "
       "Ltf=0.5*TC+TFL+0.707*TFC+0.707*TSL Rtf=0.5*TC+0.707*TFC+TFR+0.707*TSR "
       "Ltr=0.5*TC+TBL+0.707*TBC+0.707*TSL Rtr=0.5*TC+0.707*TBC+TBR+0.707*TSR"},
      {"unspecified 6 channels", unspecified(6), 12, "L=FL R=FR C=FC LFE=LFE Ls=BL Rs=BR"},
      {"unspecified 12 channels", unspecified(12), 12,
       "L=FL R=FR C=FC LFE=LFE Ls=SL Rs=SR Lrs=BL Rrs=BR Ltf=TFL Rtf=TFR Ltr=TBL Rtr=TBR"},
      {"unspecified 12 channels", unspecified(12), 2,
       "L=FL+0.707*FC+0.707*SL+0.707*BL+0.707*TFL+0.707*TBL "
       "R=FR+0.707*FC+0.707*SR+0.707*BR+0.707*TFR+0.707*TBR"},
      {"unspecified 10 channels", unspecified(10), 12,
       "L=ch0 R=ch1 C=ch2 LFE=ch3 Ls=ch4 Rs=ch5 Lrs=ch6 Rrs=ch7 Ltf=ch8 Rtf=ch9"},
      {"unspecified 10 channels", unspecified(10), 2, "cannot be mapped"},
      {"unspecified 16 channels", unspecified(16), 12, "cannot be mapped"},
      {"first-order ambisonics", input_labels(ambisonic), 12, "cannot be mapped"},
      {"an unused channel", custom_unused, 12, "L=FL R=FR"},
      {"an unknown channel", custom_unknown, 2, "L=FL R=ch1"},
      {"stereo onto a device without speaker positions", labels_of_mask(AV_CH_LAYOUT_STEREO), 10,
       "#0=FL #1=FR"},
  };
  for (const PlanCase& c : cases) {
    // Layout names repeat, so the device's channel count is needed to tell which case failed.
    SCOPED_TRACE(std::string(c.name) + " onto " + std::to_string(c.device_channels));
    const std::vector<AVChannel> out = device_labels(c.device_channels);
    const std::optional<ChannelMix> mix = plan_mix(c.in, out);
    EXPECT_EQ(describe(mix, c.in, out), c.mix);
    if (mix) {
      // The text hides silent columns, so the matrix size is checked separately: mono on the bus
      // shows only C but must still have 12 outputs.
      EXPECT_EQ(mix->in_channels, static_cast<int>(c.in.size()));
      EXPECT_EQ(mix->out_channels, c.device_channels);
    }
  }
}

TEST(ApplyMix, CopiesReorderedChannelsBitForBit) {
  // A NaN with a marked payload and a negative zero reveal arithmetic on a plain copy. Multiplying
  // the NaN by its weight of 0 and adding it would turn y[0] into NaN, and adding -0.0 to 0.0
  // would lose the sign.
  const float nan_payload = std::bit_cast<float>(0x7FC01234U);
  const std::vector<float> a{-0.0F, 1.5F};
  const std::vector<float> b{nan_payload, -2.0F};
  const ChannelMix swap{.in_channels = 2, .out_channels = 2, .weights = {0.0, 1.0, 1.0, 0.0}};
  std::vector<float> x(2);
  std::vector<float> y(2);
  const float* in[] = {a.data(), b.data()};
  float* out[] = {x.data(), y.data()};
  apply_mix(swap, in, 2, out);
  // Compared as bits because a NaN never equals itself; signbit below is needed because -0.0 ==
  // 0.0.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(x[0]), 0x7FC01234U);
  EXPECT_EQ(x[1], -2.0F);
  EXPECT_TRUE(std::signbit(y[0]));
  EXPECT_EQ(y[1], 1.5F);

  // Real mixing: 0.5 * 2 + 0.25 * 4 = 2 and 0.5 * 4 + 0.25 * 8 = 4. These values are exact in
  // binary, so equality holds without a tolerance.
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
