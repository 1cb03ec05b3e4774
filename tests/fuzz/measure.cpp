// The whole measurement of a WAVE file as a file check makes it (probe, render plan, channel
// statistics, LFE band limit, loudness and peaks, authenticity), on the input as a file. Run under
// libFuzzer's memory limits, it finds a header whose claims cost more than its bytes.
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/analysis.hpp"
#include "support/fuzz_input.hpp"

// The analysis warns on standard error for every pass that fails, which most inputs make it do:
// libFuzzer is asked to close the harness's standard error (its own output and the sanitizers'
// reports go to a copy of it) unless the command line says otherwise.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::string_view((*argv)[i]).starts_with("-close_fd_mask=")) return 0;
  }
  static std::vector<char*> args;
  static char quiet[] = "-close_fd_mask=2";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, quiet);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto path = fuzz::as_file(data, size);
  (void)analysis::measure_file(path, /*measure=*/true, /*authenticity=*/true, std::nullopt);
  return 0;
}
