// The release package's install: archives written member by member here (ustar, gzip), so each
// test states exactly what the package holds and in which order. A fault at every step of an
// install leaves the old program runnable; links that could reach out of the tree are refused.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zlib.h>

#include "support/descriptors.hpp"
#include "support/lock_holder.hpp"
#include "support/mounts.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"
#include "updater/package.hpp"

namespace quelt::updater {
namespace {

namespace fs = std::filesystem;

// A tar.gz built one member at a time, in the order given.
class TarGz {
 public:
  TarGz& folder(std::string_view name) { return member(name, '5', "", 0755, ""); }
  TarGz& file(std::string_view name, std::string_view body, unsigned mode = 0644) {
    return member(name, '0', "", mode, body);
  }
  TarGz& link(std::string_view name, std::string_view target) {
    return member(name, '2', target, 0777, "");
  }

  std::vector<std::uint8_t> bytes() const {
    std::string tar = tar_;
    tar.append(1024, '\0');
    z_stream stream{};
    EXPECT_EQ(
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
        Z_OK);
    std::vector<std::uint8_t> out(deflateBound(&stream, tar.size()) + 64);
    stream.next_in = reinterpret_cast<Bytef*>(tar.data());
    stream.avail_in = static_cast<uInt>(tar.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  }

 private:
  TarGz& member(std::string_view name, char type, std::string_view link, unsigned mode,
                std::string_view body) {
    std::string header(512, '\0');
    const auto put = [&](std::size_t at, std::string_view text) {
      std::copy(text.begin(), text.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(0, name);
    put(100, fmt::format("{:07o}", mode));
    put(108, "0000000");
    put(116, "0000000");
    put(124, fmt::format("{:011o}", body.size()));
    put(136, "00000000000");
    put(148, "        ");
    header[156] = type;
    put(157, link);
    put(257, "ustar");
    put(263, "00");
    unsigned sum = 0;
    for (const char c : header)
      sum += static_cast<unsigned char>(c);
    put(148, fmt::format("{:06o}", sum));
    header[154] = '\0';
    tar_ += header;
    tar_ += body;
    tar_.append((512 - body.size() % 512) % 512, '\0');
    return *this;
  }

  std::string tar_;
};

// An installed program: bin/quelt-qc-gui exits with `status`, which tells the versions apart.
// With `list`, the release carried that list of its files.
fs::path make_install(const fs::path& root, int status, std::string_view list = {}) {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "share" / "quelt-qc");
  std::ofstream(root / "bin" / "quelt-qc-gui") << fmt::format("#!/bin/sh\nexit {}\n", status);
  fs::permissions(root / "bin" / "quelt-qc-gui", fs::perms::owner_all);
  std::ofstream(root / "share" / "quelt-qc" / "notes") << "old";
  if (!list.empty()) std::ofstream(root / package_files_list) << list;
  return root;
}

int run_installed(const fs::path& install) {
  return test::run_program({(install / "bin" / "quelt-qc-gui").string()});
}

constexpr int old_status = 7;
constexpr int new_status = 8;

// The next version, as the packaging writes it.
std::vector<std::uint8_t> new_package() {
  return TarGz()
      .folder("bin")
      .file("bin/quelt-qc-gui", fmt::format("#!/bin/sh\nexit {}\n", new_status), 0755)
      .file("bin/quelt-imgtool", "tool", 0755)
      .folder("share")
      .folder("share/applications")
      .file("share/applications/com.parvine.quelt.qc.desktop", "[Desktop Entry]\n")
      .folder("share/quelt-qc")
      .file("share/quelt-qc/notes", "new")
      .folder("share/quelt-qc/manual")
      .file("share/quelt-qc/manual/en.md", "# QUELT QC Manual\n")
      .link("share/quelt-qc/manual/index.md", "en.md")
      .file(std::string(package_files_list),
            "bin/quelt-imgtool\nbin/quelt-qc-gui\nshare/applications/com.parvine.quelt.qc.desktop\n"
            "share/quelt-qc/manual/en.md\nshare/quelt-qc/manual/index.md\nshare/quelt-qc/notes\n")
      .bytes();
}

std::vector<std::string> names_beside(const fs::path& install) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(install.parent_path()))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(UpdaterPackage, AFaultAtAnyStepLeavesTheOldProgramRunnable) {
  const test::TempDir temp;
  const auto package = new_package();

  // Every step of a whole install, in order.
  std::vector<std::string> steps;
  const fs::path whole = make_install(temp / "whole" / "quelt-qc", old_status);
  auto installed = install_package(package, whole, [&](std::string_view step) {
    steps.emplace_back(step);
    return std::expected<void, Error>();
  });
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(run_installed(whole), new_status);
  EXPECT_EQ(names_beside(whole), std::vector<std::string>{"quelt-qc"});
  for (const char* expected :
       {"create the staging folder", "write bin/quelt-qc-gui", "sync bin/quelt-qc-gui",
        "sync folder share/quelt-qc/manual", "sync folder .", "check the program",
        "check the install folder", "exchange", "sync the parent folder"}) {
    EXPECT_NE(std::ranges::find(steps, expected), steps.end()) << expected;
  }
  // Files are synced before their folders, and every folder before the exchange.
  const auto position = [&](std::string_view step) {
    return std::ranges::find(steps, step) - steps.begin();
  };
  EXPECT_LT(position("sync share/quelt-qc/manual/en.md"),
            position("sync folder share/quelt-qc/manual"));
  EXPECT_LT(position("sync folder ."), position("exchange"));

  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i]);
    const fs::path install =
        make_install(temp / fmt::format("fault-{}", i) / "quelt-qc", old_status);
    auto failed = install_package(package, install, [&](std::string_view step) {
      if (step == steps[i]) return std::expected<void, Error>(std::unexpected(Error("injected")));
      return std::expected<void, Error>();
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "install the update: injected");
    EXPECT_EQ(run_installed(install), old_status);
    EXPECT_EQ(test::read_text(install / "share" / "quelt-qc" / "notes"), "old");
    EXPECT_EQ(names_beside(install), std::vector<std::string>{"quelt-qc"});
  }
}

TEST(UpdaterPackage, LinksThatCouldLeaveTheTreeAreRefused) {
  struct Case {
    const char* name;
    TarGz package;
    const char* error;  // empty: the package unpacks
  };
  const Case cases[] = {
      {"a link to the parent, then a link through it",
       TarGz().folder("a").link("a/l", "..").link("c", "a/l/.."),
       "the update package was refused: the link a/l points out of the folder (to ..)"},
      {"a link through an earlier link's parent", TarGz().folder("a").link("c", "a/l/.."),
       "the update package was refused: the link c points out of the folder (to a/l/..)"},
      {"a dot-dot that stays inside by spelling",
       TarGz().folder("a").folder("a/b").link("a/b/l", "../b"),
       "the update package was refused: the link a/b/l points out of the folder (to ../b)"},
      {"an absolute link", TarGz().link("etc", "/etc"),
       "the update package was refused: the link etc points out of the folder (to /etc)"},
      {"an empty link", TarGz().link("none", ""),
       "the update package was refused: the link none points out of the folder (to )"},
      {"links inside", TarGz().folder("bin").file("bin/x", "x").link("y", "bin/x").link("z", "./y"),
       ""},
      {"a file written through a link",
       TarGz().folder("real").link("alias", "real").file("alias/x", "x"),
       "open folder for alias/x: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir temp;
    fs::create_directory(temp / "tree");
    auto unpacked = unpack_tar_gz(c.package.bytes(), temp / "tree");
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(unpacked) << unpacked.error().text();
      continue;
    }
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().text(), c.error);
  }
}

TEST(UpdaterPackage, AFolderHoldingOtherProgramsFilesIsNeverReplaced) {
  // A prefix such as ~/.local holds our bin/ and share/ beside other programs' files, deep in
  // share/ too: exchanging it would throw theirs away. The installed release's list of its files
  // tells ours; a release from before the lists has only the new package to tell them by.
  constexpr std::string_view release_list =
      "bin/quelt-qc-gui\nbin/quelt-old-helper\nshare/applications/com.parvine.quelt.qc.desktop\n"
      "share/icons/hicolor/48x48/apps/qc.png\nshare/quelt-qc/notes\n/bin/other-tool\n"
      "../prefix/bin/other-tool\n\n";
  const std::string crlf_list = [&] {
    std::string text;
    for (const char c : release_list) {
      if (c == '\n') text += '\r';
      text += c;
    }
    return text;
  }();
  struct Case {
    const char* name;
    const char* file;       // put into the install folder
    std::string_view list;  // the installed release's list of its files; empty: it carried none
    const char* error;      // empty: the update installs
  };
  const Case cases[] = {
      {"another program's desktop entry",
       "share/applications/other.desktop",
       {},
       "share/applications/other.desktop"},
      {"another program's desktop entry, listed release", "share/applications/other.desktop",
       release_list, "share/applications/other.desktop"},
      {"another program's data", "share/other/settings.json", {}, "share/other"},
      {"another program's data, listed release", "share/other/settings.json", release_list,
       "share/other"},
      {"another program, which no list line can name", "bin/other-tool", release_list,
       "bin/other-tool"},
      {"an old page of our own resource folder", "share/quelt-qc/manual/old.md", {}, ""},
      {"an old page of our own resource folder, listed release", "share/quelt-qc/manual/old.md",
       release_list, ""},
      {"a file of the previous release that the new one drops", "bin/quelt-old-helper",
       release_list, ""},
      {"a folder of the previous release that the new one drops",
       "share/icons/hicolor/48x48/apps/qc.png", release_list, ""},
      {"a dropped file, list written with CR LF", "bin/quelt-old-helper", crlf_list, ""},
      {"another program, list written with CR LF", "bin/other-tool", crlf_list, "bin/other-tool"},
      {"a dropped file of a release from before the lists",
       "bin/quelt-old-helper",
       {},
       "bin/quelt-old-helper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir temp;
    const fs::path install = make_install(temp / "prefix", old_status, c.list);
    fs::create_directories((install / c.file).parent_path());
    std::ofstream(install / c.file) << "theirs";
    auto installed = install_package(new_package(), install);
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(installed) << installed.error().text();
      EXPECT_FALSE(installed->warning);
      EXPECT_EQ(run_installed(install), new_status);
      EXPECT_FALSE(fs::exists(install / c.file));
      EXPECT_TRUE(fs::exists(install / package_files_list));  // for the release after
      continue;
    }
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text(),
              fmt::format("install the update: {} holds {}, which is not part of QUELT QC; "
                          "install the update by hand",
                          install.string(), c.error));
    EXPECT_EQ(run_installed(install), old_status);
    EXPECT_EQ(test::read_text(install / c.file), "theirs");
  }
}

// Whether this process has `file` open on a descriptor that an exec keeps (no close-on-exec).
bool is_open_across_exec(const fs::path& file) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable) != file) continue;
    const int fd = std::stoi(entry.path().filename().string());
    if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) return true;
  }
  return false;
}

// A swap that can be neither written to storage nor undone has still put the new program in
// place: that is the answer, and the old tree stays beside it for a later start to remove.
TEST(UpdaterPackage, ASwapThatCannotBeUndoneIsReportedAsInstalled) {
  const test::TempDir temp;
  const fs::path install = make_install(temp / "quelt-qc", old_status);
  auto installed = install_package(new_package(), install, [](std::string_view step) {
    if (step == "sync the parent folder" || step == "swap back") {
      return std::expected<void, Error>(std::unexpected(Error(std::string(step) + " failed")));
    }
    return std::expected<void, Error>();
  });
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(run_installed(install), new_status);
  const auto names = names_beside(install);
  ASSERT_EQ(names.size(), 2u);
  const fs::path old_tree = install.parent_path() / names[0] / "tree";
  EXPECT_EQ(run_installed(old_tree), old_status);
  ASSERT_TRUE(installed->warning);
  EXPECT_EQ(*installed->warning,
            fmt::format("the update is installed, but writing the swap of {} to storage failed "
                        "(sync the parent folder failed) and undoing it failed too (swap back "
                        "failed); the old program is kept in {} until a later start removes it",
                        install.string(), old_tree.string()));
  // This process keeps its lock on the old tree, through the restart too: the restarted
  // program's sweep, in this very process, leaves it.
  EXPECT_TRUE(is_open_across_exec(install.parent_path() / names[0] / "lock"));
  EXPECT_TRUE(remove_stale_staging(install).empty());
  EXPECT_EQ(run_installed(old_tree), old_status);
}

// The staging folder of an install that died, as it would be left: a part of the tree unpacked
// and, from an install that locks its folders, the lock file.
void plant_staging(const fs::path& folder, bool with_lock_file) {
  fs::create_directories(folder / "tree" / "bin");
  std::ofstream(folder / "tree" / "bin" / "quelt-qc-gui") << "half unpacked";
  if (with_lock_file) std::ofstream(folder / "lock") << "";
}

// Staging folders of installs that died go with the next install or start; nothing else beside
// the install folder does.
TEST(UpdaterPackage, StagingFoldersOfDeadInstallsAreRemoved) {
  const test::TempDir temp;
  const fs::path install = make_install(temp / "quelt-qc", old_status);
  const std::uint32_t dead = test::ended_process_id();
  plant_staging(temp / fmt::format(".quelt-qc.update-{}-0123456789abcdef", dead), true);
  // From an install before the lock files: the unpacked tree at its top, no lock file.
  fs::create_directories(temp / fmt::format(".quelt-qc.update-{}-fedcba9876543210", dead) / "bin");
  // A live install of this very process: it holds its lock.
  const std::string live = fmt::format(".quelt-qc.update-{}-0123456789abcdef", ::getpid());
  plant_staging(temp / live, true);
  const auto holder = test::LockHolder::hold_here(temp / live / "lock");
  ASSERT_TRUE(holder) << holder.error();
  remove_stale_staging(install);
  EXPECT_EQ(names_beside(install), (std::vector<std::string>{live, "quelt-qc"}));

  plant_staging(temp / fmt::format(".quelt-qc.update-{}-00000000000000ff", dead), true);
  ASSERT_TRUE(install_package(new_package(), install));
  EXPECT_EQ(names_beside(install), (std::vector<std::string>{live, "quelt-qc"}));
  EXPECT_EQ(run_installed(install), new_status);
  EXPECT_TRUE(fs::exists(temp / live / "tree" / "bin" / "quelt-qc-gui"));
}

// A staging folder goes only when its install is known to be gone: its lock file can be locked
// (a live install holds that lock wherever it runs) and its process is gone from this PID
// namespace. Only the names an install writes are looked at, never through a link.
TEST(UpdaterPackage, AStagingFolderGoesOnlyWhenItsInstallIsKnownToBeGone) {
  const std::uint32_t dead = test::ended_process_id();
  const std::string prefix = ".quelt-qc.update-";
  const std::string hex = "0123456789abcdef";
  using enum test::HeldBy;
  struct Case {
    const char* name;
    std::string folder;  // "{holder}" stands for the lock holder's pid
    test::HeldBy lock;
    bool removed;
  };
  const Case cases[] = {
      {"an install that died", fmt::format("{}{}-{}", prefix, dead, hex), nobody, true},
      // In a sandbox with a PID namespace of its own, every start has the same small id.
      {"an earlier start's install under this process's id",
       fmt::format("{}{}-{}", prefix, ::getpid(), hex), nobody, true},
      {"a live install of this process", prefix + "{holder}-" + hex, this_process, false},
      {"a live install", prefix + "{holder}-" + hex, a_process_here, false},
      {"a live install in another PID namespace", fmt::format("{}{}-{}", prefix, dead, hex),
       a_process_in_another_pid_namespace, false},
      {"a live install of another host", fmt::format("{}{}-{}", prefix, dead, hex), a_process_here,
       false},
      {"an install of another host whose id lives here",
       fmt::format("{}{}-{}", prefix, ::getppid(), hex), nobody, false},
      {"a leading zero", fmt::format("{}0{}-{}", prefix, dead, hex), nobody, false},
      {"a user's backup", fmt::format("{}{}-my backup of 1.4", prefix, dead), nobody, false},
      {"15 digits", fmt::format("{}{}-{}", prefix, dead, hex.substr(1)), nobody, false},
      {"17 digits", fmt::format("{}{}-{}0", prefix, dead, hex), nobody, false},
      {"capitals", fmt::format("{}{}-0123456789ABCDEF", prefix, dead), nobody, false},
      {"another install folder's", fmt::format(".other.update-{}-{}", dead, hex), nobody, false},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir temp;
    const fs::path install = make_install(temp / "quelt-qc", old_status);
    const fs::path held = temp / "held";
    plant_staging(held, true);
    auto holder = test::hold_lock(held / "lock", c.lock);
    if (!holder) {
      skipped = holder.error();
      continue;
    }
    std::string name = c.folder;
    if (const auto at = name.find("{holder}"); at != std::string::npos)
      name.replace(at, 8, fmt::format("{}", (*holder)->pid()));
    const fs::path folder = temp / name;
    fs::rename(held, folder);
    remove_stale_staging(install);
    EXPECT_EQ(fs::exists(folder), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(test::read_text(folder / "tree" / "bin" / "quelt-qc-gui"), "half unpacked");
    }
    EXPECT_EQ(run_installed(install), old_status);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// What is not a folder of this user's is never entered or removed, and a link inside a dead
// install's folder is removed itself: the folder it leads to stays as it was.
TEST(UpdaterPackage, TheSweepNeverFollowsALink) {
  const test::TempDir temp;
  const fs::path install = make_install(temp / "quelt-qc", old_status);
  const std::uint32_t dead = test::ended_process_id();
  const fs::path outside = temp / "outside";
  fs::create_directories(outside / "bin");
  std::ofstream(outside / "bin" / "quelt-qc-gui") << "someone's";
  const fs::path dead_folder = temp / fmt::format(".quelt-qc.update-{}-0123456789abcdef", dead);
  plant_staging(dead_folder, true);
  fs::create_directory_symlink(outside, dead_folder / "tree" / "link");
  // Named as a dead install's folder: a link to the outside folder, a file, another user's folder.
  fs::create_directory_symlink(outside,
                               temp / fmt::format(".quelt-qc.update-{}-1111111111111111", dead));
  std::ofstream(temp / fmt::format(".quelt-qc.update-{}-2222222222222222", dead)) << "a file";
  const fs::path theirs = temp / fmt::format(".quelt-qc.update-{}-3333333333333333", dead);
  plant_staging(theirs, false);
  const bool chowned = ::chown(theirs.c_str(), 65534, 65534) == 0;
  remove_stale_staging(install);
  EXPECT_FALSE(fs::exists(dead_folder));
  EXPECT_EQ(test::read_text(outside / "bin" / "quelt-qc-gui"), "someone's");
  EXPECT_TRUE(fs::is_symlink(temp / fmt::format(".quelt-qc.update-{}-1111111111111111", dead)));
  EXPECT_TRUE(
      fs::is_regular_file(temp / fmt::format(".quelt-qc.update-{}-2222222222222222", dead)));
  EXPECT_EQ(fs::exists(theirs), chowned);
  EXPECT_FALSE(fs::exists(theirs / "lock"));  // another user's folder is left untouched
}

// A folder whose entries this process may not remove: one without write permission, or, for root,
// whom permissions do not stop, one marked immutable (where the file system has the mark). It is
// given back as it was when the object goes.
class Unwritable {
 public:
  static std::expected<Unwritable, std::string> make(const fs::path& folder) {
    if (::geteuid() != 0) {
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
      return Unwritable(folder, -1, EACCES);
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
      if (fd >= 0) ::close(fd);
      return std::unexpected("this file system keeps no file attributes");
    }
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
      ::close(fd);
      return std::unexpected(
          fmt::format("no folder can be made immutable here: {}", std::strerror(errno)));
    }
    return Unwritable(folder, fd, EPERM);
  }
  Unwritable(Unwritable&& other) noexcept
      : folder_(std::exchange(other.folder_, {})),
        fd_(std::exchange(other.fd_, -1)),
        error_(other.error_) {}
  Unwritable& operator=(Unwritable&&) = delete;
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;
  ~Unwritable() {
    if (fd_ >= 0) {
      int flags = 0;
      ::ioctl(fd_, FS_IOC_GETFLAGS, &flags);
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
      ::close(fd_);
    } else if (!folder_.empty()) {
      fs::permissions(folder_, fs::perms::owner_all);
    }
  }
  // What removing an entry meets: EACCES or EPERM.
  int error() const { return error_; }

 private:
  Unwritable(fs::path folder, int fd, int error)
      : folder_(std::move(folder)), fd_(fd), error_(error) {}
  fs::path folder_;
  int fd_ = -1;
  int error_ = 0;
};

// A dead install's staging folder that cannot be removed is said once, at the start that first
// meets it (what stays and why), and tried again silently at later starts; once what kept it is
// gone, a start removes it. A tree deeper than the descriptors the process may still open is no
// such folder: it goes.
TEST(UpdaterPackage, AStagingFolderThatCannotBeRemovedIsSaidOnce) {
  using Obstacle = std::function<std::expected<std::function<void()>, std::string>(
      const fs::path& tree, std::string& why)>;
  struct Case {
    const char* name;
    Obstacle obstacle;  // what keeps the folder; returns what lifts it
    bool in_own_mount_namespace;
  };
  const Case cases[] = {
      {"a folder that cannot be written",
       [](const fs::path& tree,
          std::string& why) -> std::expected<std::function<void()>, std::string> {
         fs::create_directories(tree / "share" / "locked");
         std::ofstream(tree / "share" / "locked" / "file") << "x";
         auto kept = Unwritable::make(tree / "share" / "locked");
         if (!kept) return std::unexpected(kept.error());
         why = fmt::format("tree/share/locked/file: {} (os error {})", std::strerror(kept->error()),
                           kept->error());
         auto shared = std::make_shared<Unwritable>(std::move(*kept));
         return [shared]() mutable { shared.reset(); };
       },
       false},
      {"a mount point",
       [](const fs::path& tree,
          std::string& why) -> std::expected<std::function<void()>, std::string> {
         fs::create_directories(tree / "data");
         auto mounted = test::Mounted::tmpfs(tree / "data");
         if (!mounted) return std::unexpected(mounted.error());
         std::ofstream(tree / "data" / "theirs") << "theirs";
         why = "tree/data: a file system is mounted there";
         auto shared = std::make_shared<test::Mounted>(std::move(*mounted));
         return [shared]() mutable { shared.reset(); };
       },
       true},
  };
  std::string skipped;
  const auto run = [&](const Case& c) {
    const test::TempDir temp;
    const fs::path install = make_install(temp / "quelt-qc", old_status);
    const fs::path folder =
        temp / fmt::format(".quelt-qc.update-{}-0123456789abcdef", test::ended_process_id());
    plant_staging(folder, true);
    std::string why;
    auto lift = c.obstacle(folder / "tree", why);
    if (!lift) {
      skipped = lift.error();
      return;
    }
    const std::vector<std::string> said{
        fmt::format("the folder {} that an update left cannot be removed ({}); remove it by hand",
                    folder.string(), why)};
    EXPECT_EQ(remove_stale_staging(install), said);
    EXPECT_TRUE(fs::exists(folder / "lock"));
    EXPECT_TRUE(remove_stale_staging(install).empty());  // once
    EXPECT_TRUE(fs::exists(folder / "lock"));
    // An install's own sweep says nothing either: the start after it does.
    ASSERT_TRUE(install_package(new_package(), install));
    (*lift)();
    EXPECT_TRUE(remove_stale_staging(install).empty());
    EXPECT_EQ(names_beside(install), std::vector<std::string>{"quelt-qc"});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.in_own_mount_namespace) {
      run(c);
    } else if (auto ran = test::in_own_mount_namespace([&] { run(c); }); !ran) {
      skipped = ran.error();
    }
  }

  // A tree deeper than the descriptor limit.
  const test::TempDir temp;
  const fs::path install = make_install(temp / "quelt-qc", old_status);
  const fs::path folder =
      temp / fmt::format(".quelt-qc.update-{}-0123456789abcdef", test::ended_process_id());
  plant_staging(folder, true);
  const test::DescriptorLimit limit(32);
  fs::path deep = folder / "tree";
  for (int level = 0; level < limit.limit() + 100; ++level)
    deep /= "d";
  fs::create_directories(deep);
  EXPECT_TRUE(remove_stale_staging(install).empty());
  EXPECT_EQ(names_beside(install), std::vector<std::string>{"quelt-qc"});
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The exchange would carry what is mounted inside the install folder along with the old program,
// and the old tree's removal must not reach into it: an install folder that holds a mount point
// anywhere, in the program's own resource folder too, is refused, and what is mounted there
// keeps all it holds.
TEST(UpdaterPackage, AnInstallFolderHoldingAMountPointIsRefused) {
  std::string skipped;
  const auto ran = test::in_own_mount_namespace([&] {
    for (const char* point : {"share/quelt-qc/manual", "bin/plugins"}) {
      SCOPED_TRACE(point);
      const test::TempDir temp;
      const fs::path install = make_install(
          temp / "quelt-qc", old_status, "bin/quelt-qc-gui\nbin/plugins/x\nshare/quelt-qc/notes\n");
      fs::create_directories(install / point);
      fs::create_directories(temp / "elsewhere");
      std::ofstream(temp / "elsewhere" / "x") << "theirs";
      const auto mounted = test::Mounted::bind(temp / "elsewhere", install / point);
      if (!mounted) {
        skipped = mounted.error();
        return;
      }
      auto installed = install_package(new_package(), install);
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().text(),
                fmt::format("install the update: {} holds the mount point {}; install the update "
                            "by hand, or once nothing is mounted there",
                            install.string(), point));
      EXPECT_EQ(test::read_text(temp / "elsewhere" / "x"), "theirs");
      EXPECT_EQ(run_installed(install), old_status);
      EXPECT_EQ(names_beside(install), (std::vector<std::string>{"elsewhere", "quelt-qc"}));
    }
  });
  if (!ran) GTEST_SKIP() << ran.error();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The sweep removes through the descriptor of the folder it checked: a staging folder swapped
// for a link to another folder between the check and the removal costs that folder nothing.
TEST(UpdaterPackage, AStagingFolderSwappedForALinkAfterItsCheckTakesNothingElse) {
  const test::TempDir temp;
  const fs::path install = make_install(temp / "quelt-qc", old_status);
  const std::string name =
      fmt::format(".quelt-qc.update-{}-0123456789abcdef", test::ended_process_id());
  plant_staging(temp / name, true);
  plant_staging(temp / "theirs", false);
  remove_stale_staging(install, [&](std::string_view step) {
    if (step == "remove " + name) {
      fs::rename(temp / name, temp / "moved");
      fs::create_directory_symlink(temp / "theirs", temp / name);
    }
    return std::expected<void, Error>();
  });
  EXPECT_EQ(test::read_text(temp / "theirs" / "tree" / "bin" / "quelt-qc-gui"), "half unpacked");
  EXPECT_TRUE(fs::is_symlink(temp / name));
  EXPECT_TRUE(fs::is_empty(temp / "moved"));  // the dead install's own folder, emptied
}

}  // namespace
}  // namespace quelt::updater
