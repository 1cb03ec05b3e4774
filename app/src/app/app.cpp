#include "app/app.hpp"

#include <utility>

#include "commands/batch.hpp"
#include "commands/qc.hpp"
#include "commands/window.hpp"
#include "encode/session.hpp"
#include "pool/pool.hpp"
#include "qc/qc.hpp"

namespace quelt::app {

AppContext make_context(shell::ShellPort& shell) {
  return AppContext{.shell = shell,
                    .encode_session = std::make_shared<encode::EncodeSession>(),
                    .analysis_cache = std::make_shared<qc::AnalysisCache>()};
}

void register_commands(dispatch::Dispatcher& dispatcher, AppContext& context) {
  // A subsystem adds one line: its registration function, beside its commands.
  const qc::EncodeSections sections = [session = context.encode_session](std::string_view master) {
    return session->section_for(master);
  };
  commands::register_qc_commands(dispatcher, context.shell, context.analysis_cache, sections);
  commands::register_batch_commands(dispatcher, context.shell, context.analysis_cache);
  commands::register_window_commands(dispatcher, context.shell);
  encode::register_encode_commands(dispatcher, context.shell, context.encode_session);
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
