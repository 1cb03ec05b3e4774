/*
 * Checks the creation and vetting of a folder that only the current user may enter, and the choice
 * of a temporary folder built on it. The tests set up real folders, links and files under a
 * scratch directory, then compare modes and exact error texts. A folder that fails the check is
 * reported and left as it was. The last test changes the process-wide TMPDIR, so a guard object
 * puts it back.
 */
#include "fs/private_dir.hpp"

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace quelt::fs {
namespace {

namespace stdfs = std::filesystem;

// lstat reports on a link itself rather than its target. The mask drops the file type but keeps
// the sticky, setuid and setgid bits. If the call fails, the zeroed struct yields mode 0.
unsigned mode_of(const stdfs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PrivateDir, CreatesAMissingFolderForThisUserOnly) {
  const test::TempDir temp;
  const auto folder = temp / "quelt-qc-test";
  ASSERT_TRUE(ensure_private_dir(folder).has_value());
  EXPECT_TRUE(stdfs::is_directory(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  // A second call finds it as it left it.
  EXPECT_TRUE(ensure_private_dir(folder).has_value());
}

TEST(PrivateDir, RefusesAFolderItCannotTrust) {
  const test::TempDir temp;
  const auto open_folder = temp / "open";
  // The mode at creation depends on the umask, so chmod sets it exactly afterwards.
  stdfs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0755);
  // Mode 01730 lets the group write and enter; the sticky bit does not excuse that.
  const auto sticky_shared = temp / "shared";
  stdfs::create_directory(sticky_shared);
  ::chmod(sticky_shared.c_str(), 01730);
  // The target passes the check on its own, so the link is the only reason left for the refusal.
  const auto private_target = temp / "target";
  ASSERT_TRUE(ensure_private_dir(private_target).has_value());
  stdfs::create_directory_symlink(private_target, temp / "link");
  const auto file = temp.write("file", "x");

  struct Case {
    stdfs::path path;
    std::string error;
  };
  const Case cases[] = {
      {open_folder, open_folder.native() + " is open to other users (mode 0755)"},
      {sticky_shared, sticky_shared.native() + " is open to other users (mode 1730)"},
      {temp / "link", (temp / "link").native() + " is a symbolic link"},
      {file, file.native() + " is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.native());
    const auto checked = ensure_private_dir(c.path);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().text(), c.error);
  }
  // Refused, never repaired.
  EXPECT_EQ(mode_of(open_folder), 0755u);
}

TEST(PrivateDir, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  const test::TempDir temp;
  const auto folder = temp / "theirs";
  stdfs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  // With the mode already 0700, the owner is the only thing wrong.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  const auto checked = ensure_private_dir(folder);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().text(), folder.native() + " belongs to another user (uid 65534)");
}

TEST(PrivateDir, ReportsACreateFailureWithThePath) {
  const test::TempDir temp;
  // Two levels are missing and only the last would be created, so the call fails with ENOENT,
  // number 2 in the message.
  const auto folder = temp / "missing-parent" / "quelt";
  const auto checked = ensure_private_dir(folder);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().text(),
            "create " + folder.native() + ": No such file or directory (os error 2)");
}

// Restores TMPDIR as it was when the test ends.
class TmpdirGuard {
 public:
  TmpdirGuard() {
    // Copied into a string, because a later setenv may invalidate the pointer from getenv.
    if (const char* value = std::getenv("TMPDIR")) saved_ = value;
  }
  TmpdirGuard(const TmpdirGuard&) = delete;
  TmpdirGuard& operator=(const TmpdirGuard&) = delete;
  ~TmpdirGuard() {
    // An empty optional means TMPDIR was unset, which is restored differently from a variable that
    // was set but empty.
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(TempDir, TakesTmpdirAsItIsElseAPrivateFolder) {
  // Declared first, so the variable is restored even when an ASSERT leaves the test early.
  const TmpdirGuard guard;
  ::setenv("TMPDIR", "/some/where/else", 1);
  EXPECT_EQ(temp_dir().value(), stdfs::path("/some/where/else"));

  for (const bool set_empty : {false, true}) {
    SCOPED_TRACE(set_empty ? "TMPDIR empty" : "TMPDIR unset");
    if (set_empty) {
      ::setenv("TMPDIR", "", 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    const auto folder = temp_dir();
    ASSERT_TRUE(folder.has_value()) << folder.error().text();
    // This is a fixed place outside any scratch directory: the second round finds the folder of
    // the first, and it remains after the test.
    EXPECT_EQ(*folder, stdfs::path(fmt::format("/tmp/quelt-qc-{}", ::geteuid())));
    // Only the group and other bits have to be clear; the owner's are not checked.
    EXPECT_EQ(mode_of(*folder) & 077, 0u);
  }
}

}  // namespace
}  // namespace quelt::fs
