// The backend every host runs: the application context, the registration of the commands and
// the dispatcher wired to them.
#pragma once

#include <cstddef>
#include <memory>

#include "dispatch/dispatcher.hpp"

namespace quelt::encode {
class EncodeSession;
}
namespace quelt::pool {
class ThreadPool;
}
namespace quelt::qc {
class AnalysisCache;
}
namespace quelt::shell {
class ShellPort;
}

namespace quelt::app {

// The shell port and the managed states that command bodies share, in the order they are
// created: the encode session, the analysis cache. Each state lives behind a shared handle from
// start-up until the process ends, and a body that hands work to a worker copies the handle. A
// subsystem that needs a state of its own adds it here as one more handle, creates it in
// `make_context` and passes it to its registration function.
struct AppContext {
  shell::ShellPort& shell;
  std::shared_ptr<encode::EncodeSession> encode_session;
  std::shared_ptr<qc::AnalysisCache> analysis_cache;
};

// Builds the context with every managed state in its initial value.
AppContext make_context(shell::ShellPort& shell);

// Registers the body of every command that exists in this build: each subsystem's own
// registration function (in commands/), given only the states it uses.
void register_commands(dispatch::Dispatcher& dispatcher, AppContext& context);

// The task runtime of a host. Task bodies may block for minutes (a long measurement, a child
// process) and no body waits on another task, so the pool only needs to be wide enough for what
// runs at once.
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
