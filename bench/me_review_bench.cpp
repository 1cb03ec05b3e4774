// The M&E dialogue-bleed scan of a 90-minute programme against a plain read of its three files
// by `cat` into /dev/null, in the same run.
//
//   quelt_bench_me_review [benchmark flags]   run both and print the ratio and the scan's memory
//
// The programme, 48 kHz 24-bit noise with BWF time references: a stereo print master, a 5.1 M&E
// (RF64, as a 4.7 GB stem must be) and a mono dialogue guide; 7 GB in all. Every scan block finds
// the guide active and every M&E channel above its gate, so every similarity is computed: the
// slowest case. The scan reads the M&E and the guide (5.4 GB); cat reads all three files.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/wait.h>

#include "inputs.hpp"
#include "me_review/me_review.hpp"
#include "proc/proc.hpp"
#include "ratio_reporter.hpp"
#include "resident.hpp"
#include "support/wave_builder.hpp"

namespace {

using namespace quelt;

constexpr std::uint32_t rate = 48000;
constexpr std::uint64_t frames = 90ULL * 60 * rate;

struct Programme {
  std::filesystem::path printmaster, me, guide;
};

// A plain RIFF file of `channels` channels with a bext chunk.
std::filesystem::path riff_source(const std::string& name, test::Fmt fmt, std::uint64_t seed) {
  const std::uint64_t data_bytes = frames * fmt.block_align;
  const auto header = [&](std::uint32_t riff_size) {
    return test::WaveBuilder()
        .riff_size(riff_size)
        .fmt(fmt)
        .chunk("bext", test::bext_payload(0))
        .chunk(test::Chunk{.id = "data", .declared_size = static_cast<std::uint32_t>(data_bytes)})
        .bytes();
  };
  const auto size = static_cast<std::uint32_t>(header(0).size() - 8 + data_bytes);
  const auto path = bench::bench_dir() / name;
  bench::ensure_noise_file(path, header(size), fmt.channels, frames, seed, -20.0);
  return path;
}

Programme programme() {
  Programme out;
  out.printmaster =
      riff_source("me-review-printmaster-2ch-90min.wav", test::fmt_plain(1, 2, rate, 24), 1);
  out.guide = riff_source("me-review-guide-1ch-90min.wav", test::fmt_plain(1, 1, rate, 24), 2);

  constexpr std::uint16_t channels = 6;
  const std::uint64_t data_bytes = frames * channels * 3;
  const auto header = [&](std::uint64_t riff_size) {
    return test::WaveBuilder("RF64")
        .chunk("ds64", test::ds64_payload(riff_size, data_bytes, frames))
        .fmt(test::fmt_extensible(1, channels, rate, 24, 0x3F))
        .chunk("bext", test::bext_payload(0))
        .chunk(test::Chunk{.id = "data", .declared_size = 0xFFFFFFFF})
        .bytes();
  };
  out.me = bench::bench_dir() / "me-review-me-6ch-90min-rf64.wav";
  bench::ensure_noise_file(out.me, header(header(0).size() - 8 + data_bytes), channels, frames, 3,
                           -20.0);
  return out;
}

double scan_peak_mb = 0.0;

void BM_Scan(benchmark::State& state, const Programme& files) {
  for (auto _ : state) {
    bench::reset_peak_resident();
    auto review = me_review::Review::open(files.printmaster, files.me, files.guide);
    if (!review) {
      state.SkipWithError(review.error().detail.c_str());
      return;
    }
    auto scan = review->scan(true);
    if (!scan) {
      state.SkipWithError(scan.error().detail.c_str());
      return;
    }
    scan_peak_mb = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
    if (!scan->sufficient_guide || !scan->hits.empty()) {
      state.SkipWithError("noise should give an active guide and no hit");
      return;
    }
  }
  state.counters["peak_rss_MB"] = scan_peak_mb;
}

// `cat` of the three files into the null device; false when it could not run or failed.
bool cat(const Programme& files) {
  auto child = proc::Child::spawn(
      {"/bin/cat", files.printmaster.string(), files.me.string(), files.guide.string()});
  if (!child) return false;
  for (;;) {
    auto status = child->try_wait();
    if (!status) return false;
    if (*status) return WIFEXITED(**status) && WEXITSTATUS(**status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void BM_Cat(benchmark::State& state, const Programme& files) {
  for (auto _ : state) {
    if (!cat(files)) {
      state.SkipWithError("cat failed");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Programme files = programme();
  cat(files);  // warm the page cache
  benchmark::RegisterBenchmark("Cat3Files90min", BM_Cat, files)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("ScanMe51Guide1ch90min", BM_Scan, files)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(3);
  bench::RatioReporter reporter;
  if (!bench::run_benchmarks(argc, argv, reporter)) return 1;

  const double cat = reporter.seconds("Cat3Files90min");
  const double scan = reporter.seconds("ScanMe51Guide1ch90min");
  if (cat > 0 && scan > 0) fmt::print("scan 90 min / cat of the three files: {:.2f}\n", scan / cat);
  if (scan_peak_mb > 0) fmt::print("scan: peak resident memory {:.1f} MB\n", scan_peak_mb);
  return 0;
}
