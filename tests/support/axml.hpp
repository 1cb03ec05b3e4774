// Writes ADM XML (ITU-R BS.2076) documents of the shape real masters carry: a programme, a
// content, a bed object of DirectSpeakers channels and one object per moving source, with their
// pack, channel, stream and track formats and track UIDs, one track each. The matching `chna`
// comes from chna(). Blocks state what a test needs: times, Cartesian or polar positions, gain,
// jump position, channel lock, zone exclusion, divergence, or any raw XML.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/chna.hpp"
#include "support/wave_builder.hpp"

namespace quelt::test {

struct AxmlZone {
  float min_x = -1;
  float max_x = 1;
  float min_y = -1;
  float max_y = 1;
  float min_z = -1;
  float max_z = 1;
};

struct AxmlBlock {
  std::string rtime;                             // ADM time text; empty writes no attribute
  std::string duration;                          // likewise
  std::optional<std::array<float, 3>> position;  // X, Y, Z with <cartesian>1</cartesian>
  std::optional<std::pair<float, float>> polar;  // azimuth, elevation in degrees
  std::optional<std::string> gain;               // the gain text
  std::string gain_unit;                         // empty writes no gainUnit
  std::optional<double> jump_position;           // interpolationLength of <jumpPosition>1<…>
  std::optional<float> channel_lock;             // maxDistance of <channelLock>1<…>
  std::vector<AxmlZone> zones;                   // one zoneExclusion holding them
  std::optional<std::pair<std::string, float>> divergence;  // value text, azimuthRange
  std::string extra;                                        // raw XML placed last inside the block
};

// How an object of AxmlBuilder::object stands in the document beyond its own channel.
struct AxmlObjectOptions {
  std::string attributes{};                // raw attributes written after audioObjectName
  std::string children{};                  // raw XML placed first inside the audioObject
  std::vector<std::size_t> more_tracks{};  // tracks (1-based) whose UIDs it lists too
  bool lists_own_track = true;             // lists the UID of its own channel
  bool in_content = true;                  // named by the content's object list
};

class AxmlBuilder {
 public:
  // A DirectSpeakers channel of the bed object on the next track, with a Cartesian position
  // (X, Y, Z) when given.
  AxmlBuilder& bed(std::string_view speaker_label,
                   std::optional<std::array<float, 3>> position = std::nullopt);
  // An Objects channel, with an object of its own, on the next track.
  AxmlBuilder& object(std::string_view name, std::vector<AxmlBlock> blocks,
                      AxmlObjectOptions options = {});
  // Raw XML placed inside the audioProgramme after its content reference.
  AxmlBuilder& programme_children(std::string xml);
  // Raw XML placed inside audioFormatExtended after everything else (another content, say).
  AxmlBuilder& extra(std::string xml);
  // The `start` attribute of the audioProgramme; nullopt writes none.
  AxmlBuilder& programme_start(std::optional<std::string> start);
  // Writes the track formats before the stream formats they refer to.
  AxmlBuilder& tracks_before_streams(bool yes = true);

  std::string text() const;
  ChnaBuilder chna() const;
  std::size_t tracks() const { return channels_.size(); }

  // The IDs given to the channel on track n (1-based).
  static std::string channel_format_id(bool is_object, std::size_t track);
  static std::string track_format_id(bool is_object, std::size_t track);
  static std::string stream_format_id(bool is_object, std::size_t track);
  static std::string pack_format_id(bool is_object, std::size_t track);
  static std::string track_uid(std::size_t track);
  // The ID of the object of the channel on track n (1-based); "AO_1000" is the bed object.
  static std::string object_id(std::size_t track);

 private:
  struct Channel {
    bool is_object = false;
    std::string name;  // speaker label for a bed channel, object name otherwise
    std::vector<AxmlBlock> blocks;
    AxmlObjectOptions options;
  };
  std::vector<Channel> channels_;
  std::string programme_children_;
  std::string extra_;
  std::optional<std::string> start_ = "00:00:00.00000";
  bool tracks_first_ = false;
};

// An ADM BWF master: a 48 kHz 24-bit fmt for `channels`, the `chna` and `axml` chunks, then one
// silent frame of audio.
WaveBuilder adm_master(std::string_view axml, const ChnaBuilder& chna, std::uint16_t channels);
WaveBuilder adm_master(const AxmlBuilder& doc, std::uint16_t channels);
// The same at 48 kHz in `format`, with the interleaved samples (±1 full scale) as its audio.
WaveBuilder adm_master(std::string_view axml, const ChnaBuilder& chna, SampleFormat format,
                       std::uint16_t channels, std::span<const double> interleaved);

// Makes the RIFF WAVE file at `wave` (as FFmpeg or sox writes one) an ADM master of its own PCM:
// `chna` and `axml` chunks go in before its data chunk. Fails the test when it has no data chunk.
void add_adm_chunks(const std::filesystem::path& wave, const AxmlBuilder& doc);

}  // namespace quelt::test
