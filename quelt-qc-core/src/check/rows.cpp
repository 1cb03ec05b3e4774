// The ADM BWF rule list: 24 rows in a fixed order, each judged from the probe record and the
// measurements that the pipeline could make. What cannot be judged is a skipped row that says why.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "check/engine.hpp"
#include "text/debug.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::check::engine {
namespace {

std::string yes_no(bool flag) {
  return flag ? "yes" : "no";
}

// Folds ASCII letters by hand, so the result does not depend on the locale. The match may lie
// anywhere in the label: "lfe", "LFE2" and "Bed Lfe" all count.
bool contains_lfe(std::string_view label) {
  std::string upper(label);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper.find("LFE") != std::string::npos;
}

// 1.
void add_sample_rate(const Context& c, std::vector<CheckItem>& items) {
  const spec::Spec& spec = c.spec;
  // An empty list means that the spec has no rule for the rate, and the row is left out
  // altogether. An unknown rate is different: it keeps the row, skipped.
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
  // A depth of 0 stands for unknown and must be caught here, since it would otherwise be judged as
  // too low.
  if (bits == 0) {
    items.push_back(item("Bit depth", Status::skip, expected, std::string(unknown)));
    return;
  }
  // An exact rule takes the stated depth only; otherwise the depth is a minimum. With 24 stated, a
  // 32-bit file passes the minimum and misses the exact rule.
  const bool fits = spec.bit_depth_exact ? bits == spec.bit_depth : bits >= spec.bit_depth;
  items.push_back(item("Bit depth", fits ? Status::pass : failing(spec.bit_depth_advisory),
                       expected, fmt::format("{}-bit", bits)));
}

// 3.
void add_adm_metadata(const Context& c, std::vector<CheckItem>& items) {
  const probe::QcProbe& p = c.probe;
  const std::string expected = "chna + axml present";
  // An MP4 carriage is skipped before the test that would fail it for chunks it is not expected to
  // have. The film stage softens a fail of this row for platforms without a format requirement,
  // and finds the row by this name.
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
  // Must come before the count: an unparsed layout has no beds, and the row would then report a
  // missing layout in place of the parse error.
  if (layout_unparsed(c.probe)) {
    items.push_back(unparsed_layout_row(c.probe, "Bed layout", expected));
    return;
  }
  const auto beds = static_cast<std::uint16_t>(c.probe.beds.size());
  if (beds == 0) {
    items.push_back(item("Bed layout", Status::skip, expected, std::string(no_layout)));
    return;
  }
  items.push_back(item("Bed layout",
                       beds == spec.bed_channels ? Status::pass : failing(spec.bed_advisory),
                       expected, fmt::format("{} bed ch", beds)));
}

// 5.
void add_lfe_channel(const Context& c, std::vector<CheckItem>& items) {
  // Without beds there is nothing to count, and a fail for a missing LFE would say nothing about
  // the bed, so the row is left out. A layout that did not parse ends here as well.
  if (c.probe.beds.empty()) return;
  const auto lfe_count = std::ranges::count_if(
      c.probe.beds, [](const probe::BedInfo& bed) { return contains_lfe(bed.label); });
  const std::string expected = "exactly 1";
  if (lfe_count == 1) {
    items.push_back(item("LFE channel", Status::pass, expected, "1 LFE channel"));
  } else if (lfe_count == 0) {
    // The film stage recognises this case by the actual text "no LFE in bed" and turns the fail
    // into a skip; a new wording here needs the same change in `rewrite_rows`.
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
  // The tests run from no report, to no energy, to a peak at dither level, to the ratio itself.
  // Each step guards the next, because a ratio taken over silence or noise says nothing about
  // programme content. An LFE that peaks at -65 dBFS passes whatever its ratio, while one that
  // peaks at -10 dBFS with a ratio of -8 dB warns.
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
  // NaN compares false with every number, so it is tested by name; without that an unusable ratio
  // would pass. The threshold itself passes.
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
  // A report without a peak counts as a silent LFE and passes. This comes before the next test,
  // which would skip the row if the spectrum figures were absent too.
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
  // Plain rounding to 1 decimal could show a peak just over the limit as the limit itself, beside
  // a warning; `level_vs_limit` adds decimals, up to 3, to keep the two apart.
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
  // An unparsed layout holds no objects and could pass with a count of 0, so it is sorted out
  // first.
  if (layout_unparsed(c.probe)) {
    items.push_back(unparsed_layout_row(c.probe, "Object count", expected));
    return;
  }
  const std::size_t count = c.probe.objects.size();
  std::string actual = fmt::format("{} objects", count);
  Status status = Status::pass;
  // Without `chna` the count is not judged, so the row is skipped even though its text still
  // states the number. The maximum itself passes: with 118 allowed, 119 is the first count to
  // fail, or to warn on an advisory row.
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
  if (layout_unparsed(p)) {
    items.push_back(unparsed_layout_row(p, "Object positions", expected));
    return;
  }
  // Only the first anomaly is quoted; the text gives the number of them. A file without `axml` is
  // skipped with or without anomalies, so neither a pass nor a warning rests on its positions.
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

// True for an empty text too. That is how `programme_start_is_zero` accepts a dot with no digits
// after it, while `is_zero_field` has to rule out an empty field on its own.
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
  // The fraction is cut off first, then the clock is split from the left. "00:00:00.00000" leaves
  // "00:00:00" and three zero fields; "01:00:00.0" ends at its first field, and "00:00:00.5"
  // already at the fraction.
  const std::size_t dot = start.find('.');
  if (dot != std::string_view::npos && !all_zero_digits(start.substr(dot + 1))) return false;
  std::string_view clock = start.substr(0, dot);
  for (int field = 0; field < 3; ++field) {
    const std::size_t colon = clock.find(':');
    const bool last = field == 2;
    // A colon must follow the first two fields and must not follow the third: "00:00" is refused
    // at its second field, "0:0:0:0" at its third.
    if (last != (colon == std::string_view::npos)) return false;
    if (!is_zero_field(clock.substr(0, colon))) return false;
    if (!last) clock.remove_prefix(colon + 1);
  }
  return true;
}

// 10.
void add_programme_start(const Context& c, std::vector<CheckItem>& items) {
  const std::string expected = "00:00:00.00000 (no export timeline offset)";
  // An absent start is skipped with the reason the probe recorded. It is not taken as zero, which
  // would pass a file whose start was never read.
  if (!c.probe.programme_start) {
    items.push_back(item("Programme start", Status::skip, expected, "not analyzed",
                         c.probe.programme_start_missing.value_or("no audioProgramme element")));
    return;
  }
  const std::string& start = *c.probe.programme_start;
  // The test is on the value and not on the spelling, so "0:0:0" passes as well. A text that
  // cannot be read ends in the warning below, which shows it as it stands. For a film spec
  // `rewrite_rows` later turns that warning into a skip.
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
  // `std::unique` drops only equal neighbours, which is why the bytes are sorted first. Six
  // distinct values give four in hexadecimal followed by ", +2 more"; a byte that several elements
  // share counts once.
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
    // The summary exists but counts no known value. The per-element bytes of the dbmd chunk are
    // not asked, as a summary takes precedence even when its counts are all 0.
    if (total == 0) {
      verdict.status = Status::skip;
      verdict.actual = "unrecognised values in axml";
      verdict.note =
          "binauralRenderMode attribute present in axml but no value is off/near/mid/far; dbmd "
          "segment 10 not consulted (axml takes precedence)";
      return verdict;
    }
    // Only a master whose counted blocks are all of one mode is flagged, and only for Off and Mid:
    // 12 off alone warn, 12 off and 1 near pass, and all Near or all Far pass.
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
    // The counts can also stem from the dbmd chunk, and the note then says so. The source is
    // appended to the note of a warning and stands alone on a pass, whose note is still empty.
    if (p.binaural_source == probe::BinauralSource::dbmdseg10) {
      verdict.note = verdict.status == Status::pass
                         ? std::string(dbmd_source)
                         : fmt::format("{}; {}", verdict.note, dbmd_source);
    }
    return verdict;
  }

  // From here on the row stays skipped: the stored bytes can explain why no modes are reported,
  // but they give no verdict.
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
  // Unknown bytes are reported first, even beside known ones: with 10 elements of which 2 are
  // unknown, the note says "2 of 10 unrecognised" and no distribution is given. Known values
  // without unknown ones come next. The last branch is left with elements that are neither, or
  // with no elements.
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
  // Film specs keep the warning too, because `rewrite_rows` later turns it into a pass with a note
  // of its own. For a spec that states no rule, the warning becomes a pass here and loses its
  // note, which quotes a rule this platform does not have; a skipped row keeps its note.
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
  // Tested before the minimum, and no more than a warning, whereas too few channels fail. With a
  // minimum of 10, 129 warns, 9 fails, and 10 to 128 pass; 0 counts as unknown and is skipped.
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

// 13.
void add_file_size(const Context& c, std::vector<CheckItem>& items) {
  if (!c.spec.max_file_bytes) return;
  const std::uint64_t limit = *c.spec.max_file_bytes;
  const std::string expected = fmt::format("< {} GB (The Orchard)", gb_floor(limit));
  const std::uint64_t bytes = c.probe.file_bytes;
  if (bytes == 0) {
    items.push_back(item("File size", Status::skip, expected, "not analyzed"));
    return;
  }
  std::string actual = fmt::format("{} GB", gb_floor(bytes));
  // The limit is exclusive: a file of exactly that size warns. Both figures are rounded down, so a
  // passing file is not rounded up to a limit it stays below.
  if (bytes < limit) {
    items.push_back(item("File size", Status::pass, expected, std::move(actual)));
    return;
  }
  std::string note = orchard_note(limit);
  if (c.stats) {
    // All-zero objects could go without a trace; quiet ones only when that is inaudible.
    const SilentScan scan = silent_object_scan(c.probe, *c.stats);
    const auto all_zero =
        static_cast<std::uint64_t>(std::ranges::count_if(scan.silent, [&](std::uint32_t track) {
          // `analyze_channels` gives a peak of −∞ only to a channel without a sample away from
          // zero. The scan counts tracks numbered 0 or without statistics as unavailable, so each
          // number listed here has an entry at `track - 1`.
          return c.stats->peak_db[track - 1] == -std::numeric_limits<double>::infinity();
        }));
    const std::uint64_t quiet = scan.silent.size() - all_zero;
    if (all_zero > 0) {
      // Only the all-zero tracks are subtracted. With 5 silent objects of which 3 are all zeros,
      // the size is worked out without 3 tracks, and the other 2 are named below as staying.
      const std::uint64_t after = size_without_tracks(c.probe, all_zero);
      note += fmt::format(
          "; removing the {} all-zero silent objects brings it to about {} GB at best{}", all_zero,
          gb_floor(after), after >= limit ? " (still over)" : "");
    }
    if (quiet > 0) {
      note += fmt::format(
          "; {} other flagged objects are quiet, not all zeros, and stay unless removing them is "
          "provably inaudible",
          quiet);
    }
  }
  items.push_back(item("File size", Status::warn, expected, std::move(actual), std::move(note)));
}

// 14.
void add_silent_objects(const Context& c, std::vector<CheckItem>& items) {
  const std::string expected =
      fmt::format("RMS ≥ {} or peak ≥ {} dBFS (advisory)", text::format_fixed(-80.0, 0),
                  text::format_fixed(-70.0, 0));
  if (layout_unparsed(c.probe)) {
    items.push_back(unparsed_layout_row(c.probe, "Silent objects", expected));
    return;
  }
  // Without statistics there is nothing to scan, and without objects the scan would find nothing
  // silent and the row would pass, so both cases are skipped first, each with its own text.
  if (!c.stats) {
    items.push_back(item("Silent objects", Status::skip, expected, "not analyzed"));
    return;
  }
  if (c.probe.objects.empty()) {
    items.push_back(item("Silent objects", Status::skip, expected, "no objects"));
    return;
  }
  const SilentScan scan = silent_object_scan(c.probe, *c.stats);
  // A silent object is reported even when other channels could not be judged; those are counted in
  // the note. A pass needs a scan with no silent and no unavailable object. With 10 silent tracks
  // the text names the first 8 and ends in ", ...".
  if (!scan.silent.empty()) {
    constexpr std::size_t listed = 8;
    // `first` requires a count within the span, hence the minimum. The result is a view into
    // `scan` and not a copy.
    const auto first = std::span(scan.silent).first(std::min(listed, scan.silent.size()));
    std::string actual =
        fmt::format("{} silent objects (indexes {}{})", scan.silent.size(), fmt::join(first, ", "),
                    scan.silent.size() > listed ? ", ..." : "");
    std::string note = "UMG flags for approval; Sony: no silent objects";
    if (scan.unavailable > 0)
      note += fmt::format("; {} object channel(s) unavailable", scan.unavailable);
    items.push_back(
        item("Silent objects", Status::warn, expected, std::move(actual), std::move(note)));
  } else if (scan.unavailable > 0) {
    items.push_back(item("Silent objects", Status::skip, expected,
                         fmt::format("{} object channel(s) unavailable", scan.unavailable),
                         "could not evaluate every object channel"));
  } else {
    items.push_back(item("Silent objects", Status::pass, expected, "0 silent objects"));
  }
}

bool is_height_label(std::string_view label) {
  std::string folded;
  // Separators are dropped and ASCII letters folded before the search, so "L-TF" and "Ltf" both
  // become "ltf". A match anywhere counts: "Left Top Middle" becomes "lefttopmiddle" and matches
  // "top".
  for (char ch : label) {
    if (ch == ' ' || ch == '_' || ch == '-') continue;
    folded += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  constexpr std::string_view words[] = {"top", "height", "ltf", "rtf", "lts", "rts", "ltr", "rtr"};
  return std::ranges::any_of(
      words, [&](std::string_view w) { return folded.find(w) != std::string::npos; });
}

// The RMS of a 1-based track, when the statistics have it.
std::optional<double> track_rms(const channel_stats::ChannelStats& stats, std::uint32_t track) {
  // Zero is tested first because `track - 1` on an unsigned number would wrap to its largest
  // value. The result can still be −∞ or NaN, which callers must tell apart from an absent one.
  if (track == 0 || track - 1 >= stats.rms_db.size()) return std::nullopt;
  return stats.rms_db[track - 1];
}

// 15.
void add_height_content(const Context& c, std::vector<CheckItem>& items) {
  const std::string expected =
      fmt::format("active height bed above {} dBFS or object Z > {} (advisory)",
                  text::format_fixed(-60.0, 0), text::format_fixed(0.1, 1));
  if (layout_unparsed(c.probe)) {
    items.push_back(unparsed_layout_row(c.probe, "Height content", expected));
    return;
  }
  if (!c.stats) {
    items.push_back(item("Height content", Status::skip, expected, "not analyzed"));
    return;
  }
  const channel_stats::ChannelStats& stats = *c.stats;
  const auto is_elevated = [&](const probe::ObjectInfo& object) {
    // An object without a motion entry is not elevated, and a greatest height of exactly 0.1 is
    // not enough either.
    const auto motion =
        std::ranges::find(c.probe.motion, object.track_index, &probe::ObjectMotion::track_index);
    return motion != c.probe.motion.end() && motion->max_z > 0.1;
  };
  // A track that holds NaN or infinite samples has a NaN level, which no limit can judge: the row
  // gives no answer when a track it weighs has one, and names the first.
  const auto holds_non_finite = [&](std::uint32_t track) {
    const std::optional<double> rms = track_rms(stats, track);
    return rms && std::isnan(*rms);
  };
  // Beds are looked at before objects, and tracks that play no part in this row are passed over:
  // NaN on a floor bed, or on an object that stays low, does not block the answer.
  const auto unmeasured = [&]() -> std::optional<std::uint32_t> {
    for (const probe::BedInfo& bed : c.probe.beds) {
      if (is_height_label(bed.label) && holds_non_finite(bed.track_index)) return bed.track_index;
    }
    for (const probe::ObjectInfo& object : c.probe.objects) {
      if (is_elevated(object) && holds_non_finite(object.track_index)) return object.track_index;
    }
    return std::nullopt;
  }();
  // Must come before the comparisons below: NaN is neither above nor below a limit, so such a
  // track would count as inactive and could lead to a warning that there is no height content. The
  // row is skipped even if another track would have passed it.
  if (unmeasured) {
    items.push_back(
        item("Height content", Status::skip, expected, std::string(non_finite_unmeasured),
             fmt::format("track {} holds NaN or infinite samples; no level is read over them",
                         *unmeasured)));
    return;
  }
  // The two limits differ. A height bed needs an RMS above -60 dBFS, the limit itself excluded,
  // while an elevated object needs -80 or more. A bed at -70 is therefore not active, but an
  // object at -70 that rises to 0.5 is. A track without statistics counts as inactive.
  const bool height_bed = std::ranges::any_of(c.probe.beds, [&](const probe::BedInfo& bed) {
    const std::optional<double> rms = track_rms(stats, bed.track_index);
    return is_height_label(bed.label) && rms && *rms > -60.0;
  });
  const bool elevated_object =
      std::ranges::any_of(c.probe.objects, [&](const probe::ObjectInfo& object) {
        const std::optional<double> rms = track_rms(stats, object.track_index);
        return rms && *rms >= -80.0 && is_elevated(object);
      });
  if (height_bed && elevated_object) {
    items.push_back(item("Height content", Status::pass, expected, "both"));
  } else if (height_bed) {
    items.push_back(item("Height content", Status::pass, expected, "height beds"));
  } else if (elevated_object) {
    items.push_back(item("Height content", Status::pass, expected, "elevated objects"));
  } else {
    items.push_back(item("Height content", Status::warn, expected, "no height content",
                         "Sony: not eligible as Dolby Atmos, deliver as Multi-channel Audio"));
  }
}

std::string basis_note(const loudness::LoudnessReport& report) {
  return std::string(loudness::measurement_note(report).value_or(""));
}

// 16.
void add_true_peak(const Context& c, std::vector<CheckItem>& items) {
  const spec::Spec& spec = c.spec;
  const double limit = spec.true_peak_max_dbtp;
  const std::string plain_expected = fmt::format("≤ {} dBTP", text::format_fixed(limit, 1));
  if (!c.loudness) {
    items.push_back(item("True peak", Status::skip, plain_expected, "not measured"));
    return;
  }
  const loudness::LoudnessReport& report = *c.loudness;
  // Before the basis: a render that met such samples leaves the basis unavailable, and the
  // samples are why.
  if (report.non_finite_samples) {
    items.push_back(item("True peak", Status::skip, plain_expected,
                         std::string(non_finite_unmeasured), std::string(non_finite_note)));
    return;
  }
  if (report.basis == loudness::Basis::unavailable) {
    items.push_back(item("True peak", Status::skip, plain_expected,
                         std::string(analysis_incomplete), report.basis_error.value_or("")));
    return;
  }
  if (!report.true_peak_dbtp) {
    items.push_back(item("True peak", Status::skip, plain_expected, "not measured"));
    return;
  }
  const double peak = *report.true_peak_dbtp;
  // The 5.1 renders and the renderer report state one decimal; the 7.1.4 render and the source
  // PCM show two.
  const bool on_51 = on_51_basis(report.basis);
  const int decimals = on_51 ? 1 : 2;
  Status status = Status::pass;
  // The comparison uses the unrounded value, and the limit itself passes. Either flag lowers an
  // overshoot to a warning, but only the advisory one also marks the expected text.
  if (peak > limit) {
    status = spec.true_peak_warn_only ? Status::warn : Status::fail;
    if (spec.true_peak_advisory) status = Status::warn;
  }
  std::string note = basis_note(report);
  // Rounding can hide the overshoot: a peak of -0.96 against a limit of -1.0 is shown as "-1.0
  // dBTP" beside a fail or a warning, so the note adds "-0.9600 dBTP". Other bases are shown with
  // 2 decimals and get no such addition.
  if (on_51 && peak > limit && text::format_fixed(peak, 1) == text::format_fixed(limit, 1)) {
    note = fmt::format(
        "{} Unrounded true peak: {} dBTP; exceeds the threshold before display rounding.", note,
        text::format_fixed(peak, 4));
  }
  items.push_back(item(
      "True peak", status, plain_expected + std::string(advisory_suffix(spec.true_peak_advisory)),
      fmt::format("{} dBTP", text::format_fixed(peak, decimals)), std::move(note)));
}

// 17.
void add_integrated_loudness(const Context& c, std::vector<CheckItem>& items) {
  if (!c.spec.integrated_window) return;
  const spec::LoudnessWindow window = *c.spec.integrated_window;
  const double tolerance = c.spec.loudness_tolerance_lu;
  const std::string tolerance_text =
      tolerance > 0 ? fmt::format(" (±{})", tolerance) : std::string();
  // A window may be open below, with a low end of −∞, and is then written as an upper limit only.
  // The tolerance appears in the text only when it is above 0.
  const std::string window_text =
      std::isfinite(window.low)
          ? fmt::format("{} … {} LUFS{}", text::format_fixed(window.low, 0),
                        text::format_fixed(window.high, 0), tolerance_text)
          : fmt::format("≤ {} LUFS{}", text::format_fixed(window.high, 0), tolerance_text);
  const std::string advisory = window_text + " (advisory)";
  if (c.loudness && c.loudness->non_finite_samples) {
    items.push_back(item("Integrated loudness", Status::skip, window_text,
                         std::string(non_finite_unmeasured), std::string(non_finite_note)));
    return;
  }
  if (c.loudness && c.loudness->basis == loudness::Basis::unavailable) {
    items.push_back(item("Integrated loudness", Status::skip, advisory,
                         std::string(analysis_incomplete), c.loudness->basis_error.value_or("")));
    return;
  }
  if (!c.loudness || !c.loudness->integrated_lufs) {
    items.push_back(item("Integrated loudness", Status::skip, window_text, "not measured"));
    return;
  }
  const double integrated = *c.loudness->integrated_lufs;
  // The tolerance widens both ends: a window up to -18 with a tolerance of 0.2 admits -17.9 and
  // warns at -17.7. A miss never fails on this row. With a tolerance the figure is shown with 2
  // decimals, since 1 can be too coarse to tell which side of the widened limit it is on.
  const bool inside = window.low - tolerance <= integrated && integrated <= window.high + tolerance;
  items.push_back(
      item("Integrated loudness", inside ? Status::pass : Status::warn, advisory,
           fmt::format("{} LUFS", text::format_fixed(integrated, tolerance == 0 ? 1 : 2)),
           basis_note(*c.loudness)));
}

// 18 and 19.
void add_stereo_rows(const Context& c, std::vector<CheckItem>& items) {
  constexpr std::string_view gapless =
      "gapless album boundaries (half-frame) are a project-level check - align the full album "
      "in your DAW";
  constexpr double alignment_ms = 50.0;
  const std::string alignment_expected = fmt::format("within {} ms (advisory)", alignment_ms);
  double tolerance_ms = 41.7;
  std::string duration_expected = fmt::format("within {} ms (advisory)", tolerance_ms);
  // A tolerance stated by the spec replaces the default, and the text then drops the word
  // advisory. The value `same_duration_ms` is compared exactly because it is a constant that
  // selects the wording; the test below uses it as a number like any other.
  if (const auto stated = c.spec.stereo_duration_tolerance_ms) {
    tolerance_ms = *stated;
    duration_expected = *stated == spec::same_duration_ms ? "same duration (within one sample)"
                                                          : fmt::format("within {} ms", *stated);
  }

  if (const auto* measured = std::get_if<SyncMeasured>(&c.sync_input)) {
    const sync::SyncReport& sync = measured->report.get();
    // The sign of the offset matters only for the text: +60 ms and -60 ms both warn, and exactly
    // 50 ms passes.
    const bool aligned = std::abs(sync.offset_ms) <= alignment_ms;
    items.push_back(
        item("Stereo alignment", aligned ? Status::pass : Status::warn, alignment_expected,
             fmt::format("{} ms, correlation {}", text::format_signed_fixed(sync.offset_ms, 1),
                         text::format_fixed(sync.peak_correlation, 3)),
             aligned ? std::string(gapless)
                     : fmt::format("Sony: 50ms phase alignment tolerance, may be subject to "
                                   "rejection; {}",
                                   gapless)));
    // The difference is judged in milliseconds and shown in seconds: with the default tolerance,
    // -45 ms warns and reads "-0.045 s".
    const bool same = tolerance_ms >= std::abs(sync.duration_delta_ms);
    items.push_back(
        item("Duration match", same ? Status::pass : Status::warn, duration_expected,
             fmt::format("{} s", text::format_signed_fixed(sync.duration_delta_ms / 1000.0, 3)),
             same ? std::string(gapless)
                  : fmt::format("Dolby: duration MUST match stereo deliverable (end silence < 1 "
                                "frame); {}",
                                gapless)));
    return;
  }

  // Without a measurement both rows are still listed and share one reason. `SyncMeasured` has
  // returned above, so the last branch is reached by `SyncFailed` only.
  std::string_view actual = "not measured";
  std::string why;
  if (std::holds_alternative<SyncNoReference>(c.sync_input)) {
    actual = "not analyzed";
    why = "no stereo reference (pass --stereo-ref)";
  } else if (std::holds_alternative<SyncWeakCorrelation>(c.sync_input)) {
    why = "correlation too weak - is this the right stereo master?";
  } else if (const auto* non_finite = std::get_if<SyncNonFinite>(&c.sync_input)) {
    actual = non_finite_unmeasured;
    why = sync::non_finite_text(non_finite->input);
  } else {
    why = "stereo comparison failed - see warning";
  }
  const std::string note = fmt::format("{}; {}", why, gapless);
  items.push_back(
      item("Stereo alignment", Status::skip, alignment_expected, std::string(actual), note));
  items.push_back(
      item("Duration match", Status::skip, duration_expected, std::string(actual), note));
}

// 20.
void add_dialnorm(const Context& c, std::vector<CheckItem>& items) {
  const std::string expected = "present & consistent";
  if (!c.probe.dbmd) {
    items.push_back(item("Dialnorm", Status::skip, expected, "no dbmd chunk"));
  } else if (c.probe.dbmd->dialnorm_db) {
    items.push_back(
        item("Dialnorm", Status::pass, expected, fmt::format("{} dB", *c.probe.dbmd->dialnorm_db)));
  } else {
    items.push_back(item("Dialnorm", Status::skip, expected, "dbmd present", c.probe.dbmd->note));
  }
}

std::string_view verdict_text(authenticity::AuthenticityVerdict verdict) {
  switch (verdict) {
    case authenticity::AuthenticityVerdict::likely_discrete:
      return "Likely discrete";
    case authenticity::AuthenticityVerdict::inconclusive:
      return "Inconclusive";
    case authenticity::AuthenticityVerdict::likely_synthetic:
      return "Likely synthetic";
  }
  // Reached only by a value outside the enumerators, which then reads as no verdict either way.
  return "Inconclusive";
}

// 21.
void add_authenticity(const Context& c, std::vector<CheckItem>& items) {
  const std::string expected = "discrete height bed";
  constexpr std::string_view name = "Spatialization authenticity";
  if (const auto* failed = std::get_if<AuthFailed>(&c.auth)) {
    items.push_back(
        item(name, Status::skip, expected, fmt::format("analysis failed — {}", failed->message)));
    return;
  }
  if (std::holds_alternative<AuthNotMeasured>(c.auth)) {
    items.push_back(item(name, Status::skip, expected, "not measured"));
    return;
  }
  if (std::holds_alternative<AuthNonFinite>(c.auth)) {
    items.push_back(item(name, Status::skip, expected, std::string(non_finite_unmeasured),
                         "no authenticity score is taken over NaN or infinite samples"));
    return;
  }
  // The three cases above have returned, so a null pointer here means `AuthNotRequested`, the one
  // alternative left beside a measurement.
  const auto* measured = std::get_if<AuthMeasured>(&c.auth);
  if (measured == nullptr) {
    items.push_back(item(name, Status::skip, expected, "not requested"));
    return;
  }
  const authenticity::AuthenticityReport& report = measured->report.get();
  std::string actual =
      fmt::format("{}/100 · {} · coh {}", report.score, verdict_text(report.verdict),
                  text::format_fixed(report.height_coherence, 2));
  // No verdict fails this row: the thresholds are provisional, so even a synthetic reading only
  // warns.
  switch (report.verdict) {
    case authenticity::AuthenticityVerdict::likely_discrete:
      items.push_back(item(name, Status::pass, expected, std::move(actual)));
      break;
    case authenticity::AuthenticityVerdict::inconclusive:
      items.push_back(item(name, Status::warn, expected, std::move(actual),
                           "inconclusive (provisional thresholds)"));
      break;
    case authenticity::AuthenticityVerdict::likely_synthetic:
      items.push_back(item(name, Status::warn, expected, std::move(actual),
                           "likely synthetic (provisional thresholds - not auto-Fail)"));
      break;
  }
}

bool is_name_char(char32_t ch) {
  return (ch >= U'A' && ch <= U'Z') || (ch >= U'a' && ch <= U'z') || (ch >= U'0' && ch <= U'9') ||
         ch == U'_';
}

// The first character outside [A-Za-z0-9_] of name[from, to): the character and its byte offset
// in the whole name.
std::optional<std::pair<char32_t, std::size_t>> first_bad_char(std::string_view name,
                                                               std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to;) {
    // Steps by whole characters, so a character of several bytes is tested and reported as one.
    // The offset counts bytes from 0: in "my mix.wav" the space is found at 2.
    const text::DecodedChar ch = text::decode_char(name, at);
    if (!is_name_char(ch.value)) return std::pair{ch.value, at};
    at += ch.len;
  }
  return std::nullopt;
}

// Counts decoded characters and not bytes: "é" as one code point takes 2 bytes in UTF-8 and counts
// as 1 against the length limit.
std::size_t char_count(std::string_view name) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < name.size(); at += text::decode_char(name, at).len)
    ++count;
  return count;
}

// 22.
void add_file_naming(const Context& c, std::vector<CheckItem>& items) {
  const spec::LabelRules* rules = c.spec.label_rules;
  std::string expected = "stem [A-Za-z0-9_] + .ext";
  if (rules != nullptr && rules->max_name_chars)
    expected += fmt::format(", ≤ {} chars", *rules->max_name_chars);
  // The row is listed as skipped when the spec has no label rules or the name is not available as
  // text. Below this point `rules` is not null.
  if (!c.file_name || rules == nullptr) {
    items.push_back(item("File naming", Status::skip, expected, "not analyzed"));
    return;
  }
  const std::string_view name = *c.file_name;
  // The checks do not stop at the first hit: where a leading underscore is barred, "_my mix.wav"
  // is listed for its underscore and for its space. Within the stem, and within the extension,
  // only the first bad character is named.
  std::vector<std::string> violations;
  if (rules->max_name_chars) {
    const std::size_t count = char_count(name);
    if (count > *rules->max_name_chars)
      violations.push_back(
          fmt::format("length {} chars exceeds max {}", count, *rules->max_name_chars));
  }
  if (rules->no_leading_underscore && name.starts_with('_'))
    violations.emplace_back("leading underscore");
  // The last dot splits the name, so an earlier one belongs to the stem and is a bad character
  // there: "mix.v2.wav" is reported at position 3. Without a dot the whole name is the stem, and a
  // missing extension is no violation.
  const std::size_t dot = name.rfind('.');
  const std::size_t stem_end = dot == std::string_view::npos ? name.size() : dot;
  if (const auto bad = first_bad_char(name, 0, stem_end)) {
    violations.push_back(fmt::format("invalid char {} at position {}",
                                     text::debug_quote_char(bad->first), bad->second));
  }
  if (dot != std::string_view::npos) {
    if (const auto bad = first_bad_char(name, dot + 1, name.size())) {
      violations.push_back(fmt::format("invalid char {} in extension at position {}",
                                       text::debug_quote_char(bad->first), bad->second));
    }
  }
  if (violations.empty()) {
    items.push_back(item("File naming", Status::pass, expected, std::string(name)));
    return;
  }
  std::string note(rules->mask);
  // The spec's id changes only the wording of the note, not the verdict; a spec with another id
  // shows its mask alone.
  if (c.spec.id == "sony-music") {
    note = fmt::format(
        "Sony §5.1.1 / §5.2.2: only letters a-z, numbers 0-9, and underscores (CamelCase "
        "replaces spaces); mask: {}",
        rules->mask);
  } else if (c.spec.id == "umg-atmos") {
    note = fmt::format("UMG §3.1: stem [A-Za-z0-9_], no leading underscore, ≤ {} chars; mask: {}",
                       rules->max_name_chars.value_or(120), rules->mask);
  }
  items.push_back(item("File naming", Status::warn, expected,
                       fmt::format("{} ({})", name, fmt::join(violations, "; ")), std::move(note)));
}

// 23.
void add_damf_package(const Context& c, std::vector<CheckItem>& items) {
  const std::string expected = ".atmos file alongside the ADM BWF (96 kHz delivery)";
  constexpr std::string_view name = "DAMF package";
  // The cases run from not applicable to the state of the folder: a rate up to 48 kHz needs no
  // package, so the folder matters only above it. An unreadable folder is skipped and not warned
  // about, since a missing package cannot be told from an unseen one.
  if (c.spec.label_rules == nullptr) {
    items.push_back(item(name, Status::skip, expected, "not analyzed"));
  } else if (c.probe.sample_rate <= 48000) {
    items.push_back(item(name, Status::skip, expected,
                         fmt::format("{} Hz ≤ 48 kHz", c.probe.sample_rate),
                         "Sony does not require a DAMF set for 44.1/48 kHz deliveries (5.2.3.2)"));
  } else if (c.damf == DamfPresence::absent) {
    items.push_back(item(name, Status::warn, expected, ".atmos package missing",
                         "96 kHz delivery requires DAMF package (UMG: when natively created in "
                         "96 kHz; Sony §5.2.3.2)"));
  } else if (c.damf == DamfPresence::unreadable) {
    items.push_back(item(name, Status::skip, expected, "folder not readable"));
  } else {
    items.push_back(item(name, Status::pass, expected, ".atmos package present"));
  }
}

std::string_view gap_text(timecode::FrameRateGap gap) {
  switch (gap) {
    case timecode::FrameRateGap::no_damf:
      return "no .atmos master alongside";
    case timecode::FrameRateGap::offset_mismatch:
      return ".atmos master offset does not match this ADM";
    case timecode::FrameRateGap::no_fps_line:
      return ".atmos master has no fps line";
    case timecode::FrameRateGap::dbmd_unspecified:
      return "dbmd frame rate is unspecified";
  }
  return "no .atmos master alongside";
}

// 24.
void add_timecode(Context& c, std::vector<CheckItem>& items) {
  if (!c.spec.timecode_fps) return;
  const double rate = *c.spec.timecode_fps;
  const bool advisory = c.spec.timecode_advisory;
  const std::string rate_written = fmt::format("{} fps", rate_text(rate));
  const std::string expected = rate_written + std::string(advisory_suffix(advisory));
  constexpr std::string_view name = "Timecode frame rate";
  // Reads the master, or takes the reading already kept in the context, which is why the context
  // is not const here. The early return above spares that read for a spec without a timecode rule.
  const timecode::FrameRateReading& reading = c.frame_rate();
  if (const auto* found = std::get_if<timecode::Found>(&reading)) {
    // Far tighter than the 0.001 of the film row: a reading of 23.976 does not match 24/1.001,
    // which is 0.000024 away. Only floating-point error is allowed for.
    const bool same = std::abs(found->fps - rate) < 1e-9;
    items.push_back(item(name, same ? Status::pass : failing(advisory), expected,
                         fmt::format("{} fps", rate_text(found->fps)),
                         fmt::format("source: {}", frame_rate_source(found->source))));
    return;
  }
  if (const auto* missing = std::get_if<timecode::Missing>(&reading)) {
    std::string note(gap_text(missing->reason));
    // Without a known start nothing speaks for or against the rate, and the row stays a warning.
    Status status = Status::warn;
    if (missing->adm_start) {
      // A start on a whole frame of the expected rate does not refute it; any other start does.
      const double start = *missing->adm_start;
      note +=
          fmt::format(" (adm start {}s, refutes {})", text::format_fixed(start, 5), rate_written);
      // The start is turned into frames of the expected rate. At 24 fps, 1.5 s is 36 frames and
      // fits, so the row only warns; 1.51 s is 36.24 frames, and the row fails, or warns if
      // advisory. The 0.0001 of a frame absorbs rounding, and a start that is not finite never
      // counts as lying on a frame.
      const double frames = start * rate;
      const bool on_frame = std::isfinite(start) && std::isfinite(rate) && rate > 0 &&
                            std::abs(frames - std::round(frames)) <= 0.0001;
      status = on_frame ? Status::warn : failing(advisory);
    }
    items.push_back(item(name, status, expected, "unreadable", std::move(note)));
    return;
  }
  items.push_back(item(name, Status::skip, expected, "not an ADM BWF",
                       "no timecode concept for non-ADM WAVs (see quelt-engine timecode)"));
}

}  // namespace

// Gives no row when there is no loudness report or when it records no such samples. Otherwise the
// row fails whatever the spec says. The loudness and peak rows are merely skipped in that case, so
// this is the row in which the fault shows.
std::optional<CheckItem> non_finite_row(const std::optional<loudness::LoudnessReport>& loudness) {
  if (!loudness || !loudness->non_finite_samples) return std::nullopt;
  return item("Non-finite samples", Status::fail, "no NaN or infinite samples",
              non_finite::text(*loudness->non_finite_samples),
              "a float file that holds NaN or infinity is a broken deliverable; no loudness or "
              "peak figure is taken over these samples");
}

// Builds the list that the film stage later edits by name. The order of the calls is the order of
// the rows. Some calls add no row when the spec has no such rule, and `add_stereo_rows` adds two,
// so a row must be found by its name and not by its position. Only `add_timecode` takes the
// context as mutable, because it may fill the cached frame rate.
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
  add_file_size(context, items);
  add_silent_objects(context, items);
  add_height_content(context, items);
  // Placed just ahead of the peak and loudness rows, which such samples leave skipped, so that the
  // reason is read before its effect.
  if (auto row = non_finite_row(context.loudness)) items.push_back(std::move(*row));
  add_true_peak(context, items);
  add_integrated_loudness(context, items);
  add_stereo_rows(context, items);
  add_dialnorm(context, items);
  add_authenticity(context, items);
  add_file_naming(context, items);
  add_damf_package(context, items);
  add_timecode(context, items);
  return items;
}

}  // namespace quelt::check::engine
