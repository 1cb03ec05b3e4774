/*
 * Turns a menu model into GTK widgets and routes their activation back to two callbacks, one for
 * custom items by id and one for standard items. build_menu_bar walks the submenus and has
 * build_item make each entry, which uses parse_accelerator for its shortcut. The MenuActions
 * passed in must outlive the bar, as the items keep a pointer to it.
 */
#include "window/menu_bar.hpp"

namespace quelt::window {

namespace {

// Holds a copy of the item, so the model can go after the bar is built. It is freed with the
// signal's closure when the widget goes.
struct Activation {
  const MenuActions* actions;
  menu::MenuItem item;
};

void on_activate(GtkMenuItem* /*widget*/, gpointer data) {
  const auto* activation = static_cast<const Activation*>(data);
  if (activation->item.kind == menu::ItemKind::custom) {
    if (activation->actions->custom) activation->actions->custom(activation->item.id);
  } else if (activation->actions->standard) {
    activation->actions->standard(activation->item.standard);
  }
}

void free_activation(gpointer data, GClosure* /*closure*/) {
  delete static_cast<Activation*>(data);
}

GtkWidget* build_item(const menu::MenuItem& item, GtkAccelGroup* accelerators,
                      const MenuActions& actions) {
  if (item.kind == menu::ItemKind::separator) return gtk_separator_menu_item_new();
  // Labels are used as given: no mnemonic underscores are read in them.
  GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
  gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                        new Activation{.actions = &actions, .item = item}, free_activation,
                        GConnectFlags(0));
  if (const auto accelerator = parse_accelerator(item.accelerator)) {
    // A bound accelerator activates the item from the keyboard. An unbound one is only drawn
    // beside the label, and the key press is left to whatever else handles it.
    if (item.accelerator_bound) {
      gtk_widget_add_accelerator(widget, "activate", accelerators, accelerator->key,
                                 accelerator->modifiers, GTK_ACCEL_VISIBLE);
    } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); GTK_IS_ACCEL_LABEL(label)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelerator->key, accelerator->modifiers);
    }
  }
  return widget;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Accelerator accelerator;
  int modifiers = 0;
  while (true) {
    // "CmdOrCtrl+Shift+S" splits at 9, then "Shift+S" at 5, leaving "S" as the key. "Ctrl++"
    // splits at 4 and leaves "+", where a search from position 1 finds nothing.
    const auto plus = text.find('+', 1);  // a key of "+" itself stays the key
    if (plus == std::string_view::npos) break;
    const auto part = text.substr(0, plus);
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
      modifiers |= GDK_CONTROL_MASK;
    } else if (part == "Shift") {
      modifiers |= GDK_SHIFT_MASK;
    } else if (part == "Alt") {
      modifiers |= GDK_MOD1_MASK;
    } else {
      return std::nullopt;
    }
    text.remove_prefix(plus + 1);
  }
  // Only one-character keys are known: "Ctrl+F5" leaves "F5" and "Ctrl+" leaves nothing, so both
  // give no accelerator.
  if (text.size() != 1) return std::nullopt;
  // Lower case, because GTK matches shortcuts by the lower-case key, with Shift carried in the
  // modifiers.
  accelerator.key = gdk_unicode_to_keyval(g_unichar_tolower(static_cast<gunichar>(text[0])));
  accelerator.modifiers = GdkModifierType(modifiers);
  return accelerator;
}

GtkWidget* build_menu_bar(const menu::MenuModel& model, GtkAccelGroup* accelerators,
                          const MenuActions& actions,
                          std::map<std::string, GtkMenuItem*, std::less<>>& items) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : model.submenus) {
    GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* list = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(list), accelerators);
    for (const auto& item : submenu.items) {
      GtkWidget* widget = build_item(item, accelerators, actions);
      // The bar owns the widget, so the entry is valid only while the bar exists. If an id occurs
      // twice, the later item is kept.
      if (item.kind == menu::ItemKind::custom) items[item.id] = GTK_MENU_ITEM(widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(list), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), list);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
  }
  return bar;
}

}  // namespace quelt::window
