// The video frame rate of an ADM BWF master: from `dbmd` segment 9, otherwise from a DAMF
// `.atmos` master beside it whose programme offset matches the ADM programme start; and the
// match of one `.atmos` file with a master's programme start.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace quelt::timecode {

enum class FrameRateSource { dbmd = 0, damf = 1 };

enum class FrameRateGap {
  no_damf = 0,           // no dbmd chunk and no readable .atmos candidate
  offset_mismatch = 1,   // the .atmos offset is missing or does not match the ADM start
  no_fps_line = 2,       // the first readable .atmos has no readable fps line
  dbmd_unspecified = 3,  // a dbmd without a usable rate, and no readable .atmos
};

struct Found {
  double fps = 0;
  FrameRateSource source = FrameRateSource::dbmd;
  bool operator==(const Found&) const = default;
};
struct Missing {
  std::optional<double> adm_start;  // seconds
  FrameRateGap reason = FrameRateGap::no_damf;
  bool operator==(const Missing&) const = default;
};
// Not a readable WAVE file with an `axml` chunk.
struct NotAdm {
  bool operator==(const NotAdm&) const = default;
};
using FrameRateReading = std::variant<Found, Missing, NotAdm>;

enum class DamfProblem { read_failed = 0, no_offset = 1 };

struct Matched {
  std::optional<double> fps;
  double adm_start = 0;
  bool operator==(const Matched&) const = default;
};
struct Mismatch {
  double adm_start = 0;
  double damf_offset = 0;
  bool operator==(const Mismatch&) const = default;
};
struct NoAdmStart {
  bool operator==(const NoAdmStart&) const = default;
};
struct DamfUnusable {
  DamfProblem reason = DamfProblem::read_failed;
  bool operator==(const DamfUnusable&) const = default;
};
using DamfMatch = std::variant<Matched, Mismatch, NoAdmStart, DamfUnusable>;

struct DamfTimecode {
  std::optional<double> offset;  // seconds
  std::optional<double> fps;
  bool operator==(const DamfTimecode&) const = default;
};

// Never fails: every failure is one of the variants.
FrameRateReading read_frame_rate(const std::filesystem::path& master);
DamfMatch damf_matches_adm(const std::filesystem::path& master, const std::filesystem::path& atmos);

// The start of the first audioProgramme by text search: start="h:m:s" with three numbers.
std::optional<double> adm_start_seconds(std::string_view axml);
// The first readable "offset:" and "fps:" lines.
DamfTimecode parse_damf(std::string_view text);
// stem/stem.atmos, then stem.atmos, beside the master.
std::vector<std::filesystem::path> damf_candidates(const std::filesystem::path& master);

}  // namespace quelt::timecode
