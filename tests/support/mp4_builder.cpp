/*
 * Builds MP4 boxes as byte vectors from the inside out: a payload is made first and then wrapped
 * in a header that states its size. full_box puts version and flags before the payload and hands
 * it to box, which works out the size and leaves the writing to box_with_size. The builders for
 * particular boxes append their fields in file order, so moving a line changes the format.
 */
#include "support/mp4_builder.hpp"

#include <stdexcept>

namespace quelt::test::mp4 {

void put_u16(Bytes& out, std::uint16_t value) {
  // The high byte goes first and each cast keeps the low eight bits: 0x55C4 becomes 0x55, 0xC4.
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void put_u32(Bytes& out, std::uint32_t value) {
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
  put_u16(out, static_cast<std::uint16_t>(value));
}

void put_u64(Bytes& out, std::uint64_t value) {
  put_u32(out, static_cast<std::uint32_t>(value >> 32));
  put_u32(out, static_cast<std::uint32_t>(value));
}

void put_text(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes box_with_size(std::string_view type, std::uint64_t declared_size, const Bytes& payload,
                    SizeForm form) {
  // A type of another length would shift everything after it, so it is refused before a byte is
  // written.
  if (type.size() != 4) throw std::invalid_argument("an MP4 box type has four characters");
  Bytes out;
  switch (form) {
    case SizeForm::compact:
      // The cast keeps the low 32 bits; a larger size needs SizeForm::large.
      put_u32(out, static_cast<std::uint32_t>(declared_size));
      put_text(out, type);
      break;
    case SizeForm::large:
      put_u32(out, 1);
      put_text(out, type);
      put_u64(out, declared_size);
      break;
    case SizeForm::to_end:
      // declared_size is not used in this form.
      put_u32(out, 0);
      put_text(out, type);
      break;
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes box(std::string_view type, const Bytes& payload, SizeForm form) {
  // The size counts the header too: 4 bytes of size and 4 of type, plus 8 for the 64-bit size. A
  // payload of 10 bytes states 18 in the compact form and 26 in the large one.
  const std::uint64_t header = form == SizeForm::large ? 16 : 8;
  return box_with_size(type, header + payload.size(), payload, form);
}

Bytes box(std::string_view type, std::initializer_list<Bytes> children, SizeForm form) {
  return box(type, concat(children), form);
}

Bytes full_box(std::string_view type, std::uint8_t version, std::uint32_t flags,
               const Bytes& payload) {
  Bytes body;
  // Version 1 with flags 2 gives 0x01000002. The mask keeps flags wider than 24 bits out of the
  // version byte.
  put_u32(body, (static_cast<std::uint32_t>(version) << 24) | (flags & 0xFFFFFF));
  body.insert(body.end(), payload.begin(), payload.end());
  return box(type, body);
}

Bytes ftyp(std::string_view major_brand, std::uint32_t minor_version,
           std::initializer_list<std::string_view> compatible_brands) {
  Bytes body;
  put_text(body, major_brand);
  put_u32(body, minor_version);
  for (const auto brand : compatible_brands)
    put_text(body, brand);
  return box("ftyp", body);
}

Bytes mdhd(std::uint8_t version, std::uint32_t timescale, std::uint64_t duration) {
  Bytes body;
  // Any version but 1 gets the 32-bit layout, with the version written as given and the duration
  // cut to its low 32 bits.
  if (version == 1) {
    put_u64(body, 0);  // creation_time
    put_u64(body, 0);  // modification_time
    put_u32(body, timescale);
    put_u64(body, duration);
  } else {
    put_u32(body, 0);
    put_u32(body, 0);
    put_u32(body, timescale);
    put_u32(body, static_cast<std::uint32_t>(duration));
  }
  // Each letter less 0x60 takes five bits: u = 21, n = 14 and d = 4 give 21 << 10 | 14 << 5 | 4 =
  // 0x55C4.
  put_u16(body, 0x55C4);  // language "und", packed ISO-639-2/T
  put_u16(body, 0);       // pre_defined
  return full_box("mdhd", version, 0, body);
}

Bytes stsd(std::initializer_list<Bytes> entries) {
  Bytes body;
  put_u32(body, static_cast<std::uint32_t>(entries.size()));
  for (const auto& entry : entries)
    body.insert(body.end(), entry.begin(), entry.end());
  return full_box("stsd", 0, 0, body);
}

Bytes audio_sample_entry(std::string_view format, std::initializer_list<Bytes> children,
                         std::uint16_t channel_count, std::uint32_t sample_rate) {
  Bytes body(6, 0);  // SampleEntry reserved
  put_u16(body, 1);  // data_reference_index
  put_u64(body, 0);  // AudioSampleEntry reserved
  put_u16(body, channel_count);
  put_u16(body, 16);                 // samplesize
  put_u16(body, 0);                  // pre_defined
  put_u16(body, 0);                  // reserved
  // The whole part has 16 bits, so 48000 becomes 0xBB800000, and a rate above 65535 would lose its
  // top bits.
  put_u32(body, sample_rate << 16);  // 16.16 fixed point
  for (const auto& child : children)
    body.insert(body.end(), child.begin(), child.end());
  return box(format, body);
}

Bytes hdlr(std::string_view handler_type) {
  Bytes body;
  put_u32(body, 0);  // pre_defined
  put_text(body, handler_type);
  for (int i = 0; i < 3; ++i)
    put_u32(body, 0);  // reserved
  body.push_back(0);   // name: an empty text
  return full_box("hdlr", 0, 0, body);
}

Bytes esds(const Bytes& decoder_config_descriptor) {
  Bytes es;  // ES_Descriptor: ES_ID, flags, the decoder config, an SLConfigDescriptor
  put_u16(es, 1);
  es.push_back(0);
  es.insert(es.end(), decoder_config_descriptor.begin(), decoder_config_descriptor.end());
  // The SLConfigDescriptor in full: tag 0x06, length 1 and one byte, 0x02.
  es.insert(es.end(), {0x06, 0x01, 0x02});
  // Tag 0x03 and a length in a single byte. A set top bit would announce another length byte, so
  // the contents have to stay below 128 bytes; 6 are used here, which leaves 121 for the decoder
  // config.
  Bytes body{0x03, static_cast<std::uint8_t>(es.size())};
  body.insert(body.end(), es.begin(), es.end());
  return full_box("esds", 0, 0, body);
}

Bytes audio_track_file(const Bytes& sample_entry) {
  // A timescale and a duration of 48000 each state one second, though stbl holds no table of
  // samples.
  const Bytes media = box("mdia", {mdhd(0, 48000, 48000), hdlr("soun"),
                                   box("minf", {box("stbl", {stsd({sample_entry})})})});
  return concat({ftyp("mp42", 0, {"mp42", "isom"}), box("moov", {box("trak", {media})})});
}

}  // namespace quelt::test::mp4
