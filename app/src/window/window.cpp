/*
 * Starts GTK, shows the main window and stays in the GTK main loop until the last window closes,
 * then ends the process; when GTK cannot start, the error tells a display that was never set from
 * one that cannot be opened.
 */
#include "window/window.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "window/host.hpp"

namespace quelt::window {

namespace {

Error no_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset.
  const bool none_set =
      (x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0');
  return Error(fmt::format(
      "{}; start it with --serve to use QUELT QC in a browser instead",
      none_set ? "there is no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                 "is set)"
               : "the display cannot be opened"));
}

}  // namespace

void run(const startup::AppConfig& config) {
  if (!gtk_init_check(nullptr, nullptr)) startup::exit_run_failed(no_display());
  {
    WindowHost host(HostOptions{.package = config.package,
                                .assets = config.assets,
                                .dev_server = config.dev_server,
                                .launcher = nullptr});
    host.on_last_window_closed([] { gtk_main_quit(); });
    host.show_main_window();
    gtk_main();
    // Tasks still running are abandoned with the process, as in the other hosts.
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no destructors, so `host` is never torn down, and it need not flush stdio, hence
    // the flushes first.
    std::_Exit(0);
  }
}

}  // namespace quelt::window
