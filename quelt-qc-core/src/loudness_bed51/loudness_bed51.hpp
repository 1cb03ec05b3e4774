// Whether an ADM master qualifies for a 5.1 loudness render, and that render's plan: the bed
// channels and point objects folded into L, R, C, LFE, Ls, Rs with the master's manual 5.1 trims
// from its Dolby metadata, the source channels that must stay silent, and the moving objects'
// per-block matrices. A master that does not qualify gets no plan and is measured on its 7.1.4
// render instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adm/render_plan.hpp"
#include "dbmd/dbmd.hpp"
#include "loudness_motion51/loudness_motion51.hpp"
#include "wav/wav.hpp"

namespace quelt::loudness_bed51 {

struct Bed51Plan {
  std::optional<loudness_motion51::Motion51> motion;
  // The master's plan with the 5.1 matrix as its static matrix and no schedule.
  adm::AdmRenderPlan plan;
  std::vector<std::uint64_t> silent_channels;  // 0-based, ascending: channels with no route
  std::vector<std::uint64_t> object_channels;  // 0-based, in object order
  bool fold_down = false;                      // the downmix mode is not "direct"
  bool pro_logic = false;                      // the downmix mode is "pro-logic-i-ix"
};

// The roles a bed channel can play in the 5.1 render.
enum class BedRole : std::uint8_t {
  left,
  right,
  centre,
  lfe,
  left_surround,
  right_surround,
  left_side_surround,
  right_side_surround,
  left_rear_surround,
  right_rear_surround,
  left_top_surround,
  right_top_surround,
};

// The label lower-cased (ASCII) with every space, underscore and hyphen removed.
std::string normalise_bed_name(std::string_view label);
// The role of a bed channel label, when its normalised form is one the 5.1 render knows.
std::optional<BedRole> bed_role(std::string_view label);

// The 5.1 plan of the master at `path` from its measurement render plan (objects' blocks kept),
// reading the Dolby metadata from the file. Absent whenever the master does not qualify, an
// unreadable or missing `dbmd` chunk included.
std::optional<Bed51Plan> prepare(const std::filesystem::path& path, const wav::WavInfo& wav,
                                 const adm::AdmRenderPlan& plan);
// The same from Dolby metadata already decoded.
std::optional<Bed51Plan> prepare_with(const dbmd::DbmdInfo& dbmd, const adm::AdmRenderPlan& plan,
                                      const wav::WavInfo& wav);

}  // namespace quelt::loudness_bed51
