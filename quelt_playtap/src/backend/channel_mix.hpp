// How the decoded channels reach the output device's channels: the device's speaker order, the
// speakers of the decoded channels, and the matrix that reorders, folds or spreads one into the
// other. The matrix is built here from a table of our own, so no library touches a buffer whose
// size it decides itself.
//
// Rules of the matrix, from the decoded channels to the device:
// - A channel whose speaker the device has plays there at full level.
// - A source without a side pair (5.1 and 7.1(wide) as FFmpeg names their back pair, 5.1.4 with
//   back surrounds) plays its back pair as the side pair: the surrounds of a 5.1 encode land in
//   Ls and Rs of the 7.1.4 bus, where a 5.1 render puts them.
// - Any other speaker goes to the first of its stand-ins that the device has (see the table in
//   channel_mix.cpp): a neighbour of the same kind at full level, or split between two or four
//   neighbours at -3 dB or -6 dB each, or folded into the front at -3 dB (centre, surrounds and
//   heights into a stereo pair: L = FL + 0.707 FC + 0.707 Ls + 0.707 Lrs + 0.707 Ltf + 0.707 Ltr).
//   A full-level stand-in drops to -3 dB when the source also has that speaker itself (a back
//   pair folded into the sides of a 7.1 source, LFE2 beside LFE). The LFE without an LFE on the
//   device is left out; nothing is normalised.
// - AV_CHAN_UNUSED channels are left out.
// - When the decoded channels or the device's have no speaker positions (an unspecified order
//   without a usual layout for its count, unknown labels), channel k plays on device channel k;
//   that needs the device to have at least as many channels as the source. Otherwise, and for
//   ambisonic channels, which feed no speaker, the layout cannot be mapped.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace quelt::backend {

// The 7.1.4 bus order of the encode check: L R C LFE Ls Rs (side) Lrs Rrs (back) Ltf Rtf Ltr
// Rtr. FFmpeg's native order puts the back pair before the side pair, so this is its own order.
inline constexpr AVChannel bus_7_1_4[12] = {
    AV_CHAN_FRONT_LEFT,     AV_CHAN_FRONT_RIGHT,     AV_CHAN_FRONT_CENTER,  AV_CHAN_LOW_FREQUENCY,
    AV_CHAN_SIDE_LEFT,      AV_CHAN_SIDE_RIGHT,      AV_CHAN_BACK_LEFT,     AV_CHAN_BACK_RIGHT,
    AV_CHAN_TOP_FRONT_LEFT, AV_CHAN_TOP_FRONT_RIGHT, AV_CHAN_TOP_BACK_LEFT, AV_CHAN_TOP_BACK_RIGHT};

// Speakers of a device with this many channels, in device order: the 7.1.4 bus for 12, FFmpeg's
// default layout otherwise. AV_CHAN_NONE where a count has no known layout.
std::vector<AVChannel> device_labels(int channels);

// Speakers of the decoded channels. An unspecified order is read as the usual layout for its
// count: the 7.1.4 bus for 12 channels, FFmpeg's default layout for 1 to 8 (5.1 for 6, 7.1 for
// 8); other counts have no speaker positions (AV_CHAN_UNKNOWN).
std::vector<AVChannel> input_labels(const AVChannelLayout& layout);

// out[o] = sum over i of weight(o, i) * in[i].
struct ChannelMix {
  int in_channels = 0;
  int out_channels = 0;
  std::vector<double> weights;  // out_channels rows of in_channels

  double weight(int out, int in) const {
    return weights[static_cast<std::size_t>(out) * static_cast<std::size_t>(in_channels) +
                   static_cast<std::size_t>(in)];
  }
};

// The matrix from the decoded speakers to the device's, by the rules above; nothing when the
// layout cannot be mapped onto the device.
std::optional<ChannelMix> plan_mix(std::span<const AVChannel> in, std::span<const AVChannel> out);

// Applies the mix to one block of planar samples. A row that is a single 1.0 copies its source
// exactly (signed zeros and NaN payloads included).
void apply_mix(const ChannelMix& mix, std::span<const float* const> in, std::size_t frames,
               std::span<float* const> out);

}  // namespace quelt::backend
