// Alignment of a master with its stereo reference: both are reduced to RMS envelopes of 5 ms
// hops (the master through its 7.1.4 render), and the lag of the best normalised cross-correlation
// within ±5 s gives the offset; with it come the correlation and the duration difference.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "adm/render_plan.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "non_finite/non_finite.hpp"
#include "wav/wav.hpp"

namespace quelt::sync {

struct SyncReport {
  double offset_ms = 0.0;  // positive when the master's content comes later than the reference's
  double peak_correlation = 0.0;
  double duration_delta_ms = 0.0;  // positive when the master is longer
  std::string ref_path{};          // as given
};

void write_json(json::Writer& w, const SyncReport& report);

// No lag correlated well enough, or an envelope was silent, flat or not finite.
struct NoMatch {};

// One of the two files holds NaN or infinite samples, and no envelope is taken over them.
struct NonFiniteInput {
  bool in_reference = false;  // else the master
  non_finite::Samples samples{};
};
// "the master holds NaN or infinite samples: 1 sample, the first on channel 1 at 0.500 s", or
// "the stereo reference holds …"; the channel is the file's own.
std::string non_finite_text(const NonFiniteInput& input);

using Comparison = std::variant<SyncReport, NoMatch, NonFiniteInput>;

// Builds the master's render plan and compares. Fails with "parse_render_plan: {}" when the plan
// cannot be built and "no ADM render plan available" when the master has none; otherwise as
// `compare_with_render_plan`.
std::expected<Comparison, Error> compare_with_stereo(
    const std::filesystem::path& master_path, const wav::WavInfo& master,
    const std::filesystem::path& reference_path,
    const std::optional<non_finite::Samples>& master_non_finite = std::nullopt);

// Compares the master, rendered through `plan`, with a mono or stereo reference. Fails when the
// reference cannot be opened, with "stereo reference must have 1 or 2 channels, got {}", with
// "invalid sample rate for sync envelope: {}" (a rate below 100 Hz; the master is checked before
// it is read, the reference after it) or with a read error of either file. No match (not an
// error) when an envelope is silent, flat or not finite, or when no lag correlates by 0.5 or
// more; a master (read first) or a reference that holds NaN or infinite samples gives where the
// first lies instead. A caller whose own read of the master found such samples passes them as
// `master_non_finite`: the answer is then given as that read would give it, without reading the
// master again.
std::expected<Comparison, Error> compare_with_render_plan(
    const std::filesystem::path& master_path, const wav::WavInfo& master,
    const std::filesystem::path& reference_path, const adm::AdmRenderPlan& plan,
    const std::optional<non_finite::Samples>& master_non_finite = std::nullopt);

// RMS per hop of a stream of values (such as the sum of each frame's channels); a last partial
// hop counts as one value.
class Envelope {
 public:
  explicit Envelope(std::uint64_t hop) : hop_(hop) {}

  void add(double v) {
    sum_ += v * v;
    if (++count_ == hop_) close_hop();
  }
  std::vector<double> finish() && {
    if (count_ > 0) close_hop();
    return std::move(values_);
  }

 private:
  void close_hop() {
    values_.push_back(std::sqrt(sum_ / static_cast<double>(count_)));
    sum_ = 0;
    count_ = 0;
  }

  std::uint64_t hop_;
  double sum_ = 0;
  std::uint64_t count_ = 0;
  std::vector<double> values_;
};

// The cross-correlation step on two envelopes (one value per 5 ms hop): both are made mean-free
// and scaled to unit RMS, then every lag from −1000 to +1000 hops is tried, normalised by the
// energy of the whole envelopes. The lag (positive: the master's content comes later) and its
// correlation, or nothing when an envelope is empty, silent, flat or not finite, or when the best
// correlation is below 0.5.
struct EnvelopeMatch {
  std::int64_t lag_hops = 0;
  double correlation = 0.0;
};
std::optional<EnvelopeMatch> match_envelopes(std::span<const double> master,
                                             std::span<const double> reference);

// The same search with its own reach and no acceptance threshold: the lag in −max_lag_hops …
// +max_lag_hops, in increasing order, whose correlation of a[i + lag] with b[i] is the first
// greatest, with that correlation; nothing when an envelope is empty, silent, flat or not
// finite, or when no lag overlaps.
std::optional<EnvelopeMatch> best_envelope_lag(std::span<const double> a, std::span<const double> b,
                                               std::int64_t max_lag_hops);

}  // namespace quelt::sync
