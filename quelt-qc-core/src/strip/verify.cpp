// The proof of a new master before it is published: read back as an independent reader would and
// compared with the untouched source, from its format and ADM structure down to every kept
// sample, with a check that the source itself did not change meanwhile.
#include "strip/verify.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "adm/render_plan.hpp"
#include "dbmd/dbmd.hpp"
#include "strip/bookkeeping.hpp"
#include "strip/index.hpp"
#include "strip/riff.hpp"
#include "text/debug.hpp"
#include "text/utf8.hpp"

namespace quelt::strip {
namespace {

// Target amount of source audio held at once while the samples are compared. compare_samples turns
// it into whole frames: 10 channels of 24-bit audio take 30 bytes a frame, so 1048576 / 30 gives
// 34952 frames before the clamp there.
constexpr std::size_t piece_bytes = 1 << 20;

using Tracks = std::vector<std::uint32_t>;

// The ADM side of one file as the comparisons read it.
struct Side {
  // Filled when the side is made; `scan` and `ids` are filled later by test_new_file, and
  // compare_adm needs all three on both sides.
  std::vector<ChnaEntry> chna{};
  AxmlScan scan{};
  // The IDs that all_ids finds in the `axml` text. Having them for both files is what lets
  // compare_adm tell a reference broken by the edit from one that was already dangling in the
  // source.
  std::unordered_set<std::string> ids{};
};

// New track t becomes the source track it was (0 when there is none).
struct Translate {
  // 0-based source channels in the order of the new file's channels. This is a view, so the
  // caller's list must outlive the translator. With {0, 2, 5}, new track 2 becomes source track 3,
  // and new track 4 becomes 0.
  std::span<const std::size_t> kept_indices;
  std::uint32_t operator()(std::uint32_t t) const {
    // Testing `t >= 1` first keeps `t - 1` from wrapping around for track 0.
    return t >= 1 && t <= kept_indices.size() ? static_cast<std::uint32_t>(kept_indices[t - 1] + 1)
                                              : 0;
  }
};

// Loads the whole payload into memory. When several chunks share the ID, the first in file order
// is taken; a file without one gives an error, not an empty payload.
std::expected<std::vector<std::byte>, Error> chunk_payload(const std::filesystem::path& path,
                                                           const wav::WavInfo& info,
                                                           std::string_view id) {
  const auto chunk =
      std::ranges::find_if(info.chunks, [&](const wav::ChunkRef& c) { return c.id == id; });
  if (chunk == info.chunks.end()) return std::unexpected(Error(fmt::format("no {}", id)));
  return read_range(path, chunk->offset, chunk->size);
}

// Passes the length explicitly, so zero bytes inside the chunk do not cut the text short.
std::string as_text(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Object ID → the tracks its audioTrackUIDRefs name through the `chna`, ascending, in source
// numbering; a later object of the same ID replaces an earlier one.
std::map<std::string, Tracks> object_tracks(
    const Side& side, const std::function<std::uint32_t(std::uint32_t)>& to_source) {
  // Keyed by the canonical UID. If two `chna` rows carry the same UID, the later row decides its
  // track.
  std::unordered_map<std::string, std::uint32_t> uid_track;
  for (const ChnaEntry& entry : side.chna)
    uid_track[canon(entry.uid)] = entry.track_index;
  std::map<std::string, Tracks> out;
  for (const Element& element : side.scan.elements) {
    if (element.tag != "audioObject") continue;
    Tracks tracks;
    for (const AxmlRef& ref : element.refs) {
      if (ref.name != "audioTrackUIDRef") continue;
      // A reference whose UID has no `chna` row adds no track, yet the object still gets its
      // entry, possibly with an empty list.
      if (const auto found = uid_track.find(ref.id); found != uid_track.end()) {
        tracks.push_back(to_source(found->second));
      }
    }
    // Sorting makes the order of the references irrelevant, but repeats stay: an object naming
    // track 3 twice gives [3, 3], which differs from [3].
    std::ranges::sort(tracks);
    out[element.id] = std::move(tracks);
  }
  return out;
}

// Programme ID → the audioObject IDs reachable from its contents. Every element is visited once,
// so a cycle of references (a content naming itself) ends like any other walk.
std::map<std::string, std::set<std::string>> reach_map(const AxmlScan& scan) {
  // Maps an ID to its position in `scan.elements`, so the walk below stacks positions rather than
  // copies of elements.
  const IdIndex ids = index_ids(scan.elements);
  std::map<std::string, std::set<std::string>> out;
  for (const Element& programme : scan.elements) {
    if (programme.tag != "audioProgramme") continue;
    std::set<std::string>& objects = out[programme.id];
    // Starts afresh when a programme ID occurs again, so the last programme of that ID decides the
    // set.
    objects.clear();
    std::vector<std::size_t> stack;
    Positions visited;
    const auto push = [&](const AxmlRef& ref) {
      // A reference to an ID that is not in the index is dropped here; broken references are the
      // business of compare_adm.
      if (const auto at = ids.find(ref.id); at != ids.end()) stack.push_back(at->second);
    };
    // Only content references lead out of the programme itself. From there on the walk follows
    // object references alone, which covers both a content's objects and objects nested in other
    // objects.
    for (const AxmlRef& ref : programme.refs) {
      if (ref.name == "audioContentIDRef") push(ref);
    }
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      // The check happens on popping because an element can be stacked several times before its
      // first visit, for instance an object shared by two contents.
      if (!visited.insert(at).second) continue;
      const Element& element = scan.elements[at];
      if (element.tag == "audioObject") objects.insert(element.id);
      for (const AxmlRef& ref : element.refs) {
        if (ref.name == "audioObjectIDRef") push(ref);
      }
    }
  }
  return out;
}

// Looks at the reference's name only, not at whether its target exists.
bool has_ref(const Element& element, std::string_view name) {
  return std::ranges::any_of(element.refs, [&](const AxmlRef& ref) { return ref.name == name; });
}

// The structural comparisons of the two `axml` texts and `chna` tables.
std::expected<void, Error> compare_adm(const Side& source, const Side& fresh,
                                       std::span<const std::size_t> kept_indices) {
  // References to what the edit removed, and programmes left without content.
  for (const Element& element : fresh.scan.elements) {
    for (const AxmlRef& ref : element.refs) {
      // Both conditions matter: an ID missing from the new file is a fault of the edit only if the
      // source had it. A reference that was already dangling in the source passes.
      if (!fresh.ids.contains(ref.id) && source.ids.contains(ref.id)) {
        return std::unexpected(Error(fmt::format("{} {} references removed {} {}", element.tag,
                                                 text::debug_quote(element.id), ref.name, ref.id)));
      }
    }
    if (element.tag == "audioProgramme" && !has_ref(element, "audioContentIDRef")) {
      // A programme that had no content reference in the source may stay that way; only one that
      // had some and now has none fails.
      const bool had = std::ranges::any_of(source.scan.elements, [&](const Element& e) {
        return e.tag == "audioProgramme" && e.id == element.id && has_ref(e, "audioContentIDRef");
      });
      if (had) {
        return std::unexpected(
            Error(fmt::format("audioProgramme {} lost all of its content", element.id)));
      }
    }
  }

  // Each object plays the same tracks as before.
  const Translate translate{kept_indices};
  // Both maps use source track numbers, so their lists compare directly. With channels {0, 2}
  // kept, an object on new track 2 reads as [3] and must have been [3] in the source.
  const auto source_tracks = object_tracks(source, [](std::uint32_t t) { return t; });
  const auto fresh_tracks = object_tracks(fresh, translate);
  // Walks the new objects only, so an object that was removed is no error here. If it took a kept
  // track with it, the comparison of played tracks further down catches that.
  for (const auto& [id, tracks] : fresh_tracks) {
    const auto before = source_tracks.find(id);
    if (before == source_tracks.end() || before->second != tracks) {
      return std::unexpected(Error(fmt::format(
          "audioObject {} would play tracks {} instead of {}", id, text::debug_list(tracks),
          text::debug_option(before == source_tracks.end()
                                 ? std::nullopt
                                 : std::optional(text::debug_list(before->second))))));
    }
  }

  // Every kept object is still reached from the programmes that reached it.
  std::unordered_set<std::string> fresh_objects;
  for (const Element& element : fresh.scan.elements) {
    if (element.tag == "audioObject") fresh_objects.insert(element.id);
  }
  const auto source_reach = reach_map(source.scan);
  const auto fresh_reach = reach_map(fresh.scan);
  for (const auto& [programme, objects] : source_reach) {
    const auto now = fresh_reach.find(programme);
    for (const std::string& object : objects) {
      // Objects that were removed need not be reachable. For one that stays, the loss of its
      // programme counts as much as the loss of the path to it. The test runs one way: extra
      // reachability in the new file is not reported.
      if (!fresh_objects.contains(object)) continue;
      if (now == fresh_reach.end() || !now->second.contains(object)) {
        return std::unexpected(Error(fmt::format(
            "audioObject {} is no longer reachable from audioProgramme {}", object, programme)));
      }
    }
  }

  // The kept tracks that some object played are exactly the tracks objects play now.
  std::set<std::uint32_t> kept;
  for (const std::size_t index : kept_indices)
    kept.insert(static_cast<std::uint32_t>(index + 1));
  std::set<std::uint32_t> played_before;
  for (const auto& [id, tracks] : source_tracks) {
    for (const std::uint32_t t : tracks) {
      // Kept tracks that no source object played are left out, so they need no object in the new
      // file either.
      if (kept.contains(t)) played_before.insert(t);
    }
  }
  std::set<std::uint32_t> played_now;
  for (const auto& [id, tracks] : fresh_tracks)
    played_now.insert(tracks.begin(), tracks.end());
  // This catches a removed object that played a kept track, which the loop over the new objects
  // cannot see. If tracks 1 and 3 stay but the object on 3 was removed, {1, 3} stands against {1}
  // and the test fails.
  if (played_before != played_now) {
    return std::unexpected(Error("a kept track lost its audioObject after the edit"));
  }

  // The `chna` entries of the kept tracks, UIDs aside, as a multiset.
  std::unordered_map<std::uint32_t, std::uint32_t> renumber;
  // The inverse of Translate, from source track to new track: with channels {0, 2} kept, 1 becomes
  // 1 and 3 becomes 2. Source tracks without an entry are the removed ones.
  for (std::size_t i = 0; i < kept_indices.size(); ++i)
    renumber.emplace(static_cast<std::uint32_t>(kept_indices[i] + 1),
                     static_cast<std::uint32_t>(i + 1));
  using Row = std::tuple<std::string, std::uint32_t, std::string>;
  // What the new table should hold: the source rows of kept tracks under their new numbers. UIDs
  // stay out of the row so that renumbering them does not count as a difference.
  std::vector<Row> expected;
  for (const ChnaEntry& entry : source.chna) {
    if (const auto next = renumber.find(entry.track_index); next != renumber.end()) {
      expected.emplace_back(canon(entry.track_ref), next->second, canon(entry.pack_ref));
    }
  }
  std::vector<Row> written;
  for (const ChnaEntry& entry : fresh.chna)
    written.emplace_back(canon(entry.track_ref), entry.track_index, canon(entry.pack_ref));
  // Sorting both lists lets the rows stand in any order in the file while still counting
  // duplicates.
  std::ranges::sort(expected);
  std::ranges::sort(written);
  if (expected != written) {
    return std::unexpected(
        Error(fmt::format("chna entries of the kept tracks did not carry over ({} expected, {} "
                          "written)",
                          expected.size(), written.size())));
  }

  // Every new UID is declared.
  for (const ChnaEntry& entry : fresh.chna) {
    // The row comparison above ignores UIDs, so this is where a new UID with no counterpart in the
    // `axml` is found.
    if (!fresh.ids.contains(canon(entry.uid))) {
      return std::unexpected(Error(fmt::format("chna UID {} has no audioTrackUID", entry.uid)));
    }
  }
  return {};
}

// The `chna` of one file, parsed for its channel count.
std::expected<std::vector<ChnaEntry>, Error> read_chna(const std::filesystem::path& path,
                                                       const wav::WavInfo& info,
                                                       std::uint16_t channels) {
  // `channels` must be the count of the file being read, since the source and the new file differ
  // in it.
  auto bytes = chunk_payload(path, info, "chna");
  if (!bytes) return std::unexpected(bytes.error());
  return parse_chna(*bytes, channels);
}

// On failure the side keeps the scan it had.
std::expected<void, Error> index_side(std::string_view axml, Side& side) {
  auto scan = scan_axml(axml);
  if (!scan) return std::unexpected(scan.error());
  side.scan = std::move(*scan);
  return {};
}

// Every kept sample, byte for byte, reporting the first difference in frame order.
std::expected<void, Error> compare_samples(const VerifyInputs& in, const wav::WavInfo& fresh_info,
                                           std::uint64_t frames) {
  // The sample width comes from the source for both files, and the new frame size from the number
  // of kept channels. Both hold only because test_new_file has already compared the format and
  // channel count. With 24-bit audio, 10 source channels and 8 kept ones, the frames take 30 and
  // 24 bytes.
  const std::size_t bytes = in.source_info.bits_per_sample / 8;
  const std::size_t frame_bytes = std::size_t{in.source_info.channels} * bytes;
  const std::size_t new_frame_bytes = in.kept_indices.size() * bytes;
  // A run pairs `count` adjacent channels starting at `source` in a source frame with those
  // starting at `destination` in a new one, so a single memcmp covers them all.
  const std::vector<ChannelRun> runs = channel_runs(in.kept_indices);
  auto source = fs::File::open_read(in.source);
  if (!source) return std::unexpected(source.error());
  auto fresh = fs::File::open_read(in.scratch);
  if (!fresh) return std::unexpected(fresh.error());
  // The lower limit of one frame keeps the loop advancing even if a single frame is larger than
  // the piece.
  const std::size_t piece_frames =
      std::clamp<std::size_t>(piece_bytes / frame_bytes, 1, wav::block_frames);
  std::vector<std::byte> a(piece_frames * frame_bytes);
  std::vector<std::byte> b(piece_frames * new_frame_bytes);
  for (std::uint64_t frame = 0; frame < frames;) {
    // The minimum is taken in 64 bits before narrowing, so a long file cannot truncate the count;
    // the last piece may be shorter.
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece_frames, frames - frame));
    auto read = source->read_exact_at(in.source_info.data_offset + frame * frame_bytes,
                                      std::span(a).first(count * frame_bytes));
    if (!read) return read;
    read = fresh->read_exact_at(fresh_info.data_offset + frame * new_frame_bytes,
                                std::span(b).first(count * new_frame_bytes));
    if (!read) return read;
    for (std::size_t f = 0; f < count; ++f) {
      const std::byte* from = a.data() + f * frame_bytes;
      const std::byte* to = b.data() + f * new_frame_bytes;
      for (const ChannelRun& run : runs) {
        const std::byte* x = from + run.source * bytes;
        const std::byte* y = to + run.destination * bytes;
        if (std::memcmp(x, y, run.count * bytes) == 0) continue;
        std::size_t c = 0;
        // Needs no bound: the memcmp over the whole run has just failed, so some sample in it
        // differs. `run.source + c + 1` is the 1-based source track: a run from channel 4 that
        // differs in its second sample reports track 6.
        while (std::memcmp(x + c * bytes, y + c * bytes, bytes) == 0)
          ++c;
        return std::unexpected(
            Error(fmt::format("PCM mismatch at frame {} track {}", frame + f, run.source + c + 1)));
      }
    }
    frame += count;
  }
  return {};
}

// The tests of the new file, in order; the first failure ends them.
std::expected<Verified, Error> test_new_file(const VerifyInputs& in) {
  const wav::WavInfo& src = in.source_info;
  const auto kept_count = static_cast<std::uint16_t>(in.kept_indices.size());
  if (!text::validate_utf8(in.scratch.native())) {
    return std::unexpected(Error("non UTF-8 output path"));
  }
  auto info = wav::open(in.scratch);
  if (!info) return std::unexpected(info.error());
  // These header checks are more than a quick way out: every later step takes the new file's
  // channel count and sample width from the source and the kept list.
  if (info->channels != kept_count) {
    return std::unexpected(
        Error(fmt::format("channel count {} != {}", info->channels, kept_count)));
  }
  if (info->sample_rate != src.sample_rate || info->bits_per_sample != src.bits_per_sample) {
    return std::unexpected(Error("sample format changed"));
  }
  auto probe = probe::probe_wav(in.scratch);
  if (!probe) return std::unexpected(probe.error());
  if (!probe->has_chna || !probe->has_axml) {
    return std::unexpected(Error("new file lost its ADM chunks"));
  }

  // Objects and beds as the probe reads them.
  const Translate translate{in.kept_indices};
  const auto is_kept = [&](std::uint32_t t) {
    // The binary search requires `kept_indices` to be in ascending order. Tracks are 1-based, and
    // track 0 counts as not kept.
    return t >= 1 && std::ranges::binary_search(in.kept_indices, std::size_t{t - 1});
  };
  const auto& objects = in.source_probe.objects;
  // Counts the source's objects on tracks that were not kept. With 10 objects of which 3 sit on
  // removed tracks, the new file must show 7. The number of removed audioObjects serves the
  // message only.
  const auto removed = static_cast<std::size_t>(std::ranges::count_if(
      objects, [&](const probe::ObjectInfo& o) { return !is_kept(o.track_index); }));
  if (probe->objects.size() + removed != objects.size()) {
    return std::unexpected(Error(
        fmt::format("object count {} after removing {} of {} ({} "
                    "audioObject(s))",
                    probe->objects.size(), removed, objects.size(), in.removed_audio_objects)));
  }
  // Beds are not filtered by kept track: each source bed must still be there, in the same order,
  // with the same label. The new track is translated back first, so with channels {0, 1, 3} kept,
  // a bed on new track 3 compares as source track 4.
  std::vector<std::pair<std::string, std::uint32_t>> beds_before;
  for (const probe::BedInfo& bed : in.source_probe.beds)
    beds_before.emplace_back(bed.label, bed.track_index);
  std::vector<std::pair<std::string, std::uint32_t>> beds_now;
  for (const probe::BedInfo& bed : probe->beds)
    beds_now.emplace_back(bed.label, translate(bed.track_index));
  if (beds_before != beds_now) return std::unexpected(Error("bed layout changed"));
  // Exact float equality: a NaN never equals itself, so such an object always fails.
  const auto same_object = [](const probe::ObjectInfo& a, const probe::ObjectInfo& b) {
    return a.name == b.name && a.position[0] == b.position[0] && a.position[1] == b.position[1] &&
           a.position[2] == b.position[2] && a.gain == b.gain;
  };
  // The survivors are compared in order and one to one, so swapped objects fail. Track numbers are
  // not part of this test; compare_adm checks which tracks each object plays.
  std::vector<probe::ObjectInfo> kept_objects;
  for (const probe::ObjectInfo& o : objects) {
    if (is_kept(o.track_index)) kept_objects.push_back(o);
  }
  if (!std::ranges::equal(kept_objects, probe->objects, same_object)) {
    return std::unexpected(Error("kept object metadata changed"));
  }

  // The ADM chunks of both files.
  auto source_axml = chunk_payload(in.source, src, "axml");
  if (!source_axml) return std::unexpected(source_axml.error());
  auto fresh_axml = chunk_payload(in.scratch, *info, "axml");
  if (!fresh_axml) return std::unexpected(fresh_axml.error());
  auto source_chna = read_chna(in.source, src, src.channels);
  if (!source_chna) return std::unexpected(source_chna.error());
  auto fresh_chna = read_chna(in.scratch, *info, kept_count);
  if (!fresh_chna) return std::unexpected(fresh_chna.error());
  Side source_side{.chna = std::move(*source_chna)};
  Side fresh_side{.chna = std::move(*fresh_chna)};
  const std::string source_text = as_text(*source_axml);
  const std::string fresh_text = as_text(*fresh_axml);
  // Only the increase counts, so unreachable format elements already in the source are tolerated:
  // 2 before and 3 now reports 1 left behind.
  auto orphans_before = unreachable_format_count(source_text, source_side.chna);
  if (!orphans_before) return std::unexpected(orphans_before.error());
  auto orphans_now = unreachable_format_count(fresh_text, fresh_side.chna);
  if (!orphans_now) return std::unexpected(orphans_now.error());
  if (*orphans_now > *orphans_before) {
    return std::unexpected(Error(fmt::format("edit left {} unreachable format element(s) behind",
                                             *orphans_now - *orphans_before)));
  }
  if (auto indexed = index_side(fresh_text, fresh_side); !indexed) {
    return std::unexpected(indexed.error());
  }
  if (auto indexed = index_side(source_text, source_side); !indexed) {
    return std::unexpected(indexed.error());
  }
  // Both ID sets must be filled before compare_adm runs. With an empty source set, no reference
  // would ever count as removed.
  auto fresh_ids = all_ids(fresh_text);
  if (!fresh_ids) return std::unexpected(fresh_ids.error());
  fresh_side.ids = std::move(*fresh_ids);
  auto source_ids = all_ids(source_text);
  if (!source_ids) return std::unexpected(source_ids.error());
  source_side.ids = std::move(*source_ids);
  if (auto same = compare_adm(source_side, fresh_side, in.kept_indices); !same) {
    return std::unexpected(same.error());
  }

  Verified verified;
  // The render plan still parses wherever the source's did.
  const auto plan_before = adm::parse_measurement_render_plan(in.source, src.channels);
  // The source's result may be an error or hold no plan. In both cases the new file's plan is not
  // tested and `render_plan` stays false, which means unproved rather than failed.
  if (plan_before && *plan_before) {
    const auto plan_now = adm::parse_measurement_render_plan(in.scratch, kept_count);
    if (auto parses = check_new_render_plan(plan_now); !parses) {
      return std::unexpected(parses.error());
    }
    verified.render_plan = true;
  }

  // The Dolby metadata: validity and the binaural modes of the kept channels.
  if (in.source_has_dbmd) {
    auto before = dbmd::parse(in.source, src);
    if (!before) return std::unexpected(before.error());
    auto now = dbmd::parse(in.scratch, *info);
    if (!now) return std::unexpected(now.error());
    if (before->measurement_metadata_valid != now->measurement_metadata_valid) {
      return std::unexpected(Error("dbmd validity changed"));
    }
    // The presence must match in both directions, and the code below relies on it when it reads
    // the new file's binaural metadata.
    if (before->atmos_binaural.has_value() != now->atmos_binaural.has_value()) {
      return std::unexpected(Error("binaural metadata lost"));
    }
    if (before->atmos_binaural) {
      const auto& elements = before->atmos_binaural->elements;
      std::vector<std::uint8_t> expected;
      for (const std::size_t k : in.kept_indices) {
        // The modes are indexed by source channel and may cover fewer channels than the file has.
        // With channels {0, 2, 5} kept and 4 modes, only those of 0 and 2 are expected, and the
        // new file must hold exactly these two in that order.
        if (k < elements.size()) expected.push_back(elements[k].raw);
      }
      std::vector<std::uint8_t> written;
      for (const dbmd::BinauralElement& element : now->atmos_binaural->elements)
        written.push_back(element.raw);
      if (expected != written) {
        return std::unexpected(Error("binaural render modes do not line up after the edit"));
      }
      verified.binaural = true;
    }
  }

  // The audio: the same frames, every kept sample bit for bit.
  const std::uint64_t bytes = src.bits_per_sample / 8;
  // Integer division leaves a trailing partial frame out. With 4 channels of 24-bit audio, 1000
  // bytes make 83 frames with 4 bytes over; keeping 3 channels must then give exactly 83 × 3 × 3 =
  // 747 bytes.
  const std::uint64_t frames = src.data_size / (std::uint64_t{src.channels} * bytes);
  if (info->data_size != frames * kept_count * bytes) {
    return std::unexpected(
        Error(fmt::format("data length {} != {} frames", info->data_size, frames)));
  }
  // The full read of both files comes last, after the data length has been found to match the
  // frame count it walks.
  if (auto same = compare_samples(in, *info, frames); !same) return std::unexpected(same.error());
  return verified;
}

}  // namespace

// Succeeds only for a result that holds a plan. The message tells the two failures apart: a parse
// error is quoted, while a result without a plan passes an empty option.
std::expected<void, Error> check_new_render_plan(const adm::RenderPlanResult& plan) {
  if (plan && *plan) return {};
  return std::unexpected(Error(fmt::format(
      "render plan no longer parses: {}",
      text::debug_option(plan ? std::nullopt
                              : std::optional(text::debug_quote(plan.error().text()))))));
}

// Brackets the tests between two identity checks of the source. Each compares with the identity
// the caller supplied, not with the other, so a change made before this call is noticed too.
std::expected<Verified, Error> verify_output(const VerifyInputs& in) {
  auto before = source_identity(in.source);
  if (!before) return std::unexpected(before.error());
  if (*before != in.identity) {
    return std::unexpected(
        Error("the source master changed while it was being read; no new master was saved"));
  }
  auto verified = test_new_file(in);
  if (!verified) {
    // Returned before the second identity check, so a failed test is reported as such even if the
    // source also changed meanwhile; the original error stays beneath the added context.
    return std::unexpected(verified.error().with_context(
        "verification of the new file failed; no new master was saved"));
  }
  auto after = source_identity(in.source);
  if (!after) return std::unexpected(after.error());
  // A passed verification is discarded here, because the comparisons may have read a source that
  // is no longer the one the new master was made from.
  if (*after != in.identity) {
    return std::unexpected(
        Error("the source master changed during verification; no new master was saved"));
  }
  return verified;
}

}  // namespace quelt::strip
