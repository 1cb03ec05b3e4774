// The manual window: language choice, the page's Base64 text in the start-up script, and the
// answers of open_manual.
#include "manual/manual.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base64/base64.hpp"
#include "error/error.hpp"
#include "fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace quelt::manual {
namespace {

std::string script_for(std::string_view page, std::string_view lang) {
  const std::string encoded =
      base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(page.data()), page.size()));
  return "window.addEventListener('DOMContentLoaded',function(){renderBase64Markdown('" + encoded +
         "',{product:'quelt-qc',lang:'" + std::string(lang) + "',title:'QUELT QC Manual'});});";
}

TEST(NormalizeManualLang, KeepsTheEightCodesExactlyAndGivesEnglishOtherwise) {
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
  EXPECT_EQ(file_url("/opt/quelt qc/share/viewer#1.html"),
            "file:///opt/quelt%20qc/share/viewer%231.html");
  EXPECT_EQ(file_url("/a/\xC3\xA9.html"), "file:///a/%C3%A9.html");
  EXPECT_EQ(file_url("share/viewer.html").error(), "bad viewer path");
}

TEST(ManualInitScript, RefusesAnythingButBase64AndALanguageCode) {
  EXPECT_EQ(init_script("QUJD", "ja"), script_for("ABC", "ja"));
  EXPECT_THROW(init_script("QUJD');alert(1);//", "en"), InternalError);
  EXPECT_THROW(init_script("QUJD", "en'"), InternalError);
}

class OpenManual : public ::testing::Test {
 protected:
  void write_page(std::string_view name, std::string_view text) {
    std::filesystem::create_directories(folder_);
    temp_.write(std::string("resources/manual/") + std::string(name), text);
  }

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
  EXPECT_EQ(windows[0].url, "file://" + (folder_ / "viewer.html").string());
  EXPECT_EQ(windows[0].init_script, script_for("# Handbuch \xC3\xBC\n", "de"));
  EXPECT_EQ(windows[0].width, 820);
  EXPECT_EQ(windows[0].height, 720);
  EXPECT_EQ(windows[0].min_width, 480);
  EXPECT_EQ(windows[0].min_height, 400);
}

TEST_F(OpenManual, FallsBackToEnglishWithTheLanguageEnglish) {
  write_page("en.md", "# Manual\n");
  for (const char* lang : {"de", "pt", "en-US"}) {
    SCOPED_TRACE(lang);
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
  EXPECT_EQ(shell_.focused(), std::vector<std::string>{"manual"});
}

TEST_F(OpenManual, AnswersTheMissingPageTheUnreadablePageAndTheShellsRefusal) {
  // Neither page: the path of the normalised language's page is named.
  std::filesystem::create_directories(folder_);
  EXPECT_EQ(open_manual(shell_, "fr").error(),
            "manual markdown not found: " + (folder_ / "fr.md").string() +
                " (and no en.md fallback either)");
  EXPECT_EQ(open_manual(shell_, "pt-BR").error(),
            "manual markdown not found: " + (folder_ / "en.md").string() +
                " (and no en.md fallback either)");
  // A folder of the page's name is not a page either.
  std::filesystem::create_directories(folder_ / "en.md");
  EXPECT_TRUE(open_manual(shell_, "en").error().starts_with("manual markdown not found"));
  std::filesystem::remove(folder_ / "en.md");

  write_page("en.md", "# Manual\n");
  shell_.refuse_windows();
  EXPECT_EQ(open_manual(shell_, "en").error(), "no display");
  EXPECT_TRUE(shell_.windows().empty());
}

TEST_F(OpenManual, AnUnreadablePageNamesItsPathAndTheSystemError) {
  // A regular file that no read succeeds on, even for root: this process's memory at offset 0.
  std::filesystem::create_directories(folder_);
  std::filesystem::create_symlink("/proc/self/mem", folder_ / "en.md");
  EXPECT_EQ(open_manual(shell_, "en").error(),
            "failed to read " + (folder_ / "en.md").string() + ": Input/output error (os error 5)");
  EXPECT_TRUE(shell_.windows().empty());
}

}  // namespace
}  // namespace quelt::manual
