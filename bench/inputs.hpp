// Benchmark inputs: large noise WAVE files generated on first use into bench/out/ (or
// QUELT_BENCH_DIR) and reused by later runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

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
// of uniform noise on `channels` channels from `seed` as 24-bit (or 16-bit) integer PCM, to `path`
// unless a file with exactly that header and length is there; the last `silent_channels` channels
// hold zeros instead. The file takes its name only when complete. Exits the program when it cannot
// be written.
void ensure_noise_file(const std::filesystem::path& path, std::span<const std::uint8_t> header,
                       std::uint16_t channels, std::uint64_t frames, std::uint64_t seed,
                       double level_dbfs, std::uint16_t silent_channels = 0,
                       std::uint16_t bits_per_sample = 24);

// Reads the whole file through one reused buffer, as plainly as a file can be read; returns the
// bytes read (0 when it cannot be opened).
std::uint64_t plain_read(const std::filesystem::path& path);

// Runs a reference tool (argv[0] an absolute path) to its end; false when it could not run or
// did not exit with status 0.
bool run_tool(const std::vector<std::string>& argv);

// The path of a 24-bit PCM file of that shape, written now unless a complete one is there.
// Exits the program when the file cannot be written.
std::filesystem::path noise_wave(const NoiseWave& shape);
// The same at `path`, with the noise of `seed`.
std::filesystem::path noise_wave_at(const NoiseWave& shape, const std::filesystem::path& path,
                                    std::uint64_t seed);

// An ADM BWF master: a 7.1.2 bed (L, R, C, LFE, Lss, Rss, Lrs, Rrs, Lts, Rts at their room
// positions) and `objects` point objects, every second one moving (a jump every `jump_secs`),
// with Dolby metadata for a "direct" 5.1 render and manual trims; noise on every channel.
struct AdmMasterWave {
  std::uint32_t sample_rate = 48000;
  std::uint64_t frames = 0;
  double jump_secs = 10.0;  // a multiple of 10 µs; the last span ends with the file
  std::uint16_t objects = 16;
  double level_dbfs = -20.0;
  std::uint16_t silent_objects = 0;  // the last ones carry zeros
  bool rf64 = false;                 // an RF64 file with ds64, whatever its size
};

// The path of a 24-bit master of that shape, written now unless a complete one is there. Exits
// the program when the file cannot be written.
std::filesystem::path adm_master_wave(const AdmMasterWave& shape);
// The same at `path`, with the noise of `seed`.
std::filesystem::path adm_master_wave_at(const AdmMasterWave& shape,
                                         const std::filesystem::path& path, std::uint64_t seed);

}  // namespace quelt::bench
