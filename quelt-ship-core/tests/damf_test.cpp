/*
 * Pins the handling of a DAMF master's pointer lines and the search for masters. read_pointers
 * turns text into pointers with line numbers and byte offsets, and rewrite_pointers replaces the
 * values after checking that they name the expected siblings. discover finds candidate masters
 * under a folder, and plan_set turns one candidate into the files to ship plus the rewrite. The
 * last test closes the loop by running that rewrite over the master it was planned from.
 */
#include "damf/damf.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/damf.hpp"
#include "support/temp_dir.hpp"

namespace quelt::ship::damf {
namespace {

// The from value is what a master must already hold and the to value is what replaces it; a
// pointer line with another value is refused.
const AtmosPointerRewrite mix_to_song{
    .metadata = {.from = "Mix.atmos.metadata", .to = "01_Song.atmos.metadata"},
    .audio = {.from = "Mix.atmos.audio", .to = "01_Song.atmos.audio"},
};

// A key counts at the start of a line, after optional spaces and a hyphen-space marker, in lower
// case and with the colon right behind it. A carriage return is dropped before a line feed or the
// end of the text, but kept elsewhere.
TEST(DamfReadPointers, Grammar) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Pointer> want;
  };
  using K = PointerKind;
  // A wanted pointer is value, 1-based line, start, end and kind, where start and end are byte
  // offsets into the whole text and end is one past the value. In the first case "metadata: "
  // takes 10 bytes, so a is 10 to 11; the second line starts at 12 and "audio: " takes 7, so b is
  // 19 to 20.
  const Case cases[] = {
      {"plain lines",
       "metadata: a\naudio: b\n",
       {{"a", 1, 10, 11, K::metadata}, {"b", 2, 19, 20, K::audio}}},
      {"indented list item with spaces around the value",
       "  - audio:   x.audio  \n",
       {{"x.audio", 1, 13, 20, K::audio}}},
      {"a hyphen then a tab is no list marker", "-\taudio: x\n", {}},
      {"spaces after the list marker", "-    metadata:m", {{"m", 1, 14, 15, K::metadata}}},
      {"a space before the colon", "audio : x\n", {}},
      {"a capitalised key", "Audio: x\n", {}},
      {"a comment mark before the key", "# audio: x\n", {}},
      {"a key later in the line", "type: audio: x\n", {}},
      {"carriage returns stay out of values",
       "audio: x\r\nmetadata: y\r",
       {{"x", 1, 7, 8, K::audio}, {"y", 2, 20, 21, K::metadata}}},
      {"a lone carriage return is a character", "audio: x\ry\n", {{"x\ry", 1, 7, 10, K::audio}}},
      {"an empty value sits at the line end",
       "audio:\nmetadata: \t \n",
       {{"", 1, 6, 6, K::audio}, {"", 2, 19, 19, K::metadata}}},
      {"quotes belong to the value", "audio: \"x.audio\"", {{"\"x.audio\"", 1, 7, 16, K::audio}}},
      {"a byte-order mark belongs to the first line",
       "\xEF\xBB\xBF"
       "audio: x\naudio: y",
       {{"y", 2, 19, 20, K::audio}}},
      {"empty lines count", "\n\n  metadata: m\n", {{"m", 3, 14, 15, K::metadata}}},
      {"no pointers", "offset: 10\nfps: 24\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pointers = read_pointers(c.text);
    ASSERT_TRUE(pointers.has_value()) << pointers.error();
    EXPECT_EQ(*pointers, c.want);
    for (const auto& p : *pointers)
      EXPECT_EQ(c.text.substr(p.start, p.end - p.start), p.value);
  }
}

// The valid first line does not rescue the text: no pointers come back. Index 9 counts the eight
// characters of that line and its line feed.
TEST(DamfReadPointers, RefusesTextThatIsNotUtf8) {
  const auto pointers = read_pointers("audio: x\n\xFF\n");
  ASSERT_FALSE(pointers.has_value());
  EXPECT_EQ(pointers.error(),
            ".atmos is not UTF-8: invalid utf-8 sequence of 1 bytes from index 9");
}

TEST(DamfRewritePointers, ReplacesOnlyTheValues) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Spacing, the list marker, carriage returns and a missing final line feed must come through
  // untouched, and repeated audio lines are each rewritten.
  const Case cases[] = {
      {"a whole master", test::atmos_text("Mix", "10.5"), test::atmos_text("01_Song", "10.5")},
      {"list item, spaces and no final line feed",
       "  - metadata:   Mix.atmos.metadata  \r\n  - audio: Mix.atmos.audio",
       "  - metadata:   01_Song.atmos.metadata  \r\n  - audio: 01_Song.atmos.audio"},
      {"every audio line",
       "metadata: Mix.atmos.metadata\naudio: Mix.atmos.audio\naudio: Mix.atmos.audio\n",
       "metadata: 01_Song.atmos.metadata\naudio: 01_Song.atmos.audio\naudio: "
       "01_Song.atmos.audio\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewrite_pointers(c.text, mix_to_song), c.want);
  }
}

TEST(DamfRewritePointers, RefusalsInOrder) {
  const std::string limit_text = "metadata: Mix.atmos.metadata\naudio: Mix.atmos.audio\n";
  // Filled up to exactly max_master_bytes with a line of '#', which holds no pointer. One more
  // byte gives 1048577, and as that byte is 0xFF, the size message also proves that size is tested
  // before encoding.
  std::string exactly_limit = limit_text + std::string(max_master_bytes - limit_text.size(), '#');
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // "" when the text is rewritten
  };
  const Case cases[] = {
      {"exactly the limit", exactly_limit, ""},
      {"one byte over, refused before reading", exactly_limit + "\xFF",
       ".atmos is 1048577 bytes, over the 1048576 byte limit"},
      {"not UTF-8", "metadata: Mix.atmos.metadata\n\xC3",
       ".atmos is not UTF-8: incomplete utf-8 byte sequence from index 29"},
      {"no pointer at all names metadata", "offset: 1\n", "no `metadata:` pointer line found"},
      {"metadata tested before the missing audio", "metadata: Other.atmos.metadata\n",
       "line 1: `metadata: Other.atmos.metadata` does not name the expected sibling "
       "`Mix.atmos.metadata`"},
      {"no audio line", "metadata: Mix.atmos.metadata\n", "no `audio:` pointer line found"},
      {"a second audio line naming something else",
       "metadata: Mix.atmos.metadata\naudio: Mix.atmos.audio\n\naudio: ./Mix.atmos.audio\n",
       "line 4: `audio: ./Mix.atmos.audio` does not name the expected sibling `Mix.atmos.audio`"},
      {"an empty value", "metadata: Mix.atmos.metadata\naudio:\n",
       "line 2: `audio: ` does not name the expected sibling `Mix.atmos.audio`"},
      {"a quoted value", "metadata: \"Mix.atmos.metadata\"\naudio: Mix.atmos.audio\n",
       "line 1: `metadata: \"Mix.atmos.metadata\"` does not name the expected sibling "
       "`Mix.atmos.metadata`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = rewrite_pointers(c.text, mix_to_song);
    if (*c.error == '\0') {
      EXPECT_TRUE(out.has_value());
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error(), c.error);
    }
  }
}

TEST(DamfDiscover, FolderAndFirstLevelSubFoldersSortedByComponents) {
  const test::TempDir temp;
  const auto dir = temp / "damf";
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "a" / "deep");
  // A folder with the extension is reported as well; the file inside a/deep, the upper-case
  // extension and the .atmos.audio sibling are not.
  std::filesystem::create_directories(dir / "Folder.atmos");
  temp.write("damf/a.atmos", "x");
  temp.write("damf/a/x.atmos", "x");
  temp.write("damf/a/deep/too-deep.atmos", "x");
  temp.write("damf/upper.ATMOS", "x");
  temp.write("damf/Song.atmos.audio", "x");
  // The wanted paths are built on the canonical folder because discover returns resolved paths,
  // and the temporary folder may itself lie behind a link.
  const auto canonical = std::filesystem::canonical(dir);
  // "a" sorts before "a.atmos" by components, though '.' < '/' as text.
  const std::vector<std::filesystem::path> want = {
      canonical / "Folder.atmos", canonical / "a" / "x.atmos", canonical / "a.atmos"};
  EXPECT_EQ(discover(dir), want);
  // An absent folder gives an empty list and no error.
  EXPECT_TRUE(discover(temp / "absent").empty());
}

TEST(DamfDiscover, LinksAreResolvedAndCyclesSkipped) {
  const test::TempDir temp;
  const auto dir = temp / "damf";
  std::filesystem::create_directories(dir / "sub");
  temp.write("elsewhere/Take2.atmos", "x");
  // Reported under its target, so the wanted path ends in elsewhere/Take2.atmos and not in
  // Link.atmos.
  std::filesystem::create_symlink(temp / "elsewhere" / "Take2.atmos", dir / "Link.atmos");
  std::filesystem::create_symlink(dir, dir / "loop");        // back to the folder itself
  std::filesystem::create_symlink(dir, dir / "sub" / "up");  // a cycle one level down
  temp.write("damf/sub/Song.atmos", "x");
  const auto found = discover(dir);
  const auto canonical = std::filesystem::canonical(temp.path());
  const std::vector<std::filesystem::path> want = {canonical / "damf" / "sub" / "Song.atmos",
                                                   canonical / "elsewhere" / "Take2.atmos"};
  // The exact list also shows that neither loop brings Song or Take2 in a second time.
  EXPECT_EQ(found, want);
}

TEST(DamfPlanSet, MembersRewriteAndWarnings) {
  const test::TempDir temp;
  struct Case {
    const char* name;
    std::string stem;
    test::DamfSet set;
    std::vector<std::string> dest_names;
    bool stem_differs;
    std::vector<std::string> missing;
  };
  // Members come as audio, metadata, dbmd and then the master, less those absent. A lost dbmd is
  // not reported, whereas a lost audio file is named in missing_siblings. Take2 sets stem_differs
  // because the other path given to plan_set is Song.wav.
  const Case cases[] = {
      {"the whole set",
       "Song",
       {},
       {"01_MySong.atmos.audio", "01_MySong.atmos.metadata", "01_MySong.atmos.dbmd",
        "01_MySong.atmos"},
       false,
       {}},
      {"without dbmd",
       "Song",
       {.dbmd = false},
       {"01_MySong.atmos.audio", "01_MySong.atmos.metadata", "01_MySong.atmos"},
       false,
       {}},
      {"without audio",
       "Song",
       {.audio = false},
       {"01_MySong.atmos.metadata", "01_MySong.atmos.dbmd", "01_MySong.atmos"},
       false,
       {"Song.atmos.audio"}},
      {"another stem",
       "Take2",
       {},
       {"01_MySong.atmos.audio", "01_MySong.atmos.metadata", "01_MySong.atmos.dbmd",
        "01_MySong.atmos"},
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = temp / c.name;
    const auto candidate = test::write_damf_set(folder, c.stem, c.set);
    const auto set = plan_set(candidate, temp / "Song.wav", "01_MySong");
    std::vector<std::string> names;
    for (const auto& m : set.members)
      names.push_back(m.dest_name);
    EXPECT_EQ(names, c.dest_names);
    EXPECT_EQ(set.members.back().kind, MemberKind::master);
    EXPECT_EQ(set.members.back().source, candidate);
    EXPECT_EQ(set.members.back().bytes, std::filesystem::file_size(candidate));
    EXPECT_EQ(set.stem_differs, c.stem_differs);
    EXPECT_EQ(set.missing_siblings, c.missing);
    EXPECT_EQ(set.rewrite.metadata.from, c.stem + ".atmos.metadata");
    EXPECT_EQ(set.rewrite.metadata.to, "01_MySong.atmos.metadata");
    // Holds in the case without an audio file too: the rewrite still covers the audio pointer.
    EXPECT_EQ(set.rewrite.audio.from, c.stem + ".atmos.audio");
    EXPECT_EQ(set.rewrite.audio.to, "01_MySong.atmos.audio");
    // What the plan asks of the source master is what it says.
    std::ifstream in(candidate);
    // The extra parentheses keep this from being read as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(rewrite_pointers(text, set.rewrite).has_value());
  }
}

}  // namespace
}  // namespace quelt::ship::damf
