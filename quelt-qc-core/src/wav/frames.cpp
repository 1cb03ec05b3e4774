// PCM decoding: whole interleaved frames to 32-bit floats, integer full scale mapping to ±1.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "wav/wav.hpp"

namespace quelt::wav {
namespace {

using Decoder = void (*)(const std::byte*, float*, std::size_t);

using fs::load_u16_le;
using fs::load_u32_le;
using fs::load_u64_le;

// Integer samples scale by 2^-(bits-1): the most negative code is exactly -1.0. Nothing is
// clamped, and float samples pass through as they are, NaN and infinities included.
void decode_int16(const std::byte* in, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto code = static_cast<std::int16_t>(load_u16_le(in + 2 * i));
    out[i] = static_cast<float>(code) * 0x1p-15f;
  }
}

#if defined(__x86_64__)
// SSE2, which every x86-64 processor has: eight samples at a time. Unpacking a code with itself
// puts it in the top half of a 32-bit lane, and the arithmetic shift back sign-extends it.
void decode_int16_sse2(const std::byte* in, float* out, std::size_t count) {
  const __m128 scale = _mm_set1_ps(0x1p-15f);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(codes, codes), 16);
    const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(codes, codes), 16);
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(low), scale));
    _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), scale));
  }
  decode_int16(in + 2 * i, out + i, count - i);
}
#endif

std::int32_t load_i24_le(const std::byte* p) {
  const std::uint32_t bits = std::to_integer<std::uint32_t>(p[0]) |
                             (std::to_integer<std::uint32_t>(p[1]) << 8) |
                             (std::to_integer<std::uint32_t>(p[2]) << 16);
  // Shifting the 24 bits to the top and back sign-extends bit 23.
  return static_cast<std::int32_t>(bits << 8) >> 8;
}

void decode_int24(const std::byte* in, float* out, std::size_t count) {
  std::size_t i = 0;
  // Four samples from three 32-bit words: far fewer loads than byte by byte, and the hottest
  // loop of every measurement pass over a 24-bit master.
  for (; i + 4 <= count; i += 4) {
    const std::byte* p = in + 3 * i;
    const std::uint32_t w0 = load_u32_le(p);
    const std::uint32_t w1 = load_u32_le(p + 4);
    const std::uint32_t w2 = load_u32_le(p + 8);
    out[i] = static_cast<float>(static_cast<std::int32_t>(w0 << 8) >> 8) * 0x1p-23f;
    out[i + 1] =
        static_cast<float>(static_cast<std::int32_t>((w0 >> 24) << 8 | w1 << 16) >> 8) * 0x1p-23f;
    out[i + 2] =
        static_cast<float>(static_cast<std::int32_t>((w1 >> 16) << 8 | w2 << 24) >> 8) * 0x1p-23f;
    out[i + 3] = static_cast<float>(static_cast<std::int32_t>(w2) >> 8) * 0x1p-23f;
  }
  for (; i < count; ++i) {
    out[i] = static_cast<float>(load_i24_le(in + 3 * i)) * 0x1p-23f;
  }
}

#if defined(__x86_64__)
// SSSE3's byte shuffle puts four 24-bit samples into the top of four 32-bit lanes at once; an
// arithmetic shift then sign-extends them. Decoding then costs about as much as reading.
[[gnu::target("ssse3")]] void decode_int24_ssse3(const std::byte* in, float* out,
                                                 std::size_t count) {
  const __m128i to_lanes = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  const __m128 scale = _mm_set1_ps(0x1p-23f);
  std::size_t i = 0;
  // Each step loads 16 bytes and uses 12 of them: stop while 16 are left.
  for (; 3 * (count - i) >= 16; i += 4) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
    const __m128i codes = _mm_srai_epi32(_mm_shuffle_epi8(bytes, to_lanes), 8);
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(codes), scale));
  }
  decode_int24(in + 3 * i, out + i, count - i);
}
#endif

Decoder best_int24_decoder() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) return decode_int24_ssse3;
#endif
  return decode_int24;
}

void decode_int32(const std::byte* in, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto code = static_cast<std::int32_t>(load_u32_le(in + 4 * i));
    out[i] = static_cast<float>(code) * 0x1p-31f;  // rounded to nearest f32, then scaled
  }
}

void decode_float32(const std::byte* in, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = std::bit_cast<float>(load_u32_le(in + 4 * i));
  }
}

void decode_float64(const std::byte* in, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(std::bit_cast<double>(load_u64_le(in + 8 * i)));
  }
}

// Bytes read from the file per decode step: small enough to stay in the CPU cache, large enough
// that the read calls cost little.
constexpr std::uint64_t piece_bytes = 128 * 1024;

Decoder decoder_for(std::uint16_t format_code, std::uint16_t bits_per_sample) {
  if (format_code == 1 && bits_per_sample == 16) {
#if defined(__x86_64__)
    return decode_int16_sse2;
#else
    return decode_int16;
#endif
  }
  if (format_code == 1 && bits_per_sample == 24) {
    static const Decoder best = best_int24_decoder();
    return best;
  }
  if (format_code == 1 && bits_per_sample == 32) return decode_int32;
  if (format_code == 3 && bits_per_sample == 32) return decode_float32;
  if (format_code == 3 && bits_per_sample == 64) return decode_float64;
  return nullptr;
}

std::atomic<std::uint64_t> pcm_bytes_total{0};

void count_pcm_bytes(std::uint64_t bytes) {
  pcm_bytes_total.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace

std::uint64_t pcm_bytes_read() {
  return pcm_bytes_total.load(std::memory_order_relaxed);
}

std::expected<FrameReader, Error> FrameReader::create(fs::File file, WavInfo info) {
  // The text names 0 whatever the field holds: below 8 bits no sample has a whole byte.
  if (info.bits_per_sample < 8) return std::unexpected(Error("unsupported bits_per_sample = 0"));
  if (info.channels == 0) return std::unexpected(Error("zero channels"));
  const std::uint64_t frame_bytes =
      static_cast<std::uint64_t>(info.bits_per_sample / 8) * info.channels;
  BufferedFile buffered(std::move(file));
  if (auto at = buffered.seek(info.data_offset); !at) return std::unexpected(at.error());
  return FrameReader(std::move(buffered), std::move(info), frame_bytes);
}

std::expected<void, Error> FrameReader::check_frames_present(std::uint64_t first_frame,
                                                             std::uint64_t count) const {
  auto length = file_.file().size();
  if (!length) return std::unexpected(length.error());
  // first_frame + count never exceeds frame_count(), so the byte counts stay below data_size.
  std::uint64_t end = 0;
  if (__builtin_add_overflow(info_.data_offset, (first_frame + count) * frame_bytes_, &end) ||
      end > *length) {
    return std::unexpected(Error::unexpected_eof());
  }
  return {};
}

std::expected<std::uint64_t, Error> FrameReader::prepare_read(std::uint64_t first_frame,
                                                              std::uint64_t room) {
  const std::uint64_t total = frame_count();
  const std::uint64_t left = first_frame < total ? total - first_frame : 0;
  const std::uint64_t frames = std::min(room, left);
  if (frames == 0) return 0;

  if (!contiguous_ || first_frame != next_frame_) {
    contiguous_ = false;
    std::uint64_t position = 0;
    if (__builtin_add_overflow(info_.data_offset, first_frame * frame_bytes_, &position)) {
      return std::unexpected(Error("WAVE frame offset overflow"));
    }
    if (auto at = file_.seek(position); !at) return std::unexpected(at.error());
  }
  contiguous_ = false;
  if (auto present = check_frames_present(first_frame, frames); !present) {
    return std::unexpected(present.error());
  }
  return frames;
}

std::expected<std::span<std::byte>, Error> FrameReader::read_bytes(std::uint64_t first_frame,
                                                                   std::span<std::byte> out) {
  auto frames = prepare_read(first_frame, out.size() / frame_bytes_);
  if (!frames) return std::unexpected(frames.error());
  if (*frames == 0) return out.first(0);
  const auto bytes = out.first(*frames * frame_bytes_);
  if (auto ok = file_.read_exact(bytes); !ok) return std::unexpected(ok.error());
  count_pcm_bytes(bytes.size());
  contiguous_ = true;
  next_frame_ = first_frame + *frames;
  return bytes;
}

std::expected<std::span<float>, Error> FrameReader::read(std::uint64_t first_frame,
                                                         std::span<float> out) {
  auto prepared = prepare_read(first_frame, out.size() / info_.channels);
  if (!prepared) return std::unexpected(prepared.error());
  const std::uint64_t frames = *prepared;
  if (frames == 0) return out.first(0);

  // The bytes come in pieces that stay in the CPU cache between the read and the decode; the
  // format is judged once all of them are read, so the position has moved on either way.
  const Decoder decode = decoder_for(info_.format_code, info_.bits_per_sample);
  const std::uint64_t piece_frames = std::max<std::uint64_t>(1, piece_bytes / frame_bytes_);
  const std::size_t samples_per_frame = info_.channels;
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t count = std::min(piece_frames, frames - done);
    scratch_.resize(count * frame_bytes_);
    if (auto ok = file_.read_exact(scratch_); !ok) return std::unexpected(ok.error());
    count_pcm_bytes(scratch_.size());
    if (decode != nullptr) {
      decode(scratch_.data(), out.data() + done * samples_per_frame, count * samples_per_frame);
    }
    done += count;
  }
  contiguous_ = true;
  next_frame_ = first_frame + frames;

  if (decode == nullptr) {
    return std::unexpected(
        Error(fmt::format("unsupported PCM format tag={:#06x} bits={} (bps={})", info_.format_code,
                          info_.bits_per_sample, info_.bits_per_sample / 8)));
  }
  const std::size_t samples = frames * info_.channels;
  return out.first(samples);
}

std::expected<std::span<float>, Error> FrameReader::read_spread(std::uint64_t first_frame,
                                                                std::span<float> out,
                                                                pool::Team& team) {
  const Decoder decode = decoder_for(info_.format_code, info_.bits_per_sample);
  const std::uint64_t piece_frames = std::max<std::uint64_t>(1, piece_bytes / frame_bytes_);
  if (team.size() <= 1 || decode == nullptr || out.size() / info_.channels <= piece_frames) {
    return read(first_frame, out);
  }
  auto prepared = prepare_read(first_frame, out.size() / info_.channels);
  if (!prepared) return std::unexpected(prepared.error());
  const std::uint64_t frames = *prepared;
  if (frames == 0) return out.first(0);

  // Every piece is read at its own offset, so the file position stays where it is.
  contiguous_ = false;
  const std::uint64_t start = info_.data_offset + first_frame * frame_bytes_;
  const std::size_t samples_per_frame = info_.channels;
  const std::size_t pieces = (frames + piece_frames - 1) / piece_frames;
  std::vector<std::optional<Error>> failures(pieces);
  team.run(pieces, [&](std::size_t piece) {
    const std::uint64_t done = piece * piece_frames;
    const std::uint64_t count = std::min(piece_frames, frames - done);
    thread_local std::vector<std::byte> bytes;
    bytes.resize(count * frame_bytes_);
    if (auto ok = file_.file().read_exact_at(start + done * frame_bytes_, bytes); !ok) {
      failures[piece] = ok.error();
      return;
    }
    count_pcm_bytes(bytes.size());
    decode(bytes.data(), out.data() + done * samples_per_frame, count * samples_per_frame);
  });
  // The error a read from the first piece on would have met first.
  for (auto& failure : failures) {
    if (failure) return std::unexpected(std::move(*failure));
  }
  return out.first(frames * info_.channels);
}

std::expected<void, Error> stream_f32_into(
    const std::filesystem::path& path, const WavInfo& info, pool::Team& team,
    const std::function<std::span<float>(std::size_t samples)>& buffer_for,
    const std::function<void(std::span<const float>)>& operation) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto reader = FrameReader::create(std::move(*file), info);
  if (!reader) return std::unexpected(reader.error());

  // A block never holds more frames than the data chunk, and no buffer is asked for until the
  // file is known to hold the first block: a lying header cannot make one large.
  const std::uint64_t block = std::min(block_frames, reader->frame_count());
  if (block == 0) return {};
  if (auto present = reader->check_frames_present(0, block); !present) {
    return std::unexpected(present.error());
  }
  const std::size_t block_samples = block * info.channels;

  for (std::uint64_t frame = 0; frame < reader->frame_count();) {
    const std::span<float> room = buffer_for(block_samples);
    if (room.size() < block_samples) internal_error("a block's buffer holds less than a block");
    auto decoded = reader->read_spread(frame, room.first(block_samples), team);
    if (!decoded) return std::unexpected(decoded.error());
    frame += decoded->size() / info.channels;
    operation(*decoded);
  }
  return {};
}

std::expected<void, Error> stream_f32(
    const std::filesystem::path& path, const WavInfo& info,
    const std::function<void(std::span<const float>)>& operation) {
  std::vector<float> samples;
  pool::Team alone(1);
  return stream_f32_into(
      path, info, alone,
      [&](std::size_t count) {
        samples.resize(count);
        return std::span<float>(samples);
      },
      operation);
}

}  // namespace quelt::wav
