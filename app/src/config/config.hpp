// The application's compiled-in identity: what the shell reports as its name and version, and
// the identifier that names the application-data folder.
#pragma once

#include <string_view>

#include "paths/paths.hpp"

namespace quelt::config {

inline constexpr std::string_view product_name = "QUELT QC";
inline constexpr std::string_view version = "1.0.15";  // a semantic version: MAJOR.MINOR.PATCH
inline constexpr std::string_view identifier = paths::app_identifier;
inline constexpr std::string_view package_name = "quelt-qc-gui";

}  // namespace quelt::config
