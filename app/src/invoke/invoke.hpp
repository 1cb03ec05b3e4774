// quelt-qc-gui --invoke CMD 'JSON': one command through the dispatcher, for scripts and tests.
#pragma once

#include <ostream>
#include <string_view>

#include "dispatch/dispatcher.hpp"
#include "shell/shell.hpp"
#include "startup/startup.hpp"

namespace quelt::invoke {

// The shell port of a one-shot call: no page listens, so events go nowhere.
class InvokeShell final : public shell::HostShell {
 public:
  using HostShell::HostShell;
  void emit(std::string_view /*event*/, std::string /*payload_json*/) override {}
};

// Runs the call and waits for its answer: a value is printed as JSON on `out`, bytes as
// {"bytes":"<base64>"}; an error value is printed as JSON on `err`. Returns the exit status:
// 0 on success, 1 for an error answer, 2 when `args_json` is not a JSON object.
int run(const dispatch::Dispatcher& dispatcher, std::string_view command,
        std::string_view args_json, std::ostream& out, std::ostream& err);

// quelt-qc-gui --invoke: the whole one-shot run, returning the exit status of `run`.
int run_command(const startup::AppConfig& config, std::string_view command,
                std::string_view args_json);

}  // namespace quelt::invoke
