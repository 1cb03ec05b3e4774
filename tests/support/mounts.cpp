/*
 * Makes bind, tmpfs and FUSE mounts for a test and takes them down again. The test's body runs on
 * a thread with private mounts and calls the factories there; a refused mount or a lacking program
 * comes back as text. The mount table, read for the calling thread, tells both when a FUSE mount
 * is up and whether there is one to unmount.
 */
#include "support/mounts.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "proc/proc.hpp"
#include "support/programs.hpp"
#include "support/wait.hpp"

namespace quelt::test {
namespace {

std::string os_text(int error) {
  return std::strerror(error);
}

// A system program: found on PATH, or in the folders of the administrator's programs that a
// user's PATH may lack.
std::filesystem::path system_program(std::string_view name) {
  if (auto found = find_on_path(name); !found.empty()) return found;
  for (const char* folder : {"/usr/sbin", "/sbin"}) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Starts the FUSE program `argv` in the foreground, its standard streams the null device.
std::expected<proc::Child, std::string> start_fuse_program(const std::vector<std::string>& argv) {
  auto child = proc::Child::spawn(argv);
  if (!child) return std::unexpected(fmt::format("{} could not start", argv[0]));
  return std::move(*child);
}

// Whether the child has ended; it is reaped when its Child goes.
bool has_ended(const proc::Child& program) {
  // A query that gives no answer counts as ended, so that the waits built on this stop instead of
  // running to their limit.
  const auto ended = program.has_exited(false);
  return !ended || *ended;
}

// Waits until the FUSE program `program` has mounted its file system at `at`; false when it ended
// first or never did.
bool wait_for_mount(const proc::Child& program, const std::filesystem::path& at) {
  // A program that fails at once stops the wait early. The wait can end for either reason or by
  // running out of time, so the table is read again for the result.
  wait_until([&] { return has_ended(program) || !mount_type(at).empty(); });
  return !mount_type(at).empty();
}

}  // namespace

std::expected<void, std::string> in_own_mount_namespace(const std::function<void()>& body) {
  std::string refused;
  // unshare acts on the calling thread alone, so the other threads keep their view of the mounts.
  // The join below makes `refused` readable without a lock. An exception that leaves `body` would
  // end the process, as on any std::thread.
  std::thread thread([&] {
    if (::unshare(CLONE_NEWNS) != 0) {
      refused = fmt::format("no mount namespace of its own here: {}", os_text(errno));
      return;
    }
    // Nothing mounted here reaches the namespace this one was copied from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      refused = fmt::format("mounts cannot be made private here: {}", os_text(errno));
      return;
    }
    body();
  });
  thread.join();
  if (!refused.empty()) return std::unexpected(refused);
  return {};
}

std::expected<Mounted, std::string> Mounted::bind(const std::filesystem::path& from,
                                                  const std::filesystem::path& at) {
  // The Mounted is made only after the mount succeeds, so a refusal leaves nothing to undo.
  if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return std::unexpected(fmt::format("bind mount refused: {}", os_text(errno)));
  return Mounted(at);
}

std::expected<Mounted, std::string> Mounted::tmpfs(const std::filesystem::path& at) {
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16m") != 0)
    return std::unexpected(fmt::format("tmpfs mount refused: {}", os_text(errno)));
  return Mounted(at);
}

std::expected<Mounted, std::string> Mounted::ntfs_drive(const std::filesystem::path& image,
                                                        const std::filesystem::path& at) {
  const auto mkntfs = system_program("mkntfs");
  const auto losetup = system_program("losetup");
  const auto ntfs_3g = system_program("ntfs-3g");
  if (mkntfs.empty() || losetup.empty() || ntfs_3g.empty())
    return std::unexpected("ntfs-3g (with mkntfs) and losetup are needed");
  std::ofstream(image, std::ios::binary).close();
  // Grows the empty file to 16 << 20 = 16777216 bytes, the size the new file system gets, without
  // writing them out.
  std::filesystem::resize_file(image, std::uintmax_t{16} << 20);
  // mkntfs wants a block device; -F makes it accept a plain file.
  if (run_captured({mkntfs.string(), "-F", "-Q", "-q", image.string()}).code != 0)
    return std::unexpected("mkntfs could not make the file system");
  const Captured attached = run_captured({losetup.string(), "--find", "--show", image.string()});
  if (attached.code != 0) {
    return std::unexpected(fmt::format("no loop device here: {}", attached.err));
  }
  // Made before anything is mounted, so that each return below runs the destructor, which detaches
  // the loop device and skips the unmount when the table shows no mount.
  Mounted mounted(at);
  // losetup prints the device and a line end: "/dev/loop3\n" is kept as "/dev/loop3".
  mounted.loop_ = attached.out.substr(0, attached.out.find('\n'));
  // With no_detach the program stays in the foreground, so the Child held here is the process that
  // serves the mount and not a parent that has already left.
  auto program =
      start_fuse_program({ntfs_3g.string(), "-o", "no_detach", mounted.loop_, at.string()});
  if (!program) return std::unexpected(program.error());
  mounted.program_.emplace(std::move(*program));
  if (!wait_for_mount(*mounted.program_, at))
    return std::unexpected("ntfs-3g did not mount the drive (no FUSE here?)");
  return mounted;
}

std::expected<Mounted, std::string> Mounted::bindfs(const std::filesystem::path& from,
                                                    const std::filesystem::path& at) {
  const auto program_path = system_program("bindfs");
  if (program_path.empty()) return std::unexpected("bindfs is needed");
  Mounted mounted(at);
  auto program = start_fuse_program({program_path.string(), "-f", from.string(), at.string()});
  if (!program) return std::unexpected(program.error());
  mounted.program_.emplace(std::move(*program));
  if (!wait_for_mount(*mounted.program_, at))
    return std::unexpected("bindfs did not mount the folder (no FUSE here?)");
  return mounted;
}

// A moved-from optional still holds a value, hence the reset. With the path and the loop device
// emptied as well, the source's destructor finds nothing to unmount, kill or detach.
Mounted::Mounted(Mounted&& other) noexcept
    : at_(std::exchange(other.at_, {})),
      program_(std::move(other.program_)),
      loop_(std::exchange(other.loop_, {})) {
  other.program_.reset();
}

// The order matters: the unmount lets the FUSE program finish by itself, and the loop device is
// detached last, once the program that had it open is gone.
Mounted::~Mounted() {
  const bool is_mounted = !at_.empty() && !mount_type(at_).empty();
  // A mount still in use refuses the plain unmount. MNT_DETACH then takes it out of the tree at
  // once, and the kernel completes the work when its last user is done.
  if (is_mounted && ::umount2(at_.c_str(), 0) != 0) ::umount2(at_.c_str(), MNT_DETACH);
  if (program_) {
    // A FUSE program ends once its mount is gone; one that does not is killed.
    if (is_mounted) wait_until([&] { return has_ended(*program_); }, std::chrono::seconds(10));
    program_->kill_and_reap();
  }
  if (!loop_.empty()) run_captured({system_program("losetup").string(), "-d", loop_});
}

std::string mount_type(const std::filesystem::path& at) {
  // The path names the thread because in_own_mount_namespace gives only its thread the new
  // namespace; /proc/self would show the main thread's mounts.
  std::ifstream table("/proc/thread-self/mountinfo");
  std::string type;
  // "ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS] - TYPE SOURCE SUPER_OPTIONS", the last mount at
  // a point being the one seen there.
  for (std::string line; std::getline(table, line);) {
    // Cuts the first five fields: "36 35 0:40 / /tmp/a rw - tmpfs tmpfs rw" leaves "/tmp/a" in
    // fields[4]. The min keeps a short line from being cut past its end.
    std::array<std::string_view, 5> fields{};
    std::string_view rest = line;
    for (auto& field : fields) {
      field = rest.substr(0, rest.find(' '));
      rest.remove_prefix(std::min(rest.size(), field.size() + 1));
    }
    // Compared as text, so `at` has to be spelled as the kernel prints it: absolute and without a
    // trailing slash.
    if (fields[4] != at.native()) continue;
    // The number of tags varies, so the type is found by the lone dash and not by counting fields.
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const std::string_view after = std::string_view(line).substr(dash + 3);
    type = std::string(after.substr(0, after.find(' ')));
  }
  return type;
}

}  // namespace quelt::test
