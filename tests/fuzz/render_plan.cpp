// The render plan of an ADM master (chunk walk, `chna`, ADM XML, routing, panner, automation
// schedule), on the input as a file, with the channel count of its own fmt chunk.
#include "adm/render_plan.hpp"

#include "support/fuzz_input.hpp"
#include "wav/wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto path = fuzz::as_file(data, size);
  const auto info = wav::open(path);
  const std::uint32_t channels = info ? info->channels : 2;
  (void)adm::parse_measurement_render_plan(path, channels);
  return 0;
}
