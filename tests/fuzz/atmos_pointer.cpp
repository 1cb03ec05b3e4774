// The pointer lines of a `.atmos` master text and their rewrite: a rewrite that succeeds reads
// back with the new names in every pointer.
#include <optional>
#include <string>

#include "damf/damf.hpp"
#include "support/fuzz_input.hpp"

// Reads the pointers, takes the first value of each kind as the old name, rewrites both to fixed
// names and reads the result again. A changed pointer count or an unexpected value traps, which
// the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto text = fuzz::as_text(data, size);
  const auto pointers = ship::damf::read_pointers(text);
  if (!pointers) return 0;
  std::optional<std::string> metadata;
  std::optional<std::string> audio;
  for (const auto& pointer : *pointers) {
    auto& slot = pointer.kind == ship::damf::PointerKind::metadata ? metadata : audio;
    // Only the first pointer of a kind sets its old name; a later one with another value is still
    // held to the new name if the rewrite succeeds.
    if (!slot) slot = pointer.value;
  }
  if (!metadata || !audio) return 0;
  const ship::damf::AtmosPointerRewrite rewrite{
      .metadata = {.from = *metadata, .to = "renamed.atmos.metadata"},
      .audio = {.from = *audio, .to = "renamed.atmos.audio"}};
  const auto rewritten = ship::damf::rewrite_pointers(text, rewrite);
  if (!rewritten) return 0;
  const auto after = ship::damf::read_pointers(*rewritten);
  if (!after || after->size() != pointers->size()) __builtin_trap();
  for (const auto& pointer : *after) {
    const auto& wanted =
        pointer.kind == ship::damf::PointerKind::metadata ? rewrite.metadata.to : rewrite.audio.to;
    if (pointer.value != wanted) __builtin_trap();
  }
  return 0;
}
