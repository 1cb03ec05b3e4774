// The programme meters of a measurement, taken apart by channel so that a block of frames is
// metered across the cores: the K-weighting and energy sums of the channels in the loudness sum,
// and the sample and true peaks of every channel, in jobs of a few channels each. The channel
// sums of every block are added in channel order once all jobs of the block have run, so the
// readings are those of one meter over all channels (the platform meter's, to the last bit)
// however many threads share the work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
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
  // Meters for `workers` threads (the readings never depend on the count). Refuses a loudness sum
  // of no or more than 64 channels (invalid channel index) and a rate outside 16 Hz … 2.8224 MHz
  // (invalid sample rate), as the platform meter does.
  static std::expected<ChannelMeters, MeterError> create(const ChannelMetering& metering,
                                                         std::size_t workers);

  // The frames of a stream go through rounds, one block (or piece of one) per round, in stream
  // order: `begin_round`, every job of the round (independent of each other, on any threads,
  // the longest first), then `end_round`, which adds the channel sums of the gating blocks and
  // windows completed to the gate in channel order. On one thread a round meters the frames it
  // is given, read where they lie. With several threads a round copies the frames given channel
  // by channel, so that each job then reads only its own channels' memory rather than every
  // cache line of the block, and meters the frames the round before copied; one more round,
  // given no frames, meters the last ones (`holds_frames`). The frames must stay valid until
  // `end_round`.
  void begin_round(std::span<const float> frames);
  std::size_t round_job_count() const;
  void run_round_job(std::size_t job);
  void end_round();
  bool holds_frames() const { return ready_.frames > 0; }
  // At most this many frames per round, so that a copy stays within a few megabytes however
  // many channels a frame holds; longer blocks go in pieces.
  std::size_t round_frames() const;

  // Every round of the frames on the team, piece by piece.
  void add_frames(std::span<const float> frames, pool::Team& team);
  // After the last frames: the round that meters the frames still held, then the true-peak tails
  // (`TruePeakChannels::flush_tail`) and the gating blocks held back. Call once, before the
  // readings.
  void finish(pool::Team& team);

  // Integrated loudness in LUFS (−∞ when no block passes the gates) and loudness range in LU.
  double integrated_lufs() const { return gate_.integrated_lufs(); }
  double loudness_range_lu() const { return gate_.loudness_range_lu(); }

  std::size_t peak_channels() const { return peak_channels_; }
  // Linear amplitudes; the true peak is never below the sample peak.
  double true_peak(std::size_t channel) const;
  double sample_peak(std::size_t channel) const;
  // The channel's samples that were NaN or infinite.
  const NonFiniteCount& non_finite(std::size_t channel) const;

 private:
  // A channel of the loudness sum: its group, its place in the group and its weight.
  struct Summed {
    std::size_t group = 0;
    std::size_t member = 0;
    double weight = 1.0;
  };

  ChannelMeters() = default;
  void run_copy_job(std::size_t job);
  void collect_sums();

  std::size_t frame_channels_ = 0;
  std::size_t read_channels_ = 0;  // the first channels of a frame any job reads
  bool by_channel_ = false;        // rounds copy their frames and meter the round before's
  std::span<const float> incoming_{};
  // The read channels, one after another, in two buffers of room for `copy_frames_` frames each;
  // left uninitialised, as the copy jobs write every sample before it is read.
  std::array<std::unique_ptr<float[]>, 2> copies_{};
  std::array<std::size_t, 2> copy_frames_{};
  std::size_t copying_ = 0;  // the copy the round writes
  ChannelFrames copied_{};   // what the round copies into
  std::size_t copy_jobs_ = 0;
  ChannelFrames ready_{};  // where the round's metering jobs read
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
