// The WAVE header walk (RIFF, RF64, BW64, Wave64) and PCM streaming, on the input as a file.
#include "wav/wav.hpp"

#include <algorithm>
#include <vector>

#include "fs/fs.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto path = fuzz::as_file(data, size);
  const auto info = wav::open(path);
  if (!info) return 0;

  if (auto file = fs::File::open_read(path)) (void)wav::bwf_time_reference(*file, *info);

  std::uint64_t samples = 0;
  (void)wav::stream_f32(path, *info,
                        [&](std::span<const float> block) { samples += block.size(); });

  auto file = fs::File::open_read(path);
  if (!file) return 0;
  auto reader = wav::FrameReader::create(std::move(*file), *info);
  if (!reader) return 0;
  // A few reads at the start, in the middle and past the end, as a seeking caller makes them.
  const std::uint64_t frames = reader->frame_count();
  std::vector<float> out(std::min<std::uint64_t>(info->channels, 64) * 16);
  for (const std::uint64_t at : {std::uint64_t{0}, frames / 2, frames, frames + 1}) {
    (void)reader->read(at, out);
  }
  return 0;
}
