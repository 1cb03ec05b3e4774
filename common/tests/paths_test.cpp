/*
 * Checks helpers that take paths apart, strip a base folder, make names displayable and sort them,
 * all on literal paths that need not exist on disk. The tables fix the edge cases: repeated and
 * trailing slashes, dot components, the root, the empty path and bytes that are not valid UTF-8.
 * Many results are optionals in which "no such part" differs from "an empty part". Where spelling
 * matters, results are compared as native strings, since path equality ignores some differences.
 */
#include "paths/paths.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::paths {
namespace {

const std::optional<std::string> none;

TEST(PathsNameParts, SplitsTheFinalName) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
    std::optional<std::string> stem;
    std::optional<std::string> ext;
  };
  // Trailing slashes and a final "." are skipped to find the name, but a final ".." is not a name
  // and is not resolved: "/music/.." has none, not "music". The last dot splits stem from
  // extension, and invalid bytes pass through unchanged.
  const Case cases[] = {
      {"/x/Mix.final.wav", "Mix.final.wav", "Mix.final", "wav"},
      {"a.WAV", "a.WAV", "a", "WAV"},
      {".wav", ".wav", ".wav", none},  // a leading dot alone starts no extension
      {"..wav", "..wav", ".", "wav"},
      {"g.", "g.", "g", ""},  // present but empty
      {"noext", "noext", "noext", none},
      {"dir/Song.atmos.audio", "Song.atmos.audio", "Song.atmos", "audio"},
      {"a/b/", "b", "b", none},
      {"a/b.wav/.", "b.wav", "b", "wav"},
      {"a//b.c", "b.c", "b", "c"},
      {"/", none, none, none},
      {"", none, none, none},
      {".", none, none, none},
      {"..", none, none, none},
      {"/music/..", none, none, none},
      {"bad\xFF.w\xFFv", "bad\xFF.w\xFFv", "bad\xFF", "w\xFFv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_name(c.path), c.name);
    EXPECT_EQ(file_stem(c.path), c.stem);
    EXPECT_EQ(extension(c.path), c.ext);
  }
}

TEST(PathsLowerExtension, OnlyUsableExtensionsCount) {
  struct Case {
    const char* path;
    std::optional<std::string> want;
  };
  // Lowering touches ASCII letters only: in "x.\xC3\x89T" the two bytes stay and just the T
  // changes. An empty extension and one with invalid UTF-8 count as none here, although
  // extension() returns both.
  const Case cases[] = {
      {"A.WAV", "wav"},    {"b.Bwf", "bwf"}, {"Other.ATMOS", "atmos"}, {"x.\xC3\x89T", "\xC3\x89t"},
      {"g.", none},        {".wav", none},   {"noext", none},          {"x.w\xFFv", none},
      {"/music/..", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lower_extension(c.path), c.want);
  }
}

TEST(PathsParent, DropsTheFinalComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> want;
  };
  // The work is on the text alone: "a/.." gives "a" because ".." is simply the last component. An
  // inner "." vanishes, a leading one stays.
  const Case cases[] = {
      {"/music/a.wav", "/music"},
      {"/a", "/"},
      {"//a", "/"},
      {"a", ""},  // a bare name has an empty parent
      {"a/b/", "a"},
      {"a//b", "a"},
      {"a/./b", "a"},
      {"./a", "."},
      {"a/..", "a"},
      {"..", ""},
      {".", ""},
      {"/", none},
      {"", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = parent(c.path);
    // Presence must agree first, so `*c.want` is read below only when it holds a string.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      // Compares the exact text, because path equality goes by component and would take "a//b" for
      // "a/b".
      EXPECT_EQ(got->native(), *c.want);
    }
  }
}

TEST(PathsStripPrefix, WholeComponentsOnly) {
  struct Case {
    const char* path;
    const char* base;
    std::optional<std::string> want;
  };
  // A path equal to its base leaves an empty remainder, not none. An empty base removes nothing
  // and keeps the root. The remainder comes back without doubled slashes or "." components.
  const Case cases[] = {
      {"/d/R/ADMBWF/f.wav", "/d", "R/ADMBWF/f.wav"},
      {"/d//R/./f.wav", "/d/", "R/f.wav"},
      {"/d/R", "/d/R", ""},
      {"/d/Rx/f.wav", "/d/R", none},  // a longer name is not the folder
      {"/d", "/d/R", none},
      {"d/f.wav", "/d", none},  // relative and absolute never meet
      {"out/A__ship/x", "out/A__ship", "x"},
      {"../R/f.wav", "..", "R/f.wav"},
      {"/x/f.wav", "", "/x/f.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " under " + c.base);
    const auto got = strip_prefix(c.path, c.base);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->native(), *c.want);
    }
  }
}

TEST(PathsDisplay, ReplacesInvalidBytes) {
  EXPECT_EQ(display("/m/caf\xC3\xA9.wav"), "/m/caf\xC3\xA9.wav");
  // The lone byte \xE9 is not valid UTF-8 and becomes U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(display("/m/caf\xE9.wav"), "/m/caf\xEF\xBF\xBD.wav");
}

TEST(PathsSort, ByteOrderComponentByComponent) {
  std::vector<std::filesystem::path> names = {"d/a.wav",       "d/Track2.wav",   "d/B.wav",
                                              "d/Track10.wav", "d/\xC3\xA9.wav", "d/_.wav"};
  sort_by_bytes(names);
  // Digits are compared as characters, so Track10 precedes Track2. Bytes count as unsigned: 0xC3
  // sorts last, where a signed char would be negative and sort first.
  const std::vector<std::filesystem::path> want = {"d/B.wav", "d/Track10.wav", "d/Track2.wav",
                                                   "d/_.wav", "d/a.wav",       "d/\xC3\xA9.wav"};
  EXPECT_EQ(names, want);

  // Components, not whole texts: '-' (0x2D) sorts before '/' (0x2F) as bytes, but "a" is a
  // shorter component than "a-b".
  EXPECT_TRUE(compare("a/b", "a-b") < 0);
  // A trailing slash is ignored too, unlike in std::filesystem::path comparison, where it adds an
  // empty last component.
  EXPECT_TRUE(compare("a//b/", "a/b") == 0);
  EXPECT_TRUE(compare("/z", "a") < 0);
  EXPECT_TRUE(compare("x/2024-06-02.png", "x/2024-06-01.png") > 0);
}

TEST(PathsSort, IsStable) {
  // Equal under the component order, different as texts: the input order stays.
  std::vector<std::filesystem::path> names = {"b", "a//x", "a/x/", "a/x"};
  sort_by_bytes(names);
  // Strings rather than paths: as paths, "a//x" and "a/x" are equal, and a swap of the two would
  // go unnoticed.
  const std::vector<std::string> want = {"a//x", "a/x/", "a/x", "b"};
  ASSERT_EQ(names.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(names[i].native(), want[i]);
}

}  // namespace
}  // namespace quelt::paths
