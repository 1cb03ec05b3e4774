#include "adm/schedule.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <utility>

namespace quelt::adm {
namespace {

constexpr double time_tolerance = 1e-9;  // merging, spans, durations counted as zero
constexpr double jump_lead = 1e-6;       // an instant jump is prepared this early
constexpr double sub_step = 0.05;
constexpr std::size_t point_budget = 40'000;
constexpr double coarsening = 1.2;
constexpr int retries = 8;
constexpr std::size_t insertion_cap = 320'000;
constexpr float movement_threshold = 1e-6F;

ObjectState state_of(const ObjectKeyframe& k) {
  return {.meta = k.meta, .position = k.position, .gain = k.gain};
}

float lerp(float a, float b, float w) {
  return a + (b - a) * w;
}

// Keyframe a up to keyframe b at time t: the weight in f64, taken as f32, and the meta of a.
ObjectState between(const ObjectKeyframe& a, const ObjectKeyframe& b, double t) {
  double w = (t - a.time) / std::fmax(b.time - a.time, time_tolerance);
  if (w < 0) w = 0;
  if (w > 1) w = 1;
  const auto wf = static_cast<float>(w);
  return {.meta = a.meta,
          .position = {lerp(a.position.x, b.position.x, wf), lerp(a.position.y, b.position.y, wf),
                       lerp(a.position.z, b.position.z, wf)},
          .gain = lerp(a.gain, b.gain, wf)};
}

// evaluate_keyframes at increasing times, walking forward through the keyframes instead of
// searching them: the same keyframe pair, found in constant time per breakpoint.
class KeyframeWalk {
 public:
  explicit KeyframeWalk(std::span<const ObjectKeyframe> keyframes) : k_(keyframes) {}

  ObjectState at(double t) {
    if (k_.empty()) return {};
    if (t <= k_.front().time) return state_of(k_.front());
    if (t >= k_.back().time) return state_of(k_.back());
    while (next_ < k_.size() && k_[next_].time < t)
      ++next_;
    if (next_ == 0 || next_ == k_.size()) return state_of(k_.front());
    return between(k_[next_ - 1], k_[next_], t);
  }

 private:
  std::span<const ObjectKeyframe> k_;
  std::size_t next_ = 0;
};

bool moved(const Position& a, const Position& b) {
  return std::fabs(a.x - b.x) > movement_threshold || std::fabs(a.y - b.y) > movement_threshold ||
         std::fabs(a.z - b.z) > movement_threshold;
}

// Bit equality: the router is a function of its input bits, and -0 and 0 (or two NaNs) may
// route differently or alike, which value comparison cannot tell.
bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
bool same_bits(const std::optional<float>& a, const std::optional<float>& b) {
  return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}
bool same_router_input(const ObjectState& a, const ObjectState& b) {
  return same_bits(a.position.x, b.position.x) && same_bits(a.position.y, b.position.y) &&
         same_bits(a.position.z, b.position.z) && same_bits(a.gain, b.gain) &&
         same_bits(a.meta.max_distance, b.meta.max_distance) &&
         same_bits(a.meta.divergence, b.meta.divergence) &&
         same_bits(a.meta.azimuth_range, b.meta.azimuth_range) &&
         a.meta.excluded == b.meta.excluded && a.meta.channel_lock == b.meta.channel_lock;
}

// Refinement against the point budget. Every attempt starts again from the unrefined times with
// a step grown by the overshoot, rather than thinning a dense list.
std::vector<double> refine(std::vector<double> raw,
                           std::span<const std::vector<ObjectKeyframe>> keyframes) {
  const std::vector<bool> moving = moving_intervals(raw, keyframes);
  std::vector<double> refined = subdivide_pass(raw, moving, sub_step);
  if (refined.size() <= point_budget) return refined;
  const auto growth = [](std::size_t m) {
    return static_cast<double>(m) / static_cast<double>(point_budget) * coarsening;
  };
  double step = sub_step * growth(refined.size());
  for (int attempt = 0; attempt < retries && std::isfinite(step) && step > 0; ++attempt) {
    refined = subdivide_pass(raw, moving, step);
    if (refined.size() <= point_budget) return refined;
    step = step * growth(refined.size());
  }
  return raw;
}

struct Frame {
  std::vector<float> matrix;
  std::vector<float> positions;
};

// The kept frames, in the plan's flat layout. Room for every breakpoint (within the memory
// bound) is set aside once, so the matrices are never copied while they grow; when the removal
// of redundant breakpoints left most of it unused, the rest is given back at the end.
class FrameStore {
 public:
  FrameStore(std::size_t breakpoints, std::size_t matrix_size, std::size_t position_size,
             std::uint64_t max_bytes) {
    const std::uint64_t frame_bytes = (matrix_size + position_size) * sizeof(float);
    max_frames_ = frame_bytes == 0 ? UINT64_MAX : max_bytes / frame_bytes;
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(breakpoints, max_frames_));
    s_.times.reserve(room);
    s_.matrices.reserve(room * matrix_size);
    s_.positions.reserve(room * position_size);
  }

  // False when one more frame would pass the memory bound.
  bool append(double time, const Frame& frame) {
    if (s_.times.size() + 1 > max_frames_) return false;
    s_.times.push_back(time);
    s_.matrices.insert(s_.matrices.end(), frame.matrix.begin(), frame.matrix.end());
    s_.positions.insert(s_.positions.end(), frame.positions.begin(), frame.positions.end());
    return true;
  }

  Schedule finish() && {
    if (s_.times.size() < s_.times.capacity() / 2) {
      s_.times.shrink_to_fit();
      s_.matrices.shrink_to_fit();
      s_.positions.shrink_to_fit();
    }
    s_.dynamic = true;
    return std::move(s_);
  }

 private:
  std::uint64_t max_frames_ = 0;
  Schedule s_;
};

}  // namespace

std::vector<ObjectKeyframe> object_keyframes(const ScheduleObject& object) {
  std::vector<ObjectKeyframe> out;
  if (object.blocks.empty()) {
    out.push_back({.meta = {}, .time = 0, .position = object.position, .gain = object.gain});
    return out;
  }
  std::vector<const AdmBlock*> sorted;
  sorted.reserve(object.blocks.size());
  for (const auto& b : object.blocks)
    sorted.push_back(&b);
  std::stable_sort(sorted.begin(), sorted.end(), [](const AdmBlock* a, const AdmBlock* b) {
    return a->rtime.value_or(0.0) < b->rtime.value_or(0.0);
  });

  out.reserve(2 * sorted.size() - 1);
  const AdmBlock& first = *sorted.front();
  Position p = first.position.value_or(object.position);
  float q = first.gain.value_or(object.gain);
  out.push_back({.meta = block_render_meta(first), .time = 0, .position = p, .gain = q});
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const AdmBlock& b = *sorted[i];
    const double t0 = b.rtime.value_or(0.0);
    const Position next_position = b.position.value_or(p);
    const float next_gain = b.gain.value_or(q);
    const BlockRenderMeta meta = block_render_meta(b);
    double old_time = t0;
    double new_time = t0;
    if (b.jump_position) {
      const double length = b.interpolation_length.value_or(0.0);
      if (length > time_tolerance) {
        new_time = t0 + length;
      } else {
        old_time = std::fmax(t0 - jump_lead, 0.0);
      }
    } else if (const double d = b.duration.value_or(0.0); d > time_tolerance) {
      new_time = t0 + d;
    }
    out.push_back({.meta = meta, .time = old_time, .position = p, .gain = q});
    out.push_back({.meta = meta, .time = new_time, .position = next_position, .gain = next_gain});
    p = next_position;
    q = next_gain;
  }
  std::stable_sort(out.begin(), out.end(), [](const ObjectKeyframe& a, const ObjectKeyframe& b) {
    return a.time < b.time;
  });
  return out;
}

std::vector<double> breakpoint_times(std::span<const std::vector<ObjectKeyframe>> keyframes) {
  std::vector<double> all;
  std::size_t count = 0;
  for (const auto& list : keyframes)
    count += list.size();
  all.reserve(count);
  for (const auto& list : keyframes)
    for (const auto& k : list)
      all.push_back(k.time);
  std::stable_sort(all.begin(), all.end());

  std::vector<double> merged;
  for (const double t : all)
    if (merged.empty() || !(std::fabs(t - merged.back()) < time_tolerance)) merged.push_back(t);
  if (merged.empty()) merged.push_back(0.0);

  std::vector<double> out;
  out.reserve(merged.size());
  for (const double t : merged)
    if (out.empty() || t > out.back() + time_tolerance) out.push_back(t);
  return out;
}

ObjectState evaluate_keyframes(std::span<const ObjectKeyframe> keyframes, double t) {
  if (keyframes.empty()) return {};
  if (t <= keyframes.front().time) return state_of(keyframes.front());
  if (t >= keyframes.back().time) return state_of(keyframes.back());
  const auto at = std::lower_bound(keyframes.begin(), keyframes.end(), t,
                                   [](const ObjectKeyframe& k, double v) { return k.time < v; });
  // Only a NaN time gets here without a keyframe on either side.
  if (at == keyframes.begin() || at == keyframes.end()) return state_of(keyframes.front());
  return between(*(at - 1), *at, t);
}

std::vector<bool> moving_intervals(std::span<const double> times,
                                   std::span<const std::vector<ObjectKeyframe>> keyframes) {
  std::vector<bool> out;
  if (times.size() < 2) return out;
  out.reserve(times.size() - 1);
  std::vector<KeyframeWalk> walks(keyframes.begin(), keyframes.end());
  std::vector<Position> at_a(keyframes.size());
  std::vector<Position> at_b(keyframes.size());
  for (std::size_t o = 0; o < keyframes.size(); ++o)
    at_a[o] = walks[o].at(times[0]).position;
  for (std::size_t i = 1; i < times.size(); ++i) {
    bool moving = false;
    for (std::size_t o = 0; o < keyframes.size(); ++o) {
      at_b[o] = walks[o].at(times[i]).position;
      moving = moving || moved(at_a[o], at_b[o]);
    }
    out.push_back(moving);
    std::swap(at_a, at_b);
  }
  return out;
}

std::vector<double> subdivide_pass(std::span<const double> times, const std::vector<bool>& moving,
                                   double step) {
  std::vector<double> out;
  if (times.empty()) return out;
  out.reserve(times.size());
  out.push_back(times[0]);
  const bool usable_step = std::isnormal(step) && step > 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const double a = times[i - 1];
    const double b = times[i];
    if (usable_step && i - 1 < moving.size() && moving[i - 1] && std::isfinite(a) &&
        std::isfinite(b) && step < b - a) {
      // Repeated addition, not a + k·s: the sub-steps are the values a renderer reproduces by
      // stepping.
      for (double v = a + step; v < b - time_tolerance && out.size() < insertion_cap; v += step)
        out.push_back(v);
    }
    out.push_back(b);
  }
  return out;
}

namespace {

std::unexpected<Error> too_large() {
  return std::unexpected(Error(std::string(schedule_too_large)));
}

std::expected<Schedule, Error> build(std::span<const ScheduleBed> beds,
                                     std::span<const ScheduleObject> objects,
                                     std::uint32_t source_channels, std::uint64_t max_bytes) {
  // Keyframes follow the blocks, but several chna entries may share one channel format's
  // blocks, so their number is bounded before anything is set aside for them.
  std::uint64_t keyframe_count = 0;
  for (const auto& o : objects)
    keyframe_count += o.blocks.empty() ? 1 : 2 * std::uint64_t{o.blocks.size()} - 1;
  if (keyframe_count > max_bytes / (sizeof(ObjectKeyframe) + sizeof(double))) return too_large();

  std::vector<std::vector<ObjectKeyframe>> keyframes;
  keyframes.reserve(objects.size());
  for (const auto& o : objects)
    keyframes.push_back(object_keyframes(o));
  std::vector<double> times = breakpoint_times(keyframes);

  const std::size_t position_size = objects.size() * 3;
  if (times.size() < 2) {
    Schedule s;
    s.positions.reserve(position_size);
    for (const auto& k : keyframes) {
      const Position p = evaluate_keyframes(k, 0.0).position;
      s.positions.insert(s.positions.end(), {p.x, p.y, p.z});
    }
    return s;
  }
  if (times.size() < point_budget) times = refine(std::move(times), keyframes);

  const std::size_t matrix_size = std::size_t{source_channels} * output_columns;
  std::vector<float> bed_matrix(matrix_size, 0.0F);
  for (const auto& bed : beds)
    write_routes(bed_matrix, source_channels, bed.track_index, bed.routes);

  // An object holds still between most breakpoints; its routes are panned again only when
  // what the router reads has changed.
  struct LastRoutes {
    ObjectState input;
    RouteList routes;
    bool valid = false;
  };
  std::vector<LastRoutes> last(objects.size());
  std::vector<KeyframeWalk> walks(keyframes.begin(), keyframes.end());
  const auto compute = [&](double t, Frame& frame) {
    frame.matrix = bed_matrix;
    frame.positions.resize(position_size);
    for (std::size_t o = 0; o < objects.size(); ++o) {
      const ObjectState s = walks[o].at(t);
      LastRoutes& l = last[o];
      if (!l.valid || !same_router_input(l.input, s)) {
        l.routes = object_routes_with_meta(s.position, s.meta, s.gain);
        l.input = s;
        l.valid = true;
      }
      write_routes(frame.matrix, source_channels, objects[o].track_index, l.routes);
      frame.positions[3 * o] = s.position.x;
      frame.positions[3 * o + 1] = s.position.y;
      frame.positions[3 * o + 2] = s.position.z;
    }
  };

  // An inner breakpoint whose matrix equals both unreduced neighbours adds nothing to a linear
  // interpolation and is dropped; a window of three frames decides it, so only kept frames are
  // stored. Vector comparison is element-wise ==, so a NaN counts as different.
  FrameStore store(times.size(), matrix_size, position_size, max_bytes);
  Frame previous;
  Frame current;
  Frame next;
  compute(times[0], current);
  if (!store.append(times[0], current)) return too_large();
  compute(times[1], next);
  for (std::size_t i = 1; i + 1 < times.size(); ++i) {
    std::swap(previous, current);
    std::swap(current, next);
    compute(times[i + 1], next);
    if (current.matrix != previous.matrix || current.matrix != next.matrix) {
      if (!store.append(times[i], current)) return too_large();
    }
  }
  if (!store.append(times.back(), next)) return too_large();
  return std::move(store).finish();
}

}  // namespace

std::expected<Schedule, Error> build_schedule(std::span<const ScheduleBed> beds,
                                              std::span<const ScheduleObject> objects,
                                              std::uint32_t source_channels,
                                              std::uint64_t max_bytes) {
  // Within the bound, memory can still run out on a small machine: that too is a plan that
  // cannot be built, not a crash.
  try {
    return build(beds, objects, source_channels, max_bytes);
  } catch (const std::bad_alloc&) {
    return too_large();
  }
}

}  // namespace quelt::adm
