// The native menu as data: labels from JSON, the model built from them, and apply_menu.
#include "menu/menu.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "fake_shell.hpp"
#include "json/json.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_dir.hpp"

namespace quelt::menu {
namespace {

// Builds the object form that decode_labels accepts: one string member per label, with the English
// texts as values. Tests take this accepted object and spoil or change a member or two, so a
// refusal can only come from that change. A label added to MenuLabels needs its key here too,
// since a missing one is an error.
json::Json english_object() {
  const MenuLabels e = MenuLabels::english();
  return json::Json{{"settings", e.settings},
                    {"check_updates", e.check_updates},
                    {"file", e.file},
                    {"open_file", e.open_file},
                    {"open_folder", e.open_folder},
                    {"export_report", e.export_report},
                    {"edit", e.edit},
                    {"view", e.view},
                    {"home", e.home},
                    {"toggle_theme", e.toggle_theme},
                    {"window", e.window},
                    {"help", e.help},
                    {"manual", e.manual},
                    {"tutorial", e.tutorial},
                    {"report_problem", e.report_problem}};
}

// Builds the array form. Each element names its own index, so strings(15) runs from "label 0" to
// "label 14" and a test can tell which position filled a field.
json::Json strings(std::size_t count) {
  json::Json list = json::Json::array();
  for (std::size_t i = 0; i < count; ++i)
    list.push_back("label " + std::to_string(i));
  return list;
}

// Each item as "label [accelerator]", separators as "-", standard items as "std:label".
std::vector<std::string> describe(const Submenu& submenu) {
  std::vector<std::string> out;
  for (const auto& item : submenu.items) {
    switch (item.kind) {
      case ItemKind::separator:
        out.emplace_back("-");
        break;
      case ItemKind::standard:
        // An empty accelerator adds nothing, not even the blank, so an item without a shortcut
        // reads "std:About QUELT QC" with no trailing space.
        out.push_back("std:" + item.label +
                      (item.accelerator.empty() ? "" : " " + item.accelerator));
        break;
      case ItemKind::custom:
        // Custom items also carry their id in front, as in "home=Go to Start CmdOrCtrl+Shift+H".
        // The id does not change with the labels, so both are compared at once.
        out.push_back(item.id + "=" + item.label +
                      (item.accelerator.empty() ? "" : " " + item.accelerator));
        break;
    }
  }
  return out;
}

TEST(MenuLabelsEnglish, UseTheSingleEllipsisCharacter) {
  const auto labels = MenuLabels::english();
  // The three bytes are the UTF-8 form of U+2026. Three periods in the label would look much the
  // same on screen but fail here.
  EXPECT_EQ(labels.settings, "Settings\xE2\x80\xA6");
  EXPECT_EQ(labels.report_problem, "Report a Problem\xE2\x80\xA6");
  EXPECT_EQ(labels.manual, "QUELT QC Manual");
}

TEST(BuildMenu, HasSixSubmenusWithTheirItemsAndAccelerators) {
  const auto model = build_menu(MenuLabels::english());
  // An ASSERT, because the indexes up to 5 below would read past the end of a shorter list.
  ASSERT_EQ(model.submenus.size(), 6U);
  EXPECT_EQ(model.submenus[0].title, "QUELT QC");
  // The whole list is compared at once, so order and separators count as much as the texts. In the
  // literals the blank after \xA6 also ends the hex escape, which would otherwise swallow any hex
  // digit that follows.
  EXPECT_EQ(
      describe(model.submenus[0]),
      (std::vector<std::string>{"std:About QUELT QC", "check-updates=Check for Updates\xE2\x80\xA6",
                                "-", "settings=Settings\xE2\x80\xA6 CmdOrCtrl+,", "-",
                                "std:Quit QUELT QC CmdOrCtrl+Q"}));
  EXPECT_EQ(model.submenus[1].title, "File");
  EXPECT_EQ(describe(model.submenus[1]),
            (std::vector<std::string>{"open-file=Open File\xE2\x80\xA6 CmdOrCtrl+O",
                                      "open-folder=Open Folder\xE2\x80\xA6 CmdOrCtrl+Shift+O", "-",
                                      "export-report=Export Report\xE2\x80\xA6 CmdOrCtrl+E", "-",
                                      "std:Close Window CmdOrCtrl+W"}));
  EXPECT_EQ(describe(model.submenus[3]),
            (std::vector<std::string>{"home=Go to Start CmdOrCtrl+Shift+H",
                                      "toggle-theme=Toggle Light / Dark"}));
  EXPECT_EQ(
      describe(model.submenus[5]),
      (std::vector<std::string>{"help-manual=QUELT QC Manual", "help-tutorial=Interactive Tutorial",
                                "-", "report-problem=Report a Problem\xE2\x80\xA6"}));
  // The editing shortcuts are shown but left to the page's text fields.
  for (const auto& item : model.submenus[2].items) {
    // Only standard items are held to this; a custom item in this submenu would be passed over.
    if (item.kind == ItemKind::standard) {
      EXPECT_FALSE(item.accelerator_bound) << item.label;
    }
  }
}

// Without an update host the item only says where the build's updates come from: it starts with
// that text and, whatever the page labels it, starts no check.
TEST(BuildMenu, ABuildThatDoesNotUpdateItselfSaysSoInADisabledItem) {
  EXPECT_EQ(start_labels(true).check_updates, MenuLabels::english().check_updates);
  EXPECT_EQ(start_labels(false).check_updates, "Updates Come with the Package");
  // Picks the item after About in the application submenu. The return type is a plain auto, so the
  // item is copied out, which it must be: the models passed in are temporaries that end with the
  // statement.
  const auto item_of = [](const MenuModel& model) { return model.submenus[0].items[1]; };
  const auto packaged = item_of(build_menu(start_labels(false), false));
  EXPECT_EQ(packaged.id, "check-updates");
  EXPECT_EQ(packaged.label, "Updates Come with the Package");
  // The second argument of build_menu turns the item off, while the first only supplies its text.
  // Its id stays "check-updates" either way.
  EXPECT_FALSE(packaged.enabled);
  EXPECT_TRUE(item_of(build_menu(MenuLabels::english(), true)).enabled);
  // Every other item stays enabled.
  for (const auto& submenu : build_menu(MenuLabels::english(), false).submenus) {
    for (const auto& item : submenu.items) {
      // Separators and standard items pass through here as well, so they too must be enabled. The
      // label is printed beside the id to help find an item whose id is empty.
      EXPECT_TRUE(item.enabled || item.id == "check-updates") << item.id << item.label;
    }
  }
}

TEST(BuildMenu, EmptyLabelsKeepTheApplicationTitleAndStandardItems) {
  // Fifteen empty strings in the array form. Decoding checks the count and the type of the
  // elements, not whether they hold text, so this is accepted.
  auto labels = decode_labels(json::Json(std::vector<std::string>(15, "")));
  ASSERT_TRUE(labels.has_value()) << labels.error();
  const auto model = build_menu(*labels);
  const auto english = build_menu(MenuLabels::english());
  EXPECT_EQ(model.submenus[0].title, "QUELT QC");
  for (std::size_t s = 0; s < model.submenus.size(); ++s) {
    // The first submenu is left out because its title is the application's name and does not come
    // from the labels.
    if (s > 0) {
      EXPECT_EQ(model.submenus[s].title, "");
    }
    // Stops the test if the lists differ in length, since the index i below is used on both
    // models.
    ASSERT_EQ(model.submenus[s].items.size(), english.submenus[s].items.size());
    for (std::size_t i = 0; i < model.submenus[s].items.size(); ++i) {
      const auto& item = model.submenus[s].items[i];
      const auto& reference = english.submenus[s].items[i];
      // Custom items lose their titles, standard ones keep theirs; accelerators never change.
      EXPECT_EQ(item.label, item.kind == ItemKind::custom ? "" : reference.label);
      EXPECT_EQ(item.accelerator, reference.accelerator);
      EXPECT_EQ(item.id, reference.id);
    }
  }
}

TEST(DecodeLabels, ReadsObjectsAndArraysOrNamesWhatIsWrong) {
  json::Json without_help = english_object();
  without_help.erase("help");
  // Copied from the object that already lacks "help", so two fields are missing and the case below
  // can show which one is reported.
  json::Json without_manual_and_help = without_help;
  without_manual_and_help.erase("manual");
  json::Json with_extra = english_object();
  with_extra["extra"] = 5;
  json::Json number_member = english_object();
  number_member["home"] = 5;
  json::Json array_with_number = strings(15);
  // Replaces an element rather than adding one. The count stays at fifteen, so the refusal is
  // about the type and not the length.
  array_with_number[3] = true;

  struct Case {
    const char* name;
    json::Json value;
    std::string error;  // empty: accepted
  };
  // Error texts are compared in full. Too few and too many elements are worded differently:
  // fourteen names the struct and the fifteen it needs, sixteen only asks for fewer.
  const Case cases[] = {
      {"all fifteen keys", english_object(), ""},
      {"an extra member is ignored", with_extra, ""},
      {"fifteen strings", strings(15), ""},
      {"help missing", without_help, "missing field `help`"},
      {"the earlier of two missing fields", without_manual_and_help, "missing field `help`"},
      {"a member that is not a string", number_member,
       "invalid type: integer `5`, expected a string"},
      {"fourteen elements", strings(14),
       "invalid length 14, expected struct MenuLabels with 15 elements"},
      {"sixteen elements", strings(16), "invalid length 16, expected fewer elements in array"},
      {"an element that is not a string", array_with_number,
       "invalid type: boolean `true`, expected a string"},
      {"a number", json::Json(5), "invalid type: integer `5`, expected struct MenuLabels"},
      {"null", json::Json(nullptr), "invalid type: null, expected struct MenuLabels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto labels = decode_labels(c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(labels.has_value()) << labels.error();
    } else {
      ASSERT_FALSE(labels.has_value());
      EXPECT_EQ(labels.error(), c.error);
    }
  }
  // Array elements fill the fields by position. report_problem is the fifteenth and last field, so
  // it gets index 14.
  EXPECT_EQ(decode_labels(strings(15))->report_problem, "label 14");
}

// apply_menu through the dispatcher, as the page calls it.
class ApplyMenu : public ::testing::Test {
 protected:
  // Sends the arguments as JSON under the command's name, so decoding, the shell call and the
  // wording of errors are all tested together.
  dispatch::Answer call(const json::Json& args) {
    return test::call(backend_.dispatcher, "apply_menu", args);
  }

  // The order of these three members matters: the shell is built from the folder's path and the
  // backend from the shell. Destruction runs the other way, so neither outlives what it was given.
  test::TempDir temp_;
  test::FakeShell shell_{temp_.path()};
  // Each task handed to this runner is run on the spot, in the thread that hands it over, so the
  // tests need no waiting.
  app::Backend backend_{shell_, [](std::function<void()> task) { task(); }};
};

TEST_F(ApplyMenu, InstallsTheTranslatedMenu) {
  json::Json labels = english_object();
  // One label differs from English, which proves that the installed menu was built from the labels
  // sent.
  labels["file"] = "Datei";
  const auto answer = call(json::Json{{"labels", labels}});
  EXPECT_EQ(answer.kind, dispatch::AnswerKind::value);
  EXPECT_EQ(answer.json, "null");
  ASSERT_TRUE(shell_.menu().has_value());
  EXPECT_EQ(shell_.menu()->submenus[1].title, "Datei");
}

TEST_F(ApplyMenu, RefusedLabelsOrShellLeaveTheMenuAlone) {
  json::Json without_help = english_object();
  without_help.erase("help");
  auto answer = call(json::Json{{"labels", without_help}});
  EXPECT_EQ(answer.kind, dispatch::AnswerKind::error);
  // The decoder's own text comes last, after a prefix naming the argument and the command.
  EXPECT_EQ(answer.json,
            json::quote("invalid args `labels` for command `apply_menu`: missing field `help`"));
  answer = call(json::Json::object());
  EXPECT_EQ(answer.json, json::quote("invalid args `labels` for command `apply_menu`: command "
                                     "apply_menu missing required key labels"));
  // Checked after both refusals: neither the incomplete labels nor the missing argument got as far
  // as installing a menu.
  EXPECT_FALSE(shell_.menu().has_value());

  // From here on the labels are complete, so the error can only come from the shell. Its text is
  // passed on as it stands, without the prefix for bad arguments.
  shell_.refuse_menus();
  answer = call(json::Json{{"labels", english_object()}});
  EXPECT_EQ(answer.kind, dispatch::AnswerKind::error);
  EXPECT_EQ(answer.json, json::quote("menu bar refused"));
  EXPECT_FALSE(shell_.menu().has_value());
}

}  // namespace
}  // namespace quelt::menu
