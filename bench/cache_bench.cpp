// A day of checks in one open window, through the loopback host: 1,000 small Atmos masters in ten
// folders of 100, checked by one `quelt-qc-gui --serve`, either each folder with batch_dir in turn
// (several masters at once) or each master with check_file in turn. Every success goes into the
// analysis cache, whose budget holds a few hundred such records; the host's resident memory should
// stop growing once the budget is full.
//
//   quelt_bench_cache [benchmark flags]
//
// Inputs: ten distinct one-second masters (a 7.1.2 bed and 32 objects, every second one moving
// through 313 blocks, so that every record carries a full object map; 48 kHz 24-bit noise),
// generated into bench/out/cache-masters/, and ten folders of 100 hard links to them (no further
// disk space).
// Counters: record_kb (the JSON of one master's record, what it counts against the budget),
// rss_mb_N (the host's resident memory after N masters, N = 100 … 1000), peak_mb (its peak) and
// idle_mb (its resident memory a few seconds after the last answer).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "analysis/analysis.hpp"
#include "inputs.hpp"
#include "resident.hpp"
#include "serve_host.hpp"

namespace {

using namespace quelt;

constexpr int distinct_masters = 10;
constexpr int folders = 10;
constexpr int masters_per_folder = 100;

// The ten folders of masters, written now unless complete ones are there.
std::vector<std::filesystem::path> master_folders() {
  const auto root = bench::bench_dir() / "cache-masters";
  // A block of 3.2 ms: 313 per moving object, more keyframes than the object map keeps.
  const bench::AdmMasterWave shape{
      .frames = 48000, .jump_secs = 0.0032, .objects = 32, .level_dbfs = -24};
  std::vector<std::filesystem::path> sources;
  for (int i = 0; i < distinct_masters; ++i) {
    sources.push_back(bench::adm_master_wave_at(shape, root / fmt::format("source-{:02}.wav", i),
                                                2000 + static_cast<std::uint64_t>(i)));
  }
  std::vector<std::filesystem::path> result;
  for (int f = 0; f < folders; ++f) {
    const auto folder = root / fmt::format("day-{:02}", f);
    std::filesystem::create_directories(folder);
    for (int m = 0; m < masters_per_folder; ++m) {
      const auto link = folder / fmt::format("Master {:03}.wav", f * masters_per_folder + m);
      if (!std::filesystem::exists(link)) {
        std::filesystem::create_hard_link(sources[static_cast<std::size_t>(m % distinct_masters)],
                                          link);
      }
    }
    result.push_back(folder);
  }
  return result;
}

double mib(std::uint64_t bytes) {
  return static_cast<double>(bytes) / (1 << 20);
}

// How a day's masters are sent to the host.
enum class Sending { folder_runs, single_checks };

void BM_OneDay(benchmark::State& state, Sending sending) {
  const auto day = master_folders();
  const auto record = analysis::analyze(day[0] / "Master 000.wav", nullptr, true, false,
                                        check::DamfPresence::absent);
  if (!record) {
    state.SkipWithError(record.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto host = bench::ServedHost::start_for(state, QUELT_GUI_PATH);
    if (!host) return;
    auto client = host->client();
    const std::string pid = std::to_string(host->pid());
    const auto post = [&](std::string_view command, const std::filesystem::path& path) {
      const std::string key = command == "batch_dir" ? "dir" : "path";
      const auto res =
          client.Post(fmt::format("/ipc/{}", command),
                      fmt::format(R"({{"{}":"{}","spec":"apple-music"}})", key, path.string()),
                      "application/json");
      return res && res->status == 200;
    };
    state.counters["rss_mb_0000"] = mib(bench::status_bytes("VmRSS:", pid));
    for (std::size_t f = 0; f < day.size(); ++f) {
      bool answered = true;
      if (sending == Sending::folder_runs) {
        answered = post("batch_dir", day[f]);
      } else {
        std::vector<std::filesystem::path> masters;
        for (const auto& entry : std::filesystem::directory_iterator(day[f]))
          masters.push_back(entry.path());
        std::ranges::sort(masters);
        for (const auto& master : masters)
          answered = answered && post("check_file", master);
      }
      if (!answered) {
        state.SkipWithError("a check failed");
        return;
      }
      state.counters[fmt::format("rss_mb_{:04}", (f + 1) * masters_per_folder)] =
          mib(bench::status_bytes("VmRSS:", pid));
    }
    state.counters["peak_mb"] = mib(bench::status_bytes("VmHWM:", pid));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    state.counters["idle_mb"] = mib(bench::status_bytes("VmRSS:", pid));
    host->stop();
  }
  state.counters["record_kb"] = static_cast<double>(json::to_string(*record).size()) / 1024;
}
BENCHMARK_CAPTURE(BM_OneDay, FolderRuns, Sending::folder_runs)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OneDay, SingleChecks, Sending::single_checks)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
