// Exact sample peaks: each sample's magnitude taken from its own bytes, never through a decoded
// float, so the strip decides on the values the file holds.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "fs/fs.hpp"
#include "strip/strip.hpp"

namespace quelt::strip {
namespace {

using fs::load_u16_le;
using fs::load_u32_le;
using fs::load_u64_le;

// The magnitude of a two's complement code; the most negative one has a magnitude too.
std::uint32_t magnitude(std::int32_t code) {
  return code < 0 ? 0U - static_cast<std::uint32_t>(code) : static_cast<std::uint32_t>(code);
}

std::int32_t load_i24_le(const std::byte* p) {
  const std::uint32_t bits = std::to_integer<std::uint32_t>(p[0]) |
                             (std::to_integer<std::uint32_t>(p[1]) << 8) |
                             (std::to_integer<std::uint32_t>(p[2]) << 16);
  return static_cast<std::int32_t>(bits << 8) >> 8;  // sign-extends bit 23
}

std::uint32_t code_magnitude(const std::byte* sample, unsigned bytes) {
  switch (bytes) {
    case 2:
      return magnitude(static_cast<std::int16_t>(load_u16_le(sample)));
    case 3:
      return magnitude(load_i24_le(sample));
    default:
      return magnitude(static_cast<std::int32_t>(load_u32_le(sample)));
  }
}

// Bytes read per step: small enough that the samples are still in the CPU cache when they are
// looked at, large enough that the read calls cost little.
constexpr std::size_t piece_bytes = 256 * 1024;
// Bytes after a piece that the vector path may load without using them.
constexpr std::size_t overread = 32;

#if defined(__x86_64__)
// The largest code magnitude of the 24-bit channels 8g to 8g + 7 over `count` frames: eight
// samples at a time, two shuffles of 12 bytes each into the top of eight 32-bit lanes, an
// arithmetic shift down, absolute value, unsigned maximum. Loads 4 bytes past the group's last
// sample.
[[gnu::target("avx2")]] void max_i24_group_avx2(const std::byte* frames, std::size_t count,
                                                std::size_t frame_bytes, std::size_t g,
                                                std::uint32_t* best) {
  const __m256i to_lanes = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,
                                            -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(best + 8 * g));
  const std::byte* p = frames + 24 * g;
  for (std::size_t f = 0; f < count; ++f, p += frame_bytes) {
    const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12),
                                              reinterpret_cast<const __m128i*>(p));
    const __m256i codes = _mm256_srai_epi32(_mm256_shuffle_epi8(bytes, to_lanes), 8);
    top = _mm256_max_epu32(top, _mm256_abs_epi32(codes));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(best + 8 * g), top);
}

// Whether the 24 bytes of channels 8g to 8g + 7 are zero in every one of `count` frames. The
// tracks a strip considers are mostly zeros, and this test costs a third of the peak search.
[[gnu::target("avx2")]] bool group_is_zero_avx2(const std::byte* frames, std::size_t count,
                                                std::size_t frame_bytes, std::size_t g) {
  const __m256i six_words = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
  __m256i any = _mm256_setzero_si256();
  const std::byte* p = frames + 24 * g;
  for (std::size_t f = 0; f < count; ++f, p += frame_bytes) {
    any = _mm256_or_si256(any, _mm256_maskload_epi32(reinterpret_cast<const int*>(p), six_words));
  }
  return _mm256_testz_si256(any, any) != 0;
}

// The peak search over the groups of eight 24-bit channels that hold a listed track.
[[gnu::target("avx2")]] void max_i24_avx2(const std::byte* frames, std::size_t count,
                                          std::size_t frame_bytes,
                                          std::span<const std::size_t> groups,
                                          std::uint32_t* best) {
  for (const std::size_t g : groups) {
    if (!group_is_zero_avx2(frames, count, frame_bytes, g)) {
      max_i24_group_avx2(frames, count, frame_bytes, g, best);
    }
  }
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

double i16s(const std::byte* sample) {
  return static_cast<double>(magnitude(static_cast<std::int16_t>(load_u16_le(sample)))) * 0x1p-15;
}
double i24s(const std::byte* sample) {
  return static_cast<double>(magnitude(load_i24_le(sample))) * 0x1p-23;
}
double i32s(const std::byte* sample) {
  return static_cast<double>(magnitude(static_cast<std::int32_t>(load_u32_le(sample)))) * 0x1p-31;
}
double f32s(const std::byte* sample) {
  return std::abs(static_cast<double>(std::bit_cast<float>(load_u32_le(sample))));
}
double f64s(const std::byte* sample) {
  return std::abs(std::bit_cast<double>(load_u64_le(sample)));
}

std::expected<SampleReader, Error> sample_reader(std::uint16_t format_code,
                                                 std::uint16_t bits_per_sample) {
  if (format_code == 1 && bits_per_sample == 16) return i16s;
  if (format_code == 1 && bits_per_sample == 24) return i24s;
  if (format_code == 1 && bits_per_sample == 32) return i32s;
  if (format_code == 3 && bits_per_sample == 32) return f32s;
  if (format_code == 3 && bits_per_sample == 64) return f64s;
  return std::unexpected(
      Error(fmt::format("unsupported PCM format for object removal (tag {:#06x}, {} bits)",
                        format_code, bits_per_sample)));
}

double peak_dbfs(double peak) {
  return peak > 0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

std::expected<std::vector<double>, Error> exact_peaks(const std::filesystem::path& path,
                                                      const wav::WavInfo& info,
                                                      std::span<const std::uint32_t> tracks) {
  auto reader = sample_reader(info.format_code, info.bits_per_sample);
  if (!reader) return std::unexpected(reader.error());
  if (info.channels == 0) {  // no frame to read, and no sample format to speak of
    return std::unexpected(
        Error(fmt::format("unsupported PCM format for object removal (tag {:#06x}, {} bits)",
                          info.format_code, info.bits_per_sample)));
  }
  for (const std::uint32_t track : tracks) {
    if (track == 0 || track > info.channels) {
      return std::unexpected(Error(
          fmt::format("track {} is not one of the file's {} channels", track, info.channels)));
    }
  }
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto frames = wav::FrameReader::create(std::move(*file), info);
  if (!frames) return std::unexpected(frames.error());

  const unsigned bytes = info.bits_per_sample / 8;
  const std::size_t frame_bytes = frames->frame_bytes();
  const std::size_t piece_frames =
      std::clamp<std::size_t>(piece_bytes / frame_bytes, 1, wav::block_frames);
  std::vector<std::byte> buffer(piece_frames * frame_bytes + overread);
  const bool is_float = info.format_code == 3;

  // Integer samples are compared as code magnitudes and scaled once at the end; 24-bit frames,
  // the common master format, go eight channels at a time where the processor can.
  std::size_t vector_channels = 0;
#if defined(__x86_64__)
  if (!is_float && bytes == 3 && has_avx2()) vector_channels = info.channels / 8 * 8;
#endif
  std::vector<std::uint32_t> vector_best(vector_channels, 0);
  std::vector<std::size_t> vector_groups;  // the groups of eight channels that hold a listed track
  for (std::size_t g = 0; g < vector_channels / 8; ++g) {
    if (std::ranges::any_of(tracks, [&](std::uint32_t t) { return (t - 1) / 8 == g; })) {
      vector_groups.push_back(g);
    }
  }
  std::vector<std::uint32_t> code_best(tracks.size(), 0);
  std::vector<double> float_best(tracks.size(), 0.0);

  for (std::uint64_t frame = 0;;) {
    auto piece = frames->read_bytes(frame, std::span(buffer).first(buffer.size() - overread));
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) break;
    const std::size_t count = piece->size() / frame_bytes;
    frame += count;
#if defined(__x86_64__)
    if (!vector_groups.empty()) {
      max_i24_avx2(piece->data(), count, frame_bytes, vector_groups, vector_best.data());
    }
#endif
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      const std::size_t channel = tracks[i] - 1;
      if (channel < vector_channels) continue;
      const std::byte* p = piece->data() + channel * bytes;
      if (is_float) {
        double& best = float_best[i];
        for (std::size_t f = 0; f < count; ++f, p += frame_bytes) {
          const double v = (*reader)(p);
          if (std::isnan(v)) {
            best = std::numeric_limits<double>::infinity();
          } else if (v > best) {
            best = v;
          }
        }
      } else {
        std::uint32_t& best = code_best[i];
        for (std::size_t f = 0; f < count; ++f, p += frame_bytes)
          best = std::max(best, code_magnitude(p, bytes));
      }
    }
  }

  std::vector<double> peaks;
  peaks.reserve(tracks.size());
  const double scale = std::ldexp(1.0, -static_cast<int>(info.bits_per_sample - 1));
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const std::size_t channel = tracks[i] - 1;
    if (is_float) {
      peaks.push_back(float_best[i]);
    } else {
      const std::uint32_t code = channel < vector_channels ? vector_best[channel] : code_best[i];
      peaks.push_back(static_cast<double>(code) * scale);
    }
  }
  return peaks;
}

}  // namespace quelt::strip
