#include "sweep/sweep.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/descriptors.hpp"
#include "support/lock_holder.hpp"
#include "support/mounts.hpp"
#include "support/temp_dir.hpp"

namespace quelt::sweep {
namespace {

namespace stdfs = std::filesystem;

fs::File open_path(const stdfs::path& path, int flags) {
  return fs::File(::open(path.c_str(), flags | O_CLOEXEC, 0600));
}

// Two open files of one process hold locks against each other as two processes do, so the whole
// exchange between an owner and a sweep plays out here.
TEST(SweepLock, AnOwnersLockKeepsItsEntryAndAnOwnerGivesUpWhatASweepReachedFirst) {
  const test::TempDir temp;
  const fs::File folder = open_path(temp.path(), O_RDONLY | O_DIRECTORY);
  auto owner = open_path(temp / "entry", O_RDWR | O_CREAT | O_EXCL);
  ASSERT_EQ(lock_as_owner(folder.fd(), "entry", owner.fd()), OwnerLock::held);
  EXPECT_FALSE(SweepLock::take(folder.fd(), "entry"));
  owner = fs::File();  // the owner ends
  const auto swept = SweepLock::take(folder.fd(), "entry");
  ASSERT_TRUE(swept);

  // A sweep holds the new file before its owner locks it, and keeps it.
  const auto late = open_path(temp / "late", O_RDWR | O_CREAT | O_EXCL);
  const auto holding = SweepLock::take(folder.fd(), "late");
  ASSERT_TRUE(holding);
  EXPECT_EQ(lock_as_owner(folder.fd(), "late", late.fd()), OwnerLock::taken);
  // A sweep holds the new file for a moment and lets go: the owner waits for it.
  const auto looked_at = open_path(temp / "looked-at", O_RDWR | O_CREAT | O_EXCL);
  std::optional<SweepLock> looking = SweepLock::take(folder.fd(), "looked-at");
  ASSERT_TRUE(looking);
  std::thread lets_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    looking.reset();
  });
  EXPECT_EQ(lock_as_owner(folder.fd(), "looked-at", looked_at.fd()), OwnerLock::held);
  lets_go.join();
  // A sweep removed the new file's name before its owner locked it.
  const auto slow = open_path(temp / "slow", O_RDWR | O_CREAT | O_EXCL);
  std::optional<SweepLock> removing = SweepLock::take(folder.fd(), "slow");
  ASSERT_TRUE(removing);
  EXPECT_TRUE(removing->remove(folder.fd(), "slow"));
  removing.reset();
  EXPECT_EQ(lock_as_owner(folder.fd(), "slow", slow.fd()), OwnerLock::taken);

  EXPECT_TRUE(swept->remove(folder.fd(), "entry"));
  EXPECT_FALSE(stdfs::exists(temp / "entry"));
}

// The kernel keeps a lock per file, not per PID namespace: a live owner that this process can
// neither see nor signal keeps its entry all the same, and the entry is free once it is gone.
TEST(SweepLock, AnOwnerInAnotherPidNamespaceKeepsItsEntryWhileItLives) {
  const test::TempDir temp;
  temp.write("entry", "scratch");
  const fs::File folder = open_path(temp.path(), O_RDONLY | O_DIRECTORY);
  for (const bool own_namespace : {false, true}) {
    SCOPED_TRACE(own_namespace ? "another PID namespace" : "this PID namespace");
    auto started = test::LockHolder::start(temp / "entry", own_namespace);
    if (!started && own_namespace) GTEST_SKIP() << started.error();
    ASSERT_TRUE(started) << started.error();
    std::optional<test::LockHolder> holder(std::move(*started));
    EXPECT_FALSE(SweepLock::take(folder.fd(), "entry"));
    holder.reset();
    EXPECT_TRUE(SweepLock::take(folder.fd(), "entry"));
  }
}

TEST(SweepLock, TakesOnlyARegularFileOfThisUser) {
  const test::TempDir temp;
  const fs::File folder = open_path(temp.path(), O_RDONLY | O_DIRECTORY);
  temp.write("file", "x");
  stdfs::create_symlink("file", temp / "link");
  stdfs::create_symlink("missing", temp / "dangling");
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
  stdfs::create_directory(temp / "folder");
  struct Case {
    const char* name;
    bool create;
    bool taken;
  };
  const Case cases[] = {
      {"file", false, true},  {"link", false, false},   {"dangling", true, false},
      {"fifo", false, false}, {"folder", false, false}, {"missing", false, false},
      {"made", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SweepLock::take(folder.fd(), c.name, c.create).has_value(), c.taken);
  }
  EXPECT_TRUE(stdfs::is_regular_file(temp / "made"));
  EXPECT_FALSE(stdfs::exists(temp / "missing"));  // not even through the dangling link
  // Another user's file: the test makes one where it may (as root).
  temp.write("theirs", "x");
  if (::chown((temp / "theirs").c_str(), 65534, 65534) == 0) {
    EXPECT_FALSE(SweepLock::take(folder.fd(), "theirs"));
  }
}

// The sweep's check and its removal go through the descriptor of the folder it listed: when the
// folder's path comes to lead to another folder holding a file of the same name, that file stays.
TEST(SweepLock, RemovesFromTheFolderItCheckedWhateverItsPathNowLeadsTo) {
  const test::TempDir temp;
  temp.write("delivery/sub/x.part", "ours");
  temp.write("other/x.part", "theirs");
  const fs::File delivery = open_path(temp / "delivery", O_RDONLY | O_DIRECTORY);
  const auto sub = open_folder(delivery.fd(), "sub");
  ASSERT_TRUE(sub) << sub.error().text();
  const auto lock = SweepLock::take(sub->fd(), "x.part");
  ASSERT_TRUE(lock);
  stdfs::rename(temp / "delivery" / "sub", temp / "delivery" / "moved");
  stdfs::create_directory_symlink(temp / "other", temp / "delivery" / "sub");
  EXPECT_TRUE(lock->remove(sub->fd(), "x.part"));
  EXPECT_FALSE(stdfs::exists(temp / "delivery" / "moved" / "x.part"));
  EXPECT_EQ(test::read_text(temp / "other" / "x.part"), "theirs");

  // A name that has come to name another file: nothing is removed.
  temp.write("delivery/y.part", "ours");
  const auto second = SweepLock::take(delivery.fd(), "y.part");
  ASSERT_TRUE(second);
  temp.write("replacement", "theirs");
  stdfs::rename(temp / "replacement", temp / "delivery" / "y.part");
  EXPECT_FALSE(second->remove(delivery.fd(), "y.part"));
  EXPECT_EQ(test::read_text(temp / "delivery" / "y.part"), "theirs");
}

TEST(SweepOpenFolder, NeverFollowsALink) {
  const test::TempDir temp;
  stdfs::create_directory(temp / "real");
  stdfs::create_directory_symlink(temp / "real", temp / "link");
  temp.write("file", "x");
  const fs::File top = open_path(temp.path(), O_RDONLY | O_DIRECTORY);
  EXPECT_TRUE(open_folder(top.fd(), "real"));
  for (const char* name : {"link", "file"}) {
    SCOPED_TRACE(name);
    const auto opened = open_folder(top.fd(), name);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().os_errno(), ENOTDIR);
  }
}

TEST(SweepRemoveContents, RemovesLinksThemselvesAndKeepsWhatItIsTold) {
  const test::TempDir temp;
  temp.write("top/a/b/deep", "x");
  temp.write("top/keep", "x");
  temp.write("outside/inner/file", "theirs");
  stdfs::create_directory_symlink(temp / "outside", temp / "top" / "a" / "to-folder");
  stdfs::create_symlink(temp / "outside" / "inner" / "file", temp / "top" / "to-file");
  const fs::File top = open_path(temp / "top", O_RDONLY | O_DIRECTORY);
  const auto removed = remove_contents(top.fd(), "keep");
  EXPECT_TRUE(removed) << removed.error().text();
  std::vector<std::string> left;
  for (const auto& item : stdfs::directory_iterator(temp / "top"))
    left.push_back(item.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep"});
  EXPECT_EQ(test::read_text(temp / "outside" / "inner" / "file"), "theirs");
}

// A removal never leaves the mount of the folder it empties: what is mounted inside the tree (a
// folder of the same file system bound there, a file system of its own) keeps all it holds, and
// is named as what stays.
TEST(SweepRemoveContents, NeverLeavesTheMountOfItsFolder) {
  const test::TempDir temp;
  struct Case {
    const char* name;
    test::MountAt mount;
  };
  const Case cases[] = {
      {"a bind mount",
       [&](const stdfs::path& at) { return test::Mounted::bind(temp / "outside", at); }},
      {"a tmpfs", [](const stdfs::path& at) { return test::Mounted::tmpfs(at); }},
  };
  std::string skipped;
  const auto ran = test::in_own_mount_namespace([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      temp.write("outside/inner/file", "theirs");
      temp.write("top/a/x", "ours");
      temp.write("top/b/c/y", "ours");
      stdfs::create_directories(temp / "top" / "a" / "mnt");
      {
        const auto mounted = c.mount(temp / "top" / "a" / "mnt");
        if (!mounted) {
          skipped = mounted.error();
          continue;
        }
        temp.write("top/a/mnt/inner/file", "theirs");
        const fs::File top = open_path(temp / "top", O_RDONLY | O_DIRECTORY);
        const auto removed = remove_contents(top.fd());
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().text(), "a/mnt: a file system is mounted there");
        EXPECT_EQ(test::read_text(temp / "top" / "a" / "mnt" / "inner" / "file"), "theirs");
        EXPECT_EQ(test::read_text(temp / "outside" / "inner" / "file"), "theirs");
        EXPECT_FALSE(stdfs::exists(temp / "top" / "a" / "x"));
        EXPECT_FALSE(stdfs::exists(temp / "top" / "b"));
      }
      stdfs::remove_all(temp / "top");
    }
  });
  if (!ran) GTEST_SKIP() << ran.error();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The mount decides where the kernel names it: one mount may show files of several devices (a
// btrfs subvolume, an overlayfs without xino), and a folder bound elsewhere keeps its device. The
// device alone decides only where a mount is not known.
TEST(SweepIsOneMount, TheMountWhereKnownElseTheDevice) {
  struct Case {
    const char* name;
    Mount a;
    Mount b;
    bool one;
  };
  const Case cases[] = {
      {"one device, one mount", {.device = 7, .id = 40}, {.device = 7, .id = 40}, true},
      {"two devices on one mount", {.device = 7, .id = 40}, {.device = 9, .id = 40}, true},
      {"one device on two mounts", {.device = 7, .id = 40}, {.device = 7, .id = 41}, false},
      {"one device, a mount not known", {.device = 7, .id = 40}, {.device = 7}, true},
      {"two devices, a mount not known", {.device = 7}, {.device = 9, .id = 40}, false},
      {"two devices, no mount known", {.device = 7}, {.device = 9}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_one_mount(c.a, c.b), c.one);
    EXPECT_EQ(is_one_mount(c.b, c.a), c.one);
  }
}

// A tree deeper than the descriptors the process may still open goes all the same: the walk does
// not hold one per level.
TEST(SweepRemoveContents, RemovesATreeDeeperThanTheDescriptorLimit) {
  const test::TempDir temp;
  const fs::File top = open_path(temp.path(), O_RDONLY | O_DIRECTORY);
  const test::DescriptorLimit limit(32);
  stdfs::path deep = temp.path();
  for (int level = 0; level < limit.limit() + 100; ++level)
    deep /= "d";
  stdfs::create_directories(deep);
  temp.write(stdfs::relative(deep / "bottom", temp.path()).native(), "x");
  const auto removed = remove_contents(top.fd());
  EXPECT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(stdfs::is_empty(temp.path()));
}

TEST(SweepLocksReachEveryHost, LocalDisksAndNetworkMountsThatCarryLocks) {
  constexpr std::uint64_t fuse = 0x65735546;
  constexpr std::uint64_t v9fs = 0x01021997;
  struct Case {
    const char* name;
    std::uint64_t type;
    const char* mount_type;  // as the mount table names it
    const char* options;
    bool reach;
  };
  const Case cases[] = {
      {"ext4", EXT4_SUPER_MAGIC, "ext4", "rw", true},
      {"tmpfs", TMPFS_MAGIC, "tmpfs", "rw", true},
      {"overlay", OVERLAYFS_SUPER_MAGIC, "overlay", "rw,lowerdir=/a", true},
      {"hfsplus", 0x482b, "hfsplus", "rw", true},
      {"bcachefs", 0xca451a4e, "bcachefs", "rw", true},
      {"jfs", 0x3153464a, "jfs", "rw", true},
      {"nilfs2", NILFS_SUPER_MAGIC, "nilfs2", "rw", true},
      {"reiserfs", REISERFS_SUPER_MAGIC, "reiserfs", "rw", true},
      {"udf", UDF_SUPER_MAGIC, "udf", "rw", true},
      {"NFSv4", NFS_SUPER_MAGIC, "nfs4", "rw,vers=4.2,hard,proto=tcp,local_lock=none,addr=10.0.0.2",
       true},
      {"NFS, flock kept local", NFS_SUPER_MAGIC, "nfs", "rw,vers=3,local_lock=flock", true},
      {"NFSv3 without lockd", NFS_SUPER_MAGIC, "nfs", "rw,vers=3,nolock,local_lock=all", false},
      {"NFS, POSIX locks kept local", NFS_SUPER_MAGIC, "nfs4", "rw,vers=4.1,local_lock=posix",
       false},
      {"NFS, every lock kept local", NFS_SUPER_MAGIC, "nfs", "rw,local_lock=all", false},
      {"SMB", SMB2_SUPER_MAGIC, "smb3", "rw,vers=3.1.1,cache=strict,uid=1000", true},
      {"SMB without byte-range locks", SMB2_SUPER_MAGIC, "smb3", "rw,vers=3.1.1,nobrl,uid=1000",
       false},
      {"CIFS without byte-range locks", CIFS_SUPER_MAGIC, "cifs", "nobrl", false},
      {"an option that only contains the word", NFS_SUPER_MAGIC, "nfs", "rw,context=nolock_t",
       true},
      // ntfs-3g on a USB drive: FUSE on a block device of this host.
      {"fuseblk", fuse, "fuseblk", "rw,user_id=0,group_id=0,allow_other,blksize=4096", true},
      {"fuseblk with a subtype", fuse, "fuseblk.ntfs", "rw,user_id=0,group_id=0", true},
      {"FUSE (sshfs keeps locks local)", fuse, "fuse.sshfs", "rw,user_id=1000,group_id=1000",
       false},
      {"FUSE without a subtype (bindfs)", fuse, "fuse", "rw,user_id=0,group_id=0", false},
      {"a FUSE mount whose type is not known", fuse, "", "", false},
      {"9p", v9fs, "9p", "rw", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(locks_reach_every_host(c.type, c.mount_type, c.options), c.reach);
  }
}

// Mounted for real where the machine allows it: a dead run's entry is taken where locks bind
// every process that can write there, a USB drive with NTFS included, and a live one's is kept;
// on a FUSE mount of storage that other hosts may write, every entry stays.
TEST(SweepLock, TakesWhatADeadRunLeftWhereLocksBindEveryWriter) {
  const test::TempDir temp;
  stdfs::create_directories(temp / "backing");
  struct Case {
    const char* name;
    test::MountAt mount;
    const char* type;  // the mount table's
    bool taken;
  };
  const Case cases[] = {
      {"tmpfs", [](const stdfs::path& at) { return test::Mounted::tmpfs(at); }, "tmpfs", true},
      {"NTFS by ntfs-3g",
       [&](const stdfs::path& at) { return test::Mounted::ntfs_drive(temp / "ntfs.img", at); },
       "fuseblk", true},
      {"bindfs", [&](const stdfs::path& at) { return test::Mounted::bindfs(temp / "backing", at); },
       "fuse", false},
  };
  std::string skipped;
  const auto ran = test::in_own_mount_namespace([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const stdfs::path at = temp / "at";
      stdfs::create_directories(at);
      auto mounted = c.mount(at);
      if (!mounted) {
        skipped = fmt::format("{}: {}", c.name, mounted.error());
        continue;
      }
      EXPECT_EQ(test::mount_type(at), c.type);
      temp.write("at/entry", "scratch");
      {
        const fs::File folder = open_path(at, O_RDONLY | O_DIRECTORY);
        auto holder = test::hold_lock(at / "entry", test::HeldBy::a_process_here);
        ASSERT_TRUE(holder);
        EXPECT_FALSE(SweepLock::take(folder.fd(), "entry"));
        holder->reset();
        EXPECT_EQ(SweepLock::take(folder.fd(), "entry").has_value(), c.taken);
      }
      stdfs::remove(at / "entry");
    }
  });
  if (!ran) GTEST_SKIP() << ran.error();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace quelt::sweep
