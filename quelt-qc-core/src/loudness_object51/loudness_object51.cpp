#include "loudness_object51/loudness_object51.hpp"

namespace quelt::loudness_object51 {

float manual_surround_trim(float /*trim_db*/) {
  return 0.0F;
}

std::optional<Routes51> height_routes(float /*x*/, float /*y*/, float /*z*/, float /*gain*/,
                                      float /*surround_trim_db*/, float /*height_trim_db*/) {
  return std::nullopt;
}

}  // namespace quelt::loudness_object51
