#include "locking/recovering_mutex.hpp"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::locking {
namespace {

TEST(RecoveringMutex, NormalReleaseKeepsTheValue) {
  RecoveringMutex<std::vector<int>> rows;
  rows.lock()->push_back(1);
  rows.lock()->push_back(2);
  EXPECT_EQ(*rows.lock(), (std::vector<int>{1, 2}));
}

// What a state keeps across a failure: a counter that must never go back, while its contents
// start afresh.
struct Counted {
  int generation = 0;
  std::vector<int> rows;
};

TEST(RecoveringMutex, ReleaseDuringAnExceptionRecoversTheValueForTheNextHolder) {
  struct Case {
    const char* name;
    RecoveringMutex<Counted>::Recover recover;
    Counted expected;
  };
  const Case cases[] = {
      {"started afresh by default", RecoveringMutex<Counted>::start_afresh, Counted{}},
      {"by the owner's recovery", [](Counted& value) noexcept { value.rows.clear(); },
       Counted{.generation = 1, .rows = {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveringMutex<Counted> state(c.recover);
    try {
      auto guard = state.lock();
      guard->generation = 1;
      guard->rows.push_back(1);
      throw std::runtime_error("failed half way");
    } catch (const std::runtime_error&) {
    }
    // The lock is free again and the value is what the recovery left.
    auto next = state.lock();
    EXPECT_EQ(next->generation, c.expected.generation);
    EXPECT_EQ(next->rows, c.expected.rows);
  }
}

// A lock taken and released inside a destructor that runs during unwinding has seen no failure
// of its own.
struct LocksWhileUnwinding {
  RecoveringMutex<int>& mutex;
  ~LocksWhileUnwinding() { *mutex.lock() = 7; }
};

TEST(RecoveringMutex, LockTakenDuringUnwindingKeepsItsValue) {
  RecoveringMutex<int> value;
  try {
    const LocksWhileUnwinding locker{value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(*value.lock(), 7);
}

}  // namespace
}  // namespace quelt::locking
