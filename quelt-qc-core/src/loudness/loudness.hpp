// Programme loudness of one WAVE file (EBU R 128 / ITU-R BS.1770-4): the loudness report, the
// basis it was measured on with the basis' fixed note, per-channel peak metering for any channel
// count, and the two measurements: on the file's own PCM through the bed channel map, and the
// automatic choice of basis for a master.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "adm/render_plan.hpp"
#include "blocks/blocks.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "loudness/meter.hpp"
#include "non_finite/non_finite.hpp"
#include "wav/wav.hpp"

namespace quelt::loudness_motion51 {
class Motion51;
}

namespace quelt::loudness {

// On which signal a report's numbers were taken. The values are stored and the words written
// into reports: never renumber or rename.
enum class Basis : std::uint8_t {
  render_714 = 0,                  // the internal 12-channel 7.1.4 render
  render_51_bed = 1,               // 5.1 "direct" bed render, 48 kHz master
  render_51_bed_96k = 2,           // the same from a 96 kHz master
  render_51_bed_fold = 3,          // six-channel 5.1 bed, "direct-room-balance" or "lo-ro"
  render_51_bed_fold_96k = 4,      // the same from a 96 kHz master
  render_51_bed_prologic = 5,      // six-channel 5.1 bed, "pro-logic-i-ix"
  render_51_bed_prologic_96k = 6,  // the same from a 96 kHz master
  render_51_static = 7,            // 5.1 "direct" render with static point objects carrying signal
  render_51_static_96k = 8,        // the same from a 96 kHz master
  render_51_motion = 9,            // 5.1 "direct" render with a moving point object carrying signal
  render_51_motion_96k = 10,       // the same from a 96 kHz master
  dolby_renderer_report = 11,      // imported from an external renderer's report
  source_bed = 12,                 // the file's own PCM through the bed channel map
  unavailable = 13,                // no render could be planned or made; source-bed numbers
};
inline constexpr std::size_t basis_count = 14;

// "render-7.1.4" … "unavailable": the JSON word.
std::string_view basis_word(Basis basis);
// The fixed explanatory note of every basis but `unavailable`, which has none.
std::optional<std::string_view> measurement_note(Basis basis);

struct RendererReference;

// How the channels of a plain WAVE file (no ADM metadata) took their places in the loudness sum.
// The words are written into reports: never rename.
enum class ChannelOrder : std::uint8_t {
  channel_mask,  // "channel-mask": the speakers the WAVE_FORMAT_EXTENSIBLE channel mask names
  bed,           // "bed": the file names no speakers; L, R, C, LFE, Ls, Rs by index
  bus_714,       // "bus-7.1.4": the file names no speakers; twelve channels in the 7.1.4 bus order
};
inline constexpr std::size_t channel_order_count = 3;

// "channel-mask", "bed", "bus-7.1.4": the JSON word.
std::string_view channel_order_word(ChannelOrder order);

// The placement of a plain file's channels, and why each channel left out of the loudness sum was
// left out; `lfe` and `no_speaker` together are the report's `excluded_channels`.
struct SourceChannels {
  ChannelOrder order = ChannelOrder::bed;
  std::vector<std::uint16_t> lfe{};  // the low-frequency effects channel, ascending
  // Channels the order gives no speaker: past the speakers the mask names or on a mask bit that
  // names no position, or past the six of the bed order. Ascending.
  std::vector<std::uint16_t> no_speaker{};
};

// The loudness of one file. Levels are dB; a silent channel's peak is −∞. A report over PCM with
// samples that are NaN or infinite has no integrated loudness, range, true peak or sample peak,
// and −∞ for the channels that hold them.
struct LoudnessReport {
  std::optional<double> integrated_lufs{};    // absent when the meter gives none that is finite
  std::optional<double> loudness_range_lu{};  // likewise
  std::optional<double> true_peak_dbtp{};     // largest over the measured channels; absent if 0
  std::optional<double> sample_peak_dbfs{};   // largest over all source channels; absent if 0
  std::vector<double> true_peak_per_channel_dbtp{};  // every source channel, file order
  std::vector<std::uint16_t> excluded_channels{};    // left out of the loudness sum, ascending
  Basis basis = Basis::source_bed;
  std::optional<std::string> basis_error{};  // why no render basis was available (`unavailable`)
  std::vector<double> rendered_true_peak_per_channel_dbtp{};  // every render column measured
  // An imported renderer report and the measurement it replaced; shared because it is never
  // changed once made.
  std::shared_ptr<const RendererReference> renderer_reference{};
  // How a plain file's own PCM was placed; absent for an ADM master and for every render basis.
  std::optional<SourceChannels> source_channels{};
  std::optional<non_finite::Samples> non_finite_samples{};
};

// An external renderer's loudness report imported in place of the measured loudness.
struct RendererReference {
  std::string report_path{};
  std::string renderer_version{};
  std::string measurement_process_version{};
  std::string analyzed_at_local{};
  std::string master_sha256{};
  std::string report_sha256{};
  std::string in_timecode{};
  std::string out_timecode{};
  LoudnessReport internal_measurement{};
};

// The note of what a report was measured on: its basis' note, except for a plain file whose own
// PCM the speakers of its channel mask or the 7.1.4 bus order placed, which gets a note of its own.
std::optional<std::string_view> measurement_note(const LoudnessReport& report);

// Keys in field order; non-finite numbers as null, inside the lists too; `basis_error`,
// `renderer_reference`, `source_channels` and `non_finite_samples` left out when absent.
void write_json(json::Writer& w, const LoudnessReport& report);
void write_json(json::Writer& w, const SourceChannels& channels);
void write_json(json::Writer& w, const RendererReference& reference);

// Adds 12 frames of digital silence to a true-peak meter of `channels` channels, so that the
// last samples pass through its oversampling filter. Fails with "flush true-peak tail: {kind}".
std::expected<void, Error> flush_true_peak_tail(Meter& meter, std::uint32_t channels);

// The threads a measurement meters each block with, counting the caller: `all_cores` for every
// core the process may run on (`pool::available_parallelism`), 1 for the caller alone. The
// figures are the same to the last bit whatever the count.
inline constexpr std::size_t all_cores = 0;
std::size_t metering_threads(std::size_t workers);

// Measures the file's own PCM (basis `source-bed`) at the file's rate, loudness over the first 64
// channels. A plain file whose WAVE channel mask names speakers sums every channel by the speaker
// it names (the ±90° and ±110° ones 1.41, the LFE and the channels without a speaker left out),
// whatever its channel count; one that names none takes the 7.1.4 bus order when it has twelve
// channels, else the bed channel map: source channels 0, 1, 2 (1.0) and 4, 5 (1.41, ±110°). An
// ADM master always takes the bed channel map. `source_channels` says which of these placed a
// plain file's channels. Sample and true peaks of every channel with the true-peak interpolator
// of a nominal 48000 Hz whatever the file's rate. Meter failures name their step; read errors of
// the stream come back as the stream gives them.
std::expected<LoudnessReport, Error> measure(const std::filesystem::path& path,
                                             const wav::WavInfo& wav);
// The same over the blocks of `source`, which streams the file `wav` describes, metering the
// channels of each block on `workers` threads.
std::expected<LoudnessReport, Error> measure(blocks::Source& source, const wav::WavInfo& wav,
                                             std::size_t workers = all_cores);

// Measures an ADM master on a rendered basis: `render_714` with the master's own plan, or a 5.1
// basis (`render_51_bed` … `render_51_bed_prologic_96k`) with a 5.1 plan, the source channels that
// must stay silent, its object channels and, for moving objects, their per-block matrices
// (advanced by the call). The render is limited on the 5.1 bases and decimated to 48 kHz on the
// 96 kHz ones; the basis comes back as a static-object or motion basis when objects (and moving
// ones) carried signal. Fails with "add frames: active source channel outside validated bed
// matrix" when a silent channel carries signal on a 5.1 basis, "add frames: nonfinite rendered
// PCM", a meter failure naming its step, or the stream's own error.
std::expected<LoudnessReport, Error> measure_rendered_basis(
    const std::filesystem::path& path, const wav::WavInfo& wav, const adm::AdmRenderPlan& plan,
    Basis basis, std::span<const std::uint64_t> silent_channels,
    std::span<const std::uint64_t> object_channels, loudness_motion51::Motion51* motion);
// The same over the blocks of `source`, which streams the file `wav` describes, metering the
// channels of each block on `workers` threads.
std::expected<LoudnessReport, Error> measure_rendered_basis(
    blocks::Source& source, const wav::WavInfo& wav, const adm::AdmRenderPlan& plan, Basis basis,
    std::span<const std::uint64_t> silent_channels, std::span<const std::uint64_t> object_channels,
    loudness_motion51::Motion51* motion, std::size_t workers = all_cores);

// What planning a master's measurement render gave: nothing to render (the file is no ADM
// master), the planner's failure message, or the plan.
struct NoRenderPlan {};
struct RenderPlanFailure {
  std::string message{};
};
using RenderPlanning = std::variant<NoRenderPlan, RenderPlanFailure, adm::AdmRenderPlan>;

// The best basis for the outcome of planning: without a plan `measure`; when planning failed,
// `measure` with basis `unavailable` and the planner's message in `basis_error`; with a plan the
// 5.1 loudness render when the master qualifies and its measurement succeeds, else the 7.1.4
// render. When that render meets a NaN or infinite sample, `measure` as well, with basis
// `unavailable` and the render's error in `basis_error`, if the source PCM holds such samples.
std::expected<LoudnessReport, Error> measure_planned(const std::filesystem::path& path,
                                                     const wav::WavInfo& wav,
                                                     const RenderPlanning& planning);
// The same over the blocks of `source`, which streams the file at `path`; the file itself is
// read for its Dolby metadata, and read again when a failed 5.1 render gives way to the 7.1.4
// one. The channels of each block are metered on `workers` threads.
std::expected<LoudnessReport, Error> measure_planned(const std::filesystem::path& path,
                                                     blocks::Source& source,
                                                     const wav::WavInfo& wav,
                                                     const RenderPlanning& planning,
                                                     std::size_t workers = all_cores);
// The outcome of planning the master's measurement render from the planner's result.
RenderPlanning measurement_planning(adm::RenderPlanResult planned);
// Plans the file's measurement render and measures it on the best basis available.
std::expected<LoudnessReport, Error> measure_auto(const std::filesystem::path& path,
                                                  const wav::WavInfo& wav);

}  // namespace quelt::loudness
