// The rendered-basis measurement: an ADM master rendered to 12 columns segment by segment,
// guarded, limited and (from 96 kHz) decimated on the 5.1 bases, and metered; the source PCM goes
// to per-channel peak meters beside it.
#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "error/error.hpp"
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

// The channels of the file the chain watches.
struct WatchedChannels {
  std::vector<std::uint64_t> silent;   // must stay silent on a 5.1 basis
  std::vector<std::uint64_t> objects;  // signal here switches the 5.1 limiter's floor on
  std::vector<std::uint64_t> moving;   // the moving objects of a motion render
};

// The plan names channels of this file; an index beyond them is a caller's bug.
WatchedChannels watched_channels(std::size_t channels, std::span<const std::uint64_t> silent,
                                 std::span<const std::uint64_t> objects,
                                 const loudness_motion51::Motion51* motion) {
  const auto within = [&](std::span<const std::uint64_t> list) {
    for (const std::uint64_t c : list) {
      if (c >= channels) {
        internal_error(fmt::format("channel index {} of a file of {} channels", c, channels));
      }
    }
    return std::vector<std::uint64_t>(list.begin(), list.end());
  };
  WatchedChannels watched{.silent = within(silent), .objects = within(objects), .moving = {}};
  if (motion != nullptr) {
    std::vector<std::uint64_t> rows;
    for (const auto& object : motion->objects())
      rows.push_back(object.row);
    watched.moving = within(rows);
  }
  return watched;
}

// The meters of a rendered basis, created before anything is rendered.
struct ChainMeters {
  Meter loudness;
  Meter peaks;
  SourcePeakMeters source_peaks;
};

std::expected<ChainMeters, Error> create_meters(const wav::WavInfo& wav,
                                                const adm::AdmRenderPlan& plan, bool is_714,
                                                bool is_96k) {
  const std::size_t channels = wav.channels;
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
  return ChainMeters{.loudness = std::move(*loudness_meter),
                     .peaks = std::move(*peak_meter),
                     .source_peaks = std::move(*source_peaks)};
}

// The limiter of a 5.1 basis: the linked one for a bed alone, the floor-object one when objects
// may carry signal or the basis is a Pro Logic fold (whose floor controller is on from the start).
MeasurementLimiter limiter_for_51(Basis basis, bool has_objects) {
  const bool is_96k = is_96k_basis(basis);
  if (!has_objects && !is_pro_logic(basis))
    return MeasurementLimiter::for_sample_rate(is_96k ? 96000 : 48000);
  MeasurementLimiter limiter = is_96k ? MeasurementLimiter::for_floor_objects96()
                                      : MeasurementLimiter::for_floor_objects48();
  if (is_pro_logic(basis)) limiter.activate_floor();
  return limiter;
}

// One rendered-basis measurement as a chain: set up for its basis, fed the source blocks in
// order, then finished into the report.
//   7.1.4: render → meters (the loudness of every column but the LFE)
//   5.1:   render → silent-channel guard → limiter → decimator (96 kHz bases) → meters (the
//          loudness of L, R, C, Ls and Rs, by the renderer-compatible meter at 48 kHz)
// The source PCM goes to per-channel peak meters beside it.
class RenderedChain {
 public:
  RenderedChain(const wav::WavInfo& wav, const adm::AdmRenderPlan& plan, Basis basis,
                WatchedChannels watched, loudness_motion51::Motion51* motion, ChainMeters meters)
      : plan_(plan),
        basis_(basis),
        is_714_(basis == Basis::render_714),
        is_96k_(is_96k_basis(basis)),
        channels_(wav.channels),
        rate_(wav.sample_rate),
        watched_(std::move(watched)),
        motion_(motion),
        source_peaks_(std::move(meters.source_peaks)),
        meters_(std::move(meters.loudness), std::move(meters.peaks),
                renderer_meter(is_714_, is_96k_ ? metering_rate_96k_bases : wav.sample_rate)),
        dynamic_(render::is_dynamic(plan)),
        gains_(channels_ * columns),
        start_(gains_, 0.0F),
        end_(gains_, 0.0F),
        boundary_(motion != nullptr ? motion->block_length() : render::segment_frames) {
    if (!is_714_) limiter_ = limiter_for_51(basis, !watched_.objects.empty());
    if (is_96k_) decimator_.emplace(columns);
    // Matrices: per motion block, per segment of a moving plan, or once.
    if (motion_ == nullptr && !dynamic_) {
      render::eval_matrix_at(plan_, gains_, start_, 0.0);
      end_ = start_;
    }
  }

  // One block of the stream. Meters and source peaks take whole blocks: their readings do not
  // depend on how the frames are cut. A block's frames after a recorded error only reach meters
  // whose readings are then dropped.
  void add_block(std::span<const float> block) {
    if (channels_ == 0 || recorded_) return;
    const auto sourced = source_job_.start(helpers_, block, [this](std::span<const float> f) {
      return source_peaks_.add_frames_f32(f);
    });
    chained_.clear();
    const std::size_t whole = block.size() / channels_;
    for (std::size_t at = 0; at < whole;) {
      const std::uint64_t room = boundary_ - (position_ % boundary_);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, whole - at));
      add_segment(block.subspan(at * channels_, n * channels_));
      at += n;
    }
    if (recorded_) return;
    record(meters_.meter(chained_, helpers_));
    record(sourced);
  }

  // After the last block: the stream's own error or the first recorded one, else the tails of
  // the limiter and the decimator metered and the readings made into the report.
  std::expected<LoudnessReport, Error> finish(const std::expected<void, Error>& streamed) {
    record(source_job_.wait());
    record(meters_.settle());
    if (!streamed) return std::unexpected(streamed.error());
    if (recorded_) return std::unexpected(Error(*recorded_).with_context("add frames"));
    if (auto tails = meter_tails(); !tails) return std::unexpected(tails.error());

    if (auto flushed = flush_true_peak_tail(meters_.peaks(), meters_.peaks().channels());
        !flushed) {
      return std::unexpected(flushed.error());
    }
    if (auto flushed = source_peaks_.flush_true_peak_tails(); !flushed) {
      return std::unexpected(flushed.error());
    }
    return make_report();
  }

 private:
  // The renderer-compatible meter measures the 5.1 bases metered at 48 kHz.
  static std::optional<RendererIntegrated> renderer_meter(bool is_714, std::uint32_t rate) {
    if (is_714 || rate != 48000) return std::nullopt;
    return RendererIntegrated();
  }

  // Renders one segment, guards it and passes it through the limiter and the decimator into
  // the frames chained for the meters.
  void add_segment(std::span<const float> source) {
    const std::size_t n = source.size() / channels_;
    const std::uint64_t at = position_;
    position_ += n;
    if (recorded_) return;
    const auto out = std::span(rendered_).first(n * columns);
    render_segment(source, at, out);

    if (!is_714_ && any_active(source, channels_, watched_.silent)) {
      recorded_ = "active source channel outside validated bed matrix";
      return;
    }
    if (!all_finite(out)) {
      recorded_ = "nonfinite rendered PCM";
      return;
    }
    if (!objects_active_) objects_active_ = any_active(source, channels_, watched_.objects);
    if (!motion_active_) motion_active_ = any_active(source, channels_, watched_.moving);
    if (!is_714_ && objects_active_ && !limiter_->floor_active()) limiter_->activate_floor();

    std::span<const float> ready = out;
    if (limiter_) ready = limiter_->push(ready);
    if (decimator_) ready = decimator_->push(ready);
    chained_.insert(chained_.end(), ready.begin(), ready.end());
  }

  // The 12 columns of `n` source frames starting at frame `at`.
  void render_segment(std::span<const float> source, std::uint64_t at, std::span<float> out) {
    const std::size_t n = source.size() / channels_;
    if (motion_ != nullptr) {
      motion_->matrices(at, start_, end_);
      render::mix_frames(source, channels_, start_, end_, at % boundary_, boundary_, out);
      return;
    }
    if (dynamic_) {
      render::eval_matrix_at(plan_, gains_, start_, static_cast<double>(at) / rate_);
      render::eval_matrix_at(plan_, gains_, end_, static_cast<double>(at + n) / rate_);
    }
    render::mix_frames(source, channels_, start_, end_, 0, n, out);
  }

  // What the limiter still holds, through the decimator on the 96 kHz bases, to the meters.
  std::expected<void, Error> meter_tails() {
    if (!limiter_) return {};
    const auto tail = limiter_->finish();
    if (decimator_) {
      if (auto metered = meters_.meter_now(decimator_->push(tail), helpers_); !metered) {
        return std::unexpected(
            meter_failure("add limiter tail before conversion", metered.error()));
      }
      if (auto metered = meters_.meter_now(decimator_->finish(), helpers_); !metered) {
        return std::unexpected(meter_failure("add converted tail", metered.error()));
      }
    } else if (auto metered = meters_.meter_now(tail, helpers_); !metered) {
      return std::unexpected(meter_failure("add limiter tail", metered.error()));
    }
    return {};
  }

  LoudnessReport make_report() {
    LoudnessReport report{.basis = basis_};
    if (meters_.integrated()) {
      const auto result = meters_.integrated()->finish_with_range();
      report.integrated_lufs = result.integrated_lufs;
      report.loudness_range_lu = result.loudness_range_lu;
    } else {
      report.integrated_lufs = finite(meters_.loudness().integrated_lufs());
      report.loudness_range_lu = finite(meters_.loudness().loudness_range_lu());
    }

    if (objects_active_) {
      if (motion_active_) {
        report.basis = is_96k_ ? Basis::render_51_motion_96k : Basis::render_51_motion;
      } else {
        report.basis = is_96k_ ? Basis::render_51_static_96k : Basis::render_51_static;
      }
    }

    double largest = 0;
    report.rendered_true_peak_per_channel_dbtp.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c) {
      const double t = meters_.true_peak(c);
      report.rendered_true_peak_per_channel_dbtp.push_back(level_db(t));
      largest = std::max(largest, t);
    }
    if (largest > 0) report.true_peak_dbtp = level_db(largest);
    if (!is_714_) {
      report.excluded_channels = {3};
      report.rendered_true_peak_per_channel_dbtp.resize(6);
    }
    read_source_peaks(source_peaks_, report);
    return report;
  }

  void record(const std::expected<void, MeterError>& result) {
    if (!result && !recorded_) recorded_ = std::string(meter_error_text(result.error()));
  }

  const adm::AdmRenderPlan& plan_;
  Basis basis_;
  bool is_714_;
  bool is_96k_;
  std::size_t channels_;
  double rate_;
  WatchedChannels watched_;
  loudness_motion51::Motion51* motion_;
  // Two helpers: one meters the source peaks of a block while this thread renders it, the other
  // the rendered peaks while this thread measures the loudness. Declared before the jobs and
  // meters that use it, so that it outlives them.
  pool::ThreadPool helpers_{2};
  SourcePeakMeters source_peaks_;
  BackgroundJob source_job_{};
  RenderedMeters meters_;
  std::optional<MeasurementLimiter> limiter_{};
  std::optional<MeasurementResample96> decimator_{};
  bool dynamic_;
  std::size_t gains_;
  std::vector<float> start_;
  std::vector<float> end_;
  std::uint64_t boundary_;
  std::vector<float> rendered_ = std::vector<float>(render::segment_frames * columns, 0.0F);
  std::vector<float> chained_{};  // what the chain gave for the meters in the current block
  std::uint64_t position_ = 0;
  bool objects_active_ = false;
  bool motion_active_ = false;
  std::optional<std::string> recorded_{};
};

}  // namespace

std::expected<LoudnessReport, Error> measure_rendered_basis(
    const std::filesystem::path& path, const wav::WavInfo& wav, const adm::AdmRenderPlan& plan,
    Basis basis, std::span<const std::uint64_t> silent_channels,
    std::span<const std::uint64_t> object_channels, loudness_motion51::Motion51* motion) {
  blocks::FileSource source(path, wav);
  return measure_rendered_basis(source, wav, plan, basis, silent_channels, object_channels, motion);
}

std::expected<LoudnessReport, Error> measure_rendered_basis(
    blocks::Source& source, const wav::WavInfo& wav, const adm::AdmRenderPlan& plan, Basis basis,
    std::span<const std::uint64_t> silent_channels, std::span<const std::uint64_t> object_channels,
    loudness_motion51::Motion51* motion) {
  if (plan.source_channels != wav.channels) {
    return std::unexpected(Error(fmt::format("render plan for {} source channels, file has {}",
                                             plan.source_channels, wav.channels)));
  }
  WatchedChannels watched =
      watched_channels(wav.channels, silent_channels, object_channels, motion);
  const bool is_714 = basis == Basis::render_714;
  auto meters = create_meters(wav, plan, is_714, is_96k_basis(basis));
  if (!meters) return std::unexpected(meters.error());

  RenderedChain chain(wav, plan, basis, std::move(watched), motion, std::move(*meters));
  const auto streamed =
      source.stream([&](std::span<const float> block) { chain.add_block(block); });
  return chain.finish(streamed);
}

}  // namespace quelt::loudness
