#include "loudness_bed51/loudness_bed51.hpp"

namespace quelt::loudness_bed51 {

std::string normalise_bed_name(std::string_view label) {
  return std::string(label);
}

std::optional<BedRole> bed_role(std::string_view /*label*/) {
  return std::nullopt;
}

std::optional<Bed51Plan> prepare(const std::filesystem::path& /*path*/, const wav::WavInfo& /*wav*/,
                                 const adm::AdmRenderPlan& /*plan*/) {
  return std::nullopt;
}

std::optional<Bed51Plan> prepare_with(const dbmd::DbmdInfo& /*dbmd*/,
                                      const adm::AdmRenderPlan& /*plan*/,
                                      const wav::WavInfo& /*wav*/) {
  return std::nullopt;
}

}  // namespace quelt::loudness_bed51
