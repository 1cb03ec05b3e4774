// Planning the strip of a generated 2-minute ADM master with a 7.1.2 bed and 118 objects, 100 of
// them silent (128 channels, 48 kHz, 24-bit, about 2.2 GB), against one plain read of the same
// file from the page cache.
//
//   quelt_bench_strip_plan [benchmark flags]   run the benchmarks and print the ratio
//   quelt_bench_strip_plan --generate          make the input if needed and print its path
//
// (a) strip::plan_silent_removal_with, the probe and channel statistics in hand (what the
//     analysis asks for its "File size" row): one read of the audio for the exact peaks;
// (b) strip::plan_silent_removal from the path alone (probe, channel statistics, plan);
// (c) a plain read of the whole file.
// Target: a/c at most 1.5.
#include <filesystem>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "channel_stats/channel_stats.hpp"
#include "inputs.hpp"
#include "probe/probe.hpp"
#include "ratio_reporter.hpp"
#include "strip/strip.hpp"

namespace {

using namespace quelt;

constexpr std::uint32_t rate = 48000;

std::filesystem::path input_file() {
  return bench::adm_master_wave(
      {.sample_rate = rate, .frames = 2ULL * 60 * rate, .objects = 118, .silent_objects = 100});
}

struct Facts {
  probe::QcProbe probe;
  channel_stats::ChannelStats stats;
};

void BM_PlainRead(benchmark::State& state, const std::filesystem::path& path) {
  std::uint64_t bytes = 0;
  for (auto _ : state)
    bytes += bench::plain_read(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_PlanWith(benchmark::State& state, const std::filesystem::path& path, const Facts& facts) {
  for (auto _ : state) {
    auto plan = strip::plan_silent_removal_with(path, facts.probe, facts.stats);
    if (!plan || plan->removable.size() != 100) {
      state.SkipWithError(plan ? "wrong plan" : plan.error().text().c_str());
      return;
    }
  }
}

void BM_PlanFromPath(benchmark::State& state, const std::filesystem::path& path) {
  for (auto _ : state) {
    auto plan = strip::plan_silent_removal(path);
    if (!plan || plan->removable.size() != 100) {
      state.SkipWithError(plan ? "wrong plan" : plan.error().text().c_str());
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto path = input_file();
  if (argc == 2 && std::string_view(argv[1]) == "--generate") {
    fmt::print("{}\n", path.string());
    return 0;
  }
  auto probe = probe::probe_wav(path);
  auto info = wav::open(path);
  if (!probe || !info) {
    fmt::print(stderr, "cannot probe {}\n", path.string());
    return 1;
  }
  auto stats = channel_stats::analyze_channels(path, *info);
  if (!stats) {
    fmt::print(stderr, "{}\n", stats.error().text());
    return 1;
  }
  const Facts facts{.probe = std::move(*probe), .stats = std::move(*stats)};

  bench::plain_read(path);  // warm the page cache
  benchmark::RegisterBenchmark("PlainRead", BM_PlainRead, path)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(3.0);
  benchmark::RegisterBenchmark("PlanWithProbeAndStats", BM_PlanWith, path, facts)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(3.0);
  benchmark::RegisterBenchmark("PlanFromPath", BM_PlanFromPath, path)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(2);
  bench::RatioReporter reporter;
  if (!bench::run_benchmarks(argc, argv, reporter)) return 1;

  const double plain = reporter.seconds("PlainRead");
  const double with = reporter.seconds("PlanWithProbeAndStats");
  const double from_path = reporter.seconds("PlanFromPath");
  if (plain > 0 && with > 0) {
    fmt::print("plan with probe and statistics / plain read: {:.2f} (target <= 1.5)\n",
               with / plain);
  }
  if (plain > 0 && from_path > 0) {
    fmt::print("plan from the path alone / plain read: {:.2f}\n", from_path / plain);
  }
  return 0;
}
