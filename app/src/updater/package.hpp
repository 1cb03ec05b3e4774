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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The list of a package's files, one path inside the install folder a line, written when the
// package is made. The install of the next release reads the installed release's list to tell
// this program's files from others'.
inline constexpr std::string_view package_files_list = "share/quelt-qc/package-files.txt";

// An install that put the new program in place. `warning` tells the user what went wrong on the
// way when the install could neither make the swap durable nor undo it.
struct Installed {
  std::optional<std::string> warning{};
};

// Installs the package over `install_folder`: unpacks it into a staging folder beside that
// folder, requires bin/quelt-qc-gui in it, exchanges the two and syncs their parent. A failure at
// any step leaves the installed program as it was; a folder that cannot be written (an install
// under /usr) fails with the system's text. The install folder must hold only this program's
// files: those the installed release's list names (or, for a release without a list, those
// the new package brings again), and anything in share/quelt-qc/; and no mount point anywhere.
// Staging folders that earlier installs left are removed first (remove_stale_staging).
std::expected<Installed, Error> install_package(std::span<const std::uint8_t> archive,
                                                const std::filesystem::path& install_folder,
                                                const StepHook& hook = {});

// Removes the staging folders that installs into `install_folder` left when their process
// died: named exactly as an install names them, after that folder and a process that may have
// ended as far as this PID namespace tells (proc::may_have_ended: this process's own id counts,
// as an earlier start in a sandbox had it too), folders (not links) of this user whose lock file no
// one holds a lock on, on a file system whose locks reach every host (sweep/sweep.hpp). A live
// install holds that lock wherever it runs: here, in another PID namespace, on another host
// sharing the folder, in this very process. Each is removed through descriptors, never following a
// link inside it nor entering a mount point. Anything else beside the install folder stays. Called
// at start, which tells the user the returned notes: one on each such folder that stays (what
// stays and why), said once, as its lock file keeps what was said; and by every install, silently
// (the restart that follows says it). `hook` is called with "remove {name}" before each removal.
std::vector<std::string> remove_stale_staging(const std::filesystem::path& install_folder,
                                              const StepHook& hook = {});

}  // namespace quelt::updater
