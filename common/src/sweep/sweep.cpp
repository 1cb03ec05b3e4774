#include "sweep/sweep.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace quelt::sweep {
namespace {

// Owners and sweeps lock one byte far past any file's data: file systems whose byte-range locks
// are mandatory (SMB) then never refuse a read or write of the data through another descriptor,
// and a lock never depends on how long the file is.
constexpr off_t lock_offset = off_t{1} << 62;

// Magic numbers of local file systems that <linux/magic.h> does not name (or names only in later
// kernels).
constexpr std::uint64_t ntfs3_magic = 0x5346544e;
constexpr std::uint64_t zfs_magic = 0x2fc12fc1;
constexpr std::uint64_t hfsplus_magic = 0x482b;
constexpr std::uint64_t bcachefs_magic = 0xca451a4e;
constexpr std::uint64_t jfs_magic = 0x3153464a;

// How long an owner waits for a sweep that holds its new entry: a sweep that finds nothing it may
// act on lets go at once, one that takes the entry removes its name.
constexpr int owner_lock_tries = 12;

// A lock of the given type (F_WRLCK for an owner, F_RDLCK for a sweep) held by the open file `fd`
// refers to, taken without waiting: 0, or the OS error when it cannot be had.
int lock_byte(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = lock_offset;
  lock.l_len = 1;
  int rc = 0;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

bool is_same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool has_option(std::string_view options, std::string_view wanted) {
  while (!options.empty()) {
    const std::size_t comma = options.find(',');
    if (options.substr(0, comma) == wanted) return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

// A look at an entry by statx, a final link not followed (an empty name: the folder open as
// `folder` itself): what a removal needs to know of it.
struct Look {
  bool is_folder = false;
  fs::FileId id{};
  Mount mount{};
};

std::expected<Look, Error> look_at(int folder, const std::string& name) {
  struct statx st {};
  const int flags = AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(folder, name.c_str(), flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &st) != 0)
    return std::unexpected(Error::from_errno(errno));
  const std::uint64_t device = ::makedev(st.stx_dev_major, st.stx_dev_minor);
  Look look{.is_folder = S_ISDIR(st.stx_mode),
            .id = {.device = device, .inode = st.stx_ino},
            .mount = {.device = device}};
  if ((st.stx_mask & STATX_MNT_ID) != 0) look.mount.id = st.stx_mnt_id;
  return look;
}

// The mount the open file `fd` lies on, as the mount table says: its type and its super options.
struct MountEntry {
  std::string type{};
  std::string options{};
};

// statx tells the mount's id, /proc/thread-self/mountinfo its line ("ID PARENT MAJ:MIN ROOT POINT
// OPTIONS [TAGS] - TYPE SOURCE SUPER_OPTIONS") as this thread sees it (a thread may have a mount
// namespace of its own). None when the kernel does not tell the id or the table cannot be read.
std::optional<MountEntry> mount_entry(int fd) {
  constexpr std::uint64_t max_bytes = std::uint64_t{1} << 22;
  const auto look = look_at(fd, {});
  if (!look || !look->mount.id) return std::nullopt;
  const std::string id = fmt::format("{}", *look->mount.id);
  const auto mounts = fs::read_all("/proc/thread-self/mountinfo", max_bytes);
  if (!mounts) return std::nullopt;
  std::string_view rest(reinterpret_cast<const char*>(mounts->data()), mounts->size());
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.substr(0, line.find(' ')) != id) continue;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) return std::nullopt;
    // After the dash: the type, the source, the super options.
    std::string_view after = line.substr(dash + 3);
    const std::size_t type_end = after.find(' ');
    if (type_end == std::string_view::npos) return std::nullopt;
    const std::string_view type = after.substr(0, type_end);
    after.remove_prefix(type_end + 1);
    const std::size_t source_end = after.find(' ');
    if (source_end == std::string_view::npos) return std::nullopt;
    return MountEntry{.type = std::string(type),
                      .options = std::string(after.substr(source_end + 1))};
  }
  return std::nullopt;
}

bool is_network(std::uint64_t fs_type) {
  return fs_type == NFS_SUPER_MAGIC || fs_type == CIFS_SUPER_MAGIC || fs_type == SMB2_SUPER_MAGIC;
}

// The same for the file system the open file `fd` lies on. The mount table is read only where the
// file system's type alone does not tell.
bool locks_of_file_reach_every_host(int fd) {
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return false;
  const auto fs_type = static_cast<std::uint64_t>(st.f_type);
  if (!is_network(fs_type) && fs_type != FUSE_SUPER_MAGIC)
    return locks_reach_every_host(fs_type, {}, {});
  const auto mount = mount_entry(fd);
  return mount && locks_reach_every_host(fs_type, mount->type, mount->options);
}

constexpr std::string_view mounted_there = "a file system is mounted there";

}  // namespace

OwnerLock lock_as_owner(int folder, const std::string& name, int fd) {
  auto wait = std::chrono::microseconds(500);
  for (int attempt = 1;; ++attempt) {
    const int refused = lock_byte(fd, F_WRLCK);
    if (refused == 0) return is_named(folder, name, fd) ? OwnerLock::held : OwnerLock::taken;
    if (refused != EAGAIN && refused != EACCES) return OwnerLock::unsupported;
    // A sweep holds the file: it lets go, or it removes the name.
    if (attempt == owner_lock_tries || !is_named(folder, name, fd)) return OwnerLock::taken;
    std::this_thread::sleep_for(wait);
    wait *= 2;
  }
}

bool is_named(int folder, const std::string& name, int fd) {
  struct stat named {};
  struct stat open {};
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &open) == 0 && is_same(named, open);
}

bool remove_if_named(int folder, const std::string& name, int fd) {
  struct stat named {};
  struct stat open {};
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (::fstat(fd, &open) != 0 || !is_same(named, open)) return false;
  return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
}

std::optional<SweepLock> SweepLock::take(int folder, const std::string& name, bool create) {
  // A look first, so that nothing but a regular file (a FIFO, a device) is ever opened.
  struct stat st {};
  const bool exists = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists ? !S_ISREG(st.st_mode) : !create) return std::nullopt;
  const int flags =
      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = -1;
  do {
    fd = ::openat(folder, name.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  fs::File file(fd);
  // The lock before the file system is judged: an entry a live run holds is left at once, without
  // a read of the mount table.
  if (!file.is_open() || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || lock_byte(fd, F_RDLCK) != 0 ||
      !locks_of_file_reach_every_host(fd)) {
    return std::nullopt;
  }
  return SweepLock(std::move(file));
}

bool SweepLock::remove(int folder, const std::string& name) const {
  return remove_if_named(folder, name, file_.fd());
}

bool locks_reach_every_host(std::uint64_t fs_type, std::string_view mount_type,
                            std::string_view options) {
  switch (fs_type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case ntfs3_magic:
    case zfs_magic:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case hfsplus_magic:
    case bcachefs_magic:
    case jfs_magic:
    case NILFS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case UDF_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    case FUSE_SUPER_MAGIC:
      // A FUSE file system on a block device (ntfs-3g on a USB drive, say) is of this host alone,
      // which keeps its locks; any other may be the face of storage that other hosts write.
      return mount_type == "fuseblk" || mount_type.starts_with("fuseblk.");
    case NFS_SUPER_MAGIC:
      return !has_option(options, "nolock") && !has_option(options, "local_lock=posix") &&
             !has_option(options, "local_lock=all");
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
      return !has_option(options, "nobrl");
    default:
      return false;
  }
}

std::expected<fs::File, Error> open_folder(int folder, const std::string& name) {
  int fd = -1;
  do {
    fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  return fs::File(fd);
}

std::expected<Listing, Error> Listing::open(int folder) {
  int fd = -1;
  do {
    fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int saved = errno;
    ::close(fd);
    return std::unexpected(Error::from_errno(saved));
  }
  return Listing(dir);
}

std::expected<std::optional<std::string>, Error> Listing::next() {
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir_.get());
    if (item == nullptr) {
      if (errno != 0) return std::unexpected(Error::from_errno(errno));
      return std::nullopt;
    }
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") return std::optional<std::string>(name);
  }
}

std::expected<std::vector<std::string>, Error> list_names(int folder) {
  auto listing = Listing::open(folder);
  if (!listing) return std::unexpected(listing.error());
  std::vector<std::string> names;
  for (;;) {
    auto name = listing->next();
    if (!name) return std::unexpected(name.error());
    if (!*name) return names;
    names.push_back(std::move(**name));
  }
}

std::expected<Mount, Error> mount_of(int folder, const std::string& name) {
  const auto look = look_at(folder, name);
  if (!look) return std::unexpected(look.error());
  return look->mount;
}

bool is_one_mount(const Mount& a, const Mount& b) {
  return a.id && b.id ? *a.id == *b.id : a.device == b.device;
}

std::expected<void, Error> remove_contents(int folder, std::string_view keep) {
  const auto top = look_at(folder, {});
  if (!top) return std::unexpected(top.error());
  // The folders from the top down to the one the walk is in; each keeps the names of its folders
  // still to be entered.
  struct Level {
    std::string name;  // in the folder above
    fs::FileId id;
    std::vector<std::string> folders{};
  };
  std::vector<Level> levels{{.name = {}, .id = top->id}};
  std::optional<Error> stays;  // the first thing that stays, and why
  // `name` in the folder the walk is in, or that folder itself when empty.
  const auto note = [&](std::string_view name, Error why) {
    if (stays) return;
    std::string inside;
    for (std::size_t i = 1; i < levels.size(); ++i)
      inside += (inside.empty() ? "" : "/") + levels[i].name;
    if (!name.empty()) inside += (inside.empty() ? "" : "/") + std::string(name);
    stays = std::move(why).with_context(inside.empty() ? "." : inside);
  };
  // Removes what is not a folder in the folder the walk has just entered, and notes its folders.
  const auto clear = [&](int fd, std::string_view kept) {
    const auto names = list_names(fd);
    if (!names) {
      note({}, names.error());
      return;
    }
    for (const std::string& name : *names) {
      if (name == kept) continue;
      const auto look = look_at(fd, name);
      if (!look) {
        if (look.error().os_errno() != ENOENT) note(name, look.error());
      } else if (!is_one_mount(look->mount, top->mount)) {
        note(name, Error(std::string(mounted_there)));
      } else if (look->is_folder) {
        levels.back().folders.push_back(name);
      } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
        note(name, Error::from_errno(errno));
      }
    }
  };

  int at = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (at < 0) return std::unexpected(Error::from_errno(errno));
  fs::File current(at);
  clear(current.fd(), keep);
  while (true) {
    Level& level = levels.back();
    if (!level.folders.empty()) {
      const std::string name = std::move(level.folders.back());
      level.folders.pop_back();
      auto inner = open_folder(current.fd(), name);
      if (!inner) {
        if (inner.error().os_errno() != ENOENT) note(name, inner.error());
        continue;
      }
      // Checked on the open folder: something mounted there since the look is never entered.
      const auto look = look_at(inner->fd(), {});
      if (!look) {
        note(name, look.error());
        continue;
      }
      if (!is_one_mount(look->mount, top->mount)) {
        note(name, Error(std::string(mounted_there)));
        continue;
      }
      levels.push_back({.name = name, .id = look->id});
      current = std::move(*inner);
      clear(current.fd(), {});
      continue;
    }
    if (levels.size() == 1) break;
    // Back up through "..", which must be the folder the walk came down from: a folder moved
    // meanwhile out of the tree leads elsewhere, and the walk ends there.
    auto up = open_folder(current.fd(), "..");
    const bool came_from = up && [&] {
      const auto look = look_at(up->fd(), {});
      return look && look->id == levels[levels.size() - 2].id;
    }();
    if (!came_from) {
      note({}, Error("it was moved while its contents were removed"));
      return std::unexpected(std::move(*stays));
    }
    const std::string name = std::move(levels.back().name);
    levels.pop_back();
    current = std::move(*up);
    if (::unlinkat(current.fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      note(name, Error::from_errno(errno));
  }
  if (stays) return std::unexpected(std::move(*stays));
  return {};
}

}  // namespace quelt::sweep
