// The process-wide install flag: set while an update is being installed, and left set after a
// successful install until the program has restarted; work that must not start during an
// install refuses while it is set. Every claim raises the generation, which lets a slower update
// check see that an install began after it started.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "shell/shell.hpp"

namespace quelt::updater {

inline std::atomic<bool> installing{false};
inline std::atomic<std::uint64_t> install_generation{0};

// Sets the flag when it is clear (one atomic compare-and-swap); false when it was set.
bool claim_install();
// Clears the flag: the install that claimed it ended without restarting.
void release_install();

// After a successful install: restarts the program. When the restart fails the flag is
// cleared again, so that neither other work nor a later install is refused forever, and the
// error text is returned.
std::string restart_after_install(shell::ShellPort& shell);

}  // namespace quelt::updater
