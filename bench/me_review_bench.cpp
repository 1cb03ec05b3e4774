// The M&E dialogue-bleed scan of a 90-minute programme against a plain read of its three files
// by `cat` into /dev/null, in the same run.
//
//   quelt_bench_me_review [benchmark flags]   run both and print the ratio and the scan's memory
//
// The programme, 48 kHz 16-bit noise with BWF time references: a 5.1 print master and a 5.1 M&E
// (a review needs the two in one layout) and a mono dialogue guide; 6.7 GB in all. Every scan
// block finds the guide active and every M&E channel above its gate, so every similarity is
// computed: the slowest case. The scan reads the M&E and the guide (3.6 GB); cat reads all three.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "inputs.hpp"
#include "me_review/me_review.hpp"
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

// A RIFF file of that format with a bext chunk (time reference 0) and 90 minutes of noise.
std::filesystem::path source(const std::string& name, const test::Fmt& fmt, std::uint64_t seed) {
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
  bench::ensure_noise_file(path, header(size), fmt.channels, frames, seed, -20.0,
                           /*silent_channels=*/0, fmt.bits_per_sample);
  return path;
}

Programme programme() {
  const auto five_one = test::fmt_extensible(1, 6, rate, 16, 0x3F);
  return {
      .printmaster = source("me-review-printmaster-6ch-16bit-90min.wav", five_one, 1),
      .me = source("me-review-me-6ch-16bit-90min.wav", five_one, 2),
      .guide = source("me-review-guide-1ch-16bit-90min.wav", test::fmt_plain(1, 1, rate, 16), 3)};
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
  return bench::run_tool(
      {"/bin/cat", files.printmaster.string(), files.me.string(), files.guide.string()});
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
