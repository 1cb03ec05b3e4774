// The check engine: it turns a file's probe record and measurements into the check rows of a
// delivery spec (`verdict::CheckReport`), with the rules its rows share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "authenticity/authenticity.hpp"
#include "channel_stats/channel_stats.hpp"
#include "lfe/lfe.hpp"
#include "loudness/loudness.hpp"
#include "probe/probe.hpp"
#include "spec/spec.hpp"
#include "sync/sync.hpp"
#include "verdict/verdict.hpp"

namespace quelt::check {

// What became of the authenticity pass, as the engine reads it. The index of each alternative is
// the number of the analysis record's authenticity status: 0 not requested, 1 failed, 2 not
// measured, 3 measured, 4 not measured over NaN or infinite samples. Borrowed: the texts and
// reports live in the caller's record.
struct AuthNotRequested {};
struct AuthFailed {
  std::string_view message{};  // empty when the record holds no text
};
struct AuthNotMeasured {};
struct AuthMeasured {
  std::reference_wrapper<const authenticity::AuthenticityReport> report;
};
struct AuthNonFinite {};
using AuthInput =
    std::variant<AuthNotRequested, AuthFailed, AuthNotMeasured, AuthMeasured, AuthNonFinite>;

// What became of the stereo-reference comparison; the index is the outcome's number: 0 no
// reference given, 1 no reliable alignment found, 2 comparison impossible or failed, 3 measured,
// 4 not made because a file holds NaN or infinite samples.
struct SyncNoReference {};
struct SyncWeakCorrelation {};
struct SyncFailed {};
struct SyncMeasured {
  std::reference_wrapper<const sync::SyncReport> report;
};
struct SyncNonFinite {
  sync::NonFiniteInput input;
};
using SyncInput =
    std::variant<SyncNoReference, SyncWeakCorrelation, SyncFailed, SyncMeasured, SyncNonFinite>;

// Whether a DAMF set (any `.atmos` file) lies in the master's folder. Values are fixed.
enum class DamfPresence : std::uint8_t { absent = 0, present = 1, unreadable = 2 };

// The check report of one file against one spec. Never fails: whatever cannot be judged becomes
// a skipped row that says why. A Netflix delivery spec gets its delivery rows, an IAMF spec or an
// IAMF file the IAMF rows, every other file the ADM BWF rows (and the film rows of a film spec).
// Reads no file itself except for the timecode rows, which read the master at `probe.path` and
// any `.atmos` master beside it. `file_name` is the last path component, absent when it is not
// valid UTF-8.
verdict::CheckReport run(const spec::Spec& spec, const probe::QcProbe& probe,
                         const std::optional<loudness::LoudnessReport>& loudness,
                         const AuthInput& auth, const std::optional<lfe::LfeReport>& lfe,
                         const std::optional<channel_stats::ChannelStats>& stats,
                         std::optional<std::string_view> file_name, DamfPresence damf,
                         const SyncInput& sync_input);

// `value` with the fewest decimals (1 to 3) whose text does not read as `limit`, so that a level
// just over a limit never shows as the limit itself: −59.96 against −60 gives "-59.96"; exactly
// the limit gives it with 1 decimal.
std::string level_vs_limit(double value, double limit);

// The silent object tracks of a master: an object whose channel has RMS below −80 dBFS and peak
// below −70 dBFS.
struct SilentScan {
  std::vector<std::uint32_t> silent{};  // 1-based track numbers, in the probe's object order
  std::size_t unavailable = 0;          // objects with track 0 or without statistics
};
SilentScan silent_object_scan(const probe::QcProbe& probe,
                              const channel_stats::ChannelStats& stats);

// The size in GB (10^9 bytes) rounded down to 0.01, with 2 decimals: 1 999 999 999 gives "1.99".
std::string gb_floor(std::uint64_t bytes);
// The note of an ADM BWF at or over the distributor's size limit.
std::string orchard_note(std::uint64_t limit_bytes);
// The "File size" note once a silent-object strip plan is known: how much removing the
// `removable` tracks saves and how many must stay. Absent when the spec has no size limit.
std::optional<std::string> file_size_note_with_plan(const spec::Spec& spec,
                                                    const probe::QcProbe& probe,
                                                    std::size_t removable, std::size_t kept);

}  // namespace quelt::check
