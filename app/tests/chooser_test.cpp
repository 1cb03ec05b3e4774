// The host's side of the served page's file chooser: which folder a request names, and what a
// listing holds.
#include "chooser/chooser.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace quelt::chooser {
namespace {

TEST(ChooserResolve, NamesHomeOrAnAbsolutePathByName) {
  const std::filesystem::path home = "/home/mixer";
  // Each case sets either folder or error and leaves the other null; the loop picks its checks by
  // whether error is set.
  struct Case {
    std::string requested;
    const char* folder;
    const char* error;
  };
  // Dots are worked out in the text: "/srv/a/../b/./c/" loses "a" to "..", then the "." and the
  // last slash, and gives "/srv/b/c". Going up from the root stays at the root. A "~" stands for
  // home only when it is alone or followed by a slash, so "~other/x" counts as a relative path.
  // The NUL case passes its length of 8, because a plain literal would end at the NUL and leave
  // the valid path "/srv/a".
  const Case cases[] = {
      {"", "/home/mixer", nullptr},
      {"~", "/home/mixer", nullptr},
      {"~/Masters/", "/home/mixer/Masters", nullptr},
      {"/srv/a/../b/./c/", "/srv/b/c", nullptr},
      {"/..", "/", nullptr},
      {"/", "/", nullptr},
      {"Masters", nullptr, "expected an absolute path, not \"Masters\""},
      {"~other/x", nullptr, "expected an absolute path, not \"~other/x\""},
      {std::string("/srv/a\0b", 8), nullptr, "a path cannot hold a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    const auto folder = resolve(c.requested, home);
    if (c.error != nullptr) {
      ASSERT_FALSE(folder.has_value());
      EXPECT_EQ(folder.error().text(), c.error);
    } else {
      ASSERT_TRUE(folder.has_value()) << folder.error().text();
      // The comparison is on text, since path equality would overlook a doubled slash.
      EXPECT_EQ(folder->string(), c.folder);
    }
  }
}

TEST(ChooserListFolder, ListsFilesAndFoldersThroughLinksAndLeavesOutTheRest) {
  const test::TempDir temp;
  temp.write("b.WAV", std::string_view("x"));
  temp.write(".hidden", std::string_view("x"));
  temp.write("\xff\xfe.wav", std::string_view("x"));  // not UTF-8
  // The byte c3 opens a two-byte character, but "(" cannot be its second byte. The name above
  // fails differently: ff and fe occur nowhere in UTF-8.
  temp.write("\xc3(.wav", std::string_view("x"));     // not UTF-8 either
  std::filesystem::create_directory(temp / "A");
  std::filesystem::create_directory_symlink(temp / "A", temp / "link to A");
  std::filesystem::create_symlink(temp / "b.WAV", temp / "link to b");
  std::filesystem::create_symlink(temp / "gone", temp / "broken");
  // A pipe is neither a file nor a folder, so it must be missing from the listing, as must the
  // broken link.
  ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);

  const auto listing = list_folder(temp.path());
  ASSERT_TRUE(listing.has_value()) << listing.error().text();
  // Comparing the whole text also fixes the order of keys and entries. Names sort by byte: "."
  // before capitals, capitals before small letters. The two names that are not UTF-8 appear only
  // as a count, while the pipe and the broken link are not counted anywhere.
  EXPECT_EQ(to_json(*listing),
            R"({"path":")" + temp.path().string() +
                R"(","entries":[{"name":".hidden","folder":false},{"name":"A","folder":true},)"
                R"({"name":"b.WAV","folder":false},{"name":"link to A","folder":true},)"
                R"({"name":"link to b","folder":false}],"more":0,"not_utf8":2})");
}

// A folder of any size answers at once: the first names in byte order are listed, the others
// only counted, and typing the beginning of a name narrows the listing to the names it begins.
TEST(ChooserListFolder, ListsTheFirstNamesUpToTheBoundAndCountsTheRest) {
  const test::TempDir temp;
  // The names are written out of order, so a sorted listing cannot come from the order of
  // creation.
  for (const char* name : {"Take 3.wav", "Take 1.wav", "Mix.wav", "Take 2.wav", "Take\xff.wav"}) {
    temp.write(name, std::string_view("x"));
  }
  std::filesystem::create_directory(temp / "Stems");
  struct Case {
    const char* prefix;
    std::size_t bound;
    std::vector<std::string> names;
    std::uint64_t more;
    std::uint64_t not_utf8;
  };
  // Five names are valid and one is not. With no prefix and a bound of 2, two are listed and the
  // other three make up more, while the bad name is counted apart. The prefix applies to both
  // counts: "Take" still matches the bad name, "Take 3" does not.
  const Case cases[] = {
      {"", 10, {"Mix.wav", "Stems", "Take 1.wav", "Take 2.wav", "Take 3.wav"}, 0, 1},
      {"", 2, {"Mix.wav", "Stems"}, 3, 1},
      {"Take", 2, {"Take 1.wav", "Take 2.wav"}, 1, 1},
      {"Take 3", 2, {"Take 3.wav"}, 0, 0},
      {"S", 1, {"Stems"}, 0, 0},
      {"take", 10, {}, 0, 0},  // byte by byte: the letter case counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " bound " + std::to_string(c.bound));
    const auto listing = list_folder(temp.path(), c.prefix, c.bound);
    ASSERT_TRUE(listing.has_value()) << listing.error().text();
    std::vector<std::string> names;
    for (const auto& entry : listing->entries)
      names.push_back(entry.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(listing->more, c.more);
    EXPECT_EQ(listing->not_utf8, c.not_utf8);
  }

  // The bound the service lists with.
  const test::TempDir big;
  // Five digits with leading zeros make byte order equal to number order. The files run from 00000
  // to 10002, so the last three are the ones past the bound.
  for (std::size_t i = 0; i < listing_bound + 3; ++i) {
    big.write(fmt::format("{:05}.wav", i), std::string_view());
  }
  const auto listing = list_folder(big.path());
  ASSERT_TRUE(listing.has_value()) << listing.error().text();
  // The number is written out here, so changing listing_bound fails this test until the
  // expectation is changed with it.
  ASSERT_EQ(listing->entries.size(), 10'000U);
  EXPECT_EQ(listing->entries.front().name, "00000.wav");
  EXPECT_EQ(listing->entries.back().name, "09999.wav");
  EXPECT_EQ(listing->more, 3U);
}

TEST(ChooserListFolder, RefusesWhatIsNoFolderOrCannotBeNamedNamingIt) {
  const test::TempDir temp;
  const auto file = temp.write("a.wav", std::string_view("x"));
  // Every child of this folder would be opened by a text that names another file.
  const auto lossy = temp / "Mix\xff";
  // This needs a file system that accepts any bytes in a name.
  std::filesystem::create_directory(lossy);
  struct Case {
    std::filesystem::path path;
    std::string prefix;
    std::string error;
  };
  // Each text starts with "list" and the folder's path, so the user can see which folder was
  // refused. The bad byte of the third folder is shown as U+FFFD, which keeps the message itself
  // valid UTF-8. The last folder is fine; only the prefix is refused, since no file name can
  // contain a slash.
  const Case cases[] = {
      {file, "", "list " + file.string() + ": not a folder"},
      {temp / "missing", "",
       "list " + (temp / "missing").string() + ": No such file or directory (os error 2)"},
      {lossy, "",
       "list " + temp.path().string() +
           "/Mix\uFFFD: the path is not valid UTF-8, so the page cannot name the files in it; "
           "rename the folder"},
      {temp.path(), "a/b",
       "list " + temp.path().string() +
           ": the beginning of a name cannot hold \"/\" or a NUL character: \"a/b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto listing = list_folder(c.path, c.prefix);
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(listing.error().text(), c.error);
  }
}

}  // namespace
}  // namespace quelt::chooser
