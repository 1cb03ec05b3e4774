// The application context: the shell port and the managed states that command bodies share.
// Each state lives behind a shared handle from start-up until the process ends; a body that
// hands work to a worker copies the handle. The states are registered in this order as their
// subsystems provide them: the encode session, the analysis cache, the ship session, the update
// session, the album state (generation 0) and the M&E review state (id 0, not scanned).
#pragma once

#include <cstddef>
#include <memory>

#include "dispatch/dispatcher.hpp"
#include "pool/pool.hpp"
#include "qc/qc.hpp"
#include "shell/shell.hpp"
#include "ship/session.hpp"

namespace quelt::app {

struct AppContext {
  shell::ShellPort& shell;
  std::shared_ptr<qc::AnalysisCache> analysis_cache;
  std::shared_ptr<ship::ShipSession> ship_session;
};

// Builds the context with every managed state in its initial value.
AppContext make_context(shell::ShellPort& shell);

// Registers the body of every command that exists in this build.
void register_commands(dispatch::Dispatcher& dispatcher, AppContext& context);

// The task runtime of a host. Task bodies may block for minutes (album, encode, ship) and no
// body waits on another task, so the pool only needs to be wide enough for what runs at once.
inline constexpr std::size_t task_threads = 64;
dispatch::TaskSpawner pool_spawner(pool::ThreadPool& pool);

// What a host needs: the context and the dispatcher wired to it. The context must outlive
// every task the dispatcher started.
struct Backend {
  // `offload`: see Dispatcher; the window host gives its pool, the other hosts nothing.
  Backend(shell::ShellPort& shell, dispatch::TaskSpawner spawn, dispatch::TaskSpawner offload = {});
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  AppContext context;
  dispatch::Dispatcher dispatcher;
};

}  // namespace quelt::app
