/*
 * Polls on the caller's thread. The clock is read only between calls, so a slow predicate can hold
 * the wait past its deadline.
 */
#include "support/wait.hpp"

#include <thread>

namespace quelt::test {

bool wait_until(const std::function<bool()>& predicate,
                std::chrono::steady_clock::duration deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= until) return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quelt::test
