// The removal plan: which flagged object tracks can go, and for every other one why it stays.
#include "strip/plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "check/check.hpp"
#include "strip/gain.hpp"
#include "strip/index.hpp"
#include "strip/peaks.hpp"
#include "strip/riff.hpp"
#include "strip/strip.hpp"
#include "text/number.hpp"

namespace quelt::strip {
namespace {

using detail::limit_dbfs;
using detail::sum_limit;
// Used both as a level and as a gain. Minus infinity is the level of a track whose samples are all
// zero; plus infinity is the gain assumed for a track the gain model does not list, so a missing
// gain keeps a track.
constexpr double infinity = std::numeric_limits<double>::infinity();

constexpr std::string_view linked_reason =
    "linked to other objects (parent or sub-object, complementary group, alternative values, or "
    "referenced outside a content)";

// A candidate that is not all zeros but stays at or below the single-track limit. It is held apart
// from the removable tracks until the sum of all such tracks has been checked.
struct Quiet {
  std::uint32_t track = 0;
  double worst_dbfs = 0.0;
};

// The tracks of objects tied to other objects: nesting, complementary groups, alternative values
// or a reference from anywhere but a content's object list.
std::set<std::uint32_t> linked_tracks(const AxmlScan& scan, const GainScan& gains,
                                      std::span<const ChnaEntry> chna) {
  std::unordered_set<std::string> referenced;
  for (const Element& element : scan.elements) {
    for (const AxmlRef& ref : element.refs) {
      // Matched by substring, so that plain and complementary object references both count.
      if (ref.name.find("Object") == std::string::npos) continue;
      // Being listed in a content is the ordinary case; counting it would mark every listed object
      // as linked.
      if (ref.name == "audioObjectIDRef" && element.tag == "audioContent") continue;
      referenced.insert(ref.id);
    }
  }
  std::unordered_set<std::string> linked_uids;
  for (const Element& element : scan.elements) {
    if (element.tag != "audioObject") continue;
    // A link counts from either end: the object refers to another, another element refers to it,
    // or it has alternative values.
    const bool linked = std::ranges::any_of(element.refs,
                                            [](const AxmlRef& ref) {
                                              return ref.name == "audioObjectIDRef" ||
                                                     ref.name == "audioComplementaryObjectIDRef";
                                            }) ||
                        referenced.contains(element.id) ||
                        gains.alternative_objects.contains(element.id);
    if (!linked) continue;
    for (const AxmlRef& ref : element.refs) {
      if (ref.name == "audioTrackUIDRef") linked_uids.insert(ref.id);
    }
  }
  std::set<std::uint32_t> tracks;
  for (const ChnaEntry& entry : chna) {
    // Elements name their tracks by UID, and only `chna` ties a UID to a track number. Both sides
    // must be in the same spelling to match, hence `canon` on the table's UID.
    if (linked_uids.contains(canon(entry.uid))) tracks.insert(entry.track_index);
  }
  return tracks;
}

// For every audioObject, in document order, the tracks it plays.
std::vector<std::set<std::uint32_t>> object_track_sets(const AxmlScan& scan,
                                                       std::span<const ChnaEntry> chna) {
  // Several `chna` entries may carry the same UID, so each UID maps to a list of tracks.
  std::unordered_map<std::string, std::vector<std::uint32_t>> tracks_of_uid;
  for (const ChnaEntry& entry : chna)
    tracks_of_uid[canon(entry.uid)].push_back(entry.track_index);
  std::vector<std::set<std::uint32_t>> sets;
  for (const Element& element : scan.elements) {
    if (element.tag != "audioObject") continue;
    // Added before the references are read: an object without tracks gets an empty set, which
    // `keep_spanning` passes over because it has no track that leaves.
    std::set<std::uint32_t>& tracks = sets.emplace_back();
    for (const AxmlRef& ref : element.refs) {
      if (ref.name != "audioTrackUIDRef") continue;
      if (const auto found = tracks_of_uid.find(ref.id); found != tracks_of_uid.end()) {
        tracks.insert(found->second.begin(), found->second.end());
      }
    }
  }
  return sets;
}

KeptTrack kept_level(std::uint32_t track, bool diffuse, double peak, double worst) {
  const std::string limit = text::format_fixed(limit_dbfs, 0);
  const std::string worst_text = check::level_vs_limit(worst, limit_dbfs);
  std::string reason =
      diffuse ? fmt::format(
                    "peaks at {} dBFS; as a diffuse object a renderer's decorrelation could raise "
                    "it to {} dBFS (ADM gain included), above {} dBFS",
                    text::format_fixed(peak, 1), worst_text, limit)
              : fmt::format("peaks at {} dBFS, {} dBFS with its ADM gain, above {} dBFS",
                            text::format_fixed(peak, 1), worst_text, limit);
  return KeptTrack{.track = track,
                   .kind = diffuse ? KeptKind::diffuse : KeptKind::level,
                   .reason = std::move(reason),
                   .peak_dbfs = peak,
                   .worst_dbfs = worst};
}

// Tracks that leave while their object keeps playing others stay too, until no object is cut in
// two: removal is all or nothing per object.
void keep_spanning(const std::vector<std::set<std::uint32_t>>& objects,
                   std::vector<std::uint32_t>& removable, std::vector<Quiet>& quiet,
                   std::vector<KeptTrack>& kept) {
  // Repeats because keeping one track can split another object. If object A plays 1 and 2, B plays
  // 2 and 3, and only 2 and 3 leave, the first round keeps 2 for A and the second keeps 3 for B.
  // Each round that goes on takes at least one track out of the leaving set, so the loop ends.
  for (;;) {
    std::set<std::uint32_t> leaving(removable.begin(), removable.end());
    for (const Quiet& q : quiet)
      leaving.insert(q.track);
    std::set<std::uint32_t> spanning;
    for (const auto& tracks : objects) {
      const bool some_leave =
          std::ranges::any_of(tracks, [&](auto t) { return leaving.contains(t); });
      // A track that was never a candidate is not in `leaving` either, so it counts as staying.
      const bool some_stay =
          std::ranges::any_of(tracks, [&](auto t) { return !leaving.contains(t); });
      if (!some_leave || !some_stay) continue;
      for (const std::uint32_t t : tracks) {
        if (leaving.contains(t)) spanning.insert(t);
      }
    }
    if (spanning.empty()) return;
    // The track may be in either list, so both are cleared of it before it is added to `kept`;
    // otherwise it would be planned twice.
    std::erase_if(removable, [&](std::uint32_t t) { return spanning.contains(t); });
    std::erase_if(quiet, [&](const Quiet& q) { return spanning.contains(q.track); });
    for (const std::uint32_t t : spanning) {
      kept.push_back(KeptTrack{.track = t,
                               .kind = KeptKind::spanning,
                               .reason = "its object also plays tracks that stay"});
    }
  }
}

void write_level(json::Writer& w, std::string_view key, const std::optional<double>& level) {
  w.key(key);
  // JSON has no infinity or NaN, so such a level is written as null, just like an absent one. The
  // peak of a linked track of pure zeros comes out this way.
  if (level && std::isfinite(*level)) {
    w.value(*level);
  } else {
    w.null();
  }
}

}  // namespace

std::string_view kind_word(KeptKind kind) {
  switch (kind) {
    case KeptKind::linked:
      return "linked";
    case KeptKind::spanning:
      return "spanning";
    case KeptKind::complex:
      return "complex";
    case KeptKind::level:
      return "level";
    case KeptKind::diffuse:
      return "diffuse";
    case KeptKind::sum:
      return "sum";
  }
  // Reached only by a value that is none of the enumerators, since every case returns.
  internal_error("unknown kept-track kind");
}

void write_json(json::Writer& w, KeptKind kind) {
  w.value(kind_word(kind));
}

void write_json(json::Writer& w, const KeptTrack& kept) {
  w.begin_object();
  w.field("track", kept.track);
  w.key("kind");
  write_json(w, kept.kind);
  w.field("reason", kept.reason);
  write_level(w, "peak_dbfs", kept.peak_dbfs);
  write_level(w, "worst_dbfs", kept.worst_dbfs);
  w.end_object();
}

void write_json(json::Writer& w, const RemovalPlan& plan) {
  w.begin_object();
  w.field("removable", plan.removable);
  json::write_list(w, "kept", plan.kept);
  w.end_object();
}

void write_json(json::Writer& w, const StripReport& report) {
  w.begin_object();
  w.field("input", report.input);
  w.field("output", report.output);
  w.field("removed_tracks", report.removed_tracks);
  w.field("removed_objects", report.removed_objects);
  w.field("channels_before", report.channels_before);
  w.field("channels_after", report.channels_after);
  w.field("objects_before", report.objects_before);
  w.field("objects_after", report.objects_after);
  w.field("bytes_before", report.bytes_before);
  w.field("bytes_after", report.bytes_after);
  w.field("uids_renumbered", report.uids_renumbered);
  w.field("dbmd_rewritten", report.dbmd_rewritten);
  w.field("copied_chunks", report.copied_chunks);
  w.field("dropped_chunks", report.dropped_chunks);
  w.field("removed_peaks_dbfs", report.removed_peaks_dbfs);
  w.field("kept_quiet_tracks", report.kept_quiet_tracks);
  json::write_list(w, "kept", report.kept);
  w.field("verified_render_plan", report.verified_render_plan);
  w.field("verified_binaural", report.verified_binaural);
  w.end_object();
}

// Puts each flagged track in exactly one of `removable`, `quiet` or `kept`, then moves tracks only
// towards `kept` until the last step releases what is left in `quiet`. Metadata is read before the
// audio, so a metadata error ends the plan before the pass over the samples.
std::expected<RemovalPlan, Error> plan_from(const std::filesystem::path& path,
                                            const wav::WavInfo& info, const probe::QcProbe& probe,
                                            const channel_stats::ChannelStats& stats) {
  // 1. The object tracks the QC statistics flag as silent. A flagged track beyond the file's
  // channels (statistics of another file) cannot be measured either.
  const check::SilentScan flagged = check::silent_object_scan(probe, stats);
  // Track numbers are 1-based, so a number equal to the channel count is still valid. A single
  // track that cannot be evaluated refuses the whole plan.
  const std::size_t unevaluable =
      flagged.unavailable +
      static_cast<std::size_t>(std::ranges::count_if(
          flagged.silent, [&](std::uint32_t t) { return t > info.channels; }));
  if (unevaluable > 0) {
    return std::unexpected(Error(fmt::format(
        "{} object channel(s) could not be evaluated; refusing to remove objects", unevaluable)));
  }
  std::vector<std::uint32_t> candidates = flagged.silent;
  // Sorted first because `unique` only drops neighbours: 5, 3, 5 becomes 3, 5.
  std::ranges::sort(candidates);
  candidates.erase(std::ranges::unique(candidates).begin(), candidates.end());
  if (candidates.empty()) return std::unexpected(nothing_to_remove("no silent objects to remove"));

  // 2 and 3. The gain model, and the links between objects, from one read of each chunk.
  auto metadata = detail::read_adm_metadata(path, info);
  if (!metadata) return std::unexpected(metadata.error());
  auto scan = scan_axml(metadata->axml);
  if (!scan) return std::unexpected(scan.error());
  auto gain_scan = scan_gains_full(metadata->axml);
  if (!gain_scan) return std::unexpected(gain_scan.error());
  auto model = detail::gain_model_of(*metadata, *scan, *gain_scan);
  if (!model) return std::unexpected(model.error());
  const std::set<std::uint32_t> linked = linked_tracks(*scan, *gain_scan, metadata->chna);

  // 4. The exact peak of every candidate, in one pass over the audio.
  auto peaks = exact_peaks(path, info, candidates);
  if (!peaks) return std::unexpected(peaks.error());

  // 5. Each candidate by the first rule that applies.
  RemovalPlan plan;
  std::vector<Quiet> quiet;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::uint32_t t = candidates[i];
    // The peaks come in the order of `candidates`, so both are read with the same index.
    const double peak = peak_dbfs((*peaks)[i]);
    // Tested before the level, so a linked track stays even when it holds nothing but zeros.
    if (linked.contains(t)) {
      plan.kept.push_back(KeptTrack{.track = t,
                                    .kind = KeptKind::linked,
                                    .reason = std::string(linked_reason),
                                    .peak_dbfs = peak});
      continue;
    }
    // Zeros stay zeros under any gain, so neither the complex nor the gain rule needs asking, and
    // the track adds nothing to the sum in step 8.
    if (peak == -infinity) {
      plan.removable.push_back(t);
      continue;
    }
    // Without a plain object gain there is no single factor to work out a worst case from, so any
    // non-zero sample keeps the track.
    if (model->complex.contains(t)) {
      plan.kept.push_back(KeptTrack{
          .track = t,
          .kind = KeptKind::complex,
          .reason = fmt::format(
              "not all zeros ({} dBFS) and its ADM metadata goes beyond a plain object gain",
              text::format_fixed(peak, 1)),
          .peak_dbfs = peak});
      continue;
    }
    const auto listed = model->gains.find(t);
    const double g = listed != model->gains.end() ? listed->second : infinity;
    // The gain is linear and becomes decibels here. A peak of -110 dBFS with gain 2 gives about
    // -104 and passes; with gain 4 it gives about -98 and the track is kept. A gain of zero gives
    // minus infinity.
    double worst = g > 0 ? peak + 20.0 * std::log10(g) : -infinity;
    // A NaN (or infinite) sample stays what it is whatever gain a renderer applies: such a track
    // is never silent.
    if (peak == infinity) worst = infinity;
    // Strictly above: a track exactly at the limit goes on to the quiet list.
    if (worst > limit_dbfs) {
      plan.kept.push_back(kept_level(t, model->diffuse.contains(t), peak, worst));
      continue;
    }
    quiet.push_back(Quiet{.track = t, .worst_dbfs = worst});
  }

  // 6 and 7. No object may be cut in two.
  const auto objects = object_track_sets(*scan, metadata->chna);
  // Runs before the sum, so that quiet tracks which stay anyway do not count towards it.
  keep_spanning(objects, plan.removable, quiet, plan.kept);

  // 8. Many inaudible tracks must not add up to an audible one.
  double sum = 0.0;
  // Levels are turned back into amplitudes, since decibels cannot be added. Two tracks at -104
  // dBFS give about 6.3e-6 each, together 1.26e-5, which is above the limit and equals about -98
  // dBFS. A level of minus infinity adds zero.
  for (const Quiet& q : quiet)
    sum += std::pow(10.0, q.worst_dbfs / 20.0);
  if (sum > sum_limit) {
    const double summed = 20.0 * std::log10(sum);
    // All the quiet tracks stay, not just enough of them to get under the limit. Tracks of pure
    // zeros are still removable.
    for (const Quiet& q : quiet) {
      plan.kept.push_back(KeptTrack{
          .track = q.track,
          .kind = KeptKind::sum,
          .reason = fmt::format(
              "the quiet non-zero tracks together could peak at {} dBFS in phase, above {} dBFS",
              text::format_fixed(summed, 1), text::format_fixed(limit_dbfs, 0)),
          .worst_dbfs = summed});
    }
    // Cleared first, so that the second pass sees these tracks as staying. If an object plays
    // track 7 (zeros) and track 8 (quiet), 8 has just been kept and 7 must now stay with it.
    quiet.clear();
    keep_spanning(objects, plan.removable, quiet, plan.kept);
  }

  // 9. The rest can go.
  for (const Quiet& q : quiet)
    plan.removable.push_back(q.track);
  // Zero tracks, then quiet ones, were appended, so the list is out of order until here.
  std::ranges::sort(plan.removable);
  std::ranges::stable_sort(plan.kept, {}, &KeptTrack::track);
  return plan;
}

// The bounds come first, so a master the strip cannot rewrite is refused before the probe and the
// channel analysis run.
std::expected<RemovalPlan, Error> plan_silent_removal(const std::filesystem::path& path) {
  auto bounded = riff_bounded_info(path);
  if (!bounded) return std::unexpected(bounded.error());
  auto probe = probe::probe_wav(path);
  if (!probe) return std::unexpected(probe.error());
  auto stats = channel_stats::analyze_channels(path, bounded->info);
  if (!stats) return std::unexpected(stats.error());
  return plan_from(path, bounded->info, *probe, *stats);
}

std::expected<RemovalPlan, Error> plan_silent_removal_with(
    const std::filesystem::path& path, const probe::QcProbe& probe,
    const channel_stats::ChannelStats& stats) {
  // The header is read from the file even though the caller brings probe and statistics; its
  // channel count is what `plan_from` holds the flagged tracks against.
  auto bounded = riff_bounded_info(path);
  if (!bounded) return std::unexpected(bounded.error());
  return plan_from(path, bounded->info, probe, stats);
}

}  // namespace quelt::strip
