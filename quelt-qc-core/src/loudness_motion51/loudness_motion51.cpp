/*
 * Turns an object's ADM blocks into a checked list of jump targets, then follows them with gain
 * matrices computed one render block at a time. `MotionObject::prepare` refuses the whole object
 * at the first block that breaks a rule, so `matrices` can work without checking positions again.
 * `create` ties the prepared objects to rows of the static matrix, and `matrices` rewrites only
 * those rows. Cursor, smoothed position and last end matrix carry over between calls, so blocks
 * have to be requested in stream order.
 */
#include "loudness_motion51/loudness_motion51.hpp"

#include <algorithm>
#include <cmath>

#include "loudness_object51/loudness_object51.hpp"

namespace quelt::loudness_motion51 {
namespace {

// The interpolation length every block after the first carries: 1/192 s.
constexpr double block_interpolation_secs = 0.005208333333333333;
// The smoother's time constant, negated: e = exp(block length / (rate × −0.025)).
constexpr double smoothing_secs = -0.025;

bool is_render_rate(std::uint32_t rate) {
  return rate == 48000 || rate == 96000;
}

bool is_unit_gain(float gain) {
  return gain == 0.0F || gain == 1.0F;
}

// The values of a block that can be played as one step of a jump path.
struct CheckedBlock {
  double rtime = 0;
  double duration = 0;
  double interpolation = 0;
  adm::Position position;
};

// Absent when a value is missing, out of range, or the panner refuses the position.
std::optional<CheckedBlock> check_block(const adm::AdmObjectBlock& b, float object_gain) {
  if (!b.rtime || !b.duration || !b.interpolation_length || !b.position) return std::nullopt;
  // Only x and y must be given explicitly; z is not tested here.
  const bool has_xy = (b.axes_set & adm::axis_x) != 0 && (b.axes_set & adm::axis_y) != 0;
  if (!b.cartesian || !has_xy || b.position_invalid || !b.jump_position) return std::nullopt;
  // A missing block gain counts as 1, so an object with gain 0 needs an explicit 0 in each block.
  // One gain then serves the whole motion.
  if (b.gain.value_or(1.0F) != object_gain) return std::nullopt;
  const double rtime = *b.rtime;
  const double duration = *b.duration;
  const double interpolation = *b.interpolation_length;
  if (!std::isfinite(rtime) || !std::isfinite(duration) || !std::isfinite(interpolation))
    return std::nullopt;
  if (!(rtime >= 0.0) || !(duration > 0.0)) return std::nullopt;
  const adm::Position p = *b.position;
  // Only acceptance matters here, so zero trims will do; `matrices` computes the real routes with
  // the master's trims.
  if (!loudness_object51::height_routes(p.x, p.y, p.z, object_gain, 0.0F, 0.0F))
    return std::nullopt;
  return CheckedBlock{
      .rtime = rtime, .duration = duration, .interpolation = interpolation, .position = p};
}

}  // namespace

std::optional<MotionObject> MotionObject::prepare(const adm::AdmObject& object,
                                                  std::uint64_t total_frames,
                                                  std::uint32_t sample_rate) {
  if (!is_render_rate(sample_rate) || object.complex || object.blocks.size() <= 1 ||
      !is_unit_gain(object.gain))
    return std::nullopt;
  const double rate = sample_rate;
  const double one_sample = 1.0 / rate;

  MotionObject motion;
  motion.events.reserve(object.blocks.size());
  double end_secs = 0;
  for (const auto& block : object.blocks) {
    const auto b = check_block(block, object.gain);
    if (!b) return std::nullopt;
    if (motion.events.empty()) {
      // The first block has to start at time zero and jump without interpolation, each to within
      // one sample.
      if (std::abs(b->rtime) > one_sample || std::abs(b->interpolation) > one_sample)
        return std::nullopt;
    } else {
      if (!(std::abs(b->rtime - end_secs) <= one_sample) ||
          !(std::abs(b->interpolation - block_interpolation_secs) <= one_sample))
        return std::nullopt;
    }
    const double start = std::round(b->rtime * rate);  // half away from zero
    // Compared as a double first, because converting a value too large for the integer type is
    // undefined.
    if (!(start < static_cast<double>(total_frames))) return std::nullopt;
    const auto start_frame = static_cast<std::uint64_t>(start);
    // Checked again in integers, since a very large `total_frames` can round up when converted to
    // double.
    if (start_frame >= total_frames) return std::nullopt;
    // Very short blocks can round to the same frame: starts at 100.6 and 101.4 samples both give
    // 101, and the object is refused.
    if (!motion.events.empty() && start_frame <= motion.events.back().start_frame)
      return std::nullopt;
    motion.events.push_back(
        {.start_frame = start_frame, .x = b->position.x, .y = b->position.y, .z = b->position.z});
    end_secs = b->rtime + b->duration;
  }
  // A start 0.6 samples late passes the one-sample tolerance but rounds to frame 1, which is
  // refused here.
  if (motion.events.front().start_frame != 0) return std::nullopt;
  if (!(std::abs(end_secs - static_cast<double>(total_frames) / rate) <= one_sample))
    return std::nullopt;
  if (object.track_index < 1) return std::nullopt;
  motion.row = object.track_index - 1;
  motion.cursor = 0;
  const MotionEvent& first = motion.events.front();
  motion.smoothed = {.x = first.x, .y = first.y, .z = first.z};
  motion.gain = object.gain;
  return motion;
}

Motion51::Motion51(std::vector<MotionObject> objects, std::span<const float> matrix,
                   std::uint32_t sample_rate, float surround_trim_db, float height_trim_db)
    : objects_(std::move(objects)),
      start_matrix_(matrix.begin(), matrix.end()),
      end_matrix_(matrix.begin(), matrix.end()),
      block_length_(sample_rate / 48000 * 512),
      surround_trim_db_(surround_trim_db),
      height_trim_db_(height_trim_db),
      sample_rate_(sample_rate) {}

std::optional<Motion51> Motion51::create(std::vector<MotionObject> objects,
                                         std::span<const float> matrix, std::uint32_t sample_rate,
                                         float surround_trim_db, float height_trim_db) {
  if (objects.empty() || !is_render_rate(sample_rate)) return std::nullopt;
  const std::size_t rows = matrix.size() / adm::output_columns;
  for (const auto& o : objects) {
    // `matrices` indexes the row and the current event unchecked, so both must exist.
    if (o.row >= rows || o.events.empty()) return std::nullopt;
  }
  return Motion51(std::move(objects), matrix, sample_rate, surround_trim_db, height_trim_db);
}

void Motion51::matrices(std::uint64_t position, std::span<float> start, std::span<float> end) {
  const std::uint64_t block = position / block_length_;
  // Empty before the first call, so that call always computes; further calls within the same block
  // only copy.
  if (computed_block_ != block) {
    // The previous end becomes the new start, which keeps gains continuous across the block
    // boundary.
    start_matrix_ = end_matrix_;
    // At both rates e = exp(-0.4267), about 0.653. The smoother takes one step per newly requested
    // block, even if blocks were skipped.
    const double e = std::exp(static_cast<double>(block_length_) /
                              (static_cast<double>(sample_rate_) * smoothing_secs));
    const std::uint64_t block_end = (block + 1) * block_length_;
    for (auto& o : objects_) {
      // An event anywhere inside the block already steers its end matrix: with 512-frame blocks, a
      // jump at frame 700 acts in block 1, one at 1024 waits for block 2.
      while (o.cursor + 1 < o.events.size() && o.events[o.cursor + 1].start_frame < block_end)
        ++o.cursor;
      const MotionEvent& target = o.events[o.cursor];
      SmoothedPosition& p = o.smoothed;
      // Going from 0 to a target of 1 gives about 0.347 after one block and 0.574 after two.
      p.x = target.x + (p.x - target.x) * e;
      p.y = target.y + (p.y - target.y) * e;
      p.z = target.z + (p.z - target.z) * e;
      const auto row = end_matrix_.begin() +
                       static_cast<std::ptrdiff_t>(std::size_t{o.row} * adm::output_columns);
      // The routes cover five columns, so the rest stay zero, and a refused position leaves the
      // row silent.
      std::fill_n(row, adm::output_columns, 0.0F);
      const auto routes = loudness_object51::height_routes(
          static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), o.gain,
          surround_trim_db_, height_trim_db_);
      if (routes) {
        for (const auto& r : *routes)
          row[r.column] = r.gain;
      }
    }
    computed_block_ = block;
  }
  std::copy_n(start_matrix_.begin(), std::min(start.size(), start_matrix_.size()), start.begin());
  std::copy_n(end_matrix_.begin(), std::min(end.size(), end_matrix_.size()), end.begin());
}

}  // namespace quelt::loudness_motion51
