// The encode comparison of a 5-minute 12-channel master with its capture, against the plain
// libebur128 loop over the same two signals.
//
//   quelt_bench_encode [benchmark flags]   run the benchmarks and print the ratios and peak memory
//
// (a) compare::analyze of a generated 5-minute 48 kHz 12-channel master (noise under a
//     programme-like level envelope) and its capture, 100 ms late and 2 dB down, both in memory:
//     alignment, lag-constancy probe, 12 channel records and advisories;
// (b) the whole comparison as a run makes it: the capture loaded from its file and sidecar,
//     checked, reordered and analysed, with only the master in memory beforehand;
// (c) one libebur128 state (integrated loudness and true peak) over each of the two signals.
// The ratios a/c and b/c of wall-clock time, the CPU time of all threads of each, and the peak
// resident memory of (a) and (b). The comparison meters 24 channels as the reference does and
// adds band filters, alignment and the probe; it runs the independent passes over a channel on
// several threads, so on a loaded machine its wall-clock ratio rises more than its CPU ratio.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "encode/capture/capture.hpp"
#include "encode/compare/compare.hpp"
#include "encode/report/report.hpp"
#include "encode/types/types.hpp"
#include "inputs.hpp"
#include "plain_loudness.hpp"
#include "ratio_reporter.hpp"
#include "resident.hpp"
#include "support/encode_signals.hpp"

namespace {

using namespace quelt;

constexpr std::uint32_t rate = 48000;
constexpr std::uint64_t frames = 5ULL * 60 * rate;

const encode::types::MasterPcm& master() {
  static const auto m = test::noise_master(frames, rate);
  return m;
}

// Dropped by the whole-run benchmark, which loads its own copy from the file.
std::optional<encode::capture::Capture>& capture() {
  static std::optional<encode::capture::Capture> c =
      test::capture_of(master(), {.lag = 4800, .gain = 0.8});
  return c;
}

// The capture file and its sidecar as the helper leaves them, written on first use.
std::filesystem::path capture_file() {
  std::filesystem::create_directories(bench::bench_dir());
  const auto path = bench::bench_dir() / "encode-capture-12ch-5min-v1.f32";
  const auto& samples = capture()->samples;
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) != samples.size() * sizeof(float)) {
    const auto partial = std::filesystem::path(path).concat(".part");
    std::ofstream(partial, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
    std::filesystem::rename(partial, path);
  }
  std::ofstream(std::filesystem::path(path).replace_extension("json")) << fmt::format(
      R"({{"channels":12,"sample_rate":{},"frames":{},"dropouts":[]}})", rate, samples.size() / 12);
  return path;
}

std::map<std::string, double> peak_mb;

void BM_Analyze(benchmark::State& state) {
  for (auto _ : state) {
    bench::reset_peak_resident();
    const double cpu = bench::process_cpu_seconds();
    auto report = encode::compare::analyze(master(), *capture());
    state.counters["process_cpu_s"] = bench::process_cpu_seconds() - cpu;
    peak_mb["Analyze12ch5min"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
    if (!report) {
      state.SkipWithError(encode::types::block_text(report.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(report->channels);
  }
}

void BM_CompareFromFile(benchmark::State& state, const std::filesystem::path& path) {
  capture().reset();
  for (auto _ : state) {
    bench::reset_peak_resident();
    const double before = static_cast<double>(bench::resident_bytes()) / 1e6;
    const double cpu = bench::process_cpu_seconds();
    auto raw = encode::capture::load(path, std::nullopt);
    if (!raw) {
      state.SkipWithError(raw.error().text().c_str());
      return;
    }
    auto loaded = encode::capture::from_raw(std::move(raw->samples), raw->sidecar);
    if (!loaded) {
      state.SkipWithError(encode::types::block_text(loaded.error()).c_str());
      return;
    }
    auto report = encode::compare::analyze(master(), *loaded);
    state.counters["process_cpu_s"] = bench::process_cpu_seconds() - cpu;
    peak_mb["CompareFromFile12ch5min"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
    peak_mb["(resident before loading the capture)"] = before;
    if (!report) {
      state.SkipWithError(encode::types::block_text(report.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(report->channels);
  }
}

void BM_PlainLibebur128(benchmark::State& state) {
  for (auto _ : state) {
    const double cpu = bench::process_cpu_seconds();
    double sum = bench::plain_libebur128_f32(master().samples, 12, rate);
    sum += bench::plain_libebur128_f32(capture()->samples, 12, rate);
    state.counters["process_cpu_s"] = bench::process_cpu_seconds() - cpu;
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto path = capture_file();
  benchmark::RegisterBenchmark("PlainLibebur128_2x12ch5min", BM_PlainLibebur128)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("Analyze12ch5min", BM_Analyze)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  // Last: it drops the capture held in memory.
  benchmark::RegisterBenchmark("CompareFromFile12ch5min", BM_CompareFromFile, path)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  bench::RatioReporter reporter;
  if (!bench::run_benchmarks(argc, argv, reporter)) return 1;

  const double reference = reporter.seconds("PlainLibebur128_2x12ch5min");
  for (const char* name : {"Analyze12ch5min", "CompareFromFile12ch5min"}) {
    const double measured = reporter.seconds(name);
    if (measured > 0 && reference > 0) {
      fmt::print("{} / plain libebur128 over both signals: {:.2f}\n", name, measured / reference);
    }
  }
  for (const auto& [name, mb] : peak_mb)
    fmt::print("{}: peak resident memory {:.1f} MB\n", name, mb);
  return 0;
}
