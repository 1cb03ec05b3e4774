/*
 * Pins the exact HTML and JSON text that an encode report turns into, for a blocked comparison,
 * for a master without a render plan and for a full comparison. The report tests build an
 * EncodeReport, pass it to render_html_section or to_json and compare the result with literal
 * text, so one changed word, key or digit fails here. JSON values become text through json_text.
 * The comparison tests share two_channel_report, whose values reach the rounding, absent and
 * non-finite cases; a change to it has to be carried into the expected strings of both formats.
 */
#include "encode/report/report.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace quelt::encode::report {
namespace {

std::string json_text(const json::Json& value) {
  json::Writer w;
  w.value(value);
  return w.take();
}

// The ampersand has to be replaced first: done after the angle brackets, it would also hit the
// ampersands of the entities just made. Input that already looks like an entity gets no special
// treatment, so its ampersand is escaped like any other.
TEST(ReportEscape, ReplacesAmpersandFirstAndLeavesQuotes) {
  EXPECT_EQ(escape("a<b & c>d"), "a&lt;b &amp; c&gt;d");
  EXPECT_EQ(escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(escape("\"it's\""), "\"it's\"");
}

TEST(ReportBlocked, HoldsTheBlockAndANeutralAlignment) {
  // The last two arguments come back as thresholds_version and thresholds_calibrated.
  const EncodeReport r =
      blocked(types::SampleRateMismatch{.master = 48000, .capture = 44100}, "1", false);
  // The alignment is present but holds no measurement: lags, gains and correlations are zero,
  // dialnorm_db is null and all twelve lag_unreliable flags are true. The channels list is empty,
  // while the per-channel arrays inside alignment keep their twelve entries.
  EXPECT_EQ(json_text(to_json(r)),
            R"({"advisories":[],"alignment":{"coarse_corr":0.0,"dialnorm_db":null,)"
            R"("fine_corr":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"gain_db":0.0,)"
            R"("lag_dispersion":0,"lag_ms":0.0,"lag_samples":0,"lag_unreliable":[true,true,true,)"
            R"(true,true,true,true,true,true,true,true,true],"per_channel_gain_db":[0.0,0.0,0.0,)"
            R"(0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"per_channel_lag":false,)"
            R"("per_channel_lag_samples":[0,0,0,0,0,0,0,0,0,0,0,0]},"blocks":[{"capture":44100,)"
            R"("kind":"sample_rate_mismatch","master":48000}],"channels":[],)"
            R"("lag_constancy_probe":{"reason":"no comparison was made","status":"skipped",)"
            R"("windows_checked":0},"schema":"quelt-encode/1","thresholds_calibrated":false,)"
            R"("thresholds_version":"1","unverified_channel_map":[]})");
}

// A block ends the section after its list: the alignment paragraph, the threshold note and the
// channel table are left out, although the report still carries neutral alignment values.
TEST(ReportHtml, ABlockedReportListsOnlyItsBlocks) {
  const EncodeReport r = blocked(types::CaptureDropout{.sidecar_dropouts = 3}, "1", false);
  EXPECT_EQ(render_html_section(r),
            "<section class=\"encode\">\n<h2>Encode</h2>\n"
            "<p class=\"block\">No comparison was made:</p>\n<ul class=\"blocks\">\n"
            "<li>capture helper reported 3 dropout(s); capture again</li>\n"
            "</ul>\n</section>\n");
}

TEST(ReportNoRenderPlan, NamesTheMasterEscapedInTheSection) {
  // Holds each of the three characters that escape replaces.
  const std::string path = "/m/R&B <final>.wav";
  EXPECT_EQ(no_render_plan_html_section(path),
            "<section class=\"encode\">\n<h2>Encode</h2>\n"
            "<p class=\"block\">No comparison was made:</p>\n<ul class=\"blocks\">\n"
            "<li>/m/R&amp;B &lt;final&gt;.wav carries no ADM render plan (axml/chna missing or "
            "unusable), so there is no master render to compare against; Encode does not fall "
            "back to a bed comparison (ENC-R008)</li>\n</ul>\n</section>\n");
  // The JSON message keeps the path as given, since the HTML escaping belongs to the section
  // alone. Unlike a blocked report, this document has no alignment or lag_constancy_probe key. The
  // fourth literal needs the x delimiter because its text contains a closing parenthesis followed
  // by a quote, which would end a plain raw string.
  EXPECT_EQ(json_text(no_render_plan_document(path)),
            R"({"advisories":[],"blocks":[{"kind":"no_render_plan","message":"/m/R&B <final>.wav )"
            R"(carries no ADM render plan (axml/chna missing or unusable), so there is no master )"
            R"(render to compare against; Encode does not fall back to a bed comparison )"
            R"x((ENC-R008)"}],"channels":[],"schema":"quelt-encode/1","thresholds_calibrated":)x"
            R"(false,"thresholds_version":"1","unverified_channel_map":[]})");
}

// A comparison of two channels: L as it should be, Lrs silent in the master with an unverified
// position and no lag of its own.
EncodeReport two_channel_report() {
  // The lag in milliseconds is a stored value, not derived here: 4803 samples at 48 kHz last
  // 100.0625 ms. The probe is skipped without a reason, which brings out the default wording in
  // HTML and a null in JSON.
  EncodeReport r{
      .alignment = {.lag_samples = 4803,
                    .lag_ms = 100.0625,
                    .lag_dispersion = 3,
                    .per_channel_lag = true,
                    .gain_db = -0.25,
                    .coarse_corr = 0.98765},
      .lag_constancy_probe = {.status = align::ProbeStatus::skipped},
      .thresholds_version = "1",
      .unverified_channel_map = {"Lrs"},
  };
  // Several values test rounding in the table. -0.125 and -41.25 are exact in binary and lie
  // halfway between two results, so they go to the even digit, -0.12 and -41.2; -12.96 becomes
  // -13.0 and 0.9996 becomes 1.000. The infinite RMS delta is shown as a dash, just like an absent
  // one.
  r.channels.push_back({.index = 0,
                        .label = "L",
                        .lag_samples = 4803,
                        .fine_corr = 0.99,
                        .gain_db = 1.5,
                        .master_lufs = -23.0,
                        .capture_lufs = -23.125,
                        .lufs_delta = -0.125,
                        .true_peak_delta_db = 0.004,
                        .rms_delta_db = std::numeric_limits<double>::infinity(),
                        .residual_db = -41.25,
                        .residual_bands_db = {-50.0, -45.5, -30.04, -12.96},
                        .correlation = 0.9996});
  // Each flag changes a cell of the row: map_unverified adds the asterisk, lag_unreliable adds
  // "(global)" to the lag, and master_silent replaces the residual and its four bands. The NaN
  // gain is printed as NaN without a sign.
  r.channels.push_back({.index = 6,
                        .label = "Lrs",
                        .map_unverified = true,
                        .lag_samples = 4800,
                        .lag_unreliable = true,
                        .gain_db = std::nan(""),
                        .capture_rms_dbfs = -60.0,
                        .master_silent = true,
                        .correlation = 0.0});
  // Leaves channel unset, which is null in the JSON.
  r.advisories.push_back({.level = thresholds::AdvisoryLevel::info,
                          .code = "enc.align.gain",
                          .message = "level <low> & steady"});
  // The HTML list prints only the message and uses the level as its class, so the channel name
  // shows up there only because the message repeats it.
  r.advisories.push_back({.level = thresholds::AdvisoryLevel::notice,
                          .code = "enc.master.silent",
                          .channel = "Lrs",
                          .message = "Lrs: silent"});
  return r;
}

TEST(ReportHtml, AComparisonShowsAlignmentNotesTableAndAdvisories) {
  // Compared whole, so the order of the parts is fixed too: alignment, threshold note, probe,
  // unverified channels, table, advisories.
  EXPECT_EQ(
      render_html_section(two_channel_report()),
      "<section class=\"encode\">\n<h2>Encode</h2>\n"
      "<p class=\"alignment\">Decode lag <strong>4803 samples</strong> (100.06 ms), capture level "
      "<strong>-0.25 dB</strong> relative to the master. Lag spread 3 samples \u2014 the encoder "
      "rebuilt the surround/height channels, so each channel carries its own lag (LFE follows the "
      "global lag). Coarse correlation 0.988. Measured before compensation; the table below is "
      "compensated.</p>\n"
      "<p class=\"provisional\">Thresholds v1 are provisional (not calibrated against real "
      "material). Encode measures and advises; it gives no grade.</p>\n"
      "<p class=\"probe\">Continuity not verified: the lag-constancy probe did not run</p>\n"
      "<p class=\"unverified\">Channel mapping unverified for: Lrs.</p>\n"
      "<table class=\"encode-channels\">\n<thead><tr><th>Channel</th><th>Lag</th><th>Gain "
      "dB</th><th>LUFS \u0394</th><th>True peak \u0394</th><th>RMS \u0394</th><th>Residual "
      "dB</th><th><120</th><th>120-2k</th><th>2k-8k</th><th>>8k</th><th>r</th></tr></thead>\n"
      "<tbody>\n"
      "<tr><td>L</td><td>4803</td><td>+1.50</td><td>-0.12</td><td>0.00</td><td>\u2014</td>"
      "<td>-41.2</td><td>-50.0</td><td>-45.5</td><td>-30.0</td><td>-13.0</td><td>1.000</td></tr>\n"
      "<tr><td>Lrs *</td><td>4800 (global)</td><td>NaN</td><td>\u2014</td><td>\u2014</td>"
      "<td>\u2014</td><td>master silent</td><td>master silent</td><td>master silent</td>"
      "<td>master silent</td><td>master silent</td><td>0.000</td></tr>\n"
      "</tbody>\n</table>\n"
      "<ul class=\"advisories\">\n"
      "<li class=\"info\">level &lt;low&gt; &amp; steady</li>\n"
      "<li class=\"notice\">Lrs: silent</li>\n"
      "</ul>\n</section>\n");
}

TEST(ReportHtml, TheAlignmentParagraphAndNotesFollowTheReport) {
  // Starts from the shared report and reverses the conditions behind the optional parts, so each
  // should now be missing or worded differently.
  EncodeReport r = two_channel_report();
  // Without per-channel lags the sentence on rebuilt channels goes, and the spread ends in a full
  // stop.
  r.alignment.per_channel_lag = false;
  r.alignment.lag_dispersion = 0;
  r.alignment.gain_db = 1.5;
  // In the alignment paragraph an infinite value is spelled out as inf, not turned into a dash as
  // in the delta cells.
  r.alignment.coarse_corr = std::numeric_limits<double>::infinity();
  r.thresholds_calibrated = true;
  // A given reason replaces the default wording and is escaped on its way into the HTML.
  r.lag_constancy_probe = {.status = align::ProbeStatus::skipped, .reason = "capture is <1 s>"};
  // Removes the paragraph on unverified channels only; the asterisk in the Lrs row comes from that
  // channel's own flag.
  r.unverified_channel_map.clear();
  r.advisories.clear();
  const std::string html = render_html_section(r);
  EXPECT_NE(html.find("capture level <strong>+1.50 dB</strong> relative to the master. Lag spread "
                      "0 samples. Coarse correlation inf. Measured"),
            std::string::npos);
  EXPECT_EQ(html.find("provisional"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"probe\">Continuity not verified: capture is &lt;1 s&gt;</p>"),
            std::string::npos);
  EXPECT_EQ(html.find("unverified"), std::string::npos);
  EXPECT_EQ(html.find("advisories"), std::string::npos);
  // With no advisories there is no empty list either: the section closes right after the table.
  EXPECT_TRUE(html.ends_with("</tbody>\n</table>\n</section>\n"));

  // Once the probe has run its paragraph disappears, even though a reason is set.
  r.lag_constancy_probe = {.status = align::ProbeStatus::probed, .reason = "3 of 5"};
  EXPECT_EQ(render_html_section(r).find("probe"), std::string::npos);
}

TEST(ReportJson, ListsKeysInByteOrderAtEveryLevelWithNonFiniteAsNull) {
  const std::string text = json_text(to_json(two_channel_report()));
  EXPECT_TRUE(text.starts_with(R"({"advisories":[{"channel":null,"code":"enc.align.gain",)"
                               R"("level":"info","message":"level <low> & steady"},)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("thresholds_calibrated":false,"thresholds_version":"1",)"
                             R"("unverified_channel_map":["Lrs"]})"))
      << text;
  // Numbers keep their full value here, such as -30.04 where the table shows -30.0. The infinite
  // rms_delta_db and the measurements that were never set both come out as null.
  EXPECT_NE(text.find(R"({"capture_lufs":-23.125,"capture_rms_dbfs":null,)"
                      R"("capture_true_peak_dbtp":null,"correlation":0.9996,"fine_corr":0.99,)"
                      R"("gain_db":1.5,"index":0,"label":"L","lag_samples":4803,)"
                      R"("lag_unreliable":false,"lufs_delta":-0.125,"map_unverified":false,)"
                      R"("master_lufs":-23.0,"master_rms_dbfs":null,"master_silent":false,)"
                      R"("master_true_peak_dbtp":null,"residual_bands_db":[-50.0,-45.5,-30.04,)"
                      R"(-12.96],"residual_db":-41.25,"rms_delta_db":null,)"
                      R"("true_peak_delta_db":0.004})"),
            std::string::npos)
      << text;
  // The NaN gain, which the table prints as NaN, is null here.
  EXPECT_NE(text.find(R"("gain_db":null,"index":6,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("lag_constancy_probe":{"reason":null,"status":"skipped",)"
                      R"("windows_checked":0})"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace quelt::encode::report
