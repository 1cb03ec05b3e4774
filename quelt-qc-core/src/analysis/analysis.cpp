// The analysis pipeline: choice of kind, the passes in their fixed order with their warning
// lines, the check report and the refinement of its "File size" note.

#include "analysis/analysis.hpp"

namespace quelt::analysis {

std::string_view status_word(AuthenticityStatus status) {
  switch (status) {
    case AuthenticityStatus::not_requested:
      return "not_requested";
    case AuthenticityStatus::failed:
      return "failed";
    case AuthenticityStatus::not_measured:
      return "not_measured";
    case AuthenticityStatus::measured:
      return "measured";
  }
  internal_error("unknown authenticity status");
}

check::AuthInput Analysis::auth_input() const {
  switch (authenticity_status) {
    case AuthenticityStatus::not_requested:
      return check::AuthNotRequested{};
    case AuthenticityStatus::failed:
      return check::AuthFailed{.message = authenticity_error ? std::string_view(*authenticity_error)
                                                             : std::string_view()};
    case AuthenticityStatus::not_measured:
      return check::AuthNotMeasured{};
    case AuthenticityStatus::measured:
      if (!authenticity) return check::AuthNotMeasured{};
      return check::AuthMeasured{.report = std::cref(*authenticity)};
  }
  internal_error("unknown authenticity status");
}

void write_json(json::Writer& w, AuthenticityStatus status) { w.value(status_word(status)); }

void write_json(json::Writer& w, const Analysis& analysis) {
  w.begin_object().key("probe");
  probe::write_json(w, analysis.probe);
  json::write_optional(w, "channel_stats", analysis.channel_stats);
  json::write_optional(w, "loudness", analysis.loudness);
  json::write_optional(w, "authenticity", analysis.authenticity);
  w.key("authenticity_status");
  write_json(w, analysis.authenticity_status);
  if (analysis.authenticity_error) w.field("authenticity_error", *analysis.authenticity_error);
  json::write_optional(w, "lfe", analysis.lfe);
  json::write_optional(w, "sync", analysis.sync);
  json::write_optional(w, "report", analysis.report);
  w.end_object();
}

std::expected<Analysis, Error> analyze(const std::filesystem::path& /*path*/,
                                       const spec::Spec* /*spec*/, bool /*measure*/,
                                       bool /*authenticity*/, check::DamfPresence /*damf*/) {
  return std::unexpected(Error("analysis pipeline not built yet"));
}

std::expected<Analysis, Error> analyze_with_stereo(
    const std::filesystem::path& path, const spec::Spec* spec, bool measure, bool authenticity,
    check::DamfPresence damf, const std::optional<std::filesystem::path>& /*stereo_ref*/) {
  return analyze(path, spec, measure, authenticity, damf);
}

std::expected<RemovalCounts, Error> plan_silent_removal(
    const std::filesystem::path& /*path*/, const probe::QcProbe& /*probe*/,
    const channel_stats::ChannelStats& /*stats*/) {
  return std::unexpected(Error("silent-object strip planner not available"));
}

void refine_file_size_note(const std::filesystem::path& /*path*/, const spec::Spec& /*spec*/,
                           const probe::QcProbe& /*probe*/,
                           const std::optional<channel_stats::ChannelStats>& /*stats*/,
                           std::vector<check::CheckItem>& /*items*/,
                           const RemovalPlanner& /*planner*/) {}

}  // namespace quelt::analysis
