// The IAMF OBU layer: the bit reader, the OBU header, the descriptor OBUs read into IamfInfo,
// audio frame counting, and the conformance checks that turn defects into problem texts.
// Internal to the iamf module (and its tests); the containers hand each OBU to handle_obu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "iamf/iamf.hpp"

namespace quelt::iamf {

// Every failure of the OBU layer is one plain text.
template <typename T>
using Read = std::expected<T, std::string>;

// Bits of a borrowed byte sequence, most significant first; multi-bit values are big-endian.
class Bits {
 public:
  explicit Bits(std::span<const std::byte> data) : data_(data) {}

  Read<std::uint64_t> u(unsigned count);  // count ≤ 64
  Read<std::uint8_t> u8();
  Read<std::int16_t> i16();
  Read<std::uint32_t> u32();
  // Unsigned leb128 of at most 8 bytes whose value fits in 32 bits (IAMF v1.0 leb128()).
  Read<std::uint64_t> leb();
  // A NUL-terminated string of at most 128 bytes, invalid UTF-8 replaced.
  Read<std::string> string();
  // Skips whole bytes; the position must be on a byte boundary.
  Read<void> skip_bytes(std::uint64_t count);

  std::uint64_t bit_position() const { return position_; }
  // The bytes from the next byte boundary on.
  std::span<const std::byte> rest() const;

 private:
  std::span<const std::byte> data_;
  std::uint64_t position_ = 0;  // bits consumed
};

struct ObuHeader {
  std::uint64_t header_len = 0;  // 1 + the bytes of the obu_size leb128
  std::uint64_t obu_size = 0;
  std::uint8_t obu_type = 0;
  bool trimming = false;  // obu_trimming_status_flag, audio frames only
  bool extension = false;
  bool redundant = false;
};

// OBU types by number (IAMF v1.0 obu_type).
inline constexpr std::uint8_t obu_codec_config = 0;
inline constexpr std::uint8_t obu_audio_element = 1;
inline constexpr std::uint8_t obu_mix_presentation = 2;
inline constexpr std::uint8_t obu_parameter_block = 3;
inline constexpr std::uint8_t obu_audio_frame = 5;  // with an explicit audio_substream_id
inline constexpr std::uint8_t obu_audio_frame_id0 = 6;
inline constexpr std::uint8_t obu_audio_frame_id17 = 23;
inline constexpr std::uint8_t obu_sequence_header = 31;

// The running state of one parse.
struct FrameCount {
  std::optional<std::uint64_t> first_substream{};  // the substream whose frames are counted
  // Every descriptor accepted for parsing, by (OBU type, id), with a copy of its body: a later
  // OBU with the same type and id must be a byte-for-byte repeat.
  std::map<std::pair<std::uint8_t, std::uint64_t>, std::vector<std::byte>> descriptors{};
  std::uint64_t frames = 0;
  std::uint64_t trimmed = 0;  // saturating sum of the trims of the counted frames
};

struct LayoutName {
  std::string label{};
  std::optional<std::uint16_t> channels{};
};

// Absent when the bytes hold no complete header (fewer than 2 bytes, or an obu_size that does
// not end within 8 bytes). obu_size has no 32-bit limit here.
std::optional<ObuHeader> obu_header(std::span<const std::byte> bytes);

// One OBU (its whole payload, or the peeked start of a frame, parameter block or delimiter)
// into the record. A failure becomes the problem "OBU type {}: {}" and the OBU adds nothing else.
void handle_obu(const ObuHeader& header, std::span<const std::byte> payload, IamfInfo& info,
                FrameCount& count);

// The cross-checks between descriptors, run once after the last OBU.
void check_references(IamfInfo& info);

LayoutName loudspeaker_layout_label(std::uint8_t layout);
LayoutName expanded_layout_label(std::uint8_t layout);
std::string sound_system_label(std::uint8_t sound_system);

struct AacConfig {
  std::uint32_t audio_object_type = 0;
  std::uint32_t sample_rate = 0;
};
// An MPEG-4 DecoderConfigDescriptor (ISO/IEC 14496-1 §7.2.6.6) holding a stereo
// AudioSpecificConfig (ISO/IEC 14496-3 §1.6.2.1); absent when any part is not as IAMF needs.
std::optional<AacConfig> parse_aac_config(std::span<const std::byte> bytes);

// Reads over one ParamDefinition of IAMF v1.0.
Read<void> skip_param_definition(Bits& bits);

}  // namespace quelt::iamf
