// The opener in the window: the desktop's default application for a checked target, through
// GIO (which asks the desktop portal inside a sandbox).
#pragma once

#include <string>

#include "opener/opener.hpp"

namespace quelt::window {

class GioLauncher final : public opener::Launcher {
 public:
  // A target that begins with "/" is a path (opened as its file URL); anything else a URL.
  std::expected<void, Error> launch(const std::string& target) override;
};

}  // namespace quelt::window
