/*
 * Takes atomic files from creation through writing to a commit, or to destruction without one, and
 * then compares the folder's listing and the target's text with what should be left. Plain commits
 * must fail on a taken name, replacing commits put a new file at the name itself, and commits with
 * injected calls force the hard-link fallback. Each test works in its own temporary folder, so a
 * full listing also shows a leftover hidden file. Inner blocks matter throughout: an uncommitted
 * file is removed when its owner is destroyed, so listings are read after the block closes.
 */
#include "fs/atomic_file.hpp"

#include <algorithm>
#include <cerrno>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/descriptors.hpp"
#include "support/temp_dir.hpp"
#include "sweep/sweep.hpp"

namespace quelt::fs {
namespace {

namespace stdfs = std::filesystem;

std::string read_text(const stdfs::path& path) {
  const auto bytes = test::read_file(path);
  return {bytes.begin(), bytes.end()};
}

// Sorted because directory iteration has no defined order. Dot files are listed too, so a
// forgotten temporary file makes an exact comparison fail.
std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder))
    names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFileCommit, PublishesOnlyWhenComplete) {
  const test::TempDir temp;
  const auto target = temp / "report.html";
  {
    auto out = AtomicFile::create(target);
    ASSERT_TRUE(out.has_value()) << out.error().text();
    ASSERT_TRUE(out->write("<html>").has_value());
    // The literal is an array of 8 chars with its closing NUL; the count of 7 keeps that NUL out
    // of the file.
    ASSERT_TRUE(out->write(std::as_bytes(std::span("</html>", 7))).has_value());
    // Until the commit the bytes sit in a hidden file beside the target.
    EXPECT_FALSE(stdfs::exists(target));
    EXPECT_EQ(out->temp_path().parent_path(), temp.path());
    // The hidden name is a dot, the target's name and another dot, followed by a part the test
    // leaves open.
    EXPECT_TRUE(out->temp_path().filename().native().starts_with(".report.html."));
    EXPECT_EQ(read_text(out->temp_path()), "<html></html>");

    ASSERT_TRUE(out->commit().has_value());
    EXPECT_EQ(read_text(target), "<html></html>");
    // A commit ends the writing: later writes report an error instead of changing the published
    // file.
    EXPECT_FALSE(out->write("more").has_value());
  }  // a committed file stays when its owner goes away
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"report.html"});
}

// Four kinds of occupied name: a file, a folder, a link to a file and a link to nothing. The
// commit must answer EEXIST for each, since a link counts as an entry whatever it points to.
TEST(AtomicFileCommit, NeverReplacesWhatIsThere) {
  const test::TempDir temp;
  const auto kept = temp.write("kept.wav", "original");
  stdfs::create_directory(temp / "folder.wav");
  stdfs::create_symlink(kept, temp / "link.wav");
  // An existence check follows links and would call this name free; the commit still has to see it
  // as taken.
  stdfs::create_symlink(temp / "missing", temp / "dangling.wav");

  for (const char* name : {"kept.wav", "folder.wav", "link.wav", "dangling.wav"}) {
    SCOPED_TRACE(name);
    {
      auto out = AtomicFile::create(temp / name);
      ASSERT_TRUE(out.has_value());
      ASSERT_TRUE(out->write("new").has_value());
      const auto committed = out->commit();
      ASSERT_FALSE(committed.has_value());
      EXPECT_EQ(committed.error().kind(), ErrorKind::os);
      EXPECT_EQ(committed.error().os_errno(), EEXIST);
    }  // the uncommitted temporary file is removed here
    // Checked in each round because link.wav points at this file: a commit that wrote through the
    // link would show up here.
    EXPECT_EQ(read_text(kept), "original");
  }
  // Publishing through the dangling link would have created this file.
  EXPECT_FALSE(stdfs::exists(temp / "missing"));
  EXPECT_EQ(names_in(temp.path()),
            (std::vector<std::string>{"dangling.wav", "folder.wav", "kept.wav", "link.wav"}));
}

TEST(AtomicFileCommit, ReplacingVariantOverwritesAFileButNotThroughALink) {
  const test::TempDir temp;
  const auto report = temp.write("quelt-qc-Mix.html", "old report");
  const auto elsewhere = temp.write("elsewhere.txt", "someone else's file");
  // The link leads to a file that must keep its text, so overwriting the name and overwriting the
  // link's target can be told apart.
  stdfs::create_symlink(elsewhere, temp / "planted.html");

  for (const char* name : {"quelt-qc-Mix.html", "planted.html"}) {
    SCOPED_TRACE(name);
    auto out = AtomicFile::create(temp / name);
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->write("new report").has_value());
    ASSERT_TRUE(out->commit_replacing().has_value());
    // The link itself is gone and a regular file has its name. Reading the text alone would not
    // show this, as a read follows links.
    EXPECT_FALSE(stdfs::is_symlink(temp / name));
    EXPECT_EQ(read_text(temp / name), "new report");
  }
  EXPECT_EQ(read_text(report), "new report");
  EXPECT_EQ(read_text(elsewhere), "someone else's file");
}

// Locals are destroyed in reverse order, so the new owner goes first and removes the file, and the
// moved-from object is destroyed after it with nothing left to own.
TEST(AtomicFileCreate, DiscardsAnUncommittedFile) {
  const test::TempDir temp;
  {
    auto out = AtomicFile::create(temp / "scratch.wav");
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->write("partial").has_value());
    AtomicFile moved = std::move(*out);  // the moved-from object must not remove it twice
    EXPECT_TRUE(stdfs::exists(moved.temp_path()));
  }
  EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST(AtomicFileCreate, RefusesWhatCannotBeWritten) {
  const test::TempDir temp;
  // The missing folder is reported by create, before a byte is written, and not first at the
  // commit.
  const auto missing_folder = AtomicFile::create(temp / "no-such-folder" / "a.html");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error().os_errno(), ENOENT);

  const auto no_name = AtomicFile::create(temp / "..");
  ASSERT_FALSE(no_name.has_value());
  EXPECT_EQ(no_name.error().text(), (temp / "..").native() + " does not name a file");
}

TEST(AtomicFileCreate, WorksInTheCurrentFolderForABareName) {
  const test::TempDir temp;
  const auto previous = stdfs::current_path();
  // A bare name has an empty parent path, so the temporary file has to land in the current folder.
  // That setting belongs to the whole process, which is why the previous folder is put back below.
  stdfs::current_path(temp.path());
  {
    auto out = AtomicFile::create("bare.txt");
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->write("x").has_value());
    EXPECT_TRUE(stdfs::exists(out->temp_path()));
    ASSERT_TRUE(out->commit().has_value());
  }
  stdfs::current_path(previous);
  EXPECT_EQ(read_text(temp / "bare.txt"), "x");
}

TEST(AtomicFileCreate, NamesTheTemporaryFileAsTold) {
  const test::TempDir temp;
  temp.write(".a.0.part", "taken");
  temp.write(".a.1.part", "taken");
  // Attempts count from 0, so three attempts try .a.0.part, .a.1.part and .a.2.part. The first two
  // are taken, and the third is the one create gets.
  const TempNames names{.name = [](int attempt) { return fmt::format(".a.{}.part", attempt); },
                        .attempts = 3};
  auto out = AtomicFile::create(temp / "a.txt", names);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->temp_path(), temp / ".a.2.part");
  // Every name taken: EEXIST, and nothing taken is touched.
  const auto refused = AtomicFile::create(temp / "a.txt", names);
  // The first file is still open here and holds .a.2.part, which together with the two written
  // above uses up all three names.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_errno(), EEXIST);
  EXPECT_EQ(read_text(temp / ".a.0.part"), "taken");
}

// A temporary file that sweeps look for carries its owner's lock from its creation to its end,
// also when the process has no descriptor to spare for the lock: no sweep takes it meanwhile.
TEST(AtomicFileCreate, KeepsTheOwnersLockWithNoDescriptorToSpare) {
  const test::TempDir temp;
  const TempNames names{
      .name = [](int) { return std::string(".a.part"); }, .attempts = 1, .owner_lock = true};
  // Declared outside the block so that the file outlives the descriptor limit; the error is a
  // placeholder until create answers.
  std::expected<AtomicFile, Error> out = std::unexpected(Error("not made"));
  {
    test::DescriptorLimit limit(16);
    limit.use_up(2);  // the folder's and the file's
    out = AtomicFile::create(temp / "a.txt", names);
  }
  ASSERT_TRUE(out.has_value()) << out.error().text();
  // Opened after the limit has ended, since this check needs a descriptor of its own.
  const File folder(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A sweep that cannot take the lock must leave the file alone. Asked again after the write and
  // sync, because the lock has to last through them.
  EXPECT_FALSE(sweep::SweepLock::take(folder.fd(), ".a.part"));
  ASSERT_TRUE(out->write("x").has_value());
  ASSERT_TRUE(out->sync().has_value());
  EXPECT_FALSE(sweep::SweepLock::take(folder.fd(), ".a.part"));
  ASSERT_TRUE(out->commit().has_value());
  EXPECT_EQ(read_text(temp / "a.txt"), "x");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"a.txt"});
}

// A file system without an exclusive rename: the hard link stands in, and still never replaces.
TEST(AtomicFileCommit, LinksWhereTheFileSystemCannotRenameExclusively) {
  struct Case {
    const char* name;
    int rename_error;
    bool target_exists;
    int expected_errno;  // 0: committed
    bool while_linking;
  };
  // EINVAL and ENOSYS mean the exclusive rename is not available, so the link is tried. EXDEV is a
  // real failure and is returned as it is, without a link. In the third case the link finds the
  // target there, so the error is EEXIST with while_linking set.
  const Case cases[] = {
      {"exclusive rename", 0, false, 0, false},
      {"no exclusive rename", EINVAL, false, 0, false},
      {"no exclusive rename, target there", ENOSYS, true, EEXIST, true},
      {"another rename failure", EXDEV, false, EXDEV, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir temp;
    if (c.target_exists) temp.write("out.wav", "theirs");
    std::vector<std::string> calls;
    // Both calls note their name before acting, so the order can be compared below. The rename
    // answers with the case's error, or does the real rename when that is 0.
    NoReplaceCalls volume{.rename_no_replace = [&](const AtPath& from,
                                                   const AtPath& to) -> std::expected<void, Error> {
                            calls.emplace_back("rename");
                            if (c.rename_error != 0)
                              return std::unexpected(Error::from_errno(c.rename_error));
                            return rename_no_replace(from, to);
                          },
                          .hard_link =
                              [&](const AtPath& from, const AtPath& to) {
                                calls.emplace_back("link");
                                return hard_link(from, to);
                              }};
    {
      auto out = AtomicFile::create(temp / "out.wav");
      ASSERT_TRUE(out.has_value());
      ASSERT_TRUE(out->write("mine").has_value());
      const auto committed = out->commit_with(volume);
      if (c.expected_errno == 0) {
        ASSERT_TRUE(committed.has_value()) << committed.error().error.text();
      } else {
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error().error.os_errno(), c.expected_errno);
        EXPECT_EQ(committed.error().while_linking, c.while_linking);
      }
    }
    const bool linked = c.rename_error == EINVAL || c.rename_error == ENOSYS;
    const std::vector<std::string> expected_calls =
        linked ? std::vector<std::string>{"rename", "link"} : std::vector<std::string>{"rename"};
    EXPECT_EQ(calls, expected_calls);
    // After EXDEV nothing was published and the temporary file went with its owner, so the folder
    // is empty. In the other cases out.wav alone remains, whether ours or theirs.
    const std::vector<std::string> expected_names = c.expected_errno == EXDEV
                                                        ? std::vector<std::string>{}
                                                        : std::vector<std::string>{"out.wav"};
    EXPECT_EQ(names_in(temp.path()), expected_names);
    if (stdfs::exists(temp / "out.wav")) {
      EXPECT_EQ(read_text(temp / "out.wav"), c.target_exists ? "theirs" : "mine");
    }
  }
}

// The file goes into the folder it was created in, under whatever name that folder has by the
// commit; a folder that took the old name meanwhile gets nothing. So for each way of publishing.
TEST(AtomicFileCommit, PublishesIntoTheFolderItWasCreatedInThoughThatFolderMoved) {
  struct Case {
    const char* name;
    int rename_error;  // 0: the exclusive rename; else what it answers, before the hard link
    bool replacing;
  };
  const Case cases[] = {
      {"exclusive rename", 0, false},
      {"hard link where renames cannot be exclusive", EINVAL, false},
      {"replacing", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir temp;
    stdfs::create_directory(temp / "session");
    // The hard link keeps its default here, so the EINVAL case publishes with the real call.
    const NoReplaceCalls volume{
        .rename_no_replace = [&](const AtPath& from,
                                 const AtPath& to) -> std::expected<void, Error> {
          if (c.rename_error != 0) return std::unexpected(Error::from_errno(c.rename_error));
          return rename_no_replace(from, to);
        }};
    auto out = AtomicFile::create(temp / "session" / "out.wav");
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->write("mine").has_value());
    // A long write; meanwhile the user renames the folder and another takes its old name.
    stdfs::rename(temp / "session", temp / "renamed");
    // With the old name in use again, a commit that looked the folder up by path would succeed in
    // the wrong place instead of failing.
    stdfs::create_directory(temp / "session");
    if (c.replacing) {
      ASSERT_TRUE(out->commit_replacing().has_value());
    } else {
      const auto committed = out->commit_with(volume);
      ASSERT_TRUE(committed.has_value()) << committed.error().error.text();
    }
    EXPECT_EQ(read_text(temp / "renamed" / "out.wav"), "mine");
    EXPECT_EQ(names_in(temp / "renamed"), std::vector<std::string>{"out.wav"});
    EXPECT_TRUE(names_in(temp / "session").empty());
  }
}

TEST(RenameNoReplace, RefusesAnExistingTargetAndNulBytes) {
  const test::TempDir temp;
  temp.write("a", "a");
  temp.write("b", "b");
  const auto taken = rename_no_replace(temp / "a", temp / "b");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().os_errno(), EEXIST);
  EXPECT_EQ(read_text(temp / "b"), "b");
  // The explicit length keeps the NUL inside the name. Passed on as a C string, the path would end
  // at "c" and the file would get a name nobody asked for.
  const auto nul = rename_no_replace(temp / "a", temp / std::string("c\0d", 3));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().text(), "path contains a NUL byte");
  // This also shows that the refused call left nothing at "c", because a taken name would fail
  // here.
  EXPECT_TRUE(rename_no_replace(temp / "a", temp / "c").has_value());
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"b", "c"}));
}

}  // namespace
}  // namespace quelt::fs
