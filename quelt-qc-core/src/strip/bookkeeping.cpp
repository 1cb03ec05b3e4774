// What a removal derives before it writes: which tracks stay under which numbers, how frames are
// copied, the new `chna` entries with their UIDs, and which chunks the new file carries.
#include "strip/bookkeeping.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "strip/index.hpp"
#include "text/ascii.hpp"

namespace quelt::strip {
namespace {

// "ATU_" and the track as 8 hex digits, in either case.
bool is_own_track_uid(const ChnaEntry& entry) {
  // Track 11 must read ATU_0000000B; atu_0000000b matches as well, because the UID is upper-cased
  // before the comparison.
  return text::ascii_upper(entry.uid) == fmt::format("ATU_{:08X}", entry.track_index);
}

bool has_upper_hex(std::string_view uid) {
  // The first four characters are skipped because the capitals of the ATU_ prefix say nothing
  // about the case of the digits. The min keeps substr from throwing on a shorter UID.
  return std::ranges::any_of(uid.substr(std::min<std::size_t>(4, uid.size())),
                             [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

TrackLists track_lists(std::span<const std::uint32_t> removable, std::uint16_t channels) {
  TrackLists lists;
  lists.removed.assign(removable.begin(), removable.end());
  // Sorting has to come first: unique drops only neighbouring duplicates, and the binary searches
  // here and in rewrite_chna need ascending order. With 6 channels, removable {4, 2, 4} gives
  // removed {2, 4}, kept {1, 3, 5, 6} and kept_indices {0, 2, 4, 5}.
  std::ranges::sort(lists.removed);
  lists.removed.erase(std::ranges::unique(lists.removed).begin(), lists.removed.end());
  for (std::uint32_t t = 1; t <= channels; ++t) {
    if (!std::ranges::binary_search(lists.removed, t)) lists.kept.push_back(t);
  }
  for (const std::uint32_t t : lists.kept)
    lists.kept_indices.push_back(t - 1);
  for (const std::uint32_t t : lists.removed)
    lists.removed_indices.push_back(t - 1);
  return lists;
}

std::vector<ChannelRun> channel_runs(std::span<const std::size_t> kept_indices) {
  std::vector<ChannelRun> runs;
  for (std::size_t i = 0; i < kept_indices.size(); ++i) {
    const std::size_t channel = kept_indices[i];
    // A channel joins the last run when it directly follows it in the source. Kept positions {0,
    // 2, 4, 5} give the runs 0 to 0, 2 to 1 and, with count 2, 4 to 2.
    if (!runs.empty() && runs.back().source + runs.back().count == channel) {
      ++runs.back().count;
    } else {
      runs.push_back(ChannelRun{.source = channel, .destination = i, .count = 1});
    }
  }
  return runs;
}

ChnaRewrite rewrite_chna(std::span<const ChnaEntry> source, const TrackLists& lists) {
  // Track number → new number, for the kept tracks.
  std::unordered_map<std::uint32_t, std::uint16_t> renumber;
  for (std::size_t i = 0; i < lists.kept.size(); ++i)
    renumber.emplace(lists.kept[i], static_cast<std::uint16_t>(i + 1));
  const auto removed = [&](const ChnaEntry& entry) {
    return std::ranges::binary_search(lists.removed, std::uint32_t{entry.track_index});
  };

  ChnaRewrite out;
  // One UID that departs from the pattern switches renaming off for all entries. An empty source
  // gives true, with nothing to rename.
  out.uids_renumbered = std::ranges::all_of(source, is_own_track_uid);
  // UIDs with decimal digits only show no case, so the new ones then come out in lower case.
  const bool upper =
      std::ranges::any_of(source, [](const ChnaEntry& entry) { return has_upper_hex(entry.uid); });
  for (const ChnaEntry& entry : source) {
    const std::string uid = canon(entry.uid);
    out.source_uids.insert(uid);
    if (removed(entry)) {
      out.removed_uids.insert(uid);
    } else if (out.uids_renumbered) {
      const std::uint16_t next = renumber.at(entry.track_index);
      out.renames[uid] = upper ? fmt::format("ATU_{:08X}", next) : fmt::format("ATU_{:08x}", next);
    }
  }
  for (const ChnaEntry& entry : source) {
    if (removed(entry)) continue;
    const auto next = renumber.find(entry.track_index);
    // Validation keeps every entry's track within the file: a kept one always has a number.
    if (next == renumber.end()) internal_error("a kept chna entry has no new track number");
    const auto renamed = out.renames.find(canon(entry.uid));
    // The entry takes its new track number in either case, but its UID changes only when a rename
    // exists. With track 2 of 4 removed, track 3 becomes 2 and ATU_00000003 becomes ATU_00000002.
    out.entries.push_back(ChnaEntry{
        .uid = renamed != out.renames.end() ? renamed->second : entry.uid,
        .track_ref = entry.track_ref,
        .pack_ref = entry.pack_ref,
        .track_index = next->second,
    });
    out.kept_format_refs.push_back(canon(entry.track_ref));
    out.kept_format_refs.push_back(canon(entry.pack_ref));
  }
  return out;
}

ChunkSelection select_chunks(std::span<const wav::ChunkRef> inside) {
  ChunkSelection selection;
  for (const wav::ChunkRef& chunk : inside) {
    if (chunk.id == "MD5 " || chunk.id == "levl" || chunk.id == "PEAK" || chunk.id == "iXML") {
      selection.dropped.push_back(chunk.id);
    } else {
      selection.kept.push_back(chunk);
    }
  }
  return selection;
}

std::expected<std::uint64_t, Error> output_riff_size(std::span<const PlannedChunk> chunks,
                                                     bool rf64) {
  // Sizes come from a file's chunk table; the sum saturates rather than wrap.
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The four bytes of the WAVE form type count towards the RIFF size.
  std::uint64_t size = 4;
  for (const PlannedChunk& chunk : chunks) {
    // Each chunk adds an 8-byte header and, after an odd payload, a pad byte: size 5 adds 14. Up
    // to max - 9, the sum 8 + size + 1 cannot wrap.
    const std::uint64_t add = chunk.size > max - 9 ? max : 8 + chunk.size + (chunk.size & 1);
    size = add > max - size ? max : size + add;
  }
  // A plain RIFF header stores this size in 32 bits, so 0xFFFFFFFF is the last value that fits;
  // RF64 keeps a 64-bit size in its ds64 chunk.
  if (!rf64 && size > 0xFFFFFFFF) {
    return std::unexpected(Error("output would exceed the 4 GiB RIFF limit"));
  }
  return size;
}

}  // namespace quelt::strip
