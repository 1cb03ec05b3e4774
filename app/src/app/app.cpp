#include "app/app.hpp"

#include <utility>

#include "commands/batch.hpp"
#include "commands/qc.hpp"
#include "commands/window.hpp"
#include "pool/pool.hpp"
#include "qc/qc.hpp"
#include "ship/ship.hpp"

namespace quelt::app {

AppContext make_context(shell::ShellPort& shell) {
  return AppContext{.shell = shell,
                    .analysis_cache = std::make_shared<qc::AnalysisCache>(),
                    .ship_session = std::make_shared<ship::ShipSession>()};
}

void register_commands(dispatch::Dispatcher& dispatcher, AppContext& context) {
  // A subsystem adds one line: its registration function, beside its commands.
  commands::register_qc_commands(dispatcher, context.shell, context.analysis_cache);
  commands::register_batch_commands(dispatcher, context.shell, context.analysis_cache);
  commands::register_window_commands(dispatcher, context.shell);
  ship::register_ship_commands(dispatcher, context.shell, context.ship_session,
                               context.analysis_cache);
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
