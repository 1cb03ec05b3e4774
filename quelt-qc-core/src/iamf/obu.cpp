/*
 * Decodes IAMF OBUs into an IamfInfo and records where they break the rules. Each OBU takes two
 * steps: its header is parsed, then header and payload go to the handler, which strips the
 * optional prefix fields and dispatches the body by type. Descriptors append configs, elements and
 * mixes to the info, while audio frames only advance the counters in FrameCount, which must
 * therefore live across all OBUs of a stream. A failed field read ends just that OBU and becomes
 * one problem text. The cross-reference check compares ids between descriptors, so it belongs
 * after the last OBU.
 */
#include "iamf/obu.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "text/debug.hpp"
#include "text/utf8.hpp"

// Reads one field or returns the reader's failure from the enclosing function: every field of
// an OBU is read this way, and the first failure ends the OBU.
#define IAMF_READ(name, expr)                                               \
  auto name##_read = (expr);                                                \
  if (!name##_read) return std::unexpected(std::move(name##_read.error())); \
  const auto name = *name##_read  // NOLINT(bugprone-macro-parentheses)
// Wrapped in do/while so that it counts as one statement and can be the body of an unbraced loop.
// IAMF_READ cannot, because its variables have to stay in the enclosing scope.
#define IAMF_SKIP(expr)                                                                      \
  do {                                                                                       \
    if (auto skipped = (expr); !skipped) return std::unexpected(std::move(skipped.error())); \
  } while (false)

namespace quelt::iamf {
namespace {

constexpr std::string_view ends_early = "descriptor ends before its fields do";

// A row of the layout tables further down, where the row's index is the layout code read from the
// stream.
struct NamedLayout {
  const char* label;
  std::uint16_t channels;
};

// Called only after a descriptor has been read to its end, so problems gathered from one that
// fails halfway are dropped and just the failure is reported.
void append_problems(IamfInfo& info, std::vector<std::string>& problems) {
  for (auto& problem : problems)
    info.add_problem(std::move(problem));
}

// Testing b against the room left above a detects the overflow before it happens. The total then
// sticks at the maximum instead of wrapping to a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Undoes the big-endian read of Bits::u32, so 0x4F707573 comes back as "Opus". Bytes that form no
// valid UTF-8 are replaced, so distinct invalid codes can yield the same text.
std::string four_bytes_text(std::uint32_t value) {
  const std::array<char, 4> bytes{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                                  static_cast<char>(value >> 8), static_cast<char>(value)};
  return text::decode_lossy(std::string_view(bytes.data(), bytes.size()));
}

// The parameter type admits only arrays of five chars, that is four characters and the terminator.
// The first character lands in the top byte, as in Bits::u32, so codes can be compared as
// integers.
constexpr std::uint32_t fourcc(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// ---- Sequence header -------------------------------------------------------------------------

Read<void> read_sequence_header(const ObuHeader& header, Bits& body, IamfInfo& info) {
  // Once a header has been accepted, a further one is not parsed. A redundant copy is ignored, and
  // any other counts as the start of a later sequence, which makes read_obu stop reading frames
  // and descriptors. The count stops at its maximum, since wrapping to 0 would switch that reading
  // on again.
  if (info.has_sequence_header) {
    if (!header.redundant && info.later_sequences < std::numeric_limits<std::uint32_t>::max())
      ++info.later_sequences;
    return {};
  }
  IAMF_READ(ia_code, body.u32());
  if (ia_code != fourcc("iamf")) {
    return std::unexpected(fmt::format("IA Sequence Header ia_code is {}, not 'iamf'",
                                       text::debug_quote(four_bytes_text(ia_code))));
  }
  // Set only after the code matched, so a header with a wrong ia_code does not count and the next
  // one is still tried. A body that ends right after the code leaves the header accepted with its
  // profiles absent.
  info.has_sequence_header = true;
  IAMF_READ(primary, body.u8());
  info.primary_profile = primary;
  IAMF_READ(additional, body.u8());
  info.additional_profile = additional;
  return {};
}

// ---- Audio frames ----------------------------------------------------------------------------

struct Trims {
  // Both counts are in samples and stay 0 for a frame without trimming.
  std::uint64_t at_end = 0;
  std::uint64_t at_start = 0;
};

// Follows one substream only, the first one seen. The substreams run in parallel, so counting the
// frames of all of them would count the same stretch of time several times.
Read<void> count_audio_frame(const ObuHeader& header, Bits& body, const Trims& trims,
                             FrameCount& count) {
  std::uint64_t substream = 0;
  if (header.obu_type == obu_audio_frame) {
    IAMF_READ(explicit_id, body.leb());
    substream = explicit_id;
  } else {
    // These types carry the substream id in the type itself, so the id is the distance from the
    // id0 type and no field is read.
    substream = static_cast<std::uint64_t>(header.obu_type - obu_audio_frame_id0);
  }
  if (!count.first_substream) count.first_substream = substream;
  if (*count.first_substream != substream) return {};
  ++count.frames;
  if (header.trimming) {
    count.trimmed = saturating_add(count.trimmed, trims.at_end);
    count.trimmed = saturating_add(count.trimmed, trims.at_start);
  }
  return {};
}

// ---- Codec Config ----------------------------------------------------------------------------

Read<void> read_opus_config(Bits& body, CodecConfig& config) {
  // Version, pre-skip and input sample rate are read only to move past them. All fields are read
  // before any is judged, so a truncated config is reported as truncated and not as a wrong value.
  IAMF_READ(version, body.u8());
  static_cast<void>(version);
  IAMF_READ(output_channel_count, body.u8());
  IAMF_READ(pre_skip, body.u(16));
  static_cast<void>(pre_skip);
  IAMF_READ(input_sample_rate, body.u32());
  static_cast<void>(input_sample_rate);
  IAMF_READ(output_gain, body.i16());
  IAMF_READ(channel_mapping_family, body.u8());
  if (output_channel_count != 2) {
    return std::unexpected(fmt::format(
        "Opus decoder config: Output Channel Count is {} (IAMF requires 2)", output_channel_count));
  }
  if (output_gain != 0) {
    return std::unexpected(
        fmt::format("Opus decoder config: Output Gain is {} (IAMF requires 0 dB)", output_gain));
  }
  if (channel_mapping_family != 0) {
    return std::unexpected(
        fmt::format("Opus decoder config: Channel Mapping Family is {} (IAMF requires 0)",
                    channel_mapping_family));
  }
  config.sample_rate = 48000;  // Opus always decodes at 48 kHz (RFC 7845 §5.1)
  return {};
}

Read<void> read_flac_config(Bits& body, std::uint64_t samples_per_frame, CodecConfig& config) {
  // METADATA_BLOCK_HEADER then METADATA_BLOCK_STREAMINFO (RFC 9639 §8.1, §8.2).
  IAMF_READ(block_header, body.u8());
  IAMF_READ(block_length, body.u(24));
  // The mask drops the last-block flag and leaves the block type, which is 0 for STREAMINFO.
  // Requiring 34 remaining bytes here means that the reads below cannot run out.
  if ((block_header & 0x7F) != 0 || block_length != 34 || body.rest().size() < 34)
    return std::unexpected("FLAC decoder config does not start with a complete STREAMINFO block");
  IAMF_READ(min_block, body.u(16));
  IAMF_READ(max_block, body.u(16));
  // FLAC states a minimum and a maximum block size. IAMF frames have one fixed size, so both must
  // equal it.
  if (min_block != samples_per_frame || max_block != samples_per_frame) {
    return std::unexpected(
        fmt::format("FLAC STREAMINFO block size {}/{} differs from num_samples_per_frame {}",
                    min_block, max_block, samples_per_frame));
  }
  IAMF_SKIP(body.u(24));  // minimum frame size
  IAMF_SKIP(body.u(24));  // maximum frame size
  // The 20 + 3 + 5 bits end inside a byte, which does no harm because the rest of the block is not
  // read. A stored depth of 23 means 24 bits per sample.
  IAMF_READ(sample_rate, body.u(20));
  IAMF_SKIP(body.u(3));  // channels − 1
  IAMF_READ(bits_minus_one, body.u(5));
  config.sample_rate = static_cast<std::uint32_t>(sample_rate);
  config.bit_depth = static_cast<std::uint16_t>(bits_minus_one + 1);
  return {};
}

Read<void> read_lpcm_config(Bits& body, CodecConfig& config) {
  IAMF_READ(sample_format_flags, body.u8());
  IAMF_READ(sample_size, body.u8());
  IAMF_READ(sample_rate, body.u32());
  // Only bit 0 of the flags is used. Sample size and rate are stored as read, and
  // read_codec_config compares them with the permitted values afterwards.
  config.lpcm_little_endian = (sample_format_flags & 1) != 0;
  config.bit_depth = sample_size;
  config.sample_rate = sample_rate;
  return {};
}

Read<void> read_aac_config(Bits& body, CodecConfig& config) {
  // The parser takes a view of the remaining bytes, so body itself does not advance. It answers
  // with a config or nothing, which is why every structural mismatch gets the one message below.
  const auto aac = parse_aac_config(body.rest());
  if (!aac)
    return std::unexpected(
        "AAC decoder config: DecoderConfigDescriptor / AudioSpecificConfig unreadable");
  if (aac->audio_object_type != 2) {
    return std::unexpected(
        fmt::format("AAC decoder config: audioObjectType {} (IAMF requires AAC-LC, 2)",
                    aac->audio_object_type));
  }
  config.sample_rate = aac->sample_rate;
  return {};
}

// The audio_roll_distance IAMF fixes for each codec, or nothing when it fixes none.
std::optional<std::int64_t> expected_roll_distance(std::uint32_t codec,
                                                   std::uint64_t samples_per_frame) {
  if (codec == fourcc("Opus")) {
    // Opus needs 80 ms of pre-roll: 3840 samples at 48 kHz.
    if (samples_per_frame == 0) return std::nullopt;
    // Rounds up to whole frames: 960 samples give 3840 / 960 = 4 and thus -4, and 1000 samples
    // give 4839 / 1000 = 4 as well, because 3 frames would cover only 3000 of the 3840 samples.
    // The zero test above keeps the division defined.
    return -static_cast<std::int64_t>((3840 + samples_per_frame - 1) / samples_per_frame);
  }
  if (codec == fourcc("mp4a")) return -1;
  if (codec == fourcc("fLaC") || codec == fourcc("ipcm")) return 0;
  return std::nullopt;
}

// Reads the fields common to all codecs, then the decoder config of the known ones. Returning an
// error leaves the config out of info, while the tests after the decoder config only list a
// problem and keep it.
Read<void> read_codec_config(Bits& body, IamfInfo& info) {
  IAMF_READ(id, body.leb());
  IAMF_READ(codec_id, body.u32());
  IAMF_READ(samples_per_frame, body.leb());
  IAMF_READ(roll_distance, body.i16());
  CodecConfig config{
      .id = id, .codec = four_bytes_text(codec_id), .samples_per_frame = samples_per_frame};

  // There is no expectation for an unknown codec or for an Opus frame size of 0. Both pass here
  // and are reported further down.
  if (const auto expected = expected_roll_distance(codec_id, samples_per_frame);
      expected && *expected != roll_distance) {
    return std::unexpected(fmt::format("audio_roll_distance is {}, IAMF requires {} for {}",
                                       roll_distance, *expected, config.codec));
  }

  if (codec_id == fourcc("Opus")) {
    IAMF_SKIP(read_opus_config(body, config));
  } else if (codec_id == fourcc("fLaC")) {
    IAMF_SKIP(read_flac_config(body, samples_per_frame, config));
  } else if (codec_id == fourcc("ipcm")) {
    IAMF_SKIP(read_lpcm_config(body, config));
  } else if (codec_id == fourcc("mp4a")) {
    IAMF_SKIP(read_aac_config(body, config));
  }

  // An unknown codec is not fatal. Its decoder config stays unread, and the config is kept with
  // the common fields so that audio elements naming its id still resolve in check_references.
  const bool known = codec_id == fourcc("ipcm") || codec_id == fourcc("fLaC") ||
                     codec_id == fourcc("Opus") || codec_id == fourcc("mp4a");
  if (!known)
    info.add_problem(fmt::format("codec config {}: unknown codec_id '{}'", id, config.codec));
  if (codec_id == fourcc("ipcm")) {
    // read_lpcm_config has set the size and the rate by now; the fallback of 0 would fail both
    // tests anyway.
    const auto size = config.bit_depth.value_or(0);
    if (size != 16 && size != 24 && size != 32) {
      info.add_problem(
          fmt::format("codec config {}: LPCM sample_size {} (IAMF allows 16, 24 or 32)", id, size));
    }
    const auto rate = config.sample_rate.value_or(0);
    if (rate != 16000 && rate != 32000 && rate != 44100 && rate != 48000 && rate != 96000) {
      info.add_problem(fmt::format(
          "codec config {}: LPCM sample_rate {} Hz (IAMF allows 16, 32, 44.1, 48 or 96 kHz)", id,
          rate));
    }
  }
  if (samples_per_frame == 0) {
    info.add_problem(fmt::format(
        "codec config {}: num_samples_per_frame is 0 (IAMF requires a non-zero frame size)", id));
  }
  // The descriptor-repeat test has already refused a second config with this id, so every
  // config that gets here is the first of its id.
  info.codec_configs.push_back(std::move(config));
  return {};
}

// ---- Audio Element ---------------------------------------------------------------------------

Read<void> read_channel_config(Bits& body, AudioElement& element,
                               std::vector<std::string>& problems) {
  const auto id = element.id;
  IAMF_READ(num_layers, body.u(3));
  IAMF_SKIP(body.u(5));
  // A count of 0 or 7, the only others that three bits can hold, is listed without stopping: 7
  // layers are still read, and 0 leaves the list empty.
  if (num_layers == 0 || num_layers > 6) {
    problems.push_back(
        fmt::format("audio element {}: num_layers is {} (IAMF allows 1 to 6)", id, num_layers));
  }
  for (std::uint64_t i = 0; i < num_layers; ++i) {
    // The first four reads share one byte, 4 + 1 + 1 + 2 bits, so the byte-sized fields after them
    // start aligned. The two reserved bits must be read as well for that.
    IAMF_READ(layout, body.u(4));
    IAMF_READ(output_gain_is_present, body.u(1));
    IAMF_SKIP(body.u(1));  // recon_gain_is_present_flag
    IAMF_SKIP(body.u(2));
    IAMF_READ(substream_count, body.u8());
    IAMF_READ(coupled_substream_count, body.u8());
    if (output_gain_is_present != 0) {
      IAMF_SKIP(body.u8());   // output_gain_flag and reserved bits
      IAMF_SKIP(body.i16());  // output_gain
    }
    ChannelLayer layer{.loudspeaker_layout = static_cast<std::uint8_t>(layout),
                       .substream_count = substream_count,
                       .coupled_substream_count = coupled_substream_count};
    LayoutName name = loudspeaker_layout_label(layer.loudspeaker_layout);
    // Code 15 says that the real layout follows in a byte of its own, placed after the optional
    // gain fields. Reading it any earlier would take gain bytes for a layout.
    if (layout == 15) {
      IAMF_READ(expanded, body.u8());
      layer.expanded_layout = expanded;
      if (num_layers > 1) {
        problems.push_back(fmt::format(
            "audio element {}: expanded loudspeaker layout used with {} layers (IAMF allows it "
            "only when num_layers = 1)",
            id, num_layers));
      }
      name = expanded_layout_label(expanded);
    }
    layer.label = std::move(name.label);
    layer.channels = name.channels;
    // A missing channel count marks a layout without a known speaker set, and its label then
    // doubles as the problem text.
    if (!layer.channels) problems.push_back(fmt::format("audio element {}: {}", id, layer.label));
    if (coupled_substream_count > substream_count) {
      problems.push_back(
          fmt::format("audio element {}: layer coupled_substream_count {} > substream_count {}", id,
                      coupled_substream_count, substream_count));
    }
    if (substream_count == 0)
      problems.push_back(fmt::format("audio element {}: a layer adds no substream", id));
    element.layers.push_back(std::move(layer));
  }

  // Each layer's substreams add to those of the layers below it (a coupled substream carries
  // two channels), so the running total must match each layer's channel count.
  std::uint64_t channels = 0;
  for (const auto& layer : element.layers) {
    // A Stereo layer with 1 substream, 1 of them coupled, brings the total to 2. A 5.1 layer above
    // it with 3 substreams, 1 coupled, adds 4, and the total of 6 matches. A layer without a known
    // channel count is added but not compared.
    channels += layer.substream_count + layer.coupled_substream_count;
    if (layer.channels && *layer.channels != channels) {
      problems.push_back(
          fmt::format("audio element {}: substreams carry {} channels but the {} layer has {}", id,
                      channels, layer.label, *layer.channels));
      // The later totals would carry the same difference, so one report per element is enough.
      break;
    }
  }
  // An element with no layers has already been reported for its num_layers, so it gets no second
  // message about substreams.
  if (!element.layers.empty()) {
    std::uint64_t substreams = 0;
    for (const auto& layer : element.layers)
      substreams += layer.substream_count;
    if (substreams != element.num_substreams) {
      problems.push_back(
          fmt::format("audio element {}: layers carry {} substreams but num_substreams is {}", id,
                      substreams, element.num_substreams));
    }
  }
  return {};
}

Read<void> read_ambisonics_config(Bits& body, AudioElement& element,
                                  std::vector<std::string>& problems) {
  const auto id = element.id;
  IAMF_READ(mode, body.leb());
  element.ambisonics_mode = mode;
  IAMF_READ(output_channel_count, body.u8());
  IAMF_READ(substream_count, body.u8());
  if (mode == 0) {  // MONO
    for (unsigned i = 0; i < output_channel_count; ++i) {
      IAMF_READ(mapping, body.u8());
      // The value 255 marks a channel that no substream feeds, so it is exempt from the range
      // test. Nothing in the body is read after the mapping, so the loop can stop at the first bad
      // value without losing the position.
      if (mapping != 255 && mapping >= substream_count) {
        problems.push_back(
            fmt::format("audio element {}: ambisonics channel_mapping {} >= substream_count {}", id,
                        mapping, substream_count));
        break;
      }
    }
  } else if (mode == 1) {  // PROJECTION
    IAMF_READ(coupled_substream_count, body.u8());
    if (coupled_substream_count > substream_count) {
      problems.push_back(
          fmt::format("audio element {}: coupled_substream_count {} > substream_count {}", id,
                      coupled_substream_count, substream_count));
    }
    // Each value takes 16 bits, and a coupled substream adds a second column to the matrix. With 2
    // substreams, both coupled, and 4 output channels that is (2 + 2) * 4 = 16 values, or 32
    // bytes. Skipping them also shows that the body holds them all.
    const std::uint64_t matrix_values =
        static_cast<std::uint64_t>(substream_count + coupled_substream_count) *
        output_channel_count;
    IAMF_SKIP(body.skip_bytes(matrix_values * 2));
  } else {
    // A reserved mode is listed and ends the tests. The element is still kept, with its mode but
    // without order or channel count.
    problems.push_back(fmt::format("audio element {}: reserved ambisonics_mode {}", id, mode));
    return {};
  }

  if (substream_count != element.num_substreams) {
    problems.push_back(
        fmt::format("audio element {}: ambisonics substream_count {} != num_substreams {}", id,
                    substream_count, element.num_substreams));
  }
  // (N+1)² channels for order N.
  const auto n =
      static_cast<unsigned>(std::lround(std::sqrt(static_cast<double>(output_channel_count))));
  // Rounding the root and squaring it again is an exact test: 16 channels give n = 4 and order 3,
  // while 12 give n = 3, and 9 is not 12. Zero channels would pass the square test, so n == 0 is
  // refused separately; n - 1 would wrap.
  if (n == 0 || n * n != output_channel_count) {
    problems.push_back(fmt::format("audio element {}: {} ambisonics channels is not (N+1)^2", id,
                                   output_channel_count));
    return {};
  }
  element.ambisonics_channels = output_channel_count;
  element.ambisonics_order = n - 1;
  return {};
}

Read<void> read_audio_element(Bits& body, IamfInfo& info) {
  IAMF_READ(id, body.leb());
  IAMF_READ(element_type, body.u(3));
  IAMF_SKIP(body.u(5));
  IAMF_READ(codec_config_id, body.leb());
  IAMF_READ(num_substreams, body.leb());
  // num_substreams is kept as declared, and the channel and ambisonics readers compare their own
  // counts with it.
  AudioElement element{
      .id = id, .codec_config_id = codec_config_id, .num_substreams = num_substreams};
  // Each id takes at least one byte, so the payload bounds the list.
  for (std::uint64_t i = 0; i < num_substreams; ++i) {
    IAMF_READ(substream_id, body.leb());
    element.substream_ids.push_back(substream_id);
  }

  IAMF_READ(num_parameters, body.leb());
  for (std::uint64_t i = 0; i < num_parameters; ++i) {
    IAMF_READ(param_definition_type, body.leb());
    // A mix gain belongs to a mix presentation, so finding one here rejects the whole element.
    if (param_definition_type == 0) {
      return std::unexpected(
          fmt::format("audio element {} carries a mix-gain parameter (not allowed)", id));
    }
    // Demixing and recon gain definitions have no size field, so they must be decoded to find
    // their end. Other types state a size and can be stepped over unread.
    if (param_definition_type == 1) {  // demixing
      IAMF_SKIP(skip_param_definition(body));
      IAMF_SKIP(body.u(16));                  // dmixp_mode, default_w and reserved bits
    } else if (param_definition_type == 2) {  // recon gain
      IAMF_SKIP(skip_param_definition(body));
    } else {
      IAMF_READ(size, body.leb());
      IAMF_SKIP(body.skip_bytes(size));
    }
  }

  std::vector<std::string> problems;
  if (element_type == 0) {
    element.kind = "channel";
    IAMF_SKIP(read_channel_config(body, element, problems));
  } else if (element_type == 1) {
    element.kind = "scene";
    IAMF_SKIP(read_ambisonics_config(body, element, problems));
  } else {
    // An element of another type is kept without layers or ambisonics fields, and its
    // configuration bytes stay unread.
    element.kind = fmt::format("type {}", element_type);
  }
  // As for codec configs, the repeat test guarantees the id is new.
  info.audio_elements.push_back(std::move(element));
  append_problems(info, problems);
  return {};
}

// ---- Mix Presentation ------------------------------------------------------------------------

Read<void> skip_mix_gain(Bits& body) {
  // The default gain stands behind a definition of variable length, so the definition has to be
  // walked to reach it. Element gains and output gains share this form.
  IAMF_SKIP(skip_param_definition(body));
  IAMF_SKIP(body.i16());  // default_mix_gain
  return {};
}

Read<LayoutLoudness> read_layout(Bits& body, std::uint64_t mix_id,
                                 std::vector<std::string>& problems) {
  LayoutLoudness layout;
  // Both branches below use up the remaining six bits of this byte, so info_type starts on a byte
  // boundary whatever the type is.
  IAMF_READ(layout_type, body.u(2));
  layout.layout_type = static_cast<std::uint8_t>(layout_type);
  if (layout_type == 2) {  // loudspeakers by ITU-R BS.2051 sound system
    IAMF_READ(sound_system, body.u(4));
    IAMF_SKIP(body.u(2));
    layout.sound_system = static_cast<std::uint8_t>(sound_system);
    layout.label = sound_system_label(*layout.sound_system);
  } else {
    IAMF_SKIP(body.u(6));
    if (layout_type == 3) {
      layout.label = "Binaural";
    } else {
      // A reserved type does not end the read, because the loudness fields after this byte are
      // read the same way for each type.
      problems.push_back(
          fmt::format("mix presentation {}: reserved layout_type {}", mix_id, layout_type));
      layout.label = fmt::format("reserved layout type {}", layout_type);
    }
  }
  IAMF_READ(info_type, body.u8());
  IAMF_READ(integrated, body.i16());
  IAMF_READ(digital_peak, body.i16());
  layout.info_type = info_type;
  // The signed value counts steps of 1/256, so -4096 becomes -16.0.
  layout.integrated_lkfs = integrated / 256.0;
  layout.digital_peak_dbfs = digital_peak / 256.0;
  if ((info_type & 1) != 0) {
    IAMF_READ(true_peak, body.i16());
    layout.true_peak_dbtp = true_peak / 256.0;
  }
  // Bit 1 announces anchored loudness entries of three bytes each. They are not kept, but they
  // have to be passed to reach the extension or the next layout.
  if ((info_type & 2) != 0) {
    IAMF_READ(num_anchored, body.u8());
    for (unsigned i = 0; i < num_anchored; ++i) {
      IAMF_SKIP(body.u8());   // anchor_element
      IAMF_SKIP(body.i16());  // anchored_loudness
    }
  }
  // A value of 4 or more means that a bit above the two known ones is set. One sized block then
  // holds what those bits add, so it can be skipped without knowing them.
  if (info_type >= 4) {
    IAMF_READ(info_type_size, body.leb());
    IAMF_SKIP(body.skip_bytes(info_type_size));
  }
  return layout;
}

Read<void> read_mix_presentation(Bits& body, IamfInfo& info) {
  IAMF_READ(id, body.leb());
  IAMF_READ(count_label, body.leb());
  MixPresentation mix{.id = id};
  // All languages come first and then all annotations, so the two loops cannot be merged. Each
  // string takes at least its terminator byte, so an overlarge count runs out of payload.
  for (std::uint64_t i = 0; i < count_label; ++i)
    IAMF_SKIP(body.string());  // annotations_language
  for (std::uint64_t i = 0; i < count_label; ++i) {
    IAMF_READ(annotation, body.string());
    mix.annotations.push_back(annotation);
  }

  // Collected apart from info until the whole mix has been read, then appended in the order found.
  std::vector<std::string> problems;
  IAMF_READ(num_sub_mixes, body.leb());
  if (num_sub_mixes == 0) problems.push_back(fmt::format("mix presentation {}: no sub-mix", id));
  for (std::uint64_t s = 0; s < num_sub_mixes; ++s) {
    SubMix sub_mix;
    IAMF_READ(num_audio_elements, body.leb());
    if (num_audio_elements == 0)
      problems.push_back(fmt::format("mix presentation {}: a sub-mix with no audio element", id));
    for (std::uint64_t e = 0; e < num_audio_elements; ++e) {
      IAMF_READ(element_id, body.leb());
      sub_mix.audio_element_ids.push_back(element_id);
      // Each element repeats one string per label, so the count from the head of the mix fixes how
      // many to pass over here.
      for (std::uint64_t i = 0; i < count_label; ++i)
        IAMF_SKIP(body.string());  // localized_element_annotations
      IAMF_READ(headphones_rendering_mode, body.u(2));
      sub_mix.headphones_rendering_modes.push_back(
          static_cast<std::uint8_t>(headphones_rendering_mode));
      // Completes the byte begun by the two mode bits. The size field and skip_bytes after it need
      // an aligned position.
      IAMF_SKIP(body.u(6));
      IAMF_READ(extension_size, body.leb());
      IAMF_SKIP(body.skip_bytes(extension_size));
      IAMF_SKIP(skip_mix_gain(body));  // element_mix_gain
    }
    // Sorted in a copy so that equal ids become neighbours while the stored list keeps stream
    // order. Ids 5, 7, 5 sort to 5, 5, 7 and give one problem, however many repeats the sub-mix
    // has.
    auto sorted = sub_mix.audio_element_ids;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      problems.push_back(
          fmt::format("mix presentation {}: an audio element is referenced twice", id));
    IAMF_SKIP(skip_mix_gain(body));  // output_mix_gain

    IAMF_READ(num_layouts, body.leb());
    for (std::uint64_t l = 0; l < num_layouts; ++l) {
      IAMF_READ(layout, read_layout(body, id, problems));
      sub_mix.layouts.push_back(layout);
    }
    mix.sub_mixes.push_back(std::move(sub_mix));
  }
  // As for codec configs, the repeat test guarantees the id is new.
  info.mix_presentations.push_back(std::move(mix));
  append_problems(info, problems);
  return {};
}

// ---- One OBU ---------------------------------------------------------------------------------

bool is_descriptor(std::uint8_t type) {
  return type == obu_codec_config || type == obu_audio_element || type == obu_mix_presentation;
}

bool is_audio_frame(std::uint8_t type) {
  // obu_header uses this test too, to decide whether the trimming flag counts.
  return type >= obu_audio_frame && type <= obu_audio_frame_id17;
}

// A descriptor seen before with the same type and id must be an exact repeat, which is ignored
// (IAMF repeats descriptors for random access); answers whether the body is new and to be read.
Read<bool> is_new_descriptor(std::uint8_t type, std::span<const std::byte> body,
                             FrameCount& count) {
  // A descriptor body starts with its id, so a separate reader takes it here and the caller's
  // reader stays at the start of the body.
  Bits id_bits(body);
  IAMF_READ(id, id_bits.leb());
  // The type is part of the key, so a codec config and an audio element may share an id.
  const auto key = std::make_pair(type, id);
  if (const auto seen = count.descriptors.find(key); seen != count.descriptors.end()) {
    if (std::ranges::equal(seen->second, body)) return false;
    return std::unexpected(fmt::format("two different descriptors share id {}", id));
  }
  // The bytes are stored before the descriptor is parsed. An exact repeat of one that failed to
  // parse is therefore ignored as well, and its failure is listed once. The OBU header is not part
  // of the comparison, so a copy may differ in its redundant flag.
  count.descriptors.emplace(key, std::vector<std::byte>(body.begin(), body.end()));
  return true;
}

Read<void> read_obu(const ObuHeader& header, std::span<const std::byte> payload, IamfInfo& info,
                    FrameCount& count) {
  Bits prefix(payload);
  Trims trims;
  // The trims stand before the extension, and each is present only when its flag is set. Changing
  // the order of these reads would shift the start of the body.
  if (header.trimming) {
    IAMF_READ(at_end, prefix.leb());
    IAMF_READ(at_start, prefix.leb());
    trims = {.at_end = at_end, .at_start = at_start};
  }
  if (header.extension) {
    IAMF_READ(extension_header_size, prefix.leb());
    IAMF_SKIP(prefix.skip_bytes(extension_header_size));
  }
  // The prefix fields are whole bytes, so the rest begins exactly at the body. The span is kept
  // beside the reader because the repeat test compares raw bytes.
  const auto body_bytes = prefix.rest();
  Bits body(body_bytes);
  const auto type = header.obu_type;

  // Handled before the test below, so that further sequence headers are still counted once a later
  // sequence has begun.
  if (type == obu_sequence_header) return read_sequence_header(header, body, info);
  if (info.later_sequences > 0) return {};
  if (is_audio_frame(type)) return count_audio_frame(header, body, trims, count);
  // Other types, such as parameter blocks and temporal delimiters, are passed over without a
  // problem entry.
  if (!is_descriptor(type)) return {};

  IAMF_READ(is_new, is_new_descriptor(type, body_bytes, count));
  if (!is_new) return {};
  if (type == obu_codec_config) return read_codec_config(body, info);
  if (type == obu_audio_element) return read_audio_element(body, info);
  return read_mix_presentation(body, info);
}

}  // namespace

// ---- Bits ------------------------------------------------------------------------------------

Read<std::uint64_t> Bits::u(unsigned count) {
  const std::uint64_t available = data_.size() * 8 - position_;
  // A read that does not fit moves to the end of the data, so later reads fail too instead of
  // picking up leftover bits. The value holds 64 bits, which is the largest count a caller may ask
  // for.
  if (count > available) {
    position_ = data_.size() * 8;
    return std::unexpected(std::string(ends_early));
  }
  std::uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i) {
    const auto byte = std::to_integer<unsigned>(data_[position_ / 8]);
    // Bits are taken from the top of each byte downwards: the first 3 bits of 0xA0 are 101, which
    // gives 5.
    const unsigned bit = (byte >> (7 - position_ % 8)) & 1U;
    value = (value << 1) | bit;
    ++position_;
  }
  return value;
}

Read<std::uint8_t> Bits::u8() {
  IAMF_READ(value, u(8));
  return static_cast<std::uint8_t>(value);
}

Read<std::int16_t> Bits::i16() {
  IAMF_READ(value, u(16));
  // Going through uint16_t keeps just the 16 bits and reads them as two's complement, so 0xFFFF
  // becomes -1.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

Read<std::uint32_t> Bits::u32() {
  IAMF_READ(value, u(32));
  return static_cast<std::uint32_t>(value);
}

Read<std::uint64_t> Bits::leb() {
  // Each byte gives seven bits, lowest group first: 0x80 0x01 is 0 + (1 << 7) = 128. Padded forms
  // such as 0x81 0x00 for 1 are accepted up to eight bytes. Eight groups hold 56 bits, so nothing
  // is lost before the 32-bit limit is tested.
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 8; ++i) {
    IAMF_READ(byte, u8());
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      if (value > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(fmt::format("leb128 value {} exceeds 32 bits", value));
      return value;
    }
  }
  return std::unexpected("leb128 longer than 8 bytes");
}

Read<std::string> Bits::string() {
  std::string bytes;
  for (;;) {
    IAMF_READ(byte, u8());
    if (byte == 0) break;
    // Tested before the byte is stored, so 128 bytes and a terminator pass while a 129th byte
    // fails. A shorter string without a terminator fails in u8() when the data runs out.
    if (bytes.size() == 128) return std::unexpected("string longer than 128 bytes");
    bytes.push_back(static_cast<char>(byte));
  }
  return text::decode_lossy(bytes);
}

Read<void> Bits::skip_bytes(std::uint64_t count) {
  const std::uint64_t at = position_ / 8;
  // Comparing in bytes before multiplying keeps a huge count from overflowing. An unaligned
  // position is refused with the same text as a short body. Unlike in u(), a refusal leaves the
  // position where it was.
  if (position_ % 8 != 0 || count > data_.size() - at)
    return std::unexpected(std::string(ends_early));
  position_ += count * 8;
  return {};
}

std::span<const std::byte> Bits::rest() const {
  // Rounds up, so the unread bits of a partly used byte are dropped: position 12 gives byte 2. At
  // the end of the data the result is an empty span.
  const std::uint64_t next = (position_ + 7) / 8;
  return data_.subspan(std::min<std::uint64_t>(next, data_.size()));
}

// ---- Headers, OBUs, references ---------------------------------------------------------------

std::optional<ObuHeader> obu_header(std::span<const std::byte> bytes) {
  // The smallest header is one byte of type and flags and one size byte. An absent result means
  // that the header is cut short or that its size field has no end within eight bytes.
  if (bytes.size() < 2) return std::nullopt;
  const auto first = std::to_integer<unsigned>(bytes[0]);
  ObuHeader header;
  header.obu_type = static_cast<std::uint8_t>(first >> 3);
  header.redundant = (first & 0x04) != 0;
  // The flag counts only on audio frames. On another type read_obu would otherwise take the first
  // body bytes for trim counts.
  header.trimming = is_audio_frame(header.obu_type) && (first & 0x02) != 0;
  header.extension = (first & 0x01) != 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (1 + i >= bytes.size()) return std::nullopt;
    const auto byte = std::to_integer<std::uint64_t>(bytes[1 + i]);
    // The size bytes 0xAC 0x02 give 44 + (2 << 7) = 300, with a header length of 3. Unlike
    // Bits::leb, this loop sets no 32-bit limit, so a size can have up to 56 bits.
    header.obu_size |= (byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      header.header_len = 2 + i;
      return header;
    }
  }
  return std::nullopt;
}

void handle_obu(const ObuHeader& header, std::span<const std::byte> payload, IamfInfo& info,
                FrameCount& count) {
  // A failure goes no further than this: it becomes a problem with the OBU type in front, and the
  // caller can go on to the next OBU.
  if (auto done = read_obu(header, payload, info, count); !done)
    info.add_problem(fmt::format("OBU type {}: {}", header.obu_type, done.error()));
}

void check_references(IamfInfo& info) {
  // Holds pointers into info.codec_configs, so that vector must not change while the map is in
  // use.
  std::unordered_map<std::uint64_t, const CodecConfig*> first_config;
  for (const auto& config : info.codec_configs)
    first_config.try_emplace(config.id, &config);

  for (const auto& element : info.audio_elements) {
    if (!first_config.contains(element.codec_config_id)) {
      info.add_problem(
          fmt::format("audio element {} references codec config {}, which is not in the stream",
                      element.id, element.codec_config_id));
    }
  }

  // Remembers the first element to claim each substream. A third claimant is reported against the
  // first one again, and an element that lists the same id twice is reported against itself.
  std::unordered_map<std::uint64_t, std::uint64_t> claimed_by;
  for (const auto& element : info.audio_elements) {
    for (const auto substream : element.substream_ids) {
      const auto [claim, is_first] = claimed_by.try_emplace(substream, element.id);
      if (!is_first) {
        info.add_problem(fmt::format("audio substream {} is claimed by audio elements {} and {}",
                                     substream, claim->second, element.id));
      }
    }
    // An element whose codec config is missing was reported above and is passed over here. An
    // absent ambisonics_mode does not equal 1, so channel elements are not affected.
    const auto config = first_config.find(element.codec_config_id);
    if (config != first_config.end() && config->second->codec == "ipcm" &&
        element.ambisonics_mode == 1U) {
      info.add_problem(fmt::format(
          "audio element {}: LPCM ambisonics must use MONO mode, not PROJECTION", element.id));
    }
  }

  // Built from the finished element list, so a mix that stands before its elements in the stream
  // is not reported.
  std::unordered_set<std::uint64_t> element_ids;
  for (const auto& element : info.audio_elements)
    element_ids.insert(element.id);
  for (const auto& mix : info.mix_presentations) {
    for (const auto& sub_mix : mix.sub_mixes) {
      for (const auto id : sub_mix.audio_element_ids) {
        if (!element_ids.contains(id)) {
          info.add_problem(fmt::format(
              "mix presentation {} references audio element {}, which is not in the stream", mix.id,
              id));
        }
      }
    }
  }
}

// ---- Labels ----------------------------------------------------------------------------------

LayoutName loudspeaker_layout_label(std::uint8_t layout) {
  static constexpr std::array<NamedLayout, 10> named{{{"Mono", 1},
                                                      {"Stereo", 2},
                                                      {"5.1", 6},
                                                      {"5.1.2", 8},
                                                      {"5.1.4", 10},
                                                      {"7.1", 8},
                                                      {"7.1.2", 10},
                                                      {"7.1.4", 12},
                                                      {"3.1.2", 6},
                                                      {"Binaural", 2}}};
  if (layout < named.size()) return {named[layout].label, named[layout].channels};
  // The channel count stays absent here because the expanded layout byte supplies it.
  // read_channel_config replaces this whole name before it tests the count.
  if (layout == 15) return {"Expanded", std::nullopt};
  return {fmt::format("reserved layout {}", layout), std::nullopt};
}

LayoutName expanded_layout_label(std::uint8_t layout) {
  static constexpr std::array<NamedLayout, 13> named{{{"LFE", 1},
                                                      {"Stereo-S", 2},
                                                      {"Stereo-SS", 2},
                                                      {"Stereo-RS", 2},
                                                      {"Stereo-TF", 2},
                                                      {"Stereo-TB", 2},
                                                      {"Top-4ch", 4},
                                                      {"3.0", 3},
                                                      {"9.1.6", 16},
                                                      {"Stereo-F", 2},
                                                      {"Stereo-Si", 2},
                                                      {"Stereo-TpSi", 2},
                                                      {"Top-6ch", 6}}};
  if (layout < named.size()) return {named[layout].label, named[layout].channels};
  // Codes 13 to 19 have a text of their own but no channel count, so read_channel_config lists
  // them as problems just like the reserved codes from 20 up.
  if (layout <= 19) return {fmt::format("IAMF v2.0-only expanded layout {}", layout), std::nullopt};
  return {fmt::format("reserved expanded layout {}", layout), std::nullopt};
}

std::string sound_system_label(std::uint8_t sound_system) {
  static constexpr std::array<const char*, 14> named{
      "Stereo (A, 0+2+0)", "5.1 (B, 0+5+0)", "5.1.2 (C, 2+5+0)",
      "5.1.4 (D, 4+5+0)",  "E (4+5+1)",      "F (3+7+0)",
      "G (4+9+0)",         "H (9+10+3)",     "7.1 (I, 0+7+0)",
      "7.1.4 (J, 4+7+0)",  "7.1.2",          "3.1.2",
      "Mono (0+1+0)",      "9.1.6"};
  // The four-bit field can also hold 14 and 15, which lie past the table and get the reserved
  // label.
  if (sound_system < named.size()) return named[sound_system];
  return fmt::format("reserved sound system {}", sound_system);
}

// ---- AAC, parameter definitions --------------------------------------------------------------

namespace {

// An expandable class size (ISO/IEC 14496-1): 1 to 4 bytes of 7 bits, bit 7 set on all but
// the last. Answers the size and the number of bytes it took.
std::optional<std::pair<std::uint64_t, std::size_t>> expandable_size(
    std::span<const std::byte> bytes, std::size_t at) {
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (at + i >= bytes.size()) return std::nullopt;
    const auto byte = std::to_integer<std::uint64_t>(bytes[at + i]);
    // The first byte is the most significant group, the reverse of Bits::leb: 0x81 0x00 gives 128
    // here and 1 there. Leading 0x80 bytes are accepted as padding, so 80 80 80 22 gives 34 and a
    // length of 4.
    size = (size << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return std::make_pair(size, i + 1);
  }
  return std::nullopt;
}

std::optional<AacConfig> read_audio_specific_config(std::span<const std::byte> bytes) {
  // The sampling frequencies of samplingFrequencyIndex 0 to 12 (ISO/IEC 14496-3).
  static constexpr std::array<std::uint32_t, 13> rates{
      96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  Bits bits(bytes);
  // The two bytes 0x11 0x90 split into 00010, 0011, 0010 and 000: object type 2, index 3 for 48000
  // Hz, channel configuration 2 and three clear flags.
  auto object_type = bits.u(5);
  if (!object_type) return std::nullopt;
  std::uint64_t audio_object_type = *object_type;
  // The value 31 is an escape: six more bits follow, and the object type then lies between 32 and
  // 95.
  if (audio_object_type == 31) {
    const auto extended = bits.u(6);
    if (!extended) return std::nullopt;
    audio_object_type = 32 + *extended;
  }
  const auto index = bits.u(4);
  // 13 and 14 are reserved, and 15 takes the explicit-rate branch, so the index used on the table
  // is at most 12.
  if (!index || *index == 13 || *index == 14) return std::nullopt;
  std::uint64_t rate = 0;
  if (*index == 15) {
    const auto explicit_rate = bits.u(24);
    if (!explicit_rate) return std::nullopt;
    rate = *explicit_rate;
  } else {
    rate = rates[*index];
  }
  const auto channel_configuration = bits.u(4);
  // Only channel configuration 2 is accepted. Any other gives an absent result, which
  // read_aac_config turns into its general message.
  if (!channel_configuration || *channel_configuration != 2) return std::nullopt;
  // GASpecificConfig: frameLengthFlag, dependsOnCoreCoder, extensionFlag.
  const auto flags = bits.u(3);
  if (!flags || *flags != 0) return std::nullopt;
  return AacConfig{.audio_object_type = static_cast<std::uint32_t>(audio_object_type),
                   .sample_rate = static_cast<std::uint32_t>(rate)};
}

}  // namespace

// Unwraps two nested descriptors, each made of a tag byte, an expandable size and its content. The
// outer one is the decoder config, and the inner one holds the AudioSpecificConfig. The object
// type is passed on as read, and read_aac_config decides whether it is allowed.
std::optional<AacConfig> parse_aac_config(std::span<const std::byte> bytes) {
  constexpr unsigned decoder_config_tag = 4;
  constexpr unsigned decoder_specific_info_tag = 5;
  if (bytes.size() < 2 || std::to_integer<unsigned>(bytes[0]) != decoder_config_tag)
    return std::nullopt;
  const auto size = expandable_size(bytes, 1);
  if (!size) return std::nullopt;
  const std::size_t body_at = 1 + size->second;
  // expandable_size has read up to body_at, so the position lies within the input and the
  // subtraction cannot wrap.
  if (size->first > bytes.size() - body_at) return std::nullopt;
  const auto body = bytes.subspan(body_at, size->first);

  // objectTypeIndication 0x40 (Audio ISO/IEC 14496-3), streamType 5 (audio), upStream 0.
  if (body.size() < 2 || std::to_integer<unsigned>(body[0]) != 0x40 ||
      (std::to_integer<unsigned>(body[1]) & 0xFE) != 0x14)
    return std::nullopt;
  // bufferSizeDB (3 bytes), maxBitrate and avgBitrate (4 bytes each) come before the tag.
  constexpr std::size_t info_tag_at = 13;
  // Bytes 0 to 12 are the object type, the stream type byte and the 3 + 4 + 4 bytes named above. A
  // body that ends there has no inner descriptor.
  if (body.size() <= info_tag_at ||
      std::to_integer<unsigned>(body[info_tag_at]) != decoder_specific_info_tag)
    return std::nullopt;
  const auto info_size = expandable_size(body, info_tag_at + 1);
  if (!info_size) return std::nullopt;
  const std::size_t info_at = info_tag_at + 1 + info_size->second;
  // The shortest AudioSpecificConfig accepted takes 5 + 4 + 4 + 3 = 16 bits, hence the minimum of
  // two bytes.
  if (info_size->first > body.size() - std::min(info_at, body.size()) || info_size->first < 2)
    return std::nullopt;
  return read_audio_specific_config(body.subspan(info_at, info_size->first));
}

// The definition does not state its length, so its end is found by decoding the fields that decide
// which others follow. What a parameter type adds after the definition is left to the caller.
Read<void> skip_param_definition(Bits& bits) {
  IAMF_SKIP(bits.leb());  // parameter_id
  IAMF_SKIP(bits.leb());  // parameter_rate
  IAMF_READ(mode, bits.u(1));
  IAMF_SKIP(bits.u(7));
  // With the mode bit set, the durations are given in the parameter blocks instead, so the
  // definition ends here.
  if (mode != 0) return {};
  IAMF_SKIP(bits.leb());  // duration
  IAMF_READ(constant_subblock_duration, bits.leb());
  // A constant duration covers all subblocks, so no list follows it. Only 0 is followed by a count
  // and the single durations.
  if (constant_subblock_duration != 0) return {};
  // Each subblock_duration takes at least one byte, so the payload bounds the loop.
  IAMF_READ(num_subblocks, bits.leb());
  for (std::uint64_t i = 0; i < num_subblocks; ++i)
    IAMF_SKIP(bits.leb());
  return {};
}

}  // namespace quelt::iamf

#undef IAMF_READ
#undef IAMF_SKIP
