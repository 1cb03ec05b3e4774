// The folder listing of the multi-file runs: which files of a folder the QC pipeline reads, in
// the order of their names' bytes.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "batch/batch.hpp"
#include "paths/paths.hpp"

namespace quelt::batch {

bool is_supported(const std::filesystem::path& path) {
  static constexpr std::array<std::string_view, 6> supported = {"wav", "bwf", "w64",
                                                                "mp4", "m4a", "iamf"};
  const auto extension = paths::lower_extension(path);
  return extension && std::ranges::find(supported, *extension) != supported.end();
}

std::expected<std::vector<std::filesystem::path>, Error> collect_files(
    const std::filesystem::path& folder) {
  // The system call would stop at the NUL and list another folder.
  if (folder.native().find('\0') != std::string::npos) {
    return std::unexpected(Error("file name contained an unexpected NUL byte"));
  }
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return std::unexpected(Error::from_errno(ec.value()));

  std::vector<std::filesystem::path> files;
  // A read error of the listing itself ends it: there is no later entry to go on with.
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) break;
    const auto& entry = *entries;
    if (!is_supported(entry.path())) continue;
    // Follows a symbolic link; a broken or looping link, or one that cannot be examined, is not
    // a regular file.
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || type_ec) continue;
    files.push_back(entry.path());
  }
  paths::sort_by_bytes(files);
  return files;
}

}  // namespace quelt::batch
