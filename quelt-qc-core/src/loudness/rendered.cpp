// The rendered-basis measurement: an ADM master rendered to 12 columns segment by segment,
// guarded, limited and (from 96 kHz) decimated on the 5.1 bases, and metered; the source PCM goes
// to per-channel peak meters beside it.
#include <algorithm>
#include <atomic>
#include <cmath>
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

// The meters of a rendered basis, created before anything is rendered. The true peaks cost the
// most of all: the source channels and the rendered columns are metered in groups of about the
// same size, each on a thread of its own, so that every core takes a share.
struct ChainMeters {
  Meter loudness;
  std::optional<RendererIntegrated> integrated;
  SourcePeakMeters peaks;  // of the rendered columns
  SourcePeakMeters source_peaks;
};

// The renderer-compatible meter measures the 5.1 bases metered at 48 kHz.
std::optional<RendererIntegrated> renderer_meter(bool is_714, std::uint32_t rate) {
  if (is_714 || rate != 48000) return std::nullopt;
  return RendererIntegrated();
}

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
  const std::size_t workers = pool::available_parallelism();
  const std::size_t group = peak_group_channels(channels + peak_columns, workers);
  auto peak_meters =
      SourcePeakMeters::create(peak_columns, rendered_peak_nominal_rate, workers, group, columns);
  if (!peak_meters) {
    return std::unexpected(meter_failure("create rendered peak meter", peak_meters.error()));
  }
  auto source_peaks = SourcePeakMeters::create(channels, is_96k ? 96000 : 48000, workers, group);
  if (!source_peaks) {
    return std::unexpected(meter_failure("create source peak meters", source_peaks.error()));
  }
  return ChainMeters{.loudness = std::move(*loudness_meter),
                     .integrated = renderer_meter(is_714, loudness_rate),
                     .peaks = std::move(*peak_meters),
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

  // The chained frames of one block of the stream, valid until the next call; none once the
  // chain has failed, and none of the block it failed in.
  std::span<const float> add_block(std::span<const float> block) {
    chained_.clear();
    if (channels_ == 0 || failure_) return {};
    const std::size_t whole = block.size() / channels_;
    for (std::size_t at = 0; at < whole && !failure_;) {
      const std::uint64_t room = boundary_ - (position_ % boundary_);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, whole - at));
      add_segment(block.subspan(at * channels_, n * channels_));
      at += n;
    }
    if (failure_) return {};
    return chained_;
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
  // The step of the meters that failed on tail piece `piece`.
  std::string_view tail_step(std::size_t piece) const {
    if (!decimator_) return "add limiter tail";
    return piece == 0 ? "add limiter tail before conversion" : "add converted tail";
  }

  const std::optional<std::string>& failure() const { return failure_; }
  bool objects_active() const { return objects_active_; }
  bool motion_active() const { return motion_active_; }

 private:
  // Renders one segment, guards it and passes it through the limiter and the decimator into
  // the frames chained for the meters.
  void add_segment(std::span<const float> source) {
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
      failure_ = "nonfinite rendered PCM";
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
  std::vector<float> chained_{};  // what the chain gave for the meters in the current block
  std::uint64_t position_ = 0;
  bool objects_active_ = false;
  bool motion_active_ = false;
  std::optional<std::string> failure_{};
};

// The first failure of a measurement: the earliest piece (block, then tail) any step failed on;
// in one piece the render before the meters, the meters in the order they were added. Once a
// step has failed, the pieces after it are no longer metered: their readings are dropped.
class FirstFailure {
 public:
  // A step's slot, in order.
  std::size_t add_step() {
    failures_.emplace_back();
    return failures_.size() - 1;
  }
  // Whether piece `piece` still counts.
  bool wanted(std::uint64_t piece) const { return piece <= last_wanted_.load(); }
  bool failed(std::size_t step) const { return failures_[step].has_value(); }
  // Each step from one thread only.
  void record(std::size_t step, std::uint64_t piece, std::string text) {
    if (failures_[step]) return;
    failures_[step] = std::pair(piece, std::move(text));
    std::uint64_t last = last_wanted_.load();
    while (piece < last && !last_wanted_.compare_exchange_weak(last, piece)) {
    }
  }
  // Once every step has ended.
  const std::pair<std::uint64_t, std::string>* first() const {
    const std::pair<std::uint64_t, std::string>* found = nullptr;
    for (const auto& failure : failures_) {
      if (failure && (found == nullptr || failure->first < found->first)) found = &*failure;
    }
    return found;
  }

 private:
  std::vector<std::optional<std::pair<std::uint64_t, std::string>>> failures_;
  std::atomic<std::uint64_t> last_wanted_{std::numeric_limits<std::uint64_t>::max()};
};

// The render's output as a stream: the chained frames of each source block (empty ones
// included, so that piece n is what block n gave), then the tails when the source streamed
// whole and the chain held. The chain's failure is recorded as step `step` at the block it
// failed in. Streams once; its result is the source's.
class RenderedStream final : public blocks::Source {
 public:
  RenderedStream(blocks::Source& source, RenderChain& chain, FirstFailure& failures,
                 std::size_t step)
      : source_(source), chain_(chain), failures_(failures), step_(step) {}

  std::expected<void, Error> stream(const blocks::BlockOperation& operation) override {
    auto streamed = source_.stream([&](std::span<const float> block) {
      operation(chain_.add_block(block));
      if (chain_.failure() && !failures_.failed(step_)) {
        failures_.record(step_, blocks_, *chain_.failure());
      }
      ++blocks_;
    });
    if (streamed && !chain_.failure()) chain_.tails(operation);
    streamed_ = streamed;
    return streamed;
  }

  // Source blocks streamed; the pieces after them are tails.
  std::uint64_t blocks() const { return blocks_; }
  const std::optional<std::expected<void, Error>>& streamed() const { return streamed_; }

 private:
  blocks::Source& source_;
  RenderChain& chain_;
  FirstFailure& failures_;
  std::size_t step_;
  std::uint64_t blocks_ = 0;
  std::optional<std::expected<void, Error>> streamed_{};
};

// Feeds a meter every wanted piece of a stream, recording its first failure.
template <typename Add>
void meter_stream(blocks::Source& pieces, FirstFailure& failures, std::size_t step, Add add) {
  std::uint64_t piece = 0;
  static_cast<void>(pieces.stream([&](std::span<const float> frames) {
    const std::uint64_t at = piece++;
    if (failures.failed(step) || !failures.wanted(at) || frames.empty()) return;
    if (auto added = add(frames); !added) {
      failures.record(step, at, std::string(meter_error_text(added.error())));
    }
  }));
}

LoudnessReport make_report(Basis basis, const RenderChain& chain, ChainMeters& meters) {
  const bool is_714 = basis == Basis::render_714;
  const bool is_96k = is_96k_basis(basis);
  LoudnessReport report{.basis = basis};
  if (meters.integrated) {
    const auto result = meters.integrated->finish_with_range();
    report.integrated_lufs = result.integrated_lufs;
    report.loudness_range_lu = result.loudness_range_lu;
  } else {
    report.integrated_lufs = finite(meters.loudness.integrated_lufs());
    report.loudness_range_lu = finite(meters.loudness.loudness_range_lu());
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
    const auto peak = c < meters.peaks.channels() ? meters.peaks.true_peak(c)
                                                  : std::expected<double, MeterError>(0.0);
    const double t = peak ? *peak : 0.0;
    report.rendered_true_peak_per_channel_dbtp.push_back(level_db(t));
    largest = std::max(largest, t);
  }
  if (largest > 0) report.true_peak_dbtp = level_db(largest);
  if (!is_714) {
    report.excluded_channels = {3};
    report.rendered_true_peak_per_channel_dbtp.resize(6);
  }
  read_source_peaks(meters.source_peaks, report);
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

  RenderChain chain(wav, plan, basis, std::move(watched), motion);
  ChainMeters& m = *meters;

  // The source blocks go, in place, to the render and to each group of source peak meters; the
  // rendered frames, through a queue of their own, to the loudness meters and to each group of
  // rendered peak meters: every step on a thread of its own.
  FirstFailure failures;
  const std::size_t render_step = failures.add_step();
  std::vector<blocks::Pass> rendered_meters;
  const std::size_t loudness_step = failures.add_step();
  rendered_meters.emplace_back([&](blocks::Source& pieces) {
    meter_stream(pieces, failures, loudness_step,
                 [&](std::span<const float> frames) { return m.loudness.add_frames(frames); });
  });
  if (m.integrated) {
    const std::size_t step = failures.add_step();
    rendered_meters.emplace_back([&, step](blocks::Source& pieces) {
      meter_stream(pieces, failures, step, [&](std::span<const float> frames) {
        m.integrated->add_frames(frames);
        return std::expected<void, MeterError>{};
      });
    });
  }
  for (std::size_t g = 0; g < m.peaks.group_count(); ++g) {
    const std::size_t step = failures.add_step();
    rendered_meters.emplace_back([&, g, step](blocks::Source& pieces) {
      meter_stream(pieces, failures, step, [&](std::span<const float> frames) {
        return m.peaks.add_frames_to_group(g, frames);
      });
    });
  }
  std::optional<RenderedStream> rendered;
  std::vector<blocks::Pass> steps;
  steps.emplace_back([&](blocks::Source& blocks) {
    rendered.emplace(blocks, chain, failures, render_step);
    blocks::run_shared(*rendered, rendered_meters, blocks::default_queue_blocks);
  });
  for (std::size_t g = 0; g < m.source_peaks.group_count(); ++g) {
    const std::size_t step = failures.add_step();
    steps.emplace_back([&, g, step](blocks::Source& blocks) {
      meter_stream(blocks, failures, step, [&](std::span<const float> frames) {
        return m.source_peaks.add_frames_to_group(g, frames);
      });
    });
  }
  blocks::run_shared(source, steps, blocks::in_place);

  if (!rendered || !rendered->streamed()) internal_error("the render never streamed");
  if (!*rendered->streamed()) return std::unexpected(rendered->streamed()->error());
  if (const auto* failure = failures.first()) {
    Error error(failure->second);
    if (failure->first < rendered->blocks())
      return std::unexpected(error.with_context("add frames"));
    return std::unexpected(error.with_context(std::string(
        chain.tail_step(static_cast<std::size_t>(failure->first - rendered->blocks())))));
  }
  if (auto flushed = m.peaks.flush_true_peak_tails(); !flushed) {
    return std::unexpected(flushed.error());
  }
  if (auto flushed = m.source_peaks.flush_true_peak_tails(); !flushed) {
    return std::unexpected(flushed.error());
  }
  return make_report(basis, chain, m);
}

}  // namespace quelt::loudness
