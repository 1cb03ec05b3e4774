// The window host: the main window with the native menu bar and the page served from the
// embedded assets on the app's own scheme (quelt://localhost/), or in a development build from
// the front end's development server, the manual window, the page
// bridge with reply, events in emission order, file drops, dialogs and the opener. Every GTK and
// WebKit call happens on the thread that created the host (the GTK main thread).
//
// Safety: only our own assets or the development server (main window) and the installed viewer
// page (manual window) are ever loaded; any other navigation is refused, web, mail and telephone
// links go to the default application through the opener's checks, and the bridge answers only
// those two pages. Shell services (dialogs, opener, application name) are for the main window
// alone.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assets/assets.hpp"
#include "dispatch/dispatcher.hpp"
#include "opener/opener.hpp"
#include "shell/shell.hpp"

namespace quelt::window {

inline constexpr std::string_view app_scheme = "quelt";
inline constexpr std::string_view app_origin = "quelt://localhost";

struct HostOptions {
  shell::PackageInfo package;
  assets::Table assets;
  // A development build's page origin ("http://localhost:1421"), which the main window loads in
  // place of the assets; empty in other builds.
  std::string dev_server{};
  // Starts the default application for an already checked target; the desktop's own when none
  // is given (tests record instead).
  std::unique_ptr<opener::Launcher> launcher;
};

class WindowHost {
 public:
  // GTK must be initialised. Builds the backend; shows nothing yet.
  explicit WindowHost(HostOptions options);
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;
  // Destroys the windows. Tasks still running finish first.
  ~WindowHost();

  // Creates the main window with the English menu and loads the page.
  void show_main_window();

  // Called once no window is left.
  void on_last_window_closed(std::function<void()> callback);

  shell::ShellPort& shell();
  const dispatch::Dispatcher& dispatcher() const;

  // For tests: the window and web view of a label, and the menu item of a custom id.
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  GtkMenuItem* menu_item(std::string_view id) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt::window
