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

namespace {

bool is_usable(const std::filesystem::path& path, const NoiseWave& shape,
               std::uint64_t data_bytes) {
  auto info = wav::open(path);
  std::error_code ec;
  return info && info->channels == shape.channels && info->sample_rate == shape.sample_rate &&
         info->bits_per_sample == 24 && info->data_size == data_bytes &&
         std::filesystem::file_size(path, ec) == info->data_offset + data_bytes;
}

}  // namespace

std::filesystem::path noise_wave(const NoiseWave& shape) {
  const std::uint64_t data_bytes = shape.frames * 3 * shape.channels;
  const auto dir = bench_dir();
  std::filesystem::create_directories(dir);
  const auto name = fmt::format("noise-{}ch-{}hz-24bit-{}frames.wav", shape.channels,
                                shape.sample_rate, shape.frames);
  const auto path = dir / name;
  if (is_usable(path, shape, data_bytes)) return path;

  const auto partial = dir / (name + ".partial");
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  const test::Bytes header =
      test::WaveBuilder()
          .fmt(test::fmt_plain(1, shape.channels, shape.sample_rate, 24))
          .chunk(test::Chunk{.id = "data", .declared_size = static_cast<std::uint32_t>(data_bytes)})
          .bytes();
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  test::Noise noise(20240601);
  test::Bytes block;
  for (std::uint64_t done = 0; done < shape.frames;) {
    const std::uint64_t count = std::min<std::uint64_t>(wav::block_frames, shape.frames - done);
    block.clear();
    test::append_samples(block, test::SampleFormat::int24,
                         noise.samples(count * shape.channels, shape.level_dbfs));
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
  return path;
}

}  // namespace quelt::bench
