// What a removal derives before it writes: the kept and removed tracks, the runs of channels a
// frame is copied in, the new `chna` with its UIDs, the chunks carried and the new RIFF size.
// Internal to the strip: only src/strip/, its tests, fuzzers and benches include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "error/error.hpp"
#include "strip/riff.hpp"
#include "wav/wav.hpp"

namespace quelt::strip {

// The track lists of a removal: `removed` ascending and distinct, `kept` every other track of
// 1..channels ascending, and both as 0-based channel positions. A kept track's new number is
// its position in `kept` counted from 1.
struct TrackLists {
  std::vector<std::uint32_t> removed{};
  std::vector<std::uint32_t> kept{};
  std::vector<std::size_t> removed_indices{};
  std::vector<std::size_t> kept_indices{};
};
TrackLists track_lists(std::span<const std::uint32_t> removable, std::uint16_t channels);

// Source channels [source, source + count) of a frame go to [destination, destination + count).
struct ChannelRun {
  std::size_t source = 0;
  std::size_t destination = 0;
  std::size_t count = 0;

  bool operator==(const ChannelRun&) const = default;
};
// The kept channels grouped into runs of consecutive source channels.
std::vector<ChannelRun> channel_runs(std::span<const std::size_t> kept_indices);

// The `chna` side of a removal: the new entries and what the `axml` edit needs to match them.
struct ChnaRewrite {
  // Every source UID was "ATU_" and its own track as 8 hex digits: kept UIDs follow their
  // tracks' new numbers, in the source's hex case.
  bool uids_renumbered = false;
  std::unordered_map<std::string, std::string> renames{};  // canonical old UID → new UID
  std::vector<ChnaEntry> entries{};                        // the new `chna`, in source order
  std::unordered_set<std::string> removed_uids{};          // canonical, of removed tracks
  std::unordered_set<std::string> source_uids{};           // canonical, of every source entry
  std::vector<std::string> kept_format_refs{};  // per new entry: track ref, then pack ref
};
ChnaRewrite rewrite_chna(std::span<const ChnaEntry> source, const TrackLists& lists);

// The chunks a new master carries (in source order) and the ids of those it drops ("MD5 ",
// "levl", "PEAK" and "iXML", whose content would no longer describe the audio).
struct ChunkSelection {
  std::vector<wav::ChunkRef> kept{};
  std::vector<std::string> dropped{};
};
ChunkSelection select_chunks(std::span<const wav::ChunkRef> inside);

// One chunk of the new file: its id and payload size.
struct PlannedChunk {
  std::string id{};
  std::uint64_t size = 0;
};
// The RIFF size of a file of these chunks (each with its header and pad byte); above
// 0xFFFFFFFF a RIFF (not RF64) file fails with "output would exceed the 4 GiB RIFF limit".
std::expected<std::uint64_t, Error> output_riff_size(std::span<const PlannedChunk> chunks,
                                                     bool rf64);

}  // namespace quelt::strip
