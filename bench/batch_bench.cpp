// A folder run over 16 generated 2-minute ADM masters (5.1 bed and two moving objects, 8 channels,
// 48 kHz 24-bit noise, a different noise in each), checked against a spec with loudness measured
// and authenticity off, as the batch commands run it:
//
//   quelt_bench_batch [benchmark flags]   run both and print the speed-up
//
// (a) the files one after the other on the calling thread;
// (b) the files batch::default_workers() at a time.
// a/b is the speed-up of the parallel run on this machine.
#include <array>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "batch/batch.hpp"
#include "inputs.hpp"
#include "ratio_reporter.hpp"
#include "spec/spec.hpp"
#include "support/axml.hpp"
#include "support/wave_builder.hpp"

namespace {

using namespace quelt;

constexpr int master_count = 16;
constexpr std::uint32_t sample_rate = 48000;
constexpr std::uint64_t frames = 120ull * sample_rate;

test::AxmlBuilder master_layout() {
  const auto block = [](const char* rtime, const char* duration, std::array<float, 3> at) {
    test::AxmlBlock b;
    b.rtime = rtime;
    b.duration = duration;
    b.position = at;
    return b;
  };
  return test::AxmlBuilder()
      .bed("M+030")
      .bed("M-030")
      .bed("M+000")
      .bed("LFE1")
      .bed("M+110")
      .bed("M-110")
      .object("Sweep", {block("00:00:00.00000", "00:01:00.00000", {-1, 1, 0}),
                        block("00:01:00.00000", "00:01:00.00000", {1, -1, 0.5F})})
      .object("Halo", {block("00:00:00.00000", "00:02:00.00000", {0, 0.5F, 1})});
}

// The folder of masters, written now unless a complete one is there.
std::filesystem::path masters_folder() {
  const auto folder = bench::bench_dir() / "batch-16x2min";
  const auto layout = master_layout();
  const auto channels = static_cast<std::uint16_t>(layout.tracks());
  const auto text = layout.text();
  const test::Bytes header =
      test::WaveBuilder()
          .fmt(test::fmt_plain(1, channels, sample_rate, 24))
          .chunk("chna", layout.chna().bytes())
          .chunk("axml", test::Bytes(text.begin(), text.end()))
          .chunk(test::Chunk{.id = "data",
                             .declared_size = static_cast<std::uint32_t>(frames * 3 * channels)})
          .bytes();
  for (int i = 0; i < master_count; ++i) {
    bench::ensure_noise_file(folder / fmt::format("Track{:02}_ADM.wav", i + 1), header, channels,
                             frames, 1000 + static_cast<std::uint64_t>(i), -24);
  }
  return folder;
}

void BM_RunDir(benchmark::State& state, const std::filesystem::path& folder, std::size_t workers) {
  const spec::Spec* spec = spec::by_id("apple-music");
  for (auto _ : state) {
    auto entries = batch::run_dir(folder, spec, true, false, workers);
    if (!entries || entries->size() != master_count) {
      state.SkipWithError(entries ? "the folder run did not list 16 files"
                                  : entries.error().text().c_str());
      return;
    }
    for (const auto& entry : *entries) {
      if (!entry.outcome) {
        state.SkipWithError(entry.outcome.error().text().c_str());
        return;
      }
    }
    benchmark::DoNotOptimize(entries->data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto folder = masters_folder();
  const std::size_t workers = batch::default_workers();

  benchmark::RegisterBenchmark("Batch16x2minSerial", BM_RunDir, folder, std::size_t{1})
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("Batch16x2minParallel", BM_RunDir, folder, workers)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  bench::RatioReporter reporter;
  if (!bench::run_benchmarks(argc, argv, reporter)) return 1;

  const double serial = reporter.seconds("Batch16x2minSerial");
  const double parallel = reporter.seconds("Batch16x2minParallel");
  if (serial > 0 && parallel > 0) {
    fmt::print("batch of 16 2-minute masters: serial {:.2f} s, {} at a time {:.2f} s ({:.2f}x)\n",
               serial, workers, parallel, serial / parallel);
  }
  return 0;
}
