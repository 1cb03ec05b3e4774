#include "app/app.hpp"

#include <utility>

#include "commands/qc.hpp"

namespace quelt::app {

AppContext make_context(shell::ShellPort& shell) {
  return AppContext{.shell = shell};
}

void register_commands(dispatch::Dispatcher& dispatcher, AppContext& /*context*/) {
  dispatcher.add("list_specs", commands::list_specs_command);
  dispatcher.add("path_is_dir", commands::path_is_dir_command);
}

dispatch::TaskSpawner pool_spawner(pool::ThreadPool& pool) {
  // The dispatcher answers from inside the task, so the future is not needed.
  return [&pool](std::function<void()> task) { pool.submit(std::move(task)); };
}

Backend::Backend(shell::ShellPort& shell, dispatch::TaskSpawner spawn)
    : context(make_context(shell)), dispatcher(std::move(spawn)) {
  register_commands(dispatcher, context);
}

}  // namespace quelt::app
