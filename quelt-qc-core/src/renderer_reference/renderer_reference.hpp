// Import of an external renderer's plain-text loudness summary into a finished analysis of the
// same ADM master: proof that the summary belongs to this very file, unchanged since it was
// measured and covering the whole programme, then the renderer's integrated loudness, range and
// true peak in place of the measured ones (the measurement kept beside them) and the loudness rows
// of the check report refreshed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/analysis.hpp"
#include "check/check.hpp"
#include "error/error.hpp"
#include "spec/spec.hpp"

namespace quelt::renderer_reference {

// The largest summary read; a longer one is refused.
inline constexpr std::uint64_t max_report_bytes = 65536;

// The line keys of the summary, each the whole start of its line.
inline constexpr std::string_view renderer_version_key = "Dolby Atmos Renderer - Version ";
inline constexpr std::string_view process_version_key =
    "atmos_loudness_measurement_process_version ";
inline constexpr std::string_view analysis_time_key = "Offline loudness analysis, ";
inline constexpr std::string_view layout_key = "Layout analyzed: ";
inline constexpr std::string_view master_key = "Master file analyzed: ";
inline constexpr std::string_view range_key = "In: ";
inline constexpr std::string_view integrated_key = "Integrated (level-gated ITU-R BS.1770-4): ";
inline constexpr std::string_view true_peak_key = "True peak: ";
inline constexpr std::string_view loudness_range_key = "Range: ";

// The rest of the one line that starts with `key` (lines split at line feeds, a carriage return
// before one dropped), trimmed of white space at both ends. "Renderer report missing {key}"
// without such a line, "duplicate Renderer report field {key}" with more than one.
std::expected<std::string, Error> field(std::string_view text, std::string_view key);

// The field as a number in `unit` ("LKFS", "dBTP", "LU"; case-sensitive), absent for "---".
// Fails with "invalid unit for {key}", "invalid value for {key}" over the number's own error, or
// "nonfinite Renderer report value for {key}".
std::expected<std::optional<double>, Error> number(std::string_view text, std::string_view key,
                                                   std::string_view unit);

// Seconds since the Unix epoch of a local time written "%a %b %e %H:%M:%S %Y" with English day
// and month names, whatever the process locale; daylight saving as the time zone rules say.
// "unsupported Renderer analysis timestamp" when the text does not have that form exactly,
// "invalid Renderer analysis timestamp" for a time before the epoch.
std::expected<std::int64_t, Error> analysis_time(std::string_view text);

// HH:MM:SS:FF at `fps` frames per second, in seconds. The frame field may hold a fraction but
// must stay below ceil(fps). "unsupported Renderer timecode; use non-drop-frame Entire master"
// unless there are exactly four ':'-separated fields, "invalid Renderer timecode" for a field out
// of range.
std::expected<double, Error> timecode_seconds(std::string_view text, double fps);

// Whether In and Out cover the master's whole programme at one of the usual frame rates: In at
// the programme start (the ADM programme start, else the BWF time reference) and Out − In the
// length of the data, within half a hundredth of a frame plus two samples.
std::expected<void, Error> full_range(const std::filesystem::path& master,
                                      const analysis::Analysis& analysis, std::string_view in,
                                      std::string_view out);

// SHA-256 of the whole file as 64 lower-case hexadecimal digits.
std::expected<std::string, Error> hash(const std::filesystem::path& path);

// Imports the summary at `report` into `analysis`, the analysis of `master`. With a spec the
// check engine runs again and the loudness rows of the existing report are replaced by the new
// ones of the same name; every other row stays. On any error `analysis` is left as it was.
std::expected<void, Error> apply(const std::filesystem::path& master,
                                 const std::filesystem::path& report, analysis::Analysis& analysis,
                                 const spec::Spec* spec, check::DamfPresence damf);

// `apply` with the present time given: a summary analysed more than 2 seconds after `now` is
// refused.
std::expected<void, Error> apply_at(const std::filesystem::path& master,
                                    const std::filesystem::path& report,
                                    analysis::Analysis& analysis, const spec::Spec* spec,
                                    check::DamfPresence damf,
                                    std::chrono::system_clock::time_point now);

// The checks of `apply_at`, without changing `analysis`: the loudness the summary gives, which
// replaces the measured one.
std::expected<loudness::LoudnessReport, Error> import_at(const std::filesystem::path& master,
                                                         const std::filesystem::path& report,
                                                         const analysis::Analysis& analysis,
                                                         std::chrono::system_clock::time_point now);

// The second half of `apply`, which cannot fail: `imported` replaces the record's loudness and,
// with a spec, the loudness rows of its report.
void install(const std::filesystem::path& master, loudness::LoudnessReport imported,
             analysis::Analysis& analysis, const spec::Spec* spec, check::DamfPresence damf);

}  // namespace quelt::renderer_reference
