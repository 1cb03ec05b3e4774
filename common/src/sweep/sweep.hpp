// Leftovers of runs that died: the scratch files and folders a run names after its process, told
// from a live run's by a lock rather than by the process id, which speaks for one PID namespace of
// one host only. An owner holds an open-file-description lock (F_OFD_SETLK) on its entry for as
// long as it runs; the kernel keeps such a lock on the file, against every process of the host
// whatever its PID namespace, and NFS and SMB clients hand it to the server, which holds it
// against every other client until the owner's client lets it go or the server gives it up (an
// NFSv4 lease that ran out with its crashed client). A sweep removes an entry only while it holds
// a lock of its own on it, checks and removes through one folder descriptor, and never follows a
// link.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <dirent.h>

#include "error/error.hpp"
#include "fs/fs.hpp"

namespace quelt::sweep {

// ---- The owner ----

enum class OwnerLock : std::uint8_t {
  held,         // locked, and the name still names the file
  unsupported,  // the file system takes no locks: no sweep can tell this entry's owner is gone,
                // so none removes it
  taken,        // a sweep holds the file or has removed its name meanwhile: make the entry anew
                // under another name
};
// Locks `fd`, a file open for writing that this process has just created as `name` in the folder
// open as `folder` (AT_FDCWD with a path), as its owner, and then checks that the name still names
// that file. A sweep that holds the new file for a moment (to read it, and find nothing it may act
// on) is waited for, up to about a second, while the name still names the file. The lock lasts
// while any descriptor of that open file (`fd` or a dup of it) is open.
OwnerLock lock_as_owner(int folder, const std::string& name, int fd);

// Whether `name` in the folder open as `folder` names the open file or folder `fd` (fstatat, a
// final link not followed).
bool is_named(int folder, const std::string& name, int fd);
// Removes `name` from the folder open as `folder` (unlinkat on that descriptor) when it still names
// the open file `fd`; true when the name is gone (also when it was gone already), false when it
// names something else or cannot be removed. How an owner gives up an entry a sweep reached first,
// and how a sweep removes what it holds.
bool remove_if_named(int folder, const std::string& name, int fd);

// ---- The sweep ----

// A sweep's hold on a leftover: a lock on the file itself, taken without waiting. Move-only; the
// lock ends with it.
class SweepLock {
 public:
  // Opens the regular file `name` in the folder open as `folder` (never through a link; with
  // `create`, making it where it is missing) and locks it. None when it is not a regular file of
  // this user, when anyone holds a lock on it (its owner lives, on this host or on another), when
  // the file system takes no locks, or when its locks may not reach every host that can write there
  // (locks_reach_every_host): what cannot be known to be gone is kept.
  static std::optional<SweepLock> take(int folder, const std::string& name, bool create = false);

  int fd() const { return file_.fd(); }
  // Removes `name` from `folder` as remove_if_named does, when it still names the locked file.
  bool remove(int folder, const std::string& name) const;

 private:
  explicit SweepLock(fs::File file) : file_(std::move(file)) {}
  fs::File file_;
};
static_assert(std::is_nothrow_move_constructible_v<SweepLock>);

// Whether a lock on a file system of this type (statfs f_type), mounted as this type with these
// options (the type and super options of the mount table, /proc/thread-self/mountinfo), binds every
// process that can write to its files. Local disk and memory file systems serve one host, and so
// does a FUSE file system on a block device ("fuseblk": ntfs-3g on a USB drive). NFS and SMB carry
// locks to the server unless the mount keeps them local (nolock, local_lock=posix or all; nobrl).
// Any other type (FUSE over remote storage such as sshfs, 9p, cluster file systems) cannot be
// vouched for.
bool locks_reach_every_host(std::uint64_t fs_type, std::string_view mount_type,
                            std::string_view options);

// ---- Folders by descriptor ----

// Opens `name` in the folder open as `folder` as a folder, never through a link (O_NOFOLLOW |
// O_DIRECTORY). The OS error when it is not a folder: ENOTDIR, for a link as for a file.
std::expected<fs::File, Error> open_folder(int folder, const std::string& name);

// The entries of a folder open as a descriptor, read through a descriptor of their own, so that a
// listing leaves the folder's own descriptor as it was.
class Listing {
 public:
  static std::expected<Listing, Error> open(int folder);

  // The next name, "." and ".." left out; none at the end; the OS error when reading fails.
  std::expected<std::optional<std::string>, Error> next();

 private:
  struct Close {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  explicit Listing(DIR* dir) : dir_(dir) {}
  std::unique_ptr<DIR, Close> dir_;
};
static_assert(std::is_nothrow_move_constructible_v<Listing>);

// Every name in the folder open as a descriptor, "." and ".." left out: read whole before
// anything is removed, as a folder's stream is not read while entries go from it.
std::expected<std::vector<std::string>, Error> list_names(int folder);

// ---- Mounts ----

// Where a file or folder lies: its device and, where the kernel tells it (statx), its mount. A
// folder of the same file system bind-mounted elsewhere lies on the same device but on a mount of
// its own; one mount may show files of several devices (btrfs subvolumes, an overlayfs without
// xino).
struct Mount {
  std::uint64_t device = 0;
  std::optional<std::uint64_t> id{};
};
// The mount of `name` in the folder open as `folder` (AT_FDCWD with a path), a final link not
// followed; of that folder itself when `name` is empty.
std::expected<Mount, Error> mount_of(int folder, const std::string& name);
// Whether two places lie on one mount: the same mount where both are known, else the same device.
bool is_one_mount(const Mount& a, const Mount& b);

// Removes everything in the folder open as `folder` but the entry `keep`, the deepest first: each
// entry is looked at without following a link and removed with unlinkat through the descriptor of
// the folder it is in, so a link is removed itself and nothing outside the tree is touched. The
// removal never leaves the mount of `folder`: an entry on another one (a mount point inside the
// tree) stays, and is never entered. The walk holds a few descriptors whatever the depth of the
// tree: it goes back up through "..", which must be the folder it came down from. When something
// stays: the first entry that does (its path inside `folder`) and why.
std::expected<void, Error> remove_contents(int folder, std::string_view keep = {});

}  // namespace quelt::sweep
