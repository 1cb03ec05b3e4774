/*
 * Compares a text byte for byte with a file under the source tree, or overwrites that file when
 * the environment asks for it. ASSERT_TRUE and GTEST_SKIP return from this function only, so the
 * calling test runs on after them.
 */
#include "support/approved.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace quelt::test {

void expect_approved(std::string_view relative_path, std::string_view received) {
  const std::filesystem::path path = std::filesystem::path(QUELT_SOURCE_DIR) / relative_path;
  const char* approve = std::getenv("QUELT_APPROVE");
  if (approve != nullptr && std::string_view(approve) == "1") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << received;
    // Closing flushes the buffer, so the check below also catches a write that fails late.
    out.close();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    GTEST_SKIP() << "rewrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no approved text at " << path
                         << " (QUELT_APPROVE=1 writes it from what the code gives)";
  std::ostringstream approved;
  approved << in.rdbuf();
  EXPECT_EQ(std::string(received), approved.str())
      << "the text differs from " << path << " (QUELT_APPROVE=1 rewrites it)";
}

}  // namespace quelt::test
