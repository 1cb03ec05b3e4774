// A file that is never seen half-written: the bytes go to a temporary file beside the target,
// which takes the target's name only when everything is written and synced. Without a commit
// the temporary file is removed. Also the one write loop every writer of the project uses, and
// the calls that publish a name without replacing anything.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <fcntl.h>

#include "error/error.hpp"

namespace quelt::fs {

// Writes all of `bytes` to `fd`, retrying interrupted writes. The error is the OS error alone, or
// "failed to write whole buffer" when a write makes no progress.
std::expected<void, Error> write_all(int fd, std::span<const std::byte> bytes);
std::expected<void, Error> write_all(int fd, std::string_view text);

// A name inside a folder: `name` taken relative to the folder open as `folder` (an absolute name
// ignores it). AT_FDCWD stands for the current folder, so that a plain path is {AT_FDCWD, path}.
// Through a folder's descriptor the name stays in that folder even when the folder is renamed.
struct AtPath {
  int folder = AT_FDCWD;
  std::filesystem::path name{};
};

// Renames `from` to `to` unless something exists at `to` (renameat2 with RENAME_NOREPLACE). The
// error carries the OS error number: EEXIST when `to` exists; EINVAL, EOPNOTSUPP or ENOSYS when
// the file system cannot rename exclusively. A path holding a NUL byte fails before the call.
std::expected<void, Error> rename_no_replace(const AtPath& from, const AtPath& to);
std::expected<void, Error> rename_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to);
// linkat(2): a second name for `from`, never replacing `to`.
std::expected<void, Error> hard_link(const AtPath& from, const AtPath& to);
std::expected<void, Error> hard_link(const std::filesystem::path& from,
                                     const std::filesystem::path& to);
// Whether a failed exclusive rename says the file system has none, so that a hard link must
// stand in.
bool lacks_exclusive_rename(const Error& error);

// The two calls that publish a name without replacing anything; tests put in their own.
struct NoReplaceCalls {
  using Call = std::function<std::expected<void, Error>(const AtPath&, const AtPath&)>;
  Call rename_no_replace = [](const AtPath& from, const AtPath& to) {
    return fs::rename_no_replace(from, to);
  };
  Call hard_link = [](const AtPath& from, const AtPath& to) { return fs::hard_link(from, to); };
};
// Why a publish failed: the failing call's own error, and whether it was the hard link that
// stood in for an exclusive rename.
struct PublishFailure {
  Error error;
  bool while_linking = false;
};
// Gives `from` the name `to`, never replacing anything there: an exclusive rename, or where the
// file system has none a hard link, after which `from` is removed.
std::expected<void, PublishFailure> publish_no_replace(const AtPath& from, const AtPath& to,
                                                       const NoReplaceCalls& calls = {});

// How the temporary file is named: `name(attempt)` for attempt 0, 1, … up to `attempts`, each
// next one tried when the name before it is taken. Without `name`: ".{target name}.{random}.tmp".
struct TempNames {
  std::function<std::string(int attempt)> name{};
  int attempts = 16;
  // The temporary file is a leftover that sweeps look for: from its creation to its commit or
  // removal it carries its owner's lock (sweep/sweep.hpp), and a name a sweep takes meanwhile is
  // given up for the next one.
  bool owner_lock = false;
};

class AtomicFile {
 public:
  // Creates the temporary file in the target's folder, exclusively (O_EXCL, so neither an
  // existing file nor a symbolic link of that name is ever opened), mode 0666 less the umask.
  // Fails with the OS error (callers add the path), with EEXIST when every name was taken, or
  // when the target has no final name ("/", "a/..").
  static std::expected<AtomicFile, Error> create(const std::filesystem::path& target,
                                                 const TempNames& names = {});

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~AtomicFile();

  std::expected<void, Error> write(std::span<const std::byte> bytes);
  std::expected<void, Error> write(std::string_view text);

  // Syncs the bytes to storage and closes the file, for callers that read it back by its path
  // before the commit. A commit does this itself when it has not been done.
  std::expected<void, Error> sync();

  // Syncs the file and gives it the target's name, never replacing anything: an existing target
  // (a file, a folder or a symbolic link) fails with EEXIST and stays as it was. Where the file
  // system cannot rename exclusively, a hard link stands in. Both commits name the file through
  // the folder opened at create: a folder renamed meanwhile takes the file under its new name,
  // and whatever has taken the old path is never written.
  std::expected<void, Error> commit();
  // As commit, through the given calls, telling which of them failed.
  std::expected<void, PublishFailure> commit_with(const NoReplaceCalls& calls);
  // As commit, but an existing target file is replaced (a symbolic link is replaced itself; the
  // file it points to is not touched).
  std::expected<void, Error> commit_replacing();

  // Removes the temporary file now, as the destructor would; a committed file stays.
  void discard() noexcept;

  const std::filesystem::path& target() const { return target_; }
  // Where the bytes are until the commit.
  std::filesystem::path temp_path() const;
  // The open temporary file, for callers that also read back or write at offsets; -1 after a
  // sync or a commit.
  int fd() const { return fd_; }

 private:
  AtomicFile() = default;
  // With TempNames::owner_lock: false when a sweep took the new file's name before the lock.
  bool hold_owner_lock();
  void published() noexcept;

  std::filesystem::path target_;
  std::string name_;       // the target's final name, in dir_fd_
  std::string temp_name_;  // the temporary file's name, in dir_fd_; empty when none is left
  int dir_fd_ = -1;
  int fd_ = -1;
  int lock_fd_ = -1;  // holds the owner's lock past the sync's close of fd_; -1 without one
  bool owner_lock_ = false;
};
static_assert(std::is_nothrow_move_constructible_v<AtomicFile>);

}  // namespace quelt::fs
