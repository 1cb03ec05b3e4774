#include "backend/channel_mix.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace quelt::backend {

namespace {

constexpr double full = 1.0;
// About 0.707. Two feeds at this gain keep the power of the source, since 0.5 + 0.5 = 1. Four
// feeds at 0.5 do the same, since 4 * 0.25 = 1.
constexpr double minus_3db = M_SQRT1_2;
constexpr double minus_6db = 0.5;

constexpr AVChannel fl = AV_CHAN_FRONT_LEFT;
constexpr AVChannel fr = AV_CHAN_FRONT_RIGHT;
constexpr AVChannel fc = AV_CHAN_FRONT_CENTER;
constexpr AVChannel lfe = AV_CHAN_LOW_FREQUENCY;
constexpr AVChannel bl = AV_CHAN_BACK_LEFT;
constexpr AVChannel br = AV_CHAN_BACK_RIGHT;
constexpr AVChannel flc = AV_CHAN_FRONT_LEFT_OF_CENTER;
constexpr AVChannel frc = AV_CHAN_FRONT_RIGHT_OF_CENTER;
constexpr AVChannel bc = AV_CHAN_BACK_CENTER;
constexpr AVChannel sl = AV_CHAN_SIDE_LEFT;
constexpr AVChannel sr = AV_CHAN_SIDE_RIGHT;
constexpr AVChannel tc = AV_CHAN_TOP_CENTER;
constexpr AVChannel tfl = AV_CHAN_TOP_FRONT_LEFT;
constexpr AVChannel tfc = AV_CHAN_TOP_FRONT_CENTER;
constexpr AVChannel tfr = AV_CHAN_TOP_FRONT_RIGHT;
constexpr AVChannel tbl = AV_CHAN_TOP_BACK_LEFT;
constexpr AVChannel tbc = AV_CHAN_TOP_BACK_CENTER;
constexpr AVChannel tbr = AV_CHAN_TOP_BACK_RIGHT;
constexpr AVChannel lt = AV_CHAN_STEREO_LEFT;
constexpr AVChannel rt = AV_CHAN_STEREO_RIGHT;
constexpr AVChannel wl = AV_CHAN_WIDE_LEFT;
constexpr AVChannel wr = AV_CHAN_WIDE_RIGHT;
constexpr AVChannel sdl = AV_CHAN_SURROUND_DIRECT_LEFT;
constexpr AVChannel sdr = AV_CHAN_SURROUND_DIRECT_RIGHT;
constexpr AVChannel lfe2 = AV_CHAN_LOW_FREQUENCY_2;
constexpr AVChannel tsl = AV_CHAN_TOP_SIDE_LEFT;
constexpr AVChannel tsr = AV_CHAN_TOP_SIDE_RIGHT;
constexpr AVChannel bfc = AV_CHAN_BOTTOM_FRONT_CENTER;
constexpr AVChannel bfl = AV_CHAN_BOTTOM_FRONT_LEFT;
constexpr AVChannel bfr = AV_CHAN_BOTTOM_FRONT_RIGHT;

struct Feed {
  AVChannel speaker = AV_CHAN_NONE;
  double weight = 0.0;
};

// One way to play `speaker` on a device without it: every feed's speaker must be on the device.
// A row without feeds leaves the speaker out.
struct StandIn {
  AVChannel speaker = AV_CHAN_NONE;
  std::array<Feed, 4> feeds{};
  // Only the first `count` feeds are real. The rest hold AV_CHAN_NONE, which is -1 and must not
  // reach bit_of, so loops over the feeds stop at `count`.
  std::size_t count = 0;
};

// The table built from these rows is constexpr, so a row with more than four feeds would write
// past the array during constant evaluation and fail to compile.
constexpr StandIn stand_in(AVChannel speaker, std::initializer_list<Feed> feeds) {
  StandIn row{.speaker = speaker};
  for (const Feed& feed : feeds)
    row.feeds[row.count++] = feed;
  return row;
}

// Every speaker FFmpeg names, with its stand-ins in order of preference (the first one whose
// speakers the device has is taken).
constexpr StandIn stand_ins[] = {
    stand_in(fl, {{fc, minus_3db}}),
    stand_in(fr, {{fc, minus_3db}}),
    stand_in(fc, {{fl, minus_3db}, {fr, minus_3db}}),
    stand_in(lfe, {}),
    stand_in(bl, {{sl, full}}),
    stand_in(bl, {{fl, minus_3db}}),
    stand_in(bl, {{fc, minus_6db}}),
    stand_in(br, {{sr, full}}),
    stand_in(br, {{fr, minus_3db}}),
    stand_in(br, {{fc, minus_6db}}),
    stand_in(flc, {{fl, minus_3db}, {fc, minus_3db}}),
    stand_in(flc, {{fl, full}}),
    stand_in(flc, {{fc, minus_3db}}),
    stand_in(frc, {{fr, minus_3db}, {fc, minus_3db}}),
    stand_in(frc, {{fr, full}}),
    stand_in(frc, {{fc, minus_3db}}),
    stand_in(bc, {{bl, minus_3db}, {br, minus_3db}}),
    stand_in(bc, {{sl, minus_3db}, {sr, minus_3db}}),
    stand_in(bc, {{fl, minus_6db}, {fr, minus_6db}}),
    stand_in(bc, {{fc, minus_3db}}),
    stand_in(sl, {{bl, full}}),
    stand_in(sl, {{fl, minus_3db}}),
    stand_in(sl, {{fc, minus_6db}}),
    stand_in(sr, {{br, full}}),
    stand_in(sr, {{fr, minus_3db}}),
    stand_in(sr, {{fc, minus_6db}}),
    stand_in(tc, {{tfl, minus_6db}, {tfr, minus_6db}, {tbl, minus_6db}, {tbr, minus_6db}}),
    stand_in(tc, {{tsl, minus_3db}, {tsr, minus_3db}}),
    stand_in(tc, {{tfl, minus_3db}, {tfr, minus_3db}}),
    stand_in(tc, {{fl, minus_6db}, {fr, minus_6db}}),
    stand_in(tc, {{fc, minus_3db}}),
    stand_in(tfl, {{tsl, full}}),
    stand_in(tfl, {{fl, minus_3db}}),
    stand_in(tfl, {{fc, minus_6db}}),
    stand_in(tfc, {{tfl, minus_3db}, {tfr, minus_3db}}),
    stand_in(tfc, {{tc, full}}),
    stand_in(tfc, {{fl, minus_6db}, {fr, minus_6db}}),
    stand_in(tfc, {{fc, minus_3db}}),
    stand_in(tfr, {{tsr, full}}),
    stand_in(tfr, {{fr, minus_3db}}),
    stand_in(tfr, {{fc, minus_6db}}),
    stand_in(tbl, {{tsl, full}}),
    stand_in(tbl, {{bl, minus_3db}}),
    stand_in(tbl, {{sl, minus_3db}}),
    stand_in(tbl, {{fl, minus_3db}}),
    stand_in(tbl, {{fc, minus_6db}}),
    stand_in(tbc, {{tbl, minus_3db}, {tbr, minus_3db}}),
    stand_in(tbc, {{tc, full}}),
    stand_in(tbc, {{bl, minus_6db}, {br, minus_6db}}),
    stand_in(tbc, {{sl, minus_6db}, {sr, minus_6db}}),
    stand_in(tbc, {{fl, minus_6db}, {fr, minus_6db}}),
    stand_in(tbc, {{fc, minus_3db}}),
    stand_in(tbr, {{tsr, full}}),
    stand_in(tbr, {{br, minus_3db}}),
    stand_in(tbr, {{sr, minus_3db}}),
    stand_in(tbr, {{fr, minus_3db}}),
    stand_in(tbr, {{fc, minus_6db}}),
    stand_in(lt, {{fl, full}}),
    stand_in(lt, {{fc, minus_3db}}),
    stand_in(rt, {{fr, full}}),
    stand_in(rt, {{fc, minus_3db}}),
    stand_in(wl, {{fl, minus_3db}, {sl, minus_3db}}),
    stand_in(wl, {{fl, full}}),
    stand_in(wl, {{fc, minus_3db}}),
    stand_in(wr, {{fr, minus_3db}, {sr, minus_3db}}),
    stand_in(wr, {{fr, full}}),
    stand_in(wr, {{fc, minus_3db}}),
    stand_in(sdl, {{sl, full}}),
    stand_in(sdl, {{bl, full}}),
    stand_in(sdl, {{fl, minus_3db}}),
    stand_in(sdl, {{fc, minus_6db}}),
    stand_in(sdr, {{sr, full}}),
    stand_in(sdr, {{br, full}}),
    stand_in(sdr, {{fr, minus_3db}}),
    stand_in(sdr, {{fc, minus_6db}}),
    stand_in(lfe2, {{lfe, full}}),
    stand_in(lfe2, {}),
    stand_in(tsl, {{tfl, minus_3db}, {tbl, minus_3db}}),
    stand_in(tsl, {{tfl, full}}),
    stand_in(tsl, {{tbl, full}}),
    stand_in(tsl, {{sl, minus_3db}}),
    stand_in(tsl, {{fl, minus_3db}}),
    stand_in(tsl, {{fc, minus_6db}}),
    stand_in(tsr, {{tfr, minus_3db}, {tbr, minus_3db}}),
    stand_in(tsr, {{tfr, full}}),
    stand_in(tsr, {{tbr, full}}),
    stand_in(tsr, {{sr, minus_3db}}),
    stand_in(tsr, {{fr, minus_3db}}),
    stand_in(tsr, {{fc, minus_6db}}),
    stand_in(bfc, {{fc, full}}),
    stand_in(bfc, {{fl, minus_3db}, {fr, minus_3db}}),
    stand_in(bfl, {{fl, full}}),
    stand_in(bfl, {{fc, minus_3db}}),
    stand_in(bfr, {{fr, full}}),
    stand_in(bfr, {{fc, minus_3db}}),
};

// Uses the FFmpeg channel number as a bit position: AV_CHAN_FRONT_CENTER is 2 and gives 4. The
// shift is defined only for 0 to 63, so labels from outside go through is_placeable first. The
// 64-bit one is needed because LFE2 is number 35.
constexpr std::uint64_t bit_of(AVChannel speaker) {
  return 1ULL << static_cast<unsigned>(speaker);
}

// The speakers that have stand-ins: every speaker FFmpeg names.
constexpr std::uint64_t placeable = [] {
  // Derived from the table, so a speaker becomes placeable as soon as it has a row. Several rows
  // for one speaker set the same bit again.
  std::uint64_t mask = 0;
  for (const StandIn& row : stand_ins)
    mask |= bit_of(row.speaker);
  return mask;
}();

bool is_placeable(AVChannel label) {
  // The range checks must come before the shift: AV_CHAN_NONE is negative, and the unused, unknown
  // and ambisonic labels lie far above 63.
  return label >= 0 && label < 64 && (placeable & bit_of(label)) != 0;
}

bool is_ambisonic(AVChannel label) {
  return label >= AV_CHAN_AMBISONIC_BASE && label <= AV_CHAN_AMBISONIC_END;
}

// Expects a layout whose order is specified. For an unspecified one FFmpeg has no speaker to
// return, which is why both callers test the order first.
std::vector<AVChannel> labels_of(const AVChannelLayout& layout) {
  std::vector<AVChannel> labels;
  for (int i = 0; i < layout.nb_channels; ++i) {
    labels.push_back(av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i)));
  }
  return labels;
}

// Starts with every gain at zero, stored by device row. With 6 channels in and 2 out there are 12
// weights, and weight(1, 2) is at 1 * 6 + 2 = 8.
ChannelMix empty_mix(std::size_t in, std::size_t out) {
  return ChannelMix{.in_channels = static_cast<int>(in),
                    .out_channels = static_cast<int>(out),
                    .weights = std::vector<double>(in * out, 0.0)};
}

// Channel k to device channel k, for sides without speaker positions.
std::optional<ChannelMix> in_file_order(std::size_t in, std::size_t out) {
  if (in > out) return std::nullopt;
  ChannelMix mix = empty_mix(in, out);
  // Sets the diagonal only. For 2 channels on 4, weights 0 and 3 become 1.0, and the last two rows
  // stay zero and play silence.
  for (std::size_t k = 0; k < in; ++k)
    mix.weights[k * in + k] = 1.0;
  return mix;
}

// A source without a side pair uses its back pair as the side pair.
std::vector<AVChannel> surround_roles(std::span<const AVChannel> in) {
  const bool has_sides = std::ranges::any_of(in, [](AVChannel c) { return c == sl || c == sr; });
  // Keeps the length and order of `in`, so index i of the roles still means decoded channel i when
  // plan_mix fills the columns.
  std::vector<AVChannel> roles(in.begin(), in.end());
  // A single side speaker is enough to keep the back labels as they are. Renaming them then could
  // give two channels the same role.
  if (has_sides) return roles;
  for (AVChannel& role : roles) {
    if (role == bl) role = sl;
    if (role == br) role = sr;
  }
  return roles;
}

}  // namespace

std::vector<AVChannel> device_labels(int channels) {
  // Must come before the FFmpeg default, whose native order would put the back pair ahead of the
  // side pair and swap those channels on the bus.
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
  if (layout.order != AV_CHANNEL_ORDER_UNSPEC) return labels_of(layout);
  const int count = layout.nb_channels;
  if (count == 12 || (count >= 1 && count <= 8)) return device_labels(count);
  return std::vector<AVChannel>(static_cast<std::size_t>(std::max(count, 0)), AV_CHAN_UNKNOWN);
}

std::optional<ChannelMix> plan_mix(std::span<const AVChannel> in, std::span<const AVChannel> out) {
  // Has to precede the placement test. Ambisonic labels are not placeable, so they would otherwise
  // fall through to in_file_order and be played as plain speaker channels.
  if (std::ranges::any_of(in, is_ambisonic)) return std::nullopt;
  std::uint64_t device = 0;
  bool device_placed = true;
  for (const AVChannel speaker : out) {
    // A repeated speaker also makes the device count as unplaced, because `column` finds only the
    // first match and the second channel would never get a signal.
    if (!is_placeable(speaker) || (device & bit_of(speaker)) != 0) device_placed = false;
    if (is_placeable(speaker)) device |= bit_of(speaker);
  }
  const bool source_placed =
      std::ranges::all_of(in, [](AVChannel c) { return c == AV_CHAN_UNUSED || is_placeable(c); });
  if (!device_placed || !source_placed) return in_file_order(in.size(), out.size());

  const std::vector<AVChannel> roles = surround_roles(in);
  // Built from the roles, not from `in`. A 5.1 source with a back pair on a device with the same
  // pair becomes side, then returns to the back speakers. As the source mask holds no back bits,
  // it does so at full level.
  std::uint64_t source = 0;
  for (const AVChannel role : roles) {
    if (role != AV_CHAN_UNUSED) source |= bit_of(role);
  }
  // Gives out.size() for a speaker that is absent, which would index past the matrix. Callers
  // therefore pass only speakers whose bit is set in `device`.
  const auto column = [&out](AVChannel speaker) {
    return static_cast<std::size_t>(std::ranges::find(out, speaker) - out.begin());
  };
  ChannelMix mix = empty_mix(in.size(), out.size());
  const auto add = [&](AVChannel speaker, std::size_t i, double weight) {
    // Adds rather than assigns, since several decoded channels may feed one speaker, but each has
    // its own column.
    mix.weights[column(speaker) * in.size() + i] += weight;
  };
  for (std::size_t i = 0; i < roles.size(); ++i) {
    const AVChannel role = roles[i];
    if (role == AV_CHAN_UNUSED) continue;
    if ((device & bit_of(role)) != 0) {
      add(role, i, full);
      continue;
    }
    // Table order decides. A row without feeds satisfies the test on any device, so it must be the
    // last row for its speaker. That is how the LFE gets an all-zero column instead of failing the
    // plan.
    const auto* row = std::ranges::find_if(stand_ins, [role, device](const StandIn& candidate) {
      return candidate.speaker == role &&
             std::all_of(
                 candidate.feeds.begin(), candidate.feeds.begin() + candidate.count,
                 [device](const Feed& feed) { return (device & bit_of(feed.speaker)) != 0; });
    });
    // One speaker with no usable row rejects the whole layout, such as front left on a device that
    // has only an LFE.
    if (row == std::end(stand_ins)) return std::nullopt;
    for (std::size_t f = 0; f < row->count; ++f) {
      const Feed& feed = row->feeds[f];
      // A stand-in that the source also feeds itself shares the speaker at -3 dB.
      const bool shared = feed.weight == full && (source & bit_of(feed.speaker)) != 0;
      add(feed.speaker, i, shared ? minus_3db : feed.weight);
    }
  }
  return mix;
}

// `in` and `out` need at least as many pointers as the mix has channels, each with `frames`
// samples. The buffers must not overlap: memcpy forbids it, and later rows still read the inputs
// after earlier rows are written.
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
    // `only` is valid here because exactly one weight was nonzero. The summing path would turn
    // -0.0 into +0.0, since it starts from 0.0.
    if (sources == 1 && mix.weight(o, only) == 1.0) {
      std::memcpy(target, in[static_cast<std::size_t>(only)], frames * sizeof(float));
      continue;
    }
    // A row with no sources also comes through here and writes zeros, so the target never keeps
    // old samples.
    for (std::size_t f = 0; f < frames; ++f) {
      double sum = 0.0;
      for (int i = 0; i < mix.in_channels; ++i) {
        const double w = mix.weight(o, i);
        // Skipping zero weights matters for more than speed: 0.0 times an infinity or NaN is NaN
        // and would spoil speakers that the channel does not feed.
        if (w != 0.0) sum += w * static_cast<double>(in[static_cast<std::size_t>(i)][f]);
      }
      target[f] = static_cast<float>(sum);
    }
  }
}

}  // namespace quelt::backend
