// Internal to the check engine: the inputs of one run and the small rules that the ADM BWF rows
// and the film and TV rows share. Only files in src/check/ include it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.hpp"
#include "non_finite/non_finite.hpp"
#include "timecode/timecode.hpp"

namespace quelt::check {

// The engine's rows are verdict rows.
using verdict::CheckItem;
using verdict::CheckReport;
using verdict::Status;

namespace engine {

// The text of an actual value that is not known.
inline constexpr std::string_view unknown = "—";
inline constexpr std::string_view analysis_incomplete =
    "analysis incomplete — measurement basis unavailable";
// The actual value of a row that reads the ADM layout when none was parsed.
inline constexpr std::string_view no_layout = "no ADM layout parsed";
// The actual value of a row whose figure was not taken because the PCM holds NaN or infinity, and
// the note of the loudness and peak rows among them.
inline constexpr std::string_view non_finite_unmeasured = non_finite::not_measured;
inline constexpr std::string_view non_finite_note = non_finite::no_loudness_figure;

// The arguments of one `check::run`, borrowed for the call, and the master's frame rate, read at
// most once because it means reading the file (and a DAMF file beside it).
struct Context {
  const spec::Spec& spec;
  const probe::QcProbe& probe;
  const std::optional<loudness::LoudnessReport>& loudness;
  const AuthInput& auth;
  const std::optional<lfe::LfeReport>& lfe;
  const std::optional<channel_stats::ChannelStats>& stats;
  std::optional<std::string_view> file_name;
  DamfPresence damf;
  const SyncInput& sync_input;
  std::optional<timecode::FrameRateReading> frame_rate_read{};  // filled by `frame_rate`

  const timecode::FrameRateReading& frame_rate();
};

CheckItem item(std::string_view name, Status status, std::string expected, std::string actual,
               std::string note = {});

// " (advisory)" for an advisory row, else nothing.
std::string_view advisory_suffix(bool advisory);
// What a failed comparison gives: Fail, or Warn on an advisory row.
Status failing(bool advisory);

// The ADM render plan of the master could not be built, so its layout facts are empty rather
// than read.
bool layout_unparsed(const probe::QcProbe& probe);
// The skipped row of a layout that did not parse, with the parse error as its note.
CheckItem unparsed_layout_row(const probe::QcProbe& probe, std::string_view name,
                              std::string expected);

// The format text names an MP4 carriage: nothing of the ADM chunks or the PCM is analysed.
bool is_mp4_carriage(const probe::QcProbe& probe);
// A WAVE file with both `chna` and `axml`.
bool is_proper_adm_wav(const probe::QcProbe& probe);
// The ten 5.1 loudness renders and the imported renderer report (which is measured on one).
bool on_51_basis(loudness::Basis basis);

// A rate as whole frames when it has no fractional part, else with 3 decimals: "24", "23.976".
std::string rate_text(double fps);
// The note of a frame rate found by the timecode reader.
std::string_view frame_rate_source(timecode::FrameRateSource source);

// The file's sample frames, from its duration and rate rounded half away from zero (0 when that
// is negative or not a number).
std::uint64_t frame_count(const probe::QcProbe& probe);
// The file's size once `tracks` whole tracks of its PCM are taken out, floored at 0.
std::uint64_t size_without_tracks(const probe::QcProbe& probe, std::uint64_t tracks);

// The failing "Non-finite samples" row of a loudness report over PCM that holds NaN or infinity;
// none for any other.
std::optional<CheckItem> non_finite_row(const std::optional<loudness::LoudnessReport>& loudness);

// The ADM BWF rows 1 to 24 in their fixed order.
std::vector<CheckItem> adm_bwf_rows(Context& context);
// The film and TV stage of a spec with film rules: rewrites, format gate, the appended rows.
void apply_film_rules(Context& context, const spec::FilmRules& rules,
                      std::vector<CheckItem>& items);
// A distributor that takes ADM BWF masters only puts a failing "Deliverable format" row first
// for anything else.
void apply_adm_bwf_only(const Context& context, std::vector<CheckItem>& items);

}  // namespace engine
}  // namespace quelt::check
