#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "loudness/channel_meters.hpp"
#include "loudness/loudness.hpp"
#include "loudness/measure_common.hpp"
#include "loudness_bed51/loudness_bed51.hpp"
#include "pool/pool.hpp"

namespace quelt::loudness {

namespace {

// The true-peak meters of `measure` run at this nominal rate whatever the file's rate.
constexpr std::uint32_t source_peak_nominal_rate = 48000;

constexpr double minus_infinity = -std::numeric_limits<double>::infinity();

// The speaker each WAVE_FORMAT_EXTENSIBLE channel-mask bit names, lowest bit first; the bits
// above name no position.
constexpr std::array<Designation, 18> speaker_designations = {
    Designation::left,                // front left
    Designation::right,               // front right
    Designation::centre,              // front centre
    Designation::excluded,            // low frequency
    Designation::left_surround,       // back left, see below
    Designation::right_surround,      // back right
    Designation::left_of_centre,      // front left of centre
    Designation::right_of_centre,     // front right of centre
    Designation::rear_centre,         // back centre
    Designation::left_side,           // side left
    Designation::right_side,          // side right
    Designation::top,                 // top centre
    Designation::upper_left_front,    // top front left
    Designation::upper_front_centre,  // top front centre
    Designation::upper_right_front,   // top front right
    Designation::upper_left_rear,     // top back left
    Designation::upper_rear_centre,   // top back centre
    Designation::upper_right_rear,    // top back right
};
constexpr unsigned low_frequency_bit = 3;
constexpr unsigned back_left_bit = 4;
constexpr unsigned back_right_bit = 5;
constexpr std::uint32_t side_speakers = 0x600;  // side left and side right
constexpr std::uint32_t positioned_speakers = (std::uint32_t{1} << speaker_designations.size()) - 1;
// The LFE of the bed map and of the 7.1.4 bus order.
constexpr std::uint16_t bed_lfe_channel = 3;

// The designation of the speaker a mask bit names. Back left and right are the rear pair (±135°)
// of a layout with side speakers, and the ±110° surrounds of one without them, as in 5.1.
Designation speaker_designation(unsigned bit, std::uint32_t mask) {
  if ((mask & side_speakers) != 0) {
    if (bit == back_left_bit) return Designation::left_rear;
    if (bit == back_right_bit) return Designation::right_rear;
  }
  return speaker_designations.at(bit);
}

// Every source channel's place in the loudness sum, and for a plain file how it was placed.
struct SourcePlacement {
  std::vector<Designation> designations;
  std::optional<SourceChannels> channels;  // absent for an ADM master
};

// The channels take the mask's set bits lowest first; a channel left without a bit, or on a bit
// that names no position, has no speaker.
SourcePlacement place_by_mask(std::uint32_t mask, std::size_t channels) {
  SourcePlacement placed{.designations = std::vector<Designation>(channels, Designation::excluded),
                         .channels = SourceChannels{.order = ChannelOrder::channel_mask}};
  SourceChannels& why = *placed.channels;
  std::size_t c = 0;
  for (unsigned bit = 0; bit < 32 && c < channels; ++bit) {
    if ((mask & (std::uint32_t{1} << bit)) == 0) continue;
    const auto channel = static_cast<std::uint16_t>(c++);
    if (bit >= speaker_designations.size()) {
      why.no_speaker.push_back(channel);
      continue;
    }
    placed.designations[channel] = speaker_designation(bit, mask);
    if (bit == low_frequency_bit) why.lfe.push_back(channel);
  }
  for (; c < channels; ++c)
    why.no_speaker.push_back(static_cast<std::uint16_t>(c));
  return placed;
}

// The bed channel map: L, R, C, LFE (excluded), Ls, Rs (±110°), every channel after those excluded.
std::vector<Designation> bed_map(std::size_t channels) {
  std::vector<Designation> designations(channels, Designation::excluded);
  std::copy_n(bed_51_designations.begin(), std::min(channels, bed_51_designations.size()),
              designations.begin());
  return designations;
}

// A file that names no speakers: the 7.1.4 bus order for twelve channels, else the bed map.
SourcePlacement place_by_order(std::size_t channels) {
  if (channels == bus_714_designations.size()) {
    return {.designations = {bus_714_designations.begin(), bus_714_designations.end()},
            .channels = SourceChannels{.order = ChannelOrder::bus_714, .lfe = {bed_lfe_channel}}};
  }
  SourceChannels why{.order = ChannelOrder::bed};
  if (channels > bed_lfe_channel) why.lfe.push_back(bed_lfe_channel);
  for (std::size_t c = bed_51_designations.size(); c < channels; ++c)
    why.no_speaker.push_back(static_cast<std::uint16_t>(c));
  return {.designations = bed_map(channels), .channels = std::move(why)};
}

// A plain file is placed by the speakers its channel mask names, whatever its channel count, and
// by the bus or bed order when the mask names none. An ADM master's channels are what its
// metadata says, not a bus order: the source numbers of a master measured without a render stay
// those of the bed map.
SourcePlacement place_source_channels(const wav::WavInfo& wav) {
  const std::size_t channels = wav.channels;
  if (wav.has_chunk("axml") || wav.has_chunk("chna"))
    return {.designations = bed_map(channels), .channels = std::nullopt};
  if ((wav.channel_mask & positioned_speakers) != 0) {
    return place_by_mask(wav.channel_mask, channels);
  }
  return place_by_order(channels);
}

}  // namespace

Error meter_failure(std::string_view step, MeterError error) {
  return Error(std::string(meter_error_text(error))).with_context(std::string(step));
}

double level_db(double linear) {
  return linear > 0 ? 20.0 * std::log10(linear) : minus_infinity;
}

std::optional<double> finite(double reading) {
  if (!std::isfinite(reading)) return std::nullopt;
  return reading;
}

double read_source_peaks(const ChannelMeters& meters, LoudnessReport& report) {
  double largest_true_peak = 0;
  double largest_sample_peak = 0;
  report.true_peak_per_channel_dbtp.reserve(meters.peak_channels());
  for (std::size_t c = 0; c < meters.peak_channels(); ++c) {
    const double t = meters.true_peak(c);
    report.true_peak_per_channel_dbtp.push_back(level_db(t));
    largest_true_peak = std::max(largest_true_peak, t);
    largest_sample_peak = std::max(largest_sample_peak, meters.sample_peak(c));
  }
  if (largest_sample_peak > 0) report.sample_peak_dbfs = level_db(largest_sample_peak);
  return largest_true_peak;
}

void withhold_non_finite(const ChannelMeters& meters, std::uint32_t sample_rate,
                         LoudnessReport& report) {
  non_finite::Samples found;
  std::optional<std::uint64_t> first_frame;
  for (std::size_t c = 0; c < meters.peak_channels(); ++c) {
    const NonFiniteCount& bad = meters.non_finite(c);
    if (bad.count == 0) continue;
    found.count += bad.count;
    // Channels are visited in order, so a tie keeps the lowest channel.
    if (!first_frame || *bad.first_frame < *first_frame) {
      first_frame = bad.first_frame;
      found.first_channel = static_cast<std::uint16_t>(c);
    }
    report.true_peak_per_channel_dbtp.at(c) = minus_infinity;
  }
  if (found.count == 0) return;
  found.first_secs =
      sample_rate == 0 ? 0.0 : static_cast<double>(*first_frame) / static_cast<double>(sample_rate);
  report.non_finite_samples = found;
  report.integrated_lufs.reset();
  report.loudness_range_lu.reset();
  report.true_peak_dbtp.reset();
  report.sample_peak_dbfs.reset();
}

std::expected<void, Error> flush_true_peak_tail(Meter& meter, std::uint32_t channels) {
  const std::vector<float> silence(TruePeakChannels::tail_frames * channels, 0.0f);
  if (auto added = meter.add_frames(silence); !added) {
    return std::unexpected(meter_failure("flush true-peak tail", added.error()));
  }
  return {};
}

std::size_t metering_threads(std::size_t workers) {
  return workers == all_cores ? pool::available_parallelism() : workers;
}

std::expected<LoudnessReport, Error> measure(const std::filesystem::path& path,
                                             const wav::WavInfo& wav) {
  blocks::FileSource source(path, wav);
  return measure(source, wav);
}

std::expected<LoudnessReport, Error> measure(blocks::Source& source, const wav::WavInfo& wav,
                                             std::size_t workers) {
  const std::size_t channels = wav.channels;
  const std::size_t metered = std::min<std::size_t>(channels, meter_max_channels);
  SourcePlacement placed = place_source_channels(wav);
  const std::vector<Designation>& designations = placed.designations;
  const std::size_t threads = metering_threads(workers);

  auto meters = ChannelMeters::create(
      {.frame_channels = channels,
       .loudness = LoudnessSum{.designations = {designations.begin(),
                                                designations.begin() +
                                                    static_cast<std::ptrdiff_t>(metered)},
                               .sample_rate = wav.sample_rate},
       .peak_channels = channels,
       .peak_nominal_rate = source_peak_nominal_rate},
      threads);
  if (!meters) return std::unexpected(meter_failure("create loudness meter", meters.error()));

  LoudnessReport report{.basis = Basis::source_bed, .source_channels = std::move(placed.channels)};
  for (std::size_t c = 0; c < channels; ++c) {
    if (designations[c] == Designation::excluded) {
      report.excluded_channels.push_back(static_cast<std::uint16_t>(c));
    }
  }

  // Each block is metered channel by channel across the team before the next is taken.
  pool::Team team(threads);
  auto streamed =
      source.stream([&](std::span<const float> block) { meters->add_frames(block, team); });
  if (!streamed) return std::unexpected(streamed.error());
  meters->finish(team);

  report.integrated_lufs = finite(meters->integrated_lufs());
  report.loudness_range_lu = finite(meters->loudness_range_lu());

  const double largest_true_peak = read_source_peaks(*meters, report);
  if (largest_true_peak > 0) report.true_peak_dbtp = level_db(largest_true_peak);
  withhold_non_finite(*meters, wav.sample_rate, report);
  return report;
}

namespace {

// A 5.1 render's basis before any object carried signal.
Basis bed51_basis(const loudness_bed51::Bed51Plan& bed51, std::uint32_t sample_rate) {
  auto b = static_cast<std::uint8_t>(bed51.pro_logic   ? Basis::render_51_bed_prologic
                                     : bed51.fold_down ? Basis::render_51_bed_fold
                                                       : Basis::render_51_bed);
  if (sample_rate == 96000) ++b;
  return static_cast<Basis>(b);
}

std::expected<LoudnessReport, Error> measure_master(const std::filesystem::path& path,
                                                    blocks::Source& source, const wav::WavInfo& wav,
                                                    const adm::AdmRenderPlan& plan,
                                                    std::size_t workers) {
  if (auto bed51 = loudness_bed51::prepare(path, wav, plan)) {
    auto motion = bed51->motion ? &*bed51->motion : nullptr;
    auto report =
        measure_rendered_basis(source, wav, bed51->plan, bed51_basis(*bed51, wav.sample_rate),
                               bed51->silent_channels, bed51->object_channels, motion, workers);
    // A failed 5.1 measurement is not reported: the 7.1.4 render takes its place.
    if (report) return report;
  }
  return measure_rendered_basis(source, wav, plan, Basis::render_714, {}, {}, nullptr, workers);
}

}  // namespace

std::expected<LoudnessReport, Error> measure_planned(const std::filesystem::path& path,
                                                     const wav::WavInfo& wav,
                                                     const RenderPlanning& planning) {
  blocks::FileSource source(path, wav);
  return measure_planned(path, source, wav, planning);
}

std::expected<LoudnessReport, Error> measure_planned(const std::filesystem::path& path,
                                                     blocks::Source& source,
                                                     const wav::WavInfo& wav,
                                                     const RenderPlanning& planning,
                                                     std::size_t workers) {
  if (const auto* plan = std::get_if<adm::AdmRenderPlan>(&planning)) {
    auto report = measure_master(path, source, wav, *plan, workers);
    if (report || report.error().message() != nonfinite_render_failure) return report;
    // A render that met a NaN or infinite sample: the source PCM says where such samples lie,
    // with no figure over them, on no render basis.
    auto source_report = measure(source, wav, workers);
    if (!source_report || !source_report->non_finite_samples) return report;
    source_report->basis = Basis::unavailable;
    source_report->basis_error = report.error().text();
    return source_report;
  }
  if (const auto* failure = std::get_if<RenderPlanFailure>(&planning)) {
    auto report = measure(source, wav, workers);
    if (!report) return report;
    report->basis = Basis::unavailable;
    report->basis_error = failure->message;
    return report;
  }
  return measure(source, wav, workers);
}

RenderPlanning measurement_planning(adm::RenderPlanResult planned) {
  if (!planned) return RenderPlanFailure{.message = planned.error().text()};
  if (!*planned) return NoRenderPlan{};
  return std::move(**planned);
}

std::expected<LoudnessReport, Error> measure_auto(const std::filesystem::path& path,
                                                  const wav::WavInfo& wav) {
  // The master's measurement render plan, with every object's blocks kept for the 5.1 renders.
  return measure_planned(
      path, wav, measurement_planning(adm::parse_measurement_render_plan(path, wav.channels)));
}

}  // namespace quelt::loudness
