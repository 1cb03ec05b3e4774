// A second check of the same master against another spec, through the loopback host: the first
// check measures, the second reuses the measurement and builds only the new spec's report, and a
// check after the file's modification time moved measures afresh.
//
//   quelt_bench_reuse [benchmark flags]
//
// Input: a generated 2-minute 12-channel 24-bit WAV. Each iteration starts `quelt-qc-gui --serve`
// (so the store is empty), checks against "apple-music", then against "tidal", then moves the
// file's modification time back by a minute and checks against "tidal" again. The file settles
// for 2.5 s before the first check, as a master on disk has. Counters:
// first_s, second_s and after_touch_s, and second_over_first (target: at most 0.1).
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/stat.h>

#include "inputs.hpp"
#include "serve_host.hpp"

namespace {

using namespace quelt;
using Clock = std::chrono::steady_clock;

std::filesystem::path input_file() {
  return bench::noise_wave({.channels = 12, .sample_rate = 48000, .frames = 120 * 48000});
}

// Moves the file's modification time `seconds` into the past. That changes its change time to
// now, and the store keeps no measurement of a file changed within the last 2 s.
void move_modified_back(const std::filesystem::path& path, long seconds) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  const timespec times[2] = {st.st_atim, {.tv_sec = st.st_mtim.tv_sec - seconds, .tv_nsec = 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

double check_seconds(httplib::Client& client, const std::filesystem::path& path, const char* spec,
                     benchmark::State& state) {
  const auto start = Clock::now();
  const auto res = client.Post("/ipc/check_file",
                               fmt::format(R"({{"path":"{}","spec":"{}"}})", path.string(), spec),
                               "application/json");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!res || res->status != 200) state.SkipWithError("check_file failed");
  return seconds;
}

void BM_CheckAgainAnotherSpec(benchmark::State& state) {
  const auto path = input_file();
  move_modified_back(path, 3600);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (auto _ : state) {
    auto host = bench::ServedHost::start_for(state, QUELT_GUI_PATH);
    if (!host) return;
    auto client = host->client();

    const double first = check_seconds(client, path, "apple-music", state);
    const double second = check_seconds(client, path, "tidal", state);
    move_modified_back(path, 60);
    const double after_touch = check_seconds(client, path, "tidal", state);
    state.counters["first_s"] = first;
    state.counters["second_s"] = second;
    state.counters["after_touch_s"] = after_touch;
    state.counters["second_over_first"] = second / first;
    host->stop();
  }
}
BENCHMARK(BM_CheckAgainAnotherSpec)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
