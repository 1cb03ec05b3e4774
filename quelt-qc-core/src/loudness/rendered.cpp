// The rendered-basis measurement: an ADM master rendered to 12 columns segment by segment,
// guarded, limited and (from 96 kHz) decimated on the 5.1 bases, and metered; the source PCM goes
// to per-channel peak meters beside it.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "error/error.hpp"
#include "loudness/channel_meters.hpp"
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
static_assert(bus_714_designations.size() == columns);
Designation rendered_designation(std::size_t column, bool is_714) {
  if (is_714) return bus_714_designations.at(column);
  return column < bed_51_designations.size() ? bed_51_designations.at(column)
                                             : Designation::excluded;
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

// The meters of a rendered basis, created before anything is rendered. The true peaks of the
// source channels and of the rendered columns, and the K-weighting of the columns, are metered
// channel by channel across the cores.
struct ChainMeters {
  ChannelMeters rendered;  // the columns' peaks, and their loudness without `integrated`
  std::optional<RendererIntegrated> integrated;
  ChannelMeters source_peaks;
};

// The renderer-compatible meter measures the 5.1 bases metered at 48 kHz.
std::optional<RendererIntegrated> renderer_meter(bool is_714, std::uint32_t rate) {
  if (is_714 || rate != 48000) return std::nullopt;
  return RendererIntegrated();
}

std::expected<ChainMeters, Error> create_meters(const wav::WavInfo& wav,
                                                const adm::AdmRenderPlan& plan, bool is_714,
                                                bool is_96k, std::size_t threads) {
  const std::size_t channels = wav.channels;
  const std::uint32_t loudness_rate = is_96k ? metering_rate_96k_bases : wav.sample_rate;
  std::optional<RendererIntegrated> integrated = renderer_meter(is_714, loudness_rate);
  // The loudness of the columns comes from the renderer-compatible meter where there is one.
  std::optional<LoudnessSum> loudness;
  if (!integrated) {
    loudness = LoudnessSum{.designations = {}, .sample_rate = loudness_rate};
    for (std::size_t c = 0; c < columns; ++c)
      loudness->designations.push_back(rendered_designation(c, is_714));
  }
  // A 5.1 render leaves columns 6 to 11 silent: their peaks are 0 without being metered.
  const std::size_t peak_columns = is_714 || !only_51_columns(plan) ? columns : 6;
  auto rendered = ChannelMeters::create({.frame_channels = columns,
                                         .loudness = std::move(loudness),
                                         .peak_channels = peak_columns,
                                         .peak_nominal_rate = rendered_peak_nominal_rate},
                                        threads);
  if (!rendered) {
    return std::unexpected(meter_failure("create rendered loudness meter", rendered.error()));
  }
  auto source_peaks = ChannelMeters::create({.frame_channels = channels,
                                             .loudness = std::nullopt,
                                             .peak_channels = channels,
                                             .peak_nominal_rate = is_96k ? 96000U : 48000U},
                                            threads);
  if (!source_peaks) {
    return std::unexpected(meter_failure("create source peak meters", source_peaks.error()));
  }
  return ChainMeters{.rendered = std::move(*rendered),
                     .integrated = std::move(integrated),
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

// The render of a rendered-basis measurement: set up for its basis and fed the source blocks in
// order, it gives the frames for the meters of each block, then the tails it still holds.
//   7.1.4: render → meters (the loudness of every column but the LFE)
//   5.1:   render → silent-channel guard → limiter → decimator (96 kHz bases) → meters (the
//          loudness of L, R, C, Ls and Rs, by the renderer-compatible meter at 48 kHz)
class RenderChain {
 public:
  RenderChain(const wav::WavInfo& wav, const adm::AdmRenderPlan& plan, Basis basis,
              WatchedChannels watched, loudness_motion51::Motion51* motion)
      : plan_(plan),
        is_714_(basis == Basis::render_714),
        channels_(wav.channels),
        rate_(wav.sample_rate),
        watched_(std::move(watched)),
        motion_(motion),
        dynamic_(render::is_dynamic(plan)),
        gains_(channels_ * columns),
        start_(gains_, 0.0F),
        end_(gains_, 0.0F),
        boundary_(motion != nullptr ? motion->block_length() : render::segment_frames) {
    if (!is_714_) limiter_ = limiter_for_51(basis, !watched_.objects.empty());
    if (is_96k_basis(basis)) decimator_.emplace(columns);
    // Matrices: per motion block, per segment of a moving plan, or once.
    if (motion_ == nullptr && !dynamic_) {
      render::eval_matrix_at(plan_, gains_, start_, 0.0);
      end_ = start_;
    }
  }

  // The chained frames of one block of the stream, in place of what `chained` held; none once
  // the chain has failed, and none of the block it failed in.
  void add_block(std::span<const float> block, std::vector<float>& chained) {
    chained.clear();
    if (channels_ == 0 || failure_) return;
    const std::size_t whole = block.size() / channels_;
    for (std::size_t at = 0; at < whole && !failure_;) {
      const std::uint64_t room = boundary_ - (position_ % boundary_);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, whole - at));
      add_segment(block.subspan(at * channels_, n * channels_), chained);
      at += n;
    }
    if (failure_) chained.clear();
  }

  // What the limiter still holds, through the decimator on the 96 kHz bases: the pieces in turn
  // (none without a limiter; one, or two through the decimator).
  void tails(const blocks::BlockOperation& operation) {
    if (!limiter_) return;
    const auto tail = limiter_->finish();
    if (decimator_) {
      operation(decimator_->push(tail));
      operation(decimator_->finish());
    } else {
      operation(tail);
    }
  }
  const std::optional<std::string>& failure() const { return failure_; }
  bool objects_active() const { return objects_active_; }
  bool motion_active() const { return motion_active_; }

 private:
  // Renders one segment, guards it and passes it through the limiter and the decimator into
  // the frames chained for the meters.
  void add_segment(std::span<const float> source, std::vector<float>& chained) {
    const std::size_t n = source.size() / channels_;
    const std::uint64_t at = position_;
    position_ += n;
    const auto out = std::span(rendered_).first(n * columns);
    render_segment(source, at, out);

    if (!is_714_ && any_active(source, channels_, watched_.silent)) {
      failure_ = "active source channel outside validated bed matrix";
      return;
    }
    if (!all_finite(out)) {
      failure_ = std::string(nonfinite_render_failure);
      return;
    }
    if (!objects_active_) objects_active_ = any_active(source, channels_, watched_.objects);
    if (!motion_active_) motion_active_ = any_active(source, channels_, watched_.moving);
    if (!is_714_ && objects_active_ && !limiter_->floor_active()) limiter_->activate_floor();

    std::span<const float> ready = out;
    if (limiter_) ready = limiter_->push(ready);
    if (decimator_) ready = decimator_->push(ready);
    chained.insert(chained.end(), ready.begin(), ready.end());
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

  const adm::AdmRenderPlan& plan_;
  bool is_714_;
  std::size_t channels_;
  double rate_;
  WatchedChannels watched_;
  loudness_motion51::Motion51* motion_;
  std::optional<MeasurementLimiter> limiter_{};
  std::optional<MeasurementResample96> decimator_{};
  bool dynamic_;
  std::size_t gains_;
  std::vector<float> start_;
  std::vector<float> end_;
  std::uint64_t boundary_;
  std::vector<float> rendered_ = std::vector<float>(render::segment_frames * columns, 0.0F);
  std::uint64_t position_ = 0;
  bool objects_active_ = false;
  bool motion_active_ = false;
  std::optional<std::string> failure_{};
};

LoudnessReport make_report(Basis basis, const RenderChain& chain, ChainMeters& meters,
                           std::uint32_t source_rate) {
  const bool is_714 = basis == Basis::render_714;
  const bool is_96k = is_96k_basis(basis);
  LoudnessReport report{.basis = basis};
  if (meters.integrated) {
    const auto result = meters.integrated->finish_with_range();
    report.integrated_lufs = result.integrated_lufs;
    report.loudness_range_lu = result.loudness_range_lu;
  } else {
    report.integrated_lufs = finite(meters.rendered.integrated_lufs());
    report.loudness_range_lu = finite(meters.rendered.loudness_range_lu());
  }

  if (chain.objects_active()) {
    if (chain.motion_active()) {
      report.basis = is_96k ? Basis::render_51_motion_96k : Basis::render_51_motion;
    } else {
      report.basis = is_96k ? Basis::render_51_static_96k : Basis::render_51_static;
    }
  }

  double largest = 0;
  report.rendered_true_peak_per_channel_dbtp.reserve(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    // 0 for a column the peak meters leave out.
    const double t = c < meters.rendered.peak_channels() ? meters.rendered.true_peak(c) : 0.0;
    report.rendered_true_peak_per_channel_dbtp.push_back(level_db(t));
    largest = std::max(largest, t);
  }
  if (largest > 0) report.true_peak_dbtp = level_db(largest);
  if (!is_714) {
    report.excluded_channels = {3};
    report.rendered_true_peak_per_channel_dbtp.resize(6);
  }
  read_source_peaks(meters.source_peaks, report);
  withhold_non_finite(meters.source_peaks, source_rate, report);
  return report;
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
    blocks::Source& source, const wav::WavInfo& wav, const adm::AdmRenderPlan& plan, Basis basis,
    std::span<const std::uint64_t> silent_channels, std::span<const std::uint64_t> object_channels,
    loudness_motion51::Motion51* motion, std::size_t workers) {
  if (plan.source_channels != wav.channels) {
    return std::unexpected(Error(fmt::format("render plan for {} source channels, file has {}",
                                             plan.source_channels, wav.channels)));
  }
  WatchedChannels watched =
      watched_channels(wav.channels, silent_channels, object_channels, motion);
  const bool is_714 = basis == Basis::render_714;
  const std::size_t threads = metering_threads(workers);
  auto meters = create_meters(wav, plan, is_714, is_96k_basis(basis), threads);
  if (!meters) return std::unexpected(meters.error());

  RenderChain chain(wav, plan, basis, std::move(watched), motion);
  ChainMeters& m = *meters;
  pool::Team team(threads);

  // Each round renders one block while the meters take the frames the rounds before left them:
  // the source peaks the block itself (or, on several threads, the one before, copied channel by
  // channel in the last round), the rendered meters the frames rendered the round before. The
  // render (one job) and the meters (many) share the team, and every frame still reaches every
  // meter in stream order.
  std::array<std::vector<float>, 2> chained;
  std::size_t next = 0;  // the buffer the render fills next
  bool rendered_any = false;
  const auto run_round = [&](std::span<const float> block, bool render,
                             std::span<const float> rendered, std::span<const float> sources) {
    std::vector<float>& out = chained[next];
    m.rendered.begin_round(rendered);
    m.source_peaks.begin_round(sources);
    const std::size_t rendering = render ? 1 : 0;
    const std::size_t integrating = m.integrated && !rendered.empty() ? 1 : 0;
    const std::size_t metering = m.rendered.round_job_count();
    team.run(rendering + integrating + metering + m.source_peaks.round_job_count(),
             [&](std::size_t job) {
               if (job < rendering) return chain.add_block(block, out);
               job -= rendering;
               if (job < integrating) return m.integrated->add_frames(rendered);
               job -= integrating;
               if (job < metering) return m.rendered.run_round_job(job);
               m.source_peaks.run_round_job(job - metering);
             });
    m.rendered.end_round();
    m.source_peaks.end_round();
  };
  auto streamed = source.stream([&](std::span<const float> block) {
    // After a failure metering stops; the file is still read to its end.
    if (chain.failure()) return;
    const std::span<const float> previous =
        rendered_any ? std::span<const float>(chained[1 - next]) : std::span<const float>();
    // A very wide block's source peaks go in pieces; the first piece shares its round with the
    // render and the rendered meters (whose 12 columns always fit one round).
    const std::size_t step = m.source_peaks.round_frames() * std::max<std::size_t>(wav.channels, 1);
    for (std::size_t at = 0; at == 0 || at < block.size(); at += step) {
      const auto piece = block.subspan(at, std::min(step, block.size() - at));
      if (at == 0) {
        run_round(block, true, previous, piece);
      } else {
        run_round({}, false, {}, piece);
      }
    }
    rendered_any = true;
    next = 1 - next;
  });
  if (!streamed) return std::unexpected(streamed.error());
  if (chain.failure()) return std::unexpected(Error(*chain.failure()).with_context("add frames"));

  // The last block's rendered frames, then what the limiter and the decimator still hold.
  if (rendered_any) run_round({}, false, chained[1 - next], {});
  chain.tails([&](std::span<const float> frames) { run_round({}, false, frames, {}); });
  m.rendered.finish(team);
  m.source_peaks.finish(team);
  return make_report(basis, chain, m, wav.sample_rate);
}

}  // namespace quelt::loudness
