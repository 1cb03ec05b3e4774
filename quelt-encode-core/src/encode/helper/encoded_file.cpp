// The encoded deliverable looked at before the capture helper is started, so that a file the
// helper cannot play is named as such rather than reported as a helper failure.
#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "atmos/atmos.hpp"
#include "encode/helper/helper.hpp"

namespace quelt::encode::helper {

std::expected<void, Error> check_encoded(const std::filesystem::path& path) {
  const std::string named = fmt::format("the encoded file {}", path.string());
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::unexpected(Error(named + " does not exist"));
    return std::unexpected(Error::from_errno(errno).with_context(named));
  }
  if (S_ISDIR(info.st_mode)) {
    return std::unexpected(Error(named + " is not a regular file but a folder"));
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(Error(named + " is not a regular file"));
  if (info.st_size == 0) return std::unexpected(Error(named + " has no audio track: it is empty"));
  // The media library the helper decodes with describes no audio stream at all (the probe's
  // answer for a file it cannot open or that holds none).
  auto probe = atmos::probe_raw_json(path);
  if (!probe) return std::unexpected(std::move(probe.error()).with_context(named));
  const atmos::AtmosFileInfo audio = atmos::file_info_from_json(*probe);
  if (audio.format_id == "????" && audio.channels == 0) {
    return std::unexpected(Error(named + " has no audio track"));
  }
  return {};
}

}  // namespace quelt::encode::helper
