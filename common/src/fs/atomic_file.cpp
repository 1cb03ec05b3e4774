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
#include "sweep/sweep.hpp"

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

bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

Error nul_in_path() {
  return Error("path contains a NUL byte");
}

}  // namespace

std::expected<void, Error> write_all(int fd, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (put == 0) return std::unexpected(Error("failed to write whole buffer"));
    done += static_cast<std::size_t>(put);
  }
  return {};
}

std::expected<void, Error> write_all(int fd, std::string_view text) {
  return write_all(fd, std::as_bytes(std::span(text.data(), text.size())));
}

std::expected<void, Error> rename_no_replace(const AtPath& from, const AtPath& to) {
  if (has_nul(from.name) || has_nul(to.name)) return std::unexpected(nul_in_path());
  if (::renameat2(from.folder, from.name.c_str(), to.folder, to.name.c_str(), RENAME_NOREPLACE) !=
      0) {
    return std::unexpected(Error::from_errno(errno));
  }
  return {};
}

std::expected<void, Error> rename_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
  return rename_no_replace(AtPath{.name = from}, AtPath{.name = to});
}

std::expected<void, Error> hard_link(const AtPath& from, const AtPath& to) {
  if (has_nul(from.name) || has_nul(to.name)) return std::unexpected(nul_in_path());
  if (::linkat(from.folder, from.name.c_str(), to.folder, to.name.c_str(), 0) != 0) {
    return std::unexpected(Error::from_errno(errno));
  }
  return {};
}

std::expected<void, Error> hard_link(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  return hard_link(AtPath{.name = from}, AtPath{.name = to});
}

bool lacks_exclusive_rename(const Error& error) {
  const int e = error.os_errno();
  return e == EINVAL || e == EOPNOTSUPP || e == ENOTSUP || e == ENOSYS;
}

std::expected<void, PublishFailure> publish_no_replace(const AtPath& from, const AtPath& to,
                                                       const NoReplaceCalls& calls) {
  auto renamed = calls.rename_no_replace(from, to);
  if (renamed) return {};
  if (!lacks_exclusive_rename(renamed.error())) {
    return std::unexpected(PublishFailure{.error = std::move(renamed.error())});
  }
  auto linked = calls.hard_link(from, to);
  if (!linked) {
    return std::unexpected(
        PublishFailure{.error = std::move(linked.error()), .while_linking = true});
  }
  ::unlinkat(from.folder, from.name.c_str(), 0);
  return {};
}

std::expected<AtomicFile, Error> AtomicFile::create(const std::filesystem::path& target,
                                                    const TempNames& names) {
  const auto name = paths::file_name(target);
  if (!name)
    return std::unexpected(Error(fmt::format("{} does not name a file", paths::display(target))));
  if (has_nul(target)) return std::unexpected(nul_in_path());
  std::filesystem::path folder = paths::parent(target).value_or(".");
  if (folder.empty()) folder = ".";

  AtomicFile file;
  file.target_ = target;
  file.name_ = *name;
  const std::uint64_t random = names.name ? 0 : random_suffix();
  for (int attempt = 0; attempt < names.attempts; ++attempt) {
    std::string temp_name =
        names.name ? names.name(attempt) : fmt::format(".{}.{:016x}.tmp", *name, random + attempt);
    // The folder is opened for its names only (O_PATH), so that a folder one may write to but
    // not list still takes the file.
    while (file.dir_fd_ < 0) {
      file.dir_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (file.dir_fd_ < 0 && errno != EINTR) return std::unexpected(Error::from_errno(errno));
    }
    int fd = -1;
    do {
      fd = ::openat(file.dir_fd_, temp_name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return std::unexpected(Error::from_errno(errno));
    if (fd < 0) continue;
    file.fd_ = fd;
    file.temp_name_ = std::move(temp_name);
    file.owner_lock_ = names.owner_lock;
    if (!names.owner_lock || file.hold_owner_lock()) return file;
  }
  return std::unexpected(Error::from_errno(EEXIST));
}

bool AtomicFile::hold_owner_lock() {
  if (sweep::lock_as_owner(dir_fd_, temp_name_, fd_) == sweep::OwnerLock::taken) {
    // A sweep got there first: it keeps or removes the name, and this file is given up.
    sweep::remove_if_named(dir_fd_, temp_name_, fd_);
    ::close(std::exchange(fd_, -1));
    temp_name_.clear();
    return false;
  }
  // The lock is the open file's, held while any descriptor of it is open: a second one keeps it
  // past the sync's close of fd_. With no descriptor to spare, the sync keeps fd_ open instead.
  lock_fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  return true;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      name_(std::move(other.name_)),
      temp_name_(std::exchange(other.temp_name_, {})),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      owner_lock_(other.owner_lock_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    name_ = std::move(other.name_);
    temp_name_ = std::exchange(other.temp_name_, {});
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    owner_lock_ = other.owner_lock_;
  }
  return *this;
}

AtomicFile::~AtomicFile() {
  discard();
}

void AtomicFile::discard() noexcept {
  if (!temp_name_.empty() && dir_fd_ >= 0) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
  // The lock goes after the name, so that no sweep finds the name unlocked while it is ours.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
}

std::filesystem::path AtomicFile::temp_path() const {
  return paths::parent(target_).value_or("") / temp_name_;
}

std::expected<void, Error> AtomicFile::write(std::span<const std::byte> bytes) {
  if (fd_ < 0) return std::unexpected(Error::from_errno(EBADF));
  return write_all(fd_, bytes);
}

std::expected<void, Error> AtomicFile::write(std::string_view text) {
  return write(std::as_bytes(std::span(text.data(), text.size())));
}

std::expected<void, Error> AtomicFile::sync() {
  if (fd_ < 0)
    return temp_name_.empty() ? std::unexpected(Error::from_errno(EBADF))
                              : std::expected<void, Error>{};
  if (::fsync(fd_) != 0) return std::unexpected(Error::from_errno(errno));
  const int fd = std::exchange(fd_, -1);
  if (owner_lock_ && lock_fd_ < 0) {
    // The owner's lock has no other descriptor: this one holds it until the name goes.
    lock_fd_ = fd;
    return {};
  }
  // close can report a write-back failure (on network file systems): the file is not ready.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(Error::from_errno(errno));
  return {};
}

// The temporary name is gone: make the new name itself durable. The file is already in place,
// so a failure here (some file systems cannot sync a folder) does not undo the commit.
void AtomicFile::published() noexcept {
  temp_name_.clear();
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
  const int folder = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  ::fsync(folder);
  ::close(folder);
}

std::expected<void, Error> AtomicFile::commit() {
  auto committed = commit_with({});
  if (!committed) return std::unexpected(std::move(committed.error().error));
  return {};
}

std::expected<void, PublishFailure> AtomicFile::commit_with(const NoReplaceCalls& calls) {
  if (auto synced = sync(); !synced) {
    return std::unexpected(PublishFailure{.error = std::move(synced.error())});
  }
  auto placed = publish_no_replace({.folder = dir_fd_, .name = temp_name_},
                                   {.folder = dir_fd_, .name = name_}, calls);
  if (!placed) return placed;
  published();
  return {};
}

std::expected<void, Error> AtomicFile::commit_replacing() {
  if (auto synced = sync(); !synced) return synced;
  if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0) {
    return std::unexpected(Error::from_errno(errno));
  }
  published();
  return {};
}

}  // namespace quelt::fs
