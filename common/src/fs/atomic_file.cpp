#include "fs/atomic_file.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include "paths/paths.hpp"

namespace quelt::fs {
namespace {

std::uint64_t random_suffix() {
  std::uint64_t value = 0;
  // getrandom of 8 bytes from the non-blocking pool never returns short; on any failure the
  // name still differs by the process id and the exclusive create catches a clash.
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value)
    value = static_cast<std::uint64_t>(::getpid());
  return value;
}

}  // namespace

std::expected<AtomicFile, Error> AtomicFile::create(const std::filesystem::path& target) {
  const auto name = paths::file_name(target);
  if (!name)
    return std::unexpected(Error(fmt::format("{} does not name a file", paths::display(target))));
  std::filesystem::path folder = paths::parent(target).value_or(".");
  if (folder.empty()) folder = ".";

  AtomicFile file;
  file.target_ = target;
  file.name_ = *name;
  do {
    file.dir_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (file.dir_fd_ < 0 && errno == EINTR);
  if (file.dir_fd_ < 0) return std::unexpected(Error::from_errno(errno));

  constexpr int attempts = 16;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string temp_name = fmt::format(".{}.{:016x}.tmp", *name, random_suffix() + attempt);
    const int fd = ::openat(file.dir_fd_, temp_name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file.fd_ = fd;
      file.temp_name_ = std::move(temp_name);
      return file;
    }
    if (errno != EEXIST && errno != EINTR) return std::unexpected(Error::from_errno(errno));
  }
  return std::unexpected(Error::from_errno(EEXIST));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      name_(std::move(other.name_)),
      temp_name_(std::exchange(other.temp_name_, {})),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    name_ = std::move(other.name_);
    temp_name_ = std::exchange(other.temp_name_, {});
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AtomicFile::~AtomicFile() {
  discard();
}

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_name_.empty() && dir_fd_ >= 0) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
}

std::filesystem::path AtomicFile::temp_path() const {
  return paths::parent(target_).value_or("") / temp_name_;
}

std::expected<void, Error> AtomicFile::write(std::span<const std::byte> bytes) {
  if (fd_ < 0) return std::unexpected(Error::from_errno(EBADF));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

std::expected<void, Error> AtomicFile::write(std::string_view text) {
  return write(std::as_bytes(std::span(text.data(), text.size())));
}

std::expected<void, Error> AtomicFile::commit() {
  return finish(false);
}
std::expected<void, Error> AtomicFile::commit_replacing() {
  return finish(true);
}

std::expected<void, Error> AtomicFile::finish(bool replace) {
  if (fd_ < 0) return std::unexpected(Error::from_errno(EBADF));
  if (::fsync(fd_) != 0) return std::unexpected(Error::from_errno(errno));
  // close can report a write-back failure (on network file systems): the file is not ready.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(Error::from_errno(errno));
  const int renamed =
      replace ? ::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str())
              : ::renameat2(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str(), RENAME_NOREPLACE);
  if (renamed != 0) return std::unexpected(Error::from_errno(errno));
  temp_name_.clear();
  // Make the new name itself durable. The file is already in place, so a failure here (some
  // file systems cannot sync a folder) does not undo the commit.
  ::fsync(dir_fd_);
  return {};
}

}  // namespace quelt::fs
