// The timecode lines of a DAMF `.atmos` master text.
#include "support/fuzz_input.hpp"
#include "timecode/timecode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  (void)timecode::parse_damf(fuzz::as_text(data, size));
  return 0;
}
