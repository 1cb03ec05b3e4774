/*
 * Compares the probed facts of one audio file, and a loudness report if there is one, with a
 * delivery spec, and builds a report of rows that each give a status, the expected and actual text
 * and a note. The check gathers the spec and the delivery's extra demands into one record, derives
 * the ADM shape from two chunk flags, and passes both to the row builders. Their order is the
 * order of the report, and the format row comes first because its status decides whether a true
 * peak may be judged. Skip marks what these inputs cannot settle, so the guidance rows carry it
 * whatever was measured. Everything works on the values passed in; no file is opened and no state
 * is kept between calls.
 */
#include "netflix/netflix.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "non_finite/non_finite.hpp"
#include "text/number.hpp"

namespace quelt::netflix {
namespace {

using loudness::Basis;
using loudness::LoudnessReport;
using probe::QcProbe;
using spec::NetflixMix;
using spec::Spec;
using verdict::CheckItem;
using verdict::Status;

// One delivery as the rows read it: its catalogue spec and what the delivery asks beyond it.
struct Delivery {
  // Held by reference, so a Delivery must not outlive the spec it was built from; check keeps it
  // in a local variable.
  const Spec& spec;
  // When empty, the report has no true peak row at all, rather than a skipped one.
  std::optional<double> true_peak_max_dbtp;
  // Switches the dialogue, programme, fold-down and loudness range rows on together; some of them
  // also depend on the mix.
  bool loudness_targets;
  NetflixMix mix;
};

// The ten 5.1 loudness renders. An imported renderer report does not count: its basis cannot
// show that the peak was measured on the 5.1 re-render Netflix asks about.
constexpr Basis render_51_bases[] = {
    Basis::render_51_bed,          Basis::render_51_bed_96k,      Basis::render_51_bed_fold,
    Basis::render_51_bed_fold_96k, Basis::render_51_bed_prologic, Basis::render_51_bed_prologic_96k,
    Basis::render_51_static,       Basis::render_51_static_96k,   Basis::render_51_motion,
    Basis::render_51_motion_96k};

constexpr std::string_view atmos_peak_note =
    "Measure the 5.1 re-render. A 7.1.4 render, source PCM or an unqualified Atmos report cannot "
    "establish the 5.1 peak.";
constexpr std::string_view channel_based_peak_note =
    "Measure the supplied channel-based mix. For a theatrical ADM, check the theatrical render.";

// False for an empty value as well as for NaN and the infinities, so a true result also means the
// optional may be dereferenced.
bool is_finite(const std::optional<double>& v) {
  return v && std::isfinite(*v);
}

// A file with just one of the two chunks leaves both flags false, and then format_row finds no mix
// that it fits.
struct Shape {
  bool is_adm = false;    // both axml and chna
  bool is_plain = false;  // neither
};

CheckItem format_row(const Delivery& d, const QcProbe& file, Shape shape) {
  const bool atmos = d.mix == NetflixMix::atmos;
  std::string expected;
  switch (d.mix) {
    case NetflixMix::atmos:
      expected = "BWAV ADM, LPCM";
      break;
    case NetflixMix::surround_51:
    case NetflixMix::stereo_20:
      expected = "Discrete LPCM WAV/BWAV or permitted interleaved PCM";
      break;
    case NetflixMix::theatrical:
      expected = "LPCM WAV/BWAV (including ADM when applicable)";
      break;
  }
  const bool is_wave = file.container == probe::ProbeContainer::wav;
  // LPCM WAV/BWAV by the header: integer PCM in a RIFF, RF64 or BW64 file. A Wave64 file or a
  // float one is not; a record without the header's facts cannot tell.
  const bool is_pcm = probe::is_riff_layout_pcm(file);
  // Stays at fail for a container other than WAV, which neither branch below touches.
  Status status = Status::fail;
  if (is_wave && !is_pcm) {
    // An empty `form` is the record that lacks the header's facts, hence skip instead of fail.
    status = file.form ? Status::fail : Status::skip;
  } else if (is_wave) {
    bool fits = false;
    switch (d.mix) {
      case NetflixMix::atmos:
        fits = shape.is_adm;
        break;
      case NetflixMix::surround_51:
      case NetflixMix::stereo_20:
        fits = shape.is_plain;
        break;
      case NetflixMix::theatrical:
        // Not the same as accepting everything: a file with axml but no chna is neither shape and
        // fails here too.
        fits = shape.is_adm || shape.is_plain;
        break;
    }
    status = fits ? Status::pass : Status::fail;
  }
  return row("Deliverable format", status, std::move(expected), file.format,
             atmos ? "QC checks the BWAV ADM file here. IAB in IMF is a separate delivery and "
                     "supports 23.976 / 24 / 25 / 30 fps."
                   : "Standard or RF64 WAV. Confirm discrete/muxed packaging against the title "
                     "delivery list.");
}

CheckItem sample_rate_row(const Delivery& d, std::uint32_t rate) {
  // Zero stands for a rate the probe did not supply, so the row is skipped rather than failed.
  if (rate == 0) return row("Sample rate", Status::skip, "48 kHz", "unavailable", "");
  // The verdict follows the spec's list while the expected text is a literal, so the two have to
  // be changed together.
  const bool accepted = std::ranges::find(d.spec.sample_rates, rate) != d.spec.sample_rates.end();
  return row("Sample rate", accepted ? Status::pass : Status::fail, "48 kHz",
             fmt::format("{} Hz", rate), "");
}

CheckItem bit_depth_row(const Delivery& d, std::uint16_t bits) {
  const bool exact = d.spec.bit_depth_exact;
  std::string expected = exact ? "24-bit" : "16-bit or 24-bit";
  if (bits == 0) return row("Bit depth", Status::skip, std::move(expected), "unavailable", "");
  // 24 bits pass under either rule, and 16 bits pass when the spec is not exact. Other depths such
  // as 32 fail.
  const bool accepted = bits == 24 || (bits == 16 && !exact);
  return row("Bit depth", accepted ? Status::pass : Status::fail, std::move(expected),
             fmt::format("{}-bit", bits), "");
}

CheckItem channel_count_row(const Delivery& d, std::uint16_t channels, Shape shape) {
  std::string actual = fmt::format("{} channels", channels);
  if (d.mix == NetflixMix::atmos || d.mix == NetflixMix::theatrical) {
    // The limit is judged on ADM files: 128 channels pass and 129 fail. A plain theatrical WAV is
    // skipped whatever its count, because the mix format has to come from the delivery list.
    const Status status = channels > 0 && shape.is_adm
                              ? (channels >= 129 ? Status::fail : Status::pass)
                              : Status::skip;
    return row("Channel count", status,
               d.mix == NetflixMix::atmos
                   ? "Up to 128 ADM audio channels; all bed configurations accepted"
                   : "Confirm the mix format against the theatrical delivery list",
               std::move(actual), "");
  }
  const bool surround = d.mix == NetflixMix::surround_51;
  const std::uint16_t wanted = surround ? 6 : 2;
  // One channel may be a single part of a split delivery, so it is skipped, as is an unknown count
  // of zero. From two up the count must match: for a 5.1 mix, 6 passes and 2 fails.
  const Status status =
      channels < 2 ? Status::skip : (channels == wanted ? Status::pass : Status::fail);
  return row("Channel count", status,
             surround ? "5.1 mix (6 channels across the delivery)"
                      : "2.0 mix (2 channels across the delivery)",
             std::move(actual),
             channels == 1 ? "A single discrete channel cannot establish the layout or "
                             "completeness of the delivery."
                           : "The count does not verify channel order.");
}

CheckItem true_peak_row(const Delivery& d, double limit, bool format_right, Shape shape,
                        const std::optional<LoudnessReport>& loudness) {
  const bool atmos = d.mix == NetflixMix::atmos;
  std::string expected = fmt::format("≤ {} dBTP", text::format_fixed(limit, 1));
  // The test on `loudness` guards both arms. The plain-file condition belongs to the second arm
  // alone, so a theatrical ADM gets no peak verdict from a source-bed measurement.
  const bool basis_fits =
      loudness &&
      (atmos ? std::ranges::find(render_51_bases, loudness->basis) != std::end(render_51_bases)
             : loudness->basis == Basis::source_bed && shape.is_plain);
  // Each condition must hold before a number is judged; otherwise the row is skipped below with a
  // note. A file in the wrong format therefore shows no peak, even if one was measured.
  if (loudness && format_right && is_finite(loudness->true_peak_dbtp) && basis_fits) {
    const double peak = *loudness->true_peak_dbtp;
    // An Atmos peak comes from an internal render and not from the delivered re-render, so going
    // over the limit is a warning there.
    const Status over = atmos ? Status::warn : Status::fail;
    // The unrounded peak is compared, while the text has two decimals. With a limit of -2.0, a
    // peak of -1.998 is over although it reads "-2.00 dBTP"; a peak exactly at the limit passes.
    return row("True peak", peak > limit ? over : Status::pass, std::move(expected),
               fmt::format("{} dBTP", text::format_fixed(peak, 2)),
               atmos ? "Measured on an internal 5.1 render. Confirm on the actual re-render "
                       "before delivery."
                     : "Measured on the supplied PCM. For split channels, check every delivered "
                       "channel.");
  }
  std::string note;
  if (atmos) {
    note = atmos_peak_note;
  } else if (!loudness || (loudness->true_peak_dbtp && !std::isfinite(*loudness->true_peak_dbtp))) {
    note = channel_based_peak_note;
  } else if (loudness->basis == Basis::unavailable) {
    note = loudness->basis_error.value_or("Measurement unavailable.");
  } else {
    // Reached, for example, by a finite peak whose basis or file format did not fit.
    note = channel_based_peak_note;
  }
  return row("True peak", Status::skip, std::move(expected), "not verified", std::move(note));
}

// The integrated loudness when it was measured on some basis and is a number.
std::optional<double> measured_integrated(const std::optional<LoudnessReport>& loudness) {
  // The result feeds only the text of the loudness rows, so an empty value changes what they show
  // and not their status.
  if (!loudness || loudness->basis == Basis::unavailable || !is_finite(loudness->integrated_lufs))
    return std::nullopt;
  return loudness->integrated_lufs;
}

}  // namespace

// The strings are taken by value and moved into the item, so a caller can hand over text it has
// just built without another copy.
CheckItem row(std::string name, Status status, std::string expected, std::string actual,
              std::string note) {
  return CheckItem{.name = std::move(name),
                   .status = status,
                   .expected = std::move(expected),
                   .actual = std::move(actual),
                   .note = std::move(note)};
}

verdict::CheckReport check(const Spec& spec, const spec::NetflixDelivery& delivery,
                           const QcProbe& file, const std::optional<LoudnessReport>& loudness) {
  const Delivery d{.spec = spec,
                   .true_peak_max_dbtp = delivery.true_peak_max_dbtp,
                   .loudness_targets = delivery.loudness_targets,
                   .mix = delivery.mix};
  const bool atmos = d.mix == NetflixMix::atmos;
  const Shape shape{.is_adm = file.has_axml && file.has_chna,
                    .is_plain = !file.has_axml && !file.has_chna};
  verdict::CheckReport report{.spec_id = std::string(d.spec.id),
                              .spec_name = std::string(d.spec.name)};
  auto& items = report.items;

  items.push_back(format_row(d, file, shape));
  // Must be read before the next push_back, while the format row is still the last item.
  const bool format_right = items.back().status == Status::pass;
  items.push_back(sample_rate_row(d, file.sample_rate));
  items.push_back(bit_depth_row(d, file.bits_per_sample));
  items.push_back(channel_count_row(d, file.channels, shape));
  if (d.true_peak_max_dbtp)
    items.push_back(true_peak_row(d, *d.true_peak_max_dbtp, format_right, shape, loudness));

  const std::optional<double> integrated = measured_integrated(loudness);
  // Used when there is no usable integrated value; a report that flags non-finite samples gets the
  // wording for that case.
  const std::string unmeasured(loudness && loudness->non_finite_samples ? non_finite::not_measured
                                                                        : "not measured");
  if (d.loudness_targets) {
    // Full-programme loudness cannot stand in for a dialogue-gated value, so the figure appears as
    // context and the row stays skipped.
    items.push_back(
        row("Dialogue loudness", Status::skip,
            "-27 LKFS ±2 LU, BS.1770-1 dialogue-gated over the full programme",
            integrated ? fmt::format("not measured (full programme {} LUFS)",
                                     text::format_fixed(*integrated, 1))
                       : unmeasured,
            atmos ? "Use an external speech-gated meter on the 5.1 re-render. QC measures "
                    "full-programme loudness only."
                  : "Use an external speech-gated meter on the complete mix. QC measures "
                    "full-programme loudness only."));
  }
  // The expected route concerns the 5.1 mix or re-render, so a stereo delivery gets no such row.
  if (d.loudness_targets && d.mix != NetflixMix::stereo_20) {
    // Skipped even when the value lies within -24 ±2, because the route depends on a dialogue
    // percentage that is not among the inputs.
    items.push_back(row(
        "Programme loudness", Status::skip,
        "-24 LKFS ±2 LU, BS.1770-3 or -4, only below 15% dialogue",
        integrated ? fmt::format("{} LUFS", text::format_fixed(*integrated, 1)) : unmeasured,
        "Reference only. Verify dialogue percentage and the complete 5.1 mix or re-render before "
        "applying this route."));
  }
  if (atmos) {
    items.push_back(
        row("Atmos production", Status::skip,
            "At least 7.1.4 near-field room; typical 79 / 82 dB SPL; one composite bed or multiple "
            "beds",
            "requires review",
            "Confirm the bed strategy and D/M/E separation. For original episodic, documentary, "
            "unscripted and comedy content, check approved group labels. Match native picture rate "
            "and timing. Netflix recommends -2.3 dBFS true-peak limiting on beds and objects."));
  }
  // Theatrical deliveries leave this row out; the other mixes get it whether or not loudness
  // targets apply.
  if (d.mix != NetflixMix::theatrical) {
    items.push_back(row("Picture sync and duration", Status::skip,
                        "Match native picture rate and final IMF or ProRes; deliver long-play",
                        "requires picture reference",
                        "Verify sync, timing and the role-specific leader requirement against the "
                        "title's picture and delivery list."));
  }
  if (d.mix == NetflixMix::stereo_20 && d.loudness_targets) {
    items.push_back(row("Stereo fold-down", Status::skip,
                        "If folded from 5.1, confirm coefficients and listen to the result",
                        "requires review",
                        "Center -3 dB to L/R, surrounds at least -3 dB to their own side. If "
                        "included, LFE -8 to -12 dB, low-pass at or below 200 Hz, to both sides. "
                        "Apply adjustments before folding."));
  }
  if (d.loudness_targets) {
    items.push_back(row("Loudness range guidance", Status::skip,
                        "5.1/2.0 programme 4–18 LU; dialogue ≤ 10 LU", "best practice",
                        "Netflix's recommended playback ranges. Review with the appropriate "
                        "channel-based mix and a dialogue meter."));
  }
  // Added to every report, with the spec's own note. With a peak limit and loudness targets an
  // Atmos report ends up with 11 rows and a stereo one with 10; a theatrical report with neither
  // has 5.
  items.push_back(row("Delivery review", Status::skip,
                      "Netflix Branded OC-1-6 and the title delivery list", "requires review",
                      std::string(d.spec.note)));
  return report;
}

}  // namespace quelt::netflix
