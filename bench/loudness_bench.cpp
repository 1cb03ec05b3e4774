// The source-bed loudness measurement against libebur128 used directly, and the measurement of a
// wide programme with its channels metered on one thread or across the cores.
//
//   quelt_bench_loudness [benchmark flags]   run the benchmarks and print both ratios
//
// (a) loudness::measure of a 10-minute 12-channel 48 kHz 24-bit file: integrated loudness,
//     loudness range and the true peak of every channel;
// (b) one libebur128 state over the same stream with the same modes and channel map.
// a/b is what the measurement adds to the meter itself (target: at most 1.1).
// (c) loudness::measure_auto of a 10-minute 48 kHz ADM master with a 7.1.2 bed and 16 point
//     objects (26 channels) and Dolby metadata for a 5.1 render: render, limiter,
//     renderer-compatible meter, rendered and source peaks. c/b is the cost of the rendered
//     basis against the plain loop over a 12-channel file of the same length (target: at most
//     2.0).
// (d) loudness::measure of a 1-minute 128-channel file on one thread and on every core.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "inputs.hpp"
#include "loudness/loudness.hpp"
#include "plain_loudness.hpp"
#include "pool/pool.hpp"
#include "ratio_reporter.hpp"
#include "wav/wav.hpp"

namespace {

using namespace quelt;

std::filesystem::path bed_file() {
  return bench::noise_wave({.channels = 12, .sample_rate = 48000, .frames = 10ull * 60 * 48000});
}

std::filesystem::path master_file() {
  return bench::adm_master_wave(
      {.sample_rate = 48000, .frames = 10ull * 60 * 48000, .objects = 16});
}

std::filesystem::path wide_file() {
  return bench::noise_wave({.channels = 128, .sample_rate = 48000, .frames = 60ull * 48000});
}

void BM_Measure(benchmark::State& state, const std::filesystem::path& path) {
  const auto info = wav::open(path);
  for (auto _ : state) {
    auto report = loudness::measure(path, *info);
    if (!report) {
      state.SkipWithError(report.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(report->integrated_lufs);
  }
}

void BM_MeasureAuto(benchmark::State& state, const std::filesystem::path& path) {
  const auto info = wav::open(path);
  for (auto _ : state) {
    auto report = loudness::measure_auto(path, *info);
    if (!report) {
      state.SkipWithError(report.error().text().c_str());
      return;
    }
    state.SetLabel(std::string(loudness::basis_word(report->basis)));
    benchmark::DoNotOptimize(report->integrated_lufs);
  }
}

void BM_MeasureOn(benchmark::State& state, const std::filesystem::path& path, std::size_t workers) {
  const auto info = wav::open(path);
  for (auto _ : state) {
    blocks::FileSource source(path, *info);
    auto report = loudness::measure(source, *info, workers);
    if (!report) {
      state.SkipWithError(report.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(report->true_peak_dbtp);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto bed = bed_file();
  const auto master = master_file();
  const auto wide = wide_file();
  const std::size_t workers = pool::available_parallelism();

  benchmark::RegisterBenchmark("Measure12ch10min", BM_Measure, bed)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("PlainLibebur128_12ch10min", bench::BM_PlainLibebur128, bed)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("MeasureAuto712Objects16_10min", BM_MeasureAuto, master)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("Measure128ch1minSerial", BM_MeasureOn, wide, std::size_t{1})
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("Measure128ch1minParallel", BM_MeasureOn, wide, workers)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  bench::RatioReporter reporter;
  if (!bench::run_benchmarks(argc, argv, reporter)) return 1;

  const double measured = reporter.seconds("Measure12ch10min");
  const double plain = reporter.seconds("PlainLibebur128_12ch10min");
  if (measured > 0 && plain > 0) {
    fmt::print("source-bed measure / plain libebur128: {:.3f} (target <= 1.1)\n", measured / plain);
  }
  const double automatic = reporter.seconds("MeasureAuto712Objects16_10min");
  if (automatic > 0 && plain > 0) {
    fmt::print(
        "measure_auto 7.1.2 + 16 objects / plain libebur128 12 channels: {:.3f} (target <= 2.0)\n",
        automatic / plain);
  }
  const double serial = reporter.seconds("Measure128ch1minSerial");
  const double parallel = reporter.seconds("Measure128ch1minParallel");
  if (serial > 0 && parallel > 0) {
    fmt::print("measure 128 channels: one thread {:.2f} s, {} threads {:.2f} s ({:.2f}x)\n", serial,
               workers, parallel, serial / parallel);
  }
  return 0;
}
