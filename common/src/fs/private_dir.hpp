// The temporary folder for files this program writes for people to open (reports, exported
// documents): $TMPDIR when the user set one, else a folder of this user's own under /tmp that
// nobody else can have prepared.
#pragma once

#include <expected>
#include <filesystem>

#include "error/error.hpp"

namespace quelt::fs {

// $TMPDIR when it is set and not empty (taken as it is); otherwise /tmp/quelt-qc-{uid},
// made private with ensure_private_dir.
std::expected<std::filesystem::path, Error> temp_dir();

// Creates `folder` with mode 0700 when it is missing (its parent must exist), then checks,
// without following a symbolic link, that it is a folder owned by this user that no other
// user can enter. A folder that fails a check is refused, never repaired: in a shared /tmp
// someone else may have made it first.
std::expected<void, Error> ensure_private_dir(const std::filesystem::path& folder);

}  // namespace quelt::fs
