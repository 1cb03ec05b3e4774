/*
 * Turns fifteen translatable labels into the menu bar as plain data, and that data into JSON. The
 * labels come from the built-in English set or from a JSON argument read field by field;
 * build_menu then spreads them over six submenus and mixes in fixed English titles for the items
 * the host provides. Nothing here keeps state, so new labels take effect only through a newly
 * built model. The custom ids stand both in build_menu and in the table that is_custom_id
 * searches, and the two lists have to agree.
 */
#include "menu/menu.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dispatch/args.hpp"
#include "json/json.hpp"

namespace quelt::menu {

namespace {

// Sizes the table below and bounds the array form. A new label needs this count raised and a row
// added: too many rows do not compile, but too few leave a last row with an empty key and a null
// member pointer.
constexpr std::size_t label_count = 15;

// The fields in their fixed order, for decoding both forms and naming the first missing one.
constexpr std::array<std::pair<std::string_view, std::string MenuLabels::*>, label_count> fields = {
    {
        {"settings", &MenuLabels::settings},
        {"check_updates", &MenuLabels::check_updates},
        {"file", &MenuLabels::file},
        {"open_file", &MenuLabels::open_file},
        {"open_folder", &MenuLabels::open_folder},
        {"export_report", &MenuLabels::export_report},
        {"edit", &MenuLabels::edit},
        {"view", &MenuLabels::view},
        {"home", &MenuLabels::home},
        {"toggle_theme", &MenuLabels::toggle_theme},
        {"window", &MenuLabels::window},
        {"help", &MenuLabels::help},
        {"manual", &MenuLabels::manual},
        {"tutorial", &MenuLabels::tutorial},
        {"report_problem", &MenuLabels::report_problem},
    }};

// Has to hold the same ids that build_menu passes to custom(); an id added only there would be
// denied by is_custom_id.
constexpr std::array<std::string_view, 10> custom_ids = {
    "check-updates", "settings",     "open-file",   "open-folder",   "export-report",
    "home",          "toggle-theme", "help-manual", "help-tutorial", "report-problem",
};

MenuItem custom(std::string id, std::string label, std::string accelerator = {}) {
  return MenuItem{.kind = ItemKind::custom,
                  .id = std::move(id),
                  .label = std::move(label),
                  .accelerator = std::move(accelerator)};
}

// With `bound` false the accelerator text is still stored, but marked as display only. The id
// stays empty because `which` identifies the item.
MenuItem standard(StandardItem which, std::string title, std::string accelerator = {},
                  bool bound = true) {
  return MenuItem{.kind = ItemKind::standard,
                  .id = {},
                  .label = std::move(title),
                  .accelerator = std::move(accelerator),
                  .standard = which,
                  .accelerator_bound = bound};
}

// The kind must be set explicitly, since a default MenuItem is a custom one.
MenuItem separator() {
  MenuItem item;
  item.kind = ItemKind::separator;
  return item;
}

// Leaving out a default case lets a compiler with switch warnings point at a newly added
// enumerator. The final return answers for a value outside the enumeration.
std::string_view standard_name(StandardItem item) {
  switch (item) {
    case StandardItem::about:
      return "about";
    case StandardItem::quit:
      return "quit";
    case StandardItem::close_window:
      return "close_window";
    case StandardItem::undo:
      return "undo";
    case StandardItem::redo:
      return "redo";
    case StandardItem::cut:
      return "cut";
    case StandardItem::copy:
      return "copy";
    case StandardItem::paste:
      return "paste";
    case StandardItem::select_all:
      return "select_all";
    case StandardItem::minimize:
      return "minimize";
    case StandardItem::maximize:
      return "maximize";
  }
  return "unknown";
}

}  // namespace

MenuLabels MenuLabels::english() {
  return MenuLabels{
      .settings = "Settings\u2026",
      .check_updates = "Check for Updates\u2026",
      .file = "File",
      .open_file = "Open File\u2026",
      .open_folder = "Open Folder\u2026",
      .export_report = "Export Report\u2026",
      .edit = "Edit",
      .view = "View",
      .home = "Go to Start",
      .toggle_theme = "Toggle Light / Dark",
      .window = "Window",
      .help = "Help",
      .manual = "QUELT QC Manual",
      .tutorial = "Interactive Tutorial",
      .report_problem = "Report a Problem\u2026",
  };
}

// Changes the text only; build_menu disables the item itself, so both need to be given the same
// flag.
MenuLabels start_labels(bool updates_configured) {
  auto labels = MenuLabels::english();
  if (!updates_configured) labels.check_updates = std::string(packaged_updates_label);
  return labels;
}

// Stops at the first problem in field order: an object without `settings` and with a number under
// `file` reports the missing `settings`. Labels filled in before a failure are dropped with the
// local value.
std::expected<MenuLabels, std::string> decode_labels(const json::Json& value) {
  MenuLabels labels;
  if (value.is_object()) {
    for (const auto& [key, field] : fields) {
      const auto member = value.find(key);
      if (member == value.end()) return std::unexpected(fmt::format("missing field `{}`", key));
      if (!member->is_string()) return std::unexpected(dispatch::invalid_type(*member, "a string"));
      labels.*field = member->get<std::string>();
    }
    return labels;
  }
  if (value.is_array()) {
    // The length is tested inside the loop so that a wrong type at a lower index is reported
    // first. The array [1] gives the type error for its number, while three strings give "invalid
    // length 3, expected struct MenuLabels with 15 elements".
    for (std::size_t i = 0; i < label_count; ++i) {
      if (i == value.size()) {
        return std::unexpected(fmt::format(
            "invalid length {}, expected struct MenuLabels with {} elements", i, label_count));
      }
      if (!value[i].is_string())
        return std::unexpected(dispatch::invalid_type(value[i], "a string"));
      labels.*fields[i].second = value[i].get<std::string>();
    }
    // Reached only once the first fifteen elements have proved to be strings, so sixteen strings
    // report length 16, but a number at index 2 would have been reported instead.
    if (value.size() > label_count) {
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    return labels;
  }
  return std::unexpected(dispatch::invalid_type(value, "struct MenuLabels"));
}

// The order of the push_back calls is the order of the menu bar. Items without a shortcut, such as
// toggle-theme, carry an empty accelerator.
MenuModel build_menu(const MenuLabels& labels, bool updates_configured) {
  using enum StandardItem;
  MenuModel model;
  // Built ahead of the list because custom() has no parameter for the enabled flag.
  MenuItem check_updates = custom("check-updates", labels.check_updates);
  check_updates.enabled = updates_configured;
  model.submenus.push_back(
      Submenu{.title = "QUELT QC",
              .items = {standard(about, "About QUELT QC"), std::move(check_updates), separator(),
                        custom("settings", labels.settings, "CmdOrCtrl+,"), separator(),
                        standard(quit, "Quit QUELT QC", "CmdOrCtrl+Q")}});
  model.submenus.push_back(
      Submenu{.title = labels.file,
              .items = {custom("open-file", labels.open_file, "CmdOrCtrl+O"),
                        custom("open-folder", labels.open_folder, "CmdOrCtrl+Shift+O"), separator(),
                        custom("export-report", labels.export_report, "CmdOrCtrl+E"), separator(),
                        standard(close_window, "Close Window", "CmdOrCtrl+W")}});
  model.submenus.push_back(
      Submenu{.title = labels.edit,
              .items = {standard(undo, "Undo", "CmdOrCtrl+Z", false),
                        standard(redo, "Redo", "CmdOrCtrl+Shift+Z", false), separator(),
                        standard(cut, "Cut", "CmdOrCtrl+X", false),
                        standard(copy, "Copy", "CmdOrCtrl+C", false),
                        standard(paste, "Paste", "CmdOrCtrl+V", false),
                        standard(select_all, "Select All", "CmdOrCtrl+A", false)}});
  model.submenus.push_back(Submenu{.title = labels.view,
                                   .items = {custom("home", labels.home, "CmdOrCtrl+Shift+H"),
                                             custom("toggle-theme", labels.toggle_theme)}});
  model.submenus.push_back(Submenu{
      .title = labels.window,
      .items = {standard(minimize, "Minimize", "CmdOrCtrl+M"), standard(maximize, "Maximize")}});
  model.submenus.push_back(Submenu{
      .title = labels.help,
      .items = {custom("help-manual", labels.manual), custom("help-tutorial", labels.tutorial),
                separator(), custom("report-problem", labels.report_problem)}});
  return model;
}

// Compares exactly and with case, so "Settings" is not an id although "settings" is.
bool is_custom_id(std::string_view id) {
  return std::ranges::find(custom_ids, id) != custom_ids.end();
}

// Writes only the fields that matter for each kind: a separator has nothing but its kind, and a
// standard item gives its name under "item" instead of an id. accelerator_bound is not written, so
// the output does not tell a shown shortcut from a bound one.
json::Json to_json(const MenuModel& model) {
  json::Json submenus = json::Json::array();
  for (const auto& submenu : model.submenus) {
    json::Json items = json::Json::array();
    for (const auto& item : submenu.items) {
      json::Json entry = json::Json::object();
      switch (item.kind) {
        case ItemKind::separator:
          entry["kind"] = "separator";
          break;
        case ItemKind::custom:
          entry["kind"] = "custom";
          entry["id"] = item.id;
          entry["label"] = item.label;
          entry["accelerator"] = item.accelerator;
          entry["enabled"] = item.enabled;
          break;
        case ItemKind::standard:
          entry["kind"] = "standard";
          entry["item"] = standard_name(item.standard);
          entry["label"] = item.label;
          entry["accelerator"] = item.accelerator;
          break;
      }
      items.push_back(std::move(entry));
    }
    // A braced list of pairs that each start with a string becomes a JSON object, not an array of
    // arrays.
    submenus.push_back(json::Json{{"title", submenu.title}, {"items", std::move(items)}});
  }
  return submenus;
}

}  // namespace quelt::menu
