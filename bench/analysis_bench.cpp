// The whole single-file analysis of an Atmos music master against "apple-music", against the
// plain libebur128 loop over a 12-channel file of the same length.
//
//   quelt_bench_analysis [benchmark flags]   run the benchmarks and print the ratio and peak memory
//
// (a) analysis::analyze, measurement and authenticity on, of a generated 10-minute ADM master:
//     a 7.1.2 bed and 16 moving objects (26 channels), 48 kHz, 24-bit noise;
// (b) the same for a 1-minute master of the same shape, to show that the memory taken does not
//     grow with the length;
// (c) one libebur128 state over a 12-channel 10-minute file (the loudness benchmark's reference).
// Targets: a/c at most 1.0 on 8 cores; peak resident memory of (a) at most 300 MB and about that
// of (b).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "analysis/analysis.hpp"
#include "inputs.hpp"
#include "plain_loudness.hpp"
#include "pool/pool.hpp"
#include "ratio_reporter.hpp"
#include "resident.hpp"
#include "support/axml.hpp"
#include "support/signals.hpp"
#include "support/wave_builder.hpp"

namespace {

using namespace quelt;

constexpr std::uint32_t rate = 48000;
constexpr int object_count = 16;
constexpr const char* bed_labels[] = {"M+030", "M-030", "M+000", "LFE1", "M+090",
                                      "M-090", "M+135", "M-135", "Lts",  "Rts"};
constexpr std::uint16_t channels = std::size(bed_labels) + object_count;

// Each object circles the room at its own height, one block every 10 s.
test::AxmlBuilder document(std::uint64_t frames) {
  test::AxmlBuilder doc;
  for (const char* label : bed_labels)
    doc.bed(label);
  const auto blocks = static_cast<int>(frames / (10ULL * rate));
  for (int o = 0; o < object_count; ++o) {
    std::vector<test::AxmlBlock> list(static_cast<std::size_t>(std::max(blocks, 1)));
    for (std::size_t b = 0; b < list.size(); ++b) {
      const double t = static_cast<double>(b) * 10.0;
      list[b].rtime = fmt::format("00:{:02}:{:08.5f}", static_cast<int>(t) / 60, std::fmod(t, 60));
      list[b].duration = "00:00:10.00000";
      const double angle = o * 0.4 + t * 0.05;
      list[b].position = {{static_cast<float>(std::sin(angle)), static_cast<float>(std::cos(angle)),
                           static_cast<float>(o % 3) / 2.0F}};
    }
    doc.object(fmt::format("Object {}", o + 1), std::move(list));
  }
  return doc;
}

// Written on first use and reused; a run cut short leaves only the partial file.
std::filesystem::path master(std::uint64_t frames) {
  const std::uint64_t data_bytes = frames * channels * 3;
  const test::AxmlBuilder doc = document(frames);
  const std::string axml = doc.text();
  const test::Bytes header =
      test::WaveBuilder()
          .fmt(test::fmt_plain(1, channels, rate, 24))
          .chunk("chna", doc.chna().bytes())
          .chunk("axml", test::Bytes(axml.begin(), axml.end()))
          .chunk(test::Chunk{.id = "data", .declared_size = static_cast<std::uint32_t>(data_bytes)})
          .bytes();
  const auto path = bench::bench_dir() / fmt::format("adm-712-16obj-24bit-{}frames-v1.wav", frames);
  bench::ensure_noise_file(path, header, channels, frames, 20240602, -20);
  return path;
}

std::map<std::string, double> peak_mb;

void BM_Analyze(benchmark::State& state, const std::string& name,
                const std::filesystem::path& path) {
  const spec::Spec* spec = spec::by_id("apple-music");
  for (auto _ : state) {
    bench::reset_peak_resident();
    auto analysis = analysis::analyze(path, spec, true, true, check::DamfPresence::absent);
    if (!analysis) {
      state.SkipWithError(analysis.error().text().c_str());
      return;
    }
    peak_mb[name] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
    benchmark::DoNotOptimize(analysis->loudness);
    if (!analysis->loudness || !analysis->channel_stats || !analysis->report) {
      state.SkipWithError("a pass gave no result");
      return;
    }
    state.counters["basis"] = static_cast<double>(analysis->loudness->basis);
  }
  state.counters["peak_rss_MB"] = peak_mb[name];
}

}  // namespace

int main(int argc, char** argv) {
  const auto long_master = master(10ULL * 60 * rate);
  const auto short_master = master(60ULL * rate);
  const auto plain =
      bench::noise_wave({.channels = 12, .sample_rate = rate, .frames = 10ULL * 60 * rate});

  benchmark::RegisterBenchmark("Analyze712bed16obj10min", BM_Analyze, "Analyze712bed16obj10min",
                               long_master)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("Analyze712bed16obj1min", BM_Analyze, "Analyze712bed16obj1min",
                               short_master)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("PlainLibebur128_12ch10min", bench::BM_PlainLibebur128, plain)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  bench::RatioReporter reporter;
  if (!bench::run_benchmarks(argc, argv, reporter)) return 1;

  const double analysed = reporter.seconds("Analyze712bed16obj10min");
  const double reference = reporter.seconds("PlainLibebur128_12ch10min");
  if (analysed > 0 && reference > 0) {
    fmt::print("analyze 10 min / plain libebur128 12 ch 10 min: {:.2f} (target <= 1.0)\n",
               analysed / reference);
  }
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  fmt::print("cores available: {}, load average after the run: {:.2f}\n",
             pool::available_parallelism(), load[0]);
  for (const auto& [name, mb] : peak_mb)
    fmt::print("{}: peak resident memory {:.1f} MB (target <= 300)\n", name, mb);
  return 0;
}
