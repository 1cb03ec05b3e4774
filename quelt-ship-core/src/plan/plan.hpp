// The ship plan: whether one checked ADM BWF master may be delivered under a profile, and what
// the delivery would hold (root folder, files with roles, sources, destinations and sizes, the
// DAMF set and its pointer rewrite), with every reason it cannot ship as a blocker and the
// warnings, built without writing anything. Planning never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/analysis.hpp"
#include "damf/damf.hpp"
#include "fields/fields.hpp"
#include "manifest/manifest.hpp"
#include "naming/naming.hpp"
#include "profile/profile.hpp"

namespace quelt::ship::plan {

// The caller's delivery inputs; texts arrive normalised for the profile, and the planner uses
// the normalised side.
struct PlanInputs {
  fields::FieldPair artist{};
  fields::FieldPair product_title{};
  fields::FieldPair track_title{};
  std::filesystem::path source{};  // the ADM BWF master
  std::optional<fields::FieldPair> product_number{};
  std::optional<fields::FieldPair> mixer_initials{};
  std::optional<fields::FieldPair> studio_location{};
  std::optional<fields::FieldPair> delivery_date{};
  std::optional<std::filesystem::path> damf_dir{};
  std::optional<std::filesystem::path> stereo_ref{};
  std::optional<std::uint32_t> resubmission{};
  std::uint32_t track_no = 0;  // 0 selects the single-track UMG file name
  bool no_stereo_evidence_ack = false;
  profile::ProfileId profile = profile::ProfileId::sony_music_atmos;
};

// Written as words into views and manifests; the numbers are stored in plans.
enum class EntryRole : std::uint8_t { admbwf = 0, damf_atmos = 1, damf_atmos_dbmd = 2 };
// "admbwf", "damf.atmos", "damf.atmos.dbmd".
std::string_view role_word(EntryRole role);

// One file to deliver.
struct PlanEntry {
  EntryRole role = EntryRole::admbwf;
  std::filesystem::path source{};
  std::filesystem::path dest{};  // relative to the delivery folder, beginning with the root
  std::uint64_t bytes = 0;       // at planning; 0 when it could not be read
  std::optional<manifest::EntryPairing> pairing{};     // DAMF files only
  std::vector<std::filesystem::path> sibling_dests{};  // the `.atmos` entry only
  std::optional<damf::AtmosPointerRewrite> rewrite{};  // the `.atmos` entry only

  bool operator==(const PlanEntry&) const = default;
};

// The reasons a plan cannot ship, in kind order (the variant index is the kind number).
struct NoQcEvidence {
  std::string why{};
  bool operator==(const NoQcEvidence&) const = default;
};
struct NoStereoEvidence {
  bool operator==(const NoStereoEvidence&) const = default;
};
struct QcFail {
  std::vector<std::string> fail_items{};
  bool operator==(const QcFail&) const = default;
};
struct StereoOutOfTolerance {
  double offset_ms = 0.0;
  double peak_correlation = 0.0;
  bool operator==(const StereoOutOfTolerance&) const = default;
};
struct DamfMismatch {
  double adm_start_secs = 0.0;
  double damf_offset_secs = 0.0;
  bool operator==(const DamfMismatch&) const = default;
};
struct DamfUnreadable {
  std::string why{};
  bool operator==(const DamfUnreadable&) const = default;
};
struct DamfMissing {
  bool operator==(const DamfMissing&) const = default;
};
struct DamfAmbiguous {
  std::uint64_t count = 0;
  bool operator==(const DamfAmbiguous&) const = default;
};
struct SourceChanged {
  bool operator==(const SourceChanged&) const = default;
};
struct SourceMissing {
  bool operator==(const SourceMissing&) const = default;
};
struct MissingRequiredField {
  profile::ProfileField field = profile::ProfileField::artist;
  bool operator==(const MissingRequiredField&) const = default;
};
using NamingViolation = naming::NamingViolation;
// The master is a Wave64 file: the delivery names it .wav, a name that promises RIFF.
struct SourceWave64 {
  bool operator==(const SourceWave64&) const = default;
};
using Blocker =
    std::variant<NoQcEvidence, NoStereoEvidence, QcFail, StereoOutOfTolerance, DamfMismatch,
                 DamfUnreadable, DamfMissing, DamfAmbiguous, SourceChanged, SourceMissing,
                 MissingRequiredField, NamingViolation, SourceWave64>;

// The kind words the front end looks its texts up by: "no_qc_evidence", "no_stereo_evidence",
// "qc_fail", "stereo_out_of_tolerance", "damf_mismatch", "damf_unreadable", "damf_missing",
// "damf_ambiguous", "source_changed", "source_missing", "missing_required_field",
// "naming_violation", "source_wave64".
std::string_view kind_word(const Blocker& blocker);
// The blocker's own text, such as "stereo out of tolerance: offset=12.3 ms correlation=0.40".
// Non-finite numbers print "NaN", "inf" and "-inf".
std::string blocker_text(const Blocker& blocker);

// The `why` texts.
inline constexpr std::string_view why_no_analysis = "no analysis for this source";
inline constexpr std::string_view why_no_verdict = "overall Skip (no --spec or analyse failed)";
inline constexpr std::string_view why_defect = "warn-interpreted-as-defect";
inline constexpr std::string_view why_no_adm_start = "adm audioProgramme start unreadable";
inline constexpr std::string_view why_damf_unreadable = "damf file unreadable";
inline constexpr std::string_view why_no_offset = "damf file missing offset:";

// A blocker with the profile it arose under.
struct GateBlocked {
  Blocker blocker{};
  profile::ProfileId profile = profile::ProfileId::sony_music_atmos;

  bool operator==(const GateBlocked&) const = default;
};
// "{blocker text} under profile {profile id}".
std::string gate_text(const GateBlocked& gate);

// A Warn check item the profile lists as expected, or as a defect; or a packaging rule not met.
struct ExpectedByProfile {
  std::string qc_item_name{};
  std::string interpretation{};  // "expected-by-profile"
  bool operator==(const ExpectedByProfile&) const = default;
};
struct Defect {
  std::string qc_item_name{};
  std::string interpretation{};  // "defect-under-profile"
  bool operator==(const Defect&) const = default;
};
struct RuleWarning {
  std::string subject{};
  std::string message{};
  bool operator==(const RuleWarning&) const = default;
};
using PlanWarning = std::variant<ExpectedByProfile, Defect, RuleWarning>;
// "expected_by_profile", "defect" or "rule".
std::string_view kind_word(const PlanWarning& warning);
// "{item}: expected under this profile", "{item}: defect under this profile" or
// "{subject}: {message}".
std::string warning_text(const PlanWarning& warning);

// The subject of the DAMF packaging warnings.
inline constexpr std::string_view damf_subject = "DAMF package";

enum class PlanOutput : std::uint8_t { ready = 0, dry_run_only = 1, blocked = 2 };
// "ready", "dry_run_only", "blocked".
std::string_view output_word(PlanOutput output);

// The source's size and modification time when it was planned.
struct SourceFingerprint {
  std::uint64_t bytes = 0;
  std::uint64_t mtime_secs = 0;  // whole seconds since 1970-01-01 UTC; 0 when unknown

  bool operator==(const SourceFingerprint&) const = default;
};

struct Plan {
  profile::ProfileId profile = profile::ProfileId::sony_music_atmos;
  std::filesystem::path root{};  // relative; empty in a plan stopped at an early gate
  std::vector<PlanEntry> entries{};
  std::vector<GateBlocked> blocked{};
  std::vector<PlanWarning> warnings{};               // QC warnings first, then DAMF warnings
  std::vector<fields::FieldPair> fields_snapshot{};  // artist, product title, track title
  PlanOutput output = PlanOutput::ready;
  std::optional<manifest::EntryQc> qc{};
  std::optional<manifest::EntryStereo> stereo{};
  manifest::OverridesRecord overrides{};
  std::optional<SourceFingerprint> fingerprint{};

  // At least one blocker is source_changed or source_missing.
  bool is_resumable() const;
  // At least one blocker, and every one is qc_fail.
  bool overridable_by_allow_fail() const;

  bool operator==(const Plan&) const = default;
};

// The file's size and modification time: (0, 0) when its metadata cannot be read, a time of 0
// when the time lies before 1970.
SourceFingerprint source_fingerprint(const std::filesystem::path& path);

// Builds the plan in gates: source missing, no analysis for the source (probe path compared
// component by component), no usable verdict stop it at once; then the source's form (a Wave64
// master), QC failure, warn interpretation, stereo evidence, required fields, DAMF pairing and
// naming add their blockers side by side. Every rule of a gate is a field of the profile record.
// Reads the source's metadata and WAVE header, the DAMF folder and files and the master's ADM
// chunks; writes nothing.
Plan build_plan(const std::vector<analysis::Analysis>& analyses, const PlanInputs& inputs);
// The same under a record the caller gives in place of the table's record of `inputs.profile`.
Plan build_plan(const std::vector<analysis::Analysis>& analyses, const PlanInputs& inputs,
                const profile::Profile& profile);

}  // namespace quelt::ship::plan
