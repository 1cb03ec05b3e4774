// IAMF deliverables described without decoding audio: a raw OBU stream, or an MP4 file whose
// track carries an 'iamf' sample entry with its 'iacb' box, read into one IamfInfo together
// with the ways the stream departs from IAMF v1.0 (Immersive Audio Model and Formats).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "json/json.hpp"

namespace quelt::iamf {

// Where the OBUs came from; written as "raw" or "mp4".
enum class IamfContainer { raw, mp4 };

// One Codec Config OBU.
struct CodecConfig {
  std::uint64_t id = 0;
  std::string codec{};  // the four bytes of codec_id, invalid UTF-8 replaced
  std::optional<std::uint64_t> samples_per_frame{};
  std::optional<std::uint32_t> sample_rate{};
  std::optional<std::uint16_t> bit_depth{};
  std::optional<bool> lpcm_little_endian{};  // "ipcm" only
};

// One channel_audio_layer_config of a channel-based audio element.
struct ChannelLayer {
  std::uint8_t loudspeaker_layout = 0;
  std::optional<std::uint8_t> expanded_layout{};  // when loudspeaker_layout is 15
  std::string label{};
  std::optional<std::uint16_t> channels{};  // absent for reserved and unknown layouts
  std::uint8_t substream_count = 0;
  std::uint8_t coupled_substream_count = 0;
};

// One Audio Element OBU.
struct AudioElement {
  std::uint64_t id = 0;
  std::string kind{};  // "channel", "scene" or "type {}"
  std::uint64_t codec_config_id = 0;
  std::uint64_t num_substreams = 0;
  std::vector<ChannelLayer> layers{};  // lowest layer first
  std::optional<std::uint32_t> ambisonics_order{};
  std::optional<std::uint16_t> ambisonics_channels{};
  std::optional<std::uint64_t> ambisonics_mode{};  // the JSON key is left out when absent
  std::vector<std::uint64_t> substream_ids{};      // not written to JSON
};

// One loudness layout of a sub-mix. The stream holds the levels as Q7.8 fixed point.
struct LayoutLoudness {
  std::uint8_t layout_type = 0;
  std::optional<std::uint8_t> sound_system{};  // when layout_type is 2
  std::string label{};
  std::uint8_t info_type = 0;
  double integrated_lkfs = 0.0;
  double digital_peak_dbfs = 0.0;
  std::optional<double> true_peak_dbtp{};  // when bit 0 of info_type is set
};

struct SubMix {
  std::vector<std::uint64_t> audio_element_ids{};  // repeats kept
  std::vector<std::uint8_t> headphones_rendering_modes{};
  std::vector<LayoutLoudness> layouts{};
};

// One Mix Presentation OBU.
struct MixPresentation {
  std::uint64_t id = 0;
  std::vector<std::string> annotations{};  // localized_presentation_annotations
  std::vector<SubMix> sub_mixes{};
};

// How many problem texts a record lists; a long malformed stream has one per OBU.
inline constexpr std::size_t max_listed_problems = 100;

struct IamfInfo {
  IamfContainer container = IamfContainer::raw;
  bool has_sequence_header = false;
  std::optional<std::uint8_t> primary_profile{};
  std::optional<std::uint8_t> additional_profile{};
  std::vector<CodecConfig> codec_configs{};  // stream order, one per id
  std::vector<AudioElement> audio_elements{};
  std::vector<MixPresentation> mix_presentations{};
  std::optional<double> duration_secs{};
  // Conformance problems, in the order found: the first `max_listed_problems`, then, when there
  // were more, one "… and {N} more" entry.
  std::vector<std::string> problems{};
  // Problems found past the listed ones (counted in the last entry once the list is closed).
  std::uint64_t unlisted_problems = 0;
  // Further IA Sequence Headers that are not redundant copies; from the first of them on,
  // descriptors and audio frames are no longer read.
  std::uint32_t later_sequences = 0;

  // Lists the problem, or only counts it once the list is full.
  void add_problem(std::string text);
  // Ends the list with the "… and {N} more" entry when problems went unlisted; once, after the
  // last problem.
  void close_problems();
  // Every problem found, listed or not.
  std::uint64_t problem_count() const;

  // "Simple", "Base", "Base-Enhanced" or "profile {} (unknown)".
  static std::string profile_label(std::uint8_t profile);
  // "{profile} profile · {elements} · {n} mix presentation(s)", the report's one-line view.
  std::string summary() const;
};

// Reads an MP4 file (bytes 4 to 7 are "ftyp") or a raw OBU stream (anything else).
std::expected<IamfInfo, Error> parse(const std::filesystem::path& path);
std::expected<IamfInfo, Error> parse_raw(const std::filesystem::path& path);
std::expected<IamfInfo, Error> parse_mp4(const std::filesystem::path& path);

// Whether a file goes to the IAMF reader: extension "iamf" in any case, or "mp4"/"m4a" with
// an 'iacb' box in an 'iamf' sample entry. Never fails: an unreadable file answers false.
bool is_iamf_path(const std::filesystem::path& path);

void write_json(json::Writer& w, IamfContainer container);
void write_json(json::Writer& w, const CodecConfig& config);
void write_json(json::Writer& w, const ChannelLayer& layer);
void write_json(json::Writer& w, const AudioElement& element);
void write_json(json::Writer& w, const LayoutLoudness& layout);
void write_json(json::Writer& w, const SubMix& sub_mix);
void write_json(json::Writer& w, const MixPresentation& mix);
void write_json(json::Writer& w, const IamfInfo& info);

}  // namespace quelt::iamf
