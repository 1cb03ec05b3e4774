// The frame rate of an ADM master (its `dbmd` and `axml`), on the input as a file.
#include "timecode/timecode.hpp"

#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  (void)timecode::read_frame_rate(fuzz::as_file(data, size));
  return 0;
}
