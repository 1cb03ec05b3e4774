// Multi-file runs over a folder, and what the single-file check needs to know about the folder a
// file lies in.
#pragma once

#include <filesystem>

#include "check/check.hpp"

namespace quelt::batch {

// Whether an entry with the extension "atmos" (any ASCII case; a file or a folder, whatever its
// name) lies in the same folder as `path`: `unreadable` when the path has no parent folder (a bare
// file name has none) or the folder cannot be listed. Lists the folder afresh on every call;
// entries that cannot be read are passed over. Never fails.
check::DamfPresence damf_sibling_for(const std::filesystem::path& path);

}  // namespace quelt::batch
