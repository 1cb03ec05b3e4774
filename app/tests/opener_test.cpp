/*
 * Checks what may be handed to the desktop for opening and how the outcome is reported. Paths are
 * tried against real files and links in a temporary folder, because the verdict depends on where a
 * path leads, while URLs are judged by their text alone. The launcher is given small shell scripts
 * in place of the opener program, so each exit status can be produced at will. The launcher does
 * not repeat the checks here: it gets its target directly. The tests share no state.
 */
#include "opener/opener.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quelt::opener {
namespace {

TEST(OpenerCheckPath, OpensOnlyWhatResolvesBelowTheTemporaryFolder) {
  const test::TempDir root;
  // The permitted folder and the forbidden one lie side by side, so a single ".." or a link is
  // enough to get from one to the other.
  const auto temp = root / "tmp";
  const auto home = root / "home";
  std::filesystem::create_directories(temp / "reports");
  std::filesystem::create_directories(home);
  root.write("tmp/x.html", std::string_view("<p>report</p>"));
  root.write("tmp/reports/y.html", std::string_view("<p>report</p>"));
  root.write("home/x", std::string_view("secret"));
  // Both links lie inside the permitted folder but lead out of it, one straight to a file and one
  // through a folder. Comparing the text of the path alone would let them pass.
  std::filesystem::create_symlink(home / "x", temp / "planted.html");
  std::filesystem::create_directory_symlink(home, temp / "home-link");

  struct Case {
    // A std::string rather than a char pointer, because one case contains a zero character. A C
    // string would end there and leave the path of x.html, which is allowed.
    std::string path;
    bool allowed;
  };
  // A ".." is no reason to refuse by itself: reports/../x.html stays inside and is allowed. The
  // permitted folder itself is refused, as only what lies below it counts, and so is a path to
  // nothing.
  const Case cases[] = {
      {(temp / "x.html").string(), true},
      {(temp / "reports" / "y.html").string(), true},
      {(temp / "reports").string(), true},
      {(temp / "reports" / ".." / "x.html").string(), true},
      {(home / "x").string(), false},
      {(temp / "planted.html").string(), false},
      {(temp / "home-link" / "x").string(), false},
      {(temp / ".." / "home" / "x").string(), false},
      {temp.string(), false},
      {(temp / "missing.html").string(), false},
      {"", false},
      {(temp / "x.html").string() + std::string(1, '\0') + "y", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto checked = check_path(c.path, temp);
    EXPECT_EQ(checked.has_value(), c.allowed) << (checked ? "" : checked.error().text());
    // The empty path is left out because an empty text is found in any message, and the one with
    // the zero character because its message is not held to this rule.
    if (!checked && !c.path.empty() && c.path.find('\0') == std::string::npos) {
      EXPECT_NE(checked.error().text().find(c.path), std::string::npos) << "names the path";
    }
  }
  // What is opened is the resolved path, not the text that was given.
  EXPECT_EQ(*check_path((temp / "reports" / ".." / "x.html").string(), temp),
            std::filesystem::canonical(temp / "x.html"));
}

TEST(OpenerCheckUrl, AllowsMailTelephoneAndWebLinksOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"mailto:support@example.com?subject=QUELT%20QC", true},
      {"tel:+441234567", true},
      {"http://example.com/", true},
      {"https://example.com/download?v=1.0.15#notes", true},
      {"HTTPS://example.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/x", false},
      {"https:example.com", false},
      {"https://", false},
      {"https://user@/x", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n", false},
      {"-https://example.com", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto checked = check_url(c.url);
    EXPECT_EQ(checked.has_value(), c.allowed);
    // The empty URL is skipped, since it would be found in any message.
    if (!checked && *c.url != '\0') {
      EXPECT_NE(checked.error().text().find(c.url), std::string::npos) << "names the URL";
    }
  }
}

// The opener answers by the opener program's exit status: a failure is never reported as opened.
TEST(OpenerXdgOpenLauncher, AnswersByTheOpenersExitStatus) {
  const test::TempDir temp;
  struct Case {
    const char* name;
    const char* script;
    std::string error;  // empty: opened
  };
  // The first script succeeds only if its first argument is exactly the path given to launch, so
  // an exit status of 0 also proves that the target arrived. What a script writes to its error
  // output is not part of the message. A program ended by a signal has no exit status of its own
  // and is reported with -1.
  const Case cases[] = {
      {"handed over", "#!/bin/sh\n[ \"$1\" = /tmp/r.html ] || exit 1\nexit 0\n", ""},
      {"no desktop", "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n",
       "no application to open it was found (exit status 3)"},
      {"the application failed", "#!/bin/sh\nexit 4\n",
       "the application failed to open it (exit status 4)"},
      {"killed", "#!/bin/sh\nkill -9 $$\n", "it was ended by a signal (exit status -1)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto program = temp.write("opener-" + std::to_string(n++), std::string_view(c.script));
    // The script is started as a program, which needs the execute permission.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    XdgOpenLauncher launcher(program.string());
    const auto launched = launcher.launch("/tmp/r.html");
    if (c.error.empty()) {
      EXPECT_TRUE(launched.has_value()) << launched.error().text();
    } else {
      ASSERT_FALSE(launched.has_value());
      // The message names the target, then the program, then the reason from the table.
      EXPECT_EQ(launched.error().text(),
                "open /tmp/r.html: " + program.string() + " could not open it: " + c.error);
    }
  }
  // An opener that cannot be started at all.
  XdgOpenLauncher missing((temp / "no-such-opener").string());
  const auto launched = missing.launch("https://example.com");
  ASSERT_FALSE(launched.has_value());
  // Failing to start is worded differently from failing to open: the message begins with the
  // program instead of the target. Only that beginning is compared.
  EXPECT_TRUE(launched.error().text().starts_with("start " + (temp / "no-such-opener").string()))
      << launched.error().text();
}

TEST(OpenerRecordingLauncher, RecordsInsteadOfStarting) {
  RecordingLauncher launcher;
  ASSERT_TRUE(launcher.launch("https://example.com").has_value());
  ASSERT_TRUE(launcher.launch("/tmp/x.html").has_value());
  // Targets are kept in the order of the calls, links and paths alike, and each call answers as a
  // success.
  EXPECT_EQ(launcher.log(), (std::vector<std::string>{"https://example.com", "/tmp/x.html"}));
}

}  // namespace
}  // namespace quelt::opener
