/*
 * Connects the window's features to the dispatcher. A body that needs arguments takes them before
 * it touches the feature, so a refused argument changes nothing; a feature's failure then becomes
 * an error text, and a command with no result of its own answers JSON null. The registered
 * closures hold the shell by reference, so it must outlive the dispatcher's use of them.
 */
#include "commands/window.hpp"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "manual/manual.hpp"
#include "menu/menu.hpp"
#include "metadata/metadata.hpp"
#include "updater/service.hpp"

namespace quelt::commands {

dispatch::Answer apply_menu_command(shell::ShellPort& shell, const dispatch::Args& args,
                                    bool updates_configured) {
  auto value = args.record("labels");
  if (!value) return std::move(value.error());
  // The record step only proves that the key is there, so the decoder can meet a value of any JSON
  // type, null included. Its description goes through refuse to get the usual wording for
  // `labels`.
  auto labels = menu::decode_labels(**value);
  if (!labels) return args.refuse("labels", labels.error());
  if (auto installed = shell.set_menu(menu::build_menu(*labels, updates_configured)); !installed) {
    return dispatch::error_answer(installed.error().text());
  }
  return dispatch::value_answer(nullptr);
}

dispatch::Answer open_manual_command(shell::ShellPort& shell, const dispatch::Args& args) {
  auto lang = args.text("lang");
  if (!lang) return std::move(lang.error());
  if (auto opened = manual::open_manual(shell, *lang); !opened) {
    return dispatch::error_answer(opened.error());
  }
  return dispatch::value_answer(nullptr);
}

dispatch::Answer bug_report_metadata_command(const shell::ShellPort& shell) {
  return dispatch::json_text_answer(metadata::to_json(metadata::bug_report_metadata(
      shell.package_info(), shell.executable_path(), metadata::system_os_release_files())));
}

dispatch::Answer background_set_command(const shell::ShellPort& shell,
                                        const background::ImageTool& tool,
                                        const background::Clock& clock,
                                        const dispatch::Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path.error());
  // The folder comes before the install step: when it cannot be had, the image tool is never
  // started.
  auto folder = background::appearance_dir(shell);
  if (!folder) return dispatch::error_answer(folder.error());
  auto installed = background::install(tool, *folder, *path, clock);
  if (!installed) return dispatch::error_answer(installed.error());
  return dispatch::json_text_answer(background::to_json(*installed));
}

dispatch::Answer background_get_command(const shell::ShellPort& shell) {
  auto bytes = background::get(shell);
  if (!bytes) return dispatch::error_answer(bytes.error());
  // The picture is moved into a raw byte answer, so it is neither copied here nor written as JSON.
  return dispatch::bytes_answer(std::move(*bytes));
}

dispatch::Answer background_clear_command(const shell::ShellPort& shell) {
  if (auto cleared = background::clear(shell); !cleared) {
    return dispatch::error_answer(cleared.error());
  }
  return dispatch::value_answer(nullptr);
}

void register_window_commands(dispatch::Dispatcher& dispatcher, shell::ShellPort& shell) {
  using dispatch::Args;
  // Whether updates are configured is asked once, at registration, and every later apply_menu call
  // uses that stored value.
  dispatcher.add("apply_menu",
                 [&shell, updates = updater::build_is_configured()](const Args& args) {
                   return apply_menu_command(shell, args, updates);
                 });
  dispatcher.add("open_manual",
                 [&shell](const Args& args) { return open_manual_command(shell, args); });
  dispatcher.add("bug_report_metadata",
                 [&shell](const Args&) { return bug_report_metadata_command(shell); });
  // The tool is also found once, at registration. The clock is handed over as the function itself,
  // so the time is not fixed at start-up.
  dispatcher.add(
      "background_set",
      [&shell, tool = background::tool_beside(shell.executable_path())](const Args& args) {
        return background_set_command(shell, tool, std::chrono::system_clock::now, args);
      });
  dispatcher.add("background_get", [&shell](const Args&) { return background_get_command(shell); });
  dispatcher.add("background_clear",
                 [&shell](const Args&) { return background_clear_command(shell); });
}

}  // namespace quelt::commands
