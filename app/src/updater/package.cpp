#include "updater/package.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "fs/atomic_file.hpp"
#include "fs/fs.hpp"
#include "paths/paths.hpp"
#include "proc/proc.hpp"
#include "sweep/sweep.hpp"

namespace quelt::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t max_unpacked = std::uint64_t{4} << 30;

Error refuse(std::string_view why) {
  return Error(std::string(why)).with_context("the update package was refused");
}

std::expected<std::vector<std::uint8_t>, Error> gunzip(std::span<const std::uint8_t> archive) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::unexpected(refuse("inflate failed"));
  std::vector<std::uint8_t> out;
  stream.next_in = const_cast<Bytef*>(archive.data());
  stream.avail_in = static_cast<uInt>(archive.size());
  if (archive.size() > UINT32_MAX) {
    inflateEnd(&stream);
    return std::unexpected(refuse("the archive is too large"));
  }
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (out.size() >= max_unpacked) {
      inflateEnd(&stream);
      return std::unexpected(refuse("the archive unpacks to more than 4 GiB"));
    }
    const std::size_t before = out.size();
    out.resize(before + (std::size_t{1} << 20));
    stream.next_out = out.data() + before;
    stream.avail_out = 1 << 20;
    status = inflate(&stream, Z_NO_FLUSH);
    out.resize(before + (1 << 20) - stream.avail_out);
    if (status != Z_OK && status != Z_STREAM_END) {
      inflateEnd(&stream);
      return std::unexpected(refuse("the archive is not a complete gzip stream"));
    }
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      inflateEnd(&stream);
      return std::unexpected(refuse("the archive is not a complete gzip stream"));
    }
  }
  inflateEnd(&stream);
  return out;
}

std::optional<std::uint64_t> octal(std::string_view field) {
  while (!field.empty() && (field.front() == ' '))
    field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\0'))
    field.remove_suffix(1);
  if (field.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 8);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

std::string_view c_field(const std::uint8_t* block, std::size_t offset, std::size_t length) {
  const auto* start = reinterpret_cast<const char*>(block + offset);
  std::size_t size = 0;
  while (size < length && start[size] != '\0')
    ++size;
  return {start, size};
}

// The member name's components; nothing for an absolute name or one with "..".
std::optional<std::vector<std::string>> components(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= name.size()) {
    const std::size_t end = std::min(name.find('/', at), name.size());
    const std::string_view part = name.substr(at, end - at);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = end + 1;
  }
  return parts;
}

// A link target that cannot reach out of the unpacked tree whatever the links beside it: relative
// and without any "..". A lexical walk is not enough, since "a/l -> .." followed by
// "c -> a/l/.." passes it and resolves above the folder.
bool is_tame_link(std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t at = 0;
  while (at <= target.size()) {
    const std::size_t end = std::min(target.find('/', at), target.size());
    if (target.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  return true;
}

Error os_error(std::string_view what, std::string_view name) {
  return Error::from_errno(errno).with_context(fmt::format("{} {}", what, name));
}

// Calls the test seam before a step; its error stops the install there.
std::expected<void, Error> before(const StepHook& hook, std::string_view step) {
  if (!hook) return {};
  return hook(step);
}

// Writes what the folder holds to storage. A file system that cannot sync a folder says EINVAL;
// there is nothing more to do then.
std::expected<void, Error> sync_folder(int fd, std::string_view name) {
  if (::fsync(fd) != 0 && errno != EINVAL) return std::unexpected(os_error("sync folder", name));
  return {};
}

// The folders of `parts` but the last, created where missing, each opened without following a
// link. Every folder met is noted in `folders` (by its path inside the tree) for the final sync.
std::expected<quelt::fs::File, Error> open_parent(int root, const std::vector<std::string>& parts,
                                                  std::string_view name,
                                                  std::set<std::string>& folders) {
  quelt::fs::File dir(::dup(root));
  if (!dir.is_open()) return std::unexpected(os_error("open folder for", name));
  std::string path;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* part = parts[i].c_str();
    if (::mkdirat(dir.fd(), part, 0755) != 0 && errno != EEXIST) {
      return std::unexpected(os_error("create folder for", name));
    }
    quelt::fs::File next(::openat(dir.fd(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.is_open()) return std::unexpected(os_error("open folder for", name));
    dir = std::move(next);
    path += path.empty() ? parts[i] : "/" + parts[i];
    folders.insert(path);
  }
  return dir;
}

// The value of one record of a pax header block.
std::optional<std::string> pax_value(std::string_view records, std::string_view key) {
  while (!records.empty()) {
    std::size_t length = 0;
    const auto [end, error] =
        std::from_chars(records.data(), records.data() + records.size(), length);
    if (error != std::errc() || length == 0 || length > records.size()) return std::nullopt;
    const std::string_view record = records.substr(0, length);
    records.remove_prefix(length);
    const std::size_t space = record.find(' ');
    const std::size_t equals = record.find('=');
    if (space == record.npos || equals == record.npos || record.back() != '\n') continue;
    if (record.substr(space + 1, equals - space - 1) == key) {
      return std::string(record.substr(equals + 1, record.size() - equals - 2));
    }
  }
  return std::nullopt;
}

std::string random_suffix() {
  std::random_device device;
  return fmt::format("{:08x}{:08x}", device(), device());
}

// The files the installed release's package listed, by their paths inside the install folder,
// and every folder on the way to one of them. None when that release carried no list.
struct Listed {
  std::set<std::string> files{};
  std::set<std::string> folders{};
};

std::expected<std::optional<Listed>, Error> installed_list(const fs::path& install_folder) {
  constexpr std::uint64_t max_list_bytes = std::uint64_t{1} << 20;
  const fs::path path = install_folder / package_files_list;
  auto bytes = quelt::fs::read_all(path, max_list_bytes);
  if (!bytes) {
    if (bytes.error().os_errno() == ENOENT) return std::nullopt;
    return std::unexpected(bytes.error().with_context(fmt::format("read {}", path.string())));
  }
  Listed listed;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    // A list written with CR LF line ends: the CR is part of the line end.
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    // A line that could leave the folder names nothing in it.
    const auto parts = components(line);
    at = end + 1;
    if (!parts || parts->empty()) continue;
    std::string inside;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
      inside += inside.empty() ? (*parts)[i] : "/" + (*parts)[i];
      listed.folders.insert(inside);
    }
    listed.files.insert(fmt::format("{}", fmt::join(*parts, "/")));
  }
  return listed;
}

// The exchange replaces the whole install folder, so it must hold nothing but this program's
// own files: those the installed release's package listed, or, for a release from before the
// lists, those the new package brings again; the program's own resource folder share/quelt-qc/
// is exempt, its pages may change from one release to the next. An install into a shared prefix
// such as /usr, /usr/local or ~/.local, where other programs keep files beside ours, is refused,
// and so is a folder that holds a mount point anywhere, share/quelt-qc/ included.
std::expected<void, Error> only_our_files(const fs::path& install_folder, const fs::path& staging) {
  auto listed = installed_list(install_folder);
  if (!listed) return std::unexpected(listed.error());
  const fs::path own_resources = fs::path("share") / "quelt-qc";
  const auto home = sweep::mount_of(AT_FDCWD, install_folder.string());
  if (!home) {
    return std::unexpected(
        home.error().with_context(fmt::format("look at {}", install_folder.string())));
  }
  std::error_code error;
  fs::recursive_directory_iterator it(install_folder, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::path inside = it->path().lexically_relative(install_folder);
    // The exchange would carry what is mounted there along with the old program, and nothing that
    // removes the old tree afterwards may reach into it.
    const auto mount = sweep::mount_of(AT_FDCWD, it->path().string());
    if (mount && !sweep::is_one_mount(*mount, *home)) {
      return std::unexpected(Error(fmt::format(
          "{} holds the mount point {}; install the update by hand, or once nothing is mounted "
          "there",
          install_folder.string(), inside.string())));
    }
    if (paths::strip_prefix(inside, own_resources)) continue;
    bool ours = false;
    if (*listed) {
      std::error_code unreadable;
      const bool is_folder = it->is_directory(unreadable) && !it->is_symlink(unreadable);
      ours = (is_folder ? (*listed)->folders : (*listed)->files).contains(inside.generic_string());
    } else {
      std::error_code missing;
      ours = fs::exists(fs::symlink_status(staging / inside, missing));
    }
    if (!ours) {
      return std::unexpected(Error(
          fmt::format("{} holds {}, which is not part of QUELT QC; install the update by hand",
                      install_folder.string(), inside.string())));
    }
  }
  if (error)
    return std::unexpected(Error::from_errno(error.value())
                               .with_context(fmt::format("list {}", install_folder.string())));
  return {};
}

// ".{install folder's name}.update-{pid}-{random}": beside the install folder, named so that a
// later install or start can tell a dead install's folder from anything else there. It holds the
// lock file, on which the install holds its owner's lock (sweep/sweep.hpp) while it runs, and the
// tree: the unpacked package, exchanged with the install folder, which then holds the old program.
std::string staging_prefix(const fs::path& install_folder) {
  return fmt::format(".{}.update-", install_folder.filename().string());
}
const std::string staging_lock = "lock";
const std::string staging_tree = "tree";

// The process a staging folder's name carries when the name is exactly one an install writes: the
// prefix, the pid as fmt prints it, '-' and 16 lowercase hexadecimal digits.
std::optional<std::uint32_t> staging_owner(std::string_view name, std::string_view prefix) {
  const auto named = proc::process_in_name(name, prefix, '-');
  if (!named || named->rest.size() != 16 || !std::ranges::all_of(named->rest, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      })) {
    return std::nullopt;
  }
  return named->pid;
}

// Removes a staging folder whose lock `lock` holds: the tree first, the lock file last, then the
// folder, each through the descriptor of the folder it is in, never following a link nor leaving
// the staging folder's mount. When something stays: the first thing that does, and why.
std::expected<void, Error> remove_staging(int parent, const std::string& name, int folder,
                                          int lock) {
  if (auto emptied = sweep::remove_contents(folder, staging_lock); !emptied) return emptied;
  if (!sweep::remove_if_named(folder, staging_lock, lock)) {
    return std::unexpected(Error("it could not be removed").with_context(staging_lock));
  }
  if (sweep::is_named(parent, name, folder) &&
      ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return std::unexpected(Error::from_errno(errno));
  }
  return {};
}

// What the user is told of a dead install's staging folder that stays: said once, the lock file
// holds what was said, and a folder that stays for the same reason at a later start goes unsaid.
// Nothing when it was said before or cannot be noted.
std::optional<std::string> note_once(const fs::path& folder, int folder_fd, int lock,
                                     const Error& why) {
  std::string note =
      fmt::format("the folder {} that an update left cannot be removed ({}); remove it by hand",
                  folder.string(), why.text());
  // One byte past the note: a longer one that begins with it was not this note.
  std::string said(note.size() + 1, '\0');
  const ssize_t got = ::pread(lock, said.data(), said.size(), 0);
  if (got >= 0 && std::string_view(said.data(), static_cast<std::size_t>(got)) == note) {
    return std::nullopt;
  }
  const quelt::fs::File writer(
      ::openat(folder_fd, staging_lock.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // A note that cannot be kept is said at every start rather than never.
  if (writer.is_open() && sweep::is_named(folder_fd, staging_lock, writer.fd()) &&
      sweep::is_named(folder_fd, staging_lock, lock) && ::ftruncate(writer.fd(), 0) == 0) {
    (void)quelt::fs::write_all(writer.fd(), note);
  }
  return note;
}

// A staging folder of this install, with its owner's lock held.
struct Staging {
  fs::path path;
  std::string name;  // in the install folder's parent
  quelt::fs::File folder;
  quelt::fs::File lock;
};

// Creates the staging folder and its lock file and takes the lock. A sweep of another process
// that reaches the new folder first (one that sees this process as gone: in another PID
// namespace, on another host) takes it: the folder is left to it and another name is tried.
std::expected<Staging, Error> create_staging(int parent, const fs::path& install_folder) {
  constexpr int attempts = 8;
  Staging staging;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    staging.name =
        fmt::format("{}{}-{}", staging_prefix(install_folder), ::getpid(), random_suffix());
    staging.path = install_folder.parent_path() / staging.name;
    if (::mkdirat(parent, staging.name.c_str(), 0755) != 0) {
      return std::unexpected(os_error("create", staging.path.string()));
    }
    auto folder = sweep::open_folder(parent, staging.name);
    if (!folder) {
      if (folder.error().os_errno() == ENOENT) continue;
      return std::unexpected(
          folder.error().with_context(fmt::format("open {}", staging.path.string())));
    }
    staging.folder = std::move(*folder);
    const int lock = ::openat(staging.folder.fd(), staging_lock.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // A sweep made the lock file first, or removed the folder.
    if (lock < 0 && (errno == EEXIST || errno == ENOENT)) continue;
    if (lock < 0)
      return std::unexpected(os_error("create", (staging.path / staging_lock).string()));
    staging.lock = quelt::fs::File(lock);
    if (sweep::lock_as_owner(staging.folder.fd(), staging_lock, staging.lock.fd()) ==
        sweep::OwnerLock::taken) {
      sweep::remove_if_named(staging.folder.fd(), staging_lock, staging.lock.fd());
      continue;
    }
    if (sweep::is_named(parent, staging.name, staging.folder.fd())) return staging;
  }
  return std::unexpected(
      Error(fmt::format("create {}: another process kept removing it", staging.path.string())));
}

}  // namespace

std::expected<void, Error> unpack_tar_gz(std::span<const std::uint8_t> archive,
                                         const fs::path& folder, const StepHook& hook) {
  auto data = gunzip(archive);
  if (!data) return std::unexpected(data.error());
  const quelt::fs::File root(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.is_open()) return std::unexpected(os_error("open", folder.string()));
  std::set<std::string> folders;  // every folder of the tree but its top, by path inside it
  std::optional<std::string> long_name;
  std::optional<std::string> long_link;
  std::size_t at = 0;
  constexpr std::size_t block = 512;
  while (true) {
    if (at + block > data->size()) return std::unexpected(refuse("the archive is truncated"));
    const std::uint8_t* header = data->data() + at;
    if (std::all_of(header, header + block, [](std::uint8_t b) { return b == 0; })) break;
    const auto size = octal(c_field(header, 124, 12));
    if (!size || *size > data->size() - at - block) {
      return std::unexpected(refuse("the archive is truncated"));
    }
    const char type = static_cast<char>(header[156]);
    const std::span<const std::uint8_t> body(header + block, static_cast<std::size_t>(*size));
    at += block + (static_cast<std::size_t>(*size) + block - 1) / block * block;
    const std::string_view body_text(reinterpret_cast<const char*>(body.data()), body.size());
    if (type == 'L') {
      long_name = std::string(c_field(body.data(), 0, body.size()));
      continue;
    }
    if (type == 'K') {
      long_link = std::string(c_field(body.data(), 0, body.size()));
      continue;
    }
    if (type == 'x') {
      if (auto path = pax_value(body_text, "path")) long_name = std::move(path);
      if (auto link = pax_value(body_text, "linkpath")) long_link = std::move(link);
      continue;
    }
    if (type == 'g') continue;
    std::string name = std::string(c_field(header, 0, 100));
    if (const auto prefix = c_field(header, 345, 155);
        !prefix.empty() &&
        std::string_view(reinterpret_cast<const char*>(header + 257), 5) == "ustar") {
      name = std::string(prefix) + "/" + name;
    }
    if (long_name) name = *std::exchange(long_name, std::nullopt);
    std::string link = std::string(c_field(header, 157, 100));
    if (long_link) link = *std::exchange(long_link, std::nullopt);
    const auto parts = components(name);
    if (!parts)
      return std::unexpected(refuse(fmt::format("the member {} leaves the folder", name)));
    if (parts->empty()) continue;  // the folder itself
    const bool is_file = type == '0' || type == '\0' || type == '7';
    if (!is_file && type != '5' && type != '2') {
      return std::unexpected(
          refuse(fmt::format("the member {} is neither a file, a folder nor a link", name)));
    }
    if (type == '2' && !is_tame_link(link)) {
      return std::unexpected(
          refuse(fmt::format("the link {} points out of the folder (to {})", name, link)));
    }
    const auto mode = octal(c_field(header, 100, 8)).value_or(0644);
    auto parent = open_parent(root.fd(), *parts, name, folders);
    if (!parent) return std::unexpected(parent.error());
    const char* leaf = parts->back().c_str();
    if (auto go = before(hook, fmt::format("write {}", name)); !go) return go;
    if (type == '5') {
      if (::mkdirat(parent->fd(), leaf, 0755) != 0 && errno != EEXIST) {
        return std::unexpected(os_error("create folder", name));
      }
      folders.insert(fmt::format("{}", fmt::join(*parts, "/")));
    } else if (type == '2') {
      if (::symlinkat(link.c_str(), parent->fd(), leaf) != 0) {
        return std::unexpected(os_error("create link", name));
      }
    } else {
      const quelt::fs::File file(::openat(parent->fd(), leaf,
                                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                          static_cast<mode_t>((mode & 0111) != 0 ? 0755 : 0644)));
      if (!file.is_open()) return std::unexpected(os_error("create", name));
      if (auto written = quelt::fs::write_all(file.fd(), std::as_bytes(body)); !written) {
        return std::unexpected(written.error().with_context(fmt::format("write {}", name)));
      }
      if (auto go = before(hook, fmt::format("sync {}", name)); !go) return go;
      if (::fsync(file.fd()) != 0) return std::unexpected(os_error("sync", name));
    }
  }
  // Each folder's entries are written out, the deepest first and the top last, so every name in
  // the tree is on storage before the tree is swapped in.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (auto go = before(hook, fmt::format("sync folder {}", *it)); !go) return go;
    const quelt::fs::File dir(
        ::openat(root.fd(), it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.is_open()) return std::unexpected(os_error("open folder", *it));
    if (auto synced = sync_folder(dir.fd(), *it); !synced) return synced;
  }
  if (auto go = before(hook, "sync folder ."); !go) return go;
  return sync_folder(root.fd(), ".");
}

namespace {

// Removes the staging folders that dead installs left; with `say`, the notes of those that stay.
std::vector<std::string> sweep_staging(const fs::path& install_folder, const StepHook& hook,
                                       bool say) {
  std::vector<std::string> notes;
  const fs::path parent_path =
      install_folder.parent_path().empty() ? fs::path(".") : install_folder.parent_path();
  const quelt::fs::File parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.is_open()) return notes;
  const auto names = sweep::list_names(parent.fd());
  if (!names) return notes;
  const std::string prefix = staging_prefix(install_folder);
  const auto own = static_cast<std::uint32_t>(::getpid());
  for (const std::string& name : *names) {
    const auto pid = staging_owner(name, prefix);
    if (!pid || !proc::may_have_ended(*pid, own)) continue;
    auto folder = sweep::open_folder(parent.fd(), name);  // a link is never followed
    struct stat st {};
    if (!folder || ::fstat(folder->fd(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // A folder of an install from before the lock files has none: the sweep makes it, so that
    // no install takes the folder up while it goes.
    const auto lock = sweep::SweepLock::take(folder->fd(), staging_lock, true);
    if (!lock || !sweep::is_named(parent.fd(), name, folder->fd())) continue;
    if (!before(hook, fmt::format("remove {}", name))) continue;
    const auto removed = remove_staging(parent.fd(), name, folder->fd(), lock->fd());
    if (removed || !say) continue;
    if (auto note = note_once(parent_path / name, folder->fd(), lock->fd(), removed.error()))
      notes.push_back(std::move(*note));
  }
  return notes;
}

}  // namespace

std::vector<std::string> remove_stale_staging(const fs::path& install_folder,
                                              const StepHook& hook) {
  return sweep_staging(install_folder, hook, true);
}

std::expected<Installed, Error> install_package(std::span<const std::uint8_t> archive,
                                                const fs::path& install_folder,
                                                const StepHook& hook) {
  const auto fail = [](Error error) {
    return std::unexpected(std::move(error).with_context("install the update"));
  };
  const fs::path parent = install_folder.parent_path();
  // What stays is said by the next start, which follows every install.
  sweep_staging(install_folder, hook, false);
  const quelt::fs::File parent_dir(
      ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_dir.is_open()) return fail(os_error("open", parent.string()));
  if (auto go = before(hook, "create the staging folder"); !go) return fail(go.error());
  auto made = create_staging(parent_dir.fd(), install_folder);
  if (!made) return fail(made.error());
  Staging staging = std::move(*made);
  const fs::path tree = staging.path / staging_tree;
  // What stays is left to the start-up sweep, which follows every install.
  const auto remove = [&] {
    (void)remove_staging(parent_dir.fd(), staging.name, staging.folder.fd(), staging.lock.fd());
  };
  // Until the exchange, a failure only removes the staging folder: the installed program is
  // never touched.
  std::expected<void, Error> staged;
  if (::mkdirat(staging.folder.fd(), staging_tree.c_str(), 0755) != 0) {
    staged = std::unexpected(os_error("create", tree.string()));
  }
  if (staged) staged = unpack_tar_gz(archive, tree, hook);
  if (staged) staged = before(hook, "check the program");
  if (staged) {
    struct stat program {};
    const fs::path executable = tree / "bin" / "quelt-qc-gui";
    if (::lstat(executable.c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
        (program.st_mode & S_IXUSR) == 0) {
      staged = std::unexpected(refuse("it holds no program bin/quelt-qc-gui"));
    }
  }
  if (staged) staged = before(hook, "check the install folder");
  if (staged) staged = only_our_files(install_folder, tree);
  if (staged) staged = before(hook, "exchange");
  const auto exchange = [&] {
    return ::renameat2(staging.folder.fd(), staging_tree.c_str(), AT_FDCWD, install_folder.c_str(),
                       RENAME_EXCHANGE) == 0;
  };
  if (staged && !exchange()) staged = std::unexpected(os_error("replace", install_folder.string()));
  if (!staged) {
    remove();
    return fail(staged.error());
  }
  // The exchange is written out before the old tree goes (it changed both folders); should that
  // fail, the old tree is swapped back, so a failed install leaves the program that was there.
  auto synced = before(hook, "sync the parent folder");
  if (synced) synced = sync_folder(parent_dir.fd(), parent.string());
  if (synced) synced = sync_folder(staging.folder.fd(), staging.path.string());
  if (!synced) {
    auto swapped_back = before(hook, "swap back");
    if (swapped_back && !exchange()) {
      swapped_back = std::unexpected(os_error("put back", install_folder.string()));
    }
    if (swapped_back) {
      ::fsync(parent_dir.fd());
      ::fsync(staging.folder.fd());
      remove();
      return fail(synced.error());
    }
    // The new program is in place and stays: that is what the user is told. The old tree is
    // kept in the staging folder, in case the exchange does not survive a crash, and a later
    // start removes it. Until then this process keeps its lock on the folder, through the restart
    // that follows too (execv keeps a descriptor without close-on-exec), so that the restarted
    // program's own sweep leaves it.
    const int kept = staging.lock.release();
    ::fcntl(kept, F_SETFD, 0);
    return Installed{.warning = fmt::format(
                         "the update is installed, but writing the swap of {} to storage failed "
                         "({}) and undoing it failed too ({}); the old program is kept in {} "
                         "until a later start removes it",
                         install_folder.string(), synced.error().text(),
                         swapped_back.error().text(), tree.string())};
  }
  // The staging folder's tree now holds the old program.
  remove();
  return Installed{};
}

}  // namespace quelt::updater
