// A command through the loopback host on a connection kept alive from one command to the next, as
// a browser keeps it, against the same command on a new connection each time.
//
//   quelt_bench_serve [benchmark flags]
//
// Starts `quelt-qc-gui --serve` once and sends `path_is_dir` as the page does: a POST with the
// token, its head and body in one write, from a socket with TCP_NODELAY (as browsers set it).
// Prints the time per command of each and kept_alive_over_new (target: about 1 or below; a host
// that sends an answer in two writes waits for the client's delayed acknowledgement on a
// kept-alive connection, some 40 ms).
#include <optional>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "fs/fs.hpp"
#include "ratio_reporter.hpp"
#include "serve_host.hpp"
#include "support/loopback.hpp"

namespace {

using namespace quelt;

// Sends the request and reads its answer whole; false on a failure or an answer other than 200.
bool command(const fs::File& socket, std::string_view request) {
  return test::send_all(socket, request) && test::read_answer(socket).starts_with("200 ");
}

std::string request_of(const bench::ServedHost& host) {
  const std::string body = R"({"path":"/tmp"})";
  return fmt::format(
      "POST /ipc/path_is_dir HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Quelt-Token: {}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
      host.port(), host.token(), body.size(), body);
}

void BM_CommandKeptAlive(benchmark::State& state, const bench::ServedHost* host) {
  const auto request = request_of(*host);
  const auto socket = test::connect_loopback(host->port(), {.no_delay = true});
  for (auto _ : state) {
    if (!command(socket, request)) return state.SkipWithError("the command failed");
  }
}

void BM_CommandOnANewConnection(benchmark::State& state, const bench::ServedHost* host) {
  const auto request = request_of(*host);
  for (auto _ : state) {
    const auto socket = test::connect_loopback(host->port(), {.no_delay = true});
    if (!command(socket, request)) return state.SkipWithError("the command failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto host = bench::ServedHost::start(QUELT_GUI_PATH);
  if (!host) {
    fmt::print(stderr, "cannot start the host {}\n", QUELT_GUI_PATH);
    return 1;
  }
  benchmark::RegisterBenchmark("CommandKeptAlive", BM_CommandKeptAlive, &*host)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("CommandOnANewConnection", BM_CommandOnANewConnection, &*host)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  bench::RatioReporter reporter;
  const bool ran = bench::run_benchmarks(argc, argv, reporter);
  host->stop();
  if (!ran) return 1;

  const double kept = reporter.seconds("CommandKeptAlive");
  const double fresh = reporter.seconds("CommandOnANewConnection");
  if (kept > 0 && fresh > 0) {
    fmt::print(
        "a command: kept alive {:.1f} us, on a new connection {:.1f} us, kept_alive_over_new "
        "{:.2f}\n",
        kept, fresh, kept / fresh);
  }
  return 0;
}
