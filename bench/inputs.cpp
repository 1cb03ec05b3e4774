#include "inputs.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "support/signals.hpp"
#include "support/wave_builder.hpp"
#include "wav/wav.hpp"

namespace quelt::bench {

std::filesystem::path bench_dir() {
  if (const char* env = std::getenv("QUELT_BENCH_DIR"); env != nullptr && *env != '\0') return env;
  return QUELT_BENCH_DEFAULT_DIR;
}

void ensure_noise_file(const std::filesystem::path& path, std::span<const std::uint8_t> header,
                       std::uint16_t channels, std::uint64_t frames, std::uint64_t seed,
                       double level_dbfs) {
  const std::uint64_t data_bytes = frames * 3 * channels;
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == header.size() + data_bytes) return;

  std::filesystem::create_directories(path.parent_path());
  auto partial = path;
  partial += ".partial";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  test::Noise noise(seed);
  test::Bytes block;
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t count = std::min<std::uint64_t>(wav::block_frames, frames - done);
    block.clear();
    test::append_samples(block, test::SampleFormat::int24,
                         noise.samples(count * channels, level_dbfs));
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size()));
    done += count;
  }
  out.close();
  if (!out) {
    fmt::print(stderr, "cannot write {}\n", partial.string());
    std::exit(1);
  }
  std::filesystem::rename(partial, path);
}

std::filesystem::path noise_wave(const NoiseWave& shape) {
  const std::uint64_t data_bytes = shape.frames * 3 * shape.channels;
  const auto name = fmt::format("noise-{}ch-{}hz-24bit-{}frames.wav", shape.channels,
                                shape.sample_rate, shape.frames);
  const test::Bytes header =
      test::WaveBuilder()
          .fmt(test::fmt_plain(1, shape.channels, shape.sample_rate, 24))
          .chunk(test::Chunk{.id = "data", .declared_size = static_cast<std::uint32_t>(data_bytes)})
          .bytes();
  const auto path = bench_dir() / name;
  ensure_noise_file(path, header, shape.channels, shape.frames, 20240601, shape.level_dbfs);
  return path;
}

}  // namespace quelt::bench
