// The ADM facts of the WAVE probe: beds, objects, motion, position anomalies and the object
// map's trajectory from the render plan; the programme start and the binaural render modes from
// the raw `axml` text, with the `dbmd` binaural bytes as the fallback. None of them can fail a
// probe: what cannot be read stays empty or absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adm/render_plan.hpp"
#include "dbmd/dbmd.hpp"
#include "probe/probe.hpp"
#include "wav/wav.hpp"

namespace quelt::probe {

// A finite coordinate whose magnitude exceeds this is out of range. The allowed space is the
// unit cube; the small margin keeps rounding in authoring tools from being reported.
inline constexpr float position_limit = 1.02F;
// The most keyframes the object map is given.
inline constexpr std::size_t trajectory_points = 240;
// The most `axml` text read for the text scans.
inline constexpr std::uint64_t axml_read_limit = 64ULL * 1024 * 1024;

// Fills `beds`, `objects`, `is_dynamic`, `anomalies`, `trajectory` and `motion` from the ADM
// render plan of the file, built for `probe.channels` (with or without the objects' blocks). A
// plan error prints one warning line to standard error, is kept in `adm_parse_error` and leaves
// the fields empty; a file without a plan leaves them empty too (the probe keeps why).
void add_render_plan_facts(QcProbe& probe, const adm::RenderPlanResult& plan);

// Per visual object: "non-finite position" when a keyframe has a NaN or infinite coordinate,
// then "position out of range" for the keyframe that exceeds the limit the most.
std::vector<ObjectAnomaly> position_anomalies(const adm::AdmVisualData& visual);

// The keyframes of a dynamic plan with at least two times and one object, thinned to at most
// `trajectory_points` (always keeping the last); absent otherwise.
std::optional<TrajectoryData> object_trajectory(const adm::AdmVisualData& visual);

// Per visual object: the range covered on each axis and the highest z, over finite keyframes.
std::vector<ObjectMotion> motion_ranges(const adm::AdmVisualData& visual);

struct AxmlFacts {
  std::optional<std::string> programme_start{};
  // Why `programme_start` is absent although the text has an audioProgramme element.
  std::optional<std::string> programme_start_missing{};
  std::optional<BinauralSummary> binaural_modes{};
};

// Reads at most `axml_read_limit` bytes of the first `axml` chunk and scans them. A file that
// cannot be opened or read gives no facts; a read that stops early scans what it got.
AxmlFacts read_axml_facts(const std::filesystem::path& path, const wav::WavInfo& info);

// The programme start of an axml text, or why an audioProgramme element gave none.
struct ProgrammeStart {
  std::optional<std::string> start{};
  // Set when `start` is absent and the text has an audioProgramme element: "audioProgramme tag
  // does not close", "audioProgramme start is not UTF-8", "audioProgramme start attribute does
  // not close" or "audioProgramme element has no start attribute", the first that applies.
  std::optional<std::string_view> missing{};
  bool operator==(const ProgrammeStart&) const = default;
};

// The `start` attribute of the first audioProgramme element that has one, found by a byte
// search that ignores ASCII case; absent when the value is not UTF-8 or a tag does not close.
ProgrammeStart find_programme_start(std::string_view axml);

// The binaural render modes of segment 10: absent when any element's mode is not understood or
// no element carries one of off, near, mid, far; "unset" elements count nowhere.
std::optional<BinauralSummary> dbmd_binaural_modes(const dbmd::DbmdInfo& info);

}  // namespace quelt::probe
