/*
 * Measures how far a master lies from its stereo reference in time. Each frame's channels are
 * added to one value, an RMS is taken per 5 ms hop, and the two resulting envelopes are
 * cross-correlated. compare_with_stereo builds the render plan and passes it to
 * compare_with_render_plan, which streams the master, then the reference, and gives both envelopes
 * to match_envelopes. Bad samples and a missing match come back as ordinary results; the error
 * side carries failures to open, parse or read and unusable formats.
 */
#include "sync/sync.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "render/render.hpp"

namespace quelt::sync {

namespace {

// Hops of 5 ms; lags up to ±5 s.
constexpr double hop_secs = 0.005;
constexpr std::int64_t max_lag_hops = 1000;
// Below this correlation the best lag is no trustworthy match.
constexpr double min_correlation = 0.5;
// f64 machine epsilon: an envelope whose RMS is not above it is flat.
constexpr double flat = 2.220446049250313e-16;

// Frames per 5 ms hop at the rate, rounded half away from zero; an error when that is none.
std::expected<std::uint64_t, Error> hop_frames(std::uint32_t sample_rate) {
  // 48000 Hz gives 240 frames; 44100 Hz gives 220.5, rounded to 221.
  const double hop = std::round(static_cast<double>(sample_rate) * hop_secs);
  // 100 Hz gives 0.5 and rounds up to 1, while 99 Hz rounds to 0. A hop of 0 must not reach
  // Envelope, whose count would never equal it.
  if (!(hop >= 1)) {
    return std::unexpected(
        Error(fmt::format("invalid sample rate for sync envelope: {}", sample_rate)));
  }
  return static_cast<std::uint64_t>(hop);
}

double duration_secs(const wav::WavInfo& wav) {
  const std::uint64_t frame_bytes =
      static_cast<std::uint64_t>(wav.bits_per_sample / 8) * wav.channels;
  // Both divisors below can be zero: fewer than 8 bits or no channels give empty frames. Such a
  // file counts as 0 seconds long.
  if (frame_bytes == 0 || wav.sample_rate == 0) return 0;
  // The integer division drops an incomplete last frame: 288000 bytes of 24-bit stereo are 48000
  // frames, one second at 48000 Hz.
  return static_cast<double>(wav.data_size / frame_bytes) / wav.sample_rate;
}

// Checked before normalise, because one NaN would turn the mean, and with it the whole envelope,
// into NaN.
bool all_finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Subtracts the mean and divides by the RMS of what remains; false when that RMS is flat or not
// finite.
bool normalise(std::vector<double>& values) {
  // Works in place, so after a false return the values may already be mean-free and must be
  // discarded. {1, 3} has mean 2 and becomes {-1, 1}, whose RMS is 1.
  const auto n = static_cast<double>(values.size());
  double sum = 0;
  for (const double v : values)
    sum += v;
  const double mean = sum / n;
  double energy = 0;
  for (double& v : values) {
    v -= mean;
    energy += v * v;
  }
  const double rms = std::sqrt(energy / n);
  // NaN compares false with everything, so the finite test has to stand beside the threshold.
  if (!std::isfinite(rms) || rms <= flat) return false;
  for (double& v : values)
    v /= rms;
  return true;
}

double energy_of(std::span<const double> values) {
  double energy = 0;
  for (const double v : values)
    energy += v * v;
  return energy;
}

}  // namespace

void write_json(json::Writer& w, const SyncReport& report) {
  w.begin_object()
      .field("offset_ms", report.offset_ms)
      .field("peak_correlation", report.peak_correlation)
      .field("duration_delta_ms", report.duration_delta_ms)
      .field("ref_path", report.ref_path)
      .end_object();
}

// The parameter hides the constant of the same name, so callers choose their own reach. Both
// inputs are copied before normalise changes them.
std::optional<EnvelopeMatch> best_envelope_lag(std::span<const double> a, std::span<const double> b,
                                               std::int64_t max_lag_hops) {
  const auto silent = [](std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return v == 0; });
  };
  // Only exact zeros count as silent here; a constant envelope above zero is caught by normalise,
  // which finds nothing left after the mean.
  if (a.empty() || b.empty() || silent(a) || silent(b)) return std::nullopt;
  if (!all_finite(a)) return std::nullopt;
  std::vector<double> m(a.begin(), a.end());
  if (!normalise(m)) return std::nullopt;
  if (!all_finite(b)) return std::nullopt;
  std::vector<double> r(b.begin(), b.end());
  if (!normalise(r)) return std::nullopt;

  // The energy of the whole envelopes, so that a short overlap cannot look like a full match.
  const double norm = std::sqrt(energy_of(m) * energy_of(r));
  // At unit RMS each energy is about the number of values, so envelopes of 400 and 100 hops give a
  // norm of about 200.
  if (!std::isfinite(norm) || norm <= flat) return std::nullopt;

  std::optional<EnvelopeMatch> best;
  for (std::int64_t lag = -max_lag_hops; lag <= max_lag_hops; ++lag) {
    // Lag 3 pairs m[3] with r[0], so the first envelope's content comes three hops later; lag -3
    // pairs m[0] with r[3].
    const auto m_start = static_cast<std::size_t>(std::max<std::int64_t>(lag, 0));
    const auto r_start = static_cast<std::size_t>(std::max<std::int64_t>(-lag, 0));
    // Without this skip the unsigned subtractions below would wrap for lags past the end of a
    // short envelope.
    if (m_start >= m.size() || r_start >= r.size()) continue;
    const std::size_t overlap = std::min(m.size() - m_start, r.size() - r_start);
    const double* x = m.data() + m_start;
    const double* y = r.data() + r_start;
    double dot = 0;
    for (std::size_t k = 0; k < overlap; ++k)
      dot += x[k] * y[k];
    const double correlation = dot / norm;
    // The first lag of the greatest correlation wins.
    if (std::isfinite(correlation) && (!best || correlation > best->correlation)) {
      // The first finite correlation is taken however low or negative; judging it is left to the
      // caller.
      best = EnvelopeMatch{.lag_hops = lag, .correlation = correlation};
    }
  }
  return best;
}

std::optional<EnvelopeMatch> match_envelopes(std::span<const double> master,
                                             std::span<const double> reference) {
  const auto best = best_envelope_lag(master, reference, max_lag_hops);
  if (!best || !(best->correlation >= min_correlation)) return std::nullopt;
  return best;
}

std::string non_finite_text(const NonFiniteInput& input) {
  return fmt::format("the {} holds NaN or infinite samples: {}",
                     input.in_reference ? "stereo reference" : "master",
                     non_finite::text(input.samples));
}

std::expected<Comparison, Error> compare_with_render_plan(
    const std::filesystem::path& master_path, const wav::WavInfo& master,
    const std::filesystem::path& reference_path, const adm::AdmRenderPlan& plan,
    const std::optional<non_finite::Samples>& master_non_finite) {
  auto reference = wav::open(reference_path);
  if (!reference) return std::unexpected(reference.error());
  if (reference->channels < 1 || reference->channels > 2) {
    return std::unexpected(Error(
        fmt::format("stereo reference must have 1 or 2 channels, got {}", reference->channels)));
  }

  const auto master_hop = hop_frames(master.sample_rate);
  if (!master_hop) return std::unexpected(master_hop.error());
  // Placed after the reference's header and the master's rate are checked, so those errors still
  // take precedence, but before the costly render.
  if (master_non_finite) {
    return NonFiniteInput{.in_reference = false, .samples = *master_non_finite};
  }
  Envelope master_envelope(*master_hop);
  // The source's own samples are scanned, so that the place named is the master's; the render of
  // one such sample would spread it over every column.
  non_finite::Scan master_scan(master.channels);
  auto rendered = render::stream_rendered(
      master_path, master, plan,
      [&](std::span<const float> segment) {
        // Once a bad sample is known the envelope will be thrown away, so only the scan goes on.
        if (master_scan.any()) return;
        for (std::size_t at = 0; at < segment.size(); at += render::output_channels) {
          double v = 0;
          for (std::size_t c = 0; c < render::output_channels; ++c)
            v += static_cast<double>(segment[at + c]);
          master_envelope.add(v);
        }
      },
      [&](std::span<const float> block) { master_scan.add(block); });
  // A failed render is reported even when the scan had already found bad samples.
  if (!rendered) return std::unexpected(rendered.error());
  if (const auto found = master_scan.found(master.sample_rate)) {
    return NonFiniteInput{.in_reference = false, .samples = *found};
  }

  // Each file gets the hop of its own rate, so equal indices mean about the same time even when
  // the rates differ.
  const auto reference_hop = hop_frames(reference->sample_rate);
  if (!reference_hop) return std::unexpected(reference_hop.error());
  Envelope reference_envelope(*reference_hop);
  const std::size_t channels = reference->channels;
  non_finite::Scan reference_scan(channels);
  auto streamed = wav::stream_f32(reference_path, *reference, [&](std::span<const float> block) {
    reference_scan.add(block);
    for (std::size_t at = 0; at + channels <= block.size(); at += channels) {
      // Left and right added, not averaged.
      double v = 0;
      for (std::size_t c = 0; c < channels; ++c)
        v += static_cast<double>(block[at + c]);
      // The level of this sum does not matter against the master's: normalise divides it out of
      // both envelopes.
      reference_envelope.add(v);
    }
  });
  if (!streamed) return std::unexpected(streamed.error());
  if (const auto found = reference_scan.found(reference->sample_rate)) {
    return NonFiniteInput{.in_reference = true, .samples = *found};
  }

  // The finished vectors are temporaries that live until this statement ends, long enough for the
  // spans made from them; the match holds only numbers.
  const auto match =
      match_envelopes(std::move(master_envelope).finish(), std::move(reference_envelope).finish());
  if (!match) return NoMatch{};
  // A lag of 12 hops becomes 60 ms. The duration difference comes from the two headers, not from
  // the envelopes.
  return SyncReport{
      .offset_ms = static_cast<double>(match->lag_hops) * hop_secs * 1000.0,
      .peak_correlation = match->correlation,
      .duration_delta_ms = (duration_secs(master) - duration_secs(*reference)) * 1000.0,
      .ref_path = reference_path.string(),
  };
}

std::expected<Comparison, Error> compare_with_stereo(
    const std::filesystem::path& master_path, const wav::WavInfo& master,
    const std::filesystem::path& reference_path,
    const std::optional<non_finite::Samples>& master_non_finite) {
  // Two layers to unwrap: the outer one tells whether parsing failed, the inner one whether the
  // master has a plan at all.
  auto plan = adm::parse_render_plan(master_path, master.channels);
  if (!plan) return std::unexpected(std::move(plan.error()).with_context("parse_render_plan"));
  if (!*plan) return std::unexpected(Error("no ADM render plan available"));
  return compare_with_render_plan(master_path, master, reference_path, **plan, master_non_finite);
}

}  // namespace quelt::sync
