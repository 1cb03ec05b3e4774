/*
 * Puts together the backend that a host runs. `Backend` builds one context of shared states, then
 * a dispatcher from the spawners it is given, and last has each subsystem register its commands
 * with the states it needs. States that several subsystems use, such as the analysis cache and the
 * exported reports, are passed on as the same shared handle. `pool_spawner` turns a thread pool
 * into a spawner a host can pass in.
 */
#include "app/app.hpp"

#include <utility>

#include "commands/album.hpp"
#include "commands/batch.hpp"
#include "commands/me_review.hpp"
#include "commands/qc.hpp"
#include "commands/series.hpp"
#include "commands/stereo.hpp"
#include "commands/strip.hpp"
#include "commands/window.hpp"
#include "encode_check/session.hpp"
#include "exports/exports.hpp"
#include "pool/pool.hpp"
#include "qc/measurements.hpp"
#include "qc/qc.hpp"
#include "run_gate/run_gate.hpp"
#include "ship/ship.hpp"
#include "updater/updater.hpp"

namespace quelt::app {

AppContext make_context(shell::ShellPort& shell) {
  // The gate is made first because the encode, ship and update sessions are each built from a
  // reference to it. All three must get this one gate, or an update install could not be kept
  // apart from the runs of the other two.
  auto gate = std::make_shared<run_gate::RunGate>();
  return AppContext{.shell = shell,
                    .run_gate = gate,
                    .encode_session = std::make_shared<encode_check::EncodeSession>(*gate),
                    .analysis_cache = std::make_shared<qc::AnalysisCache>(),
                    .measurements = std::make_shared<qc::MeasurementStore>(),
                    .ship_session = std::make_shared<ship::ShipSession>(*gate),
                    .update_session = std::make_shared<updater::UpdateSession>(*gate),
                    .album = std::make_shared<commands::AlbumState>(),
                    .me_review = std::make_shared<commands::ReviewState>(),
                    .exported_reports = std::make_shared<exports::ExportedReports>()};
}

void register_commands(dispatch::Dispatcher& dispatcher, AppContext& context) {
  // A subsystem adds one line: its registration function, beside its commands.
  const qc::EncodeSections sections = [session = context.encode_session](std::string_view master) {
    // The captured copy of the handle keeps the encode session alive for as long as this function
    // is kept.
    return session->section_for(master);
  };
  commands::register_qc_commands(dispatcher, context.shell, context.analysis_cache,
                                 context.measurements, sections, context.exported_reports);
  commands::register_batch_commands(dispatcher, context.shell, context.analysis_cache,
                                    context.measurements, context.exported_reports);
  commands::register_stereo_commands(dispatcher, context.shell, context.exported_reports);
  commands::register_window_commands(dispatcher, context.shell);
  encode_check::register_encode_commands(dispatcher, context.shell, context.encode_session);
  ship::register_ship_commands(dispatcher, context.shell, context.ship_session,
                               context.analysis_cache);
  updater::register_update_commands(
      dispatcher, context.shell,
      {.session = context.update_session,
       .gate = *context.run_gate,
       .make_updater = updater::build_updater_factory(context.shell)});
  commands::register_album_commands(dispatcher, context.album, context.shell,
                                    context.exported_reports);
  commands::register_me_review_commands(dispatcher, context.me_review);
  commands::register_series_commands(dispatcher);
  commands::register_strip_commands(dispatcher);
}

// The pool is captured by reference, so it must outlive the returned spawner and every copy of it.
dispatch::TaskSpawner pool_spawner(pool::ThreadPool& pool) {
  // The dispatcher answers from inside the task, so the future is not needed.
  return [&pool](std::function<void()> task) { pool.submit(std::move(task)); };
}

// `context` is declared before `dispatcher`, so it is built first and destroyed last. Registration
// waits for the body, where both exist.
Backend::Backend(shell::ShellPort& shell, dispatch::TaskSpawner spawn,
                 dispatch::TaskSpawner offload)
    : context(make_context(shell)), dispatcher(std::move(spawn), std::move(offload)) {
  register_commands(dispatcher, context);
}

}  // namespace quelt::app
