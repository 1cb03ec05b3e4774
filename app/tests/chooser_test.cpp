// The host's side of the served page's file chooser: which folder a request names, and what a
// listing holds.
#include "chooser/chooser.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace quelt::chooser {
namespace {

TEST(ChooserResolve, NamesHomeOrAnAbsolutePathByName) {
  const std::filesystem::path home = "/home/mixer";
  struct Case {
    std::string requested;
    const char* folder;
    const char* error;
  };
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
      EXPECT_EQ(folder->string(), c.folder);
    }
  }
}

TEST(ChooserListFolder, ListsFilesAndFoldersThroughLinksAndLeavesOutTheRest) {
  const test::TempDir temp;
  temp.write("b.WAV", std::string_view("x"));
  temp.write(".hidden", std::string_view("x"));
  temp.write("\xff\xfe.wav", std::string_view("x"));  // not UTF-8
  std::filesystem::create_directory(temp / "A");
  std::filesystem::create_directory_symlink(temp / "A", temp / "link to A");
  std::filesystem::create_symlink(temp / "gone", temp / "broken");
  ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);

  const auto listing = list_folder(temp.path());
  ASSERT_TRUE(listing.has_value()) << listing.error().text();
  EXPECT_EQ(to_json(*listing),
            R"({"path":")" + temp.path().string() +
                R"(","entries":[{"name":".hidden","folder":false},{"name":"A","folder":true},)"
                R"({"name":"b.WAV","folder":false},{"name":"link to A","folder":true}]})");
}

TEST(ChooserListFolder, RefusesWhatIsNoFolderNamingIt) {
  const test::TempDir temp;
  const auto file = temp.write("a.wav", std::string_view("x"));
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const Case cases[] = {
      {file, "list " + file.string() + ": not a folder"},
      {temp / "missing",
       "list " + (temp / "missing").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto listing = list_folder(c.path);
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(listing.error().text(), c.error);
  }
}

}  // namespace
}  // namespace quelt::chooser
