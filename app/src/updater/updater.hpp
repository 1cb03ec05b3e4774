// The update commands: `update_check` keeps a newer release as the pending update of the
// session, `update_install` takes it, downloads it with "update-progress" events, has it
// verified and installed, and restarts the program. The run gate keeps installs and long runs
// apart; its install generation keeps a check that overlapped an install from storing its
// result.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "locking/recovering_mutex.hpp"
#include "run_gate/run_gate.hpp"
#include "shell/shell.hpp"
#include "updater/service.hpp"

namespace quelt::updater {

inline constexpr std::string_view none_pending_code = "update:none-pending";

// The managed state: the release the last accepted check found, if any. A failure inside its
// lock drops it; the next check finds it again.
class UpdateSession {
 public:
  explicit UpdateSession(run_gate::RunGate& gate) : gate_(gate) {}

  // Replaces the pending update with `found` when no install holds the gate's claim and none
  // has claimed it since `generation` was read; false otherwise (the session is unchanged).
  bool store(std::uint64_t generation, std::optional<Update> found);
  // Takes the pending update out when its version is exactly `version`.
  std::optional<Update> take(std::string_view version);
  std::optional<Update> pending();

 private:
  run_gate::RunGate& gate_;
  locking::RecoveringMutex<std::optional<Update>> pending_{"update session"};
};

// The answer of `update_check`: {available, currentVersion, version, notes, date}.
std::string info_from(std::string_view current_version, const std::optional<Update>& update);

// {downloaded, total} of "update-progress".
std::string progress_json(std::uint64_t downloaded, std::optional<std::uint64_t> total);

struct UpdateDeps {
  std::shared_ptr<UpdateSession> session;
  run_gate::RunGate& gate;
  UpdaterFactory make_updater;
};

dispatch::Answer update_check_command(shell::ShellPort& shell, const UpdateDeps& deps);
dispatch::Answer update_install_command(shell::ShellPort& shell, const UpdateDeps& deps,
                                        const dispatch::Args& args);

// After a successful install: restarts the program, which does not return when it succeeds.
// When the restart fails, `claim` is released, so that neither runs nor a later install are
// refused forever, and the error text is returned.
std::string restart_after_install(shell::ShellPort& shell, run_gate::InstallClaim claim);

// The updater of this build: its settings, the running version and the install folder above
// the executable's bin/.
UpdaterFactory build_updater_factory(shell::ShellPort& shell);

void register_update_commands(dispatch::Dispatcher& dispatcher, shell::ShellPort& shell,
                              UpdateDeps deps);

}  // namespace quelt::updater
