// The programme meters of a measurement, taken apart by channel so that a block of frames is
// metered across the cores: the K-weighting and energy sums of the channels in the loudness sum,
// and the sample and true peaks of every channel, in jobs of a few channels each. The channel
// sums of every block are added in channel order once all jobs of the block have run, so the
// readings are those of one meter over all channels (the platform meter's, to the last bit)
// however many threads share the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "loudness/k_weighting.hpp"
#include "loudness/meter.hpp"
#include "loudness/true_peak.hpp"
#include "pool/pool.hpp"

namespace quelt::loudness {

// The loudness sum: the designation of each of the first channels of a frame (1 to 64), and the
// rate the K-weighting is designed for.
struct LoudnessSum {
  std::vector<Designation> designations{};
  std::uint32_t sample_rate = 0;
};

// What to meter in frames of `frame_channels` samples.
struct ChannelMetering {
  std::size_t frame_channels = 0;
  std::optional<LoudnessSum> loudness{};
  // Sample and true peaks of channels 0 … peak_channels − 1; the nominal rate sets the
  // true-peak oversampling.
  std::size_t peak_channels = 0;
  std::uint32_t peak_nominal_rate = 48000;
};

class ChannelMeters {
 public:
  // Meters sized for `workers` threads (jobs of fewer channels when there are more threads; the
  // readings never depend on it). Refuses a loudness sum of no or more than 64 channels
  // (invalid channel index) and a rate outside 16 Hz … 2.8224 MHz (invalid sample rate), as the
  // platform meter does.
  static std::expected<ChannelMeters, MeterError> create(const ChannelMetering& metering,
                                                         std::size_t workers);

  // A block of interleaved frames goes through three steps: `begin_block`; with `by_channel`,
  // the copy jobs, each copying a share of its frames channel by channel, so that every metering
  // job reads only its own channels' memory rather than every cache line of the block (which
  // pays with several threads); then the metering jobs, the K-weighting ones first as they take
  // the longest; then `end_block`, which adds the channel sums of the blocks and windows
  // completed to the gate in channel order. The jobs of one step are independent of each other
  // and may run side by side on any threads; blocks come in stream order, and the frames must
  // stay valid until `end_block`.
  // A block longer than `round_frames` is metered in pieces of at most that many frames each,
  // so that the copy stays within a few megabytes however many channels a frame holds.
  std::size_t round_frames() const;
  void begin_block(std::span<const float> frames, bool by_channel);
  std::size_t copy_job_count() const { return copy_jobs_; }
  void run_copy_job(std::size_t job);
  std::size_t job_count() const { return loudness_.size() + peaks_.size(); }
  void run_job(std::size_t job);
  void end_block();
  // The three steps on the team, by channel when it has several threads, piece by piece.
  void add_frames(std::span<const float> frames, pool::Team& team);

  // Carries the last samples through the true-peak interpolators (`TruePeakChannels`).
  void flush_true_peak_tails();
  // Sums the blocks still held back; call once, after the last frames, before the loudness
  // readings.
  void finish_loudness();

  // Integrated loudness in LUFS (−∞ when no block passes the gates) and loudness range in LU.
  double integrated_lufs() const { return gate_.integrated_lufs(); }
  double loudness_range_lu() const { return gate_.loudness_range_lu(); }

  std::size_t peak_channels() const { return peak_channels_; }
  // Linear amplitudes; the true peak is never below the sample peak.
  double true_peak(std::size_t channel) const;
  double sample_peak(std::size_t channel) const;

 private:
  // A channel of the loudness sum: its group, its place in the group and its weight.
  struct Summed {
    std::size_t group = 0;
    std::size_t member = 0;
    double weight = 1.0;
  };

  ChannelMeters() = default;

  std::size_t frame_channels_ = 0;
  std::size_t read_channels_ = 0;  // the first channels of a frame any job reads
  std::span<const float> block_{};
  std::vector<float> by_channel_{};  // the block's read channels, one after another
  std::size_t copy_jobs_ = 0;
  ChannelFrames frames_{};  // where the jobs read the block
  std::vector<KWeightedChannels> loudness_;
  std::vector<Summed> summed_;  // in channel order
  std::size_t hop_frames_ = 0;
  LoudnessGate gate_;
  std::vector<TruePeakChannels> peaks_;
  std::size_t peak_channels_ = 0;
  std::size_t peak_group_channels_ = 1;  // every peak group but the last
};
static_assert(std::is_nothrow_move_constructible_v<ChannelMeters>);

}  // namespace quelt::loudness
