// The QC screen's commands for one file.
#pragma once

#include <string_view>

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"

namespace quelt::commands {

// True when `path` names a folder, symbolic links followed; false for a file, a missing or
// broken path and any failure to examine it.
bool path_is_dir(std::string_view path);

// `path_is_dir` {path: text} → boolean.
dispatch::Answer path_is_dir_command(const dispatch::Args& args);

}  // namespace quelt::commands
