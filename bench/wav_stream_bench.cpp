// Streaming a large master through wav::stream_f32 against a plain read of the same bytes from
// the page cache. The ratio of the two throughputs says what decoding costs on top of reading.
//
//   quelt_bench_wav [benchmark flags]   run both benchmarks and print the ratio
//   quelt_bench_wav --generate          make the input if needed and print its path
//   quelt_bench_wav --stream FILE       stream FILE once (for bench/compare.sh)
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "fs/fs.hpp"
#include "support/signals.hpp"
#include "support/wave_builder.hpp"
#include "wav/wav.hpp"

namespace {

using namespace quelt;

// 10 minutes of 12-channel (7.1.4) 48 kHz 24-bit PCM: 1,036,800,000 bytes of samples.
constexpr std::uint16_t channels = 12;
constexpr std::uint32_t sample_rate = 48000;
constexpr std::uint64_t frames = 10ull * 60 * sample_rate;
constexpr std::uint64_t frame_bytes = 3 * channels;
constexpr std::uint64_t data_bytes = frames * frame_bytes;

std::filesystem::path bench_dir() {
  if (const char* env = std::getenv("QUELT_BENCH_DIR"); env != nullptr && *env != '\0') return env;
  return QUELT_BENCH_DEFAULT_DIR;
}

bool is_usable(const std::filesystem::path& path) {
  auto info = wav::open(path);
  std::error_code ec;
  return info && info->channels == channels && info->bits_per_sample == 24 &&
         info->data_size == data_bytes &&
         std::filesystem::file_size(path, ec) == info->data_offset + data_bytes;
}

// Writes the input once; later runs reuse it. Noise at -20 dBFS, so every byte varies.
std::filesystem::path input_file() {
  const auto dir = bench_dir();
  std::filesystem::create_directories(dir);
  const auto path = dir / "stream-12ch-48k-24bit-10min.wav";
  if (is_usable(path)) return path;

  const auto partial = dir / "stream-12ch-48k-24bit-10min.wav.partial";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  const test::Bytes header =
      test::WaveBuilder()
          .fmt(test::fmt_plain(1, channels, sample_rate, 24))
          .chunk(test::Chunk{.id = "data", .declared_size = static_cast<std::uint32_t>(data_bytes)})
          .bytes();
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  test::Noise noise(20240601);
  test::Bytes block;
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t count = std::min<std::uint64_t>(wav::block_frames, frames - done);
    block.clear();
    test::append_samples(block, test::SampleFormat::int24, noise.samples(count * channels, -20.0));
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size()));
    done += count;
  }
  out.close();
  if (!out) {
    fmt::print(stderr, "cannot write {}\n", partial.string());
    std::exit(1);
  }
  std::filesystem::rename(partial, path);
  return path;
}

// Reads the whole file into one reused buffer; returns the bytes read. 256 KiB is the fastest
// piece size for a read from the page cache here (larger buffers fall out of the CPU cache).
std::uint64_t plain_read(const std::filesystem::path& path) {
  auto file = fs::File::open_read(path);
  if (!file) return 0;
  std::vector<std::byte> buffer(256 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    auto got = file->read(buffer);
    if (!got || *got == 0) break;
    total += *got;
  }
  return total;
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
    bytes += plain_read(path);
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

// Keeps the mean real time per iteration of each benchmark, to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  const std::map<std::string, double>& seconds() const { return seconds_; }

 private:
  std::map<std::string, double> seconds_;
};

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
  plain_read(path);  // warm the page cache
  benchmark::RegisterBenchmark("PlainRead", BM_PlainRead, path)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(3.0);
  benchmark::RegisterBenchmark("StreamF32", BM_StreamF32, path)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(3.0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& seconds = reporter.seconds();
  const auto plain = seconds.find("PlainRead");
  const auto streamed = seconds.find("StreamF32");
  if (plain != seconds.end() && streamed != seconds.end()) {
    // Both move the same bytes, so the throughput ratio is the inverse ratio of the times.
    fmt::print("throughput ratio stream_f32 / plain read: {:.2f} (target >= 0.5)\n",
               plain->second / streamed->second);
  }
  return 0;
}
