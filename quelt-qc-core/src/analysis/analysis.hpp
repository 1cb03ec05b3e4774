// The one entry into the QC core for a single file: the file's probe, the measurement passes that
// apply to its kind, the optional comparison with a stereo reference and the check report against
// a delivery spec, gathered in the `Analysis` record with its JSON form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authenticity/authenticity.hpp"
#include "channel_stats/channel_stats.hpp"
#include "check/check.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "lfe/lfe.hpp"
#include "loudness/loudness.hpp"
#include "probe/probe.hpp"
#include "spec/spec.hpp"
#include "sync/sync.hpp"

namespace quelt::analysis {

// What became of the authenticity pass. The words are written into saved records: never rename.
enum class AuthenticityStatus : std::uint8_t {
  not_requested = 0,       // the flag was off, or the file is IAMF or MP4
  failed = 1,              // the detector returned an error; `authenticity_error` holds its message
  not_measured = 2,        // the detector ran but its layout rules did not apply
  measured = 3,            // `authenticity` holds the report
  non_finite_samples = 4,  // the PCM holds NaN or infinite samples: no score is taken over them
};

// "not_requested", "failed", "not_measured", "measured" or "non_finite_samples".
std::string_view status_word(AuthenticityStatus status);

// The result of one file's QC run. Owns everything in it; a copy is a deep copy. Field order is
// the JSON key order.
struct Analysis {
  probe::QcProbe probe{};
  std::optional<channel_stats::ChannelStats> channel_stats{};      // ADM masters, measurement on
  std::optional<loudness::LoudnessReport> loudness{};              // WAVE files, measurement on
  std::optional<authenticity::AuthenticityReport> authenticity{};  // exactly when `measured`
  AuthenticityStatus authenticity_status = AuthenticityStatus::not_requested;
  std::optional<std::string> authenticity_error{};  // exactly when `failed`
  std::optional<lfe::LfeReport> lfe{};              // the single LFE bed channel
  std::optional<sync::SyncReport> sync{};           // set by `analyze_with_stereo` only
  std::optional<verdict::CheckReport> report{};     // exactly when a spec was given

  // The authenticity outcome as the check engine takes it; it refers into this record.
  check::AuthInput auth_input() const;
};

// Every key always, absent records as null, except `authenticity_error`, which is left out when
// there is no error text.
void write_json(json::Writer& w, AuthenticityStatus status);
void write_json(json::Writer& w, const Analysis& analysis);

// What became of the comparison with a stereo reference, as the check engine takes it.
enum class SyncOutcome : std::uint8_t {
  no_reference,        // none was given, or the file is IAMF
  failed,              // the comparison could not run or failed
  weak_correlation,    // it ran, but the two did not correlate enough to measure
  measured,            // the record's `sync` holds the report
  non_finite_samples,  // a file holds NaN or infinite samples; `Measured::sync_non_finite` says
                       // which and where
};

// Everything measured of one file, before any delivery spec: the record without its check
// report, and the stereo comparison's outcome. Nothing in it depends on the spec, so one
// measurement serves a check against every spec.
struct Measured {
  Analysis analysis{};
  SyncOutcome sync = SyncOutcome::no_reference;
  std::optional<sync::NonFiniteInput> sync_non_finite{};  // exactly when `non_finite_samples`
};

// How the measurement passes of a WAVE file read its PCM. Every figure, warning and error is the
// same either way.
enum class Reading : std::uint8_t {
  shared,  // one read, each block decoded once and handed to every pass; passes side by side
  serial,  // the passes one after another, each reading the file itself
};

// The probe, the passes and the stereo comparison of `analyze_with_stereo`, with the same
// warning lines and errors, and no check report.
std::expected<Measured, Error> measure_file(const std::filesystem::path& path, bool measure,
                                            bool authenticity,
                                            const std::optional<std::filesystem::path>& stereo_ref,
                                            Reading reading = Reading::shared);

// The record of a measured file checked against `spec` (none: no report), exactly as the one-call
// analysis builds it.
Analysis check_measured(const Measured& measured, const std::filesystem::path& path,
                        const spec::Spec* spec, check::DamfPresence damf);

// Analyses one file. The kind comes first: IAMF (by extension or content), then MP4 by the
// extension "mp4" or "m4a" in any ASCII case, else WAVE. IAMF and MP4 files get no measurement
// pass. A WAVE file gets, in order: channel statistics and the LFE band limit (ADM masters only,
// with `measure`), loudness (with `measure`), authenticity (with `authenticity`); then, with a
// spec, the check report and its refined "File size" note. A pass that fails prints one
// "warning: …" line on standard error and leaves its field absent; a file that
// `wav::check_measurable` refuses fails every pass with that refusal, none of them run. The only
// errors returned are the probe's, unchanged. The passes share one read of the PCM and run side
// by side.
std::expected<Analysis, Error> analyze(const std::filesystem::path& path, const spec::Spec* spec,
                                       bool measure, bool authenticity, check::DamfPresence damf);

// `analyze`, then the comparison with the stereo reference when one is given, and the check
// report built again with its outcome. IAMF files are left as they are, with a warning; MP4 files
// and failed comparisons warn and count as a failed comparison.
std::expected<Analysis, Error> analyze_with_stereo(
    const std::filesystem::path& path, const spec::Spec* spec, bool measure, bool authenticity,
    check::DamfPresence damf, const std::optional<std::filesystem::path>& stereo_ref);

// The file name the check engine is given: the last component of the path, absent when there is
// none or it is not valid UTF-8.
std::optional<std::string> file_name_of(const std::filesystem::path& path);

// What a strip of the silent object tracks could do: how many it can remove and how many of the
// flagged ones must stay.
struct RemovalCounts {
  std::size_t removable = 0;
  std::size_t kept = 0;
};

// Plans the strip of a master's silent object tracks (changing no file).
using RemovalPlanner = std::function<std::expected<RemovalCounts, Error>(
    const std::filesystem::path& path, const probe::QcProbe& probe,
    const channel_stats::ChannelStats& stats)>;

// The planner the pipeline uses: the strip's plan from the probe and statistics at hand.
std::expected<RemovalCounts, Error> plan_silent_removal(const std::filesystem::path& path,
                                                        const probe::QcProbe& probe,
                                                        const channel_stats::ChannelStats& stats);

// Replaces the note of the first "File size" row with what a strip of the silent objects would
// save, when the statistics are there, the spec has a size limit the file reaches, some object
// is silent and the planner succeeds. A planner error is dropped without a message.
void refine_file_size_note(const std::filesystem::path& path, const spec::Spec& spec,
                           const probe::QcProbe& probe,
                           const std::optional<channel_stats::ChannelStats>& stats,
                           std::vector<verdict::CheckItem>& items,
                           const RemovalPlanner& planner = plan_silent_removal);

}  // namespace quelt::analysis
