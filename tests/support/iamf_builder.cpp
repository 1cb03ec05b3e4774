/*
 * Serialises plain structs into IAMF bytes, innermost part first. Each payload function writes its
 * fields in order through a BitWriter and returns a byte vector, which the caller hands to an
 * outer function as its config, parameter or payload, up to obu(), iacb() and iamf_moov(). Values
 * too wide for a fixed-width field lose their high bits without an error. Counts and sizes come
 * from the data itself unless an option overrides them.
 */
#include "support/iamf_builder.hpp"

namespace quelt::test::obu {

// Appends the low `count` bits of `value`, highest first, opening a new zero byte whenever the
// last one is full. For example u(3, 5) then u(5, 0) gives 101 00000, the single byte 0xA0.
// `count` must not exceed 64, the width of the shifted value.
BitWriter& BitWriter::u(unsigned count, std::uint64_t value) {
  for (unsigned i = count; i-- > 0;) {
    if (used_bits_ == 0) out_.push_back(0);
    const auto bit = static_cast<std::uint8_t>((value >> i) & 1U);
    out_.back() = static_cast<std::uint8_t>(out_.back() | (bit << (7 - used_bits_)));
    used_bits_ = (used_bits_ + 1) % 8;
  }
  return *this;
}

// The bytes go through u8, so they may start in the middle of a byte; the same holds for string,
// text and bytes.
BitWriter& BitWriter::leb(std::uint64_t value, unsigned min_bytes) {
  for (const auto byte : leb128(value, min_bytes))
    u8(byte);
  return *this;
}

BitWriter& BitWriter::string(std::string_view text) {
  this->text(text);
  return u8(0);
}

BitWriter& BitWriter::text(std::string_view text) {
  for (const char c : text)
    u8(static_cast<std::uint8_t>(c));
  return *this;
}

BitWriter& BitWriter::bytes(const Bytes& bytes) {
  for (const auto byte : bytes)
    u8(byte);
  return *this;
}

Bytes BitWriter::take() {
  // Without this reset, a later write would take the emptied buffer's last byte to be partly used
  // and touch a byte that is not there.
  used_bits_ = 0;
  return std::move(out_);
}

// Splits the value into groups of seven bits, lowest first. 300 becomes 0xAC 0x02; 5 with
// `min_bytes` 2 becomes 0x85 0x00, which a reader decodes to 5 as well.
Bytes leb128(std::uint64_t value, unsigned min_bytes) {
  Bytes out;
  // The body runs before the test so that zero still yields one byte.
  do {
    out.push_back(static_cast<std::uint8_t>(value & 0x7F));
    value >>= 7;
  } while (value != 0 || out.size() < min_bytes);
  // The high bit says another byte follows, so it is set on all but the last, which is known only
  // once the loop above has ended.
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    out[i] |= 0x80;
  return out;
}

// The prefix is built before the header because obu_size counts it together with the payload.
Bytes obu(std::uint8_t type, const Bytes& payload, const ObuOptions& options) {
  BitWriter prefix;
  if (options.trim) prefix.leb(options.trim->first).leb(options.trim->second);
  if (options.extension) prefix.leb(options.extension->size()).bytes(*options.extension);
  Bytes body = prefix.take();
  body.insert(body.end(), payload.begin(), payload.end());

  // The type takes the upper five bits and the flags the lower ones: type 5 with trimming gives
  // 0x28 | 0x02 = 0x2A.
  const auto first =
      static_cast<std::uint8_t>((type << 3) | (options.redundant ? 0x04 : 0) |
                                (options.trim ? 0x02 : 0) | (options.extension ? 0x01 : 0));
  Bytes out{first};
  // A declared size changes this field alone; the body below is still written whole.
  const auto size = leb128(options.declared_size.value_or(body.size()), options.size_bytes);
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes sequence_header(std::uint8_t primary_profile, std::uint8_t additional_profile,
                      std::string_view ia_code) {
  return BitWriter().text(ia_code).u8(primary_profile).u8(additional_profile).take();
}

Bytes opus_decoder_config(const OpusConfig& config) {
  return BitWriter()
      .u8(config.version)
      .u8(config.output_channel_count)
      .u(16, config.pre_skip)
      .u32(config.input_sample_rate)
      .i16(config.output_gain)
      .u8(config.channel_mapping_family)
      .take();
}

Bytes flac_decoder_config(const FlacConfig& config) {
  BitWriter w;
  w.u8(config.block_header).u(24, config.block_length);
  // The block header has already announced `block_length` bytes, so the reader finds a length with
  // nothing behind it.
  if (config.truncate_streaminfo) return w.take();
  // Sample rate, channels, bit depth and total samples share 64 bits (20 + 3 + 5 + 36), so the
  // block ends on a whole byte. Channels and bit depth are stored less one: 2 channels as 1, 16
  // bits as 15. With the 16 bytes below the block is 34 bytes long, the default `block_length`.
  w.u(16, config.min_block_size)
      .u(16, config.max_block_size)
      .u(24, 0)  // minimum frame size: unknown
      .u(24, 0)  // maximum frame size: unknown
      .u(20, config.sample_rate)
      .u(3, config.channels - 1U)
      .u(5, config.bits_per_sample - 1U)
      .u(36, 0);  // total samples: unknown
  for (int i = 0; i < 16; ++i)
    w.u8(0);  // MD5 of the audio: not computed
  return w.take();
}

Bytes lpcm_decoder_config(const LpcmConfig& config) {
  return BitWriter()
      .u8(config.sample_format_flags)
      .u8(config.sample_size)
      .u32(config.sample_rate)
      .take();
}

// Built from the inside out, since each descriptor states the length of what it contains in a
// single byte.
Bytes aac_decoder_config(const AacConfig& config) {
  BitWriter asc;
  // Five bits cannot hold the larger types: 31 is the escape, and six more bits carry the type
  // less 32, so 42 is written as 31 then 10.
  if (config.audio_object_type >= 31) {
    asc.u(5, 31).u(6, config.audio_object_type - 32U);
  } else {
    asc.u(5, config.audio_object_type);
  }
  asc.u(4, config.frequency_index);
  if (config.frequency_index == 15) asc.u(24, config.explicit_rate);
  asc.u(4, config.channel_configuration).u(3, config.ga_flags);
  // The defaults fill 5 + 4 + 4 + 3 = 16 bits and give 0x11 0x90. The escape adds six bits, which
  // take() pads to a whole byte.
  const Bytes specific = asc.take();

  BitWriter body;
  body.u8(config.object_type_indication)
      .u8(config.stream_type_byte)
      .u(24, 0)  // bufferSizeDB
      .u32(0)    // maxBitrate
      .u32(0)    // avgBitrate
      .u8(5)     // DecoderSpecificInfo tag
      .u8(static_cast<std::uint8_t>(specific.size()))
      .bytes(specific);
  const Bytes descriptor = body.take();
  return BitWriter()
      .u8(4)
      .u8(static_cast<std::uint8_t>(descriptor.size()))
      .bytes(descriptor)
      .take();
}

Bytes codec_config(std::uint64_t id, std::string_view codec, std::uint64_t samples_per_frame,
                   std::int16_t roll_distance, const Bytes& decoder_config) {
  return BitWriter()
      .leb(id)
      .text(codec)
      .leb(samples_per_frame)
      .i16(roll_distance)
      .bytes(decoder_config)
      .take();
}

Bytes param_definition(const ParamDefinition& definition) {
  BitWriter w;
  w.leb(definition.parameter_id)
      .leb(definition.parameter_rate)
      .u(1, definition.mode ? 1 : 0)
      .u(7, 0);
  // In mode 1 the durations are left to the parameter blocks, so the definition ends at the mode
  // byte.
  if (!definition.mode) {
    w.leb(definition.duration).leb(definition.constant_subblock_duration);
    // A constant duration of zero means the subblocks differ, and only then are their count and
    // lengths listed.
    if (definition.constant_subblock_duration == 0) {
      w.leb(definition.subblock_durations.size());
      for (const auto duration : definition.subblock_durations)
        w.leb(duration);
    }
  }
  return w.take();
}

Bytes element_parameter(std::uint64_t type, const Bytes& body) {
  return BitWriter().leb(type).bytes(body).take();
}

Bytes channel_config(const std::vector<Layer>& layers, std::optional<std::uint8_t> num_layers) {
  BitWriter w;
  // The count has three bits, so 7 is the most it can state; an override leaves the layers written
  // below unchanged.
  w.u(3, num_layers.value_or(static_cast<std::uint8_t>(layers.size()))).u(5, 0);
  for (const auto& layer : layers) {
    w.u(4, layer.loudspeaker_layout)
        .u(1, layer.output_gain ? 1 : 0)
        .u(1, 0)
        .u(2, 0)
        .u8(layer.substream_count)
        .u8(layer.coupled_substream_count);
    // The flag bit above promises these three bytes; their values are fixed, and a test chooses
    // only whether they are present.
    if (layer.output_gain) w.u8(0x80).i16(-256);
    if (layer.loudspeaker_layout == 15) w.u8(layer.expanded_layout.value_or(0));
  }
  return w.take();
}

// A mode other than 0 or 1 ends after the three common fields.
Bytes ambisonics_config(const AmbisonicsConfig& config) {
  BitWriter w;
  w.leb(config.mode).u8(config.output_channel_count).u8(config.substream_count);
  if (config.mode == 0) {
    for (unsigned i = 0; i < config.output_channel_count; ++i) {
      // A mapping that is given must cover every output channel, because at() throws past its end.
      w.u8(config.channel_mapping.empty() ? static_cast<std::uint8_t>(i)
                                          : config.channel_mapping.at(i));
    }
  } else if (config.mode == 1) {
    w.u8(config.coupled_substream_count);
    // One 16-bit value per output channel for each decoded channel, a coupled substream counting
    // twice: 4 substreams, 1 of them coupled, and 4 outputs make (4 + 1) * 4 = 20 values.
    const unsigned values = (config.substream_count + config.coupled_substream_count) *
                            static_cast<unsigned>(config.output_channel_count);
    for (unsigned i = 0; i < values; ++i)
      w.i16(0);
  }
  return w.take();
}

Bytes audio_element(const AudioElement& element) {
  BitWriter w;
  w.leb(element.id).u(3, element.type).u(5, 0).leb(element.codec_config_id);
  w.leb(element.substream_ids.size());
  for (const auto id : element.substream_ids)
    w.leb(id);
  // Parameters and config are copied in as ready-made bytes, so they must match the element's
  // type.
  w.leb(element.parameters.size());
  for (const auto& parameter : element.parameters)
    w.bytes(parameter);
  w.bytes(element.config);
  return w.take();
}

Bytes mix_presentation(const MixPresentation& mix) {
  BitWriter w;
  w.leb(mix.id).leb(mix.labels.size());
  // All languages come first, then all annotations in the same order; a reader pairs them by
  // position.
  for (const auto& label : mix.labels)
    w.string(label.first);
  for (const auto& label : mix.labels)
    w.string(label.second);
  w.leb(mix.sub_mixes.size());
  for (const auto& sub_mix : mix.sub_mixes) {
    w.leb(sub_mix.element_ids.size());
    for (std::size_t e = 0; e < sub_mix.element_ids.size(); ++e) {
      w.leb(sub_mix.element_ids[e]);
      // Each element needs one annotation per label, with no count of its own, so the mix's texts
      // are reused.
      for (const auto& label : mix.labels)
        w.string(label.second);
      w.u(2, sub_mix.headphones_modes.empty() ? 0 : sub_mix.headphones_modes.at(e)).u(6, 0);
      w.leb(0);                            // rendering_config_extension_size
      w.bytes(param_definition()).i16(0);  // element_mix_gain
    }
    w.bytes(param_definition()).i16(0);  // output_mix_gain
    w.leb(sub_mix.layouts.size());
    for (const auto& layout : sub_mix.layouts) {
      // Both branches complete the byte that these two bits begin, which keeps the following
      // fields byte-aligned.
      w.u(2, layout.layout_type);
      if (layout.layout_type == 2) {
        w.u(4, layout.sound_system).u(2, 0);
      } else {
        w.u(6, 0);
      }
      w.u8(layout.info_type).i16(layout.integrated).i16(layout.digital_peak);
      // The optional parts follow in bit order: info_type 3 writes the true peak and then the
      // anchored list, 5 the true peak and then the extension.
      if ((layout.info_type & 1) != 0) w.i16(layout.true_peak);
      if ((layout.info_type & 2) != 0) {
        w.u8(static_cast<std::uint8_t>(layout.anchored.size()));
        for (const auto& [element, loudness] : layout.anchored)
          w.u8(element).i16(loudness);
      }
      if (layout.info_type >= 4) w.leb(layout.extension.size()).bytes(layout.extension);
    }
  }
  return w.take();
}

Bytes audio_frame(std::optional<std::uint64_t> substream_id, std::size_t coded_bytes) {
  BitWriter w;
  if (substream_id) w.leb(*substream_id);
  // Counting up from 0xA0 makes the bytes differ from each other; after 96 of them the value wraps
  // to 0x00.
  for (std::size_t i = 0; i < coded_bytes; ++i)
    w.u8(static_cast<std::uint8_t>(0xA0 + i));
  return w.take();
}

Bytes iacb(const Bytes& config_obus, std::uint8_t version,
           std::optional<std::uint64_t> declared_size) {
  const Bytes payload = BitWriter()
                            .u8(version)
                            .leb(declared_size.value_or(config_obus.size()))
                            .bytes(config_obus)
                            .take();
  return mp4::box("iacb", payload);
}

Bytes iamf_moov(std::initializer_list<Bytes> sample_entry_children, const Bytes& media_header) {
  using mp4::box;
  const Bytes entry = mp4::audio_sample_entry("iamf", sample_entry_children);
  return box(
      "moov",
      {box("trak",
           {box("mdia", {media_header, box("minf", {box("stbl", {mp4::stsd({entry})})})})})});
}

}  // namespace quelt::test::obu
