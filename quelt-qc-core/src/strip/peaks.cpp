// Exact sample peaks: each sample's magnitude taken from its own bytes, never through a decoded
// float, so the strip decides on the values the file holds.
#include "strip/peaks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cpu/cpu.hpp"
#include "fs/fs.hpp"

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

namespace detail {

std::expected<PeakScanner, Error> PeakScanner::create(const wav::WavInfo& info,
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
  PeakScanner scanner;
  scanner.reader_ = *reader;
  scanner.tracks_.assign(tracks.begin(), tracks.end());
  scanner.bytes_ = info.bits_per_sample / 8;
  scanner.bits_ = info.bits_per_sample;
  scanner.frame_bytes_ = std::size_t{info.channels} * scanner.bytes_;
  scanner.is_float_ = info.format_code == 3;
  // Integer samples are compared as code magnitudes and scaled once at the end; 24-bit frames,
  // the common master format, go eight channels at a time where the processor can.
#if defined(__x86_64__)
  if (!scanner.is_float_ && scanner.bytes_ == 3 && cpu::has_avx2()) {
    scanner.vector_channels_ = info.channels / 8 * 8;
  }
#endif
  scanner.vector_best_.assign(scanner.vector_channels_, 0);
  for (std::size_t g = 0; g < scanner.vector_channels_ / 8; ++g) {
    if (std::ranges::any_of(tracks, [&](std::uint32_t t) { return (t - 1) / 8 == g; })) {
      scanner.vector_groups_.push_back(g);
    }
  }
  scanner.code_best_.assign(tracks.size(), 0);
  scanner.float_best_.assign(tracks.size(), 0.0);
  return scanner;
}

void PeakScanner::scan(const std::byte* frames, std::size_t count) {
#if defined(__x86_64__)
  if (!vector_groups_.empty()) {
    max_i24_avx2(frames, count, frame_bytes_, vector_groups_, vector_best_.data());
  }
#endif
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    const std::size_t channel = tracks_[i] - 1;
    if (channel < vector_channels_) continue;
    const std::byte* p = frames + channel * bytes_;
    if (is_float_) {
      double& best = float_best_[i];
      for (std::size_t f = 0; f < count; ++f, p += frame_bytes_) {
        const double v = reader_(p);
        if (std::isnan(v)) {
          best = std::numeric_limits<double>::infinity();
        } else if (v > best) {
          best = v;
        }
      }
    } else {
      std::uint32_t& best = code_best_[i];
      for (std::size_t f = 0; f < count; ++f, p += frame_bytes_)
        best = std::max(best, code_magnitude(p, bytes_));
    }
  }
}

std::vector<double> PeakScanner::peaks() const {
  std::vector<double> peaks;
  peaks.reserve(tracks_.size());
  const double scale = std::ldexp(1.0, -static_cast<int>(bits_ - 1));
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    const std::size_t channel = tracks_[i] - 1;
    if (is_float_) {
      peaks.push_back(float_best_[i]);
    } else {
      const std::uint32_t code = channel < vector_channels_ ? vector_best_[channel] : code_best_[i];
      peaks.push_back(static_cast<double>(code) * scale);
    }
  }
  return peaks;
}

}  // namespace detail

std::expected<std::vector<double>, Error> exact_peaks(const std::filesystem::path& path,
                                                      const wav::WavInfo& info,
                                                      std::span<const std::uint32_t> tracks) {
  auto scanner = detail::PeakScanner::create(info, tracks);
  if (!scanner) return std::unexpected(scanner.error());
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto frames = wav::FrameReader::create(std::move(*file), info);
  if (!frames) return std::unexpected(frames.error());

  const std::size_t frame_bytes = frames->frame_bytes();
  const std::size_t piece_frames =
      std::clamp<std::size_t>(piece_bytes / frame_bytes, 1, wav::block_frames);
  std::vector<std::byte> buffer(piece_frames * frame_bytes + detail::PeakScanner::overread);
  for (std::uint64_t frame = 0;;) {
    auto piece = frames->read_bytes(
        frame, std::span(buffer).first(buffer.size() - detail::PeakScanner::overread));
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) break;
    const std::size_t count = piece->size() / frame_bytes;
    frame += count;
    scanner->scan(piece->data(), count);
  }
  return scanner->peaks();
}

}  // namespace quelt::strip
