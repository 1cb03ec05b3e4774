// The install flag around a restart.
#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "support/temp_dir.hpp"
#include "updater/install_flag.hpp"

namespace quelt::updater {
namespace {

TEST(InstallFlag, OneClaimAtATimeAndEveryClaimRaisesTheGeneration) {
  const auto generation = install_generation.load();
  ASSERT_TRUE(claim_install());
  EXPECT_FALSE(claim_install());
  EXPECT_EQ(install_generation.load(), generation + 1);
  release_install();
  EXPECT_FALSE(installing.load());
}

TEST(InstallFlag, AFailedRestartClearsTheFlag) {
  const test::TempDir temp;
  test::FakeShell shell(temp.path());
  ASSERT_TRUE(claim_install());
  EXPECT_EQ(restart_after_install(shell),
            "the update was installed, but QUELT QC could not restart: exec failed");
  EXPECT_EQ(shell.restarts(), 1);
  EXPECT_FALSE(installing.load());
  EXPECT_TRUE(claim_install());  // a later install is not refused
  release_install();
}

}  // namespace
}  // namespace quelt::updater
