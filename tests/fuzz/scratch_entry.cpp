// One entry file of the strip's scratch registry. An entry read back from its own JSON is the
// same entry.
#include "json/json.hpp"
#include "strip/scratch.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto entry = strip::read_scratch_entry(fuzz::as_text(data, size));
  if (!entry) return 0;
  json::Writer writer;
  strip::write_json(writer, *entry);
  const auto again = strip::read_scratch_entry(writer.take());
  if (!again || *again != *entry) __builtin_trap();
  return 0;
}
