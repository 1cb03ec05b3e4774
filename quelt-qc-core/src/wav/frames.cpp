// PCM decoding: whole interleaved frames to 32-bit floats, integer full scale mapping to ±1.
#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "wav/wav.hpp"

namespace quelt::wav {
namespace {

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

void decode_int24(const std::byte* in, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::byte* p = in + 3 * i;
    const std::uint32_t bits = std::to_integer<std::uint32_t>(p[0]) |
                               (std::to_integer<std::uint32_t>(p[1]) << 8) |
                               (std::to_integer<std::uint32_t>(p[2]) << 16);
    // Shifting the 24 bits to the top and back sign-extends bit 23.
    const std::int32_t code = static_cast<std::int32_t>(bits << 8) >> 8;
    out[i] = static_cast<float>(code) * 0x1p-23f;
  }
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

using Decoder = void (*)(const std::byte*, float*, std::size_t);

Decoder decoder_for(std::uint16_t format_code, std::uint16_t bits_per_sample) {
  if (format_code == 1 && bits_per_sample == 16) return decode_int16;
  if (format_code == 1 && bits_per_sample == 24) return decode_int24;
  if (format_code == 1 && bits_per_sample == 32) return decode_int32;
  if (format_code == 3 && bits_per_sample == 32) return decode_float32;
  if (format_code == 3 && bits_per_sample == 64) return decode_float64;
  return nullptr;
}

}  // namespace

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

std::expected<std::span<float>, Error> FrameReader::read(std::uint64_t first_frame,
                                                         std::span<float> out) {
  const std::uint64_t total = frame_count();
  const std::uint64_t left = first_frame < total ? total - first_frame : 0;
  const std::uint64_t frames = std::min<std::uint64_t>(out.size() / info_.channels, left);
  if (frames == 0) return out.first(0);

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
  scratch_.resize(frames * frame_bytes_);
  if (auto ok = file_.read_exact(scratch_); !ok) return std::unexpected(ok.error());
  contiguous_ = true;
  next_frame_ = first_frame + frames;

  const Decoder decode = decoder_for(info_.format_code, info_.bits_per_sample);
  if (decode == nullptr) {
    return std::unexpected(
        Error(fmt::format("unsupported PCM format tag={:#06x} bits={} (bps={})", info_.format_code,
                          info_.bits_per_sample, info_.bits_per_sample / 8)));
  }
  const std::size_t samples = frames * info_.channels;
  decode(scratch_.data(), out.data(), samples);
  return out.first(samples);
}

std::expected<void, Error> stream_f32(
    const std::filesystem::path& path, const WavInfo& info,
    const std::function<void(std::span<const float>)>& operation) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto reader = FrameReader::create(std::move(*file), info);
  if (!reader) return std::unexpected(reader.error());

  // A block never holds more frames than the data chunk, and the buffer is only allocated
  // once the file is known to hold the first block: a lying header cannot make it large.
  const std::uint64_t block = std::min(block_frames, reader->frame_count());
  if (block == 0) return {};
  if (auto present = reader->check_frames_present(0, block); !present) {
    return std::unexpected(present.error());
  }
  std::vector<float> samples(block * info.channels);

  std::uint64_t frame = 0;
  for (;;) {
    auto decoded = reader->read(frame, samples);
    if (!decoded) return std::unexpected(decoded.error());
    if (decoded->empty()) return {};
    frame += decoded->size() / info.channels;
    operation(*decoded);
  }
}

}  // namespace quelt::wav
