// The release package: a tar.gz of the install folder (bin/quelt-qc-gui, share/quelt-qc/…).
// It is unpacked into a new folder beside the install folder and swapped in by one atomic
// exchange of the two names; the old tree is removed afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "error/error.hpp"

namespace quelt::updater {

// Unpacks the archive into `folder` (an empty folder). Regular files, folders and relative
// symbolic links that stay inside are accepted; absolute member names, ".." components,
// links that point out of the folder, hard links, devices and duplicate names are refused,
// and nothing is ever written through a link.
std::expected<void, Error> unpack_tar_gz(std::span<const std::uint8_t> archive,
                                         const std::filesystem::path& folder);

// Installs the package over `install_folder`: unpacks it beside that folder, requires
// bin/quelt-qc-gui in it, and exchanges the two. A folder that cannot be written (an install
// under /usr) fails with the system's text and changes nothing.
std::expected<void, Error> install_package(std::span<const std::uint8_t> archive,
                                           const std::filesystem::path& install_folder);

}  // namespace quelt::updater
