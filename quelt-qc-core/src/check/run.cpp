#include "check/check.hpp"

namespace quelt::check {

CheckReport run(const spec::Spec& spec, const probe::QcProbe& /*probe*/,
                const std::optional<loudness::LoudnessReport>& /*loudness*/,
                const AuthInput& /*auth*/, const std::optional<lfe::LfeReport>& /*lfe*/,
                const std::optional<channel_stats::ChannelStats>& /*stats*/,
                std::optional<std::string_view> /*file_name*/, DamfPresence /*damf*/,
                const SyncInput& /*sync_input*/) {
  return CheckReport{.spec_id = std::string(spec.id), .spec_name = std::string(spec.name)};
}

std::string level_vs_limit(double /*value*/, double /*limit*/) {
  return {};
}

SilentScan silent_object_scan(const probe::QcProbe& /*probe*/,
                              const channel_stats::ChannelStats& /*stats*/) {
  return {};
}

std::string gb_floor(std::uint64_t /*bytes*/) {
  return {};
}

std::string orchard_note(std::uint64_t /*limit_bytes*/) {
  return {};
}

std::optional<std::string> file_size_note_with_plan(const spec::Spec& /*spec*/,
                                                    const probe::QcProbe& /*probe*/,
                                                    std::size_t /*removable*/,
                                                    std::size_t /*kept*/) {
  return std::nullopt;
}

}  // namespace quelt::check
