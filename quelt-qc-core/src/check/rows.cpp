// The ADM BWF rule list: 24 rows in a fixed order, each judged from the probe record and the
// measurements that the pipeline could make. What cannot be judged is a skipped row that says why.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "check/engine.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::check::engine {
namespace {

std::string yes_no(bool flag) {
  return flag ? "yes" : "no";
}

bool contains_lfe(std::string_view label) {
  std::string upper(label);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper.find("LFE") != std::string::npos;
}

// 1.
void add_sample_rate(const Context& c, std::vector<CheckItem>& items) {
  const spec::Spec& spec = c.spec;
  if (spec.sample_rates.empty()) return;
  const std::string expected = fmt::format("{}{}", fmt::join(spec.sample_rates, " / "),
                                           advisory_suffix(spec.sample_rate_advisory));
  const std::uint32_t rate = c.probe.sample_rate;
  if (rate == 0) {
    items.push_back(item("Sample rate", Status::skip, expected, std::string(unknown)));
    return;
  }
  const bool listed = std::ranges::find(spec.sample_rates, rate) != spec.sample_rates.end();
  items.push_back(item("Sample rate", listed ? Status::pass : failing(spec.sample_rate_advisory),
                       expected, fmt::format("{} Hz", rate)));
}

// 2.
void add_bit_depth(const Context& c, std::vector<CheckItem>& items) {
  const spec::Spec& spec = c.spec;
  const std::string expected =
      fmt::format("{}{}-bit{}", spec.bit_depth_exact ? "" : "≥ ", spec.bit_depth,
                  advisory_suffix(spec.bit_depth_advisory));
  const std::uint16_t bits = c.probe.bits_per_sample;
  if (bits == 0) {
    items.push_back(item("Bit depth", Status::skip, expected, std::string(unknown)));
    return;
  }
  const bool fits = spec.bit_depth_exact ? bits == spec.bit_depth : bits >= spec.bit_depth;
  items.push_back(item("Bit depth", fits ? Status::pass : failing(spec.bit_depth_advisory),
                       expected, fmt::format("{}-bit", bits)));
}

// 3.
void add_adm_metadata(const Context& c, std::vector<CheckItem>& items) {
  const probe::QcProbe& p = c.probe;
  const std::string expected = "chna + axml present";
  if (is_mp4_carriage(p)) {
    items.push_back(
        item("ADM metadata", Status::skip, expected, "MP4/JOC carriage — ADM chunks N/A"));
    return;
  }
  std::string actual = fmt::format("chna={} axml={}", yes_no(p.has_chna), yes_no(p.has_axml));
  if (p.has_chna && p.has_axml) {
    items.push_back(item("ADM metadata", Status::pass, expected, std::move(actual)));
  } else {
    items.push_back(item("ADM metadata", Status::fail, expected, std::move(actual),
                         "not a valid ADM BWF deliverable"));
  }
}

// 4.
void add_bed_layout(const Context& c, std::vector<CheckItem>& items) {
  const spec::Spec& spec = c.spec;
  if (spec.bed_channels == 0) return;
  const std::string expected =
      fmt::format("{} bed ch (7.1.2){}", spec.bed_channels, advisory_suffix(spec.bed_advisory));
  const auto beds = static_cast<std::uint16_t>(c.probe.beds.size());
  if (beds == 0) {
    items.push_back(item("Bed layout", Status::skip, expected, "no ADM layout parsed"));
    return;
  }
  items.push_back(item("Bed layout",
                       beds == spec.bed_channels ? Status::pass : failing(spec.bed_advisory),
                       expected, fmt::format("{} bed ch", beds)));
}

// 5.
void add_lfe_channel(const Context& c, std::vector<CheckItem>& items) {
  if (c.probe.beds.empty()) return;
  const auto lfe_count = std::ranges::count_if(
      c.probe.beds, [](const probe::BedInfo& bed) { return contains_lfe(bed.label); });
  const std::string expected = "exactly 1";
  if (lfe_count == 1) {
    items.push_back(item("LFE channel", Status::pass, expected, "1 LFE channel"));
  } else if (lfe_count == 0) {
    items.push_back(item("LFE channel", Status::fail, expected, "no LFE in bed",
                         "bed has no LFE channel — LFE routing likely wrong"));
  } else {
    items.push_back(item("LFE channel", Status::warn, expected,
                         fmt::format("{} LFE channels", lfe_count),
                         "more than one LFE labelled in bed"));
  }
}

// 6.
void add_lfe_band_limit(const Context& c, std::vector<CheckItem>& items) {
  constexpr double threshold_db = -12.0;
  constexpr double dither_peak_dbfs = -60.0;
  const std::string expected =
      fmt::format("HF ratio ≤ {} dB (advisory)", text::format_fixed(threshold_db, 0));
  if (!c.lfe || is_mp4_carriage(c.probe)) {
    items.push_back(item("LFE band-limit", Status::skip, expected, "not analyzed"));
    return;
  }
  const lfe::LfeReport& lfe = *c.lfe;
  if (!lfe.hf_ratio_db) {
    items.push_back(
        item("LFE band-limit", Status::pass, expected, "LFE silent",
             "zero energy on the LFE channel - silent LFE is legal (Atmos LFE is optional)"));
    return;
  }
  if (lfe.peak_dbfs && *lfe.peak_dbfs <= dither_peak_dbfs) {
    items.push_back(
        item("LFE band-limit", Status::pass, expected,
             fmt::format("LFE dither only (peak {} dBFS)", text::format_fixed(*lfe.peak_dbfs, 1)),
             fmt::format("no programme on the LFE: a peak at or below {} dBFS is dither or noise "
                         "floor, not full-band content",
                         text::format_fixed(dither_peak_dbfs, 0))));
    return;
  }
  const double ratio = *lfe.hf_ratio_db;
  std::string actual = fmt::format("HF ratio {} dB", text::format_fixed(ratio, 1));
  if (ratio > threshold_db || std::isnan(ratio)) {
    items.push_back(item("LFE band-limit", Status::warn, expected, std::move(actual),
                         fmt::format("above {} dB provisional threshold - Apple: full-frequency "
                                     "content must not be present in LFE; UMG: low-pass "
                                     "100-150 Hz",
                                     text::format_fixed(threshold_db, 0))));
  } else {
    items.push_back(item("LFE band-limit", Status::pass, expected, std::move(actual)));
  }
}

// 7.
void add_lfe_above_400hz(const Context& c, std::vector<CheckItem>& items) {
  if (!c.spec.lfe_above_400hz_max_dbfs) return;
  const double limit = *c.spec.lfe_above_400hz_max_dbfs;
  constexpr std::string_view how =
      "peak-hold spectrum, 4096-point Hann at 48 kHz, sine-calibrated, from the analysis bin that "
      "contains 400 Hz (provisional: not calibrated against Sony's analyser)";
  const std::string expected =
      fmt::format("≤ {} dBFS at ≥ 400 Hz (Sony QC)", text::format_fixed(limit, 0));
  if (!c.lfe || is_mp4_carriage(c.probe)) {
    items.push_back(item("LFE above 400 Hz", Status::skip, expected, "not analyzed"));
    return;
  }
  const lfe::LfeReport& lfe = *c.lfe;
  if (!lfe.peak_dbfs) {
    items.push_back(item("LFE above 400 Hz", Status::pass, expected, "LFE silent"));
    return;
  }
  if (!lfe.above_400hz_peak_dbfs || !lfe.above_400hz_peak_hz) {
    items.push_back(item("LFE above 400 Hz", Status::skip, expected, "not analyzed",
                         "this report predates the 400 Hz spectrum; check the file again"));
    return;
  }
  const double peak = *lfe.above_400hz_peak_dbfs;
  std::string actual = fmt::format("{} dBFS @ {} Hz", level_vs_limit(peak, limit),
                                   text::format_fixed(*lfe.above_400hz_peak_hz, 0));
  if (peak > limit) {
    items.push_back(item(
        "LFE above 400 Hz", Status::warn, expected, std::move(actual),
        fmt::format("Sony QC rejects an active LFE with content louder than {} dBFS at 400 Hz and "
                    "above: steepen or lower the LFE low-pass (an LFE that starts or stops "
                    "mid-waveform at the file edge also reads here: that edge is a click); {}",
                    text::format_fixed(limit, 0), how)));
  } else {
    items.push_back(
        item("LFE above 400 Hz", Status::pass, expected, std::move(actual), std::string(how)));
  }
}

// 8.
void add_object_count(const Context& c, std::vector<CheckItem>& items) {
  const spec::Spec& spec = c.spec;
  const std::string expected =
      fmt::format("≤ {}{}", spec.max_objects, advisory_suffix(spec.object_count_advisory));
  const std::size_t count = c.probe.objects.size();
  std::string actual = fmt::format("{} objects", count);
  Status status = Status::pass;
  if (!c.probe.has_chna) {
    status = Status::skip;
  } else if (count > spec.max_objects) {
    status = failing(spec.object_count_advisory);
  }
  items.push_back(item("Object count", status, expected, std::move(actual)));
}

// 9.
void add_object_positions(const Context& c, std::vector<CheckItem>& items) {
  const probe::QcProbe& p = c.probe;
  if (!p.has_chna) return;
  const std::string expected = "within ±1.0, finite";
  if (!p.anomalies.empty()) {
    const probe::ObjectAnomaly& first = p.anomalies.front();
    items.push_back(
        item("Object positions", p.has_axml ? Status::warn : Status::skip, expected,
             fmt::format("{} anomaly(ies)", p.anomalies.size()),
             fmt::format("e.g. #{} {}: {}", first.track_index, first.name, first.detail)));
  } else {
    items.push_back(item("Object positions", p.has_axml ? Status::pass : Status::skip, expected,
                         "all in range"));
  }
}

bool all_zero_digits(std::string_view digits) {
  return std::ranges::all_of(digits, [](char d) { return d == '0'; });
}

// An unsigned decimal field whose value is 0: an optional "+", then one or more digits, all 0.
bool is_zero_field(std::string_view field) {
  if (field.starts_with('+')) field.remove_prefix(1);
  return !field.empty() && all_zero_digits(field);
}

// "h:m:s" with three zero fields and an optional fraction of zeros; anything else is a start
// away from zero, an unreadable text included.
bool programme_start_is_zero(std::string_view start) {
  start = text::trim(start);
  const std::size_t dot = start.find('.');
  if (dot != std::string_view::npos && !all_zero_digits(start.substr(dot + 1))) return false;
  std::string_view clock = start.substr(0, dot);
  for (int field = 0; field < 3; ++field) {
    const std::size_t colon = clock.find(':');
    const bool last = field == 2;
    if (last != (colon == std::string_view::npos)) return false;
    if (!is_zero_field(clock.substr(0, colon))) return false;
    if (!last) clock.remove_prefix(colon + 1);
  }
  return true;
}

// 10.
void add_programme_start(const Context& c, std::vector<CheckItem>& items) {
  const std::string expected = "00:00:00.00000 (no export timeline offset)";
  if (!c.probe.programme_start) {
    items.push_back(item("Programme start", Status::skip, expected, "not analyzed",
                         "no audioProgramme element"));
    return;
  }
  const std::string& start = *c.probe.programme_start;
  if (programme_start_is_zero(start)) {
    items.push_back(item("Programme start", Status::pass, expected, start));
    return;
  }
  items.push_back(
      item("Programme start", Status::warn, expected, start,
           "audioProgramme starts at a non-zero timecode - usually a leftover from exporting the "
           "master at its album-timeline position instead of 00:00:00. Re-export (or trim) so the "
           "track starts at zero, and verify alignment against the stereo master. Note this is not "
           "FFOA: FFOA lives in the DAMF (UMG prohibits it; Dolby requires it unassigned) and is "
           "absent from ADM BWF."));
}

// The distinct unknown bytes, ascending: four shown, the rest counted.
std::string unknown_byte_list(const std::vector<dbmd::BinauralElement>& elements) {
  std::vector<std::uint8_t> bytes;
  for (const auto& e : elements)
    if (e.mode == dbmd::BinauralRenderMode::unknown) bytes.push_back(e.raw);
  std::ranges::sort(bytes);
  bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
  constexpr std::size_t shown = 4;
  std::string list;
  for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
    if (i > 0) list += ", ";
    list += fmt::format("{:#04x}", bytes[i]);
  }
  if (bytes.size() > shown) list += fmt::format(", +{} more", bytes.size() - shown);
  return list;
}

// The verdict from the axml counts, or what the dbmd fallback holds when the axml names no
// mode; the expected text and the rule of the spec are applied afterwards.
CheckItem binaural_verdict(const probe::QcProbe& p) {
  constexpr std::string_view no_attribute = "no binauralRenderMode attribute in axml";
  constexpr std::string_view dbmd_source =
      "source: dbmd segment 10 (Dolby-private, per-element mapping pinned 2026-09-04)";
  CheckItem verdict{.name = "Binaural metadata"};
  if (p.binaural_modes) {
    const probe::BinauralSummary& m = *p.binaural_modes;
    const std::uint64_t total = m.off + m.near + m.mid + m.far;
    if (total == 0) {
      verdict.status = Status::skip;
      verdict.actual = "unrecognised values in axml";
      verdict.note =
          "binauralRenderMode attribute present in axml but no value is off/near/mid/far; dbmd "
          "segment 10 not consulted (axml takes precedence)";
      return verdict;
    }
    if (m.off > 0 && m.near == 0 && m.mid == 0 && m.far == 0) {
      verdict.status = Status::warn;
      verdict.actual = fmt::format("all Off ({} blocks)", m.off);
      verdict.note = "UMG: prohibited, fails technical QC";
    } else if (m.mid > 0 && m.off == 0 && m.near == 0 && m.far == 0) {
      verdict.status = Status::warn;
      verdict.actual = fmt::format("all Mid ({} blocks)", m.mid);
      verdict.note = "UMG: flagged for approval (default neglected)";
    } else {
      verdict.status = Status::pass;
      verdict.actual = fmt::format("off/near/mid/far = {}/{}/{}/{}", m.off, m.near, m.mid, m.far);
    }
    if (p.binaural_source == probe::BinauralSource::dbmdseg10) {
      verdict.note = verdict.status == Status::pass
                         ? std::string(dbmd_source)
                         : fmt::format("{}; {}", verdict.note, dbmd_source);
    }
    return verdict;
  }

  verdict.status = Status::skip;
  if (!p.dbmd || !p.dbmd->atmos_binaural) {
    verdict.actual = "not stored in ADM BWF";
    verdict.note = fmt::format("{} and no per-element bytes in dbmd segment 10", no_attribute);
    return verdict;
  }
  const auto& elements = p.dbmd->atmos_binaural->elements;
  using Mode = dbmd::BinauralRenderMode;
  const auto unknown_count =
      std::ranges::count_if(elements, [](const auto& e) { return e.mode == Mode::unknown; });
  const bool any_known = std::ranges::any_of(elements, [](const auto& e) {
    return e.mode == Mode::off || e.mode == Mode::near || e.mode == Mode::mid ||
           e.mode == Mode::far;
  });
  if (unknown_count > 0) {
    verdict.actual = "unrecognised bytes in dbmd segment 10";
    verdict.note = fmt::format(
        "{}; dbmd segment 10 per-element bytes: {} of {} unrecognised ({}), so no distribution "
        "is reported",
        no_attribute, unknown_count, elements.size(), unknown_byte_list(elements));
  } else if (any_known) {
    verdict.actual = "not summarised";
    verdict.note = fmt::format(
        "{}; dbmd segment 10 per-element bytes present but not summarised on this probe",
        no_attribute);
  } else {
    verdict.actual = "not stored in ADM BWF";
    verdict.note =
        fmt::format("{}; dbmd segment 10 per-element bytes: {} of {} unset (not indicated)",
                    no_attribute, elements.size(), elements.size());
  }
  return verdict;
}

// 11.
void add_binaural(const Context& c, std::vector<CheckItem>& items) {
  CheckItem row = binaural_verdict(c.probe);
  if (c.spec.film_rules != nullptr || c.spec.binaural_rule_stated) {
    row.expected = "Not all Off (UMG Required)";
  } else {
    row.expected = "informational (this platform states no binaural rule)";
    if (row.status == Status::warn) {
      row.status = Status::pass;
      row.note.clear();
    }
  }
  items.push_back(std::move(row));
}

// 12.
void add_channel_count(const Context& c, std::vector<CheckItem>& items) {
  const std::optional<std::uint16_t> minimum = c.spec.min_channels;
  const std::string expected =
      minimum
          ? fmt::format("{}–128 (platform minimum; Dolby Atmos Music master MUST ≤ 128)", *minimum)
          : "<= 128 (Dolby Atmos Music master MUST)";
  const std::uint16_t channels = c.probe.channels;
  if (channels >= 129) {
    items.push_back(item("Channel count", Status::warn, expected,
                         fmt::format("{} channels (exceeds 128)", channels)));
  } else if (minimum && channels > 0 && channels < *minimum) {
    items.push_back(item("Channel count", Status::fail, expected,
                         fmt::format("{} channels (fewer than {})", channels, *minimum)));
  } else if (channels > 0) {
    items.push_back(
        item("Channel count", Status::pass, expected, fmt::format("{} channels", channels)));
  } else {
    items.push_back(item("Channel count", Status::skip, expected, "not analyzed"));
  }
}

}  // namespace

std::vector<CheckItem> adm_bwf_rows(Context& context) {
  std::vector<CheckItem> items;
  add_sample_rate(context, items);
  add_bit_depth(context, items);
  add_adm_metadata(context, items);
  add_bed_layout(context, items);
  add_lfe_channel(context, items);
  add_lfe_band_limit(context, items);
  add_lfe_above_400hz(context, items);
  add_object_count(context, items);
  add_object_positions(context, items);
  add_programme_start(context, items);
  add_binaural(context, items);
  add_channel_count(context, items);
  return items;
}

}  // namespace quelt::check::engine
