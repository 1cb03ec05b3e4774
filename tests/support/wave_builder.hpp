// Writers for synthesised WAVE fixtures in every form: RIFF, RF64, BW64 and Sony Wave64. A
// builder writes exactly what it is told,
// lies included: a declared size that is not the payload's size, a missing pad byte, a header
// cut short by the end of the file. Chunk payloads come from the small *_payload functions, so a
// new chunk kind is one more function that returns its bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::test {

using Bytes = std::vector<std::uint8_t>;

void put_u16_le(Bytes& out, std::uint16_t value);
void put_u32_le(Bytes& out, std::uint32_t value);
void put_u64_le(Bytes& out, std::uint64_t value);
void put_text(Bytes& out, std::string_view text);

// The bytes, cut or zero-extended to `size`.
Bytes resized(Bytes bytes, std::size_t size);

using Guid = std::array<std::uint8_t, 16>;
// The KSDATAFORMAT_SUBTYPE GUID of a WAVE format code, as stored: the code's two bytes, then
// 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71. Code 1 gives the integer-PCM GUID.
Guid subformat_guid(std::uint16_t format_code);

// The fields of a `fmt ` chunk in the full WAVE_FORMAT_EXTENSIBLE layout. `payload()` writes
// the 40-byte form and cuts or zero-extends it to `size`, so 16, 18, 24, 26 and 40 bytes (or any
// other size) are one field away.
struct Fmt {
  std::uint16_t format_tag = 1;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  std::uint32_t byte_rate = 192000;
  std::uint16_t block_align = 4;
  std::uint16_t bits_per_sample = 16;
  std::uint16_t cb_size = 0;
  std::uint16_t valid_bits = 0;
  std::uint32_t channel_mask = 0;
  Guid subformat{};
  std::size_t size = 16;

  Bytes payload() const;
};

// A 16-byte fmt with byte rate and block align derived from the other fields.
Fmt fmt_plain(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t sample_rate,
              std::uint16_t bits_per_sample);
// A 40-byte WAVE_FORMAT_EXTENSIBLE fmt (cbSize 22, valid bits = container bits) whose SubFormat
// GUID carries `format_code`.
Fmt fmt_extensible(std::uint16_t format_code, std::uint16_t channels, std::uint32_t sample_rate,
                   std::uint16_t bits_per_sample, std::uint32_t channel_mask);

// `ds64` (EBU Tech 3306): RIFF size, data size, sample count, an empty chunk-size table: 28
// bytes. Cut it with `resized` for a short one.
Bytes ds64_payload(std::uint64_t riff_size, std::uint64_t data_size, std::uint64_t sample_count);

// `bext` (EBU Tech 3285) of `size` bytes with zeroed text fields; the time reference sits at
// offset 338 when the chunk is long enough to hold it (602 bytes is the version 2 size).
Bytes bext_payload(std::uint64_t time_reference, std::size_t size = 602);

// The Wave64 GUID of a FourCC: its four bytes, then F3 AC D3 11 8C D1 00 C0 4F 8E DB 8A.
Guid w64_guid(std::string_view four_bytes);
// The Wave64 `list` id {7473696C-912F-11CF-A5D6-28DB04C10000}: a GUID that carries no FourCC.
inline constexpr Guid w64_list_guid = {0x6C, 0x69, 0x73, 0x74, 0x2F, 0x91, 0xCF, 0x11,
                                       0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
// A Wave64 chunk header: the id, then `size` as it stands (it counts the 24 header bytes), for a
// header that lies or an id that carries no FourCC.
Bytes w64_chunk_header(const Guid& id, std::uint64_t size);

// One chunk as it will be written. `id` is four bytes of any value. Without `declared_size`
// the header states the payload's size (in Wave64 plus its 24-byte header). An odd payload is
// followed by a zero pad byte (in Wave64 zeros up to a multiple of 8) unless `pad` is false.
struct Chunk {
  std::string id{};
  Bytes payload{};
  std::optional<std::uint32_t> declared_size{};
  bool pad = true;
};

class WaveBuilder {
 public:
  // "RIFF", "RF64" or "BW64"; any other four bytes make a file with a wrong magic.
  explicit WaveBuilder(std::string_view magic = "RIFF");
  // A Sony Wave64 file: the `riff` GUID, the file size as 64 bits, the `wave` GUID, then chunks
  // with GUID ids (`w64_guid`) and 64-bit sizes.
  static WaveBuilder wave64();

  // In Wave64 the FourCC of the form GUID.
  WaveBuilder& form_type(std::string_view four_bytes);
  // The RIFF size field; by default the real file length minus 8 (0xFFFFFFFF for RF64 and BW64;
  // in Wave64 the file length itself).
  WaveBuilder& riff_size(std::uint32_t size);

  WaveBuilder& chunk(Chunk chunk);
  WaveBuilder& chunk(std::string_view id, Bytes payload);
  WaveBuilder& fmt(const Fmt& fmt);
  WaveBuilder& data(Bytes samples);
  // Bytes written as they are after the chunks so far, such as a header cut short.
  WaveBuilder& raw(Bytes bytes);

  Bytes bytes() const;
  std::filesystem::path write(const std::filesystem::path& path) const;

 private:
  std::string magic_;
  bool wave64_ = false;
  std::string form_type_ = "WAVE";
  std::optional<std::uint32_t> riff_size_;
  Bytes body_;
};

// One file in `form`: "RIFF", "RF64" or "BW64" (the last two with a ds64 first, holding the data
// size and `frames`, and a data chunk declaring 0xFFFFFFFF), or "W64" for Sony Wave64. The
// chunks `before` come first, then the data chunk of `samples`; more chunks may be added after.
WaveBuilder wave_in_form(std::string_view form, const std::vector<Chunk>& before,
                         const Bytes& samples, std::uint64_t frames);

// Sample encodings of WAVE PCM: integer 16/24/32 bits (format code 1), IEEE float 32/64 bits
// (format code 3).
enum class SampleFormat { int16, int24, int32, float32, float64 };
std::uint16_t format_code(SampleFormat format);
std::uint16_t bits_per_sample(SampleFormat format);

// Encodes samples in ±1 full scale. Integers are rounded to nearest and clipped to the
// code range; floats are stored as the nearest value of their width.
Bytes encode_samples(SampleFormat format, std::span<const double> samples);
void append_samples(Bytes& out, SampleFormat format, std::span<const double> samples);

// A plain WAVE file: a 16-byte fmt and a data chunk of the interleaved samples.
WaveBuilder pcm_wave(SampleFormat format, std::uint16_t channels, std::uint32_t sample_rate,
                     std::span<const double> interleaved);

}  // namespace quelt::test
