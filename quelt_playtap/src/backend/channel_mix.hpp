// How the decoded channels reach the output device's channels: the device's speaker order, the
// labels of the decoded channels, and the matrix that reorders or remixes one into the other.
#pragma once

#include <cstddef>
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

// Speakers of the decoded channels. An unspecified order is taken as the device order for the
// same count (a 12-channel file without a mask is a 7.1.4 bus).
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

// Same count: a reorder when both sides name the same speakers, else file order unchanged.
// Different counts: FFmpeg's default downmix/upmix matrix between the two speaker sets, or, when
// a side has no known speakers, the first channels copied and the rest silent.
ChannelMix plan_mix(std::span<const AVChannel> in, std::span<const AVChannel> out);

// Applies the mix to one block of planar samples. A row that is a single 1.0 copies its source
// exactly (signed zeros and NaN payloads included).
void apply_mix(const ChannelMix& mix, std::span<const float* const> in, std::size_t frames,
               std::span<float* const> out);

}  // namespace quelt::backend
