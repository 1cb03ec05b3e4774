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

// Channels per K-weighting job: the recurrence of one channel leaves the processor mostly idle,
// so a job takes at least two, and up to four when threads are few.
std::size_t loudness_group_size(std::size_t channels, std::size_t workers) {
  if (workers <= 1) return KWeightedChannels::max_channels;
  return std::clamp<std::size_t>((channels + workers - 1) / workers, 2,
                                 KWeightedChannels::max_channels);
}

}  // namespace

std::expected<ChannelMeters, MeterError> ChannelMeters::create(const ChannelMetering& metering,
                                                               std::size_t workers) {
  ChannelMeters meters;
  meters.frame_channels_ = metering.frame_channels;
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
    const std::size_t size = loudness_group_size(channels.size(), workers);
    for (std::size_t first = 0; first < channels.size(); first += size) {
      const std::size_t count = std::min(size, channels.size() - first);
      for (std::size_t m = 0; m < count; ++m) {
        meters.summed_.push_back(
            Summed{.group = meters.loudness_.size(), .member = m, .weight = weights[first + m]});
      }
      meters.loudness_.emplace_back(std::span(channels).subspan(first, count), weighting, timing);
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

void ChannelMeters::begin_block(std::span<const float> frames, bool by_channel) {
  block_ = frames;
  const std::size_t count = frame_channels_ == 0 ? 0 : frames.size() / frame_channels_;
  copy_jobs_ = by_channel ? (count + copy_job_frames - 1) / copy_job_frames : 0;
  if (copy_jobs_ == 0) {
    frames_ = ChannelFrames{
        .data = frames.data(), .frames = count, .channel_step = 1, .frame_step = frame_channels_};
    return;
  }
  by_channel_.resize(read_channels_ * count);
  frames_ = ChannelFrames{
      .data = by_channel_.data(), .frames = count, .channel_step = count, .frame_step = 1};
}

std::size_t ChannelMeters::round_frames() const {
  const std::size_t frame_bytes = std::max<std::size_t>(read_channels_, 1) * sizeof(float);
  return std::max(copy_bytes / frame_bytes, copy_job_frames);
}

void ChannelMeters::run_copy_job(std::size_t job) {
  const std::size_t first = job * copy_job_frames;
  const std::size_t last = std::min(first + copy_job_frames, frames_.frames);
  const float* in = block_.data();
  float* out = by_channel_.data();
  // A tile of frames at a time, channel after channel: the tile's frames stay in the cache while
  // each channel's samples are written one after another.
  constexpr std::size_t tile = 256;
  for (std::size_t from = first; from < last; from += tile) {
    const std::size_t to = std::min(from + tile, last);
    for (std::size_t c = 0; c < read_channels_; ++c) {
      float* channel = out + c * frames_.frames;
      for (std::size_t f = from; f < to; ++f)
        channel[f] = in[f * frame_channels_ + c];
    }
  }
}

void ChannelMeters::run_job(std::size_t job) {
  if (job < loudness_.size()) {
    loudness_[job].add(frames_);
  } else {
    peaks_.at(job - loudness_.size()).add(frames_);
  }
}

void ChannelMeters::end_block() {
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

void ChannelMeters::add_frames(std::span<const float> frames, pool::Team& team) {
  const std::size_t step = round_frames() * std::max<std::size_t>(frame_channels_, 1);
  for (std::size_t at = 0; at < frames.size(); at += step) {
    begin_block(frames.subspan(at, std::min(step, frames.size() - at)), team.size() > 1);
    team.run(copy_job_count(), [&](std::size_t job) { run_copy_job(job); });
    team.run(job_count(), [&](std::size_t job) { run_job(job); });
    end_block();
  }
}

void ChannelMeters::flush_true_peak_tails() {
  for (auto& group : peaks_)
    group.flush_tail();
}

void ChannelMeters::finish_loudness() {
  for (auto& group : loudness_)
    group.finish();
  end_block();
}

double ChannelMeters::true_peak(std::size_t channel) const {
  const std::size_t group = channel / peak_group_channels_;
  return peaks_.at(group).true_peak(channel - group * peak_group_channels_);
}

double ChannelMeters::sample_peak(std::size_t channel) const {
  const std::size_t group = channel / peak_group_channels_;
  return peaks_.at(group).sample_peak(channel - group * peak_group_channels_);
}

}  // namespace quelt::loudness
