// A file that is never seen half-written: the bytes go to a temporary file beside the target,
// which takes the target's name only when everything is written and synced. Without a commit
// the temporary file is removed.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "error/error.hpp"

namespace quelt::fs {

class AtomicFile {
 public:
  // Creates ".{name}.{random}.tmp" in the target's folder, exclusively (O_EXCL, so neither an
  // existing file nor a symbolic link of that name is ever opened). Fails with the OS error
  // (callers add the path), or when the target has no final name ("/", "a/..").
  static std::expected<AtomicFile, Error> create(const std::filesystem::path& target);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~AtomicFile();

  std::expected<void, Error> write(std::span<const std::byte> bytes);
  std::expected<void, Error> write(std::string_view text);

  // Syncs the file to storage and gives it the target's name, never replacing anything: an
  // existing target (a file, a folder or a symbolic link) fails with EEXIST and stays as it
  // was. File systems without an exclusive rename fail with EINVAL.
  std::expected<void, Error> commit();
  // As commit, but an existing target file is replaced (a symbolic link is replaced itself; the
  // file it points to is not touched).
  std::expected<void, Error> commit_replacing();

  const std::filesystem::path& target() const { return target_; }
  // Where the bytes are until the commit.
  std::filesystem::path temp_path() const;
  // The open temporary file, for callers that also read back or write at offsets; -1 after a
  // commit.
  int fd() const { return fd_; }

 private:
  AtomicFile() = default;
  std::expected<void, Error> finish(bool replace);
  void discard() noexcept;

  std::filesystem::path target_;
  std::string name_;       // the target's final name, in dir_fd_
  std::string temp_name_;  // the temporary file's name, in dir_fd_; empty when none is left
  int dir_fd_ = -1;
  int fd_ = -1;
};
static_assert(std::is_nothrow_move_constructible_v<AtomicFile>);

}  // namespace quelt::fs
