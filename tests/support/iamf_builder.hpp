// IAMF v1.0 OBUs for synthesised fixtures: a bit writer, OBU headers with every flag, and the
// payloads of the descriptor OBUs and audio frames. Every count a reader checks can be stated
// apart from what follows it, so a test can build the defect it is about.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/mp4_builder.hpp"

namespace quelt::test::obu {

using Bytes = std::vector<std::uint8_t>;

// Bits most significant first; take() pads the last byte with zero bits.
class BitWriter {
 public:
  BitWriter& u(unsigned count, std::uint64_t value);
  BitWriter& u8(std::uint8_t value) { return u(8, value); }
  BitWriter& i16(std::int16_t value) { return u(16, static_cast<std::uint16_t>(value)); }
  BitWriter& u32(std::uint32_t value) { return u(32, value); }
  // leb128, padded with continuation bytes to at least `min_bytes`.
  BitWriter& leb(std::uint64_t value, unsigned min_bytes = 1);
  BitWriter& string(std::string_view text);  // the bytes and a NUL
  BitWriter& text(std::string_view text);    // the bytes alone (a four-character code)
  BitWriter& bytes(const Bytes& bytes);
  Bytes take();

 private:
  Bytes out_{};
  unsigned used_bits_ = 0;  // bits used in the last byte, 0 when it is full
};

Bytes leb128(std::uint64_t value, unsigned min_bytes = 1);

struct ObuOptions {
  bool redundant = false;
  // (num_samples_to_trim_at_end, num_samples_to_trim_at_start); sets obu_trimming_status_flag.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> trim{};
  std::optional<Bytes> extension{};              // extension header bytes; sets obu_extension_flag
  std::optional<std::uint64_t> declared_size{};  // an obu_size other than the true one
  unsigned size_bytes = 1;                       // obu_size written with at least this many bytes
};

// Header byte, obu_size, the trimming and extension prefix, then the payload.
Bytes obu(std::uint8_t type, const Bytes& payload, const ObuOptions& options = {});

Bytes sequence_header(std::uint8_t primary_profile = 0, std::uint8_t additional_profile = 0,
                      std::string_view ia_code = "iamf");

struct OpusConfig {
  std::uint8_t version = 1;
  std::uint8_t output_channel_count = 2;
  std::uint16_t pre_skip = 312;
  std::uint32_t input_sample_rate = 48000;
  std::int16_t output_gain = 0;
  std::uint8_t channel_mapping_family = 0;
};
struct FlacConfig {
  std::uint8_t block_header = 0x80;  // last-metadata-block flag, type 0 (STREAMINFO)
  std::uint32_t block_length = 34;
  std::uint16_t min_block_size = 1024;
  std::uint16_t max_block_size = 1024;
  std::uint32_t sample_rate = 48000;
  std::uint8_t channels = 2;
  std::uint8_t bits_per_sample = 16;
  bool truncate_streaminfo = false;  // leave the 34 bytes out
};
struct LpcmConfig {
  std::uint8_t sample_format_flags = 1;  // little-endian
  std::uint8_t sample_size = 16;
  std::uint32_t sample_rate = 48000;
};
struct AacConfig {
  std::uint8_t object_type_indication = 0x40;
  std::uint8_t stream_type_byte = 0x15;  // streamType 5, upStream 0, reserved 1
  std::uint8_t audio_object_type = 2;    // 31 and above use the escape
  std::uint8_t frequency_index = 3;      // 48000 Hz; 15 writes explicit_rate
  std::uint32_t explicit_rate = 0;
  std::uint8_t channel_configuration = 2;
  std::uint8_t ga_flags = 0;  // frameLengthFlag, dependsOnCoreCoder, extensionFlag
};

Bytes opus_decoder_config(const OpusConfig& config = {});
Bytes flac_decoder_config(const FlacConfig& config = {});
Bytes lpcm_decoder_config(const LpcmConfig& config = {});
// DecoderConfigDescriptor with a DecoderSpecificInfo holding the AudioSpecificConfig.
Bytes aac_decoder_config(const AacConfig& config = {});

// A Codec Config OBU payload.
Bytes codec_config(std::uint64_t id, std::string_view codec, std::uint64_t samples_per_frame,
                   std::int16_t roll_distance, const Bytes& decoder_config);

// A ParamDefinition; mode 1 writes no durations.
struct ParamDefinition {
  std::uint64_t parameter_id = 0;
  std::uint64_t parameter_rate = 48000;
  bool mode = true;
  std::uint64_t duration = 0;
  std::uint64_t constant_subblock_duration = 0;
  std::vector<std::uint64_t> subblock_durations{};
};
Bytes param_definition(const ParamDefinition& definition = {});
// One audio element parameter: param_definition_type and its body (for demixing, the
// definition and two bytes; for recon gain, the definition; for others, size and bytes).
Bytes element_parameter(std::uint64_t type, const Bytes& body);

struct Layer {
  std::uint8_t loudspeaker_layout = 1;
  std::uint8_t substream_count = 1;
  std::uint8_t coupled_substream_count = 1;
  bool output_gain = false;
  std::optional<std::uint8_t> expanded_layout{};  // written when the layout is 15
};
// scalable_channel_layout_config; num_layers defaults to the number of layers.
Bytes channel_config(const std::vector<Layer>& layers,
                     std::optional<std::uint8_t> num_layers = std::nullopt);

struct AmbisonicsConfig {
  std::uint64_t mode = 0;  // 0 MONO, 1 PROJECTION
  std::uint8_t output_channel_count = 4;
  std::uint8_t substream_count = 4;
  std::vector<std::uint8_t> channel_mapping{};  // MONO; 0, 1, 2… when empty
  std::uint8_t coupled_substream_count = 0;     // PROJECTION; the matrix is written as zeros
};
Bytes ambisonics_config(const AmbisonicsConfig& config = {});

struct AudioElement {
  std::uint64_t id = 0;
  std::uint8_t type = 0;  // 0 channel-based, 1 scene-based
  std::uint64_t codec_config_id = 0;
  std::vector<std::uint64_t> substream_ids{0};
  std::vector<Bytes> parameters{};  // from element_parameter()
  Bytes config{};                   // channel_config() or ambisonics_config()
};
Bytes audio_element(const AudioElement& element);

struct Loudness {
  std::uint8_t layout_type = 2;
  std::uint8_t sound_system = 0;
  std::uint8_t info_type = 0;
  std::int16_t integrated = 0;  // Q7.8
  std::int16_t digital_peak = 0;
  std::int16_t true_peak = 0;  // written when bit 0 of info_type is set
  std::vector<std::pair<std::uint8_t, std::int16_t>> anchored{};  // bit 1
  Bytes extension{};                                              // info_type ≥ 4: size and bytes
};
struct SubMix {
  std::vector<std::uint64_t> element_ids{};
  std::vector<std::uint8_t> headphones_modes{};  // 0 for each element when empty
  std::vector<Loudness> layouts{};
};
struct MixPresentation {
  std::uint64_t id = 0;
  std::vector<std::pair<std::string, std::string>> labels{};  // (language, annotation)
  std::vector<SubMix> sub_mixes{};
};
Bytes mix_presentation(const MixPresentation& mix);

// An audio frame payload: the explicit substream id (for OBU type 5), then the coded bytes.
Bytes audio_frame(std::optional<std::uint64_t> substream_id, std::size_t coded_bytes = 8);

// An 'iacb' box: configurationVersion, configOBUs_size (unless stated), configOBUs.
Bytes iacb(const Bytes& config_obus, std::uint8_t version = 1,
           std::optional<std::uint64_t> declared_size = std::nullopt);
// moov > trak > mdia > (mdhd, minf > stbl > stsd > iamf > children).
Bytes iamf_moov(std::initializer_list<Bytes> sample_entry_children,
                const Bytes& media_header = mp4::mdhd(0, 48000, 48000));

}  // namespace quelt::test::obu
