// The backend every host runs: the application context, the registration of the commands and
// the dispatcher wired to them.
#pragma once

#include <cstddef>
#include <memory>

#include "commands/album.hpp"
#include "dispatch/dispatcher.hpp"

namespace quelt::commands {
class ReviewState;
}  // namespace quelt::commands
namespace quelt::encode_check {
class EncodeSession;
}
namespace quelt::exports {
class ExportedReports;
}
namespace quelt::pool {
class ThreadPool;
}
namespace quelt::qc {
class AnalysisCache;
class MeasurementStore;
}  // namespace quelt::qc
namespace quelt::run_gate {
class RunGate;
}
namespace quelt::shell {
class ShellPort;
}
namespace quelt::ship {
class ShipSession;
}
namespace quelt::updater {
class UpdateSession;
}

namespace quelt::app {

// The shell port, the run gate and the managed states that command bodies share, in the
// start-up order of the states: the encode session, the analysis cache (with the measurements
// the single-file and folder checks reuse), the ship session, the update session, the album
// state and the M&E review state; beside them the reports exported so far, which the loopback
// host serves to the page. Each state lives behind a shared handle from start-up until
// the process ends, and a body that hands work to a worker copies the handle. A subsystem that
// needs a state of its own adds it here as one more handle, creates it in `make_context` and
// passes it to its registration function. A long run that an update install must not overlap
// holds a slot of the gate (`run_gate->begin(kind)`) for its whole length; the gate is declared
// first so that it outlives the sessions that hold its slots.
struct AppContext {
  shell::ShellPort& shell;
  std::shared_ptr<run_gate::RunGate> run_gate;
  std::shared_ptr<encode_check::EncodeSession> encode_session;
  std::shared_ptr<qc::AnalysisCache> analysis_cache;
  std::shared_ptr<qc::MeasurementStore> measurements;
  std::shared_ptr<ship::ShipSession> ship_session;
  std::shared_ptr<updater::UpdateSession> update_session;
  std::shared_ptr<commands::AlbumState> album;
  std::shared_ptr<commands::ReviewState> me_review;
  std::shared_ptr<exports::ExportedReports> exported_reports;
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
