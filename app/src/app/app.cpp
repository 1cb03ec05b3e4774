#include "app/app.hpp"

#include <utility>

#include "commands/batch.hpp"
#include "commands/qc.hpp"
#include "commands/window.hpp"
#include "ship/ship.hpp"

namespace quelt::app {

AppContext make_context(shell::ShellPort& shell) {
  return AppContext{.shell = shell,
                    .analysis_cache = std::make_shared<qc::AnalysisCache>(),
                    .ship_session = std::make_shared<ship::ShipSession>()};
}

void register_commands(dispatch::Dispatcher& dispatcher, AppContext& context) {
  using dispatch::Args;
  shell::ShellPort& shell = context.shell;
  dispatcher.add("list_specs", commands::list_specs_command);
  dispatcher.add("path_is_dir", commands::path_is_dir_command);
  dispatcher.add("check_file", [cache = context.analysis_cache](const Args& args) {
    return commands::check_file_command(qc::core_engine(), *cache, args);
  });
  dispatcher.add("export_report", [&shell](const Args& args) {
    return commands::export_report_command(qc::core_engine(), qc::no_encode_sections, shell, args);
  });
  dispatcher.add("batch_dir", [cache = context.analysis_cache](const Args& args) {
    return commands::batch_dir_command(*cache, args);
  });
  dispatcher.add("export_batch_report", [&shell](const Args& args) {
    return commands::export_batch_report_command(shell, args);
  });
  dispatcher.add("apply_menu",
                 [&shell](const Args& args) { return commands::apply_menu_command(shell, args); });
  dispatcher.add("open_manual",
                 [&shell](const Args& args) { return commands::open_manual_command(shell, args); });
  dispatcher.add("bug_report_metadata",
                 [&shell](const Args&) { return commands::bug_report_metadata_command(shell); });
  dispatcher.add(
      "background_set",
      [&shell, tool = background::tool_beside(shell.executable_path())](const Args& args) {
        return commands::background_set_command(shell, tool, std::chrono::system_clock::now, args);
      });
  dispatcher.add("background_get",
                 [&shell](const Args&) { return commands::background_get_command(shell); });
  dispatcher.add("background_clear",
                 [&shell](const Args&) { return commands::background_clear_command(shell); });
  ship::register_ship_commands(dispatcher, shell, context.ship_session, context.analysis_cache);
}

dispatch::TaskSpawner pool_spawner(pool::ThreadPool& pool) {
  // The dispatcher answers from inside the task, so the future is not needed.
  return [&pool](std::function<void()> task) { pool.submit(std::move(task)); };
}

Backend::Backend(shell::ShellPort& shell, dispatch::TaskSpawner spawn,
                 dispatch::TaskSpawner offload)
    : context(make_context(shell)), dispatcher(std::move(spawn), std::move(offload)) {
  register_commands(dispatcher, context);
}

}  // namespace quelt::app
