// The dialogue-bleed scan and the audition reads. All arithmetic is in 32-bit floats, in the
// order written here: the similarity values and the filter state are compared exactly.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "me_review/me_review.hpp"

namespace quelt::me_review {
namespace {

constexpr float tracker_coefficient = 0.015585244f;  // 1 − e^(−2π·120/48000)
constexpr float low_pass_coefficient = 0.3919018f;   // 1 − e^(−2π·3800/48000)
constexpr std::size_t decimation = 4;
constexpr float guide_gate = 9.998244e-6f;  // 0.003162², about −50 dBFS RMS
constexpr float me_gate = 3.1584398e-7f;    // 0.000562², about −65 dBFS RMS
constexpr float similarity_threshold = 0.75f;
constexpr float centre_gain = 0.70710677f;
constexpr float fold_gain = 0.41421354f;  // √2 − 1

constexpr std::size_t lanes = 4;

}  // namespace

Band::Band(std::size_t channels)
    : channels_(channels),
      groups_((channels + lanes - 1) / lanes),
      state_(3 * groups_, Lanes{}),
      energy_(groups_, Lanes{}) {
  kept_.reserve(groups_ * (scan_block_frames / decimation));
}

struct Band::GroupJob {
  const float* in = nullptr;  // the group's first channel in the block's first frame
  std::size_t stride = 0;     // floats from one frame to the next
  std::size_t used = 0;       // channels in the group, 1 to 4
  Lanes* state = nullptr;     // tracker, first and second stage
  Lanes* energy = nullptr;
  Lanes* kept = nullptr;      // the group's first kept value
  std::size_t kept_step = 0;  // from one kept value of the group to the next
};

namespace {

using Lanes = float __attribute__((vector_size(16)));

// The `used` channels from `in` on, the other lanes zero. Each width is written out: a loop of
// variable length would become a call that pushes the filter state out of the registers.
inline Lanes gather(const float* in, std::size_t used) {
  switch (used) {
    case 4: {
      Lanes x;
      std::memcpy(&x, in, sizeof x);
      return x;
    }
    case 3:
      return Lanes{in[0], in[1], in[2], 0.0f};
    case 2:
      return Lanes{in[0], in[1], 0.0f, 0.0f};
    default:
      return Lanes{in[0], 0.0f, 0.0f, 0.0f};
  }
}

// The state of the groups lives in registers for the whole block, and the groups' chains are
// interleaved: each step of a one-pole filter waits for the previous one, so one channel alone
// leaves the processor idle most of the time.
template <std::size_t N, typename Job>
void run_groups(const Job* jobs, std::size_t frames) {
  const Lanes hp = {tracker_coefficient, tracker_coefficient, tracker_coefficient,
                    tracker_coefficient};
  const Lanes lp = {low_pass_coefficient, low_pass_coefficient, low_pass_coefficient,
                    low_pass_coefficient};
  std::array<Lanes, N> t, a, b, sum;
  for (std::size_t j = 0; j < N; ++j) {
    t[j] = jobs[j].state[0];
    a[j] = jobs[j].state[1];
    b[j] = jobs[j].state[2];
    sum[j] = Lanes{};
  }
  const auto step = [&](std::size_t k, bool keep) {
#pragma GCC unroll 4
    for (std::size_t j = 0; j < N; ++j) {
      const Job& job = jobs[j];
      const Lanes x = gather(job.in + k * job.stride, job.used);
      t[j] = t[j] + (x - t[j]) * hp;
      const Lanes h = x - t[j];
      a[j] = a[j] + (h - a[j]) * lp;
      b[j] = b[j] + (a[j] - b[j]) * lp;
      if (keep) {
        job.kept[(k / decimation) * job.kept_step] = b[j];
        sum[j] = sum[j] + b[j] * b[j];
      }
    }
  };
  // The first frame of every four is kept.
  std::size_t k = 0;
  for (; frames - k >= decimation; k += decimation) {
    step(k, true);
    step(k + 1, false);
    step(k + 2, false);
    step(k + 3, false);
  }
  for (; k < frames; ++k)
    step(k, k % decimation == 0);
  for (std::size_t j = 0; j < N; ++j) {
    jobs[j].state[0] = t[j];
    jobs[j].state[1] = a[j];
    jobs[j].state[2] = b[j];
    *jobs[j].energy = sum[j];
  }
}

}  // namespace

void Band::add_jobs(std::span<const float> block, std::vector<GroupJob>& jobs) {
  const std::size_t frames = channels_ == 0 ? 0 : block.size() / channels_;
  count_ = (frames + decimation - 1) / decimation;
  kept_.resize(groups_ * count_);
  for (std::size_t g = 0; g < groups_; ++g) {
    jobs.push_back({.in = block.data() + g * lanes,
                    .stride = channels_,
                    .used = std::min(lanes, channels_ - g * lanes),
                    .state = &state_[3 * g],
                    .energy = &energy_[g],
                    .kept = kept_.data() + g,
                    .kept_step = groups_});
  }
}

void Band::run(std::span<const GroupJob> jobs, std::size_t frames) {
  // Three groups keep their state and temporaries within the 16 vector registers.
  std::size_t j = 0;
  for (; jobs.size() - j >= 3; j += 3)
    run_groups<3>(jobs.data() + j, frames);
  if (jobs.size() - j == 2) run_groups<2>(jobs.data() + j, frames);
  if (jobs.size() - j == 1) run_groups<1>(jobs.data() + j, frames);
}

void Band::fill(std::span<const float> block) {
  std::vector<GroupJob> jobs;
  add_jobs(block, jobs);
  run(jobs, channels_ == 0 ? 0 : block.size() / channels_);
}

void Band::fill_together(Band& first, std::span<const float> first_block, Band& second,
                         std::span<const float> second_block) {
  const std::size_t frames = first.channels_ == 0 ? 0 : first_block.size() / first.channels_;
  if (second.channels_ == 0 || second_block.size() / second.channels_ != frames) {
    first.fill(first_block);
    second.fill(second_block);
    return;
  }
  std::vector<GroupJob> jobs;
  first.add_jobs(first_block, jobs);
  second.add_jobs(second_block, jobs);
  run(jobs, frames);
}

float Band::value(std::size_t channel, std::size_t k) const {
  return kept_[k * groups_ + channel / lanes][channel % lanes];
}

float Band::energy(std::size_t channel) const {
  return energy_[channel / lanes][channel % lanes];
}

void Band::dot_all(const Band& other, std::size_t other_channel, std::span<float> out) const {
  const std::size_t n = std::min(count_, other.count_);
  for (std::size_t g = 0; g < groups_; ++g) {
    Lanes sum{};
    for (std::size_t k = 0; k < n; ++k) {
      const float v = other.value(other_channel, k);
      sum = sum + kept_[k * groups_ + g] * Lanes{v, v, v, v};
    }
    for (std::size_t l = 0; l < lanes && g * lanes + l < channels_; ++l)
      out[g * lanes + l] = sum[l];
  }
}

std::expected<Scan, Issue> Review::scan(bool confirmed) {
  if (auto refused = missing_confirmation(confirmed)) return std::unexpected(std::move(*refused));

  Source& me = mutable_source(Role::me);
  Source& guide = mutable_source(Role::guide);
  const std::size_t me_channels = me.reader.info().channels;
  const std::size_t guide_channels = guide.reader.info().channels;
  const auto me_labels = labels(me.layout);
  const auto guide_labels = labels(guide.layout);

  std::vector<float> me_samples(me_channels * scan_block_frames);
  std::vector<float> guide_samples(guide_channels * scan_block_frames);
  Band me_band(me_channels);
  Band guide_band(guide_channels);
  std::vector<std::optional<Hit>> open_runs(me_channels);
  std::vector<bool> guide_passes(guide_channels);
  std::vector<float> dots(me_channels);
  std::vector<float> best(me_channels);
  std::vector<std::size_t> best_guide(me_channels);
  Scan out;

  const std::uint64_t blocks = (frames_ + scan_block_frames - 1) / scan_block_frames;
  for (std::uint64_t block = 0; block < blocks; ++block) {
    const std::uint64_t start = block * scan_block_frames;
    const std::uint64_t end = std::min(start + scan_block_frames, frames_);
    if (end - start < shortest_scan_block_frames) break;
    const std::size_t frames = end - start;

    auto guide_block =
        guide.read(Role::guide, start, std::span(guide_samples).first(frames * guide_channels));
    if (!guide_block) return std::unexpected(std::move(guide_block.error()));
    auto me_block = me.read(Role::me, start, std::span(me_samples).first(frames * me_channels));
    if (!me_block) return std::unexpected(std::move(me_block.error()));
    Band::fill_together(guide_band, *guide_block, me_band, *me_block);

    // Both bands keep the same number of values per channel, n, from a block.
    const float guide_floor = static_cast<float>(guide_band.count()) * guide_gate;
    bool guide_active = false;
    for (std::size_t j = 0; j < guide_channels; ++j) {
      guide_passes[j] = guide_band.energy(j) >= guide_floor;
      guide_active = guide_active || guide_passes[j];
    }
    if (guide_active) out.sufficient_guide = true;

    // best[i] stays below the threshold for a channel that does not match.
    std::fill(best.begin(), best.end(), -1.0f);
    if (guide_active) {
      const float me_floor = static_cast<float>(me_band.count()) * me_gate;
      for (std::size_t j = 0; j < guide_channels; ++j) {
        if (!guide_passes[j]) continue;
        me_band.dot_all(guide_band, j, dots);
        for (std::size_t i = 0; i < me_channels; ++i) {
          if (me_band.energy(i) < me_floor) continue;
          const float similarity = std::min(
              std::fabs(dots[i]) / std::sqrt(guide_band.energy(j) * me_band.energy(i)), 1.0f);
          // On a tie the later guide channel wins.
          if (similarity >= similarity_threshold && similarity >= best[i]) {
            best[i] = similarity;
            best_guide[i] = j;
          }
        }
      }
    }

    for (std::size_t i = 0; i < me_channels; ++i) {
      auto& run = open_runs[i];
      const bool matched = best[i] >= similarity_threshold;
      if (matched && !run) {
        run = Hit{.start_sample = start,
                  .end_sample = end,
                  .me_channel = std::string(me_labels[i]),
                  .guide_channel = std::string(guide_labels[best_guide[i]]),
                  .peak_similarity = best[i]};
      } else if (matched) {
        run->end_sample = end;
        if (best[i] > run->peak_similarity) {
          run->peak_similarity = best[i];
          run->guide_channel = std::string(guide_labels[best_guide[i]]);
        }
      } else if (run) {
        out.hits.push_back(std::move(*run));
        run.reset();
      }
    }
  }

  for (auto& run : open_runs) {
    if (run) out.hits.push_back(std::move(*run));
  }
  std::stable_sort(out.hits.begin(), out.hits.end(),
                   [](const Hit& x, const Hit& y) { return x.start_sample < y.start_sample; });
  return out;
}

std::expected<std::vector<float>, Issue> Review::audition(Role role, std::uint64_t start,
                                                          bool confirmed) {
  if (auto refused = missing_confirmation(confirmed)) return std::unexpected(std::move(*refused));
  if (start >= frames_) {
    return std::unexpected(Issue(role, IssueKind::range, fmt::format("{}", start)));
  }
  Source& from = mutable_source(role);
  const std::size_t channels = from.reader.info().channels;
  std::vector<float> samples(channels * audition_frames);
  auto got = from.read(role, start, samples);
  if (!got) return std::unexpected(std::move(got.error()));
  const std::size_t frames = got->size() / channels;

  std::vector<float> out(2 * frames);
  switch (from.layout) {
    case SourceLayout::stereo:
      std::copy(got->begin(), got->end(), out.begin());
      break;
    case SourceLayout::mono:
      for (std::size_t f = 0; f < frames; ++f) {
        out[2 * f] = (*got)[f];
        out[2 * f + 1] = (*got)[f];
      }
      break;
    case SourceLayout::five_one_back:
    case SourceLayout::five_one_side:
      // L R C LFE surround-left surround-right; the LFE is left out.
      for (std::size_t f = 0; f < frames; ++f) {
        const float* in = got->data() + 6 * f;
        out[2 * f] = ((in[2] + in[4]) * centre_gain + in[0]) * fold_gain;
        out[2 * f + 1] = ((in[2] + in[5]) * centre_gain + in[1]) * fold_gain;
      }
      break;
  }
  return out;
}

}  // namespace quelt::me_review
