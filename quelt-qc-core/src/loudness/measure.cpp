#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "loudness/loudness.hpp"
#include "loudness/measure_common.hpp"
#include "loudness_bed51/loudness_bed51.hpp"
#include "pool/pool.hpp"

namespace quelt::loudness {

namespace {

// One meter takes at most this many channels (libebur128's bound).
constexpr std::size_t meter_channels = 64;
// Frames of silence that carry the last samples through the true-peak interpolation filter.
constexpr std::size_t true_peak_tail_frames = 12;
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

std::optional<double> finite(const std::expected<double, MeterError>& reading) {
  if (!reading || !std::isfinite(*reading)) return std::nullopt;
  return *reading;
}

std::expected<Meter, MeterError> create_peak_meter(std::size_t channels,
                                                   std::uint32_t nominal_rate) {
  auto meter = Meter::create(static_cast<std::uint32_t>(channels), nominal_rate,
                             {.momentary = true, .sample_peak = true, .true_peak = true});
  if (!meter) return meter;
  // These meters read peaks only: taking every channel out of the loudness sum spares the
  // K-weighting filter, which the peaks do not pass through.
  for (std::uint32_t c = 0; c < channels; ++c) {
    if (auto set = meter->set_channel(c, Designation::excluded); !set) {
      return std::unexpected(set.error());
    }
  }
  return meter;
}

double read_source_peaks(const SourcePeakMeters& peaks, LoudnessReport& report) {
  double largest_true_peak = 0;
  double largest_sample_peak = 0;
  report.true_peak_per_channel_dbtp.reserve(peaks.channels());
  for (std::size_t c = 0; c < peaks.channels(); ++c) {
    const auto true_peak = peaks.true_peak(c);
    const double t = true_peak ? *true_peak : 0.0;
    report.true_peak_per_channel_dbtp.push_back(level_db(t));
    largest_true_peak = std::max(largest_true_peak, t);
    if (const auto sample_peak = peaks.sample_peak(c)) {
      largest_sample_peak = std::max(largest_sample_peak, *sample_peak);
    }
  }
  if (largest_sample_peak > 0) report.sample_peak_dbfs = level_db(largest_sample_peak);
  return largest_true_peak;
}

std::expected<void, Error> flush_true_peak_tail(Meter& meter, std::uint32_t channels) {
  const std::vector<float> silence(true_peak_tail_frames * channels, 0.0f);
  if (auto added = meter.add_frames(silence); !added) {
    return std::unexpected(meter_failure("flush true-peak tail", added.error()));
  }
  return {};
}

std::expected<SourcePeakMeters, MeterError> SourcePeakMeters::create(std::size_t channels,
                                                                     std::uint32_t nominal_rate,
                                                                     std::size_t max_workers,
                                                                     std::size_t group_channels,
                                                                     std::size_t frame_channels) {
  const std::size_t size = std::clamp<std::size_t>(group_channels, 1, meter_channels);
  std::vector<Group> groups;
  groups.reserve((channels + size - 1) / size);
  for (std::size_t first = 0; first < channels; first += size) {
    const std::size_t count = std::min(size, channels - first);
    auto meter = create_peak_meter(count, nominal_rate);
    if (!meter) return std::unexpected(meter.error());
    groups.push_back(Group{.first = first, .count = count, .meter = std::move(*meter)});
  }
  return SourcePeakMeters(std::move(groups), channels, std::max(frame_channels, channels),
                          std::max<std::size_t>(max_workers, 1));
}

std::expected<void, MeterError> SourcePeakMeters::add_to_group(Group& group,
                                                               std::span<const float> samples) {
  if (groups_.size() == 1 && frame_channels_ == channels_) return group.meter.add_frames(samples);
  const std::size_t frames = samples.size() / frame_channels_;
  group.scratch.resize(frames * group.count);
  const float* from = samples.data() + group.first;
  float* to = group.scratch.data();
  const std::size_t count = group.count;
  for (std::size_t f = 0; f < frames; ++f, from += frame_channels_, to += count) {
    for (std::size_t c = 0; c < count; ++c)
      to[c] = from[c];
  }
  return group.meter.add_frames(group.scratch);
}

std::expected<void, MeterError> SourcePeakMeters::add_frames_f32(std::span<const float> samples) {
  if (groups_.size() <= 1 || max_workers_ == 1) {
    for (auto& group : groups_) {
      if (auto added = add_to_group(group, samples); !added) return added;
    }
    return {};
  }
  // Each group owns its meter and scratch, so the groups share nothing but the input.
  const auto results = pool::run_indexed(groups_.size(), max_workers_, [&](std::size_t g) {
    return add_to_group(groups_[g], samples);
  });
  for (const auto& result : results) {
    if (!result) return result;
  }
  return {};
}

const SourcePeakMeters::Group* SourcePeakMeters::group_of(std::size_t channel) const {
  if (groups_.empty()) return nullptr;
  for (const auto& group : groups_) {
    if (channel >= group.first && channel < group.first + group.count) return &group;
  }
  return &groups_.back();
}

std::expected<double, MeterError> SourcePeakMeters::read_peak(std::size_t channel,
                                                              PeakKind kind) const {
  const Group* group = group_of(channel);
  if (group == nullptr || channel - group->first > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(MeterError::invalid_channel_index);
  }
  const auto index = static_cast<std::uint32_t>(channel - group->first);
  return kind == PeakKind::true_peak ? group->meter.true_peak(index)
                                     : group->meter.sample_peak(index);
}

std::expected<void, Error> SourcePeakMeters::flush_true_peak_tails() {
  for (auto& group : groups_) {
    auto flushed = flush_true_peak_tail(group.meter, static_cast<std::uint32_t>(group.count));
    if (!flushed) return flushed;
  }
  return {};
}

std::size_t peak_group_channels(std::size_t channels, std::size_t workers) {
  const std::size_t share = std::max<std::size_t>(workers, 1);
  return std::max<std::size_t>((channels + share - 1) / share, 1);
}

std::expected<LoudnessReport, Error> measure(const std::filesystem::path& path,
                                             const wav::WavInfo& wav) {
  blocks::FileSource source(path, wav);
  return measure(source, wav);
}

std::expected<LoudnessReport, Error> measure(blocks::Source& source, const wav::WavInfo& wav) {
  const std::size_t channels = wav.channels;
  const std::size_t metered = std::min(channels, meter_channels);

  auto meter = Meter::create(
      static_cast<std::uint32_t>(metered), wav.sample_rate,
      {.momentary = true, .short_term = true, .integrated = true, .loudness_range = true});
  if (!meter) return std::unexpected(meter_failure("create loudness meter", meter.error()));
  SourcePlacement placed = place_source_channels(wav);
  const std::vector<Designation>& designations = placed.designations;
  for (std::size_t c = 0; c < metered; ++c) {
    if (auto set = meter->set_channel(static_cast<std::uint32_t>(c), designations[c]); !set) {
      return std::unexpected(meter_failure("create loudness meter", set.error()));
    }
  }

  LoudnessReport report{.basis = Basis::source_bed, .source_channels = std::move(placed.channels)};
  for (std::size_t c = 0; c < channels; ++c) {
    if (designations[c] == Designation::excluded) {
      report.excluded_channels.push_back(static_cast<std::uint16_t>(c));
    }
  }

  // The true peaks cost the most: their meters take the channels in groups, one per core.
  const std::size_t workers = pool::available_parallelism();
  auto peaks = SourcePeakMeters::create(channels, source_peak_nominal_rate, workers,
                                        peak_group_channels(channels, workers));
  if (!peaks) return std::unexpected(meter_failure("create source peak meters", peaks.error()));

  // The loudness meter and each group of peak meters take the blocks on a thread of their own,
  // none waiting for another at every block. A meter error stops that meter but not the
  // reading: a read error still wins, then the loudness meter's error, then the first group's.
  const std::size_t groups = peaks->group_count();
  std::vector<std::optional<MeterError>> meter_errors(groups + 1);
  std::optional<std::expected<void, Error>> streamed;
  std::vector<blocks::Pass> meters;
  meters.emplace_back([&](blocks::Source& blocks) {
    std::vector<float> first_channels;
    streamed = blocks.stream([&](std::span<const float> block) {
      if (meter_errors[0]) return;
      std::span<const float> loudness_input = block;
      if (channels > metered) {
        const std::size_t frames = block.size() / channels;
        first_channels.resize(frames * metered);
        for (std::size_t f = 0; f < frames; ++f) {
          std::copy_n(block.data() + f * channels, metered, first_channels.data() + f * metered);
        }
        loudness_input = first_channels;
      }
      if (auto added = meter->add_frames(loudness_input); !added) meter_errors[0] = added.error();
    });
  });
  for (std::size_t g = 0; g < groups; ++g) {
    meters.emplace_back([&, g](blocks::Source& blocks) {
      static_cast<void>(blocks.stream([&](std::span<const float> block) {
        if (meter_errors[g + 1]) return;
        if (auto added = peaks->add_frames_to_group(g, block); !added) {
          meter_errors[g + 1] = added.error();
        }
      }));
    });
  }
  blocks::run_shared(source, meters, blocks::in_place);
  if (!streamed) internal_error("the loudness meter never streamed");
  if (!*streamed) return std::unexpected(streamed->error());
  for (const auto& meter_error : meter_errors) {
    if (meter_error) return std::unexpected(meter_failure("add frames", *meter_error));
  }

  if (auto flushed = peaks->flush_true_peak_tails(); !flushed) {
    return std::unexpected(flushed.error());
  }

  report.integrated_lufs = finite(meter->integrated_lufs());
  report.loudness_range_lu = finite(meter->loudness_range_lu());

  const double largest_true_peak = read_source_peaks(*peaks, report);
  if (largest_true_peak > 0) report.true_peak_dbtp = level_db(largest_true_peak);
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
                                                    const adm::AdmRenderPlan& plan) {
  if (auto bed51 = loudness_bed51::prepare(path, wav, plan)) {
    auto motion = bed51->motion ? &*bed51->motion : nullptr;
    auto report =
        measure_rendered_basis(source, wav, bed51->plan, bed51_basis(*bed51, wav.sample_rate),
                               bed51->silent_channels, bed51->object_channels, motion);
    // A failed 5.1 measurement is not reported: the 7.1.4 render takes its place.
    if (report) return report;
  }
  return measure_rendered_basis(source, wav, plan, Basis::render_714, {}, {}, nullptr);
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
                                                     const RenderPlanning& planning) {
  if (const auto* plan = std::get_if<adm::AdmRenderPlan>(&planning)) {
    return measure_master(path, source, wav, *plan);
  }
  if (const auto* failure = std::get_if<RenderPlanFailure>(&planning)) {
    auto report = measure(source, wav);
    if (!report) return report;
    report->basis = Basis::unavailable;
    report->basis_error = failure->message;
    return report;
  }
  return measure(source, wav);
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
