// The DAMF search beside a master: a DAMF set is recognised by its `.atmos` master file alone.

#include <optional>
#include <string>
#include <system_error>

#include "batch/batch.hpp"
#include "text/utf8.hpp"

namespace quelt::batch {
namespace {

// The ASCII-lower-cased extension of a file name without its dot: the text after the last dot,
// none for a name whose only dot is its first character, none when not valid UTF-8.
std::optional<std::string> lower_extension(const std::filesystem::path& name) {
  const std::string extension = name.extension().string();
  if (extension.size() < 2 || !text::validate_utf8(extension)) return std::nullopt;
  std::string lower = extension.substr(1);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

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
    if (lower_extension(entries->path().filename()) == "atmos") return check::DamfPresence::present;
  }
  return check::DamfPresence::absent;
}

}  // namespace quelt::batch
