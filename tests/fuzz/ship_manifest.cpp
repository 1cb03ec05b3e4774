// The strict reader of a delivery's "manifest.json". A manifest written again and read back is
// the same manifest.
#include "manifest/manifest.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto manifest = ship::manifest::from_json(fuzz::as_text(data, size));
  if (!manifest) return 0;
  const auto text = ship::manifest::to_json(*manifest);
  if (!text) return 0;
  const auto again = ship::manifest::from_json(*text);
  if (!again || *again != *manifest) __builtin_trap();
  return 0;
}
