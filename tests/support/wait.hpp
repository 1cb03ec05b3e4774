// Waiting in tests for something another thread or process does, without betting on how long it
// takes: the condition is asked again every few milliseconds until it holds or the deadline
// passes. The deadline only bounds a test that fails; a passing one returns as soon as it can.
#pragma once

#include <chrono>
#include <functional>

namespace quelt::test {

// Long enough for a step that takes milliseconds on an idle machine to finish on one whose load
// is forty times its cores.
inline constexpr std::chrono::seconds load_deadline{60};

// Whether `predicate` became true before `deadline` from now passed. It is asked at once, then
// every 5 ms, and once more at the deadline.
bool wait_until(const std::function<bool()>& predicate,
                std::chrono::steady_clock::duration deadline = load_deadline);

}  // namespace quelt::test
