// The install claim around a restart.
#include "updater/updater.hpp"

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "run_gate/run_gate.hpp"
#include "support/temp_dir.hpp"

namespace quelt::updater {
namespace {

// `FakeShell` reports a failed restart. The claim is moved into `restart_after_install`, so it
// must be given up by the time that returns, or later installs would be refused.
TEST(RestartAfterInstall, AFailedRestartReleasesTheClaim) {
  const test::TempDir temp;
  test::FakeShell shell(temp.path());
  run_gate::RunGate gate;
  bool installing_during_restart = false;
  // Samples the gate from inside the restart, the moment at which the claim must still be held.
  shell.on_restart([&] { installing_during_restart = gate.is_installing(); });
  auto claim = gate.begin_install();
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(restart_after_install(shell, std::move(*claim)),
            "the update was installed, but QUELT QC could not restart: exec failed");
  EXPECT_EQ(shell.restarts(), 1);
  EXPECT_TRUE(installing_during_restart);
  EXPECT_FALSE(gate.is_installing());
  EXPECT_TRUE(gate.begin_install().has_value());  // a later install is not refused
}

}  // namespace
}  // namespace quelt::updater
