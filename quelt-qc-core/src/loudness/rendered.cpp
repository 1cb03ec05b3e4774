// The rendered-basis measurement: an ADM master rendered to 12 columns segment by segment,
// guarded, limited and (from 96 kHz) decimated on the 5.1 bases, and metered; the source PCM goes
// to per-channel peak meters beside it.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "loudness/limiter.hpp"
#include "loudness/loudness.hpp"
#include "loudness/measure_common.hpp"
#include "loudness/renderer_integrated.hpp"
#include "loudness_motion51/loudness_motion51.hpp"
#include "pool/pool.hpp"
#include "render/render.hpp"

namespace quelt::loudness {

namespace {

constexpr std::size_t columns = render::output_channels;
constexpr std::uint32_t metering_rate_96k_bases = 48000;
constexpr std::uint32_t rendered_peak_nominal_rate = 48000;

bool is_96k_basis(Basis basis) {
  return basis == Basis::render_51_bed_96k || basis == Basis::render_51_bed_fold_96k ||
         basis == Basis::render_51_bed_prologic_96k;
}

bool is_pro_logic(Basis basis) {
  return basis == Basis::render_51_bed_prologic || basis == Basis::render_51_bed_prologic_96k;
}

// Designations of the rendered loudness meter: the 7.1.4 render sums every column but the LFE;
// the 5.1 renders sum L, R, C and the ±110° surrounds of columns 0 to 5.
Designation rendered_designation(std::size_t column, bool is_714) {
  static constexpr Designation render_714[columns] = {Designation::left,
                                                      Designation::right,
                                                      Designation::centre,
                                                      Designation::excluded,
                                                      Designation::left_side,
                                                      Designation::right_side,
                                                      Designation::left_rear,
                                                      Designation::right_rear,
                                                      Designation::upper_left_front,
                                                      Designation::upper_right_front,
                                                      Designation::upper_left_rear,
                                                      Designation::upper_right_rear};
  static constexpr Designation render_51[6] = {
      Designation::left,     Designation::right,         Designation::centre,
      Designation::excluded, Designation::left_surround, Designation::right_surround};
  if (is_714) return render_714[column];
  return column < 6 ? render_51[column] : Designation::excluded;
}

// Whether any frame of the segment has a non-zero sample (NaN included) on one of the channels.
bool any_active(std::span<const float> frames, std::size_t channels,
                std::span<const std::uint64_t> which) {
  if (which.empty()) return false;
  for (std::size_t at = 0; at < frames.size(); at += channels) {
    for (const std::uint64_t c : which) {
      if (frames[at + c] != 0.0F) return true;
    }
  }
  return false;
}

bool all_finite(std::span<const float> samples) {
  return std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
}

// The meters and the optional stages a rendered measurement feeds, with the error that stopped
// it.
class RenderedChain {
 public:
  RenderedChain(Meter loudness, Meter peaks, std::optional<RendererIntegrated> integrated)
      : loudness_(std::move(loudness)),
        peaks_(std::move(peaks)),
        integrated_(std::move(integrated)) {}

  // Rendered 48 kHz (or the file's rate) frames to every meter.
  std::expected<void, MeterError> meter(std::span<const float> frames) {
    if (frames.empty()) return {};
    if (integrated_) integrated_->add_frames(frames);
    if (auto added = loudness_.add_frames(frames); !added) return added;
    return peaks_.add_frames(frames);
  }

  Meter& loudness() { return loudness_; }
  Meter& peaks() { return peaks_; }
  std::optional<RendererIntegrated>& integrated() { return integrated_; }

 private:
  Meter loudness_;
  Meter peaks_;
  std::optional<RendererIntegrated> integrated_;
};

}  // namespace

std::expected<LoudnessReport, Error> measure_rendered_basis(
    const std::filesystem::path& path, const wav::WavInfo& wav, const adm::AdmRenderPlan& plan,
    Basis basis, std::span<const std::uint64_t> silent_channels,
    std::span<const std::uint64_t> object_channels, loudness_motion51::Motion51* motion) {
  const std::size_t channels = wav.channels;
  const bool is_714 = basis == Basis::render_714;
  const bool is_96k = is_96k_basis(basis);

  if (plan.source_channels != channels) {
    return std::unexpected(Error(fmt::format("render plan for {} source channels, file has {}",
                                             plan.source_channels, channels)));
  }
  // The plan names channels of this file; an index beyond them would be a caller's bug and is
  // left out rather than read past the frame.
  const auto within = [&](std::span<const std::uint64_t> list) {
    std::vector<std::uint64_t> kept;
    std::copy_if(list.begin(), list.end(), std::back_inserter(kept),
                 [&](std::uint64_t c) { return c < channels; });
    assert(kept.size() == list.size() && "channel index beyond the file's channels");
    return kept;
  };
  const std::vector<std::uint64_t> silent = within(silent_channels);
  const std::vector<std::uint64_t> objects = within(object_channels);
  std::vector<std::uint64_t> moving_channels;
  if (motion != nullptr) {
    for (const auto& object : motion->objects())
      moving_channels.push_back(object.row);
  }
  moving_channels = within(moving_channels);

  const std::uint32_t loudness_rate = is_96k ? metering_rate_96k_bases : wav.sample_rate;
  auto loudness_meter = Meter::create(
      static_cast<std::uint32_t>(columns), loudness_rate,
      {.momentary = true, .short_term = true, .integrated = true, .loudness_range = true});
  if (!loudness_meter) {
    return std::unexpected(meter_failure("create rendered loudness meter", loudness_meter.error()));
  }
  for (std::size_t c = 0; c < columns; ++c) {
    const auto set =
        loudness_meter->set_channel(static_cast<std::uint32_t>(c), rendered_designation(c, is_714));
    if (!set) return std::unexpected(meter_failure("create rendered loudness meter", set.error()));
  }
  auto peak_meter = create_peak_meter(columns, rendered_peak_nominal_rate);
  if (!peak_meter) {
    return std::unexpected(meter_failure("create rendered peak meter", peak_meter.error()));
  }
  auto source_peaks =
      SourcePeakMeters::create(channels, is_96k ? 96000 : 48000, pool::available_parallelism());
  if (!source_peaks) {
    return std::unexpected(meter_failure("create source peak meters", source_peaks.error()));
  }

  std::optional<RendererIntegrated> integrated;
  if (!is_714 && loudness_rate == 48000) integrated.emplace();
  RenderedChain chain(std::move(*loudness_meter), std::move(*peak_meter), std::move(integrated));

  std::optional<MeasurementLimiter> limiter;
  if (!is_714) {
    if (objects.empty() && !is_pro_logic(basis)) {
      limiter = MeasurementLimiter::for_sample_rate(is_96k ? 96000 : 48000);
    } else {
      limiter = is_96k ? MeasurementLimiter::for_floor_objects96()
                       : MeasurementLimiter::for_floor_objects48();
      if (is_pro_logic(basis)) limiter->activate_floor();
    }
  }
  std::optional<MeasurementResample96> decimator;
  if (is_96k) decimator.emplace(columns);

  // Matrices: per motion block, per segment of a moving plan, or once.
  const std::size_t gains = channels * columns;
  std::vector<float> start(gains, 0.0F);
  std::vector<float> end(gains, 0.0F);
  const bool dynamic = render::is_dynamic(plan);
  if (motion == nullptr && !dynamic) {
    render::eval_matrix_at(plan, gains, start, 0.0);
    end = start;
  }
  const std::uint64_t boundary =
      motion != nullptr ? motion->block_length() : render::segment_frames;
  const double rate = wav.sample_rate;

  std::vector<float> rendered(render::segment_frames * columns, 0.0F);
  std::uint64_t position = 0;
  bool objects_active = false;
  bool motion_active = false;
  std::optional<std::string> recorded;

  // The chain of one batch of rendered frames: limiter and decimator on the 5.1 bases.
  const auto run_chain = [&](std::span<const float> frames) -> std::expected<void, MeterError> {
    if (!limiter) return chain.meter(frames);
    const auto limited = limiter->push(frames);
    if (!decimator) return chain.meter(limited);
    return chain.meter(decimator->push(limited));
  };

  const auto segment = [&](std::span<const float> source) {
    const std::size_t n = source.size() / channels;
    if (motion != nullptr) {
      motion->matrices(position, start, end);
    } else if (dynamic) {
      render::eval_matrix_at(plan, gains, start, static_cast<double>(position) / rate);
      render::eval_matrix_at(plan, gains, end, static_cast<double>(position + n) / rate);
    }
    const auto out = std::span(rendered).first(n * columns);
    if (motion != nullptr) {
      render::mix_frames(source, channels, start, end, position % boundary, boundary, out);
    } else {
      render::mix_frames(source, channels, start, end, 0, n, out);
    }
    position += n;
    if (recorded) return;

    if (!is_714 && any_active(source, channels, silent)) {
      recorded = "active source channel outside validated bed matrix";
      return;
    }
    if (!all_finite(out)) {
      recorded = "nonfinite rendered PCM";
      return;
    }
    if (!objects_active) objects_active = any_active(source, channels, objects);
    if (!motion_active) motion_active = any_active(source, channels, moving_channels);
    if (!is_714 && objects_active && !limiter->floor_active()) limiter->activate_floor();

    if (auto metered = run_chain(out); !metered) {
      recorded = std::string(meter_error_text(metered.error()));
      return;
    }
    if (auto added = source_peaks->add_frames_f32(source); !added) {
      recorded = std::string(meter_error_text(added.error()));
    }
  };

  auto streamed = wav::stream_f32(path, wav, [&](std::span<const float> block) {
    if (channels == 0) return;
    const std::size_t whole = block.size() / channels;
    for (std::size_t at = 0; at < whole;) {
      const std::uint64_t room = boundary - (position % boundary);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, whole - at));
      segment(block.subspan(at * channels, n * channels));
      at += n;
    }
  });
  if (!streamed) return std::unexpected(streamed.error());
  if (recorded) return std::unexpected(Error(*recorded).with_context("add frames"));

  if (limiter) {
    const auto tail = limiter->finish();
    if (decimator) {
      if (auto metered = chain.meter(decimator->push(tail)); !metered) {
        return std::unexpected(
            meter_failure("add limiter tail before conversion", metered.error()));
      }
      if (auto metered = chain.meter(decimator->finish()); !metered) {
        return std::unexpected(meter_failure("add converted tail", metered.error()));
      }
    } else if (auto metered = chain.meter(tail); !metered) {
      return std::unexpected(meter_failure("add limiter tail", metered.error()));
    }
  }

  if (auto flushed = flush_true_peak_tail(chain.peaks(), columns); !flushed) {
    return std::unexpected(flushed.error());
  }
  if (auto flushed = source_peaks->flush_true_peak_tails(); !flushed) {
    return std::unexpected(flushed.error());
  }

  LoudnessReport report{.basis = basis};
  if (chain.integrated()) {
    const auto result = chain.integrated()->finish_with_range();
    report.integrated_lufs = result.integrated_lufs;
    report.loudness_range_lu = result.loudness_range_lu;
  } else {
    report.integrated_lufs = finite(chain.loudness().integrated_lufs());
    report.loudness_range_lu = finite(chain.loudness().loudness_range_lu());
  }

  if (objects_active) {
    if (motion_active) {
      report.basis = is_96k ? Basis::render_51_motion_96k : Basis::render_51_motion;
    } else {
      report.basis = is_96k ? Basis::render_51_static_96k : Basis::render_51_static;
    }
  }

  double largest = 0;
  report.rendered_true_peak_per_channel_dbtp.reserve(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    const auto peak = chain.peaks().true_peak(static_cast<std::uint32_t>(c));
    const double t = peak ? *peak : 0.0;
    report.rendered_true_peak_per_channel_dbtp.push_back(level_db(t));
    largest = std::max(largest, t);
  }
  if (largest > 0) report.true_peak_dbtp = level_db(largest);
  if (!is_714) {
    report.excluded_channels = {3};
    report.rendered_true_peak_per_channel_dbtp.resize(6);
  }
  read_source_peaks(*source_peaks, report);
  return report;
}

}  // namespace quelt::loudness
