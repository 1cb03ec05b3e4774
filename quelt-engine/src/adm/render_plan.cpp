/*
 * Builds the render plan of a master from its `chna` table and `axml` text. read_render_plan loads
 * and checks both, then passes each table entry to a PlanBuilder, which follows the track
 * reference to a channel format and files the track as a bed channel, an object or neither. Each
 * placed track goes into the static matrix, the layout and the schedule's input lists together.
 * finish then runs the schedule once over those lists and moves the result out, so it comes after
 * the last add.
 */
#include "adm/render_plan.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "adm/chunks.hpp"
#include "adm/routing.hpp"
#include "adm/schedule.hpp"
#include "text/utf8.hpp"

namespace quelt::adm {
namespace {

// Zones, max_distance, divergence, azimuth_range and channel_lock are dropped here; code that
// needs them has to read the AdmBlock itself.
AdmObjectBlock reduce(const AdmBlock& b) {
  return {.rtime = b.rtime,
          .duration = b.duration,
          .interpolation_length = b.interpolation_length,
          .position = b.position,
          .gain = b.gain,
          .jump_position = b.jump_position,
          .cartesian = b.cartesian,
          .position_invalid = b.position_invalid,
          .axes_set = b.axes_set};
}

// The type code of a track: the channel format's type label, else the four characters after
// "AP_" in the pack reference. A type label of another length makes the track unusable.
struct TypeCode {
  // False makes add skip the track, whereas usable without a code means the type is unknown and
  // add goes by labels, name and pack.
  bool usable = true;
  // A view into the channel format's label or the entry's pack reference, so it must not outlive
  // either.
  std::optional<std::string_view> code;
};

TypeCode type_code(const ChannelFormat& cf, std::string_view pack_ref) {
  if (cf.type_label) {
    if (cf.type_label->size() != 4) return {.usable = false, .code = std::nullopt};
    return {.usable = true, .code = *cf.type_label};
  }
  // "AP_00031001" gives "0003"; the length test makes sure that all four characters are there.
  if (pack_ref.starts_with("AP_") && pack_ref.size() >= 7)
    return {.usable = true, .code = pack_ref.substr(3, 4)};
  return {};
}

// The plan's body once the chunks are read: one pass over the chna table.
class PlanBuilder {
 public:
  // The index is kept by reference, and the schedule later reads blocks inside it, so it must
  // outlive the builder and stay unchanged.
  PlanBuilder(const AdmXmlIndex& index, std::uint32_t source_channels, bool keep_blocks)
      : index_(index), source_channels_(source_channels), keep_blocks_(keep_blocks) {
    plan_.source_channels = source_channels;
    plan_.static_matrix.assign(std::size_t{source_channels} * output_columns, 0.0F);
  }

  std::expected<void, Error> add(const ChnaEntry& entry) {
    // Index 0 becomes 4294967295, so the one comparison below rejects it along with indices past
    // the last source channel. Such entries set neither flag, which is how no_plan_reason can tell
    // that every entry was out of range.
    const std::uint32_t row = std::uint32_t{entry.track_index} - 1U;  // index 0 wraps
    if (row >= source_channels_) return {};
    // Two lookups, either of which may miss: the reference may be unknown, or it may lead to a
    // channel format ID that has no entry. Both count as unmatched and skip only this track.
    const auto format = index_.format_channels.find(entry.track_ref);
    const auto channel = format == index_.format_channels.end()
                             ? index_.channel_formats.end()
                             : index_.channel_formats.find(format->second);
    if (channel == index_.channel_formats.end()) {
      any_unmatched_ = true;
      return {};
    }
    // Set before the type is looked at, so a track dropped further down still counts as matched
    // when the reason is chosen.
    any_matched_ = true;
    const std::string& id = channel->first;
    const ChannelFormat& cf = channel->second;

    const TypeCode type = type_code(cf, entry.pack_ref);
    if (!type.usable) return {};
    // A track of unknown type is tried as a bed first, and only then as an object.
    if (!type.code || *type.code == "0001") {
      // The first label with known routes wins and the rest are ignored, so one entry never adds
      // two beds.
      for (const auto& label : cf.speaker_labels) {
        if (auto routes = bed_routes(label)) {
          add_bed(entry, cf, label, *routes);
          return {};
        }
      }
      if (auto routes = bed_routes(cf.name)) {
        add_bed(entry, cf, cf.name, *routes);
        return {};
      }
      // A declared DirectSpeakers track without routes fails the whole plan instead of going
      // silently missing; a track with no type code falls through to the object test.
      if (type.code) {
        return std::unexpected(Error(fmt::format(
            "Unsupported ADM DirectSpeakers channel {} ({}); cannot determine bed routing", cf.name,
            id)));
      }
      if (is_object_pack(entry.pack_ref, index_) || cf.first_position) add_object(entry, cf);
      return {};
    }
    if (*type.code == "0003") add_object(entry, cf);
    return {};  // Matrix, HOA, Binaural and the like are not rendered
  }

  bool empty() const { return plan_.layout.beds.empty() && plan_.layout.objects.empty(); }

  // Why no track of the `count` chna entries gave a bed channel or an object; asked only when
  // none did, so a track that matched a channel format is one the plan could not place.
  std::string no_plan_reason(std::size_t count) const {
    // The order matters: one matched track outweighs any number of unmatched ones, and the last
    // text is right only once the earlier cases are ruled out.
    if (count == 0) return "the chna chunk lists no tracks";
    if (any_matched_) return "no chna track is a bed channel or an object the plan can place";
    if (any_unmatched_) return "no chna track matches the axml";
    return fmt::format("every chna track lies past the file's {} channels", source_channels_);
  }

  // Callable only on an rvalue because it moves the plan out and leaves the builder spent.
  std::expected<AdmRenderPlan, Error> finish() && {
    auto schedule = build_schedule(schedule_beds_, schedule_objects_, source_channels_);
    if (!schedule) return std::unexpected(std::move(schedule.error()));
    if (keep_blocks_) {
      if (auto copied = copy_blocks(); !copied) return std::unexpected(std::move(copied.error()));
    }
    AdmVisualData& visual = plan_.visual;
    for (const auto& o : plan_.layout.objects)
      visual.objects.push_back({.name = o.name, .track_index = o.track_index});
    for (const auto& b : plan_.layout.beds)
      visual.bed_labels.push_back(b.label);
    // Copies the times, so it has to come before schedule->times is moved into the plan below. A
    // static plan gets the single time 0.0 here.
    visual.times = schedule->dynamic ? schedule->times : std::vector<double>{0.0};
    visual.positions = std::move(schedule->positions);
    visual.dynamic = schedule->dynamic;
    plan_.times = std::move(schedule->times);
    plan_.matrices = std::move(schedule->matrices);
    plan_.dynamic = schedule->dynamic;
    return std::move(plan_);
  }

 private:
  void add_bed(const ChnaEntry& entry, const ChannelFormat& cf, const std::string& label,
               const RouteList& routes) {
    write_routes(plan_.static_matrix, source_channels_, entry.track_index, routes);
    schedule_beds_.push_back({.track_index = entry.track_index, .routes = routes});
    plan_.layout.beds.push_back({.label = label,
                                 .position = cf.first_position,
                                 .gain = cf.first_gain,
                                 .block_count = cf.blocks.size(),
                                 .track_index = entry.track_index,
                                 .unsupported_gain = index_.has_unsupported_gain});
  }

  void add_object(const ChnaEntry& entry, const ChannelFormat& cf) {
    AdmObject object;
    // Without a position the object sits at the front centre, and without a gain it plays at
    // unity.
    object.position = cf.first_position.value_or(Position{0, 1, 0});
    object.gain = cf.first_gain.value_or(1.0F);
    // The name comes from the object that plays this UID, else from the pack, else from the
    // channel format.
    if (const auto o = index_.uid_objects.find(entry.uid); o != index_.uid_objects.end()) {
      object.name = o->second;
    } else if (const auto p = index_.pack_names.find(entry.pack_ref);
               p != index_.pack_names.end()) {
      object.name = p->second;
    } else {
      object.name = cf.name;
    }
    // Only the first block in document order shapes the static routes; a format without blocks
    // uses default metadata.
    const BlockRenderMeta meta =
        cf.blocks.empty() ? BlockRenderMeta{} : block_render_meta(cf.blocks.front());
    write_routes(plan_.static_matrix, source_channels_, entry.track_index,
                 object_routes_with_meta(object.position, meta, object.gain));
    // The schedule (and the measurement copy) read the blocks where the index holds them.
    schedule_objects_.push_back({.track_index = entry.track_index,
                                 .blocks = cf.blocks,
                                 .position = object.position,
                                 .gain = object.gain});

    const bool invalid_position = std::any_of(cf.blocks.begin(), cf.blocks.end(),
                                              [](const AdmBlock& b) { return b.position_invalid; });
    // A first block at 2.0 s counts as late, one at 0 or without an rtime does not.
    const bool late_start =
        !cf.blocks.empty() && cf.blocks.front().rtime && *cf.blocks.front().rtime != 0.0;
    // Any single condition is enough, and the gain flag belongs to the whole document, so one
    // unsupported gain marks every object.
    object.complex = index_.has_unsupported_gain || cf.has_complex_metadata || invalid_position ||
                     !cf.cartesian || late_start;
    if (!cf.blocks.empty()) object.first_duration = cf.blocks.front().duration;
    object.block_count = cf.blocks.size();
    object.track_index = entry.track_index;
    // Pushed once per call, like the entry in schedule_objects_, so the two lists share their
    // indices; copy_blocks relies on that.
    plan_.layout.objects.push_back(std::move(object));
  }

  // Several chna entries may name one channel format, so the copies are counted before any is
  // made; they are bounded like the schedule that reads the same blocks.
  std::expected<void, Error> copy_blocks() {
    std::uint64_t count = 0;
    for (const auto& o : plan_.layout.objects)
      count += o.block_count;
    // Dividing the limit avoids an overflow that multiplying the count could cause. Two entries
    // naming one format of 1000 blocks count as 2000.
    if (count > max_schedule_bytes / sizeof(AdmObjectBlock))
      return std::unexpected(Error(std::string(schedule_too_large)));
    // Index i means the same object in both lists, and the spans still point into the index.
    for (std::size_t i = 0; i < plan_.layout.objects.size(); ++i) {
      const auto blocks = schedule_objects_[i].blocks;
      auto& out = plan_.layout.objects[i].blocks;
      out.reserve(blocks.size());
      for (const auto& b : blocks)
        out.push_back(reduce(b));
    }
    return {};
  }

  const AdmXmlIndex& index_;
  std::uint32_t source_channels_;
  bool keep_blocks_;
  AdmRenderPlan plan_;
  std::vector<ScheduleBed> schedule_beds_;
  std::vector<ScheduleObject> schedule_objects_;
  // What the entries within the source channels met in the axml.
  bool any_matched_ = false;    // a channel format
  bool any_unmatched_ = false;  // none
};

// Whether the text holds nothing but white space and NUL padding.
bool is_blank(std::string_view text) {
  // Also true for an empty text, so an `axml` chunk of zero bytes is reported as empty and not
  // passed to the parser.
  return std::ranges::all_of(
      text, [](char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

std::expected<PlanReading, Error> read_render_plan(const std::filesystem::path& path,
                                                   std::uint32_t source_channels,
                                                   bool keep_blocks) {
  // Checked before the file is opened, as the matrices grow with this count.
  if (source_channels > max_source_channels) {
    return std::unexpected(
        Error(fmt::format("ADM source channel count {} exceeds the supported maximum of {}",
                          source_channels, max_source_channels)));
  }
  auto chunks = read_adm_chunks_inner(path, false);
  if (!chunks) return std::unexpected(std::move(chunks.error()));
  // A file lacking either chunk gives neither a plan nor a reason, which sets it apart from one
  // whose chunks led to nothing.
  if (!chunks->chna || !chunks->axml) return PlanReading{};
  // Decoded before the text is looked at, so a `chna` that is too small is an error even when the
  // `axml` is blank.
  const auto chna = decode_chna(*chunks->chna);
  if (!chna) return std::unexpected(chna.error());

  const std::string_view text(reinterpret_cast<const char*>(chunks->axml->data()),
                              chunks->axml->size());
  if (is_blank(text)) return PlanReading{.no_plan_reason = "the axml chunk is empty"};
  if (auto valid = text::validate_utf8(text); !valid)
    return std::unexpected(Error(valid.error()).with_context("ADM axml is not UTF-8"));
  auto index = parse_axml(text);
  if (!index) return std::unexpected(std::move(index.error()));
  // This leaves the text view dangling, so nothing below may use it.
  chunks->axml.reset();  // the index holds all that is read from the text

  PlanBuilder builder(*index, source_channels, keep_blocks);
  // The first entry that fails ends the reading, and the tracks already placed are discarded.
  for (const auto& entry : *chna) {
    if (auto added = builder.add(entry); !added) return std::unexpected(std::move(added.error()));
  }
  // Asked before finish, which would otherwise build a schedule from two empty lists.
  if (builder.empty()) return PlanReading{.no_plan_reason = builder.no_plan_reason(chna->size())};
  auto plan = std::move(builder).finish();
  if (!plan) return std::unexpected(std::move(plan.error()));
  return PlanReading{.plan = std::move(*plan)};
}

RenderPlanResult parse_render_plan_impl(const std::filesystem::path& path,
                                        std::uint32_t source_channels, bool keep_blocks) {
  auto reading = read_render_plan(path, source_channels, keep_blocks);
  if (!reading) return std::unexpected(std::move(reading.error()));
  // The reason is dropped here, so callers see only an empty optional when there is no plan.
  return std::move(reading->plan);
}

RenderPlanResult parse_render_plan(const std::filesystem::path& path,
                                   std::uint32_t source_channels) {
  // Every object's blocks stay empty in this plan, though block_count is still filled.
  return parse_render_plan_impl(path, source_channels, false);
}

RenderPlanResult parse_measurement_render_plan(const std::filesystem::path& path,
                                               std::uint32_t source_channels) {
  return parse_render_plan_impl(path, source_channels, true);
}

}  // namespace quelt::adm
