// Programs the tests run, such as ffmpeg, found the way a shell finds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::test {

// The first executable file of that name in the folders of PATH, or an empty path.
std::filesystem::path find_on_path(std::string_view program);

// Runs the program `argv[0]` (a path) with the arguments that follow, its standard streams
// shared with the test, and waits for it; its exit code, or -1 when it could not run or was
// killed.
int run_program(const std::vector<std::string>& argv);

// The id of a process that has ended and been reaped: what a file named after a killed run
// carries.
std::uint32_t ended_process_id();

}  // namespace quelt::test
