#include "loudness/k_weighting.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "error/error.hpp"
#include "loudness/flush_to_zero.hpp"

namespace quelt::loudness {

namespace {

// The absolute gate, −70 LUFS, as a block energy (BS.1770-4 §2.6, with the −0.691 dB offset of
// the loudness formula).
const double absolute_gate = std::pow(10.0, (-70.0 + 0.691) / 10.0);
// The relative gates, as energy ratios: 10 LU below the absolute-gated mean for the integrated
// loudness, 20 LU for the loudness range.
const double integrated_relative_gate = std::pow(10.0, -10.0 / 10.0);
const double range_relative_gate = std::pow(10.0, -20.0 / 10.0);

double loudness_of(double energy) {
  return 10 * (std::log(energy) / std::log(10.0)) - 0.691;
}

// One step of the filter for `N` channels at a time: each channel's recurrence waits on its own
// last output, so several of them side by side keep the arithmetic units busy. The order of the
// operations is that of the two lines in `KWeighting`, left to right.
template <std::size_t N>
void filter_channels(const KWeighting& k, std::array<double, 4>* state,
                     const std::array<const float*, KWeightedChannels::max_channels>& in,
                     std::size_t step,
                     const std::array<double*, KWeightedChannels::max_channels>& out,
                     std::size_t count) {
  std::array<std::array<double, 4>, N> s{};
  for (std::size_t j = 0; j < N; ++j)
    s[j] = state[j];
  const double a1 = k.a[1], a2 = k.a[2], a3 = k.a[3], a4 = k.a[4];
  const double b0 = k.b[0], b1 = k.b[1], b2 = k.b[2], b3 = k.b[3], b4 = k.b[4];
  for (std::size_t i = 0; i < count; ++i) {
    // Unrolled, so that the states stay in registers.
#pragma GCC unroll 4
    for (std::size_t j = 0; j < N; ++j) {
      const double x = static_cast<double>(in[j][i * step]);
      const double v = x - a1 * s[j][0] - a2 * s[j][1] - a3 * s[j][2] - a4 * s[j][3];
      out[j][i] = b0 * v + b1 * s[j][0] + b2 * s[j][1] + b3 * s[j][2] + b4 * s[j][3];
      s[j][3] = s[j][2];
      s[j][2] = s[j][1];
      s[j][1] = s[j][0];
      s[j][0] = v;
    }
  }
  for (std::size_t j = 0; j < N; ++j)
    state[j] = s[j];
}

// Adds one hop of each of `M` independent sums, sample by sample in frame order; the sums do
// not wait on each other, so their additions overlap.
template <std::size_t M>
void add_hop(std::array<double, M>& sums, const std::array<const double*, M>& hops,
             std::size_t frames) {
  // Local and unrolled, so that the sums stay in registers (the hops might alias `sums`).
  std::array<double, M> local = sums;
  for (std::size_t i = 0; i < frames; ++i) {
#pragma GCC unroll 16
    for (std::size_t m = 0; m < M; ++m)
      local[m] += hops[m][i];
  }
  sums = local;
}

// The sums of `M` spans of hops of equal length: hop `step` of sum m is `slots[m][step]` of
// `history[m]`.
template <std::size_t M>
std::array<double, M> sum_spans(const std::array<const double*, M>& history,
                                const std::array<const std::size_t*, M>& slots, std::size_t span,
                                std::size_t frames) {
  std::array<double, M> sums{};
  std::array<const double*, M> hops{};
  for (std::size_t step = 0; step < span; ++step) {
    for (std::size_t m = 0; m < M; ++m)
      hops[m] = history[m] + slots[m][step] * frames;
    add_hop<M>(sums, hops, frames);
  }
  return sums;
}

// The ring slots of the last `span` hops when `filled` of them (1 … ring_hops) were written since
// the ring last came round, in the order they are summed: a span that wraps past the end of the
// ring is read from slot 0, its newest hops first and then its oldest at the end of the ring.
// Floating-point sums depend on their order; this is the platform meter's, so every sum comes out
// the same to the last bit.
std::vector<std::size_t> span_slots(std::size_t filled, std::size_t span, std::size_t ring_hops) {
  std::vector<std::size_t> slots;
  slots.reserve(span);
  if (filled >= span) {
    for (std::size_t s = filled - span; s < filled; ++s)
      slots.push_back(s);
    return slots;
  }
  for (std::size_t s = 0; s < filled; ++s)
    slots.push_back(s);
  for (std::size_t s = ring_hops - (span - filled); s < ring_hops; ++s)
    slots.push_back(s);
  return slots;
}

}  // namespace

KWeighting k_weighting(std::uint32_t sample_rate) {
  const double rate = sample_rate;
  // Stage 1, the pre-filter: a high shelf of about +4 dB above about 1.7 kHz (BS.1770-4 Table 1
  // at 48 kHz), from its centre frequency, gain and quality factor.
  double f0 = 1681.974450955533;
  const double gain_db = 3.999843853973347;
  double q = 0.7071752369554196;
  double k = std::tan(std::numbers::pi * f0 / rate);
  const double vh = std::pow(10.0, gain_db / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / q + k * k;
  const std::array<double, 3> shelf_b = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                                         (vh - vb * k / q + k * k) / a0};
  const std::array<double, 3> shelf_a = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  // Stage 2, the RLB high-pass at about 38 Hz (BS.1770-4 Table 2 at 48 kHz).
  f0 = 38.13547087602444;
  q = 0.5003270373238773;
  k = std::tan(std::numbers::pi * f0 / rate);
  const std::array<double, 3> high_pass_b = {1.0, -2.0, 1.0};
  const std::array<double, 3> high_pass_a = {1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k),
                                             (1.0 - k / q + k * k) / (1.0 + k / q + k * k)};
  // The two second-order polynomials multiplied, term by term in this order.
  const auto product = [](const std::array<double, 3>& p, const std::array<double, 3>& r) {
    return std::array<double, 5>{p[0] * r[0], p[0] * r[1] + p[1] * r[0],
                                 p[0] * r[2] + p[1] * r[1] + p[2] * r[0], p[1] * r[2] + p[2] * r[1],
                                 p[2] * r[2]};
  };
  return KWeighting{.b = product(shelf_b, high_pass_b), .a = product(shelf_a, high_pass_a)};
}

HopTiming hop_timing(std::uint32_t sample_rate) {
  const std::size_t frames = (std::size_t{sample_rate} + 5) / 10;
  std::size_t ring = std::size_t{sample_rate} * 3000 / 1000;
  if (ring % frames != 0) ring = ring + frames - ring % frames;
  return HopTiming{.frames = frames, .ring_hops = ring / frames};
}

std::optional<double> designation_weight(Designation designation) {
  switch (designation) {
    case Designation::excluded:
      return std::nullopt;
    case Designation::left_surround:
    case Designation::right_surround:
    case Designation::left_side:
    case Designation::right_side:
      return 1.41;
    default:
      return 1.0;
  }
}

KWeightedChannels::KWeightedChannels(std::span<const std::size_t> channels,
                                     const KWeighting& weighting, HopTiming timing)
    : channels_(channels.begin(), channels.end()),
      weighting_(weighting),
      timing_(timing),
      state_(channels.size()),
      history_(channels.size()),
      block_sums_(channels.size()),
      window_sums_(channels.size()) {
  if (channels_.empty() || channels_.size() > max_channels) {
    internal_error("a K-weighted group holds 1 to 4 channels");
  }
  for (auto& history : history_)
    history = std::make_unique_for_overwrite<double[]>(timing.ring_hops * timing.frames);
  pending_blocks_.reserve(block_hops);
}

void KWeightedChannels::add(const ChannelFrames& frames) {
  for (std::size_t at = 0; at < frames.frames;) {
    const std::size_t n = std::min(frames.frames - at, timing_.frames - written_ % timing_.frames);
    filter(frames, at, n);
    written_ += n;
    at += n;
    if (written_ % timing_.frames == 0) end_hop();
  }
}

void KWeightedChannels::filter(const ChannelFrames& frames, std::size_t first, std::size_t count) {
  std::array<const float*, max_channels> in{};
  std::array<double*, max_channels> out{};
  for (std::size_t j = 0; j < channels_.size(); ++j) {
    in[j] = frames.channel(channels_[j]) + first * frames.frame_step;
    out[j] = history_[j].get() + written_;
  }
  const FlushToZero flush;
  switch (channels_.size()) {
    case 1:
      filter_channels<1>(weighting_, state_.data(), in, frames.frame_step, out, count);
      break;
    case 2:
      filter_channels<2>(weighting_, state_.data(), in, frames.frame_step, out, count);
      break;
    case 3:
      filter_channels<3>(weighting_, state_.data(), in, frames.frame_step, out, count);
      break;
    default:
      filter_channels<4>(weighting_, state_.data(), in, frames.frame_step, out, count);
      break;
  }
}

void KWeightedChannels::end_hop() {
  // The energy is summed from the squares, outside flush-to-zero mode as the platform meter
  // does.
  const std::size_t filled = written_ / timing_.frames;
  for (auto& history : history_) {
    const auto hop = std::span(history.get() + (filled - 1) * timing_.frames, timing_.frames);
    for (double& y : hop)
      y = y * y;
  }
  ++hops_;
  // A gating block ends at every hop from the fourth on; they are summed four at a time.
  if (hops_ >= block_hops) {
    pending_blocks_.push_back(filled);
    if (pending_blocks_.size() == block_hops) sum_pending_blocks();
  }
  // A short-term window for the range at 3 s, then every second; a ring too short for one (at
  // rates of a few hertz) gives none.
  const bool window_due = hops_ == window_hops ||
                          (hops_ > window_hops && (hops_ - window_hops) % window_step_hops == 0);
  if (window_due && timing_.ring_hops >= window_hops) {
    const auto slots = span_slots(filled, window_hops, timing_.ring_hops);
    switch (history_.size()) {
      case 1:
        add_windows<1>(slots);
        break;
      case 2:
        add_windows<2>(slots);
        break;
      case 3:
        add_windows<3>(slots);
        break;
      default:
        add_windows<4>(slots);
        break;
    }
  }
  if (written_ == timing_.ring_hops * timing_.frames) written_ = 0;
}

template <std::size_t N>
void KWeightedChannels::add_windows(std::span<const std::size_t> slots) {
  // Every channel's window reads the same slots; the channels' sums go side by side.
  std::array<const double*, N> history{};
  std::array<const std::size_t*, N> order{};
  for (std::size_t j = 0; j < N; ++j) {
    history[j] = history_[j].get();
    order[j] = slots.data();
  }
  const auto sums = sum_spans<N>(history, order, window_hops, timing_.frames);
  for (std::size_t j = 0; j < N; ++j)
    window_sums_[j].push_back(sums[j]);
}

void KWeightedChannels::sum_pending_blocks() {
  // The blocks held back end within the last four hops, whose slots the ring keeps for many hops
  // more.
  std::array<std::vector<std::size_t>, block_hops> slots;
  for (std::size_t b = 0; b < pending_blocks_.size(); ++b)
    slots[b] = span_slots(pending_blocks_[b], block_hops, timing_.ring_hops);
  for (std::size_t j = 0; j < history_.size(); ++j) {
    const double* history = history_[j].get();
    if (pending_blocks_.size() == block_hops) {
      const auto sums = sum_spans<block_hops>(
          {history, history, history, history},
          {slots[0].data(), slots[1].data(), slots[2].data(), slots[3].data()}, block_hops,
          timing_.frames);
      block_sums_[j].insert(block_sums_[j].end(), sums.begin(), sums.end());
    } else {
      for (std::size_t b = 0; b < pending_blocks_.size(); ++b) {
        block_sums_[j].push_back(
            sum_spans<1>({history}, {slots[b].data()}, block_hops, timing_.frames)[0]);
      }
    }
  }
  pending_blocks_.clear();
}

void KWeightedChannels::finish() {
  if (!pending_blocks_.empty()) sum_pending_blocks();
}

void KWeightedChannels::clear_sums() {
  for (auto& sums : block_sums_)
    sums.clear();
  for (auto& sums : window_sums_)
    sums.clear();
}

void LoudnessGate::add_block(double energy) {
  if (energy >= absolute_gate) blocks_.push_back(energy);
}

void LoudnessGate::add_window(double energy) {
  if (energy >= absolute_gate) windows_.push_back(energy);
}

double LoudnessGate::integrated_lufs() const {
  if (blocks_.empty()) return -HUGE_VAL;
  double threshold = 0;
  for (const double block : blocks_)
    threshold += block;
  threshold /= static_cast<double>(blocks_.size());
  threshold *= integrated_relative_gate;
  double gated = 0;
  std::size_t kept = 0;
  for (const double block : blocks_) {
    if (block >= threshold) {
      ++kept;
      gated += block;
    }
  }
  if (kept == 0) return -HUGE_VAL;
  gated /= static_cast<double>(kept);
  return loudness_of(gated);
}

double LoudnessGate::loudness_range_lu() const {
  if (windows_.empty()) return 0.0;
  std::vector<double> sorted = windows_;
  std::sort(sorted.begin(), sorted.end());
  double mean = 0;
  for (const double window : sorted)
    mean += window;
  mean /= static_cast<double>(sorted.size());
  const double threshold = range_relative_gate * mean;
  const auto kept = std::span(sorted).subspan(static_cast<std::size_t>(
      std::lower_bound(sorted.begin(), sorted.end(), threshold) - sorted.begin()));
  if (kept.empty()) return 0.0;
  const auto at = [&](double fraction) {
    return kept[static_cast<std::size_t>(static_cast<double>(kept.size() - 1) * fraction + 0.5)];
  };
  return loudness_of(at(0.95)) - loudness_of(at(0.1));
}

}  // namespace quelt::loudness
