/*
 * Predicts how playback normalisation would change a stereo master, from a constant table of
 * platform records and two measured numbers. preview_all walks the table and hands each record to
 * preview when loudness and true peak are both known, else to preview_not_measurable; both start
 * from from_record. In preview the gain is the reference minus the integrated loudness, and the
 * record's positive-gain rule matters only when that gain is above zero. Optional fields that
 * cannot be predicted stay empty rather than zero. The JSON writers then turn kinds, rules and
 * statuses into fixed words.
 */
#include "stereo_platforms/stereo_platforms.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace quelt::stereo_platforms {
namespace {

// Spotify's advice: -1 dBTP for masters at or below -14 LUFS, -2 dBTP for louder ones.
constexpr TpAdvice spotify_advice =
    TpByLoudness{.threshold_lufs = -14.0, .at_or_below_dbtp = -1.0, .above_dbtp = -2.0};

// Gains smaller than this either way leave the playback level as it is.
constexpr double unchanged_band_db = 0.05;

// An omitted field carries meaning: without reference_lufs, preview reports not_published, and
// with tolerance_lu, kind_of makes the record a delivery target. The initialisers must follow the
// declaration order of StereoPlatform. Change the array size along with the records, since a
// missing record would be filled with defaults and an empty id.
constexpr std::array<StereoPlatform, 8> table = {
    StereoPlatform{
        .reference_lufs = -14.0,
        .positive_gain_rule = TruePeakCeiling{.ceiling_dbtp = -1.0},
        .tp_advice = spotify_advice,
        .id = "spotify-normal",
        .name = "Spotify (Normal, default)",
        .source_url = "https://support.spotify.com/us/artists/article/loudness-normalization/",
        .quote = "\"We adjust tracks to -14 dB LUFS, according to the ITU 1770 standard.\" "
                 "\"Positive gain is applied to softer masters so the loudness level is -14 dB "
                 "LUFS. We consider the headroom of the track, and leave 1 dB headroom for lossy "
                 "encodings to preserve audio quality.\"",
        .verified_on = "2026-11-05"},
    StereoPlatform{
        .reference_lufs = -11.0,
        .positive_gain_rule = Limiter{.engage_db = -1.0},
        .tp_advice = spotify_advice,
        .id = "spotify-loud",
        .name = "Spotify (Loud)",
        .source_url = "https://support.spotify.com/us/artists/article/loudness-normalization/",
        .quote = "\"Loud: -11dB LUFS\" \"Note: We set this level regardless of maximum True Peak. "
                 "We apply a limiter to prevent distortion and clipping in soft dynamic tracks. "
                 "The limiter’s set to engage at -1 dB (sample values), with a 5 ms attack time "
                 "and a 100 ms decay time.\"",
        .verified_on = "2026-11-05"},
    StereoPlatform{
        .reference_lufs = -19.0,
        .positive_gain_rule = Unpublished{},
        .tp_advice = spotify_advice,
        .id = "spotify-quiet",
        .name = "Spotify (Quiet)",
        .source_url = "https://support.spotify.com/us/artists/article/loudness-normalization/",
        .quote = "\"Quiet: -19dB LUFS\"",
        .verified_on = "2026-11-05"},
    StereoPlatform{
        .tolerance_lu = 1.0,
        .reference_lufs = -16.0,
        .positive_gain_rule = Unpublished{},
        .tp_advice = TpFixed{.value_dbtp = -1.0},
        .id = "apple-podcasts",
        .name = "Apple Podcasts",
        .source_url = "https://podcasters.apple.com/support/893-audio-requirements",
        .quote = "\"we recommend that the audio signals are preconditioned so the overall loudness "
                 "remains around -16 dB LKFS, with a +/- 1 dB tolerance, and that the true-peak "
                 "value doesn’t exceed -1 dB FS. The LKFS and true-peak values are calculated "
                 "according to the ITU-R BS.1770-5 recommendation.\"",
        .verified_on = "2026-11-05"},
    StereoPlatform{.positive_gain_rule = Unpublished{},
                   .tp_advice = TpNotGiven{},
                   .id = "apple-music",
                   .name = "Apple Music",
                   .source_url = "https://www.apple.com/apple-music/apple-digital-masters/docs/"
                                 "apple-digital-masters.pdf",
                   .quote = "\"Our recommendation is to leave at least 1 dB of headroom in order "
                            "to avoid such clipping.\"",
                   .verified_on = "2026-11-05"},
    StereoPlatform{.positive_gain_rule = Unpublished{},
                   .tp_advice = TpNotGiven{},
                   .id = "youtube",
                   .name = "YouTube",
                   .source_url = "https://support.google.com/youtube/search?q=stable+volume",
                   .quote = "\"Stable volume balances the range between quiet and loud, "
                            "continuously adjusting volume levels to reduce variations in sound.\"",
                   .verified_on = "2026-11-05"},
    StereoPlatform{
        .positive_gain_rule = Unpublished{},
        .tp_advice = TpNotGiven{},
        .id = "amazon-music",
        .name = "Amazon Music",
        .source_url = "https://www.amazon.com/gp/help/customer/display.html",
        .quote = "\"With Loudness Normalization, you can play all songs at the same loudness level "
                 "using the Amazon Music apps for Android, iOS, and FireOS.\"",
        .verified_on = "2026-11-05"},
    StereoPlatform{
        .positive_gain_rule = Unpublished{},
        .tp_advice = TpNotGiven{},
        .id = "deezer",
        .name = "Deezer",
        .source_url = "https://support.deezer.com/hc/en-gb/search?query=volume+normalization",
        .quote = "\"Deezer includes volume normalization feature that adjusts sound to maintain "
                 "the same volume when you are listening to different tracks.\"",
        .verified_on = "2026-11-05"}};

// The band is tested first and its edge is excluded: -0.03 dB is unchanged, -0.2 dB is
// turned_down. A gain cut to 0 by the true-peak ceiling also ends as unchanged.
PreviewStatus status_from_gain(double gain_db) {
  if (std::abs(gain_db) < unchanged_band_db) return PreviewStatus::unchanged;
  return gain_db < 0 ? PreviewStatus::turned_down : PreviewStatus::turned_up;
}

// The fields every preview copies from its record.
PlatformPreview from_record(const StereoPlatform& p) {
  return PlatformPreview{.id = std::string(p.id),
                         .name = std::string(p.name),
                         .kind = kind_of(p),
                         .positive_gain_rule = p.positive_gain_rule,
                         .source_url = std::string(p.source_url),
                         .verified_on = std::string(p.verified_on)};
}

// With the Spotify advice, a master at exactly -14 LUFS gets -1 dBTP and one at -9 LUFS gets -2.
// TpNotGiven falls through to the empty result.
std::optional<double> advice_for(const TpAdvice& advice, double integrated_lufs) {
  if (const auto* fixed = std::get_if<TpFixed>(&advice)) return fixed->value_dbtp;
  if (const auto* by = std::get_if<TpByLoudness>(&advice)) {
    return integrated_lufs <= by->threshold_lufs ? by->at_or_below_dbtp : by->above_dbtp;
  }
  return std::nullopt;
}

}  // namespace

std::span<const StereoPlatform> platforms() {
  return table;
}

const StereoPlatform* by_id(std::string_view id) {
  // The match is exact and case-sensitive. The pointer refers to the constant table, so it stays
  // valid for the whole run; an unknown id gives nullptr, which the caller must test for.
  const auto found = std::ranges::find(table, id, &StereoPlatform::id);
  return found == table.end() ? nullptr : &*found;
}

PlatformKind kind_of(const StereoPlatform& platform) {
  if (platform.tolerance_lu) return DeliveryTarget{.tolerance_lu = *platform.tolerance_lu};
  return Normalization{};
}

PlatformPreview preview(const StereoPlatform& p, double integrated_lufs, double true_peak_dbtp) {
  PlatformPreview out = from_record(p);
  if (p.reference_lufs) {
    const double reference = *p.reference_lufs;
    // Positive means the master is quieter than the reference: -14 - (-20) = 6 dB up, while -14 -
    // (-8) = -6 dB, so down.
    const double gain = reference - integrated_lufs;
    const auto* ceiling = std::get_if<TruePeakCeiling>(&p.positive_gain_rule);
    if (gain > 0 && ceiling != nullptr) {
      const double room = ceiling->ceiling_dbtp - true_peak_dbtp;
      // A peak already above the ceiling leaves negative room; clamping it to 0 keeps a quiet
      // master from being turned down. With a ceiling of -1, a peak of -4 leaves 3 dB, so a wanted
      // gain of 6 becomes 3 and the peak lands on -1. A peak of 0.5 leaves no room, and the gain
      // is 0.
      const double headroom = room > 0 ? room : 0.0;
      const double effective = std::min(gain, headroom);
      out.gain_limited_by_true_peak = gain > effective;
      out.gain_db = effective;
      out.true_peak_after_dbtp = true_peak_dbtp + effective;
      out.status = status_from_gain(effective);
    } else if (gain > 0 && std::holds_alternative<Limiter>(p.positive_gain_rule)) {
      // What the limiter leaves of the peaks cannot be predicted from the numbers.
      out.gain_db = gain;
      out.status = gain < unchanged_band_db ? PreviewStatus::unchanged : PreviewStatus::turned_up;
    } else {
      // Negative and zero gains come here whatever the rule, as do positive gains under
      // Unpublished. The peak moves with the gain: a master at -8 LUFS and -0.5 dBTP against a -14
      // reference gets -6 dB and ends at -6.5 dBTP.
      out.gain_db = gain;
      out.true_peak_after_dbtp = true_peak_dbtp + gain;
      out.status = status_from_gain(gain);
    }
    // The limits count as inside: with a reference of -16 and a tolerance of 1, -17 LUFS passes
    // and -17.5 does not. Without a tolerance the field stays empty, which differs from a missed
    // target.
    if (p.tolerance_lu)
      out.within_tolerance = *p.tolerance_lu >= std::abs(integrated_lufs - reference);
    out.reference_lufs = reference;
  } else {
    // Gain, peak after gain and tolerance result stay empty here, but the true-peak advice below
    // is still worked out.
    out.status = PreviewStatus::not_published;
  }
  out.tp_advice_dbtp = advice_for(p.tp_advice, integrated_lufs);
  // This compares the master's own peak, before any gain, and a peak equal to the advice is not
  // over it. Without advice the field stays empty instead of false.
  if (out.tp_advice_dbtp) out.master_tp_over_advice = true_peak_dbtp > *out.tp_advice_dbtp;
  return out;
}

PlatformPreview preview_not_measurable(const StereoPlatform& p) {
  PlatformPreview out = from_record(p);
  // The reference belongs to the platform, not the master, so it is still reported. The true-peak
  // advice is left empty, even where the record holds a fixed value.
  out.reference_lufs = p.reference_lufs;
  out.status = PreviewStatus::not_measurable;
  return out;
}

std::vector<PlatformPreview> preview_all(std::optional<double> integrated_lufs,
                                         std::optional<double> true_peak_dbtp) {
  std::vector<PlatformPreview> out;
  out.reserve(table.size());
  for (const auto& p : table) {
    // One missing number is enough to make the entries not measurable, yet the list keeps its full
    // length and order.
    out.push_back(integrated_lufs && true_peak_dbtp ? preview(p, *integrated_lufs, *true_peak_dbtp)
                                                    : preview_not_measurable(p));
  }
  return out;
}

std::string_view status_word(PreviewStatus status) {
  switch (status) {
    case PreviewStatus::turned_down:
      return "turned-down";
    case PreviewStatus::turned_up:
      return "turned-up";
    case PreviewStatus::unchanged:
      return "unchanged";
    case PreviewStatus::not_published:
      return "not-published";
    case PreviewStatus::not_measurable:
      return "not-measurable";
  }
  // The switch has no default, so a compiler can warn about an enumerator without a word; this
  // line covers a value outside the enumerators.
  return "not-measurable";
}

std::string_view rule_word(const PositiveGainRule& rule) {
  if (std::holds_alternative<TruePeakCeiling>(rule)) return "true-peak-ceiling";
  if (std::holds_alternative<Limiter>(rule)) return "limiter";
  return "unpublished";
}

void write_json(json::Writer& w, const PlatformKind& kind) {
  if (const auto* target = std::get_if<DeliveryTarget>(&kind)) {
    // The kind takes two JSON shapes: a bare string for normalization, and for a delivery target
    // an object whose delivery_target key holds an object with tolerance_lu. Readers have to
    // accept both.
    w.begin_object().key("delivery_target").begin_object();
    w.field("tolerance_lu", target->tolerance_lu);
    w.end_object().end_object();
    return;
  }
  w.value("normalization");
}

void write_json(json::Writer& w, const PlatformPreview& p) {
  w.begin_object();
  w.field("id", p.id);
  w.field("name", p.name);
  w.key("kind");
  write_json(w, p.kind);
  w.field("reference_lufs", p.reference_lufs);
  w.field("gain_db", p.gain_db);
  w.field("gain_limited_by_true_peak", p.gain_limited_by_true_peak);
  w.field("positive_gain_rule", rule_word(p.positive_gain_rule));
  w.field("true_peak_after_dbtp", p.true_peak_after_dbtp);
  w.field("tp_advice_dbtp", p.tp_advice_dbtp);
  w.field("master_tp_over_advice", p.master_tp_over_advice);
  w.field("within_tolerance", p.within_tolerance);
  w.field("status", status_word(p.status));
  w.field("source_url", p.source_url);
  w.field("verified_on", p.verified_on);
  w.end_object();
}

}  // namespace quelt::stereo_platforms
