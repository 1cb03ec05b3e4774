#include "backend/channel_mix.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libswresample/swresample.h>
}

namespace quelt::backend {

namespace {

std::vector<AVChannel> labels_of(const AVChannelLayout& layout) {
  std::vector<AVChannel> labels;
  for (int i = 0; i < layout.nb_channels; ++i) {
    labels.push_back(av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i)));
  }
  return labels;
}

bool all_known_and_unique(std::span<const AVChannel> labels) {
  std::uint64_t seen = 0;
  for (const AVChannel label : labels) {
    if (label < 0 || label >= 64) return false;
    const std::uint64_t bit = 1ULL << label;
    if ((seen & bit) != 0) return false;
    seen |= bit;
  }
  return true;
}

std::uint64_t mask_of(std::span<const AVChannel> labels) {
  std::uint64_t mask = 0;
  for (const AVChannel label : labels)
    mask |= 1ULL << label;
  return mask;
}

// Index of each label inside the native order of the labels' own mask.
std::vector<int> native_positions(std::span<const AVChannel> labels) {
  const std::uint64_t mask = mask_of(labels);
  std::vector<int> positions;
  for (const AVChannel label : labels) {
    positions.push_back(std::popcount(mask & ((1ULL << label) - 1)));
  }
  return positions;
}

ChannelMix empty_mix(std::size_t in, std::size_t out) {
  return ChannelMix{.in_channels = static_cast<int>(in),
                    .out_channels = static_cast<int>(out),
                    .weights = std::vector<double>(in * out, 0.0)};
}

ChannelMix first_channels(std::size_t in, std::size_t out) {
  ChannelMix mix = empty_mix(in, out);
  for (std::size_t k = 0; k < std::min(in, out); ++k)
    mix.weights[k * in + k] = 1.0;
  return mix;
}

}  // namespace

std::vector<AVChannel> device_labels(int channels) {
  if (channels == 12) return {std::begin(bus_7_1_4), std::end(bus_7_1_4)};
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  std::vector<AVChannel> labels =
      layout.order == AV_CHANNEL_ORDER_NATIVE
          ? labels_of(layout)
          : std::vector<AVChannel>(static_cast<std::size_t>(std::max(channels, 0)), AV_CHAN_NONE);
  av_channel_layout_uninit(&layout);
  return labels;
}

std::vector<AVChannel> input_labels(const AVChannelLayout& layout) {
  if (layout.order == AV_CHANNEL_ORDER_NATIVE || layout.order == AV_CHANNEL_ORDER_CUSTOM) {
    return labels_of(layout);
  }
  return device_labels(layout.nb_channels);
}

ChannelMix plan_mix(std::span<const AVChannel> in, std::span<const AVChannel> out) {
  const bool known = all_known_and_unique(in) && all_known_and_unique(out);
  if (in.size() == out.size()) {
    if (known && mask_of(in) == mask_of(out)) {
      ChannelMix mix = empty_mix(in.size(), out.size());
      for (std::size_t o = 0; o < out.size(); ++o) {
        const auto i =
            static_cast<std::size_t>(std::find(in.begin(), in.end(), out[o]) - in.begin());
        mix.weights[o * in.size() + i] = 1.0;
      }
      return mix;
    }
    return first_channels(in.size(), out.size());
  }
  if (!known) return first_channels(in.size(), out.size());

  AVChannelLayout in_layout{};
  AVChannelLayout out_layout{};
  av_channel_layout_from_mask(&in_layout, mask_of(in));
  av_channel_layout_from_mask(&out_layout, mask_of(out));
  std::vector<double> native(in.size() * out.size(), 0.0);
  // FFmpeg's own defaults for a float output: -3 dB centre and surround, no LFE, no
  // normalisation.
  const int status = swr_build_matrix2(&in_layout, &out_layout, M_SQRT1_2, M_SQRT1_2, 0.0, INT_MAX,
                                       1.0, native.data(), static_cast<std::ptrdiff_t>(in.size()),
                                       AV_MATRIX_ENCODING_NONE, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  if (status < 0) return first_channels(in.size(), out.size());

  const std::vector<int> in_pos = native_positions(in);
  const std::vector<int> out_pos = native_positions(out);
  ChannelMix mix = empty_mix(in.size(), out.size());
  for (std::size_t o = 0; o < out.size(); ++o) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      mix.weights[o * in.size() + i] = native[static_cast<std::size_t>(out_pos[o]) * in.size() +
                                              static_cast<std::size_t>(in_pos[i])];
    }
  }
  return mix;
}

void apply_mix(const ChannelMix& mix, std::span<const float* const> in, std::size_t frames,
               std::span<float* const> out) {
  for (int o = 0; o < mix.out_channels; ++o) {
    float* target = out[static_cast<std::size_t>(o)];
    int sources = 0;
    int only = -1;
    for (int i = 0; i < mix.in_channels; ++i) {
      if (mix.weight(o, i) != 0.0) {
        ++sources;
        only = i;
      }
    }
    if (sources == 1 && mix.weight(o, only) == 1.0) {
      std::memcpy(target, in[static_cast<std::size_t>(only)], frames * sizeof(float));
      continue;
    }
    for (std::size_t f = 0; f < frames; ++f) {
      double sum = 0.0;
      for (int i = 0; i < mix.in_channels; ++i) {
        const double w = mix.weight(o, i);
        if (w != 0.0) sum += w * static_cast<double>(in[static_cast<std::size_t>(i)][f]);
      }
      target[f] = static_cast<float>(sum);
    }
  }
}

}  // namespace quelt::backend
