// The check of a plain 12-channel WAVE file (the work of check_file: every measurement pass,
// then the report against "apple-music"), against FFmpeg's ebur128 filter with true peaks on the
// same file.
//
//   quelt_bench_check_file [benchmark flags]   run the benchmarks and print the ratios
//
// (a) measure_file and check_measured of a generated 2-minute 12-channel 24-bit 48 kHz noise WAV,
//     the passes sharing one read (the default);
// (b) the same with each pass reading the file itself, one after another;
// (c) (a) on one core: the benchmark's thread bound to the first core it may use, and with it
//     every thread the check starts;
// (d) ffmpeg -i FILE -af channelmap=channel_layout=0xFFF,ebur128=peak=true -f null - (the
//     channel map only so that FFmpeg accepts 12 channels).
// Targets on 8 cores: a/d at most 0.2, c/a at least 5; at most 1.0 for a/d on 2 cores (run under
// taskset); peak resident memory of (a) at most 300 MB. The file is read from the page cache
// after the first run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sched.h>

#include "analysis/analysis.hpp"
#include "inputs.hpp"
#include "memory/memory.hpp"
#include "pool/pool.hpp"
#include "ratio_reporter.hpp"
#include "resident.hpp"

namespace {

using namespace quelt;

double peak_mb = 0;

// Binds the calling thread (and the threads it starts from then on) to the first core it may
// run on, and frees it again when it goes.
class OneCore {
 public:
  OneCore() {
    CPU_ZERO(&saved_);
    if (sched_getaffinity(0, sizeof(saved_), &saved_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    bound_ = sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;
  ~OneCore() {
    if (bound_) sched_setaffinity(0, sizeof(saved_), &saved_);
  }
  bool bound() const { return bound_; }

 private:
  cpu_set_t saved_{};
  bool bound_ = false;
};

void BM_CheckFile(benchmark::State& state, const std::filesystem::path& path,
                  analysis::Reading reading, bool one_core) {
  const spec::Spec* spec = spec::by_id("apple-music");
  std::optional<OneCore> core;
  if (one_core) {
    core.emplace();
    if (!core->bound() || pool::available_parallelism() != 1) {
      state.SkipWithError("cannot bind the benchmark to one core");
      return;
    }
  }
  for (auto _ : state) {
    bench::reset_peak_resident();
    auto measured = analysis::measure_file(path, true, true, std::nullopt, reading);
    if (!measured) {
      state.SkipWithError(measured.error().text().c_str());
      return;
    }
    const auto record =
        analysis::check_measured(*measured, path, spec, check::DamfPresence::absent);
    if (reading == analysis::Reading::shared && !one_core) {
      peak_mb = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
    }
    if (!record.loudness || !record.loudness->integrated_lufs || !record.report) {
      state.SkipWithError("the check gave no loudness");
      return;
    }
    benchmark::DoNotOptimize(record.report);
  }
}

void BM_FfmpegEbur128(benchmark::State& state, const std::filesystem::path& ffmpeg,
                      const std::filesystem::path& path) {
  for (auto _ : state) {
    if (!bench::run_tool({ffmpeg.string(), "-nostdin", "-hide_banner", "-v", "error", "-i",
                          path.string(), "-af", "channelmap=channel_layout=0xFFF,ebur128=peak=true",
                          "-f", "null", "-"})) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As quelt-qc-gui runs its checks.
  memory::cap_allocator_arenas();
  const auto path =
      bench::noise_wave({.channels = 12, .sample_rate = 48000, .frames = 120 * 48000});
  const std::filesystem::path ffmpeg = "/usr/bin/ffmpeg";

  benchmark::RegisterBenchmark("CheckFile12ch2min", BM_CheckFile, path, analysis::Reading::shared,
                               false)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("CheckFile12ch2minSerial", BM_CheckFile, path,
                               analysis::Reading::serial, false)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("CheckFile12ch2minOneCore", BM_CheckFile, path,
                               analysis::Reading::shared, true)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("FfmpegEbur128PeakTrue12ch2min", BM_FfmpegEbur128, ffmpeg, path)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(3);
  bench::RatioReporter reporter;
  if (!bench::run_benchmarks(argc, argv, reporter)) return 1;

  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  const double reference = reporter.seconds("FfmpegEbur128PeakTrue12ch2min");
  fmt::print("cores available: {}, load average after the run: {:.2f}\n",
             pool::available_parallelism(), load[0]);
  for (const char* name : {"CheckFile12ch2min", "CheckFile12ch2minSerial"}) {
    const double checked = reporter.seconds(name);
    if (checked > 0 && reference > 0) {
      fmt::print("{} / ffmpeg ebur128=peak=true: {:.2f}\n", name, checked / reference);
    }
  }
  const double all_cores = reporter.seconds("CheckFile12ch2min");
  const double one_core = reporter.seconds("CheckFile12ch2minOneCore");
  if (all_cores > 0 && one_core > 0) {
    fmt::print("CheckFile12ch2min: one core / {} cores: {:.2f}x\n", pool::available_parallelism(),
               one_core / all_cores);
  }
  fmt::print("CheckFile12ch2min: peak resident memory {:.1f} MB (target <= 300)\n", peak_mb);
  return 0;
}
