// Moving point objects of the 5.1 loudness render: an object's ADM blocks checked and turned into
// a list of jumps, and the per-block gain matrices that follow each object's position through a
// 25 ms exponential smoother. The render interpolates from a block's start matrix to its end
// matrix across the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "adm/render_plan.hpp"

namespace quelt::loudness_motion51 {

// Where a moving object jumps to, from its start frame on.
struct MotionEvent {
  std::uint64_t start_frame = 0;
  double x = 0;
  double y = 0;
  double z = 0;
  bool operator==(const MotionEvent&) const = default;
};

struct SmoothedPosition {
  double x = 0;
  double y = 0;
  double z = 0;
  bool operator==(const SmoothedPosition&) const = default;
};

// One moving point object.
struct MotionObject {
  std::vector<MotionEvent> events;  // one per ADM block; start frames strictly increasing from 0
  std::uint32_t row = 0;            // source channel index, 0-based
  std::size_t cursor = 0;           // the current event
  SmoothedPosition smoothed;        // starts at the first event's position
  float gain = 1;                   // 0 or 1

  // The object's events when every block is a gapless, jump-positioned Cartesian block the 5.1
  // panner accepts, the later ones with an interpolation length of 1/192 s, covering exactly
  // `total_frames` at `sample_rate` (48000 or 96000) to within one sample; otherwise absent.
  static std::optional<MotionObject> prepare(const adm::AdmObject& object,
                                             std::uint64_t total_frames, std::uint32_t sample_rate);

  bool operator==(const MotionObject&) const = default;
};

// The gain matrices of a 5.1 render with moving objects, one pair per block of 512 frames
// (1024 at 96 kHz). State advances with the stream, so positions must not decrease.
class Motion51 {
 public:
  // Absent when `objects` is empty, the rate is not 48000 or 96000, or an object's row lies
  // outside `matrix` (source channels × 12).
  static std::optional<Motion51> create(std::vector<MotionObject> objects,
                                        std::span<const float> matrix, std::uint32_t sample_rate,
                                        float surround_trim_db, float height_trim_db);

  // Brings the matrices to the block that holds `position` (a frame index) and copies the
  // block's start and end matrices into `start` and `end`, each as large as the 5.1 matrix.
  void matrices(std::uint64_t position, std::span<float> start, std::span<float> end);

  std::uint64_t block_length() const { return block_length_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  const std::vector<MotionObject>& objects() const { return objects_; }

 private:
  Motion51(std::vector<MotionObject> objects, std::span<const float> matrix,
           std::uint32_t sample_rate, float surround_trim_db, float height_trim_db);

  std::optional<std::uint64_t> computed_block_;
  std::vector<MotionObject> objects_;
  std::vector<float> start_matrix_;
  std::vector<float> end_matrix_;
  std::uint64_t block_length_ = 512;
  float surround_trim_db_ = 0;
  float height_trim_db_ = 0;
  std::uint32_t sample_rate_ = 48000;
};

}  // namespace quelt::loudness_motion51
