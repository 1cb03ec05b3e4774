// The album measurement of 8 generated 3-minute track pairs: an ADM master (7.1.2 bed and two
// objects, one moving, Dolby metadata for a 5.1 render, 12 channels) and a stereo master per
// track, 48 kHz 24-bit noise, a different noise in each file:
//
//   quelt_bench_album [benchmark flags]   run both and print the speed-up
//
// (a) one worker: the pairs one after the other on the calling thread;
// (b) four workers, the most the album measurement uses.
// a/b is the speed-up of the worker pool on this machine.
#include <cstdint>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "album/album.hpp"
#include "inputs.hpp"
#include "ratio_reporter.hpp"

namespace {

using namespace quelt;

constexpr int track_count = 8;
constexpr std::uint32_t sample_rate = 48000;
constexpr std::uint64_t frames = 180ull * sample_rate;

// The album folder, written now unless its files are complete.
std::filesystem::path album_folder() {
  const auto folder = bench::bench_dir() / "album-8x3min";
  for (int track = 1; track <= track_count; ++track) {
    const auto stem = fmt::format("{:02} Track {}", track, track);
    const auto seed = static_cast<std::uint64_t>(track);
    bench::adm_master_wave_at({.sample_rate = sample_rate, .frames = frames, .objects = 2},
                              folder / (stem + " ADM.wav"), 3000 + seed);
    bench::noise_wave_at({.channels = 2, .sample_rate = sample_rate, .frames = frames},
                         folder / (stem + ".wav"), 4000 + seed);
  }
  return folder;
}

void BM_Measure(benchmark::State& state, const album::AlbumScan& scan, std::size_t workers) {
  for (auto _ : state) {
    auto measured = album::measure(scan, {}, album::measure_row, workers);
    if (!measured) {
      state.SkipWithError(measured.error().text().c_str());
      return;
    }
    for (const auto& row : measured->rows) {
      if (!row.note.empty() || !row.atmos_lufs || !row.stereo_lufs) {
        state.SkipWithError(("a track was not measured: " + row.note).c_str());
        return;
      }
    }
    benchmark::DoNotOptimize(measured->rows.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto scan = album::scan(album_folder());
  if (!scan || scan->pairs.size() != track_count) {
    fmt::print(stderr, "the album folder did not give {} pairs\n", track_count);
    return 1;
  }

  benchmark::RegisterBenchmark("Album8x3minOneWorker", BM_Measure, *scan, std::size_t{1})
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("Album8x3minFourWorkers", BM_Measure, *scan, std::size_t{4})
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  bench::RatioReporter reporter;
  if (!bench::run_benchmarks(argc, argv, reporter)) return 1;

  const double one = reporter.seconds("Album8x3minOneWorker");
  const double four = reporter.seconds("Album8x3minFourWorkers");
  if (one > 0 && four > 0) {
    fmt::print("album of 8 3-minute pairs: 1 worker {:.2f} s, 4 workers {:.2f} s ({:.2f}x)\n", one,
               four, one / four);
  }
  return 0;
}
