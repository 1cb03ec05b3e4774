/*
 * Turns the dispatcher's callback into one blocking call: parse the arguments, dispatch, wait,
 * then print the answer. `run_command` builds the backend for that single call and gives `run` the
 * standard streams.
 */
#include "invoke/invoke.hpp"

#include <future>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "base64/base64.hpp"
#include "json/json.hpp"
#include "pool/pool.hpp"

namespace quelt::invoke {

int run(const dispatch::Dispatcher& dispatcher, std::string_view command,
        std::string_view args_json, std::ostream& out, std::ostream& err) {
  auto args = json::Json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded() || !args.is_object()) {
    err << "quelt-qc-gui: the arguments must be one JSON object\n";
    return 2;
  }
  // Shared with the callback, so the promise outlives a `set_value` still finishing on another
  // thread. The callback must run exactly once: a second call would throw, and without one the
  // wait below never ends.
  auto answered = std::make_shared<std::promise<dispatch::Answer>>();
  auto future = answered->get_future();
  dispatcher.dispatch(command, std::move(args),
                      [answered](dispatch::Answer a) { answered->set_value(std::move(a)); });
  const dispatch::Answer answer = future.get();
  switch (answer.kind) {
    case dispatch::AnswerKind::value:
      out << answer.json << '\n';
      return 0;
    case dispatch::AnswerKind::bytes: {
      json::Writer w;
      w.begin_object().field("bytes", base64::encode(answer.bytes)).end_object();
      out << w.take() << '\n';
      return 0;
    }
    case dispatch::AnswerKind::error:
      break;
  }
  err << answer.json << '\n';
  return 1;
}

int run_command(const startup::AppConfig& config, std::string_view command,
                std::string_view args_json) {
  InvokeShell shell(config.package);
  // Declared before the backend, which is therefore destroyed first, while the pool and the shell
  // it was given still exist.
  pool::ThreadPool pool(app::task_threads);
  const app::Backend backend(shell, app::pool_spawner(pool));
  return run(backend.dispatcher, command, args_json, std::cout, std::cerr);
}

}  // namespace quelt::invoke
