// Benchmark inputs: large noise WAVE files generated on first use into bench/out/ (or
// QUELT_BENCH_DIR) and reused by later runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace quelt::bench {

// The folder for generated inputs: QUELT_BENCH_DIR when set, else bench/out/.
std::filesystem::path bench_dir();

struct NoiseWave {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t frames = 0;
  double level_dbfs = -20.0;  // uniform noise, so every byte varies
};

// Writes `header` (the chunks up to and including the data chunk's header), then `frames` frames
// of 24-bit uniform noise on `channels` channels from `seed`, to `path` unless a file of exactly
// that length is there. The file takes its name only when complete. Exits the program when it
// cannot be written.
void ensure_noise_file(const std::filesystem::path& path, std::span<const std::uint8_t> header,
                       std::uint16_t channels, std::uint64_t frames, std::uint64_t seed,
                       double level_dbfs);

// The path of a 24-bit PCM file of that shape, written now unless a complete one is there.
// Exits the program when the file cannot be written.
std::filesystem::path noise_wave(const NoiseWave& shape);

}  // namespace quelt::bench
