// The analysis of a master that passed its check, as a delivery plan takes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "analysis/analysis.hpp"

namespace quelt::test {

// A 48 kHz master checked against the Sony Music spec with its one item passing; `synced_with`
// names the stereo reference it was synced with, when there is one.
analysis::Analysis passing_analysis(const std::filesystem::path& master,
                                    std::optional<std::string> synced_with = std::nullopt);

}  // namespace quelt::test
