// The update commands: `update_check` keeps a newer release as the pending update of the
// session, `update_install` takes it, downloads it with "update-progress" events, has it
// verified and installed, and restarts the program. The install flag (install_flag.hpp) keeps
// installs, encode runs and ship operations apart; its generation keeps a check that overlapped
// an install from storing its result.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "locking/poisonable_mutex.hpp"
#include "shell/shell.hpp"
#include "updater/service.hpp"

namespace quelt::encode_check {
class EncodeSession;
}
namespace quelt::ship {
class ShipSession;
}

namespace quelt::updater {

inline constexpr std::string_view installing_code = "update:installing";
inline constexpr std::string_view busy_code = "update:busy";
inline constexpr std::string_view none_pending_code = "update:none-pending";
inline constexpr std::string_view session_poisoned = "update session mutex";

// The managed state: the release the last accepted check found, if any.
class UpdateSession {
 public:
  // Replaces the pending update with `found` when no install holds the flag and none has
  // claimed it since `generation` was read; false otherwise (the session is unchanged).
  std::expected<bool, std::string> store(std::uint64_t generation, std::optional<Update> found);
  // Takes the pending update out when its version is exactly `version`.
  std::expected<std::optional<Update>, std::string> take(std::string_view version);
  std::expected<std::optional<Update>, std::string> pending();

 private:
  locking::PoisonableMutex<std::optional<Update>> pending_;
};

// The answer of `update_check`: {available, currentVersion, version, notes, date}.
std::string info_from(std::string_view current_version, const std::optional<Update>& update);

// {downloaded, total} of "update-progress".
std::string progress_json(std::uint64_t downloaded, std::optional<std::uint64_t> total);

struct UpdateDeps {
  std::shared_ptr<UpdateSession> session;
  std::shared_ptr<encode_check::EncodeSession> encode_session;  // may be empty: never running
  std::shared_ptr<ship::ShipSession> ship_session;              // may be empty: never running
  UpdaterFactory make_updater;
};

dispatch::Answer update_check_command(shell::ShellPort& shell, const UpdateDeps& deps);
dispatch::Answer update_install_command(shell::ShellPort& shell, const UpdateDeps& deps,
                                        const dispatch::Args& args);

// The updater of this build: its settings, the running version and the install folder above
// the executable's bin/.
UpdaterFactory build_updater_factory(shell::ShellPort& shell);

void register_update_commands(dispatch::Dispatcher& dispatcher, shell::ShellPort& shell,
                              UpdateDeps deps);

}  // namespace quelt::updater
