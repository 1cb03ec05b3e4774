// The facts a problem report carries: the application's display name, version and build (from
// an Info.plist shipped beside the install, when there is one), the operating system's version
// (from os-release) and the processor architecture this program was built for.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "shell/shell.hpp"

namespace quelt::metadata {

struct BugReportMetadata {
  std::string app_display_name;
  std::string version;
  std::string build;
  std::string os_version;  // sent as "macOSVersion", the name the page reads
  std::string architecture;
};

// {appDisplayName, version, build, macOSVersion, architecture}, in that order.
std::string to_json(const BugReportMetadata& metadata);

// The string stored under `key` at the top of a property list (XML or binary), or nothing when
// the list cannot be read, its root is not a dictionary or the value is not a string.
std::optional<std::string> plist_string(std::span<const std::uint8_t> bytes, std::string_view key);

// `key` of Info.plist in the parent of the folder that holds `executable` (an install's
// prefix, where a bundle keeps it); nothing when any step fails.
std::optional<std::string> bundle_info_string(
    const std::expected<std::filesystem::path, Error>& executable, std::string_view key);

// VERSION_ID of the first os-release file that can be read, else its PRETTY_NAME, else
// "unknown"; a value that is blank or not valid UTF-8 counts as missing.
std::string os_version(std::span<const std::filesystem::path> os_release_files);

// Where the os-release file is looked for: /etc first, then /usr/lib.
std::span<const std::filesystem::path> system_os_release_files();

// The architecture of this build ("x86_64", "aarch64", …).
std::string_view architecture();

BugReportMetadata bug_report_metadata(const shell::PackageInfo& package,
                                      const std::expected<std::filesystem::path, Error>& executable,
                                      std::span<const std::filesystem::path> os_release_files);

}  // namespace quelt::metadata
