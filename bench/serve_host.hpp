// `quelt-qc-gui --serve` started by a benchmark: its port and token read from the URL line it
// prints, a client for its commands, and its process for reading what it takes.
#pragma once

#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/types.h>

#include "proc/proc.hpp"

namespace quelt::bench {

class ServedHost {
 public:
  // Starts the host on a free port; none when it cannot be started or prints no URL line.
  static std::optional<ServedHost> start(const std::string& program) {
    auto child = proc::Child::spawn({program, "--serve", "--port", "0"},
                                    {.stdout_to = proc::StdoutTo::pipe});
    if (!child) return std::nullopt;
    std::string out;
    while (out.find('\n') == std::string::npos) {
      child->wait_readable(100);
      if (!child->drain_stdout(out, 4096) && out.find('\n') == std::string::npos) {
        return std::nullopt;
      }
    }
    // "http://127.0.0.1:PORT/#token=TOKEN"
    const auto fragment = out.find("/#token=");
    if (fragment == std::string::npos || fragment < 17) return std::nullopt;
    ServedHost host(std::move(*child));
    host.port_ = std::stoi(out.substr(17, fragment - 17));
    host.token_ = out.substr(fragment + 8, out.find('\n') - fragment - 8);
    return host;
  }

  // `start`, or the benchmark marked as skipped with the reason.
  static std::optional<ServedHost> start_for(benchmark::State& state, const std::string& program) {
    auto host = start(program);
    if (!host) state.SkipWithError("cannot start the host");
    return host;
  }

  // A client with the token, waiting up to ten minutes for an answer.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(600, 0);
    c.set_default_headers({{"X-Quelt-Token", token_}});
    return c;
  }

  pid_t pid() const { return child_.pid(); }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  void stop() { child_.kill_and_reap(); }

 private:
  explicit ServedHost(proc::Child child) : child_(std::move(child)) {}

  proc::Child child_;
  int port_ = 0;
  std::string token_;
};

}  // namespace quelt::bench
