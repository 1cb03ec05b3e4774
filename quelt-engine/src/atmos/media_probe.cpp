// `atmos_probe_file_info` on libavformat: the file is opened through FFmpeg's file protocol
// alone, the demuxer's header is read (for MP4 that is the sample description; no audio is
// decoded, a decoder is only asked whether it accepts the stream's configuration), and the first
// audio stream is described with the platform audio format codes a stream description carries.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "atmos/atmos.hpp"
#include "json/json.hpp"
#include "text/utf8.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

namespace quelt::atmos {
namespace {

// Probing reads at most this much of the file to recognise its format.
constexpr const char* format_probe_bytes = "1048576";

constexpr std::uint32_t code(const char (&text)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

constexpr std::uint32_t aac_code = code("aac ");
constexpr std::uint32_t he_aac_code = code("aach");
constexpr std::uint32_t he_aac_v2_code = code("aacp");
constexpr std::uint32_t usac_code = code("usac");
constexpr std::uint32_t lpcm_code = code("lpcm");

struct CloseInput {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputContext = std::unique_ptr<AVFormatContext, CloseInput>;

struct FreeCodecContext {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, FreeCodecContext>;

// The options handed to avformat_open_input, which replaces the dictionary with the options
// it did not take.
class Options {
 public:
  Options() = default;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  ~Options() { av_dict_free(&dictionary_); }

  void set(const char* key, const char* value) { av_dict_set(&dictionary_, key, value, 0); }
  AVDictionary** get() { return &dictionary_; }

 private:
  AVDictionary* dictionary_ = nullptr;
};

// Linear PCM in any byte order, width or layout, and which of it is floating point.
struct PcmKind {
  AVCodecID id;
  bool is_float;
};
constexpr std::array pcm_kinds{
    PcmKind{AV_CODEC_ID_PCM_S8, false},           PcmKind{AV_CODEC_ID_PCM_U8, false},
    PcmKind{AV_CODEC_ID_PCM_S16LE, false},        PcmKind{AV_CODEC_ID_PCM_S16BE, false},
    PcmKind{AV_CODEC_ID_PCM_U16LE, false},        PcmKind{AV_CODEC_ID_PCM_U16BE, false},
    PcmKind{AV_CODEC_ID_PCM_S24LE, false},        PcmKind{AV_CODEC_ID_PCM_S24BE, false},
    PcmKind{AV_CODEC_ID_PCM_U24LE, false},        PcmKind{AV_CODEC_ID_PCM_U24BE, false},
    PcmKind{AV_CODEC_ID_PCM_S32LE, false},        PcmKind{AV_CODEC_ID_PCM_S32BE, false},
    PcmKind{AV_CODEC_ID_PCM_U32LE, false},        PcmKind{AV_CODEC_ID_PCM_U32BE, false},
    PcmKind{AV_CODEC_ID_PCM_S64LE, false},        PcmKind{AV_CODEC_ID_PCM_S64BE, false},
    PcmKind{AV_CODEC_ID_PCM_S8_PLANAR, false},    PcmKind{AV_CODEC_ID_PCM_S16LE_PLANAR, false},
    PcmKind{AV_CODEC_ID_PCM_S16BE_PLANAR, false}, PcmKind{AV_CODEC_ID_PCM_S24LE_PLANAR, false},
    PcmKind{AV_CODEC_ID_PCM_S32LE_PLANAR, false}, PcmKind{AV_CODEC_ID_PCM_F16LE, true},
    PcmKind{AV_CODEC_ID_PCM_F24LE, true},         PcmKind{AV_CODEC_ID_PCM_F32LE, true},
    PcmKind{AV_CODEC_ID_PCM_F32BE, true},         PcmKind{AV_CODEC_ID_PCM_F64LE, true},
    PcmKind{AV_CODEC_ID_PCM_F64BE, true},
};

std::optional<PcmKind> pcm_kind(AVCodecID id) {
  for (const auto& kind : pcm_kinds) {
    if (kind.id == id) return kind;
  }
  return std::nullopt;
}

// Bits most significant first; reading past the end gives nothing.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<std::uint32_t> u(unsigned count) {
    if (remaining() < count) return std::nullopt;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i, ++at_) {
      const unsigned bit = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1U;
      value = (value << 1) | bit;
    }
    return value;
  }
  std::size_t remaining() const { return bytes_.size() * 8 - at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// audioObjectType with its escape (ISO/IEC 14496-3 §1.6.2.1).
std::optional<std::uint32_t> object_type(BitReader& bits) {
  const auto type = bits.u(5);
  if (!type || *type != 31) return type;
  const auto extended = bits.u(6);
  if (!extended) return std::nullopt;
  return 32 + *extended;
}

bool skip_sampling_frequency(BitReader& bits) {
  const auto index = bits.u(4);
  return index && (*index != 15 || bits.u(24));
}

// The variant of an AAC stream from its AudioSpecificConfig (ISO/IEC 14496-3 §1.6.2.1):
// explicit hierarchical signalling names SBR (HE-AAC), PS (HE-AAC v2) or USAC (xHE-AAC) as the
// object type; backward-compatible signalling puts a sync extension after the GA config of an
// AAC object. SBR that is only implicit in the audio cannot be seen without decoding.
std::uint32_t aac_variant(std::span<const std::uint8_t> config) {
  BitReader bits(config);
  const auto type = object_type(bits);
  if (!type) return aac_code;
  if (*type == 5) return he_aac_code;
  if (*type == 29) return he_aac_v2_code;
  if (*type == 42) return usac_code;
  // GASpecificConfig of the plain AAC objects (Main, LC, SSR, LTP, Scalable, TwinVQ), whose
  // length is known unless a program config element stands in for the channel configuration.
  const bool plain_ga = (*type >= 1 && *type <= 4) || *type == 6 || *type == 7;
  if (!plain_ga || !skip_sampling_frequency(bits)) return aac_code;
  const auto channel_configuration = bits.u(4);
  if (!channel_configuration || *channel_configuration == 0) return aac_code;
  const auto frame_length = bits.u(1);
  const auto depends_on_core = bits.u(1);
  if (!frame_length || !depends_on_core || (*depends_on_core == 1 && !bits.u(14))) return aac_code;
  const auto extension = bits.u(1);
  if (!extension) return aac_code;
  if (*type == 6 && !bits.u(3)) return aac_code;       // layerNr
  if (*extension == 1 && !bits.u(1)) return aac_code;  // extensionFlag3
  if (bits.remaining() < 16 || bits.u(11) != 0x2B7U) return aac_code;
  const auto extension_type = object_type(bits);
  if (!extension_type || *extension_type != 5) return aac_code;
  const auto sbr_present = bits.u(1);
  if (!sbr_present || *sbr_present == 0) return aac_code;
  if (!skip_sampling_frequency(bits)) return he_aac_code;
  if (bits.remaining() >= 12 && bits.u(11) == 0x548U && bits.u(1) == 1U) return he_aac_v2_code;
  return he_aac_code;
}

// The platform audio format code for a codec FFmpeg knows, if it has one.
std::optional<std::uint32_t> table_code(const AVCodecParameters& codec) {
  switch (codec.codec_id) {
    case AV_CODEC_ID_AAC:
      return aac_variant(std::span<const std::uint8_t>(
          codec.extradata, codec.extradata == nullptr
                               ? 0
                               : static_cast<std::size_t>(std::max(codec.extradata_size, 0))));
    case AV_CODEC_ID_MP3:
      return code(".mp3");
    case AV_CODEC_ID_AC3:
      return code("ac-3");
    case AV_CODEC_ID_EAC3:
      return code("ec-3");
    case AV_CODEC_ID_ALAC:
      return code("alac");
    case AV_CODEC_ID_FLAC:
      return code("flac");
    case AV_CODEC_ID_OPUS:
      return code("opus");
    default:
      break;
  }
  if (pcm_kind(codec.codec_id)) return lpcm_code;
  return std::nullopt;
}

// Whether FFmpeg's decoder accepts the stream's configuration. A codec without a decoder in
// this build is taken as described by its id alone.
bool decoder_accepts(const AVCodecParameters& codec) {
  const AVCodec* decoder = avcodec_find_decoder(codec.codec_id);
  if (decoder == nullptr) return true;
  CodecContext context(avcodec_alloc_context3(decoder));
  if (!context || avcodec_parameters_to_context(context.get(), &codec) < 0) return false;
  return avcodec_open2(context.get(), decoder, nullptr) >= 0;
}

// The format code of the stream: from the table above for the codecs it names, otherwise the
// container's own four characters (an 'ac-4' sample entry has no FFmpeg codec id); 0 ("????")
// when FFmpeg's decoder refuses what the stream declares, such as an AAC object type it does
// not implement.
std::uint32_t format_code(const AVCodecParameters& codec) {
  if (codec.codec_id != AV_CODEC_ID_NONE && !decoder_accepts(codec)) return 0;
  if (const auto known = table_code(codec)) return *known;
  // FFmpeg keeps the first character of a tag in the low byte.
  const std::uint32_t tag = codec.codec_tag;
  return ((tag & 0xFFU) << 24) | ((tag & 0xFF00U) << 8) | ((tag >> 8) & 0xFF00U) | (tag >> 24);
}

std::string four_characters(std::uint32_t format_code) {
  std::string text(4, '?');
  for (std::size_t i = 0; i < 4; ++i) {
    const auto byte = static_cast<unsigned char>(format_code >> (24 - 8 * i));
    if (byte >= 0x20 && byte <= 0x7E) text[i] = static_cast<char>(byte);
  }
  return text;
}

std::optional<std::string> describe(const char* path) {
  if (!text::validate_utf8(path)) return std::nullopt;
  Options options;
  // Local files only: no network protocol and no other scheme may be reached from the path,
  // nor from any reference inside the file.
  options.set("protocol_whitelist", "file");
  options.set("formatprobesize", format_probe_bytes);
  // The "file:" prefix keeps a colon in a file name from reading as a protocol name.
  const std::string url = std::string("file:") + path;
  AVFormatContext* raw_context = nullptr;
  if (avformat_open_input(&raw_context, url.c_str(), nullptr, options.get()) < 0)
    return std::nullopt;
  const InputContext context(raw_context);

  const AVCodecParameters* audio = nullptr;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* codec = context->streams[i]->codecpar;
    if (codec != nullptr && codec->codec_type == AVMEDIA_TYPE_AUDIO) {
      audio = codec;
      break;
    }
  }
  if (audio == nullptr) return std::nullopt;

  const auto pcm = pcm_kind(audio->codec_id);
  std::uint64_t bits = 0;
  if (pcm) {
    bits = audio->bits_per_coded_sample > 0
               ? static_cast<std::uint64_t>(audio->bits_per_coded_sample)
               : static_cast<std::uint64_t>(std::max(av_get_bits_per_sample(audio->codec_id), 0));
  }
  json::Writer w;
  w.begin_object()
      .field("formatID", four_characters(format_code(*audio)))
      .field("channels", static_cast<std::uint64_t>(std::max(audio->ch_layout.nb_channels, 0)))
      .field("sampleRate", static_cast<double>(std::max(audio->sample_rate, 0)))
      .field("bitsPerChannel", bits)
      .field("isFloat", pcm && pcm->is_float)
      .end_object();
  return w.take();
}

}  // namespace
void quiet_media_library_logs() {
  av_log_set_level(AV_LOG_QUIET);
}

}  // namespace quelt::atmos

extern "C" char* atmos_probe_file_info(const char* path) {
  using quelt::atmos::fallback_json;
  if (path == nullptr) return strdup(fallback_json);
  try {
    const auto text = quelt::atmos::describe(path);
    return strdup(text ? text->c_str() : fallback_json);
  } catch (...) {
    // Nothing may unwind into a C caller; an allocation failure describes nothing.
    return strdup(fallback_json);
  }
}

extern "C" void free_audio_devices_json(char* json) {
  std::free(json);  // NOLINT(cppcoreguidelines-no-malloc): the text comes from strdup
}
