// MP4 (ISO/IEC 14496-12) boxes for synthesised fixtures. A box can state a size that is not
// its true size, use the 64-bit size form, or the size 0 that runs to the end of its parent,
// so a test can show a reader's handling of each.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace quelt::test::mp4 {

using Bytes = std::vector<std::uint8_t>;

enum class SizeForm {
  compact,  // a 32-bit size
  large,    // size 1 and a 64-bit size after the type
  to_end,   // size 0: the box runs to the end of its parent
};

// Big-endian appends.
void put_u16(Bytes& out, std::uint16_t value);
void put_u32(Bytes& out, std::uint32_t value);
void put_u64(Bytes& out, std::uint64_t value);
void put_text(Bytes& out, std::string_view text);

Bytes concat(std::initializer_list<Bytes> parts);

// A box with its true size in the given form.
Bytes box(std::string_view type, const Bytes& payload, SizeForm form = SizeForm::compact);
Bytes box(std::string_view type, std::initializer_list<Bytes> children,
          SizeForm form = SizeForm::compact);
// A box that states `declared_size` (written in the 32-bit field, or the 64-bit field for
// SizeForm::large) whatever its payload's length.
Bytes box_with_size(std::string_view type, std::uint64_t declared_size, const Bytes& payload,
                    SizeForm form = SizeForm::compact);
// version (8 bits) and flags (24 bits) before the payload.
Bytes full_box(std::string_view type, std::uint8_t version, std::uint32_t flags,
               const Bytes& payload);

Bytes ftyp(std::string_view major_brand, std::uint32_t minor_version,
           std::initializer_list<std::string_view> compatible_brands);
// Version 0 writes 32-bit times and duration, version 1 64-bit ones; language "und".
Bytes mdhd(std::uint8_t version, std::uint32_t timescale, std::uint64_t duration);
// version, flags and entry_count, then the sample entries.
Bytes stsd(std::initializer_list<Bytes> entries);
// An AudioSampleEntry of the given format: its 28 bytes of fixed fields, then child boxes.
Bytes audio_sample_entry(std::string_view format, std::initializer_list<Bytes> children,
                         std::uint16_t channel_count = 2, std::uint32_t sample_rate = 48000);

// A HandlerBox naming the track's media type ("soun" for audio), with an empty name.
Bytes hdlr(std::string_view handler_type);
// An ESDescriptorBox (ISO/IEC 14496-14) around a DecoderConfigDescriptor, such as the one of
// obu::aac_decoder_config.
Bytes esds(const Bytes& decoder_config_descriptor);
// A whole file with one audio track: ftyp, then moov > trak > mdia > (mdhd, hdlr "soun",
// minf > stbl > stsd > the sample entry). The track has no samples.
Bytes audio_track_file(const Bytes& sample_entry);

}  // namespace quelt::test::mp4
