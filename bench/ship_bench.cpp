// SHA-256 of a delivery file: the ship hashing routine against sha256sum on the same generated
// 4 GB file in the same run.
//
//   quelt_bench_ship [benchmark flags]   run both benchmarks and print the ratio
//
// (a) checksums::sha256_checked_for of the file: 64 KiB reads, the cancel hook asked before each;
// (b) /usr/bin/sha256sum of the same file, run as a child process.
// b/a is our hashing throughput relative to the tool's (target: at least 0.9). One untimed pass
// warms the page cache first; the 4 GB input is removed when the run ends.
#include <cstdint>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "checksums/checksums.hpp"
#include "inputs.hpp"
#include "proc/proc.hpp"
#include "ratio_reporter.hpp"

namespace {

using namespace quelt;

constexpr const char* sha256sum = "/usr/bin/sha256sum";

class NeverStop : public ship::errors::ShipControl {
 public:
  bool check(ship::errors::ShipStage, const std::filesystem::path&) override { return false; }
};

// 12 channels of 24-bit noise: 111,111,111 frames are 3,999,999,996 bytes of samples.
std::filesystem::path input_file() {
  return bench::noise_wave({.channels = 12, .sample_rate = 48000, .frames = 111'111'111});
}

std::string ours(const std::filesystem::path& path) {
  NeverStop control;
  auto digest =
      ship::checksums::sha256_checked_for(path, path, control, ship::errors::ShipStage::verifying);
  return digest ? *digest : ship::errors::display(digest.error());
}

// The first word of sha256sum's output, or its failure.
std::string theirs(const std::filesystem::path& path) {
  auto child = proc::Child::spawn({sha256sum, path.string()}, {.stdout_to = proc::StdoutTo::pipe});
  if (!child) return child.error().text();
  std::string out;
  while (child->drain_stdout(out, 4096))
    child->wait_readable(50);
  for (;;) {
    const auto status = child->try_wait();
    if (!status) return status.error().text();
    if (*status) break;
    child->wait_readable(1);
  }
  return out.substr(0, out.find(' '));
}

void BM_Hash(benchmark::State& state, const std::filesystem::path& path, bool reference,
             const std::string& want) {
  for (auto _ : state) {
    const std::string digest = reference ? theirs(path) : ours(path);
    if (digest != want) {
      state.SkipWithError(("unexpected digest: " + digest).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

}  // namespace

int main(int argc, char** argv) {
  const auto path = input_file();
  const std::string digest = ours(path);  // warms the page cache
  benchmark::RegisterBenchmark("Sha256CheckedFor4GB", BM_Hash, path, false, digest)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("Sha256sum4GB", BM_Hash, path, true, digest)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  bench::RatioReporter reporter;
  const bool ran = bench::run_benchmarks(argc, argv, reporter);
  std::filesystem::remove(path);
  if (!ran) return 1;

  const double ours_secs = reporter.seconds("Sha256CheckedFor4GB");
  const double theirs_secs = reporter.seconds("Sha256sum4GB");
  if (ours_secs > 0 && theirs_secs > 0) {
    fmt::print("sha256sum time / sha256_checked_for time: {:.2f} (target >= 0.9)\n",
               theirs_secs / ours_secs);
  }
  return 0;
}
