// quelt-qc-gui: the application. The command line picks the host that runs the backend:
// the native window, the loopback HTTP host (--serve) or one command (--invoke).
#include <iostream>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "assets/assets.hpp"
#include "atmos/atmos.hpp"
#include "cli/cli.hpp"
#include "invoke/invoke.hpp"
#include "memory/memory.hpp"
#include "serve/serve.hpp"
#include "shell/shell.hpp"
#include "startup/startup.hpp"
#include "updater/package.hpp"
#include "window/window.hpp"

int main(int argc, char** argv) {
  using namespace quelt;
  // Before this program starts any thread of its own (GTK, the task pool, the HTTP server). One
  // runs already: WebKitGTK's static initialiser starts its allocator's scavenger before main,
  // and that thread has made no malloc arena (see cap_allocator_arenas).
  memory::cap_allocator_arenas();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto mode = cli::parse(args, serve::default_port);
  if (!mode) {
    std::cerr << "quelt-qc-gui: " << mode.error() << '\n' << cli::usage;
    return 2;
  }
  if (std::holds_alternative<cli::HelpMode>(*mode)) {
    std::cout << cli::usage << std::flush;
    return std::cout ? 0 : 1;
  }
  atmos::quiet_media_library_logs();
  if (!std::holds_alternative<cli::InvokeMode>(*mode)) {
    // What an update killed on the way left beside the install folder; what cannot go is said
    // once.
    if (auto executable = shell::running_executable()) {
      for (const auto& note : updater::remove_stale_staging(shell::install_folder(*executable)))
        std::cerr << "warning: " << note << '\n';
    }
  }
  const startup::AppConfig config = startup::run_context_builder(
      [] { return startup::build_app_config(assets::embedded_table(), QUELT_DEV_SERVER); });

  return std::visit(
      [&config](const auto& chosen) -> int {
        using Chosen = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<Chosen, cli::ServeMode>) {
          serve::run(config, chosen.port, chosen.test_shell);
        } else if constexpr (std::is_same_v<Chosen, cli::InvokeMode>) {
          return invoke::run_command(config, chosen.command, chosen.args_json);
        } else if constexpr (std::is_same_v<Chosen, cli::HelpMode>) {
          return 0;  // answered above, before anything starts
        } else {
          window::run(config);
        }
      },
      *mode);
}
