// The 7.1.4 render plan of an ADM BWF master: how every source channel reaches the 12 output
// columns. Each `chna` track that leads to a channel format is a bed channel (routed by its
// speaker label) or an object (panned), their routes add up to a static gain matrix, and the
// automation schedule adds one matrix per breakpoint for moving objects.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adm/axml.hpp"
#include "error/error.hpp"

namespace quelt::adm {

// The largest channel count a plan is built for.
inline constexpr std::uint32_t max_source_channels = 1024;

// One DirectSpeakers source channel.
struct BedChannel {
  std::string label;  // the speaker label or channel format name that gave its routes
  std::optional<Position> position;  // the channel format's first position
  std::optional<float> gain;         // the channel format's first gain; recorded, not applied
  std::uint64_t block_count = 0;
  std::uint32_t track_index = 0;  // 1-based chna track index
  bool unsupported_gain = false;  // the document has a gain the plan cannot apply
  bool operator==(const BedChannel&) const = default;
};

// A block reduced to what the 5.1 motion render reads.
struct AdmObjectBlock {
  std::optional<double> rtime;
  std::optional<double> duration;
  std::optional<double> interpolation_length;
  std::optional<Position> position;
  std::optional<float> gain;
  bool jump_position = false;
  bool cartesian = false;
  bool position_invalid = false;
  std::uint8_t axes_set = 0;
  bool operator==(const AdmObjectBlock&) const = default;
};

// One object source channel.
struct AdmObject {
  std::optional<double> first_duration;  // of the first block in document order
  std::string name;
  std::vector<AdmObjectBlock> blocks;  // document order; only in a measurement plan
  std::uint64_t block_count = 0;
  std::uint32_t track_index = 0;
  Position position{0, 1, 0};  // the first position
  float gain = 1;              // the first gain
  // Metadata the simple 5.1 object renders do not reproduce: left to the full render.
  bool complex = false;
  bool operator==(const AdmObject&) const = default;
};

// Each list in chna order.
struct AdmLayout {
  std::vector<BedChannel> beds;
  std::vector<AdmObject> objects;
  bool operator==(const AdmLayout&) const = default;
};

struct AdmVisualObject {
  std::string name;
  std::uint32_t track_index = 0;
  bool operator==(const AdmVisualObject&) const = default;
};

// The object map's data.
struct AdmVisualData {
  std::vector<AdmVisualObject> objects;  // one per AdmObject, same order
  std::vector<std::string> bed_labels;   // one per BedChannel, same order
  std::vector<double> times;  // the breakpoint times when dynamic, else the single time 0.0
  // Object o at time k: x, y, z from (k × objects + o) × 3.
  std::vector<float> positions;
  bool dynamic = false;
  bool operator==(const AdmVisualData&) const = default;
};

struct AdmRenderPlan {
  AdmLayout layout;
  // source_channels × 12: row r is chna track r + 1, column c at r × 12 + c; objects at their
  // first block.
  std::vector<float> static_matrix;
  std::vector<double> times;    // breakpoints, strictly increasing; empty when static
  std::vector<float> matrices;  // one source_channels × 12 matrix per breakpoint
  AdmVisualData visual;
  std::uint32_t source_channels = 0;
  bool dynamic = false;  // two or more breakpoints
  bool operator==(const AdmRenderPlan&) const = default;
};

// An error, no plan (not a WAVE file, no chna or axml, no classified track), or the plan.
using RenderPlanResult = std::expected<std::optional<AdmRenderPlan>, Error>;

// The plan for `source_channels` (the fmt chunk's count, at most 1024). Errors, without the path
// (the caller adds it where it shows one): the chunk reader's I/O text, "chna chunk is too small",
// "ADM axml is not UTF-8: {}", the XML parser's texts, "Unsupported ADM DirectSpeakers channel {}
// ({}); cannot determine bed routing", "ADM source channel count {} exceeds the supported maximum
// of {}" and "ADM automation schedule too large".
RenderPlanResult parse_render_plan(const std::filesystem::path& path,
                                   std::uint32_t source_channels);
// The same plan with every AdmObject.blocks filled.
RenderPlanResult parse_measurement_render_plan(const std::filesystem::path& path,
                                               std::uint32_t source_channels);
RenderPlanResult parse_render_plan_impl(const std::filesystem::path& path,
                                        std::uint32_t source_channels, bool keep_blocks);

// What the chunks of a file gave: the plan, or none, and then, for a file with both `chna` and
// `axml`, why: "the axml chunk is empty", "the chna chunk lists no tracks", "no chna track is a
// bed channel or an object the plan can place", "no chna track matches the axml" or "every chna
// track lies past the file's {} channels", the first that applies.
struct PlanReading {
  std::optional<AdmRenderPlan> plan{};
  std::string no_plan_reason{};  // empty with a plan, or without both chunks
};
// `parse_render_plan_impl` with the reason; the same errors.
std::expected<PlanReading, Error> read_render_plan(const std::filesystem::path& path,
                                                   std::uint32_t source_channels, bool keep_blocks);

}  // namespace quelt::adm
