#include "locking/poisonable_mutex.hpp"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::locking {
namespace {

TEST(PoisonableMutex, NormalReleaseKeepsItUsable) {
  PoisonableMutex<int> counter(1);
  {
    auto guard = counter.lock();
    ASSERT_TRUE(guard.has_value());
    **guard += 1;
  }
  auto again = counter.lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 2);
  EXPECT_FALSE(counter.is_poisoned());
}

TEST(PoisonableMutex, ReleaseDuringAnExceptionPoisonsIt) {
  PoisonableMutex<std::vector<int>> rows;
  try {
    auto guard = rows.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->push_back(1);
    throw std::runtime_error("failed half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(rows.is_poisoned());
  EXPECT_FALSE(rows.lock().has_value());
  // A state that must stay usable still gets at the value, and the refusal does not keep the
  // mutex locked.
  auto forced = rows.lock_even_if_poisoned();
  EXPECT_EQ(forced->size(), 1U);
}

// A lock taken and released inside a destructor that runs during unwinding has seen no failure
// of its own.
struct LocksWhileUnwinding {
  PoisonableMutex<int>& mutex;
  ~LocksWhileUnwinding() {
    auto guard = mutex.lock();
    if (guard) **guard = 7;
  }
};

TEST(PoisonableMutex, LockTakenDuringUnwindingIsNotPoisonedByIt) {
  PoisonableMutex<int> value(0);
  try {
    const LocksWhileUnwinding locker{value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());
  auto guard = value.lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(**guard, 7);
}

}  // namespace
}  // namespace quelt::locking
