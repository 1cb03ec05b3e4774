/*
 * Turns interleaved 48 kHz frames into one integrated loudness and one loudness range. Samples are
 * gathered in fours, K-weighted channel by channel through two chained filter sections, and summed
 * into the energy of 100 ms hops. Completed hops go into two rings, from which 400 ms blocks and
 * short-term windows of up to 3 s are taken once the sample count reaches a 1024-sample boundary.
 * Finishing flushes the leftover samples, gates the stored energies and only then converts them to
 * decibels.
 */
#include "loudness/renderer_integrated.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "error/error.hpp"

namespace quelt::loudness {

// The unrolled columns are kept as the reference renderer holds them: recomputing them from the
// y0 coefficients lands one or two float steps away in several places.
const Section::Coefficients shelf_coefficients = {
    1.0036769F,   -0.0629768F, -0.05812755F, -0.05214458F,  // x0
    0.0F,         1.0036769F,  -0.0629768F,  -0.05812755F,  // x1
    0.0F,         0.0F,        1.0036769F,   -0.0629768F,   // x2
    0.0F,         0.0F,        0.0F,         1.0036769F,    // x3
    -1.7598525F,  -2.1917922F, -2.4165156F,  -2.4800591F,   // x[−1]
    0.7835188F,   1.3246634F,  1.6656419F,   1.8457426F,    // x[−2]
    1.6906593F,   2.125848F,   2.3557093F,   2.425559F,     // y[−1]
    -0.73248076F, -1.2383754F, -1.5571429F,  -1.7255118F,   // y[−2]
};

// Entries can be checked by substitution: y1 takes x0 directly and through y0, so its x0 entry is
// −2 + 1.9900475 · 1 ≈ −0.00995.
const Section::Coefficients high_pass_coefficients = {
    1.0F,         -0.00995255F, -0.00987829F, -0.00980452F,  // x0
    0.0F,         1.0F,         -0.00995255F, -0.00987829F,  // x1
    0.0F,         0.0F,         1.0F,         -0.00995255F,  // x2
    0.0F,         0.0F,         0.0F,         1.0F,          // x3
    -2.0F,        -2.980095F,   -3.9503858F,  -4.910946F,    // x[−1]
    1.0F,         1.9900475F,   2.9702165F,   3.9405813F,    // x[−2]
    1.9900475F,   2.9702165F,   3.9405813F,   4.9012146F,    // y[−1]
    -0.99007225F, -1.9702908F,  -2.9407291F,  -3.9014602F,   // y[−2]
};

std::array<float, 4> Section::process(const std::array<float, 4>& x) {
  const Coefficients& m = *coefficients;
  const std::array<float, 8> in = {x[0], x[1], x[2], x[3], state[0], state[1], state[2], state[3]};
  std::array<float, 4> y{};
  for (std::size_t r = 0; r < 4; ++r) {
    // Entry k * 4 + r weighs input k for output r: x[−1] is k = 4, so y2 reads it from m[18].
    // Float addition rounds at each step, so another order of k can change the last bits.
    float sum = m[r] * in[0];
    for (std::size_t k = 1; k < 8; ++k) {
      sum = sum + m[k * 4 + r] * in[k];
    }
    y[r] = sum;
  }
  state = {x[3], x[2], y[3], y[2]};
  return y;
}

namespace {

constexpr std::uint64_t hop_length = 4800;              // 100 ms
constexpr std::uint64_t block_length = 4 * hop_length;  // 400 ms
constexpr std::uint64_t block_step = hop_length;
constexpr std::uint64_t short_term_step = 24000;  // 0.5 s
constexpr std::uint64_t boundary = 1024;          // blocks and windows are taken on these
constexpr std::uint64_t frame_stride = 12;
constexpr double absolute_gate = 1e-7;
constexpr double surround_weight = 1.41;

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (const double v : values)
    sum += v;
  return sum / static_cast<double>(values.size());
}

// The finite values at or above `floor`.
std::vector<double> above(const std::vector<double>& values, double floor) {
  std::vector<double> kept;
  kept.reserve(values.size());
  for (const double v : values) {
    if (std::isfinite(v) && v >= floor) kept.push_back(v);
  }
  return kept;
}

// Rounds to the nearest 1/32 dB: 0.5 is −3.01 dB, or −96.3 steps, and lands in bin −96. The value
// must be positive and finite, which the absolute gate ensures for the range statistics.
std::int64_t bin_of(double value) {
  return static_cast<std::int64_t>(std::floor((10.0 * std::log10(value) + 0.0) * 32.0 + 0.5));
}

}  // namespace

RendererIntegrated::RendererIntegrated() {
  for (auto& pair : sections_) {
    // The pointers lead to file-level tables, not into the object, so they stay valid when the
    // meter is moved.
    pair[0].coefficients = &shelf_coefficients;
    pair[1].coefficients = &high_pass_coefficients;
  }
}

void RendererIntegrated::add_frames(std::span<const float> samples) {
  const std::size_t frames = samples.size() / frame_stride;
  const float* frame = samples.data();
  for (std::size_t f = 0; f < frames; ++f, frame += frame_stride) {
    for (std::size_t c = 0; c < columns; ++c)
      pending_[c][pending_frames_] = frame[c];
    // One to three leftover frames wait for the next call, so how the stream is cut into whole
    // frames does not affect the result.
    if (++pending_frames_ == 4) flush_pending();
  }
}

void RendererIntegrated::end_hop() {
  if (short_term_) {
    const std::size_t slot = hop_count_ % ring_slots;
    // The slot holds the hop from 30 hops ago, or zero while the ring first fills.
    ring_sum_ += hop_energy_ - ring_[slot];
    ring_[slot] = hop_energy_;
    ++hop_count_;
    // The running sum drifts by rounding; a plain sum every 30 hops keeps it exact.
    if (hop_count_ % ring_slots == 0) {
      ring_sum_ = 0;
      for (const double e : ring_)
        ring_sum_ += e;
    }
  }
  last_hops_[hops_completed_ % 4] = hop_energy_;
  ++hops_completed_;
  hop_energy_ = 0;
  hop_samples_ = 0;
}

// Takes the short-term window and the gating block that are due at sample count `at`.
void RendererIntegrated::take_due(std::uint64_t at) {
  if (short_term_ && at >= next_short_term_) {
    // Early windows are averaged over the hops so far: the first, due at 24000 samples, has 5 of
    // 30.
    const auto hops = static_cast<double>(std::min<std::uint64_t>(hop_count_, ring_slots));
    short_term_->push_back(std::max(ring_sum_, 0.0) / (hops * static_cast<double>(hop_length)));
    next_short_term_ += short_term_step;
  }
  if (at >= next_block_) {
    // Fails only when finishing rounds the count up: 18945 samples are taken as 19456, but just
    // three hops are complete.
    if (hops_completed_ >= 4) {
      const double sum = ((last_hops_[0] + last_hops_[1]) + last_hops_[2]) + last_hops_[3];
      blocks_.push_back(sum / static_cast<double>(block_length));
    }
    // Steps from the nominal time, not from `at`, so the wait for a boundary never accumulates:
    // blocks due at 19200 and 24000 are taken at 19456 and 24576.
    next_block_ += block_step;
  }
}

void RendererIntegrated::flush_pending() {
  const std::size_t n = pending_frames_;
  if (n == 0) return;
  std::array<std::array<float, 4>, columns> filtered{};
  for (std::size_t c = 0; c < columns; ++c) {
    if (c == 3) continue;  // the LFE is never filtered and counts as zero
    // A short last group is padded with zeros. Outputs do not depend on later inputs, so the first
    // n are exact, but the padding enters the filter state and no frames may follow.
    std::array<float, 4> block{};
    std::copy_n(pending_[c].begin(), n, block.begin());
    filtered[c] = sections_[c][1].process(sections_[c][0].process(block));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double l = filtered[0][i];
    const double r = filtered[1][i];
    const double c = filtered[2][i];
    const double lfe = 0.0;
    const double ls = filtered[4][i];
    const double rs = filtered[5][i];
    // Doubling adds 3.01 dB; with the −3.691 dB in the shelf's numerator about −0.68 dB remains,
    // so no offset follows the logarithm.
    const double e =
        2.0 * (((((l * l + r * r) + c * c) + 0.0 * (lfe * lfe)) + (ls * surround_weight) * ls) +
               (rs * surround_weight) * rs);
    hop_energy_ += e;
    ++hop_samples_;
    ++total_;
    // The hop closes first: at 76800 samples a hop and a boundary coincide, and the block due then
    // needs that hop.
    if (hop_samples_ == hop_length) end_hop();
    if (total_ % boundary == 0) take_due(total_);
  }
  pending_ = {};
  pending_frames_ = 0;
}

RendererLoudness RendererIntegrated::finish_with_range() {
  if (!short_term_) internal_error("renderer loudness finished twice");
  flush_pending();
  const std::uint64_t rest = total_ % boundary;
  // More than half a boundary counts as a whole one: 19200 samples leave 768 over, so exactly 400
  // ms still yields its block.
  if (rest > boundary / 2) take_due(total_ - rest + boundary);

  RendererLoudness result;
  const std::vector<double> loud_blocks = above(blocks_, absolute_gate);
  if (!loud_blocks.empty()) {
    // The relative gate is 10 dB below the mean of the blocks that passed the absolute gate; the
    // range below uses 20 dB.
    const std::vector<double> kept = above(loud_blocks, 0.1 * mean(loud_blocks));
    const double integrated = 10.0 * std::log10(mean(kept)) + 0.0;
    if (std::isfinite(integrated)) result.integrated_lufs = integrated;
  }

  const std::vector<double> history = std::move(*short_term_);
  short_term_.reset();
  const std::vector<double> loud_windows = above(history, absolute_gate);
  if (loud_windows.empty()) {
    if (result.integrated_lufs) result.loudness_range_lu = 0.0;
    return result;
  }
  std::vector<double> kept = above(loud_windows, 0.01 * mean(loud_windows));
  const std::size_t n = kept.size();
  if (n < 5 && result.integrated_lufs) {
    result.loudness_range_lu = 0.0;
    return result;
  }
  std::sort(kept.begin(), kept.end());
  // Ranks at 10 % and 95 %, rounded half up and made zero-based: 40 windows give indices 3 and 37.
  // Below five windows the low rank would be 0, and subtracting 1 would wrap.
  const std::size_t low = n < 5 ? 0 : std::min((n + 5) / 10, n) - 1;
  const std::size_t high = 95 * n + 50 < 100 ? 0 : std::min((95 * n + 50) / 100, n) - 1;
  result.loudness_range_lu =
      10.0 * std::log10(RendererRange::bin_mean(kept, high) / RendererRange::bin_mean(kept, low));
  return result;
}

double RendererRange::bin_mean(std::span<const double> values, std::size_t index) {
  const std::int64_t bin = bin_of(values[index]);
  // Both searches rely on ascending order; the range found holds at least values[index], so the
  // division is never by zero.
  const auto first =
      std::partition_point(values.begin(), values.end(), [&](double v) { return bin_of(v) < bin; });
  const auto last =
      std::partition_point(first, values.end(), [&](double v) { return bin_of(v) <= bin; });
  double sum = 0;
  for (auto v = first; v != last; ++v)
    sum += *v;
  return sum / static_cast<double>(last - first);
}

}  // namespace quelt::loudness
