// A GtkMenuBar built from a MenuModel. "CmdOrCtrl" is Ctrl here. Custom items and the bound
// standard items answer through their accelerators; the editing items only show theirs, so
// that the page's text fields keep their own key handling.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "menu/menu.hpp"

namespace quelt::window {

struct MenuActions {
  std::function<void(const std::string& id)> custom;
  std::function<void(menu::StandardItem item)> standard;
};

struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

// "CmdOrCtrl+Shift+O" → o with Ctrl and Shift; nothing for a text it cannot read.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// The menu bar; `actions` must outlive it. The custom items are recorded by id in `items`.
GtkWidget* build_menu_bar(const menu::MenuModel& model, GtkAccelGroup* accelerators,
                          const MenuActions& actions,
                          std::map<std::string, GtkMenuItem*, std::less<>>& items);

}  // namespace quelt::window
