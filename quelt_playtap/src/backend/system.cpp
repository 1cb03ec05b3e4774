/*
 * Backs the run's clock and console interfaces with Linux calls and turns uname(2) into the
 * sidecar's system description; the objects hold no state, so their calls need no set-up or order.
 */
#include "backend/system.hpp"

#include <cerrno>
#include <charconv>
#include <ctime>

#include <sys/utsname.h>

#include "playtap/protocol.hpp"
#include "playtap/tap.hpp"

namespace quelt::backend {

double MonotonicClock::now_secs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void MonotonicClock::sleep(double seconds) {
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(seconds);
  wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
  // A signal cuts the wait short and leaves the time still due in `wait`, so the loop resumes with
  // the remainder, not the full time.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
  }
}

void StdConsole::out(std::string_view text) {
  playtap::write_all(1, text.data(), text.size());
}

void StdConsole::err(std::string_view text) {
  playtap::write_all(2, text.data(), text.size());
}

std::string kernel_description() {
  utsname names{};
  if (uname(&names) != 0) return playtap::os_description(0, 0, 0, {});
  // "6.1.0-18-amd64" gives 6, 1 and 0; a missing part reads 0.
  int parts[3] = {0, 0, 0};
  const char* at = names.release;
  const char* end = at + std::char_traits<char>::length(names.release);
  // A part with no number keeps its 0: "6.1-rc3" gives 6 and 1, then stops at the dash.
  for (int& part : parts) {
    const auto [next, error] = std::from_chars(at, end, part);
    if (error != std::errc()) break;
    at = next;
    if (at == end || *at != '.') break;
    ++at;
  }
  return playtap::os_description(parts[0], parts[1], parts[2],
                                 std::span<const char>(names.version, sizeof names.version));
}

}  // namespace quelt::backend
