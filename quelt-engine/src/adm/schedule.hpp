// The automation schedule of a render plan: the blocks of every object turned into keyframes,
// a strictly increasing list of breakpoint times (refined where objects move, within a point
// budget) and one source × 12 gain matrix per breakpoint, which the renderers interpolate
// linearly. Each object's position is also sampled at every breakpoint for the object map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adm/axml.hpp"
#include "adm/routing.hpp"
#include "error/error.hpp"

namespace quelt::adm {

// A bed channel as the schedule sees it: fixed routes into the row of its track.
struct ScheduleBed {
  std::uint32_t track_index = 0;
  RouteList routes;
};

// An object as the schedule sees it. `blocks` (document order) must outlive the call.
struct ScheduleObject {
  std::uint32_t track_index = 0;
  std::span<const AdmBlock> blocks;
  Position position{0, 1, 0};  // the object's own, for blocks that give none
  float gain = 1;
};

// The state of one object at one instant.
struct ObjectKeyframe {
  BlockRenderMeta meta;
  double time = 0;  // seconds from the start of the programme
  Position position;
  float gain = 1;
  bool operator==(const ObjectKeyframe&) const = default;
};

// What an object is doing at some time: the keyframes interpolated.
struct ObjectState {
  BlockRenderMeta meta;
  Position position{0, 1, 0};
  float gain = 1;
  bool operator==(const ObjectState&) const = default;
};

struct Schedule {
  std::vector<double> times;    // breakpoints, strictly increasing; empty when static
  std::vector<float> matrices;  // source_channels × 12 per breakpoint, in time order
  bool dynamic = false;         // two or more breakpoints
  // For each visual time (the breakpoints when dynamic, else 0.0), each object's x, y, z.
  std::vector<float> positions;
};

// The schedule's memory bound: the matrices and positions of the largest schedule that
// refinement can produce (40,000 breakpoints of 1,024 channels and as many objects), about
// 2.5 GB. A master with 40,000 or more block times is used unrefined, so its size follows the
// file; past this bound the plan fails instead of exhausting the machine.
inline constexpr std::uint64_t max_schedule_bytes =
    std::uint64_t{40'000} * 1024 * (output_columns + 3) * sizeof(float);

inline constexpr std::string_view schedule_too_large = "ADM automation schedule too large";

// The schedule of a plan's beds and objects. Fails only with "ADM automation schedule too
// large", when its keyframes or its kept matrices and positions would pass `max_bytes`.
std::expected<Schedule, Error> build_schedule(std::span<const ScheduleBed> beds,
                                              std::span<const ScheduleObject> objects,
                                              std::uint32_t source_channels,
                                              std::uint64_t max_bytes = max_schedule_bytes);

// One object's keyframes, sorted by time (stable): the first block at time 0, then an old and a
// new keyframe per later block (a glide over its duration, a jump over its interpolation
// length, or an instant jump prepared 1e-6 s early).
std::vector<ObjectKeyframe> object_keyframes(const ScheduleObject& object);

// Every keyframe time, sorted and merged within 1e-9 s; the single time 0.0 when there are none.
std::vector<double> breakpoint_times(std::span<const std::vector<ObjectKeyframe>> keyframes);

// The keyframes at time t: linear interpolation of position and gain in f32, with the meta of
// the keyframe before t. No keyframes give (0, 1, 0) at gain 1.
ObjectState evaluate_keyframes(std::span<const ObjectKeyframe> keyframes, double t);

// For each interval between consecutive times: whether some object moves by more than 1e-6 on
// some coordinate from its start to its end.
std::vector<bool> moving_intervals(std::span<const double> times,
                                   std::span<const std::vector<ObjectKeyframe>> keyframes);

// The times with sub-steps a + s, a + s + s, … inserted into every moving interval (a, b) that is
// wider than the step; insertion stops once the list holds 320,000 times. Every input time stays.
std::vector<double> subdivide_pass(std::span<const double> times, const std::vector<bool>& moving,
                                   double step);

}  // namespace quelt::adm
