// What the helper takes from Linux itself: the monotonic clock, the two standard streams and the
// kernel's version for the sidecar.
#pragma once

#include <string>
#include <string_view>

#include "playtap/run.hpp"

namespace quelt::backend {

class MonotonicClock final : public playtap::Clock {
 public:
  double now_secs() override;
  void sleep(double seconds) override;
};

// Writes straight to file descriptors 1 and 2, one write(2) per text.
class StdConsole final : public playtap::Console {
 public:
  void out(std::string_view text) override;
  void err(std::string_view text) override;
};

// The kernel release as "major.minor.patch" and its version text, from uname(2).
std::string kernel_description();

}  // namespace quelt::backend
