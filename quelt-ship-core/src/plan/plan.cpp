/*
 * Judges whether one master may be delivered under a profile and lays out the files of that
 * delivery. build_plan passes a single Plan by reference through the gates: usable_analysis ends
 * the run at its first blocker, while the later gates add theirs to the same list, so several
 * problems show up in one pass. DAMF entries and warnings are gathered in a DamfOutcome and
 * appended after the master's entry and the QC warnings. The output state is read off the blocker
 * list once the last gate has run. The word and text functions then turn roles, blockers, warnings
 * and states into strings, by enum value or by variant index.
 */
#include "plan/plan.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>

#include "fs/fs.hpp"
#include "paths/paths.hpp"
#include "text/debug.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"
#include "timecode/timecode.hpp"
#include "visit/visit.hpp"
#include "wav/wav.hpp"

namespace quelt::ship::plan {
namespace {

// Sent as a warning and not as a blocker: it is raised only for a set whose timing has already
// matched, so the stem is a second hint and not the test.
constexpr std::string_view stem_differs_message =
    "damf stem differs from source stem (offset matched; verify it is the same session)";

// Returns a pointer into the caller's vector, so the vector must stay alive and unchanged while
// the result is in use. If several analyses have the same path, the first one wins.
const analysis::Analysis* analysis_for(const std::vector<analysis::Analysis>& analyses,
                                       const std::filesystem::path& source) {
  for (const auto& a : analyses) {
    if (paths::compare(a.probe.path, source) == 0) return &a;
  }
  return nullptr;
}

// Matches the item name exactly, and the first listed reading wins. An unlisted item gives
// nullopt, which the two callers treat differently: qc_evidence records it as raw, qc_gate passes
// over it.
std::optional<profile::WarnInterpretation> listed_interpretation(const profile::Profile& profile,
                                                                 std::string_view item) {
  for (const auto& reading : profile.warn_interpretations) {
    if (reading.check_item == item) return reading.interpretation;
  }
  return std::nullopt;
}

// Returns a pointer to the optional itself, so that null (not one of the optional fields) stays
// distinct from an optional that holds nothing. The pointer refers into the inputs.
const std::optional<fields::FieldPair>* optional_field(const PlanInputs& inputs,
                                                       profile::ProfileField field) {
  switch (field) {
    case profile::ProfileField::mixer_initials:
      return &inputs.mixer_initials;
    case profile::ProfileField::studio_location:
      return &inputs.studio_location;
    case profile::ProfileField::delivery_date:
      return &inputs.delivery_date;
    default:
      return nullptr;
  }
}

// A field counts as missing when its normalised text is empty after trimming, so a supplied value
// of nothing but blanks is missing too.
bool is_missing(const PlanInputs& inputs, profile::ProfileField field) {
  const auto empty = [](const fields::FieldPair& pair) {
    return text::trim(pair.normalised).empty();
  };
  switch (field) {
    case profile::ProfileField::artist:
      return empty(inputs.artist);
    case profile::ProfileField::product_title:
      return empty(inputs.product_title);
    case profile::ProfileField::track_title:
      return empty(inputs.track_title);
    default: {
      const auto* value = optional_field(inputs, field);
      // The order of the tests matters: the double dereference goes through the pointer and then
      // the optional, and both must be known to hold something first. A field that optional_field
      // does not know counts as missing, so a newly required field blocks until it has a case
      // there.
      return value == nullptr || !value->has_value() || empty(**value);
    }
  }
}

// The view borrows the pair's string, so the inputs must outlive whatever is built from it.
std::optional<std::string_view> normalised(const std::optional<fields::FieldPair>& pair) {
  if (!pair) return std::nullopt;
  return std::string_view(pair->normalised);
}

// The root folder, the master's file name and the DAMF stem are all derived from this one value,
// which keeps them in agreement on the normalised texts.
naming::NameInputs name_inputs(const PlanInputs& inputs) {
  return naming::NameInputs{
      .artist = inputs.artist.normalised,
      .product_title = inputs.product_title.normalised,
      .track_title = inputs.track_title.normalised,
      .product_number = normalised(inputs.product_number),
      .mixer_initials = normalised(inputs.mixer_initials),
      .studio_location = normalised(inputs.studio_location),
      .delivery_date = normalised(inputs.delivery_date),
      .track_no = inputs.track_no,
      .resubmission = inputs.resubmission,
  };
}

// Condenses the report into the record the plan carries. It lists each Warn item, also those the
// profile says nothing about, whereas qc_gate acts on listed items alone.
manifest::EntryQc qc_evidence(const verdict::CheckReport& report, const profile::Profile& profile) {
  manifest::EntryQc qc{.spec_id = report.spec_id,
                       .overall = std::string(verdict::status_text(report.overall())),
                       .fail_items = {},
                       .warn_items = {}};
  for (const auto& item : report.items) {
    if (item.status == verdict::Status::fail) qc.fail_items.push_back(item.name);
    if (item.status == verdict::Status::warn) {
      // Under a profile with no listed readings, such as umg_atmos, each Warn item ends up here as
      // "raw".
      const auto reading =
          listed_interpretation(profile, item.name).value_or(profile::WarnInterpretation::raw);
      qc.warn_items.push_back(
          {.name = item.name,
           .interpretation = std::string(profile::interpretation_word(reading))});
    }
  }
  return qc;
}

// The DAMF set of the folder, paired with the master by timing.
struct DamfOutcome {
  // Held apart from the plan because pair_candidates can tell only after its loop whether the
  // match was unique, and may then have to drop them again.
  std::vector<PlanEntry> entries;
  std::vector<PlanWarning> warnings;
};

// Turns one matched `.atmos` file and its companions into entries. The set's members are handled
// in the order given, and that order matters: the master entry receives the sibling destinations
// collected so far, so audio and metadata must precede the master in set.members.
void add_matched_set(const std::filesystem::path& candidate, const PlanInputs& inputs,
                     double adm_start, const std::string& new_stem,
                     const std::filesystem::path& damf_folder, DamfOutcome& out) {
  const auto set = damf::plan_set(candidate, inputs.source, new_stem);
  if (set.stem_differs) {
    out.warnings.emplace_back(RuleWarning{.subject = std::string(damf_subject),
                                          .message = std::string(stem_differs_message)});
  }
  // An absent sibling produces a warning each and no blocker; the members that were found are
  // still planned.
  for (const auto& name : set.missing_siblings) {
    out.warnings.emplace_back(RuleWarning{
        .subject = std::string(damf_subject),
        .message = fmt::format("damf_sibling_missing: {} is not beside {}; the delivered .atmos "
                               "would point at a missing file",
                               name, paths::display(candidate))});
  }
  // Both times hold the ADM start, because the caller passes just that number for a matched pair;
  // the second is not a separately read offset.
  const manifest::EntryPairing pairing{
      .damf_match = "matched", .adm_start_secs = adm_start, .damf_offset_secs = adm_start};
  std::vector<std::filesystem::path> sibling_dests;
  for (const auto& member : set.members) {
    // Master, audio and metadata share one role and dbmd alone has its own, so the role does not
    // tell the `.atmos` file from its audio and metadata.
    PlanEntry entry{.role = member.kind == damf::MemberKind::dbmd ? EntryRole::damf_atmos_dbmd
                                                                  : EntryRole::damf_atmos,
                    .source = member.source,
                    .dest = damf_folder / member.dest_name,
                    .bytes = member.bytes,
                    .pairing = pairing,
                    .sibling_dests = {},
                    .rewrite = std::nullopt};
    // The dbmd file is left out of the sibling list. The destination is copied here, before the
    // entry is moved from at the end of the loop.
    if (member.kind == damf::MemberKind::audio || member.kind == damf::MemberKind::metadata) {
      sibling_dests.push_back(entry.dest);
    }
    if (member.kind == damf::MemberKind::master) {
      entry.sibling_dests = sibling_dests;
      entry.rewrite = set.rewrite;
    }
    out.entries.push_back(std::move(entry));
  }
}

// Stamps the blocker with plan.profile, so build_plan must set that member before it calls the
// first gate.
void block(Plan& plan, Blocker blocker) {
  plan.blocked.push_back(GateBlocked{.blocker = std::move(blocker), .profile = plan.profile});
}

// The gates that stop the plan at once: source, analysis, verdict. Gives the analysis with a
// usable verdict, or null once the blocker is pushed.
const analysis::Analysis* usable_analysis(const std::vector<analysis::Analysis>& analyses,
                                          const PlanInputs& inputs, Plan& plan) {
  // Tested ahead of the analysis lookup, so that a vanished file is reported as a missing source
  // and not as missing QC evidence.
  if (!fs::size_of(inputs.source)) {
    block(plan, SourceMissing{});
    return nullptr;
  }
  const auto* analysis = analysis_for(analyses, inputs.source);
  if (analysis == nullptr) {
    block(plan, NoQcEvidence{.why = std::string(why_no_analysis)});
    return nullptr;
  }
  // The first half guards the dereference in the second. An overall Skip is treated like no report
  // at all. Because of this test, build_plan can dereference the report of a non-null result
  // without checking again.
  if (!analysis->report || analysis->report->overall() == verdict::Status::skip) {
    block(plan, NoQcEvidence{.why = std::string(why_no_verdict)});
    return nullptr;
  }
  return analysis;
}

// Every profile delivers the master under a .wav name: a Wave64 file must not travel under it.
// The header is read here, not taken from the analysis, so that the file about to be copied is
// the one judged.
void source_form_gate(const PlanInputs& inputs, Plan& plan) {
  const auto info = wav::open(inputs.source);
  // Blocks only when the header opens and its form is Wave64; a header that cannot be opened adds
  // no blocker at this point.
  if (info && info->form == riff::Form::w64) block(plan, SourceWave64{});
}

// QC failure, then the profile's reading of each Warn item. Gives the warnings of the reading.
std::vector<PlanWarning> qc_gate(const verdict::CheckReport& report,
                                 const profile::Profile& profile, Plan& plan) {
  // All failed items go into one QcFail, so two failures give a single blocker reading "QC Fail:
  // A, B". The function then carries on, so Warn items are read for a failed report as well.
  if (report.overall() == verdict::Status::fail) {
    QcFail fail;
    for (const auto& item : report.items) {
      if (item.status == verdict::Status::fail) fail.fail_items.push_back(item.name);
    }
    block(plan, std::move(fail));
  }
  std::vector<PlanWarning> warnings;
  for (const auto& item : report.items) {
    if (item.status != verdict::Status::warn) continue;
    const auto reading = listed_interpretation(profile, item.name);
    // The optional is compared directly with the enum value: an empty one equals neither value, so
    // an unlisted Warn passes without warning or blocker. A raw reading does the same.
    if (reading == profile::WarnInterpretation::expected_by_profile) {
      warnings.emplace_back(
          ExpectedByProfile{.qc_item_name = item.name,
                            .interpretation = std::string(profile::interpretation_word(*reading))});
    } else if (reading == profile::WarnInterpretation::defect_under_profile) {
      // Two records are needed because the blocker's text gives only the general reason, while the
      // warning names the item. Each defect adds its own blocker, and since that is NoQcEvidence
      // and not QcFail, overridable_by_allow_fail turns false.
      block(plan, NoQcEvidence{.why = std::string(why_defect)});
      warnings.emplace_back(
          Defect{.qc_item_name = item.name,
                 .interpretation = std::string(profile::interpretation_word(*reading))});
    }
  }
  return warnings;
}

// A profile that requires stereo evidence wants a sync measurement within its tolerance, or,
// without a stereo reference, the user's acknowledgement.
void stereo_gate(const PlanInputs& inputs, const analysis::Analysis& analysis,
                 const profile::Profile& profile, Plan& plan) {
  if (!profile.stereo_evidence_required) return;
  if (!inputs.stereo_ref) {
    // The acknowledgement counts only when no stereo reference was given. With a reference but no
    // sync measurement, the plan is blocked below even if the flag is set.
    if (!inputs.no_stereo_evidence_ack) block(plan, NoStereoEvidence{});
    return;
  }
  if (!analysis.sync) {
    block(plan, NoStereoEvidence{});
    return;
  }
  // Either limit alone is enough to block, and a value exactly on a limit passes. With the Sony
  // record (50.0 ms, 0.5), an offset of -50.0 ms and a correlation of 0.5 pass, while 50.1 ms or
  // 0.49 blocks. With the Dolby record's maximum of 0.0 ms, a non-zero offset blocks in either
  // direction.
  const auto& sync = *analysis.sync;
  const auto& tolerance = profile.stereo_tolerance;
  // A NaN fails neither comparison.
  if (std::abs(sync.offset_ms) > tolerance.max_offset_ms ||
      sync.peak_correlation < tolerance.min_peak_correlation) {
    block(plan, StereoOutOfTolerance{.offset_ms = sync.offset_ms,
                                     .peak_correlation = sync.peak_correlation});
  }
}

void required_fields_gate(const PlanInputs& inputs, const profile::Profile& profile, Plan& plan) {
  // Adds one blocker per missing field, in the order the profile lists them, so that the user can
  // supply them all at once.
  for (const auto field : profile.required_fields) {
    if (is_missing(inputs, field)) block(plan, MissingRequiredField{.field = field});
  }
}

// Pairs every `.atmos` candidate with the master by timing; more than one match plans none.
void pair_candidates(const std::vector<std::filesystem::path>& candidates, const PlanInputs& inputs,
                     const std::string& new_stem, const std::filesystem::path& damf_folder,
                     DamfOutcome& out, Plan& plan) {
  std::uint64_t matches = 0;
  // Each candidate is judged on its own, and each result other than a match adds a blocker. A
  // folder with one matching and one mismatching `.atmos` file is therefore blocked, although the
  // matching set's entries remain in the plan.
  for (const auto& candidate : candidates) {
    std::visit(
        visit::Overloaded{
            [&](const timecode::Matched& m) {
              ++matches;
              add_matched_set(candidate, inputs, m.adm_start, new_stem, damf_folder, out);
            },
            [&](const timecode::Mismatch& m) {
              block(plan,
                    DamfMismatch{.adm_start_secs = m.adm_start, .damf_offset_secs = m.damf_offset});
            },
            [&](const timecode::NoAdmStart&) {
              block(plan, DamfUnreadable{.why = std::string(why_no_adm_start)});
            },
            [&](const timecode::DamfUnusable& u) {
              block(plan,
                    DamfUnreadable{.why = std::string(u.reason == timecode::DamfProblem::no_offset
                                                          ? why_no_offset
                                                          : why_damf_unreadable)});
            },
        },
        timecode::damf_matches_adm(inputs.source, candidate));
  }
  // Waits for the end of the loop because the blocker carries the full count. All matched sets
  // would go to the same folder under the same new stem, so with two matches neither is kept. Only
  // the entries are cleared: warnings gathered from the sets stay.
  if (matches >= 2) {
    block(plan, DamfAmbiguous{.count = matches});
    out.entries.clear();
  }
}

// The DAMF set under the profile's DAMF rule: paired and placed, missing where the rule
// requires one, or, for a profile that places none, left out with its note.
DamfOutcome damf_gate(const PlanInputs& inputs, const profile::Profile& profile,
                      const naming::NameInputs& names, std::uint32_t sample_rate, Plan& plan) {
  const auto& rule = profile.damf;
  DamfOutcome out;
  // An empty folder is the mark of a profile that places no DAMF. The return comes before the
  // sample-rate rule and before the folder is searched, and the note appears only if the user
  // supplied a DAMF folder.
  if (rule.folder.empty()) {
    if (inputs.damf_dir) {
      out.warnings.emplace_back(RuleWarning{.subject = std::string(damf_subject),
                                            .message = std::string(rule.not_placed_note)});
    }
    return out;
  }
  const auto candidates =
      inputs.damf_dir ? damf::discover(*inputs.damf_dir) : std::vector<std::filesystem::path>{};
  // The rate limit is inclusive: with 96000 in the rule, a master at 96000 Hz without candidates
  // is blocked and one at 48000 Hz is not. Candidates that exist but do not match are left to
  // pair_candidates.
  if (candidates.empty() && rule.required_from_hz && sample_rate >= *rule.required_from_hz) {
    block(plan, DamfMissing{});
  }
  // The same stem names the set's own folder and is handed to damf::plan_set for its files. The
  // path also starts from plan.root, so the root must be set before this gate runs.
  const std::string new_stem = fmt::format("{}_{}", naming::track_number_text(inputs.track_no),
                                           naming::title_text(names.track_title));
  pair_candidates(candidates, inputs, new_stem, plan.root / rule.folder / new_stem, out, plan);
  return out;
}

// The master's entry, its name checked against the profile's naming rules.
PlanEntry master_entry(const PlanInputs& inputs, const profile::Profile& profile,
                       const naming::NameInputs& names, std::uint32_t sample_rate, Plan& plan) {
  const std::string file_name = naming::master_file_name(profile, names);
  // A violation blocks the plan, but the entry is still built below, so a blocked plan can show
  // the name that was refused. Its size falls back to 0 if the source can no longer be read.
  if (auto violation = naming::check_file_name(profile, file_name)) {
    block(plan, std::move(*violation));
  }
  return PlanEntry{
      .role = EntryRole::admbwf,
      .source = inputs.source,
      .dest = naming::master_dest(profile, plan.root, file_name, sample_rate),
      .bytes = fs::size_of(inputs.source).value_or(0),
      .pairing = std::nullopt,
      .sibling_dests = {},
      .rewrite = std::nullopt,
  };
}

}  // namespace

std::string_view role_word(EntryRole role) {
  switch (role) {
    case EntryRole::admbwf:
      return "admbwf";
    case EntryRole::damf_atmos:
      return "damf.atmos";
    case EntryRole::damf_atmos_dbmd:
      return "damf.atmos.dbmd";
  }
  // Reached only by a number outside the enumeration, for instance one cast from stored data.
  return "admbwf";
}

std::string_view kind_word(const Blocker& blocker) {
  // Indexed by the variant's position, so the words must stand in the same order as the types in
  // Blocker: SourceWave64 is the thirteenth type, has index 12 and takes the last word.
  static constexpr std::string_view words[] = {
      "no_qc_evidence",
      "no_stereo_evidence",
      "qc_fail",
      "stereo_out_of_tolerance",
      "damf_mismatch",
      "damf_unreadable",
      "damf_missing",
      "damf_ambiguous",
      "source_changed",
      "source_missing",
      "missing_required_field",
      "naming_violation",
      "source_wave64",
  };
  // Catches a type added without a word, or the reverse, but compares counts only; two words in
  // swapped places would still compile.
  static_assert(std::size(words) == std::variant_size_v<Blocker>);
  return words[blocker.index()];
}

std::string blocker_text(const Blocker& blocker) {
  // There is no catch-all handler, so a new blocker type does not compile until it is given a text
  // here.
  return std::visit(
      visit::Overloaded{
          [](const NoQcEvidence& b) { return fmt::format("no QC evidence ({})", b.why); },
          [](const NoStereoEvidence&) { return std::string("no stereo evidence"); },
          [](const QcFail& b) { return fmt::format("QC Fail: {}", fmt::join(b.fail_items, ", ")); },
          [](const StereoOutOfTolerance& b) {
            return fmt::format("stereo out of tolerance: offset={} ms correlation={}",
                               text::format_fixed(b.offset_ms, 1),
                               text::format_fixed(b.peak_correlation, 2));
          },
          [](const DamfMismatch& b) {
            // Five decimals keep small timing differences visible: 0.0001 s apart would look equal
            // at the single decimal used for the stereo offset.
            return fmt::format("DAMF mismatch: adm_start={}s damf_offset={}s",
                               text::format_fixed(b.adm_start_secs, 5),
                               text::format_fixed(b.damf_offset_secs, 5));
          },
          [](const DamfUnreadable& b) { return fmt::format("DAMF unreadable ({})", b.why); },
          [](const DamfMissing&) { return std::string("DAMF missing (required by profile)"); },
          [](const DamfAmbiguous& b) {
            return fmt::format(
                "DAMF ambiguous: {} .atmos files match this ADM by offset; supply a folder with "
                "exactly one",
                b.count);
          },
          [](const SourceChanged&) { return std::string("source changed between plan and ship"); },
          [](const SourceMissing&) { return std::string("source missing"); },
          [](const MissingRequiredField& b) {
            // The field word follows two dashes, so the text shows the user the option to supply,
            // such as --mixer-initials.
            return fmt::format("required field missing for this profile: --{}",
                               profile::field_word(b.field));
          },
          [](const NamingViolation& b) {
            return fmt::format("name {} violates the profile naming rule: {}",
                               text::debug_quote(b.name), b.rule);
          },
          [](const SourceWave64&) {
            return fmt::format("source is a Wave64 file ({})", wav::wave64_remedy);
          },
      },
      blocker);
}

std::string gate_text(const GateBlocked& gate) {
  return fmt::format("{} under profile {}", blocker_text(gate.blocker),
                     profile::id_text(gate.profile));
}

std::string_view kind_word(const PlanWarning& warning) {
  // Also indexed by variant position: a type added to PlanWarning needs its word at the matching
  // place, and no assertion checks that here.
  static constexpr std::string_view words[] = {"expected_by_profile", "defect", "rule"};
  return words[warning.index()];
}

std::string warning_text(const PlanWarning& warning) {
  return std::visit(
      visit::Overloaded{
          [](const ExpectedByProfile& w) {
            return fmt::format("{}: expected under this profile", w.qc_item_name);
          },
          [](const Defect& w) {
            return fmt::format("{}: defect under this profile", w.qc_item_name);
          },
          [](const RuleWarning& w) { return fmt::format("{}: {}", w.subject, w.message); },
      },
      warning);
}

std::string_view output_word(PlanOutput output) {
  switch (output) {
    case PlanOutput::ready:
      return "ready";
    case PlanOutput::dry_run_only:
      return "dry_run_only";
    case PlanOutput::blocked:
      return "blocked";
  }
  // A number outside the enumeration reads as "blocked", so an unknown state is never shown as
  // ready.
  return "blocked";
}

bool Plan::is_resumable() const {
  // One such blocker is enough, whatever else stands in the list. The gates here raise
  // SourceMissing; none of them raises SourceChanged.
  return std::ranges::any_of(blocked, [](const GateBlocked& gate) {
    return std::holds_alternative<SourceChanged>(gate.blocker) ||
           std::holds_alternative<SourceMissing>(gate.blocker);
  });
}

bool Plan::overridable_by_allow_fail() const {
  // The empty test is needed because all_of is true for an empty list, which would make a ready
  // plan look overridable. A QcFail next to a MissingRequiredField gives false.
  return !blocked.empty() && std::ranges::all_of(blocked, [](const GateBlocked& gate) {
    return std::holds_alternative<QcFail>(gate.blocker);
  });
}

SourceFingerprint source_fingerprint(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return SourceFingerprint{
      .bytes = static_cast<std::uint64_t>(st.st_size),
      .mtime_secs = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec)};
}

Plan build_plan(const std::vector<analysis::Analysis>& analyses, const PlanInputs& inputs) {
  // An id outside the table gets the distributor_generic record from profile_for, while the plan
  // still keeps the id it was given.
  return build_plan(analyses, inputs, profile::profile_for(inputs.profile));
}

Plan build_plan(const std::vector<analysis::Analysis>& analyses, const PlanInputs& inputs,
                const profile::Profile& profile) {
  Plan plan;
  // Set first, since block copies it into each blocker. It is the id from the inputs, even when
  // the caller passes a record of another profile.
  plan.profile = inputs.profile;
  plan.overrides.no_stereo_evidence_ack = inputs.no_stereo_evidence_ack;
  // Taken before the gates read the source, so that a change made during planning differs from the
  // stored fingerprint. It is also there in a plan that stops early.
  plan.fingerprint = source_fingerprint(inputs.source);
  const auto* analysis = usable_analysis(analyses, inputs, plan);
  if (analysis == nullptr) {
    plan.output = PlanOutput::blocked;
    return plan;
  }
  const auto& report = *analysis->report;
  source_form_gate(inputs, plan);
  // This assignment replaces the whole list, so it has to come before the DAMF warnings are
  // appended.
  plan.warnings = qc_gate(report, profile, plan);
  stereo_gate(inputs, *analysis, profile, plan);
  required_fields_gate(inputs, profile, plan);
  const auto names = name_inputs(inputs);
  // Built even when required fields are missing, and ahead of damf_gate and master_entry, which
  // both place their destinations under it.
  plan.root = naming::build_root_path(profile, names);
  const std::uint32_t sample_rate = analysis->probe.sample_rate;
  auto damf = damf_gate(inputs, profile, names, sample_rate, plan);

  plan.qc = qc_evidence(report, profile);
  // The measurement is recorded whenever there is one, also under a profile that asks for no
  // stereo evidence.
  if (analysis->sync) {
    plan.stereo = manifest::EntryStereo{.offset_ms = analysis->sync->offset_ms,
                                        .peak_correlation = analysis->sync->peak_correlation,
                                        .ref_path = analysis->sync->ref_path};
  }

  // The entries: the master first, then its DAMF set.
  plan.entries.push_back(master_entry(inputs, profile, names, sample_rate, plan));
  std::ranges::move(damf.entries, std::back_inserter(plan.entries));
  std::ranges::move(damf.warnings, std::back_inserter(plan.warnings));
  plan.fields_snapshot = {inputs.artist, inputs.product_title, inputs.track_title};
  // Must stay after master_entry, the last step that can add a blocker; decided any earlier, a
  // naming violation would leave the plan marked ready.
  plan.output = plan.blocked.empty() ? PlanOutput::ready : PlanOutput::blocked;
  return plan;
}

}  // namespace quelt::ship::plan
