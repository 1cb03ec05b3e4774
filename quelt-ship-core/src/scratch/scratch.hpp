// Scratch files of a delivery: every delivered file and sidecar artifact is written under an
// exclusively created name beside its destination, synced to storage, and only then renamed onto
// its final name; the folder is synced after the rename, so that after a crash a final name holds
// either its old content or the complete new one. Folders are created the same way.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "errors/errors.hpp"
#include "fs/atomic_file.hpp"
#include "sweep/sweep.hpp"

namespace quelt::ship::scratch {

// ".quelt-ship.{pid}.{seq}.{name}.part": the destination's final name as text (invalid UTF-8
// replaced) cut to its first 64 Unicode scalar values; empty when it has no final name.
std::string scratch_name(std::uint32_t pid, std::uint64_t seq,
                         const std::filesystem::path& destination);

// The process a scratch file's name carries when the name is exactly one that scratch_name writes:
// a decimal pid and sequence number as fmt prints them, and a final name of valid UTF-8 of at
// most 64 characters. None for any other name.
std::optional<std::uint32_t> scratch_owner(std::string_view name);

// A sweep's lock on `name` in the folder open as `folder` when it is a scratch file that a run of
// this program left when its process died: a scratch name after a process that may have ended as
// far as this PID namespace tells (proc::may_have_ended; this process's own id included, which an
// earlier start in a sandbox had too), and a regular file (not a link) of this user that no one
// holds a lock on, on a file system whose locks reach every host (sweep/sweep.hpp). Every run holds
// its lock on its scratch files while it lives, here, in another PID namespace, on another host or
// in this very process; a file written before runs locked their scratch files has none, and is
// told by its process alone. Such a file holds nothing anyone needs; every other file is left to
// the caller.
std::optional<sweep::SweepLock> lock_dead_runs_scratch(int folder, const std::string& name);

// The next value the process-wide scratch sequence will hand out, for tests that prepare
// colliding names. Every creation attempt of any run advances it by one.
std::uint64_t next_scratch_seq();

// A scratch file owned by the run. Deleted when dropped without having been promoted; a failure
// to delete is ignored. Move-only.
class OwnedScratch {
 public:
  // Creates the scratch file in the destination's folder ("." when it has none) exclusively,
  // mode 0666 less the umask, and holds the owner's lock on it until it is promoted or deleted,
  // trying up to 1024 sequence numbers. A name that exists, or that a sweep takes before the
  // lock, is skipped; any other failure is Io "create_new_scratch" on the name tried; 1024 names
  // taken is Io "create_new_scratch" on the folder with "no unique scratch name available".
  static std::expected<OwnedScratch, errors::ShipError> create_beside(
      const std::filesystem::path& destination);

  OwnedScratch(OwnedScratch&& other) noexcept = default;
  OwnedScratch& operator=(OwnedScratch&& other) noexcept = default;
  OwnedScratch(const OwnedScratch&) = delete;
  OwnedScratch& operator=(const OwnedScratch&) = delete;
  ~OwnedScratch() = default;

  // Writes all bytes, retrying interrupted writes; a write that makes no progress fails with
  // "failed to write whole buffer". Failure: Io "write" on the scratch file.
  std::expected<void, errors::ShipError> write(std::span<const std::byte> bytes);
  // Syncs the content to storage and closes the file, so that the hash read back and the rename
  // that follows see data that survives a crash. Failure: Io "write" on the scratch file.
  std::expected<void, errors::ShipError> finish();
  // One rename onto the destination it was created beside, replacing a file of that name, then
  // a sync of its folder. On failure: Io "rename" on the destination, and the scratch file is
  // deleted.
  std::expected<void, errors::ShipError> promote();

  const std::filesystem::path& path() const { return path_; }

 private:
  OwnedScratch(std::filesystem::path path, fs::AtomicFile file)
      : path_(std::move(path)), file_(std::move(file)) {}

  std::filesystem::path path_;
  fs::AtomicFile file_;
};
static_assert(std::is_nothrow_move_constructible_v<OwnedScratch>);

// Creates `folder` with every missing parent (mode 0777 less the umask) and syncs the folder
// that holds each new one, so that the new names survive a crash. Failure: Io "create_dir_all"
// on `folder`.
std::expected<void, errors::ShipError> create_dir_all(const std::filesystem::path& folder);

}  // namespace quelt::ship::scratch
