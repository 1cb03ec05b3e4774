// quelt-qc-gui without options: the application window (GTK 3 + WebKitGTK 4.1).
#pragma once

#include "startup/startup.hpp"

namespace quelt::window {

// Opens the main window and runs until the last window is closed or Quit is chosen. Without a
// display it ends with status 101 and says to use --serve. Does not return.
[[noreturn]] void run(const startup::AppConfig& config);

}  // namespace quelt::window
