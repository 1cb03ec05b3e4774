// Start-up of quelt-qc-gui: the application configuration is built on a thread of its own
// with an 8 MiB stack before any host runs; every failure on the way ends the process with
// status 101 and one line on standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "assets/assets.hpp"
#include "error/error.hpp"
#include "shell/shell.hpp"

namespace quelt::startup {

inline constexpr int failure_status = 101;

struct AppConfig {
  shell::PackageInfo package;
  assets::Table assets;
  // A development build's page origin (QUELT_DEV_SERVER, "http://localhost:1421"); empty in
  // other builds, whose window shows the embedded assets.
  std::string dev_server{};
};

// Whether a development server's host is this machine: "localhost", "127.0.0.1" or "[::1]".
bool is_local_host(std::string_view host);

// The configuration from the compiled-in values, with the development server's URL of a
// development build ("http://HOST:PORT", a "/" after it allowed; empty otherwise); throws when
// one of them does not parse, or when the development server's host is not this machine.
AppConfig build_app_config(assets::Table assets, std::string_view dev_server = {});

// Runs `build` on a thread with an 8,388,608-byte stack and waits for it. Exits with status
// 101 when the thread cannot be created ("unable to create thread with 8MiB stack: {}") or
// when `build` throws (a line saying the context panicked during creation).
AppConfig run_context_builder(const std::function<AppConfig()>& build);

// "error while running QUELT QC: {}" on standard error, then exit status 101.
[[noreturn]] void exit_run_failed(const Error& error);

}  // namespace quelt::startup
