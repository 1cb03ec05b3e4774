// Streaming a large master through wav::stream_f32 against a plain read of the same bytes from
// the page cache. The ratio of the two throughputs says what decoding costs on top of reading.
//
//   quelt_bench_wav [benchmark flags]   run both benchmarks and print the ratio
//   quelt_bench_wav --generate          make the input if needed and print its path
//   quelt_bench_wav --stream FILE       stream FILE once (for bench/compare.sh)
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "fs/fs.hpp"
#include "inputs.hpp"
#include "ratio_reporter.hpp"
#include "wav/wav.hpp"

namespace {

using namespace quelt;

// 10 minutes of 12-channel (7.1.4) 48 kHz 24-bit PCM: 1,036,800,000 bytes of samples.
constexpr std::uint16_t channels = 12;
constexpr std::uint64_t frames = 10ull * 60 * 48000;

std::filesystem::path input_file() {
  return bench::noise_wave({.channels = channels, .sample_rate = 48000, .frames = frames});
}

std::expected<std::uint64_t, Error> stream(const std::filesystem::path& path) {
  auto info = wav::open(path);
  if (!info) return std::unexpected(info.error());
  std::uint64_t samples = 0;
  float first = 0.0f;
  auto done = wav::stream_f32(path, *info, [&](std::span<const float> block) {
    samples += block.size();
    first += block[0];
  });
  benchmark::DoNotOptimize(first);
  if (!done) return std::unexpected(done.error());
  return samples;
}

void BM_PlainRead(benchmark::State& state, const std::filesystem::path& path) {
  std::uint64_t bytes = 0;
  for (auto _ : state)
    bytes += bench::plain_read(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_StreamF32(benchmark::State& state, const std::filesystem::path& path) {
  const auto file_bytes = std::filesystem::file_size(path);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto samples = stream(path);
    if (!samples || *samples != frames * channels) {
      state.SkipWithError(samples ? "wrong sample count" : samples.error().text().c_str());
      return;
    }
    bytes += file_bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--generate") {
    fmt::print("{}\n", input_file().string());
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--stream") {
    auto samples = stream(argv[2]);
    if (!samples) {
      fmt::print(stderr, "{}\n", samples.error().text());
      return 1;
    }
    return 0;
  }

  const auto path = input_file();
  bench::plain_read(path);  // warm the page cache
  benchmark::RegisterBenchmark("PlainRead", BM_PlainRead, path)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(3.0);
  benchmark::RegisterBenchmark("StreamF32", BM_StreamF32, path)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(3.0);
  bench::RatioReporter reporter;
  if (!bench::run_benchmarks(argc, argv, reporter)) return 1;

  const double plain = reporter.seconds("PlainRead");
  const double streamed = reporter.seconds("StreamF32");
  if (plain > 0 && streamed > 0) {
    // Both move the same bytes, so the throughput ratio is the inverse ratio of the times.
    fmt::print("throughput ratio stream_f32 / plain read: {:.2f} (target >= 0.5)\n",
               plain / streamed);
  }
  return 0;
}
