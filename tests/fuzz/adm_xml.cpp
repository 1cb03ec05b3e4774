// The ADM XML parser and the programme start search, on the input as `axml` text.
#include "adm/axml.hpp"
#include "support/fuzz_input.hpp"
#include "timecode/timecode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto text = fuzz::as_text(data, size);
  (void)adm::parse_axml(text);
  (void)timecode::adm_start_seconds(text);
  if (size <= 64) (void)adm::parse_adm_time(text);
  return 0;
}
