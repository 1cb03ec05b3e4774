#include "scratch/scratch.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths/paths.hpp"
#include "proc/proc.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::ship::scratch {
namespace {

// Shared by every run of the process, so that two runs never try the same name; the exclusive
// creation guards against other processes and leftovers.
std::atomic<std::uint64_t> scratch_seq{0};

constexpr int max_attempts = 1024;
constexpr std::size_t max_name_chars = 64;

std::unexpected<errors::ShipError> io_error(const std::filesystem::path& path, errors::IoOp op,
                                            int errnum) {
  return std::unexpected<errors::ShipError>(
      errors::Io{.path = path, .detail = Error::from_errno(errnum).text(), .op = op});
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  auto parent = paths::parent(path);
  if (!parent || parent->empty()) return ".";
  return *parent;
}

// Makes the names inside a folder durable. Some file systems cannot sync a folder; the rename or
// creation has happened all the same, so a failure here is not an error.
void sync_folder(const std::filesystem::path& folder) {
  int fd = -1;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Nothing of that name: missing, or below something that is not a folder.
bool is_absent(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The bytes of the first `max_name_chars` characters of the valid UTF-8 `name`: the part of a
// destination's name that its scratch name carries.
std::size_t kept_name_bytes(std::string_view name) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < name.size() && chars < max_name_chars; ++chars) {
    at += text::decode_char(name, at).len;
  }
  return at;
}

}  // namespace

std::string scratch_name(std::uint32_t pid, std::uint64_t seq,
                         const std::filesystem::path& destination) {
  const std::string name = text::decode_lossy(paths::file_name(destination).value_or(""));
  return fmt::format(".quelt-ship.{}.{}.{}.part", pid, seq, name.substr(0, kept_name_bytes(name)));
}

std::optional<std::uint32_t> scratch_owner(std::string_view name) {
  // ".quelt-ship.{pid}.", then "{seq}." and the destination's name (possibly empty), ".part".
  const auto named = proc::process_in_name(name, ".quelt-ship.", '.');
  if (!named) return std::nullopt;
  const std::string_view rest = named->rest;
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos ||
      !text::parse_canonical_u64(rest.substr(0, dot), UINT64_MAX)) {
    return std::nullopt;
  }
  std::string_view final_name = rest.substr(dot + 1);
  if (!final_name.ends_with(".part")) return std::nullopt;
  final_name.remove_suffix(5);
  // As scratch_name cuts it: valid UTF-8, no longer than the characters it keeps.
  if (!text::validate_utf8(final_name) || kept_name_bytes(final_name) != final_name.size()) {
    return std::nullopt;
  }
  return named->pid;
}

std::optional<sweep::SweepLock> lock_dead_runs_scratch(int folder, const std::string& name) {
  const auto pid = scratch_owner(name);
  if (!pid || !proc::may_have_ended(*pid, static_cast<std::uint32_t>(::getpid())))
    return std::nullopt;
  return sweep::SweepLock::take(folder, name);
}

std::uint64_t next_scratch_seq() {
  return scratch_seq.load();
}

std::expected<OwnedScratch, errors::ShipError> OwnedScratch::create_beside(
    const std::filesystem::path& destination) {
  // Read for each file, so that a forked process names its files after itself.
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const std::filesystem::path folder = folder_of(destination);
  // Each attempt takes the next sequence number; the name last tried is the one a failure names.
  std::filesystem::path tried;
  const auto next_name = [&](int) {
    std::string name = scratch_name(pid, scratch_seq.fetch_add(1), destination);
    tried = folder / name;
    return name;
  };
  auto file = fs::AtomicFile::create(
      destination, {.name = next_name, .attempts = max_attempts, .owner_lock = true});
  if (file) return OwnedScratch(std::move(tried), std::move(*file));
  if (file.error().os_errno() == EEXIST) {
    return std::unexpected(errors::Io{.path = folder,
                                      .detail = std::string(errors::no_scratch_name),
                                      .op = errors::IoOp::create_new_scratch});
  }
  return std::unexpected(errors::Io{.path = tried.empty() ? destination : tried,
                                    .detail = file.error().text(),
                                    .op = errors::IoOp::create_new_scratch});
}

std::expected<void, errors::ShipError> OwnedScratch::write(std::span<const std::byte> bytes) {
  if (auto written = file_.write(bytes); !written) {
    return std::unexpected(
        errors::Io{.path = path_, .detail = written.error().text(), .op = errors::IoOp::write});
  }
  return {};
}

std::expected<void, errors::ShipError> OwnedScratch::finish() {
  if (file_.fd() < 0) return {};
  if (auto synced = file_.sync(); !synced) {
    return std::unexpected(
        errors::Io{.path = path_, .detail = synced.error().text(), .op = errors::IoOp::write});
  }
  return {};
}

std::expected<void, errors::ShipError> OwnedScratch::promote() {
  if (auto synced = finish(); !synced) return synced;
  if (auto renamed = file_.commit_replacing(); !renamed) {
    const std::filesystem::path destination = file_.target();
    file_.discard();
    return std::unexpected(errors::Io{
        .path = destination, .detail = renamed.error().text(), .op = errors::IoOp::rename});
  }
  return {};
}

std::expected<void, errors::ShipError> create_dir_all(const std::filesystem::path& folder) {
  if (folder.empty() || is_folder(folder)) return {};
  // The missing folders, innermost first, up to the first thing that exists; making the next
  // one inside it then fails with the system's own reason when that is not a folder.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder; !at.empty() && is_absent(at);) {
    missing.push_back(at);
    auto parent = paths::parent(at);
    if (!parent) break;
    at = *parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0) {
      // Made meanwhile by another run: fine, as long as it is a folder.
      if (errno == EEXIST && is_folder(*it)) continue;
      return io_error(folder, errors::IoOp::create_dir_all, errno);
    }
    sync_folder(folder_of(*it));
  }
  return {};
}

}  // namespace quelt::ship::scratch
