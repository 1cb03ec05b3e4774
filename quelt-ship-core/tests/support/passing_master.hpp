// The analysis of a master that passed its check, as a delivery plan takes it, and the plan of
// such a master with every field filled.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "analysis/analysis.hpp"
#include "plan/plan.hpp"

namespace quelt::test {

// A 48 kHz master checked against the Sony Music spec with its one item passing; `synced_with`
// names the stereo reference it was synced with, when there is one.
analysis::Analysis passing_analysis(const std::filesystem::path& master,
                                    std::optional<std::string> synced_with = std::nullopt);

// The sony-music-atmos plan of a passing `master` with the DAMF set in `damf_dir`, as track 1 of
// "My Artist" / "My Album" / "My Song", no stereo evidence acknowledged.
ship::plan::Plan passing_plan(const std::filesystem::path& master,
                              const std::filesystem::path& damf_dir);

}  // namespace quelt::test
