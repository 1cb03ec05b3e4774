#include "loudness_motion51/loudness_motion51.hpp"

namespace quelt::loudness_motion51 {

std::optional<MotionObject> MotionObject::prepare(const adm::AdmObject& /*object*/,
                                                  std::uint64_t /*total_frames*/,
                                                  std::uint32_t /*sample_rate*/) {
  return std::nullopt;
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

std::optional<Motion51> Motion51::create(std::vector<MotionObject> /*objects*/,
                                         std::span<const float> /*matrix*/,
                                         std::uint32_t /*sample_rate*/, float /*surround_trim_db*/,
                                         float /*height_trim_db*/) {
  return std::nullopt;
}

void Motion51::matrices(std::uint64_t /*position*/, std::span<float> /*start*/,
                        std::span<float> /*end*/) {}

}  // namespace quelt::loudness_motion51
