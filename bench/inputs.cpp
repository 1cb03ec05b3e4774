/*
 * Generates the WAVE files that the benchmarks read and provides two plain reference operations to
 * time against: a buffered read and a run of an external tool. A request for a file starts from a
 * shape, which fixes the name and the header chunks; the data chunk's header is then appended and
 * the file is filled with seeded noise. The files on disk are the state shared between runs: one
 * whose length and header bytes match is reused, so the header must be complete before the file is
 * looked up. A new file is written under a temporary name and renamed at the end.
 */
#include "inputs.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/wait.h>

#include "fs/fs.hpp"
#include "proc/proc.hpp"
#include "support/axml.hpp"
#include "support/dbmd.hpp"
#include "support/signals.hpp"
#include "support/wave_builder.hpp"
#include "wav/wav.hpp"

namespace quelt::bench {

std::filesystem::path bench_dir() {
  // An empty variable counts as unset, so the path is not taken relative to the current folder by
  // accident.
  if (const char* env = std::getenv("QUELT_BENCH_DIR"); env != nullptr && *env != '\0') return env;
  return QUELT_BENCH_DEFAULT_DIR;
}

// Only the length and the header bytes decide whether a file is reused. Seed, level and silent
// channels are not compared, so a caller that varies one of them needs another path to get new
// audio.
void ensure_noise_file(const std::filesystem::path& path, std::span<const std::uint8_t> header,
                       std::uint16_t channels, std::uint64_t frames, std::uint64_t seed,
                       double level_dbfs, std::uint16_t silent_channels,
                       std::uint16_t bits_per_sample) {
  // Every depth other than 16 is written as 24-bit, while the expected length follows
  // bits_per_sample itself; the two agree only for 16 and 24.
  const auto format = bits_per_sample == 16 ? test::SampleFormat::int16 : test::SampleFormat::int24;
  const std::uint64_t data_bytes = frames * (bits_per_sample / 8) * channels;
  std::error_code ec;
  // For a missing file, file_size sets ec and returns the largest value of its type, which does
  // not match, so the file is written.
  if (std::filesystem::file_size(path, ec) == header.size() + data_bytes) {
    // The same length with another header (an older layout of the input) is written anew.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> present(header.size());
    in.read(present.data(), static_cast<std::streamsize>(present.size()));
    if (in &&
        std::equal(present.begin(), present.end(), header.begin(), header.end(),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
      return;
    }
  }

  std::filesystem::create_directories(path.parent_path());
  auto partial = path;
  partial += ".partial";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  // One generator serves the whole file, so its noise runs on from block to block instead of
  // starting again.
  test::Noise noise(seed);
  test::Bytes block;
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t count = std::min<std::uint64_t>(wav::block_frames, frames - done);
    block.clear();
    std::vector<double> samples = noise.samples(count * channels, level_dbfs);
    if (silent_channels > 0) {
      // The silent channels are the last ones of each interleaved frame. With 26 channels and 2
      // silent, frame 0 clears samples 24 and 25 and frame 1 clears 50 and 51. silent_channels
      // must not exceed channels, or the start would fall before the frame.
      for (std::uint64_t f = 0; f < count; ++f)
        std::fill_n(samples.begin() +
                        static_cast<std::ptrdiff_t>(f * channels + channels - silent_channels),
                    silent_channels, 0.0);
    }
    test::append_samples(block, format, samples);
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size()));
    done += count;
  }
  // Closing flushes the last buffered bytes, so a full disk can still show up here. The stream is
  // therefore tested after the close and before the rename.
  out.close();
  if (!out) {
    fmt::print(stderr, "cannot write {}\n", partial.string());
    std::exit(1);
  }
  std::filesystem::rename(partial, path);
}

std::uint64_t plain_read(const std::filesystem::path& path) {
  auto file = fs::File::open_read(path);
  if (!file) return 0;
  // 256 KiB is the fastest piece size for a read from the page cache here (larger buffers fall
  // out of the CPU cache).
  std::vector<std::byte> buffer(256 * 1024);
  std::uint64_t total = 0;
  // A read error ends the loop just as the end of the file does, and the bytes read so far are
  // returned. A caller that needs the whole file has to compare the total with its size.
  for (;;) {
    auto got = file->read(buffer);
    if (!got || *got == 0) break;
    total += *got;
  }
  return total;
}

namespace {

// The noise of the files named by their shape alone.
constexpr std::uint64_t default_seed = 20240601;

// Writes the header chunks, then noise as the data chunk, to `path`, unless a complete file is
// already there; the last `silent_channels` channels hold zeros.
std::filesystem::path write_noise_file(const std::filesystem::path& path,
                                       test::WaveBuilder header_chunks, const NoiseWave& shape,
                                       std::uint64_t seed, std::uint16_t silent_channels = 0,
                                       bool rf64 = false) {
  const std::uint64_t data_bytes = shape.frames * 3 * shape.channels;
  // An RF64 data chunk states its size in ds64.
  header_chunks.chunk(test::Chunk{
      .id = "data", .declared_size = rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(data_bytes)});
  // The RIFF size covers the audio that follows the header, as a writer of the whole file states
  // it.
  const std::uint64_t riff_size = header_chunks.bytes().size() - 8 + data_bytes;
  // The RIFF size is a 32-bit field that leaves out its own first 8 bytes, the identifier and the
  // size. It is set only where the sum fits; an RF64 header arrives with its size already in ds64.
  if (!rf64 && riff_size <= 0xFFFFFFFF) {
    header_chunks.riff_size(static_cast<std::uint32_t>(riff_size));
  }
  const test::Bytes header = header_chunks.bytes();
  ensure_noise_file(path, header, shape.channels, shape.frames, seed, shape.level_dbfs,
                    silent_channels);
  return path;
}

// ADM time text of a time in seconds, to 10 µs.
std::string adm_time(double seconds) {
  // The hours and minutes come from the whole seconds, and the fraction stays with the seconds.
  // For 3725.5, whole is 3725, giving 1 hour, 62 % 60 = 2 minutes and 3725.5 - 3720 = 5.5 seconds:
  // "01:02:05.50000".
  const auto whole = static_cast<std::uint64_t>(seconds);
  return fmt::format("{:02}:{:02}:{:08.5f}", whole / 3600, whole / 60 % 60,
                     seconds - static_cast<double>(whole / 60 * 60));
}

}  // namespace

std::filesystem::path noise_wave(const NoiseWave& shape) {
  const auto name = fmt::format("noise-{}ch-{}hz-24bit-{}frames.wav", shape.channels,
                                shape.sample_rate, shape.frames);
  return noise_wave_at(shape, bench_dir() / name, default_seed);
}

std::filesystem::path noise_wave_at(const NoiseWave& shape, const std::filesystem::path& path,
                                    std::uint64_t seed) {
  test::WaveBuilder header;
  header.fmt(test::fmt_plain(1, shape.channels, shape.sample_rate, 24));
  return write_noise_file(path, std::move(header), shape, seed);
}

std::filesystem::path adm_master_wave(const AdmMasterWave& shape) {
  // Silence lies in the audio, where the header comparison cannot see it, so the count of silent
  // objects has to be part of the name. The jump interval is not in the name, but it changes the
  // axml chunk and so the header.
  const auto name = shape.silent_objects == 0
                        ? fmt::format("adm-712-{}obj-{}hz-24bit-{}frames{}.wav", shape.objects,
                                      shape.sample_rate, shape.frames, shape.rf64 ? "-rf64" : "")
                        : fmt::format("adm-712-{}obj-{}silent-{}hz-24bit-{}frames{}.wav",
                                      shape.objects, shape.silent_objects, shape.sample_rate,
                                      shape.frames, shape.rf64 ? "-rf64" : "");
  return adm_master_wave_at(shape, bench_dir() / name, default_seed);
}

std::filesystem::path adm_master_wave_at(const AdmMasterWave& shape,
                                         const std::filesystem::path& path, std::uint64_t seed) {
  test::AxmlBuilder doc;
  const std::pair<const char*, std::array<float, 3>> bed[] = {
      {"L", {-1, 1, 0}},   {"R", {1, 1, 0}},   {"C", {0, 1, 0}},     {"LFE", {-1, 1, -1}},
      {"Lss", {-1, 0, 0}}, {"Rss", {1, 0, 0}}, {"Lrs", {-1, -1, 0}}, {"Rrs", {1, -1, 0}},
      {"Lts", {-1, 0, 1}}, {"Rts", {1, 0, 1}}};
  for (const auto& [label, position] : bed)
    doc.bed(label, position);

  // Whole seconds and the remaining frames are converted separately: 72000 frames at 48000 Hz give
  // 1 + 24000 / 48000 = 1.5 s. The sample rate must not be zero.
  const double seconds = static_cast<double>(shape.frames / shape.sample_rate) +
                         static_cast<double>(shape.frames % shape.sample_rate) / shape.sample_rate;
  const double span = shape.jump_secs;
  // The cap at half a span keeps the interpolation shorter than its block; it takes effect for
  // spans under 1/96 s.
  const double interpolation = std::min(1.0 / 192, span / 2);
  for (std::uint16_t o = 0; o < shape.objects; ++o) {
    // Spreads the objects from left to right: of 16, object 0 is at -1, object 8 at 0 and object
    // 15 at 0.875.
    const float x = -1.0F + 2.0F * static_cast<float>(o) / static_cast<float>(shape.objects);
    std::vector<test::AxmlBlock> blocks;
    const auto block = [&](double at, double length, std::array<float, 3> position,
                           std::optional<double> jump) {
      test::AxmlBlock b;
      b.rtime = adm_time(at);
      b.duration = adm_time(length);
      b.position = position;
      b.jump_position = jump;
      blocks.push_back(std::move(b));
    };
    if (o % 2 == 0) {
      block(0, seconds, {x, 0.5F, 0}, std::nullopt);
    } else {
      // Start times are multiples of the span, so rounding does not add up. For 25 s and a span of
      // 10, the blocks start at 0, 10 and 20 and last 10, 10 and 5 s. The span must be above zero,
      // or the start never advances and the loop does not end.
      for (std::uint64_t k = 0; static_cast<double>(k) * span < seconds; ++k) {
        const double at = static_cast<double>(k) * span;
        const float y = k % 2 == 0 ? 1.0F : -1.0F;
        // Odd objects alternate between y = 1 and y = -1. The first block has no earlier position
        // to move from, so its interpolation is 0.
        block(at, std::min(span, seconds - at), {x, y, 0.25F}, k == 0 ? 0.0 : interpolation);
      }
    }
    doc.object(fmt::format("Object {}", o + 1), std::move(blocks));
  }

  // Read after the bed and all objects are added, since the count sizes the per-channel metadata
  // below, the fmt chunk and the audio.
  const auto channels = static_cast<std::uint16_t>(doc.tracks());
  test::Segment10 trims;
  trims.trims[1] = {.mode = 0, .center_db = 0, .surround_db = -3, .height_db = -3};
  trims.bypass.assign(channels, 0);
  trims.binaural.assign(channels, 4);
  const auto dbmd = test::DbmdBuilder()
                        .segment(7, test::dbmd_segment7(0x14, 24))
                        .segment(9, test::dbmd_segment9(2, 0x80))  // "direct", distribution 2
                        .segment(10, test::dbmd_segment10(trims))
                        .end()
                        .bytes();
  const auto text = doc.text();
  const std::uint64_t data_bytes = shape.frames * 3 * channels;
  // Called twice: first with 0 to measure the header, then with the real size. This works because
  // the ds64 fields have a fixed width, so the value does not change the length.
  const auto header_with = [&](std::uint64_t riff_size) {
    test::WaveBuilder header(shape.rf64 ? "RF64" : "RIFF");
    // RF64 requires ds64 to be the first chunk, ahead of fmt.
    if (shape.rf64) {
      header.chunk("ds64", test::ds64_payload(riff_size, data_bytes, shape.frames));
    }
    header.fmt(test::fmt_plain(1, channels, shape.sample_rate, 24))
        .chunk("chna", doc.chna().bytes())
        .chunk("axml", test::Bytes(text.begin(), text.end()))
        .chunk("dbmd", dbmd);
    return header;
  };
  // ds64 states the RIFF size: the header chunks, the data chunk's header and the audio.
  const std::uint64_t riff_size = header_with(0).bytes().size() - 8 + 8 + data_bytes;
  // The objects are added after the bed, so silencing the last channels silences the last objects.
  return write_noise_file(path, header_with(riff_size),
                          {.channels = channels,
                           .sample_rate = shape.sample_rate,
                           .frames = shape.frames,
                           .level_dbfs = shape.level_dbfs},
                          seed, shape.silent_objects, shape.rf64);
}

bool run_tool(const std::vector<std::string>& argv) {
  auto child = proc::Child::spawn(argv);
  if (!child) return false;
  for (;;) {
    // The outer result reports a failed wait, the inner one is empty while the child still runs.
    // Polling every millisecond can add about that much to a measured time. A child ended by a
    // signal fails WIFEXITED and counts as a failure.
    auto status = child->try_wait();
    if (!status) return false;
    if (*status) return WIFEXITED(**status) && WEXITSTATUS(**status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace quelt::bench
