// The release package: a tar.gz of the install folder (bin/quelt-qc-gui, share/quelt-qc/…).
// It is unpacked into a new folder beside the install folder and swapped in by one atomic
// exchange of the two names; the old tree is removed afterwards. Every unpacked file and folder
// is on storage before the exchange, and the exchange itself before the old tree goes, so a power
// cut leaves either the old program or the whole new one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "error/error.hpp"

namespace quelt::updater {

// For tests: called with the name of each step of an install before it runs ("write {member}",
// "sync {member}", "sync folder {path}", "exchange", …); an error it returns is that step's
// failure.
using StepHook = std::function<std::expected<void, Error>(std::string_view step)>;

// Unpacks the archive into `folder` (an empty folder) and syncs every file and folder written.
// Regular files, folders and symbolic links whose target is relative and holds no ".." are
// accepted; absolute member names, ".." components, other links, hard links, devices and
// duplicate names are refused, and nothing is ever written through a link.
std::expected<void, Error> unpack_tar_gz(std::span<const std::uint8_t> archive,
                                         const std::filesystem::path& folder,
                                         const StepHook& hook = {});

// Installs the package over `install_folder`: unpacks it beside that folder, requires
// bin/quelt-qc-gui in it, exchanges the two and syncs their parent. A failure at any step leaves
// the installed program as it was; a folder that cannot be written (an install under /usr) fails
// with the system's text.
std::expected<void, Error> install_package(std::span<const std::uint8_t> archive,
                                           const std::filesystem::path& install_folder,
                                           const StepHook& hook = {});

}  // namespace quelt::updater
