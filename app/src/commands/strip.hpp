// The strip tool's commands: which silent object tracks of an ADM master can go, and a verified
// copy of the master without them.
#pragma once

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"

namespace quelt::commands {

// `strip_plan` {path} → the removal plan. A master with no object track flagged as silent
// answers the empty plan (no removable and no kept tracks); every other failure its full text.
dispatch::Answer strip_plan_command(const dispatch::Args& args);

// `strip_silent_objects` {path, out} → the strip report, or the full text of any failure
// ("nothing to remove" included). The source is never written, `out` never replaced.
dispatch::Answer strip_silent_objects_command(const dispatch::Args& args);

void register_strip_commands(dispatch::Dispatcher& dispatcher);

}  // namespace quelt::commands
