// The ADM chunk walk and the `chna` table, on the input as a file.
#include "adm/chunks.hpp"
#include "fs/fs.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto path = fuzz::as_file(data, size);

  if (auto file = fs::File::open_read(path)) {
    (void)adm::walk_chunks(
        *file, [](const adm::WalkedChunk&) -> std::expected<adm::WalkStep, std::string> {
          return adm::WalkStep::go_on;
        });
  }
  if (const auto chunks = adm::read_adm_chunks_inner(path, true); chunks && chunks->chna) {
    (void)adm::decode_chna(*chunks->chna);
  }
  (void)adm::read_adm_chunks_for_timecode(path);
  // The table decoder on the raw bytes too, so it sees every layout, not only whole files.
  (void)adm::decode_chna(fuzz::as_bytes(data, size));
  return 0;
}
