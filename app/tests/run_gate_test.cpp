// The run gate: slots of every kind against the install claim, and the install generation.
#include "run_gate/run_gate.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace quelt::run_gate {
namespace {

constexpr RunKind all_kinds[] = {RunKind::encode_check, RunKind::ship};

TEST(RunGate, AnySlotMakesTheInstallBusyUntilItIsReleased) {
  for (const RunKind kind : all_kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    RunGate gate;
    {
      auto first = gate.begin(kind);
      ASSERT_TRUE(first.has_value());
      auto second = gate.begin(kind);  // a session's own rule decides whether two may run
      ASSERT_TRUE(second.has_value());
      EXPECT_EQ(gate.held(kind), 2u);
      for (const RunKind other : all_kinds) {
        if (other != kind) {
          EXPECT_EQ(gate.held(other), 0u);
        }
      }
      { const Slot gone = std::move(*first); }
      EXPECT_EQ(gate.held(kind), 1u);
      EXPECT_EQ(gate.begin_install().error(), busy_code);
      EXPECT_FALSE(gate.is_installing());
    }
    EXPECT_EQ(gate.held(kind), 0u);
    EXPECT_TRUE(gate.begin_install().has_value());
  }
}

TEST(RunGate, NoSlotWhileAnInstallHoldsTheClaim) {
  RunGate gate;
  {
    auto claim = gate.begin_install();
    ASSERT_TRUE(claim.has_value());
    EXPECT_TRUE(gate.is_installing());
    for (const RunKind kind : all_kinds) {
      SCOPED_TRACE(static_cast<int>(kind));
      EXPECT_EQ(gate.begin(kind).error(), update_installing);
      EXPECT_EQ(gate.held(kind), 0u);
    }
    EXPECT_EQ(gate.begin_install().error(), installing_code);
  }
  EXPECT_FALSE(gate.is_installing());
  EXPECT_TRUE(gate.begin(RunKind::ship).has_value());
}

TEST(RunGate, EveryGrantedClaimRaisesTheGenerationButNoRefusalDoes) {
  RunGate gate;
  const std::uint64_t start = gate.install_generation();
  EXPECT_FALSE(gate.install_began_since(start));
  {
    const auto slot = gate.begin(RunKind::encode_check);
    EXPECT_EQ(gate.begin_install().error(), busy_code);
  }
  EXPECT_EQ(gate.install_generation(), start);  // the busy refusal took nothing
  EXPECT_FALSE(gate.install_began_since(start));

  const std::uint64_t before_claim = gate.install_generation();
  auto claim = gate.begin_install();
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(gate.begin_install().error(), installing_code);
  EXPECT_EQ(gate.install_generation(), before_claim + 1);
  // While the claim is held, even the generation read during it does not let a check store.
  EXPECT_TRUE(gate.install_began_since(gate.install_generation()));
}

TEST(RunGate, AMovedSlotOrClaimReleasesOnceFromItsNewOwner) {
  RunGate gate;
  Slot kept;
  {
    auto slot = gate.begin(RunKind::ship);
    ASSERT_TRUE(slot.has_value());
    Slot moved = std::move(*slot);
    kept = std::move(moved);
  }  // the moved-from slots gave nothing back
  EXPECT_EQ(gate.held(RunKind::ship), 1u);
  auto other = gate.begin(RunKind::encode_check);
  ASSERT_TRUE(other.has_value());
  kept = std::move(*other);  // the assigned-over slot is released, the moved one taken over
  EXPECT_EQ(gate.held(RunKind::ship), 0u);
  EXPECT_EQ(gate.held(RunKind::encode_check), 1u);
  kept.reset();
  EXPECT_EQ(gate.held(RunKind::encode_check), 0u);

  InstallClaim claim;
  {
    auto claimed = gate.begin_install();
    ASSERT_TRUE(claimed.has_value());
    claim = std::move(*claimed);
  }
  EXPECT_TRUE(gate.is_installing());
  claim.reset();
  EXPECT_FALSE(gate.is_installing());
}

}  // namespace
}  // namespace quelt::run_gate
