// K-weighted gated loudness taken apart by channel (ITU-R BS.1770-4, EBU R 128, EBU Tech 3342):
// every channel is K-weighted and its energy summed over each 400 ms gating block and each 3 s
// short-term window on its own, so that channels can be metered side by side; the channel sums
// of a block are then weighted and added in channel order, gated, and read as integrated
// loudness and loudness range. The arithmetic is the platform meter's (libebur128 1.2) to the
// last bit: the same filter and flush-to-zero mode, the same order of every sum, the same gates
// and statistics; the tests compare the two on many signals.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "loudness/channel_frames.hpp"
#include "loudness/meter.hpp"

namespace quelt::loudness {

// The two K-weighting stages of BS.1770-4, the high-shelf pre-filter and the RLB high-pass,
// designed for the rate by the bilinear transform from the parameters behind the standard's
// 48 kHz coefficients, and multiplied into one fourth-order filter in direct form II:
//   v[n] = x[n] − a1·v[n−1] − a2·v[n−2] − a3·v[n−3] − a4·v[n−4]
//   y[n] = b0·v[n] + b1·v[n−1] + b2·v[n−2] + b3·v[n−3] + b4·v[n−4]
struct KWeighting {
  std::array<double, 5> b{};
  std::array<double, 5> a{};  // a[0] is 1
};
KWeighting k_weighting(std::uint32_t sample_rate);

// Blocks and windows are made of 100 ms hops; the K-weighted history of each channel is a ring
// of whole hops written from its first slot, long enough for a short-term window.
struct HopTiming {
  std::size_t frames = 0;     // per hop: 100 ms rounded to the nearest frame
  std::size_t ring_hops = 0;  // 3 s rounded up to whole hops
};
HopTiming hop_timing(std::uint32_t sample_rate);

inline constexpr std::size_t block_hops = 4;         // a gating block: 400 ms, one every hop
inline constexpr std::size_t window_hops = 30;       // a short-term window: 3 s
inline constexpr std::size_t window_step_hops = 10;  // the range takes a window every second

// The weight of a channel's energy in the sum: 1.41 for the ±90° and ±110° positions, 1.0 for
// the others (BS.1770-4 Table 3); nothing for an excluded channel.
std::optional<double> designation_weight(Designation designation);

// The K-weighted energy sums of a few channels of the frames given: each channel's sum over
// every gating block and every short-term window, in the order the blocks end. The channels of
// one group are filtered and summed together, which keeps the processor busy while each
// channel's recurrence waits on its last sample. Move-only; one thread at a time.
class KWeightedChannels {
 public:
  static constexpr std::size_t max_channels = 4;

  // `channels`: the channels of the frames the group takes (at most `max_channels`).
  KWeightedChannels(std::span<const std::size_t> channels, const KWeighting& weighting,
                    HopTiming timing);

  std::size_t size() const { return channels_.size(); }

  // The next frames; each channel of the group takes its own.
  void add(const ChannelFrames& frames);
  // Sums the gating blocks still held back (blocks are summed four at a time). Call once, after
  // the last frames.
  void finish();

  // The sums completed and not yet cleared, oldest first: of channel `member` of the group over
  // each gating block and over each short-term window.
  std::span<const double> block_sums(std::size_t member) const { return block_sums_[member]; }
  std::span<const double> window_sums(std::size_t member) const { return window_sums_[member]; }
  void clear_sums();

 private:
  void filter(const ChannelFrames& frames, std::size_t first, std::size_t count);
  void end_hop();
  void sum_pending_blocks();
  template <std::size_t N>
  void add_windows(std::span<const std::size_t> slots);

  std::vector<std::size_t> channels_;
  KWeighting weighting_;
  HopTiming timing_;
  std::vector<std::array<double, 4>> state_;  // v[n−1] … v[n−4] of each channel
  // Each channel's ring of squared K-weighted samples, `ring_hops` hops long. Left uninitialised:
  // every sum reads only hops written before it (and the first write of each page is spread
  // over the jobs that filter, rather than made at creation).
  std::vector<std::unique_ptr<double[]>> history_;
  std::size_t written_ = 0;  // frames written into the ring since it last came round
  std::uint64_t hops_ = 0;   // complete hops so far
  // The ring fill (in hops) at the end of each gating block not yet summed.
  std::vector<std::size_t> pending_blocks_;
  std::vector<std::vector<double>> block_sums_;
  std::vector<std::vector<double>> window_sums_;
};

// The gated readings of the block and window energies of a programme (every channel's sum
// weighted and added in channel order, per frame of the block).
class LoudnessGate {
 public:
  void add_block(double energy);
  void add_window(double energy);

  // Integrated loudness in LUFS: the −70 LUFS absolute gate, then the relative gate 10 LU below
  // the mean of the blocks that passed it (BS.1770-4 §2.6); −∞ when no block passes.
  double integrated_lufs() const;
  // Loudness range in LU: the short-term windows above −70 LUFS and 20 LU below their mean, from
  // their 10th to their 95th percentile (EBU Tech 3342); 0 without windows.
  double loudness_range_lu() const;

 private:
  std::vector<double> blocks_;
  std::vector<double> windows_;
};

}  // namespace quelt::loudness
