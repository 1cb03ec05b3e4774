// Benchmark inputs: large noise WAVE files generated on first use into bench/out/ (or
// QUELT_BENCH_DIR) and reused by later runs.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quelt::bench {

// The folder for generated inputs: QUELT_BENCH_DIR when set, else bench/out/.
std::filesystem::path bench_dir();

struct NoiseWave {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t frames = 0;
  double level_dbfs = -20.0;  // uniform noise, so every byte varies
};

// The path of a 24-bit PCM file of that shape, written now unless a complete one is there.
// Exits the program when the file cannot be written.
std::filesystem::path noise_wave(const NoiseWave& shape);

}  // namespace quelt::bench
