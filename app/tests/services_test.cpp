// The shell services for the page: dialog options as the page sends them, and their refusals.
#include "services/services.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_shell.hpp"
#include "json/json.hpp"
#include "opener/opener.hpp"
#include "support/temp_dir.hpp"

namespace quelt::services {
namespace {

// Answers inside the call itself instead of waiting for a user, which lets a test read the reply
// as soon as the call returns.
class CapturingDialogs final : public Dialogs {
 public:
  void open(const OpenDialogOptions& options, DialogDone done) override {
    opened = options;
    done(json::Json::array({"/a.wav", "/b.wav"}));
  }
  void save(const SaveDialogOptions& options, DialogDone done) override {
    saved = options;
    // The null pointer becomes JSON null, so the save case expects the text "null" as its answer.
    done(nullptr);
  }
  // Both stay empty until the matching method runs, so has_value() shows whether the request
  // reached the dialogs at all.
  std::optional<OpenDialogOptions> opened;
  std::optional<SaveDialogOptions> saved;
};

class ShellServices : public ::testing::Test {
 protected:
  // The callback writes to a local by reference, so this works only while the reply arrives before
  // handle returns; a later reply would write to a dead variable. A null dialogs pointer stands
  // for a shell that has none.
  ServiceAnswer call(std::string_view service, std::string_view args, Dialogs* dialogs) {
    ServiceAnswer answer;
    handle(Services{.shell = shell_, .launcher = launcher_, .dialogs = dialogs}, service,
           json::Json::parse(args), [&answer](ServiceAnswer a) { answer = std::move(a); });
    return answer;
  }

  // Must stay declared before shell_, whose initializer reads its path; members are built in
  // declaration order.
  test::TempDir temp_;
  test::FakeShell shell_{temp_.path()};
  opener::RecordingLauncher launcher_;
  CapturingDialogs dialogs_;
};

TEST_F(ShellServices, HandsTheDialogOptionsOver) {
  auto answer = call("open_dialog",
                     R"({"multiple":true,"title":"Pick","defaultPath":"/music",
                         "filters":[{"name":"Audio","extensions":["wav","RF64"]}]})",
                     &dialogs_);
  EXPECT_EQ(answer.outcome, Outcome::ok);
  EXPECT_EQ(answer.answer.json, R"(["/a.wav","/b.wav"])");
  ASSERT_TRUE(dialogs_.opened.has_value());
  EXPECT_TRUE(dialogs_.opened->multiple);
  // The request leaves out "directory", so this pins its default to false.
  EXPECT_FALSE(dialogs_.opened->directory);
  EXPECT_EQ(dialogs_.opened->title, "Pick");
  EXPECT_EQ(dialogs_.opened->default_path, "/music");
  ASSERT_EQ(dialogs_.opened->filters.size(), 1U);
  // "RF64" keeps its capitals, so extensions must pass through without case folding.
  EXPECT_EQ(dialogs_.opened->filters[0].extensions, (std::vector<std::string>{"wav", "RF64"}));

  // An explicit null path must be accepted and read as no path, not refused as a wrong type.
  answer = call("save_dialog", R"({"defaultPath":null})", &dialogs_);
  EXPECT_EQ(answer.answer.json, "null");
  ASSERT_TRUE(dialogs_.saved.has_value());
  EXPECT_EQ(dialogs_.saved->default_path, std::nullopt);
}

TEST_F(ShellServices, RefusesMalformedOptionsUnknownServicesAndMissingDialogs) {
  struct Case {
    const char* service;
    const char* args;
    bool with_dialogs;
    Outcome outcome;
    // Held as plain text; the loop quotes it into a JSON string before comparing.
    std::string error;
  };
  // Unknown names run with dialogs present, so their not_found comes from the name; open_dialog
  // with valid empty args runs without them, so there the missing dialogs are the cause.
  const Case cases[] = {
      {"open_dialog", R"({"directory":"yes"})", true, Outcome::bad_request,
       "invalid args `directory` for command `open_dialog`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"open_dialog", R"({"filters":[{"name":"A","extensions":[1]}]})", true, Outcome::bad_request,
       "invalid args `filters` for command `open_dialog`: expected a list of {name, extensions} "
       "with texts"},
      {"open_dialog", "{}", false, Outcome::not_found, "Shell service open_dialog not found"},
      {"resize_window", "{}", true, Outcome::not_found, "Shell service resize_window not found"},
      // The folder listing is the served page's own chooser's, not the window's.
      {"list_folder", R"({"path":"/"})", true, Outcome::not_found,
       "Shell service list_folder not found"},
      {"open_url", R"({"url":"file:///etc/passwd"})", true, Outcome::forbidden,
       "not allowed to open file:///etc/passwd: only mailto:, tel:, http: and https: links can "
       "be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + c.args);
    const auto answer = call(c.service, c.args, c.with_dialogs ? &dialogs_ : nullptr);
    EXPECT_EQ(answer.outcome, c.outcome);
    EXPECT_EQ(answer.answer.json, json::quote(c.error));
  }
  // Checked after all the cases, so the refused file: link must not have reached the launcher
  // either.
  EXPECT_TRUE(launcher_.log().empty());
}

}  // namespace
}  // namespace quelt::services
