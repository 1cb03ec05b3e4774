/*
 * Answers the two update commands and carries one found release from a check to an install. A
 * check notes the gate's install generation, asks the updater service for a release and stores the
 * result in the session. An install claims the gate, takes that release out by its exact version,
 * passes it to a new updater service and then restarts the program. The generation has to be read
 * before the check starts, because the session compares it when it stores the result.
 */
#include "updater/updater.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "text/utf8.hpp"
#include "updater/version.hpp"

namespace quelt::updater {
namespace {

// The calendar date of an RFC 3339 time, in the time's own offset.
std::optional<std::string> date_of(const std::optional<std::string>& time) {
  if (!time || time->size() < 10) return std::nullopt;
  const std::string_view date = std::string_view(*time).substr(0, 10);
  for (std::size_t i = 0; i < date.size(); ++i) {
    const bool digit = date[i] >= '0' && date[i] <= '9';
    // Indexes 4 and 7 must be dashes and the other eight digits: "2024-05-01T09:00:00Z" gives
    // "2024-05-01", while "2024/05/01" gives nothing. Only the shape is tested, not the month or
    // day range.
    if ((i == 4 || i == 7) ? date[i] != '-' : !digit) return std::nullopt;
  }
  return std::string(date);
}

// A package version that does not parse is passed on as it stands instead of failing the command.
std::string running_version(const shell::ShellPort& shell) {
  const std::string version = shell.package_info().version;
  const auto parsed = parse_version(version);
  return parsed ? to_string(*parsed) : version;
}

}  // namespace

bool UpdateSession::store(std::uint64_t generation, std::optional<Update> found) {
  auto pending = pending_.lock();
  // Asked while the session's lock is held, so no take can slip in between this test and the
  // assignment. An empty `found` is stored too, which clears an older pending update.
  if (gate_.install_began_since(generation)) return false;
  *pending = std::move(found);
  return true;
}

std::optional<Update> UpdateSession::take(std::string_view version) {
  auto pending = pending_.lock();
  if (!*pending || (*pending)->version != version) return std::nullopt;
  // The exchange leaves the session empty; moving out of the optional alone would leave it engaged
  // with a moved-from update. A version mismatch above leaves the pending update in place.
  return std::exchange(*pending, std::nullopt);
}

std::optional<Update> UpdateSession::pending() {
  return *pending_.lock();
}

std::string info_from(std::string_view current_version, const std::optional<Update>& update) {
  json::Json info = json::Json::object();
  info["available"] = update.has_value();
  info["currentVersion"] = current_version;
  // The three optional fields start as null, so the page finds every key even when there is no
  // update.
  info["version"] = nullptr;
  info["notes"] = nullptr;
  info["date"] = nullptr;
  if (update) {
    info["version"] = update->version;
    // Notes that trim to nothing stay null; other notes go out untrimmed.
    if (update->notes && !text::trim(*update->notes).empty()) info["notes"] = *update->notes;
    if (const auto date = date_of(update->pub_date)) info["date"] = *date;
  }
  return info.dump();
}

std::string progress_json(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  json::Json progress = json::Json::object();
  progress["downloaded"] = downloaded;
  progress["total"] = total ? json::Json(*total) : json::Json(nullptr);
  return progress.dump();
}

dispatch::Answer update_check_command(shell::ShellPort& shell, const UpdateDeps& deps) {
  // Refuses early to spare a pointless check; an install that begins later is caught by the
  // generation when storing.
  if (deps.gate.is_installing()) return dispatch::error_answer(run_gate::installing_code);
  const std::uint64_t generation = deps.gate.install_generation();
  const std::string current = running_version(shell);
  auto updater = deps.make_updater(check_timeout);
  if (!updater) return dispatch::error_answer(updater.error());
  auto found = (*updater)->check();
  if (!found) return dispatch::error_answer(found.error());
  // Built before the update is moved into the session, since it reads the same object.
  std::string info = info_from(current, *found);
  if (!deps.session->store(generation, std::move(*found))) {
    return dispatch::error_answer(run_gate::installing_code);
  }
  return dispatch::json_text_answer(std::move(info));
}

dispatch::Answer update_install_command(shell::ShellPort& shell, const UpdateDeps& deps,
                                        const dispatch::Args& args) {
  auto version = args.text("version");
  if (!version) return std::move(version.error());
  // Released on every way out but a successful restart.
  auto claim = deps.gate.begin_install();
  if (!claim) return dispatch::error_answer(claim.error());
  // Taken only after the claim succeeded, so a refused install leaves the pending update for a
  // later try. From here on the update is out of the session, and a failure below does not put it
  // back: the next try needs a new check.
  auto taken = deps.session->take(*version);
  if (!taken) return dispatch::error_answer(none_pending_code);
  Update update = std::move(*taken);
  // The service is built with the check's timeout, so the download's own limit travels with the
  // update.
  update.download_timeout = download_timeout;
  auto updater = deps.make_updater(check_timeout);
  if (!updater) return dispatch::error_answer(updater.error());
  std::uint64_t downloaded = 0;
  // Turns chunk sizes into a running sum: chunks of 4000 and 6000 out of 10000 report 4000, then
  // 10000. It refers to locals of this call, so it must not be called after this function returns.
  const ChunkFn on_chunk = [&shell, &downloaded](std::uint64_t chunk,
                                                 std::optional<std::uint64_t> total) {
    downloaded += chunk;
    try {
      shell.emit("update-progress", progress_json(downloaded, total));
    } catch (const std::exception&) {
      // A page that cannot be told about progress does not stop the download.
    }
  };
  if (auto installed = (*updater)->download_and_install(update, on_chunk); !installed) {
    return dispatch::error_answer(installed.error());
  }
  // An error answer even though the install succeeded, because this line only yields a value when
  // the restart failed.
  return dispatch::error_answer(restart_after_install(shell, std::move(*claim)));
}

std::string restart_after_install(shell::ShellPort& shell,
                                  [[maybe_unused]] run_gate::InstallClaim claim) {
  // The claim stays held through the restart and goes with this call when the restart failed.
  const Error failure = shell.restart();
  return fmt::format("the update was installed, but QUELT QC could not restart: {}",
                     failure.text());
}

UpdaterFactory build_updater_factory(shell::ShellPort& shell) {
  // The executable path and running version are looked up on each call, not when the factory is
  // built. `shell` is held by reference and must outlive the factory.
  return [&shell](std::chrono::seconds timeout)
             -> std::expected<std::shared_ptr<UpdaterService>, std::string> {
    auto executable = shell.executable_path();
    if (!executable) return std::unexpected(executable.error().text());
    return make_http_updater(build_settings(), running_version(shell),
                             shell::install_folder(*executable), timeout);
  };
}

void register_update_commands(dispatch::Dispatcher& dispatcher, shell::ShellPort& shell,
                              UpdateDeps deps) {
  // Each handler copies `deps`, but the copies share one session and refer to the same gate. The
  // gate and `shell` must outlive the handlers.
  dispatcher.add("update_check", [&shell, deps](const dispatch::Args&) {
    return update_check_command(shell, deps);
  });
  dispatcher.add("update_install", [&shell, deps](const dispatch::Args& args) {
    return update_install_command(shell, deps, args);
  });
}

}  // namespace quelt::updater
