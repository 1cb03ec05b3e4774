/*
 * Builds ADM documents as text, the `chna` entries that match them, and wave files holding both.
 * bed() and object() append to one channel list, and a channel's place in that list plus one is
 * its track number. text() and chna() each derive their IDs from that number through the same
 * static functions, which is what keeps the two in agreement. The adm_master() overloads wrap the
 * results around new audio, while add_adm_chunks() puts them into a wave file already on disk.
 */
#include "support/axml.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quelt::test {
namespace {

// Custom IDs start at 0x1001 (BS.2076: 0x0001 to 0x0FFF are the common definitions).
unsigned index_of(std::size_t track) {
  // Track 1 gives 0x1001 and track 10 gives 0x100A. The callers print four hex digits, which holds
  // up to 0xFFFF.
  return 0x1000 + static_cast<unsigned>(track);
}
// The same four digits serve as the typeLabel and as the first half of channel, stream and track
// format IDs, so a reader finds the type in both places.
const char* type_of(bool is_object) {
  return is_object ? "0003" : "0001";
}
// The bed takes the number 0x1000, which index_of() gives to no track because tracks count from 1,
// so these two IDs cannot meet those of an object.
constexpr std::string_view bed_object_id = "AO_1000";
constexpr std::string_view bed_pack_id = "AP_00011000";

// Appends one block of an Objects channel. Dropping "AC_" from the channel ID leaves its digits:
// block 2 of AC_00031001 becomes AB_00031001_00000002. Optional parts that are unset leave no
// element behind, and texts go in as given, with no XML escaping.
void write_block(std::string& out, const std::string& channel_id, std::size_t number,
                 const AxmlBlock& b) {
  out += fmt::format("          <audioBlockFormat audioBlockFormatID=\"AB_{}_{:08X}\"",
                     channel_id.substr(3), number);
  if (!b.rtime.empty()) out += fmt::format(" rtime=\"{}\"", b.rtime);
  if (!b.duration.empty()) out += fmt::format(" duration=\"{}\"", b.duration);
  out += ">\n";
  if (b.position) {
    out += "            <cartesian>1</cartesian>\n";
    const char* axes[] = {"X", "Y", "Z"};
    for (std::size_t i = 0; i < 3; ++i)
      out += fmt::format("            <position coordinate=\"{}\">{}</position>\n", axes[i],
                         (*b.position)[i]);
  }
  // Not an alternative to the branch above: a block that sets both positions gets both groups of
  // coordinates.
  if (b.polar) {
    out +=
        fmt::format("            <position coordinate=\"azimuth\">{}</position>\n", b.polar->first);
    out += fmt::format("            <position coordinate=\"elevation\">{}</position>\n",
                       b.polar->second);
  }
  // The gain is held as text, so it reaches the document without number formatting. A unit without
  // a gain writes nothing.
  if (b.gain) {
    if (b.gain_unit.empty()) {
      out += fmt::format("            <gain>{}</gain>\n", *b.gain);
    } else {
      out += fmt::format("            <gain gainUnit=\"{}\">{}</gain>\n", b.gain_unit, *b.gain);
    }
  }
  // Tests whether a value is present, not whether it is nonzero: a length of 0 still writes the
  // element. The same goes for the channel lock below.
  if (b.jump_position) {
    out += fmt::format("            <jumpPosition interpolationLength=\"{}\">1</jumpPosition>\n",
                       *b.jump_position);
  }
  if (b.channel_lock)
    out += fmt::format("            <channelLock maxDistance=\"{}\">1</channelLock>\n",
                       *b.channel_lock);
  if (!b.zones.empty()) {
    out += "            <zoneExclusion>\n";
    for (const auto& z : b.zones)
      out += fmt::format(
          "              <zone minX=\"{}\" maxX=\"{}\" minY=\"{}\" maxY=\"{}\" minZ=\"{}\" "
          "maxZ=\"{}\"/>\n",
          z.min_x, z.max_x, z.min_y, z.max_y, z.min_z, z.max_z);
    out += "            </zoneExclusion>\n";
  }
  // The pair is held value first, but the range is an attribute and so comes first in the text.
  if (b.divergence)
    out += fmt::format("            <objectDivergence azimuthRange=\"{}\">{}</objectDivergence>\n",
                       b.divergence->second, b.divergence->first);
  out += b.extra;
  out += "          </audioBlockFormat>\n";
}

}  // namespace

// On track 1 an object channel gets AC_00031001 and a bed channel AC_00011001.
std::string AxmlBuilder::channel_format_id(bool is_object, std::size_t track) {
  return fmt::format("AC_{}{:04X}", type_of(is_object), index_of(track));
}
// Each channel has one track format, hence the fixed "_01". The result, such as AT_00031001_01, is
// 14 characters long and exactly fills its `chna` field.
std::string AxmlBuilder::track_format_id(bool is_object, std::size_t track) {
  return fmt::format("AT_{}{:04X}_01", type_of(is_object), index_of(track));
}
std::string AxmlBuilder::stream_format_id(bool is_object, std::size_t track) {
  return fmt::format("AS_{}{:04X}", type_of(is_object), index_of(track));
}
// Bed channels share one pack, so the track number counts only for objects: track 2 gives
// AP_00031002.
std::string AxmlBuilder::pack_format_id(bool is_object, std::size_t track) {
  if (!is_object) return std::string(bed_pack_id);
  return fmt::format("AP_0003{:04X}", index_of(track));
}
// text() writes an object with this ID only for an object channel; bed channels belong to the
// shared bed object.
std::string AxmlBuilder::object_id(std::size_t track) {
  return fmt::format("AO_{:04X}", index_of(track));
}
// Uses the plain track number, without the 0x1000 offset: track 10 gives ATU_0000000A, 12
// characters, the full width of the `chna` field.
std::string AxmlBuilder::track_uid(std::size_t track) {
  return fmt::format("ATU_{:08X}", track);
}

// Stores exactly one block even when there is no position, because text() reads blocks.front() of
// a bed channel without checking.
AxmlBuilder& AxmlBuilder::bed(std::string_view speaker_label,
                              std::optional<std::array<float, 3>> position) {
  AxmlBlock block;
  block.position = position;
  channels_.push_back({false, std::string(speaker_label), {std::move(block)}, {}});
  return *this;
}

// The blocks may be empty; the channel format is then written with no block inside.
AxmlBuilder& AxmlBuilder::object(std::string_view name, std::vector<AxmlBlock> blocks,
                                 AxmlObjectOptions options) {
  channels_.push_back({true, std::string(name), std::move(blocks), std::move(options)});
  return *this;
}

// Replaces what an earlier call set rather than adding to it, as extra() does too.
AxmlBuilder& AxmlBuilder::programme_children(std::string xml) {
  programme_children_ = std::move(xml);
  return *this;
}

AxmlBuilder& AxmlBuilder::extra(std::string xml) {
  extra_ = std::move(xml);
  return *this;
}

AxmlBuilder& AxmlBuilder::programme_start(std::optional<std::string> start) {
  start_ = std::move(start);
  return *this;
}

AxmlBuilder& AxmlBuilder::tracks_before_streams(bool yes) {
  tracks_first_ = yes;
  return *this;
}

// Writes the elements from the programme down to the track UIDs, walking the channel list once or
// more for each kind. The builder is left unchanged, so text() can be called again after more
// channels are added.
std::string AxmlBuilder::text() const {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ebuCoreMain xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns=\"urn:ebu:metadata-schema:ebuCore_2016\">\n"
      "  <coreMetadata>\n    <format>\n      <audioFormatExtended>\n";
  out += "        <audioProgramme audioProgrammeID=\"APR_1001\" audioProgrammeName=\"Programme\"";
  if (start_) out += fmt::format(" start=\"{}\"", *start_);
  out += ">\n          <audioContentIDRef>ACO_1001</audioContentIDRef>\n";
  out += programme_children_;
  out += "        </audioProgramme>\n";
  out += "        <audioContent audioContentID=\"ACO_1001\" audioContentName=\"Content\">\n";
  // The bed object, its pack and the content's reference to it all hang on this flag, so a
  // document without bed channels holds no reference to a missing bed.
  bool has_bed = false;
  for (const auto& c : channels_)
    has_bed = has_bed || !c.is_object;
  if (has_bed)
    out += fmt::format("          <audioObjectIDRef>{}</audioObjectIDRef>\n", bed_object_id);
  // An object with in_content off is missing only from this list; its audioObject and formats are
  // still written below.
  for (std::size_t i = 0; i < channels_.size(); ++i)
    if (channels_[i].is_object && channels_[i].options.in_content)
      out += fmt::format("          <audioObjectIDRef>{}</audioObjectIDRef>\n", object_id(i + 1));
  out += "        </audioContent>\n";

  if (has_bed) {
    out += fmt::format("        <audioObject audioObjectID=\"{}\" audioObjectName=\"Bed\">\n",
                       bed_object_id);
    out += fmt::format("          <audioPackFormatIDRef>{}</audioPackFormatIDRef>\n", bed_pack_id);
    // The bed lists the UIDs of its own channels wherever they stand: for bed, object, bed these
    // are tracks 1 and 3.
    for (std::size_t i = 0; i < channels_.size(); ++i)
      if (!channels_[i].is_object)
        out += fmt::format("          <audioTrackUIDRef>{}</audioTrackUIDRef>\n", track_uid(i + 1));
    out += "        </audioObject>\n";
  }
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    if (!channels_[i].is_object) continue;
    const AxmlObjectOptions& options = channels_[i].options;
    out += fmt::format("        <audioObject audioObjectID=\"{}\" audioObjectName=\"{}\"{}>\n",
                       object_id(i + 1), channels_[i].name, options.attributes);
    out += options.children;
    out += fmt::format("          <audioPackFormatIDRef>{}</audioPackFormatIDRef>\n",
                       pack_format_id(true, i + 1));
    // With this off and more_tracks empty, the object lists no UID at all. The extra track numbers
    // are not checked against the channel list, so they can name a UID that the document does not
    // define.
    if (options.lists_own_track)
      out += fmt::format("          <audioTrackUIDRef>{}</audioTrackUIDRef>\n", track_uid(i + 1));
    for (const std::size_t track : options.more_tracks)
      out += fmt::format("          <audioTrackUIDRef>{}</audioTrackUIDRef>\n", track_uid(track));
    out += "        </audioObject>\n";
  }

  if (has_bed) {
    out += fmt::format(
        "        <audioPackFormat audioPackFormatID=\"{}\" audioPackFormatName=\"Bed\" "
        "typeLabel=\"0001\" typeDefinition=\"DirectSpeakers\">\n",
        bed_pack_id);
    for (std::size_t i = 0; i < channels_.size(); ++i)
      if (!channels_[i].is_object)
        out += fmt::format("          <audioChannelFormatIDRef>{}</audioChannelFormatIDRef>\n",
                           channel_format_id(false, i + 1));
    out += "        </audioPackFormat>\n";
  }
  // Each object gets a pack of its own holding a single channel, while the bed channels were
  // gathered in one pack above.
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    if (!channels_[i].is_object) continue;
    out += fmt::format(
        "        <audioPackFormat audioPackFormatID=\"{}\" audioPackFormatName=\"{}\" "
        "typeLabel=\"0003\" typeDefinition=\"Objects\">\n"
        "          <audioChannelFormatIDRef>{}</audioChannelFormatIDRef>\n"
        "        </audioPackFormat>\n",
        pack_format_id(true, i + 1), channels_[i].name, channel_format_id(true, i + 1));
  }

  for (std::size_t i = 0; i < channels_.size(); ++i) {
    const auto& c = channels_[i];
    const std::string id = channel_format_id(c.is_object, i + 1);
    out += fmt::format(
        "        <audioChannelFormat audioChannelFormatID=\"{}\" audioChannelFormatName=\"{}\" "
        "typeLabel=\"{}\" typeDefinition=\"{}\">\n",
        id, c.name, type_of(c.is_object), c.is_object ? "Objects" : "DirectSpeakers");
    if (c.is_object) {
      // Block numbers start at 1 in each channel, in the order the test gave the blocks.
      for (std::size_t k = 0; k < c.blocks.size(); ++k)
        write_block(out, id, k + 1, c.blocks[k]);
    } else {
      // A bed channel has one block, numbered 1, with a speakerLabel and no times. Of its
      // AxmlBlock only the position is used.
      out += fmt::format(
          "          <audioBlockFormat audioBlockFormatID=\"AB_{}_00000001\">\n"
          "            <speakerLabel>{}</speakerLabel>\n",
          id.substr(3), c.name);
      if (const auto& p = c.blocks.front().position) {
        out += "            <cartesian>1</cartesian>\n";
        out += fmt::format(
            "            <position coordinate=\"X\">{}</position>\n"
            "            <position coordinate=\"Y\">{}</position>\n"
            "            <position coordinate=\"Z\">{}</position>\n",
            (*p)[0], (*p)[1], (*p)[2]);
      }
      out += "          </audioBlockFormat>\n";
    }
    out += "        </audioChannelFormat>\n";
  }

  // Both kinds are collected in one pass and joined afterwards, so tracks_before_streams() changes
  // their order but not their content.
  std::string streams;
  std::string tracks;
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    const bool o = channels_[i].is_object;
    streams += fmt::format(
        "        <audioStreamFormat audioStreamFormatID=\"{}\" audioStreamFormatName=\"PCM_{}\" "
        "formatLabel=\"0001\" formatDefinition=\"PCM\">\n"
        "          <audioChannelFormatIDRef>{}</audioChannelFormatIDRef>\n"
        "          <audioTrackFormatIDRef>{}</audioTrackFormatIDRef>\n"
        "        </audioStreamFormat>\n",
        stream_format_id(o, i + 1), channels_[i].name, channel_format_id(o, i + 1),
        track_format_id(o, i + 1));
    tracks += fmt::format(
        "        <audioTrackFormat audioTrackFormatID=\"{}\" audioTrackFormatName=\"PCM_{}\" "
        "formatLabel=\"0001\" formatDefinition=\"PCM\">\n"
        "          <audioStreamFormatIDRef>{}</audioStreamFormatIDRef>\n"
        "        </audioTrackFormat>\n",
        track_format_id(o, i + 1), channels_[i].name, stream_format_id(o, i + 1));
  }
  out += tracks_first_ ? tracks + streams : streams + tracks;

  // The track format and pack named here must stay the same as those chna() writes for that UID.
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    const bool o = channels_[i].is_object;
    out += fmt::format(
        "        <audioTrackUID UID=\"{}\" sampleRate=\"48000\" bitDepth=\"24\">\n"
        "          <audioTrackFormatIDRef>{}</audioTrackFormatIDRef>\n"
        "          <audioPackFormatIDRef>{}</audioPackFormatIDRef>\n"
        "        </audioTrackUID>\n",
        track_uid(i + 1), track_format_id(o, i + 1), pack_format_id(o, i + 1));
  }
  out += extra_;
  out += "      </audioFormatExtended>\n    </format>\n  </coreMetadata>\n</ebuCoreMain>\n";
  return out;
}

// Gives one entry per channel, with indexes from 1 in list order. The object options do not matter
// here: a UID left out of its object, or listed by several, still has exactly one entry.
ChnaBuilder AxmlBuilder::chna() const {
  ChnaBuilder chna;
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    const bool o = channels_[i].is_object;
    chna.track(static_cast<std::uint16_t>(i + 1), track_uid(i + 1), track_format_id(o, i + 1),
               pack_format_id(o, i + 1));
  }
  return chna;
}

// One frame takes three bytes per channel at 24 bits, so 2 channels give 6 zero bytes. The channel
// count is independent of the entries in `chna`, so a test can make them disagree.
WaveBuilder adm_master(std::string_view axml, const ChnaBuilder& chna, std::uint16_t channels) {
  WaveBuilder master;
  master.fmt(fmt_plain(1, channels, 48000, 24))
      .chunk("chna", chna.bytes())
      .chunk("axml", Bytes(axml.begin(), axml.end()))
      .data(Bytes(static_cast<std::size_t>(channels) * 3, 0));
  return master;
}

WaveBuilder adm_master(const AxmlBuilder& doc, std::uint16_t channels) {
  return adm_master(doc.text(), doc.chna(), channels);
}

// Format code, bit depth and encoding all come from `format`, so the header describes the samples
// that follow.
WaveBuilder adm_master(std::string_view axml, const ChnaBuilder& chna, SampleFormat format,
                       std::uint16_t channels, std::span<const double> interleaved) {
  WaveBuilder master;
  master.fmt(fmt_plain(format_code(format), channels, 48000, bits_per_sample(format)))
      .chunk("chna", chna.bytes())
      .chunk("axml", Bytes(axml.begin(), axml.end()))
      .data(encode_samples(format, interleaved));
  return master;
}

// Reads the whole file before writing to the same path. Chunks ahead of the data chunk are copied
// in their order, and the rewrite ends with the data chunk.
void add_adm_chunks(const std::filesystem::path& wave, const AxmlBuilder& doc) {
  const Bytes file = read_file(wave);
  // Reads a little-endian 32-bit size. The loop condition below guarantees that the four bytes
  // exist.
  const auto size_at = [&](std::size_t at) {
    return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
           std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
  };
  // The chunks after "RIFF", size, "WAVE", each an id, a size and a body padded to even length.
  WaveBuilder master;
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::string id(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + 4));
    // A size field may claim more than the file holds, so the body is cut at the end of the file:
    // with 100 bytes and a chunk at 36, at most 56 remain.
    const std::size_t size = std::min<std::size_t>(size_at(at + 4), file.size() - at - 8);
    Bytes body(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
               file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
    if (id == "data") {
      const std::string axml = doc.text();
      master.chunk("chna", doc.chna().bytes()).chunk("axml", Bytes(axml.begin(), axml.end()));
      master.data(std::move(body)).write(wave);
      return;
    }
    master.chunk(id, std::move(body));
    // The size field leaves out the padding byte: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  // Nothing has been written when the loop runs out, so the file is left as it was.
  FAIL() << "no data chunk in " << wave;
}

}  // namespace quelt::test
