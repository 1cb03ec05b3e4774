// Mounts for tests, made in a mount namespace of a test thread's own with private propagation:
// nothing the test mounts is seen outside that thread and the programs it starts, and nothing
// stays mounted once it ends. Mounting needs privilege (root) and a kernel that lets the test
// make the namespace; where either is missing, the reason comes back for the test to skip with.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "proc/proc.hpp"

namespace quelt::test {

// Runs `body` on a thread of its own in a mount namespace of its own and waits for it to end;
// `body` has not run when the reason comes back.
std::expected<void, std::string> in_own_mount_namespace(const std::function<void()>& body);

// A file system mounted at a folder (inside in_own_mount_namespace's body) while the object lives;
// unmounted when it goes, with what it needed (a FUSE program, a loop device) ended too.
class Mounted {
 public:
  // `from` bound at `at`: the same file system, on a mount of its own.
  static std::expected<Mounted, std::string> bind(const std::filesystem::path& from,
                                                  const std::filesystem::path& at);
  // A tmpfs of its own at `at`.
  static std::expected<Mounted, std::string> tmpfs(const std::filesystem::path& at);
  // A new NTFS file system in the image file `image` on a loop device, mounted by ntfs-3g: the
  // FUSE mount of type "fuseblk" that a USB drive formatted for Windows gets.
  static std::expected<Mounted, std::string> ntfs_drive(const std::filesystem::path& image,
                                                        const std::filesystem::path& at);
  // `from` through bindfs, a FUSE mount of type "fuse", as sshfs and other FUSE faces of storage
  // that other hosts may write are.
  static std::expected<Mounted, std::string> bindfs(const std::filesystem::path& from,
                                                    const std::filesystem::path& at);

  Mounted(Mounted&& other) noexcept;
  Mounted& operator=(Mounted&&) = delete;
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  ~Mounted();

 private:
  explicit Mounted(std::filesystem::path at) : at_(std::move(at)) {}

  std::filesystem::path at_;
  std::optional<proc::Child> program_{};  // the FUSE program serving the mount, in the foreground
  std::string loop_{};                    // the loop device under it
};
static_assert(std::is_nothrow_move_constructible_v<Mounted>);

// One of the mounts above at a folder, as a table of test cases names it.
using MountAt = std::function<std::expected<Mounted, std::string>(const std::filesystem::path& at)>;

// The file system type the mount table gives the mount at `at`, as this thread sees it; empty
// when nothing is mounted there.
std::string mount_type(const std::filesystem::path& at);

}  // namespace quelt::test
