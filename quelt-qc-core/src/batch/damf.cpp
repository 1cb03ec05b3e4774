// The DAMF search beside a master: a DAMF set is recognised by its `.atmos` master file alone.

#include <system_error>

#include "batch/batch.hpp"
#include "paths/paths.hpp"

namespace quelt::batch {

check::DamfPresence damf_sibling_for(const std::filesystem::path& path) {
  // The root has no parent; a bare file name has an empty one, which cannot be listed.
  if (!path.has_relative_path()) return check::DamfPresence::unreadable;
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return check::DamfPresence::unreadable;

  std::error_code ec;
  std::filesystem::directory_iterator entries(parent, ec);
  if (ec) return check::DamfPresence::unreadable;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) break;
    if (paths::lower_extension(entries->path().filename()) == "atmos")
      return check::DamfPresence::present;
  }
  return check::DamfPresence::absent;
}

}  // namespace quelt::batch
