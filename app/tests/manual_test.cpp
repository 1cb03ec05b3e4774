// The manual window: language choice, the page's Base64 text in the start-up script, and the
// answers of open_manual; and the pages themselves, which keep the English page's outline.
#include "manual/manual.hpp"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base64/base64.hpp"
#include "error/error.hpp"
#include "fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace quelt::manual {
namespace {

// Tests the language choice, the file URL, the start-up script, open_manual against a fake shell,
// and the Markdown pages themselves. script_for rebuilds the expected script from plain page text,
// so the window tests compare the whole script and not parts of it. The page tests run each page
// through outline_of and compare the result with that of en.md, after checking that the English
// outline holds something to compare. outline_of has a test of its own, on made-up text, at the
// end.
std::string script_for(std::string_view page, std::string_view lang) {
  const std::string encoded =
      base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(page.data()), page.size()));
  return "window.addEventListener('DOMContentLoaded',function(){renderBase64Markdown('" + encoded +
         "',{product:'quelt-qc',lang:'" + std::string(lang) + "',title:'QUELT QC Manual'});});";
}

TEST(NormalizeManualLang, KeepsTheEightCodesExactlyAndGivesEnglishOtherwise) {
  // The match is exact, with no trimming, case folding or prefix search: zh gives en although
  // zh-Hans and zh-Hant are kept, and zh-hans fails on one letter's case.
  const std::pair<const char*, const char*> cases[] = {
      {"de", "de"}, {"zh-Hans", "zh-Hans"}, {"zh-Hant", "zh-Hant"}, {"es", "es"},
      {"pt", "en"}, {"en-US", "en"},        {"EN", "en"},           {"zh", "en"},
      {"", "en"},   {"de ", "en"},          {"zh-hans", "en"},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(normalize_manual_lang(given), expected);
  }
}

TEST(ManualFileUrl, EncodesWhatAUrlPathCannotHoldAndRefusesRelativePaths) {
  // A raw # would start the URL's fragment and cut the path off at "viewer", so it must become
  // %23.
  EXPECT_EQ(file_url("/opt/quelt qc/share/viewer#1.html"),
            "file:///opt/quelt%20qc/share/viewer%231.html");
  // Escaping works byte by byte: the one letter is the two UTF-8 bytes C3 A9 and gives two
  // escapes.
  EXPECT_EQ(file_url("/a/\xC3\xA9.html"), "file:///a/%C3%A9.html");
  EXPECT_EQ(file_url("share/viewer.html").error(), "bad viewer path");
}

TEST(ManualInitScript, RefusesAnythingButBase64AndALanguageCode) {
  EXPECT_EQ(init_script("QUJD", "ja"), script_for("ABC", "ja"));
  // Both arguments end up inside single-quoted JavaScript strings, so a quote in either would end
  // its string and turn the rest into code. A bad argument is a caller's mistake here and throws,
  // while file_url answers an error value.
  EXPECT_THROW(init_script("QUJD');alert(1);//", "en"), InternalError);
  EXPECT_THROW(init_script("QUJD", "en'"), InternalError);
}

class OpenManual : public ::testing::Test {
 protected:
  void write_page(std::string_view name, std::string_view text) {
    // The folder does not exist until the first page is written, so a test that needs it without a
    // page creates it itself. A second call finds it there and does nothing.
    std::filesystem::create_directories(folder_);
    temp_.write(std::string("resources/manual/") + std::string(name), text);
  }

  // Must stay the first member: folder_ and shell_ are initialised from its path, and members are
  // built in the order they are declared.
  test::TempDir temp_;
  std::filesystem::path folder_ = temp_.path() / "resources" / "manual";
  test::FakeShell shell_{temp_.path()};
};

TEST_F(OpenManual, OpensTheViewerWithThePageOfTheLanguage) {
  write_page("en.md", "# Manual\n");
  write_page("de.md", "# Handbuch \xC3\xBC\n");
  ASSERT_TRUE(open_manual(shell_, "de").has_value());
  const auto windows = shell_.windows();
  ASSERT_EQ(windows.size(), 1U);
  EXPECT_EQ(windows[0].label, "manual");
  EXPECT_EQ(windows[0].title, "QUELT QC Manual");
  // Plain concatenation equals the escaped URL only while the temporary path holds no character
  // that needs escaping.
  EXPECT_EQ(windows[0].url, "file://" + (folder_ / "viewer.html").string());
  EXPECT_EQ(windows[0].init_script, script_for("# Handbuch \xC3\xBC\n", "de"));
  EXPECT_EQ(windows[0].width, 820);
  EXPECT_EQ(windows[0].height, 720);
  EXPECT_EQ(windows[0].min_width, 480);
  EXPECT_EQ(windows[0].min_height, 400);
}

TEST_F(OpenManual, FallsBackToEnglishWithTheLanguageEnglish) {
  write_page("en.md", "# Manual\n");
  // de is a kept code whose page is absent; pt and en-US become en before a page is looked for. In
  // both cases the script must say en, the language of the text it carries.
  for (const char* lang : {"de", "pt", "en-US"}) {
    SCOPED_TRACE(lang);
    // With one shared shell the later rounds would only focus the first round's window and then
    // check that window again.
    test::FakeShell shell{temp_.path()};
    ASSERT_TRUE(open_manual(shell, lang).has_value());
    ASSERT_EQ(shell.windows().size(), 1U);
    EXPECT_EQ(shell.windows()[0].init_script, script_for("# Manual\n", "en"));
  }
}

TEST_F(OpenManual, AnEmptyPageStillOpensTheWindow) {
  write_page("en.md", "");
  ASSERT_TRUE(open_manual(shell_, "en").has_value());
  ASSERT_EQ(shell_.windows().size(), 1U);
  EXPECT_EQ(shell_.windows()[0].init_script, script_for("", "en"));
}

TEST_F(OpenManual, ASecondCallOnlyFocusesTheOpenWindow) {
  write_page("en.md", "# Manual\n");
  write_page("ja.md", "# ja\n");
  ASSERT_TRUE(open_manual(shell_, "en").has_value());
  ASSERT_TRUE(open_manual(shell_, "ja").has_value());
  EXPECT_EQ(shell_.windows().size(), 1U);
  // Exactly one focus is recorded, by the second call; opening the window does not count as
  // focusing it.
  EXPECT_EQ(shell_.focused(), std::vector<std::string>{"manual"});
}

TEST_F(OpenManual, AnswersTheMissingPageTheUnreadablePageAndTheShellsRefusal) {
  // Neither page: the path of the normalised language's page is named.
  std::filesystem::create_directories(folder_);
  // fr is a kept code, so its own page is named, while pt-BR below has already become en.
  EXPECT_EQ(open_manual(shell_, "fr").error(),
            "manual markdown not found: " + (folder_ / "fr.md").string() +
                " (and no en.md fallback either)");
  EXPECT_EQ(open_manual(shell_, "pt-BR").error(),
            "manual markdown not found: " + (folder_ / "en.md").string() +
                " (and no en.md fallback either)");
  // A folder of the page's name is not a page either.
  std::filesystem::create_directories(folder_ / "en.md");
  EXPECT_TRUE(open_manual(shell_, "en").error().starts_with("manual markdown not found"));
  // The folder has to go before a file of the same name can be written.
  std::filesystem::remove(folder_ / "en.md");

  write_page("en.md", "# Manual\n");
  shell_.refuse_windows();
  EXPECT_EQ(open_manual(shell_, "en").error(), "no display");
  EXPECT_TRUE(shell_.windows().empty());
}

TEST_F(OpenManual, AnUnreadablePageNamesItsPathAndTheSystemError) {
  // A regular file that no read succeeds on, even for root: this process's memory at offset 0.
  std::filesystem::create_directories(folder_);
  // The link leads to a regular file, so it passes as a page and the failure comes from the read:
  // "failed to read", not "not found".
  std::filesystem::create_symlink("/proc/self/mem", folder_ / "en.md");
  EXPECT_EQ(open_manual(shell_, "en").error(),
            "failed to read " + (folder_ / "en.md").string() + ": Input/output error (os error 5)");
  EXPECT_TRUE(shell_.windows().empty());
}

// What every translation of the manual keeps from the English page: its headings (level and
// order; their texts are translated), the ids its links lead to ("## Title {#id}", the same in
// every language) and the targets of its links.
struct Outline {
  // Runs parallel to headings, one entry for each heading. heading_ids can be shorter, since a
  // heading without an id adds nothing to it.
  std::vector<int> heading_levels;
  std::vector<std::string> headings;  // as written, to show where two outlines part
  std::vector<std::string> heading_ids;
  std::vector<std::string> link_targets;
};

Outline outline_of(const std::string& page) {
  // One to six hashes, then a blank, then some text; "#nospace" and a line of seven hashes are no
  // headings.
  static const std::regex heading(R"(^(#{1,6})\s+\S.*)");
  static const std::regex heading_id(R"(\s\{#([A-Za-z0-9_-]+)\}\s*$)");
  static const std::regex code_span("`[^`]*`");
  // The target must be followed directly by the closing bracket, so a link with a title after its
  // target is not taken.
  static const std::regex link(R"(\]\(([^)\s]+)\))");
  Outline outline;
  bool in_fence = false;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    // Every line that starts with three backticks flips the state, so a fence left open hides the
    // rest of the page.
    if (line.starts_with("```")) {
      in_fence = !in_fence;
      continue;
    }
    if (in_fence) continue;
    if (std::smatch m; std::regex_match(line, m, heading)) {
      outline.heading_levels.push_back(static_cast<int>(m[1].length()));
      outline.headings.push_back(line);
      if (std::smatch id; std::regex_search(line, id, heading_id)) {
        outline.heading_ids.push_back(id[1].str());
      }
    }
    // A heading line comes through here too, so its links count. Code spans go first, or the
    // sample link inside one would be taken for a real link.
    const std::string text = std::regex_replace(line, code_span, "");
    // The iterator points into text, which therefore has to be a named string that outlives the
    // loop.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
         it != std::sregex_iterator(); ++it) {
      outline.link_targets.push_back((*it)[1].str());
    }
  }
  return outline;
}

std::string listed(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines)
    out += "  " + line + "\n";
  return out;
}

TEST(ManualPages, EveryLanguageHasAPageWithTheEnglishOutline) {
  const std::filesystem::path folder = QUELT_MANUAL_DIR;
  const Outline english = outline_of(test::read_text(folder / "en.md"));
  // Without this, an English page that gave no headings would match translations that have none
  // either.
  ASSERT_GT(english.heading_levels.size(), 1U);
  for (const auto lang : languages) {
    SCOPED_TRACE(lang);
    const auto path = folder / (std::string(lang) + ".md");
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path << " is missing";
    const Outline page = outline_of(test::read_text(path));
    EXPECT_EQ(page.heading_levels, english.heading_levels)
        << "headings of " << lang << ".md:\n"
        << listed(page.headings) << "headings of en.md:\n"
        << listed(english.headings);
  }
}

// The links of the English page are in every page, and a link to a place in the page leads to
// a heading of that page: a translation that drops a link, or a heading id a link needs, fails.
TEST(ManualPages, EveryPageHasTheEnglishLinksAndTheirTargets) {
  const std::filesystem::path folder = QUELT_MANUAL_DIR;
  const Outline english = outline_of(test::read_text(folder / "en.md"));
  ASSERT_FALSE(english.link_targets.empty()) << "en.md has no links to check";
  for (const auto lang : languages) {
    SCOPED_TRACE(lang);
    const Outline page = outline_of(test::read_text(folder / (std::string(lang) + ".md")));
    // One direction only: a translation may have more links than the English page, and order and
    // repeats are not compared.
    for (const auto& target : english.link_targets) {
      EXPECT_NE(std::ranges::find(page.link_targets, target), page.link_targets.end())
          << lang << ".md has no link to " << target;
    }
    for (const auto& target : page.link_targets) {
      if (!target.starts_with('#')) continue;
      // Targets keep their # and ids are stored without it, so "#settings" is looked up as
      // "settings".
      EXPECT_NE(std::ranges::find(page.heading_ids, target.substr(1)), page.heading_ids.end())
          << lang << ".md links to " << target << ", which none of its headings is";
    }
  }
}

TEST(ManualPages, TheOutlineTakesHeadingsAndLinksOutsideCode) {
  const Outline outline = outline_of(
      "# A\n\ntext [here](https://example.org/a) and `[not](a-link)`\n"
      "```\n# not a heading [x](y)\n## Code {#not-an-id}\n```\n### B [c](#c)\n#nospace\n"
      "## Settings {#settings}\n");
  // A gives 1, B gives 3 and Settings gives 2; the two heading-like lines inside the fence and
  // "#nospace" give nothing.
  EXPECT_EQ(outline.heading_levels, (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(outline.heading_ids, (std::vector<std::string>{"settings"}));
  EXPECT_EQ(outline.link_targets, (std::vector<std::string>{"https://example.org/a", "#c"}));
}

}  // namespace
}  // namespace quelt::manual
