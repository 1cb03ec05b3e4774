#include "fs/private_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/fs.hpp"
#include "paths/paths.hpp"

namespace quelt::fs {

std::expected<std::filesystem::path, Error> temp_dir() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read once per call; the program never sets it.
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0')
    return std::filesystem::path(tmpdir);
  std::filesystem::path folder = fmt::format("/tmp/quelt-qc-{}", ::geteuid());
  if (auto made = ensure_private_dir(folder); !made) return std::unexpected(made.error());
  return folder;
}

std::expected<void, Error> ensure_private_dir(const std::filesystem::path& folder) {
  const std::string shown = paths::display(folder);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(Error::from_errno(errno).with_context(fmt::format("create {}", shown)));

  // Open without following a link, then examine what was opened: no window between the check
  // and the use of the name.
  int fd = -1;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    // With O_DIRECTORY a link is refused as ENOTDIR, without as ELOOP: look at the name to say
    // which it is.
    struct stat st {};
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(folder.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode))
      return std::unexpected(Error(fmt::format("{} is a symbolic link", shown)));
    if (err == ENOTDIR) return std::unexpected(Error(fmt::format("{} is not a folder", shown)));
    return std::unexpected(Error::from_errno(err).with_context(fmt::format("open {}", shown)));
  }
  const File dir(fd);
  struct stat st {};
  if (::fstat(dir.fd(), &st) != 0)
    return std::unexpected(Error::from_errno(errno).with_context(fmt::format("stat {}", shown)));
  if (st.st_uid != ::geteuid())
    return std::unexpected(
        Error(fmt::format("{} belongs to another user (uid {})", shown, st.st_uid)));
  if ((st.st_mode & 077) != 0)
    return std::unexpected(
        Error(fmt::format("{} is open to other users (mode {:04o})", shown, st.st_mode & 07777)));
  return {};
}

}  // namespace quelt::fs
