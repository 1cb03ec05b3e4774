/*
 * Assembles WAVE files in memory from little-endian fields. Payload functions and the sample
 * encoder produce the contents, `chunk` puts a header before each payload and appends both to
 * `body_`, and `bytes` adds the outer header last, because its default size depends on the
 * finished body. Chunks appear in the order of the calls. `wave64_` selects both the chunk layout
 * and the outer header, so it is set before the first chunk is added.
 */
#include "support/wave_builder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quelt::test {
namespace {

// Ids and magics fill fixed four-byte fields; another length would shift everything written after
// them, so it throws instead.
void require_four_bytes(std::string_view what, std::string_view bytes) {
  if (bytes.size() != 4) {
    throw std::invalid_argument(std::string(what) + " must be four bytes: '" + std::string(bytes) +
                                "'");
  }
}

// Rounds to the nearest code and clips to the signed range of `bits`.
std::int64_t to_code(double sample, int bits) {
  // NaN compares false against both limits below and would reach the integer cast, where its
  // conversion is undefined.
  if (std::isnan(sample)) return 0;
  const double scale = std::ldexp(1.0, bits - 1);
  const double code = std::nearbyint(sample * scale);
  // The signed range has no code for positive full scale: at 16 bits `scale` is 32768, so 1.0
  // becomes 32767, while -1.0 fits as -32768. Infinities end at the same limits.
  if (code >= scale) return static_cast<std::int64_t>(scale) - 1;
  if (code < -scale) return -static_cast<std::int64_t>(scale);
  return static_cast<std::int64_t>(code);
}

}  // namespace

void put_u16_le(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32_le(Bytes& out, std::uint32_t value) {
  // The low half goes first, so 0x11223344 is stored as 44 33 22 11.
  put_u16_le(out, static_cast<std::uint16_t>(value));
  put_u16_le(out, static_cast<std::uint16_t>(value >> 16));
}

void put_u64_le(Bytes& out, std::uint64_t value) {
  put_u32_le(out, static_cast<std::uint32_t>(value));
  put_u32_le(out, static_cast<std::uint32_t>(value >> 32));
}

void put_text(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

Bytes resized(Bytes bytes, std::size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

Guid subformat_guid(std::uint16_t format_code) {
  Guid guid = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  guid[0] = static_cast<std::uint8_t>(format_code);
  guid[1] = static_cast<std::uint8_t>(format_code >> 8);
  return guid;
}

Bytes Fmt::payload() const {
  Bytes out;
  put_u16_le(out, format_tag);
  put_u16_le(out, channels);
  put_u32_le(out, sample_rate);
  put_u32_le(out, byte_rate);
  put_u16_le(out, block_align);
  put_u16_le(out, bits_per_sample);
  put_u16_le(out, cb_size);
  put_u16_le(out, valid_bits);
  put_u32_le(out, channel_mask);
  out.insert(out.end(), subformat.begin(), subformat.end());
  // The full layout is built first and then cut. `cb_size` sits at offset 16, `valid_bits` at 18,
  // `channel_mask` at 20 and the GUID at 24, so a size of 16 ends just before `cb_size` and 18
  // just includes it.
  return resized(std::move(out), size);
}

Fmt fmt_plain(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t sample_rate,
              std::uint16_t bits_per_sample) {
  // For 24 bits and 2 channels this is 3 * 2 = 6 bytes per frame, which at 48000 Hz gives a byte
  // rate of 288000.
  const auto block_align = static_cast<std::uint16_t>(bits_per_sample / 8 * channels);
  return Fmt{.format_tag = format_tag,
             .channels = channels,
             .sample_rate = sample_rate,
             .byte_rate = sample_rate * block_align,
             .block_align = block_align,
             .bits_per_sample = bits_per_sample};
}

Fmt fmt_extensible(std::uint16_t format_code, std::uint16_t channels, std::uint32_t sample_rate,
                   std::uint16_t bits_per_sample, std::uint32_t channel_mask) {
  Fmt fmt = fmt_plain(0xFFFE, channels, sample_rate, bits_per_sample);
  // Counts the bytes that follow the field itself: 2 for valid bits, 4 for the mask and 16 for the
  // GUID. With the 18 before them they make the 40 set below.
  fmt.cb_size = 22;
  fmt.valid_bits = bits_per_sample;
  fmt.channel_mask = channel_mask;
  fmt.subformat = subformat_guid(format_code);
  fmt.size = 40;
  return fmt;
}

Bytes ds64_payload(std::uint64_t riff_size, std::uint64_t data_size, std::uint64_t sample_count) {
  Bytes out;
  put_u64_le(out, riff_size);
  put_u64_le(out, data_size);
  put_u64_le(out, sample_count);
  put_u32_le(out, 0);  // no chunk-size table entries
  return out;
}

Bytes bext_payload(std::uint64_t time_reference, std::size_t size) {
  Bytes out(338, 0);  // description, originator, reference, date and time: all empty
  put_u64_le(out, time_reference);
  // The time reference fills bytes 338 to 345, so a `size` under 346 cuts it short or drops it.
  return resized(std::move(out), size);
}

Guid w64_guid(std::string_view four_bytes) {
  require_four_bytes("Wave64 FourCC", four_bytes);
  Guid guid = {0, 0, 0, 0, 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  std::copy(four_bytes.begin(), four_bytes.end(), guid.begin());
  return guid;
}

Bytes w64_chunk_header(const Guid& id, std::uint64_t size) {
  Bytes out(id.begin(), id.end());
  put_u64_le(out, size);
  return out;
}

WaveBuilder::WaveBuilder(std::string_view magic) : magic_(magic) {
  require_four_bytes("magic", magic);
}

WaveBuilder WaveBuilder::wave64() {
  // This magic only satisfies the constructor's length check; for Wave64 `bytes` writes a fixed
  // GUID and does not read `magic_`.
  WaveBuilder builder("riff");
  builder.wave64_ = true;
  builder.form_type_ = "wave";
  return builder;
}

WaveBuilder& WaveBuilder::form_type(std::string_view four_bytes) {
  require_four_bytes("form type", four_bytes);
  form_type_ = four_bytes;
  return *this;
}

WaveBuilder& WaveBuilder::riff_size(std::uint32_t size) {
  riff_size_ = size;
  return *this;
}

WaveBuilder& WaveBuilder::chunk(Chunk chunk) {
  require_four_bytes("chunk id", chunk.id);
  if (wave64_) {
    const std::uint64_t size = chunk.declared_size.value_or(chunk.payload.size());
    raw(w64_chunk_header(w64_guid(chunk.id), size + 24));
    body_.insert(body_.end(), chunk.payload.begin(), chunk.payload.end());
    // The outer modulo keeps an aligned payload free of padding: 13 bytes get 3 zeros, 16 get none
    // rather than 8. Padding follows the real payload length, whatever size was declared, and is
    // not counted in the header.
    if (chunk.pad) body_.resize(body_.size() + (8 - chunk.payload.size() % 8) % 8, 0);
    return *this;
  }
  put_text(body_, chunk.id);
  put_u32_le(body_, chunk.declared_size.value_or(static_cast<std::uint32_t>(chunk.payload.size())));
  body_.insert(body_.end(), chunk.payload.begin(), chunk.payload.end());
  if (chunk.pad && chunk.payload.size() % 2 == 1) body_.push_back(0);
  return *this;
}

WaveBuilder& WaveBuilder::chunk(std::string_view id, Bytes payload) {
  return chunk(Chunk{.id = std::string(id), .payload = std::move(payload)});
}

WaveBuilder& WaveBuilder::fmt(const Fmt& fmt) {
  return chunk("fmt ", fmt.payload());
}

WaveBuilder& WaveBuilder::data(Bytes samples) {
  return chunk("data", std::move(samples));
}

WaveBuilder& WaveBuilder::raw(Bytes bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Leaves the builder unchanged, so more chunks can be added afterwards and the file built again
// with a new default size.
Bytes WaveBuilder::bytes() const {
  Bytes out;
  if (wave64_) {
    const Guid riff = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                       0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    const Guid form = w64_guid(form_type_);
    out.reserve(40 + body_.size());
    out.insert(out.end(), riff.begin(), riff.end());
    // The 40 bytes are the two 16-byte GUIDs and this 8-byte size field, which counts itself.
    put_u64_le(out, riff_size_.value_or(40 + body_.size()));
    out.insert(out.end(), form.begin(), form.end());
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
  }
  out.reserve(12 + body_.size());
  put_text(out, magic_);
  // In RF64 and BW64 all ones in this field refer the reader to the 64-bit sizes in ds64.
  // Otherwise it counts the form type and the body: an empty body gives 4 in a file of 12 bytes.
  const std::uint32_t natural = magic_ == "RF64" || magic_ == "BW64"
                                    ? 0xFFFFFFFFu
                                    : static_cast<std::uint32_t>(4 + body_.size());
  put_u32_le(out, riff_size_.value_or(natural));
  put_text(out, form_type_);
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

std::filesystem::path WaveBuilder::write(const std::filesystem::path& path) const {
  const Bytes all = bytes();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  if (!out) throw std::runtime_error("cannot write test file " + path.string());
  return path;
}

WaveBuilder wave_in_form(std::string_view form, const std::vector<Chunk>& before,
                         const Bytes& samples, std::uint64_t frames) {
  const bool in_ds64 = form == "RF64" || form == "BW64";
  WaveBuilder w = form == "W64" ? WaveBuilder::wave64() : WaveBuilder(form);
  // Goes in ahead of `before`, since readers of these forms expect ds64 as the first chunk, before
  // any size that depends on it.
  if (in_ds64) w.chunk("ds64", ds64_payload(0, samples.size(), frames));
  for (const Chunk& chunk : before)
    w.chunk(chunk);
  if (in_ds64) return w.chunk(Chunk{.id = "data", .payload = samples, .declared_size = 0xFFFFFFFF});
  return w.data(samples);
}

std::uint16_t format_code(SampleFormat format) {
  return format == SampleFormat::float32 || format == SampleFormat::float64 ? 3 : 1;
}

std::uint16_t bits_per_sample(SampleFormat format) {
  switch (format) {
    case SampleFormat::int16:
      return 16;
    case SampleFormat::int24:
      return 24;
    case SampleFormat::int32:
    case SampleFormat::float32:
      return 32;
    case SampleFormat::float64:
      return 64;
  }
  return 0;
}

void append_samples(Bytes& out, SampleFormat format, std::span<const double> samples) {
  out.reserve(out.size() + samples.size() * bits_per_sample(format) / 8);
  for (const double s : samples) {
    switch (format) {
      case SampleFormat::int16:
        // The unsigned cast keeps the low bits of the two's complement code, so -1 is stored as FF
        // FF.
        put_u16_le(out, static_cast<std::uint16_t>(to_code(s, 16)));
        break;
      case SampleFormat::int24: {
        // Only the low three of the four bytes are stored: -8388608 is 0xFF800000 here and comes
        // out as 00 00 80.
        const auto code = static_cast<std::uint32_t>(to_code(s, 24));
        out.push_back(static_cast<std::uint8_t>(code));
        out.push_back(static_cast<std::uint8_t>(code >> 8));
        out.push_back(static_cast<std::uint8_t>(code >> 16));
        break;
      }
      case SampleFormat::int32:
        put_u32_le(out, static_cast<std::uint32_t>(to_code(s, 32)));
        break;
      case SampleFormat::float32:
        // Floats skip `to_code`, so values beyond full scale are not clipped: 1.5 stays 1.5. The
        // bit pattern is copied, not converted to an integer.
        put_u32_le(out, std::bit_cast<std::uint32_t>(static_cast<float>(s)));
        break;
      case SampleFormat::float64:
        put_u64_le(out, std::bit_cast<std::uint64_t>(s));
        break;
    }
  }
}

Bytes encode_samples(SampleFormat format, std::span<const double> samples) {
  Bytes out;
  append_samples(out, format, samples);
  return out;
}

WaveBuilder pcm_wave(SampleFormat format, std::uint16_t channels, std::uint32_t sample_rate,
                     std::span<const double> interleaved) {
  WaveBuilder builder;
  // The number of samples is not checked against `channels`; a length that is no multiple of it
  // leaves a partial last frame.
  builder.fmt(fmt_plain(format_code(format), channels, sample_rate, bits_per_sample(format)))
      .data(encode_samples(format, interleaved));
  return builder;
}

}  // namespace quelt::test
