/*
 * Picks which checks a probed file gets under a delivery spec and returns the resulting rows as a
 * report. run() tries the Netflix path first, then the IAMF rules, then a mismatch report for an
 * IAMF file under another spec, and only then fills a Context and builds the ADM BWF rows. The
 * engine helpers supply row construction, carriage tests and number text. The remaining functions
 * turn levels, silent objects and file sizes into wording, with size arithmetic that saturates
 * instead of wrapping.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "check/check.hpp"
#include "check/engine.hpp"
#include "check_iamf/check_iamf.hpp"
#include "netflix/netflix.hpp"
#include "text/number.hpp"

namespace quelt::check {

namespace engine {

// The first call reads the file at probe.path and stores the reading; later calls on the same
// Context reuse it, so several rows can ask without reading the file again.
const timecode::FrameRateReading& Context::frame_rate() {
  if (!frame_rate_read)
    frame_rate_read = timecode::read_frame_rate(std::filesystem::path(probe.path));
  return *frame_rate_read;
}

CheckItem item(std::string_view name, Status status, std::string expected, std::string actual,
               std::string note) {
  return CheckItem{.name = std::string(name),
                   .status = status,
                   .expected = std::move(expected),
                   .actual = std::move(actual),
                   .note = std::move(note)};
}

std::string_view advisory_suffix(bool advisory) {
  return advisory ? " (advisory)" : "";
}

Status failing(bool advisory) {
  return advisory ? Status::warn : Status::fail;
}

bool layout_unparsed(const probe::QcProbe& probe) {
  return probe.adm_parse_error.has_value();
}

CheckItem unparsed_layout_row(const probe::QcProbe& probe, std::string_view name,
                              std::string expected) {
  return item(name, Status::skip, std::move(expected), std::string(no_layout),
              probe.adm_parse_error.value_or(""));
}

bool is_mp4_carriage(const probe::QcProbe& probe) {
  return probe.format.starts_with("MP4");
}

bool is_proper_adm_wav(const probe::QcProbe& probe) {
  return probe.container == probe::ProbeContainer::wav && probe.has_chna && probe.has_axml;
}

bool on_51_basis(loudness::Basis basis) {
  const auto n = static_cast<unsigned>(basis);
  return n >= 1 && n <= 11;
}

std::string rate_text(double fps) {
  // trunc leaves an infinity unchanged, so isfinite must rule it out before the integer branch.
  // 24.0 prints as 24, while 23.976 keeps its three decimals.
  if (std::isfinite(fps) && std::trunc(fps) == fps) {
    // Whole rates print as integers, clamped to the 64-bit range.
    constexpr double top = 9223372036854775808.0;  // 2^63
    if (fps >= top) return fmt::format("{}", std::numeric_limits<std::int64_t>::max());
    // -2^63 itself fits in a signed 64-bit integer and +2^63 does not, hence < here and >= above;
    // casting an out-of-range double is undefined.
    if (fps < -top) return fmt::format("{}", std::numeric_limits<std::int64_t>::min());
    return fmt::format("{}", static_cast<std::int64_t>(fps));
  }
  return text::format_fixed(fps, 3);
}

std::string_view frame_rate_source(timecode::FrameRateSource source) {
  return source == timecode::FrameRateSource::dbmd ? "dbmd" : ".atmos master";
}

}  // namespace engine

CheckReport run(const spec::Spec& spec, const probe::QcProbe& probe,
                const std::optional<loudness::LoudnessReport>& loudness, const AuthInput& auth,
                const std::optional<lfe::LfeReport>& lfe,
                const std::optional<channel_stats::ChannelStats>& stats,
                std::optional<std::string_view> file_name, DamfPresence damf,
                const SyncInput& sync_input) {
  if (spec.netflix_delivery != nullptr) {
    CheckReport report = netflix::check(spec, *spec.netflix_delivery, probe, loudness);
    // After the format rows, where the ADM BWF rows have it too: before the true peak.
    if (auto row = engine::non_finite_row(loudness)) {
      auto& items = report.items;
      const auto count = std::ranges::find(items, "Channel count", &CheckItem::name);
      // The row goes right after Channel count, or at the end when the report has no such row.
      items.insert(count == items.end() ? items.end() : count + 1, std::move(*row));
    }
    return report;
  }

  CheckReport report{.spec_id = std::string(spec.id), .spec_name = std::string(spec.name)};
  const bool is_iamf = probe.container == probe::ProbeContainer::iamf;
  if (spec.iamf_rules != nullptr) {
    report.items = is_iamf ? check_iamf::rows(spec, *spec.iamf_rules, probe)
                           : check_iamf::wrong_format_rows(spec, probe);
    return report;
  }
  if (is_iamf) {
    report.items = check_iamf::wrong_format_rows(spec, probe);
    return report;
  }

  engine::Context context{.spec = spec,
                          .probe = probe,
                          .loudness = loudness,
                          .auth = auth,
                          .lfe = lfe,
                          .stats = stats,
                          .file_name = file_name,
                          .damf = damf,
                          .sync_input = sync_input};
  report.items = engine::adm_bwf_rows(context);
  // Film rules work on rows that already exist, so they run after adm_bwf_rows; apply_adm_bwf_only
  // then gets the list they leave.
  if (spec.film_rules != nullptr) engine::apply_film_rules(context, *spec.film_rules, report.items);
  engine::apply_adm_bwf_only(context, report.items);
  return report;
}

// Shows a level with just enough decimals that rounding does not make it read as the limit. With a
// limit of -1.0, a value of -0.96 prints as -1.0 at one decimal, which parses back equal to the
// limit, so the result is -0.96. Three decimals is the cap: -0.9999 still shows as -1.000.
std::string level_vs_limit(double value, double limit) {
  if (value == limit) return text::format_fixed(value, 1);
  for (int decimals = 1; decimals <= 3; ++decimals) {
    std::string shown = text::format_fixed(value, decimals);
    const std::optional<double> back = text::parse_f64(shown);
    if (!back || !(*back == limit)) return shown;
  }
  return text::format_fixed(value, 3);
}

SilentScan silent_object_scan(const probe::QcProbe& probe,
                              const channel_stats::ChannelStats& stats) {
  SilentScan scan;
  for (const probe::ObjectInfo& object : probe.objects) {
    const std::uint32_t track = object.track_index;
    // Track indexes start at 1. Testing for 0 first keeps the unsigned track - 1 from wrapping,
    // and an index past either level list counts as unavailable, not as silent.
    if (track == 0 || track - 1 >= stats.rms_db.size() || track - 1 >= stats.peak_db.size()) {
      ++scan.unavailable;
      continue;
    }
    // Both strictly below; a NaN level is not silent.
    if (stats.rms_db[track - 1] < -80.0 && stats.peak_db[track - 1] < -70.0)
      scan.silent.push_back(track);
  }
  return scan;
}

// Integer division cuts the size to hundredths of a decimal GB before formatting, so it is not
// rounded up: 3,999,999,999 bytes gives 399 and prints as 3.99, not 4.00.
std::string gb_floor(std::uint64_t bytes) {
  return text::format_fixed(static_cast<double>(bytes / 10'000'000) / 100.0, 2);
}

std::string orchard_note(std::uint64_t limit_bytes) {
  return fmt::format(
      "The Orchard (Sony's distributor) rejects an ADM BWF of {} GB or more, whatever its length",
      gb_floor(limit_bytes));
}

namespace engine {

std::uint64_t frame_count(const probe::QcProbe& probe) {
  const double frames = std::round(probe.duration_secs * static_cast<double>(probe.sample_rate));
  if (!(frames > 0)) return 0;                    // negative or not a number
  constexpr double top = 18446744073709551616.0;  // 2^64
  if (frames >= top) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

// Estimates the file size once some tracks of PCM are gone. Two 24-bit tracks over 480,000 frames
// save 2 × 3 × 480,000 = 2,880,000 bytes.
std::uint64_t size_without_tracks(const probe::QcProbe& probe, std::uint64_t tracks) {
  // Saturating: a nonsense duration must not wrap the estimate into a small size.
  const std::uint64_t bytes_per_sample = probe.bits_per_sample / 8U;
  std::uint64_t saved = 0;
  if (__builtin_mul_overflow(tracks, bytes_per_sample, &saved) ||
      __builtin_mul_overflow(saved, frame_count(probe), &saved)) {
    saved = std::numeric_limits<std::uint64_t>::max();
  }
  // A saving larger than the file gives 0, because the unsigned subtraction would wrap.
  return saved > probe.file_bytes ? 0 : probe.file_bytes - saved;
}

}  // namespace engine

// Returns nothing only when the spec sets no size limit; whether the file exceeds that limit is
// not tested here. removable and kept split the flagged silent objects, so their sum is the number
// flagged.
std::optional<std::string> file_size_note_with_plan(const spec::Spec& spec,
                                                    const probe::QcProbe& probe,
                                                    std::size_t removable, std::size_t kept) {
  if (!spec.max_file_bytes) return std::nullopt;
  const std::uint64_t limit = *spec.max_file_bytes;
  std::string note = orchard_note(limit);
  if (removable > 0) {
    const std::uint64_t after = engine::size_without_tracks(probe, removable);
    note += fmt::format(
        "; Remove silent objects can take out {} of the {} flagged objects, which brings it to "
        "about {} GB{}",
        removable, removable + kept, gb_floor(after), after >= limit ? " (still over)" : "");
    if (kept > 0) note += fmt::format("; {} stay (it says why)", kept);
  } else {
    note += fmt::format(
        "; none of the {} flagged silent objects can be removed safely, so removing them does "
        "not help here",
        removable + kept);
  }
  return note;
}

}  // namespace quelt::check
