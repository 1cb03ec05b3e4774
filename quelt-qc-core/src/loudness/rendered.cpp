// The rendered-basis measurement: an ADM master rendered to 12 columns segment by segment,
// guarded, limited and (from 96 kHz) decimated on the 5.1 bases, and metered; the source PCM goes
// to per-channel peak meters beside it.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <future>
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

// A metering job's result; a job that threw (out of memory) counts as the meter running out.
std::expected<void, MeterError> join_meter(std::future<std::expected<void, MeterError>>& job) {
  auto joined = pool::join(job);
  if (!joined) return std::unexpected(MeterError::out_of_memory);
  return *joined;
}

bool all_finite(std::span<const float> samples) {
  return std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
}

// A metering job on a helper thread that works on its own copy of the frames, so that the
// caller can go on with the next block. One job at a time: the next one waits for it.
class BackgroundJob {
 public:
  BackgroundJob() = default;
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;
  ~BackgroundJob() { static_cast<void>(wait()); }

  // Waits for the running job; its result.
  std::expected<void, MeterError> wait() {
    if (!job_.valid()) return {};
    return join_meter(job_);
  }

  // Waits for the running job, then starts `add` on a copy of `frames`; the result is the
  // finished job's.
  template <typename Add>
  std::expected<void, MeterError> start(pool::ThreadPool& helpers, std::span<const float> frames,
                                        Add add) {
    auto previous = wait();
    copy_.assign(frames.begin(), frames.end());
    job_ = helpers.submit([this, add] { return add(std::span<const float>(copy_)); });
    return previous;
  }

 private:
  std::vector<float> copy_{};
  std::future<std::expected<void, MeterError>> job_{};
};

// The meters of the rendered frames. The renderer-compatible meter and the loudness meter run on
// the caller's thread; the peak meter, which costs as much as both, runs on a helper one batch
// behind.
class RenderedMeters {
 public:
  RenderedMeters(Meter loudness, Meter peaks, std::optional<RendererIntegrated> integrated)
      : loudness_(std::move(loudness)),
        peaks_(std::move(peaks)),
        integrated_(std::move(integrated)) {}

  // Rendered 48 kHz (or the file's rate) frames to every meter. An error of the peak meter may
  // come from the batch before.
  std::expected<void, MeterError> meter(std::span<const float> frames, pool::ThreadPool& helpers) {
    if (frames.empty()) return {};
    auto peaked =
        peak_job_.start(helpers, frames, [this](std::span<const float> f) { return add_peaks(f); });
    if (integrated_) integrated_->add_frames(frames);
    auto added = loudness_.add_frames(frames);
    if (!added) return added;
    return peaked;
  }
  // Waits for the peak meter; call before reading it.
  std::expected<void, MeterError> settle() { return peak_job_.wait(); }
  // `meter` and `settle`: every error of these frames and none later.
  std::expected<void, MeterError> meter_now(std::span<const float> frames,
                                            pool::ThreadPool& helpers) {
    auto metered = meter(frames, helpers);
    auto settled = settle();
    if (!metered) return metered;
    return settled;
  }

  Meter& loudness() { return loudness_; }
  Meter& peaks() { return peaks_; }
  std::optional<RendererIntegrated>& integrated() { return integrated_; }

  // The true peak of a render column, linear; 0 for a column the peak meter leaves out.
  double true_peak(std::size_t column) const {
    if (column >= peaks_.channels()) return 0.0;
    const auto peak = peaks_.true_peak(static_cast<std::uint32_t>(column));
    return peak ? *peak : 0.0;
  }

 private:
  std::expected<void, MeterError> add_peaks(std::span<const float> frames) {
    const std::size_t metered = peaks_.channels();
    if (metered == columns) return peaks_.add_frames(frames);
    const std::size_t n = frames.size() / columns;
    scratch_.resize(n * metered);
    for (std::size_t f = 0; f < n; ++f) {
      std::copy_n(frames.data() + f * columns, metered, scratch_.data() + f * metered);
    }
    return peaks_.add_frames(scratch_);
  }

  Meter loudness_;
  Meter peaks_;
  std::optional<RendererIntegrated> integrated_;
  std::vector<float> scratch_{};  // the metered columns of a batch
  BackgroundJob peak_job_{};      // last: waited for before the meters go
};

// Whether the plan sends nothing to columns 6 to 11, ever: a static plan whose matrix has zeros
// there. Moving 5.1 objects are only ever routed to L, R, C, Ls and Rs.
bool only_51_columns(const adm::AdmRenderPlan& plan) {
  if (render::is_dynamic(plan)) return false;
  for (std::size_t at = 0; at < plan.static_matrix.size(); at += columns) {
    for (std::size_t c = 6; c < columns && at + c < plan.static_matrix.size(); ++c) {
      if (plan.static_matrix[at + c] != 0.0F) return false;
    }
  }
  return true;
}

}  // namespace

std::expected<LoudnessReport, Error> measure_rendered_basis(
    const std::filesystem::path& path, const wav::WavInfo& wav, const adm::AdmRenderPlan& plan,
    Basis basis, std::span<const std::uint64_t> silent_channels,
    std::span<const std::uint64_t> object_channels, loudness_motion51::Motion51* motion) {
  blocks::FileSource source(path, wav);
  return measure_rendered_basis(source, wav, plan, basis, silent_channels, object_channels, motion);
}

std::expected<LoudnessReport, Error> measure_rendered_basis(
    blocks::Source& pcm, const wav::WavInfo& wav, const adm::AdmRenderPlan& plan, Basis basis,
    std::span<const std::uint64_t> silent_channels, std::span<const std::uint64_t> object_channels,
    loudness_motion51::Motion51* motion) {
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
  // A 5.1 render leaves columns 6 to 11 silent: their peaks are 0 without being metered.
  const std::size_t peak_columns = is_714 || !only_51_columns(plan) ? columns : 6;
  auto peak_meter = create_peak_meter(peak_columns, rendered_peak_nominal_rate);
  if (!peak_meter) {
    return std::unexpected(meter_failure("create rendered peak meter", peak_meter.error()));
  }
  // The source peaks cost the most of all: groups metered side by side, one per core.
  const std::size_t workers = pool::available_parallelism();
  auto source_peaks = SourcePeakMeters::create(channels, is_96k ? 96000 : 48000, workers,
                                               peak_group_channels(channels, workers));
  if (!source_peaks) {
    return std::unexpected(meter_failure("create source peak meters", source_peaks.error()));
  }

  std::optional<RendererIntegrated> integrated;
  if (!is_714 && loudness_rate == 48000) integrated.emplace();
  RenderedMeters meters(std::move(*loudness_meter), std::move(*peak_meter), std::move(integrated));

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
  std::vector<float> chained;  // what the chain gave for the meters in the current block
  std::uint64_t position = 0;
  bool objects_active = false;
  bool motion_active = false;
  std::optional<std::string> recorded;
  // Two helpers: one meters the source peaks of a block while the caller's thread renders it,
  // the other the rendered peaks while the caller's thread measures the loudness.
  pool::ThreadPool helpers(2);
  BackgroundJob source_job;
  const auto add_source = [&](std::span<const float> frames) {
    return source_peaks->add_frames_f32(frames);
  };

  // Renders one segment, guards it and passes it through the limiter and the decimator.
  const auto segment = [&](std::span<const float> source) {
    const std::size_t n = source.size() / channels;
    const std::uint64_t at = position;
    position += n;
    if (recorded) return;
    if (motion != nullptr) {
      motion->matrices(at, start, end);
    } else if (dynamic) {
      render::eval_matrix_at(plan, gains, start, static_cast<double>(at) / rate);
      render::eval_matrix_at(plan, gains, end, static_cast<double>(at + n) / rate);
    }
    const auto out = std::span(rendered).first(n * columns);
    if (motion != nullptr) {
      render::mix_frames(source, channels, start, end, at % boundary, boundary, out);
    } else {
      render::mix_frames(source, channels, start, end, 0, n, out);
    }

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

    std::span<const float> ready = out;
    if (limiter) ready = limiter->push(ready);
    if (decimator) ready = decimator->push(ready);
    chained.insert(chained.end(), ready.begin(), ready.end());
  };

  // Meters and source peaks take whole blocks: their readings do not depend on how the frames
  // are cut. A block's frames after a recorded error only reach meters whose readings are then
  // dropped.
  const auto record = [&](const std::expected<void, MeterError>& result) {
    if (!result && !recorded) recorded = std::string(meter_error_text(result.error()));
  };
  auto streamed = pcm.stream([&](std::span<const float> block) {
    if (channels == 0 || recorded) return;
    const auto sourced = source_job.start(helpers, block, add_source);
    chained.clear();
    const std::size_t whole = block.size() / channels;
    for (std::size_t at = 0; at < whole;) {
      const std::uint64_t room = boundary - (position % boundary);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, whole - at));
      segment(block.subspan(at * channels, n * channels));
      at += n;
    }
    if (recorded) return;
    record(meters.meter(chained, helpers));
    record(sourced);
  });
  record(source_job.wait());
  record(meters.settle());
  if (!streamed) return std::unexpected(streamed.error());
  if (recorded) return std::unexpected(Error(*recorded).with_context("add frames"));

  if (limiter) {
    const auto tail = limiter->finish();
    if (decimator) {
      if (auto metered = meters.meter_now(decimator->push(tail), helpers); !metered) {
        return std::unexpected(
            meter_failure("add limiter tail before conversion", metered.error()));
      }
      if (auto metered = meters.meter_now(decimator->finish(), helpers); !metered) {
        return std::unexpected(meter_failure("add converted tail", metered.error()));
      }
    } else if (auto metered = meters.meter_now(tail, helpers); !metered) {
      return std::unexpected(meter_failure("add limiter tail", metered.error()));
    }
  }

  if (auto flushed = flush_true_peak_tail(meters.peaks(), meters.peaks().channels()); !flushed) {
    return std::unexpected(flushed.error());
  }
  if (auto flushed = source_peaks->flush_true_peak_tails(); !flushed) {
    return std::unexpected(flushed.error());
  }

  LoudnessReport report{.basis = basis};
  if (meters.integrated()) {
    const auto result = meters.integrated()->finish_with_range();
    report.integrated_lufs = result.integrated_lufs;
    report.loudness_range_lu = result.loudness_range_lu;
  } else {
    report.integrated_lufs = finite(meters.loudness().integrated_lufs());
    report.loudness_range_lu = finite(meters.loudness().loudness_range_lu());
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
    const double t = meters.true_peak(c);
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
