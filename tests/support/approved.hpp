// Approved texts: a test writes what the code gives and compares it with a file committed beside
// the test. With QUELT_APPROVE=1 in the environment the file is written from what the code gives
// instead (and the test is reported as skipped): review its diff before committing it.
#pragma once

#include <string_view>

namespace quelt::test {

// `relative_path` is below the source tree, e.g. "quelt-qc-core/tests/approved/x.json".
void expect_approved(std::string_view relative_path, std::string_view received);

}  // namespace quelt::test
