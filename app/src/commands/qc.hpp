// The QC screen's commands for one file.
#pragma once

#include <string_view>

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"

namespace quelt::commands {

// `list_specs` → the delivery-spec catalogue as rows, in catalogue order. Never fails.
dispatch::Answer list_specs_command(const dispatch::Args& args);

// True when `path` names a folder, symbolic links followed; false for a file, a missing or
// broken path and any failure to examine it.
bool path_is_dir(std::string_view path);

// `path_is_dir` {path: text} → boolean.
dispatch::Answer path_is_dir_command(const dispatch::Args& args);

}  // namespace quelt::commands
