// The test executable's entry point: GoogleTest's own, except that a run whose every selected test
// was skipped ends with the status named by QUELT_ALL_SKIPPED_STATUS when that is set. CTest runs
// a whole suite in one process and sets it to its skip status, so a suite that could not run here
// (no reference files) is reported as skipped, not as passed.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  const char* skipped_status = std::getenv("QUELT_ALL_SKIPPED_STATUS");
  const auto& run = *testing::UnitTest::GetInstance();
  if (status == 0 && skipped_status != nullptr && run.successful_test_count() == 0 &&
      run.skipped_test_count() > 0) {
    return std::stoi(skipped_status);
  }
  return status;
}
