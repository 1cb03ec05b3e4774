// The capture helper's sidecar JSON.
#include "encode/capture/capture.hpp"
#include "support/fuzz_input.hpp"

// Parses the input and drops the result, so a rejected sidecar is no finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  (void)encode::capture::parse_sidecar(fuzz::as_text(data, size));
  return 0;
}
