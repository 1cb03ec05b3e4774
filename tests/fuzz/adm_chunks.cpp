// The chunk walk (RIFF, RF64, BW64 and Wave64) under both of its rule sets, the ADM chunk loading
// and the `chna` table, on the input as a file.
#include "adm/chunks.hpp"
#include "fs/fs.hpp"
#include "riff/riff.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto path = fuzz::as_file(data, size);

  if (auto file = fs::File::open_read(path)) {
    for (const auto rules : {riff::header_rules, riff::metadata_rules}) {
      auto walk = riff::ChunkWalk::start(*file, rules);
      if (!walk) continue;
      // Every step moves past a header of 8 bytes (Wave64: 24), so the file's length bounds the
      // steps.
      for (std::size_t steps = 0;; ++steps) {
        if (steps > size / 8 + 1) __builtin_trap();
        const auto chunk = walk->next();
        if (!chunk || !*chunk) break;
      }
    }
  }
  if (const auto chunks = adm::read_adm_chunks_inner(path, true); chunks && chunks->chna) {
    (void)adm::decode_chna(*chunks->chna);
  }
  (void)adm::read_adm_chunks_for_timecode(path);
  // The table decoder on the raw bytes too, so it sees every layout, not only whole files.
  (void)adm::decode_chna(fuzz::as_bytes(data, size));
  return 0;
}
