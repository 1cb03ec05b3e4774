// The stereo document: one section with the file's facts, its stereo-direct measurements and
// the predicted playback on each streaming platform.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "report/report.hpp"
#include "stereo_platforms/stereo_platforms.hpp"
#include "text/number.hpp"

namespace quelt::report {

// Handed to document() with the finished body. The footer's claim that no gain is applied holds
// because the gains below are printed as text and never reach any audio.
const Frame stereo_frame = {
    .title = "QUELT QC Stereo Report",
    .description = "Stereo loudness measurement and platform preview",
    .footer =
        "QUELT QC · measurement basis is listed next to every number · no encode · no gain "
        "applied · the master is never modified",
};

namespace {

using stereo_platforms::PlatformPreview;
using stereo_platforms::PreviewStatus;

// Keeps three states apart: an empty optional means the question has no answer for this platform
// and must not read as "no".
std::string_view answer_text(const std::optional<bool>& value) {
  if (!value) return "not applicable";
  return *value ? "yes" : "no";
}

// A delivery target is the one kind shown with a tolerance. Whatever else the variant holds falls
// through to "Normalization", a newly added alternative included.
std::string kind_text(const stereo_platforms::PlatformKind& kind) {
  if (const auto* target = std::get_if<stereo_platforms::DeliveryTarget>(&kind)) {
    return fmt::format("Delivery target (+/- {} LU)", text::format_fixed(target->tolerance_lu, 1));
  }
  return "Normalization";
}

// A missing gain is explained first, from the status. With a gain present, the two remarks are
// independent of each other, so both can follow the number.
std::string gain_text(const PlatformPreview& preview,
                      const stereo_platforms::StereoPlatform* known) {
  if (!preview.gain_db) {
    return preview.status == PreviewStatus::not_published ? "Not published" : "not measured";
  }
  std::string text = level_text(preview.gain_db, "dB", true);
  if (preview.gain_limited_by_true_peak) text += " (limited by the true peak ceiling)";
  // The null test has to come first, because `known` is dereferenced right after it. The remark is
  // limited to turned_up, since an unstated limit on positive gain has no bearing on a file that
  // is turned down.
  if (known != nullptr &&
      std::holds_alternative<stereo_platforms::Unpublished>(known->positive_gain_rule) &&
      preview.status == PreviewStatus::turned_up) {
    text += " (the platform does not say whether turning up is limited)";
  }
  return text;
}

// A predicted value wins. Without one the reasons are tried in order: a limiter acting on a raised
// file, then an unpublished rule, then a missing measurement.
std::string true_peak_after_text(const PlatformPreview& preview,
                                 const stereo_platforms::StereoPlatform* known) {
  if (preview.true_peak_after_dbtp) return level_text(preview.true_peak_after_dbtp, "dBTP");
  // A null `limiter` covers two cases at once: the platform id was not found, or its positive gain
  // rule is something other than a limiter.
  const auto* limiter = known != nullptr
                            ? std::get_if<stereo_platforms::Limiter>(&known->positive_gain_rule)
                            : nullptr;
  if (limiter != nullptr && preview.status == PreviewStatus::turned_up) {
    return fmt::format(
        "not predictable: the platform applies a limiter that engages at {} dB (sample values)",
        text::format_fixed(limiter->engage_db, 1));
  }
  return preview.status == PreviewStatus::not_published ? "Not published" : "not measured";
}

void append_platform(std::string& out, const PlatformPreview& preview) {
  // The preview does not carry the positive gain rule, so the platform is looked up by id. The
  // result may be null, which both helpers below accept.
  const stereo_platforms::StereoPlatform* known = stereo_platforms::by_id(preview.id);
  const std::string reference = preview.reference_lufs ? level_text(preview.reference_lufs, "LUFS")
                                                       : std::string("Not published");
  const std::string advice = preview.tp_advice_dbtp ? level_text(preview.tp_advice_dbtp, "dBTP")
                                                    : std::string("Not published");
  // The helpers return plain text and each string is escaped here exactly once. Escaping inside a
  // helper as well would escape the same text twice. Ten arguments fill eight cells, because the
  // first and the last cell hold two each.
  out += fmt::format(
      "      <tr><td>{}<br><span class=\"note\">{}</span></td><td>{}</td><td>{}</td><td>{}</td>"
      "<td>{}</td><td>{}</td><td>{}</td><td><span class=\"note\">{}<br>read {}</span></td>"
      "</tr>\n",
      esc(preview.name), esc(kind_text(preview.kind)), esc(reference),
      esc(gain_text(preview, known)), esc(true_peak_after_text(preview, known)), esc(advice),
      esc(answer_text(preview.master_tp_over_advice)), esc(answer_text(preview.within_tolerance)),
      esc(preview.source_url), esc(preview.verified_on));
}

}  // namespace

std::string render_stereo_html(const stereo::StereoReport& report, std::string_view generated) {
  // Already escaped, since it goes into the facts table and into each measurement row. It must not
  // pass through esc() again.
  const std::string basis = esc(report.basis);
  const std::filesystem::path folder = std::filesystem::path(report.path).parent_path();

  std::string body = "<section class=\"file\">\n";
  body += fmt::format("  <h2>{}</h2>\n", esc(report.file_name));
  body += "  <table class=\"facts\">\n";
  body += fmt::format(
      "    <tr><th>Format</th><td>WAV / BWF / W64</td><th>Channels</th><td>{}</td></tr>\n",
      report.channels);
  body += fmt::format(
      "    <tr><th>Sample rate</th><td>{} Hz</td><th>Bit depth</th><td>{}-bit</td></tr>\n",
      report.sample_rate, report.bit_depth);
  body += fmt::format(
      "    <tr><th>Duration</th><td>{} s</td><th>Measurement basis</th><td>{}</td></tr>\n",
      text::format_fixed(report.duration_s, 1), basis);
  body += "  </table>\n";
  body += "  <h3>Measurements</h3>\n  <table class=\"checks\">\n";
  body += "    <thead><tr><th>Measurement</th><th>Value</th><th>Basis</th></tr></thead>\n";
  body += "    <tbody>\n";
  // `value` is a reference into `report`, so the rows copy no optional and must not outlive it. A
  // measurement that is absent still gets its row, with level_text() supplying the words.
  const struct {
    std::string_view label;
    const std::optional<double>& value;
    std::string_view unit;
  } measurements[] = {
      {"Integrated loudness", report.integrated_lufs, "LUFS"},
      {"Loudness range", report.loudness_range_lu, "LU"},
      {"True peak", report.true_peak_dbtp, "dBTP"},
      {"Sample peak", report.sample_peak_dbfs, "dBFS"},
  };
  for (const auto& row : measurements) {
    body += fmt::format("      <tr><td>{}</td><td>{}</td><td>{}</td></tr>\n", row.label,
                        esc(level_text(row.value, row.unit)), basis);
  }
  body += "    </tbody>\n  </table>\n";
  // The folder is stripped from the raw note and escaping comes last, so note and folder are still
  // in the same form when strip_paths() sees them.
  body += fmt::format("  <p class=\"note\">{}</p>\n", esc(strip_paths(report.basis_note, folder)));

  body += "  <h3>Platform preview</h3>\n";
  body +=
      "  <p class=\"note\">Gain and true peak after are computed from the stereo-direct "
      "measurement above (ITU-R BS.1770-4, 4x oversampled true peak) and each platform's "
      "published rule. They are predictions, not measurements of the platform's output.</p>\n";
  body += "  <table class=\"checks\">\n";
  // These eight headings must stay in the order of the cells that append_platform() writes;
  // nothing but that order ties the two together.
  body +=
      "    <thead><tr><th>Platform</th><th>Reference</th><th>Gain</th><th>True peak after</th>"
      "<th>True peak advice</th><th>Master over advice</th><th>Within tolerance</th>"
      "<th>Source</th></tr></thead>\n";
  body += "    <tbody>\n";
  // With no previews the table keeps its heading row and has an empty body.
  for (const PlatformPreview& preview : report.platforms)
    append_platform(body, preview);
  body += "    </tbody>\n  </table>\n</section>\n";
  return document(stereo_frame, body, generated);
}

}  // namespace quelt::report
