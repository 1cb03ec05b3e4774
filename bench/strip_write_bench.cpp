// Stripping a generated 2-minute RF64 ADM master with a 7.1.2 bed and 118 objects, 100 of them
// silent (128 channels, 48 kHz, 24-bit, about 2.2 GB), against `cp` of the same file into the
// same folder, in the same run, from the page cache.
//
//   quelt_bench_strip_write [benchmark flags]   run the benchmarks and print the ratios
//   quelt_bench_strip_write --generate          make the input if needed and print its path
//
// (a) strip::strip_silent_objects: plan (probe, channel statistics, exact peaks), write the
//     28-channel master with a full file sync, verify it against the source, publish it;
// (b) strip::remove_object_tracks with the plan in hand: write, sync, verify, publish;
// (c) /bin/cp of the input.
// Every output is deleted after its iteration. Target: a/c at most 1.5.
#include <filesystem>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "inputs.hpp"
#include "ratio_reporter.hpp"
#include "strip/scratch.hpp"
#include "strip/strip.hpp"
#include "strip/write.hpp"

namespace {

using namespace quelt;

constexpr std::uint32_t rate = 48000;

std::filesystem::path input_file() {
  return bench::adm_master_wave({.sample_rate = rate,
                                 .frames = 2ULL * 60 * rate,
                                 .objects = 118,
                                 .silent_objects = 100,
                                 .rf64 = true});
}

std::filesystem::path output_file() {
  return bench::bench_dir() / "strip-bench-output.wav";
}

bool cp(const std::filesystem::path& from, const std::filesystem::path& to) {
  return bench::run_tool({"/bin/cp", from.string(), to.string()});
}

void BM_Cp(benchmark::State& state, const std::filesystem::path& path) {
  for (auto _ : state) {
    if (!cp(path, output_file())) {
      state.SkipWithError("cp failed");
      return;
    }
    state.PauseTiming();
    std::filesystem::remove(output_file());
    state.ResumeTiming();
  }
}

void BM_Strip(benchmark::State& state, const std::filesystem::path& path,
              const strip::StripEnvironment& env) {
  for (auto _ : state) {
    auto report = strip::strip_silent_objects(path, output_file(), env);
    if (!report || report->removed_tracks.size() != 100) {
      state.SkipWithError(report ? "wrong strip" : report.error().text().c_str());
      return;
    }
    state.PauseTiming();
    std::filesystem::remove(output_file());
    state.ResumeTiming();
  }
}

void BM_RemoveTracks(benchmark::State& state, const std::filesystem::path& path,
                     const strip::StripEnvironment& env, const std::vector<std::uint32_t>& tracks) {
  for (auto _ : state) {
    auto report = strip::remove_object_tracks(path, output_file(), tracks, env);
    if (!report) {
      state.SkipWithError(report.error().text().c_str());
      return;
    }
    state.PauseTiming();
    std::filesystem::remove(output_file());
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto path = input_file();
  if (argc == 2 && std::string_view(argv[1]) == "--generate") {
    fmt::print("{}\n", path.string());
    return 0;
  }
  std::filesystem::remove(output_file());
  const strip::StripEnvironment env{.registry = bench::bench_dir() / "strip-registry"};
  auto plan = strip::plan_silent_removal(path);
  if (!plan) {
    fmt::print(stderr, "{}\n", plan.error().text());
    return 1;
  }

  bench::plain_read(path);  // warm the page cache
  benchmark::RegisterBenchmark("Cp", BM_Cp, path)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("StripSilentObjects", BM_Strip, path, env)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("RemoveTracksPlanned", BM_RemoveTracks, path, env, plan->removable)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  bench::RatioReporter reporter;
  const bool ran = bench::run_benchmarks(argc, argv, reporter);
  std::filesystem::remove(output_file());
  if (!ran) return 1;

  const double copy = reporter.seconds("Cp");
  const double whole = reporter.seconds("StripSilentObjects");
  const double planned = reporter.seconds("RemoveTracksPlanned");
  if (copy > 0 && whole > 0) {
    fmt::print("strip_silent_objects / cp: {:.2f} (target <= 1.5)\n", whole / copy);
  }
  if (copy > 0 && planned > 0) {
    fmt::print("remove_object_tracks with the plan in hand / cp: {:.2f}\n", planned / copy);
  }
  return 0;
}
