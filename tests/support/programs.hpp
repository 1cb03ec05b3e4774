// Programs the tests run, such as ffmpeg, found the way a shell finds them.
#pragma once

#include <filesystem>
#include <string_view>

namespace quelt::test {

// The first executable file of that name in the folders of PATH, or an empty path.
std::filesystem::path find_on_path(std::string_view program);

}  // namespace quelt::test
