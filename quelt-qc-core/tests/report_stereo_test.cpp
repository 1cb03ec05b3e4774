/*
 * Checks the HTML page that render_stereo_html writes for one stereo master: its facts, its
 * measurements and a table that predicts what each streaming platform will do to it. The platform
 * rows come from stereo_platforms, either computed from a loudness and a true peak or marked as
 * not measurable, and are placed in a StereoReport that is rendered with a given time stamp. The
 * first test pins the whole page and uses platform_row() to assemble the expected table; the
 * second renders one platform at a time and compares only the cells that depend on its status and
 * gain rule.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report.hpp"
#include "stereo/stereo.hpp"
#include "stereo_platforms/stereo_platforms.hpp"

namespace quelt::report {
namespace {

using stereo_platforms::PlatformPreview;
using stereo_platforms::PreviewStatus;

// One platform line of the table, the texts already escaped.
std::string platform_row(const PlatformPreview& preview, std::string_view name,
                         std::string_view kind, std::string_view reference, std::string_view gain,
                         std::string_view after, std::string_view advice, std::string_view over,
                         std::string_view within, std::string_view source) {
  // The date comes straight from the preview, but the source address is a separate argument
  // because the caller must pass it escaped. The string_view arguments are turned into std::string
  // since operator+ does not join the two types here.
  return "      <tr><td>" + std::string(name) + "<br><span class=\"note\">" + std::string(kind) +
         "</span></td><td>" + std::string(reference) + "</td><td>" + std::string(gain) +
         "</td><td>" + std::string(after) + "</td><td>" + std::string(advice) + "</td><td>" +
         std::string(over) + "</td><td>" + std::string(within) + "</td><td><span class=\"note\">" +
         std::string(source) + "<br>read " + preview.verified_on + "</span></td></tr>\n";
}

// The stamp, the file name, the basis note and one platform carry markup characters, so the page
// also shows that each of these texts is escaped.
TEST(ReportStereoHtml, WritesTheWholeDocument) {
  // The eight platforms for a master of -20 LUFS and -3 dBTP, then two rows the measurement
  // never gives together with them: a platform without a measurement, and one the compiled
  // table does not know.
  std::vector<PlatformPreview> platforms = stereo_platforms::preview_all(-20.0, -3.0);
  // The result of by_id is dereferenced unchecked, so the id has to exist in the compiled table.
  platforms.push_back(stereo_platforms::preview_not_measurable(*stereo_platforms::by_id("deezer")));
  // This row has a gain but no true peak after it and no advice. The page must then write "not
  // measured" and "Not published" instead of a number.
  platforms.push_back(PlatformPreview{.id = "label-x",
                                      .name = "Label & <Co>",
                                      .reference_lufs = -12.0,
                                      .gain_db = 8.0,
                                      .positive_gain_rule = stereo_platforms::Limiter{},
                                      .status = PreviewStatus::turned_up,
                                      .source_url = "example.org/a?b=<c>&d",
                                      .verified_on = "2026-01-02"});
  // The true peak is left out on purpose of the row that must read "not measured". The range of
  // 6.25 LU prints as 6.2, because the tie is exact in binary and rounds to the even digit, while
  // 185.26 s prints as 185.3. The basis note holds the file's own path, with spaces in it, and a
  // foreign path; both must shrink to the file name.
  const stereo::StereoReport report{
      .path = "/masters/A&B <1>/Song \"x\" & <y>.wav",
      .file_name = "Song \"x\" & <y>.wav",
      .channels = 2,
      .sample_rate = 48000,
      .bit_depth = 24,
      .duration_s = 185.26,
      .integrated_lufs = -20.04,
      .loudness_range_lu = 6.25,
      .sample_peak_dbfs = -3.5,
      .basis_note = "Measured on /masters/A&B <1>/Song \"x\" & <y>.wav beside /elsewhere/y.wav",
      .platforms = platforms};

  const auto& p = platforms;
  const std::string normalization = "Normalization";
  const std::string unpublished = " (the platform does not say whether turning up is limited)";
  // Spotify Normal would need +6 dB to reach -14 LUFS, but from a true peak of -3 only +2 dB fits
  // below the ceiling of -1 dBTP. The loud mode takes its full +9 dB through a limiter, so no peak
  // is predicted. Apple Podcasts gets +4 dB, which lifts the peak to 1.0 dBTP, and a master 4 LU
  // away is outside its tolerance of 1 LU.
  std::string rows =
      platform_row(p[0], "Spotify (Normal, default)", normalization, "-14.0 LUFS",
                   "+2.0 dB (limited by the true peak ceiling)", "-1.0 dBTP", "-1.0 dBTP", "no",
                   "not applicable", p[0].source_url) +
      platform_row(p[1], "Spotify (Loud)", normalization, "-11.0 LUFS", "+9.0 dB",
                   "not predictable: the platform applies a limiter that engages at -1.0 dB "
                   "(sample values)",
                   "-1.0 dBTP", "no", "not applicable", p[1].source_url) +
      platform_row(p[2], "Spotify (Quiet)", normalization, "-19.0 LUFS", "+1.0 dB" + unpublished,
                   "-2.0 dBTP", "-1.0 dBTP", "no", "not applicable", p[2].source_url) +
      platform_row(p[3], "Apple Podcasts", "Delivery target (+/- 1.0 LU)", "-16.0 LUFS",
                   "+4.0 dB" + unpublished, "1.0 dBTP", "-1.0 dBTP", "no", "no", p[3].source_url);
  // These four platforms publish no reference, so nothing can be computed from the measurement.
  // Their names go in unescaped, which matches only while they hold no ampersand or angle bracket.
  // The indexes rely on the order in which preview_all returns the platforms.
  for (std::size_t i = 4; i < 8; ++i) {
    rows += platform_row(p[i], p[i].name, normalization, "Not published", "Not published",
                         "Not published", "Not published", "not applicable", "not applicable",
                         p[i].source_url);
  }
  // The missing measurement shows in the gain and peak cells, whereas the reference stays "Not
  // published" because that does not depend on the master.
  rows +=
      platform_row(p[8], "Deezer", normalization, "Not published", "not measured", "not measured",
                   "Not published", "not applicable", "not applicable", p[8].source_url);
  rows += platform_row(p[9], "Label &amp; &lt;Co&gt;", normalization, "-12.0 LUFS", "+8.0 dB",
                       "not measured", "Not published", "not applicable", "not applicable",
                       "example.org/a?b=&lt;c&gt;&amp;d");

  const std::string expected =
      std::string(
          "<!doctype html>\n"
          "<html lang=\"en\">\n"
          "<head>\n"
          "<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<title>QUELT QC Stereo Report</title>\n"
          "<style>") +
      std::string(style_sheet) +
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<header>\n"
      "  <h1>QUELT QC Stereo Report</h1>\n"
      "  <p class=\"meta\">Stereo loudness measurement and platform preview · generated "
      "2031-12-31 23:59:59 UTC &amp; &lt;now&gt;</p>\n"
      "</header>\n"
      "<section class=\"file\">\n"
      "  <h2>Song \"x\" &amp; &lt;y&gt;.wav</h2>\n"
      "  <table class=\"facts\">\n"
      "    <tr><th>Format</th><td>WAV / BWF / W64</td><th>Channels</th><td>2</td></tr>\n"
      "    <tr><th>Sample rate</th><td>48000 Hz</td><th>Bit depth</th><td>24-bit</td></tr>\n"
      "    <tr><th>Duration</th><td>185.3 s</td><th>Measurement basis</th>"
      "<td>stereo-direct</td></tr>\n"
      "  </table>\n"
      "  <h3>Measurements</h3>\n"
      "  <table class=\"checks\">\n"
      "    <thead><tr><th>Measurement</th><th>Value</th><th>Basis</th></tr></thead>\n"
      "    <tbody>\n"
      "      <tr><td>Integrated loudness</td><td>-20.0 LUFS</td><td>stereo-direct</td></tr>\n"
      "      <tr><td>Loudness range</td><td>6.2 LU</td><td>stereo-direct</td></tr>\n"
      "      <tr><td>True peak</td><td>not measured</td><td>stereo-direct</td></tr>\n"
      "      <tr><td>Sample peak</td><td>-3.5 dBFS</td><td>stereo-direct</td></tr>\n"
      "    </tbody>\n"
      "  </table>\n"
      "  <p class=\"note\">Measured on Song \"x\" &amp; &lt;y&gt;.wav beside y.wav</p>\n"
      "  <h3>Platform preview</h3>\n"
      "  <p class=\"note\">Gain and true peak after are computed from the stereo-direct "
      "measurement above (ITU-R BS.1770-4, 4x oversampled true peak) and each platform's "
      "published rule. They are predictions, not measurements of the platform's output.</p>\n"
      "  <table class=\"checks\">\n"
      "    <thead><tr><th>Platform</th><th>Reference</th><th>Gain</th><th>True peak after</th>"
      "<th>True peak advice</th><th>Master over advice</th><th>Within tolerance</th>"
      "<th>Source</th></tr></thead>\n"
      "    <tbody>\n" +
      rows +
      "    </tbody>\n"
      "  </table>\n"
      "</section>\n"
      "\n"
      "<footer>QUELT QC · measurement basis is listed next to every number · no encode · no "
      "gain applied · the master is never modified</footer>\n"
      "</body>\n"
      "</html>\n";
  EXPECT_EQ(render_stereo_html(report, "2031-12-31 23:59:59 UTC & <now>"), expected);
}

TEST(ReportStereoHtml, CellsFollowTheStatusAndTheGainRule) {
  // Both ids must be known to the table, as the lookups are dereferenced without a check.
  const auto& loud = *stereo_platforms::by_id("spotify-loud");
  const auto& podcasts = *stereo_platforms::by_id("apple-podcasts");
  struct Case {
    const char* name;
    PlatformPreview preview;
    std::string cells;  // the reference, gain, true peak after, advice, over and within cells
  };
  // In the first case -11 - (-8) gives -3.0 dB and moves the peak from -0.5 to -3.5 dBTP. A
  // limiter has no work when the level goes down, so the peak can be stated. The advice is -2.0
  // dBTP here but -1.0 for the quiet master above, so it depends on the loudness. In the last case
  // a gain of 0.02 dB prints as +0.0 and carries no remark about turning up.
  const Case cases[] = {
      {"a limiter that does not turn the master up predicts its true peak",
       stereo_platforms::preview(loud, -8.0, -0.5),
       "<td>-11.0 LUFS</td><td>-3.0 dB</td><td>-3.5 dBTP</td><td>-2.0 dBTP</td><td>yes</td>"
       "<td>not applicable</td>"},
      {"a limiter row without a measurement is not predicted",
       stereo_platforms::preview_not_measurable(loud),
       "<td>-11.0 LUFS</td><td>not measured</td><td>not measured</td><td>Not published</td>"
       "<td>not applicable</td><td>not applicable</td>"},
      {"an unpublished rule that turns the master down has no suffix",
       stereo_platforms::preview(podcasts, -15.5, -1.5),
       "<td>-16.0 LUFS</td><td>-0.5 dB</td><td>-2.0 dBTP</td><td>-1.0 dBTP</td><td>no</td>"
       "<td>yes</td>"},
      {"an unchanged master under an unpublished rule has no suffix",
       stereo_platforms::preview(podcasts, -16.02, -1.5),
       "<td>-16.0 LUFS</td><td>+0.0 dB</td><td>-1.5 dBTP</td><td>-1.0 dBTP</td><td>no</td>"
       "<td>yes</td>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The other fields keep their defaults, since only the platform table is looked at.
    const stereo::StereoReport report{
        .path = "x.wav", .file_name = "x.wav", .platforms = {c.preview}};
    const std::string html = render_stereo_html(report, "now");
    // The search text starts at the end of the platform cell and ends at the start of the source
    // cell, so the six cells must stand side by side in this order. On failure the message starts
    // at the second table body, past the one with the measurements.
    EXPECT_NE(html.find("</span></td>" + c.cells + "<td><span class=\"note\">"), std::string::npos)
        << html.substr(html.find("<tbody>", html.find("Platform preview")));
  }
}

}  // namespace
}  // namespace quelt::report
