// The ADM XML model (ITU-R BS.2076) as the render plan needs it: channel formats with their
// blocks, pack names, the track → stream → channel format chain and which object plays each
// track UID, read in one lenient pass over the `axml` text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/error.hpp"
#include "xml/xml.hpp"

namespace quelt::adm {

// A Cartesian position as BS.2076 gives it: x to the right, y to the front, z up.
struct Position {
  float x = 0;
  float y = 0;
  float z = 0;
  bool operator==(const Position&) const = default;
};

// One `zone` of a `zoneExclusion`; a bound not given is -1 for a minimum, +1 for a maximum.
struct Zone {
  float min_x = -1;
  float max_x = 1;
  float min_y = -1;
  float max_y = 1;
  float min_z = -1;
  float max_z = 1;
  bool operator==(const Zone&) const = default;
};

// Bits of AdmBlock::axes_set.
inline constexpr std::uint8_t axis_x = 1;
inline constexpr std::uint8_t axis_y = 2;
inline constexpr std::uint8_t axis_z = 4;

// One `audioBlockFormat`.
struct AdmBlock {
  std::optional<double> rtime;     // seconds
  std::optional<double> duration;  // seconds
  std::optional<double> interpolation_length;
  std::vector<Zone> zones;
  std::optional<Position> position;  // present once a position value was read; from (0, 1, 0)
  std::optional<float> gain;
  std::optional<float> max_distance;
  std::optional<float> divergence;     // clamped to 0 to 1
  std::optional<float> azimuth_range;  // degrees
  bool jump_position = false;
  bool cartesian = false;
  bool position_invalid = false;
  bool channel_lock = false;
  std::uint8_t axes_set = 0;  // axis_x | axis_y | axis_z that received a valid value
  bool operator==(const AdmBlock&) const = default;
};

// One `audioChannelFormat`.
struct ChannelFormat {
  std::string name;
  std::vector<std::string> speaker_labels;  // each once, in first-seen order
  std::vector<AdmBlock> blocks;
  std::optional<std::string> type_label;  // "0001" DirectSpeakers, "0003" Objects, …
  std::optional<Position> first_position;
  std::optional<float> first_gain;
  bool has_complex_metadata = false;  // metadata the render plan does not model
  bool cartesian = false;
};

struct AdmXmlIndex {
  std::unordered_map<std::string, ChannelFormat> channel_formats;  // by audioChannelFormatID
  std::unordered_map<std::string, std::string> pack_names;         // audioPackFormatID → name
  // audioTrackFormatID → audioChannelFormatID (through its stream format), and
  // audioStreamFormatID → audioChannelFormatID.
  std::unordered_map<std::string, std::string> format_channels;
  std::unordered_map<std::string, std::string> uid_objects;  // ATU_… → object name (or ID)
  bool has_unsupported_gain = false;
};

// Parses the `axml` text. Errors: "ADM XML parse error: {}" (malformed markup, mismatched end
// tags) and "ADM XML text decode error: {}" (a text with an unknown entity).
std::expected<AdmXmlIndex, Error> parse_axml(std::string_view text);

// "h:m:s" or "h:m:s.samplesSrate" in seconds, from 0 to 360000; absent otherwise.
std::optional<double> parse_adm_time(std::string_view text);

// The part of a qualified name after its last ":", as UTF-8 with U+FFFD for invalid bytes.
std::string local_name(std::string_view qualified);

// The first attribute of the tag with this local name whose value unescapes; malformed
// attributes are passed over.
std::optional<std::string> attr(const xml::Event& tag, std::string_view local);

// The bounds of a `zone` tag.
Zone parse_zone(const xml::Event& tag);

}  // namespace quelt::adm
