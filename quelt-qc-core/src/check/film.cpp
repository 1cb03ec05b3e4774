// The film and TV stage of the check engine: the music rows adjusted to film practice (a missing
// LFE, a picture-timecode start or binaural render modes are no faults in film), then the rows a
// film platform judges. And the ADM-BWF-only row of distributors that take nothing else.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "check/engine.hpp"
#include "riff/riff.hpp"
#include "text/number.hpp"
#include "wav/wav.hpp"

namespace quelt::check::engine {
namespace {

constexpr double ntsc_film_fps = 23.976023976023978;   // 24/1.001
constexpr double ntsc_video_fps = 29.970029970029973;  // 30/1.001

// How a picture rate is named: the NTSC rates by their customary short forms.
std::string frame_rate_label(double fps) {
  // The tolerance lets a rate written as 23.976 match 24/1.001, which is 0.000024 away, while 24
  // itself, 0.024 away, does not match. Without the second form 30/1.001 would read "29.970",
  // since `rate_text` gives 3 decimals.
  if (std::abs(fps - ntsc_film_fps) < 0.001) return "23.976";
  if (std::abs(fps - ntsc_video_fps) < 0.001) return "29.97";
  return rate_text(fps);
}

bool on_51(const std::optional<loudness::LoudnessReport>& report) {
  return report && on_51_basis(report->basis);
}

// Finds rows by the exact names that `adm_bwf_rows` gives them, so renaming a row there silently
// ends its rewrite here. Rows are changed in place and none is added or removed; a row with
// another name passes through untouched. The rewrites that soften a warning look at the status
// first, so that a row skipped for want of data keeps its own reason.
void rewrite_rows(const Context& c, const spec::FilmRules& rules, std::vector<CheckItem>& items) {
  for (CheckItem& row : items) {
    if (row.name == "True peak") {
      // Without a ceiling the row is skipped whatever it held, a fail against the spec's own limit
      // included.
      if (!rules.true_peak_max_dbtp) {
        row.status = Status::skip;
        row.expected = "no published film true-peak ceiling";
        row.note = "informational: this platform's film Atmos spec sets no true-peak limit";
      } else if (!on_51(c.loudness) && row.status != Status::skip) {
        // A row that was already skipped does not get here and keeps its reason. Otherwise the
        // verdict is withdrawn but the value stays, and the old note, which may name the
        // measurement basis, follows the new one.
        row.status = Status::skip;
        row.note = fmt::format(
            "informational: the platform measures true peak on a 5.1 render and this value is "
            "not on one. {}",
            row.note);
      }
    } else if (row.name == "Bit depth") {
      if (rules.requires_24_bit) {
        row.expected = "24-bit";
        // Turns the row into a fail even if the spec's own bit-depth rule passed it: 32-bit passes
        // a minimum of 24 in `add_bit_depth` but fails here. A depth of 0 is unknown and leaves
        // the skipped row as it is.
        const std::uint16_t bits = c.probe.bits_per_sample;
        if (bits != 0 && bits != 24) row.status = Status::fail;
      }
    } else if (row.name == "LFE channel") {
      // The actual text is compared with the one `add_lfe_channel` writes, so both must change
      // together. A bed with several LFE channels is a warning there and stays one.
      if (row.status == Status::fail && row.actual == "no LFE in bed") {
        row.status = Status::skip;
        row.expected = "0 or 1";
        row.note =
            "informational: an LFE-less bed (5.0, 7.0 ...) is valid for film; confirm it is "
            "intended";
      }
    } else if (row.name == "Channel count") {
      row.expected = "<= 128 (Dolby Atmos master)";
    } else if (row.name == "Silent objects") {
      if (row.status == Status::warn) {
        row.status = Status::skip;
        row.note = "informational: no film/TV platform rule on empty objects; listed for cleanup";
      }
    } else if (row.name == "Height content") {
      if (row.status == Status::warn) {
        row.status = Status::skip;
        row.note = "informational: no film/TV platform rule on height content";
      }
    } else if (row.name == "Programme start") {
      if (row.status == Status::warn) {
        row.status = Status::skip;
        row.expected = "starts on the first frame of picture (informational)";
        row.note =
            "informational: film masters often start at their picture timecode. Apple wants one "
            "long-play file aligned to the first frame of picture with leader and sync pop "
            "removed; check it against the picture.";
      }
    } else if (row.name == "Binaural metadata") {
      row.expected = "optional for film/TV (headphone and AC-4 immersive stereo renders)";
      // Warnings reach this point because `add_binaural` keeps them for a spec with film rules.
      if (row.status == Status::warn) {
        row.status = Status::pass;
        row.note = "no film/TV platform requires binaural render modes";
      }
    }
  }
}

// Called only for files that `is_proper_adm_wav` has refused: a WAVE file with just one of the two
// chunks gets the same text as one with neither, and any container other than WAVE is named as a
// coded MP4.
std::string_view not_a_master(const probe::QcProbe& probe) {
  return probe.container == probe::ProbeContainer::wav ? "WAV without ADM (chna/axml)"
                                                       : "coded MP4 (not a master)";
}

// Decides whether the file is of the kind the platform takes. `requires_24_bit` serves as the
// switch: without it no format is demanded, so missing ADM chunks are no fault and the function
// returns before the test that adds a failing row.
void gate_format(const Context& c, const spec::FilmRules& rules, std::vector<CheckItem>& items) {
  if (!rules.requires_24_bit) {
    drop_bit_depth_rows(items);
    for (CheckItem& row : items) {
      if (row.name == "ADM metadata" && row.status == Status::fail) {
        row.status = Status::skip;
        row.note = "informational: this platform publishes no format requirement";
      }
    }
    return;
  }
  if (is_proper_adm_wav(c.probe)) return;
  items.insert(items.begin(),
               item("Deliverable format", Status::fail, "ADM BWF (Dolby Atmos home master)",
                    std::string(not_a_master(c.probe)),
                    "film/TV platforms take the ADM BWF print master (Netflix also IAB in IMF, "
                    "which QC does not read)"));
}

void add_container_rows(const Context& c, const spec::FilmRules& rules,
                        std::vector<CheckItem>& items) {
  const probe::QcProbe& p = c.probe;
  const bool wav = p.container == probe::ProbeContainer::wav;
  if (rules.container_note && wav && p.has_axml) {
    items.push_back(item("Delivery container", Status::warn,
                         "IAB in IMF (SMPTE ST 2067-201 Level 0)", "ADM BWF",
                         std::string(*rules.container_note)));
  }
  if (rules.max_bed_channels && p.has_axml) {
    std::string expected = fmt::format("≤ {}", *rules.max_bed_channels);
    const std::size_t beds = p.beds.size();
    // A layout that did not parse leaves `beds` empty, and 0 channels would pass any limit, so
    // this case is taken out first. Otherwise the limit itself passes: with 10 allowed, 11 is the
    // first count to fail.
    if (layout_unparsed(p)) {
      items.push_back(unparsed_layout_row(p, "Bed channels", std::move(expected)));
    } else {
      items.push_back(item("Bed channels",
                           beds > *rules.max_bed_channels ? Status::fail : Status::pass,
                           std::move(expected), fmt::format("{} bed ch", beds)));
    }
  }
  if (wav && rules.rf64_required && p.has_axml) {
    constexpr std::string_view expected = "BWF-RF64 (.wav)";
    // `is_rf64` is asked before the form, and an unset form is then named RF64. In a file that is
    // not RF64, an unset form compares unequal to W64 and ends in the last branch, which skips the
    // row and does not fail it.
    if (p.is_rf64) {
      // BW64 is RF64's layout under another magic: it counts as RF64 and is named as itself.
      items.push_back(item("RF64 container", Status::pass, std::string(expected),
                           std::string(riff::form_name(p.form.value_or(riff::Form::rf64)))));
    } else if (p.form == riff::Form::w64) {
      items.push_back(
          item("RF64 container", Status::fail, std::string(expected), "W64",
               fmt::format("a Wave64 file is neither BWF nor RF64; {}", wav::wave64_remedy)));
    } else {
      items.push_back(
          item("RF64 container", Status::skip, std::string(expected), "plain RIFF WAVE",
               "informational: Prime Video's page names RF64, but the Dolby Atmos Renderer writes "
               "files under 4 GB as plain RIFF; confirm with Prime if a delivery is bounced"));
    }
  }
}

// Appends the row that compares the file's timecode rate with the platform's picture rates. The
// context is not const because `frame_rate` keeps its first reading there; if `add_timecode` has
// asked already, the master is not read again.
void add_picture_rate(Context& c, const spec::FilmRules& rules, std::vector<CheckItem>& items) {
  std::vector<std::string> labels;
  for (double fps : rules.frame_rates)
    labels.push_back(frame_rate_label(fps));
  const std::string expected = fmt::format("{} fps, matching picture{}", fmt::join(labels, " / "),
                                           advisory_suffix(rules.frame_rate_advisory));
  constexpr std::string_view name = "Timecode frame rate";
  const timecode::FrameRateReading& reading = c.frame_rate();
  if (const auto* found = std::get_if<timecode::Found>(&reading)) {
    // Uses the tolerance of `frame_rate_label`: 23.976 matches a listed 24/1.001, while 24 against
    // that rate alone fails, or warns on an advisory row.
    const bool listed = std::ranges::any_of(
        rules.frame_rates, [&](double fps) { return std::abs(fps - found->fps) < 0.001; });
    items.push_back(item(name, listed ? Status::pass : failing(rules.frame_rate_advisory), expected,
                         fmt::format("{} fps", frame_rate_label(found->fps)),
                         fmt::format("source: {}; QC cannot see the picture, so confirm it matches",
                                     frame_rate_source(found->source))));
  } else if (std::holds_alternative<timecode::Missing>(reading)) {
    items.push_back(item(name, Status::skip, expected, "unreadable",
                         "no frame rate in dbmd and no matching .atmos master alongside; confirm "
                         "it matches the picture"));
  } else {
    items.push_back(item(name, Status::skip, expected, "not an ADM BWF"));
  }
}

// The integrated loudness of a usable report: one on a render basis with a value.
std::optional<double> programme_loudness(const std::optional<loudness::LoudnessReport>& report) {
  if (!report || report->basis == loudness::Basis::unavailable) return std::nullopt;
  return report->integrated_lufs;
}

void add_loudness_rows(const Context& c, const spec::FilmRules& rules,
                       std::vector<CheckItem>& items) {
  // Empty when the basis is unavailable, even if the report holds a figure. A value here therefore
  // proves that `c.loudness` is set, and the branches below dereference it without another test.
  const std::optional<double> integrated = programme_loudness(c.loudness);
  // Such samples leave no figure, and on a master the basis unavailable too: they are the reason.
  const bool non_finite = c.loudness && c.loudness->non_finite_samples;
  const bool basis_unavailable =
      !non_finite && c.loudness && c.loudness->basis == loudness::Basis::unavailable;

  // This row is skipped whatever was measured. A programme figure is quoted when there is one;
  // otherwise the more specific reason wins, NaN or infinite samples ahead of an unavailable
  // basis.
  std::string dialogue_actual = "not measured";
  if (integrated) {
    dialogue_actual =
        fmt::format("not measured (full programme {} LUFS)", text::format_fixed(*integrated, 1));
  } else if (non_finite) {
    dialogue_actual = std::string(non_finite_unmeasured);
  } else if (basis_unavailable) {
    dialogue_actual = std::string(analysis_incomplete);
  }
  items.push_back(item(
      "Dialogue loudness", Status::skip, std::string(rules.dialogue_rule),
      std::move(dialogue_actual),
      "QC has no speech gate, so it cannot measure dialogue-gated loudness. Measure with Dolby "
      "Media Meter (Dialogue Intelligence) or another speech-gated meter on the 5.1 render. The "
      "full-programme figure is shown for orientation only."));

  if (rules.programme_window) {
    const std::string expected(rules.programme_rule);
    constexpr std::string_view name = "Programme loudness";
    if (integrated) {
      const std::string actual = fmt::format("{} LUFS", text::format_fixed(*integrated, 1));
      const std::string note(loudness::measurement_note(*c.loudness).value_or(""));
      const spec::LoudnessWindow window = *rules.programme_window;
      // The basis is judged before the window: a figure that is not on a 5.1 render gets no
      // verdict, even if it lies inside. Both ends of the window pass, and no tolerance is added.
      // With a window of -29 to -25, a 5.1 figure of -24.8 warns when the programme figure decides
      // and is otherwise skipped, never failed.
      if (!on_51_basis(c.loudness->basis)) {
        items.push_back(item(name, Status::skip, expected, actual,
                             fmt::format("informational: the platform measures on a 5.1 render "
                                         "and this value is not on one. {}",
                                         note)));
      } else if (window.low <= *integrated && *integrated <= window.high) {
        items.push_back(item(name, Status::pass, expected, actual, note));
      } else if (rules.programme_decides) {
        items.push_back(item(name, Status::warn, expected, actual, note));
      } else {
        items.push_back(item(name, Status::skip, expected, actual,
                             fmt::format("outside this window, but the platform's "
                                         "dialogue-gated route can still decide (QC cannot "
                                         "measure it), so this is not judged. {}",
                                         note)));
      }
    } else if (non_finite) {
      items.push_back(item(name, Status::skip, expected, std::string(non_finite_unmeasured),
                           std::string(non_finite_note)));
    } else if (basis_unavailable) {
      items.push_back(item(name, Status::skip, expected, std::string(analysis_incomplete),
                           c.loudness->basis_error.value_or("")));
    } else {
      items.push_back(item(name, Status::skip, expected, "not measured"));
    }
  }

  if (rules.loudness_range_max_lu) {
    const double max = *rules.loudness_range_max_lu;
    const std::string expected = fmt::format("≤ {} LU", text::format_fixed(max, 0));
    constexpr std::string_view name = "Loudness range";
    // The range is optional on its own, so a report with an integrated figure may still lack it. A
    // range over the limit warns at most, and the limit itself passes.
    if (c.loudness && c.loudness->loudness_range_lu) {
      const double range = *c.loudness->loudness_range_lu;
      std::string actual = fmt::format("{} LU", text::format_fixed(range, 1));
      if (on_51_basis(c.loudness->basis)) {
        items.push_back(
            item(name, range > max ? Status::warn : Status::pass, expected, std::move(actual)));
      } else {
        items.push_back(item(name, Status::skip, expected, std::move(actual),
                             "informational: not measured on a 5.1 render"));
      }
    } else if (non_finite) {
      items.push_back(item(name, Status::skip, expected, std::string(non_finite_unmeasured),
                           std::string(non_finite_note)));
    } else {
      items.push_back(item(name, Status::skip, expected, "not measured"));
    }
  }
}

}  // namespace

// Expects the rows of `adm_bwf_rows` in `items`. The rewrites come first because they work on
// those rows in place; `gate_format` then sees the rewritten statuses and may put its row in
// front. The remaining rows are appended, so the order of these calls is also the order in which
// container, picture rate and loudness rows appear.
void apply_film_rules(Context& context, const spec::FilmRules& rules,
                      std::vector<CheckItem>& items) {
  rewrite_rows(context, rules, items);
  gate_format(context, rules, items);
  add_container_rows(context, rules, items);
  drop_skipped_stereo_rows(items);
  add_picture_rate(context, rules, items);
  add_loudness_rows(context, rules, items);
}

// Does nothing for a spec without the flag or for a WAVE file with both ADM chunks. Otherwise its
// row goes first, and the rows already there keep their verdicts.
void apply_adm_bwf_only(const Context& context, std::vector<CheckItem>& items) {
  if (!context.spec.adm_bwf_only || is_proper_adm_wav(context.probe)) return;
  items.insert(items.begin(), item("Deliverable format", Status::fail, "BWF ADM (24-bit LPCM)",
                                   std::string(not_a_master(context.probe)),
                                   "this platform takes the ADM BWF master only"));
}

}  // namespace quelt::check::engine
