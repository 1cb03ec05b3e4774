// A console reporter that also keeps the mean real time of each benchmark, so that a program can
// print ratios between benchmarks after the run, and the run of a benchmark program's registered
// benchmarks through it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace quelt::bench {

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
  // Real time per iteration, in the benchmark's own unit, by the name it was registered with; 0
  // when the benchmark did not run.
  double seconds(const std::string& name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? 0.0 : found->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

// Runs the registered benchmarks with the program's arguments, reporting through `reporter`;
// false, with nothing run, when an argument is not the library's own (the library has said which).
inline bool run_benchmarks(int argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace quelt::bench
