// The native menu as plain data: the fifteen translatable labels the page sends, and the menu
// bar built from them. Each host turns a MenuModel into its own widgets (GtkMenuBar in the
// window); clicks on custom items reach the page as the event "menu" with the item's id.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace quelt::menu {

// Field order is the order of an array form and the order in which a missing field is named.
struct MenuLabels {
  std::string settings;
  std::string check_updates;
  std::string file;
  std::string open_file;
  std::string open_folder;
  std::string export_report;
  std::string edit;
  std::string view;
  std::string home;
  std::string toggle_theme;
  std::string window;
  std::string help;
  std::string manual;
  std::string tutorial;
  std::string report_problem;

  // The English texts; they equal the page's own English menu texts.
  static MenuLabels english();
};

// Reads the `labels` argument: an object with all fifteen keys as strings (other keys ignored),
// or an array of exactly fifteen strings. The error is the description the dispatcher puts
// after "invalid args `labels` for command `apply_menu`: ", e.g. "missing field `help`".
std::expected<MenuLabels, std::string> decode_labels(const json::Json& value);

// The items the host provides itself, with its own titles and actions. macOS's Services, Hide,
// Hide Others and Show All have no Linux counterpart and are left out.
enum class StandardItem {
  about,
  quit,
  close_window,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  minimize,
  maximize,
};

enum class ItemKind { custom, standard, separator };

struct MenuItem {
  ItemKind kind = ItemKind::custom;
  std::string id;           // custom items: the "menu" event's payload
  std::string label;        // custom: from the labels; standard: the host's English title
  std::string accelerator;  // "CmdOrCtrl+Shift+O" etc., empty for none
  StandardItem standard = StandardItem::about;
  // Editing shortcuts are only shown: binding them would take the keys from the page's fields.
  bool accelerator_bound = true;
  bool enabled = true;
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

struct MenuModel {
  std::vector<Submenu> submenus;
};

// The label of the check-updates item in English in a build that does not update itself.
inline constexpr std::string_view packaged_updates_label = "Updates Come with the Package";

// The labels the menu starts with, before the page sends its own: the English ones, with
// packaged_updates_label in a build that does not update itself.
MenuLabels start_labels(bool updates_configured);

// The six submenus: the application's ("QUELT QC", never translated), File, Edit, View,
// Window and Help. In a build that does not update itself (`updates_configured` false) the
// check-updates item is disabled: it only says so, in the text the labels give it, and starts
// no check.
MenuModel build_menu(const MenuLabels& labels, bool updates_configured = true);

// The ten ids a custom item can carry.
bool is_custom_id(std::string_view id);

// The model as JSON (the test shell shows the installed menu with it).
json::Json to_json(const MenuModel& model);

}  // namespace quelt::menu
