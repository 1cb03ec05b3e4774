// The integrated loudness and loudness range of the 5.1 loudness renders, measured the way the
// reference renderer measures them: 48 kHz only, K-weighting as four-sample block steps in
// 32-bit floats, 64-bit energy sums, its own block timing (blocks and short-term windows taken on
// 1024-sample boundaries), gating and range statistics over 1/32-dB bins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quelt::loudness {

// One second-order filter run four samples at a time. The coefficient block is a 4 × 8 matrix
// stored input by input (x0, x1, x2, x3, x[−1], x[−2], y[−1], y[−2]), each input's coefficients
// for y0 … y3 in turn: column y0 is the plain recurrence, columns y1 … y3 the same recurrence
// unrolled over the block.
struct Section {
  using Coefficients = std::array<float, 32>;
  const Coefficients* coefficients = nullptr;
  std::array<float, 4> state{};  // x[−1], x[−2], y[−1], y[−2]

  // Filters four samples; each output is summed input by input in 32-bit floats.
  std::array<float, 4> process(const std::array<float, 4>& x);
};

// Stage 1 (shelf, with the numerator scaled by 10^(−3.691/20)) and stage 2 (high-pass) of the
// ITU-R BS.1770-4 K-weighting at 48 kHz, as unrolled blocks.
extern const Section::Coefficients shelf_coefficients;
extern const Section::Coefficients high_pass_coefficients;

struct RendererLoudness {
  std::optional<double> integrated_lufs{};
  std::optional<double> loudness_range_lu{};
};

class RendererIntegrated {
 public:
  RendererIntegrated();

  // Interleaved frames of 12 columns (L, R, C, LFE, Ls, Rs, then six more that are ignored); a
  // trailing partial frame is ignored.
  void add_frames(std::span<const float> samples);
  // Integrated loudness and loudness range of everything added. Takes the short-term history:
  // call it once, after the last frames (a second call is an internal error).
  RendererLoudness finish_with_range();

 private:
  static constexpr std::size_t columns = 6;
  static constexpr std::size_t ring_slots = 30;

  void flush_pending();
  void end_hop();
  void take_due(std::uint64_t at);

  std::vector<double> blocks_{};
  std::optional<std::vector<double>> short_term_ = std::vector<double>{};
  std::array<double, ring_slots> ring_{};
  std::uint64_t hop_count_ = 0;
  double ring_sum_ = 0;
  std::uint64_t next_short_term_ = 24000;
  std::array<std::array<Section, 2>, columns> sections_{};
  double hop_energy_ = 0;
  std::uint64_t hop_samples_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t next_block_ = 19200;
  std::array<double, 4> last_hops_{};
  std::uint64_t hops_completed_ = 0;
  std::array<std::array<float, 4>, columns> pending_{};
  std::size_t pending_frames_ = 0;
};

struct RendererRange {
  // The arithmetic mean of the values (sorted ascending) that share the 1/32-dB bin of
  // values[index].
  static double bin_mean(std::span<const double> values, std::size_t index);
};

}  // namespace quelt::loudness
