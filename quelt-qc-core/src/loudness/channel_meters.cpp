#include "loudness/channel_meters.hpp"

#include <algorithm>

#include "error/error.hpp"

namespace quelt::loudness {

namespace {

// Frames each copy job copies channel by channel, and bytes the copy of one round may take.
constexpr std::size_t copy_job_frames = 8192;
constexpr std::size_t copy_bytes = std::size_t{16} << 20;

// Channels per true-peak job: one job per channel where there are threads enough; otherwise up
// to 16 neighbours, which share the cache lines of their frames.
std::size_t peak_group_size(std::size_t channels, std::size_t workers) {
  constexpr std::size_t most = 16;
  if (workers <= 1) return most;
  const std::size_t jobs = 2 * workers;  // a few per thread evens out the rounds
  return std::clamp<std::size_t>((channels + jobs - 1) / jobs, 1, most);
}

// The channels of each K-weighting job, as evenly as they go. One channel's recurrence leaves
// the processor mostly waiting, so on one thread a job takes four side by side; with several
// threads the channels are shared out over them, up to four per job, as the longest job sets
// how long a round takes.
std::vector<std::size_t> loudness_group_sizes(std::size_t channels, std::size_t workers) {
  constexpr std::size_t most = KWeightedChannels::max_channels;
  const std::size_t per_job =
      workers <= 1 ? most : std::clamp<std::size_t>((channels + workers - 1) / workers, 1, most);
  const std::size_t groups = (channels + per_job - 1) / per_job;
  std::vector<std::size_t> sizes;
  for (std::size_t g = 0; g < groups; ++g)
    sizes.push_back(channels / groups + (g < channels % groups ? 1 : 0));
  return sizes;
}

}  // namespace

std::expected<ChannelMeters, MeterError> ChannelMeters::create(const ChannelMetering& metering,
                                                               std::size_t workers) {
  ChannelMeters meters;
  meters.frame_channels_ = metering.frame_channels;
  meters.by_channel_ = workers > 1;
  if (metering.loudness) {
    const LoudnessSum& sum = *metering.loudness;
    if (sum.designations.empty() || sum.designations.size() > meter_max_channels) {
      return std::unexpected(MeterError::invalid_channel_index);
    }
    if (sum.sample_rate < meter_min_sample_rate || sum.sample_rate > meter_max_sample_rate) {
      return std::unexpected(MeterError::invalid_sample_rate);
    }
    if (sum.designations.size() > metering.frame_channels) {
      internal_error("a loudness sum wider than its frames");
    }
    std::vector<std::size_t> channels;
    std::vector<double> weights;
    for (std::size_t c = 0; c < sum.designations.size(); ++c) {
      if (const auto weight = designation_weight(sum.designations[c])) {
        channels.push_back(c);
        weights.push_back(*weight);
      }
    }
    const KWeighting weighting = k_weighting(sum.sample_rate);
    const HopTiming timing = hop_timing(sum.sample_rate);
    meters.hop_frames_ = timing.frames;
    std::size_t first = 0;
    for (const std::size_t count : loudness_group_sizes(channels.size(), workers)) {
      for (std::size_t m = 0; m < count; ++m) {
        meters.summed_.push_back(
            Summed{.group = meters.loudness_.size(), .member = m, .weight = weights[first + m]});
      }
      meters.loudness_.emplace_back(std::span(channels).subspan(first, count), weighting, timing);
      first += count;
    }
  }
  if (metering.peak_channels > metering.frame_channels) {
    internal_error("peaks of more channels than the frames hold");
  }
  meters.peak_channels_ = metering.peak_channels;
  meters.read_channels_ = std::max(metering.peak_channels,
                                   metering.loudness ? metering.loudness->designations.size() : 0);
  meters.peak_group_channels_ = peak_group_size(metering.peak_channels, workers);
  std::vector<std::size_t> group;
  for (std::size_t first = 0; first < metering.peak_channels;
       first += meters.peak_group_channels_) {
    group.clear();
    for (std::size_t c = first;
         c < std::min(first + meters.peak_group_channels_, metering.peak_channels); ++c)
      group.push_back(c);
    meters.peaks_.emplace_back(group, metering.peak_nominal_rate);
  }
  return meters;
}

void ChannelMeters::begin_round(std::span<const float> frames) {
  incoming_ = frames;
  const std::size_t count = frame_channels_ == 0 ? 0 : frames.size() / frame_channels_;
  if (!by_channel_) {
    ready_ = ChannelFrames{
        .data = frames.data(), .frames = count, .channel_step = 1, .frame_step = frame_channels_};
    return;
  }
  // Only the buffer this round writes may grow: the other holds the copy it meters.
  if (count > copy_frames_[copying_]) {
    copies_[copying_] = std::make_unique_for_overwrite<float[]>(read_channels_ * count);
    copy_frames_[copying_] = count;
  }
  copied_ = ChannelFrames{.data = copies_[copying_].get(), .frames = count, .channel_step = count};
  copy_jobs_ = (count + copy_job_frames - 1) / copy_job_frames;
}

std::size_t ChannelMeters::round_job_count() const {
  const std::size_t metering = ready_.frames > 0 ? loudness_.size() + peaks_.size() : 0;
  return metering + copy_jobs_;
}

void ChannelMeters::run_round_job(std::size_t job) {
  // The K-weighting jobs take the longest: they come first, then the copies, then the peaks.
  const std::size_t weighting = ready_.frames > 0 ? loudness_.size() : 0;
  if (job < weighting) return loudness_[job].add(ready_);
  job -= weighting;
  if (job < copy_jobs_) return run_copy_job(job);
  peaks_.at(job - copy_jobs_).add(ready_);
}

void ChannelMeters::run_copy_job(std::size_t job) {
  const std::size_t first = job * copy_job_frames;
  const std::size_t last = std::min(first + copy_job_frames, copied_.frames);
  const float* in = incoming_.data();
  float* out = copies_[copying_].get();
  // A tile of frames at a time, channel after channel: the tile's frames stay in the cache while
  // each channel's samples are written one after another.
  constexpr std::size_t tile = 256;
  for (std::size_t from = first; from < last; from += tile) {
    const std::size_t to = std::min(from + tile, last);
    for (std::size_t c = 0; c < read_channels_; ++c) {
      float* channel = out + c * copied_.frames;
      for (std::size_t f = from; f < to; ++f)
        channel[f] = in[f * frame_channels_ + c];
    }
  }
}

void ChannelMeters::end_round() {
  if (ready_.frames > 0) collect_sums();
  ready_ = {};
  if (by_channel_) {
    ready_ = copied_;
    copied_ = {};
    copy_jobs_ = 0;
    copying_ = 1 - copying_;
  }
  incoming_ = {};
}

void ChannelMeters::collect_sums() {
  if (loudness_.empty()) return;
  // Every group has completed the same blocks and windows. A block's energy is the weighted sum
  // of its channels' sums, added in channel order, per frame of the block.
  const auto energy_of = [&](auto sums_of, std::size_t index, std::size_t hops) {
    double energy = 0.0;
    for (const Summed& s : summed_)
      energy += sums_of(loudness_[s.group], s.member)[index] * s.weight;
    return energy / static_cast<double>(hops * hop_frames_);
  };
  const auto block_sums = [](const KWeightedChannels& g, std::size_t m) { return g.block_sums(m); };
  const auto window_sums = [](const KWeightedChannels& g, std::size_t m) {
    return g.window_sums(m);
  };
  const std::size_t blocks = loudness_.front().block_sums(0).size();
  for (std::size_t b = 0; b < blocks; ++b)
    gate_.add_block(energy_of(block_sums, b, block_hops));
  const std::size_t windows = loudness_.front().window_sums(0).size();
  for (std::size_t w = 0; w < windows; ++w)
    gate_.add_window(energy_of(window_sums, w, window_hops));
  for (auto& group : loudness_)
    group.clear_sums();
}

std::size_t ChannelMeters::round_frames() const {
  const std::size_t frame_bytes = std::max<std::size_t>(read_channels_, 1) * sizeof(float);
  return std::max(copy_bytes / frame_bytes, copy_job_frames);
}

void ChannelMeters::add_frames(std::span<const float> frames, pool::Team& team) {
  const std::size_t step = round_frames() * std::max<std::size_t>(frame_channels_, 1);
  for (std::size_t at = 0; at < frames.size(); at += step) {
    begin_round(frames.subspan(at, std::min(step, frames.size() - at)));
    team.run(round_job_count(), [&](std::size_t job) { run_round_job(job); });
    end_round();
  }
}

void ChannelMeters::finish(pool::Team& team) {
  if (holds_frames()) {
    begin_round({});
    team.run(round_job_count(), [&](std::size_t job) { run_round_job(job); });
    end_round();
  }
  for (auto& group : peaks_)
    group.flush_tail();
  for (auto& group : loudness_)
    group.finish();
  collect_sums();
}

double ChannelMeters::true_peak(std::size_t channel) const {
  const std::size_t group = channel / peak_group_channels_;
  return peaks_.at(group).true_peak(channel - group * peak_group_channels_);
}

double ChannelMeters::sample_peak(std::size_t channel) const {
  const std::size_t group = channel / peak_group_channels_;
  return peaks_.at(group).sample_peak(channel - group * peak_group_channels_);
}

const NonFiniteCount& ChannelMeters::non_finite(std::size_t channel) const {
  const std::size_t group = channel / peak_group_channels_;
  return peaks_.at(group).non_finite(channel - group * peak_group_channels_);
}

}  // namespace quelt::loudness
