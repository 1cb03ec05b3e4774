// The point panner of the 5.1 loudness renders: where a point object lands among L, R, C, Ls and
// Rs, with the master's manual surround and height trims, and the snapping of a trim to the fixed
// trim steps. The position is quantised and the gains formed in a fixed mix of 32-bit and 64-bit
// arithmetic, so that the render reproduces the reference renderer's 5.1 fold.
#pragma once

#include <array>
#include <optional>

#include "adm/routing.hpp"

namespace quelt::loudness_object51 {

// The manual trim steps in dB, from the top down.
inline constexpr std::array<float, 10> trim_steps_db = {0.0F,  -0.75F, -1.5F, -3.0F,  -4.5F,
                                                        -6.0F, -7.5F,  -9.0F, -10.5F, -12.0F};

// The routes of one point: columns 0, 1, 2, 4, 5 (L, R, C, Ls, Rs) in that order; never LFE.
using Routes51 = std::array<adm::Route, 5>;

// The trim step nearest to min(trim_db, 0); of two equally near steps the higher one.
float manual_surround_trim(float trim_db);

// The five routes of a point at (x, y, z) with linear gain `gain`, the surround trim applied in
// proportion to how far back the point sits and the height trim in proportion to its height
// (both trims in dB, snapped to the steps). Absent unless every value is finite, |x| ≤ 1,
// −1 ≤ y ≤ 1, 0 ≤ z ≤ 1 and gain ≥ 0.
std::optional<Routes51> height_routes(float x, float y, float z, float gain, float surround_trim_db,
                                      float height_trim_db);

}  // namespace quelt::loudness_object51
