/*
 * Checks the text helpers shared by the reports and the HTML page that render_html writes for a
 * list of analysed files. The helper tests are tables of inputs and exact results for escaping,
 * path shortening and time stamps. The page tests start from adm_probe(), change the few fields a
 * case is about, and read back one file's section through section_of(). Two tests pin complete
 * markup, for the empty page and for a checked master; the others search for single rows, so that
 * a row can change without touching every test.
 */
#include "report/report.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::report {
namespace {

using analysis::Analysis;
using analysis::AuthenticityStatus;
using loudness::Basis;
using verdict::Status;

// ---- Shared pieces ----

TEST(ReportEsc, EscapesAmpersandAndAngleBracketsOnly) {
  // An ampersand that already begins an entity is escaped again, so a text must pass through esc
  // exactly once. Quotes stay as they are, which suits text between tags but not attribute values.
  EXPECT_EQ(esc(R"(a<b>&c "d" 'e' &amp;)"), R"(a&lt;b&gt;&amp;c "d" 'e' &amp;amp;)");
  EXPECT_EQ(esc(""), "");
}

TEST(ReportFmtOpt, DashWhenAbsentElseValueAndUnit) {
  // The unit is dropped together with the missing value, so the dash stands alone.
  EXPECT_EQ(fmt_opt(std::nullopt, " LUFS"), "—");
  EXPECT_EQ(fmt_opt("-23.0", " LUFS"), "-23.0 LUFS");
}

TEST(ReportDisplayName, TakesThePartAfterTheLastSeparator) {
  // Both slash and backslash separate. A path that ends in a separator has no last part and comes
  // back whole, so the result is empty only for an empty path.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/a/b/c.wav", "c.wav"},
      {R"(C:\x\y.wav)", "y.wav"},
      {"/a/b/", "/a/b/"},
      {"plain.wav", "plain.wav"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(display_name(c.path), c.name);
  }
}

TEST(ReportStripPaths, ShortensPathsBelowTheBaseAndAnyAbsolutePath) {
  // Two rules meet in these cases. The base folder is cut wherever it stands as a complete name,
  // even after a colon; alone it becomes its last part, and with a slash behind it both vanish.
  // Other absolute paths shrink to their last part, but only where a path can begin.
  const std::optional<std::filesystem::path> album = "/Users/x/Album";
  // Album2, Album.old, Album_b, Albumé and Album-2 merely start like the base and must not lose
  // that prefix. After a space or at the start of the text the general rule still shortens them,
  // as with Album2; after a colon it does not, so a:/Users/x/Album.old stays whole while
  // e:/Users/x/Album becomes e:Album. In the general rule a colon ends a path without starting the
  // next, hence b:/c/d. Quotes, brackets, an equals sign, a tab and a no-break space do let one
  // begin.
  const struct {
    const char* text;
    std::optional<std::filesystem::path> base;
    const char* stripped;
  } cases[] = {
      {"cannot read /Users/x/Album/01.wav", album, "cannot read 01.wav"},
      {"/Users/x/Album: no pairs", album, "Album: no pairs"},
      {"/Users/x/Album/ is empty", album, " is empty"},
      {"see /Users/x/Album2/a.wav", album, "see a.wav"},
      {"/Users/x/Album2", album, "Album2"},
      {"a:/Users/x/Album.old b:/Users/x/Album_b c:/Users/x/Albumé d:/Users/x/Album-2 "
       "e:/Users/x/Album",
       album,
       "a:/Users/x/Album.old b:/Users/x/Album_b c:/Users/x/Albumé d:/Users/x/Album-2 e:Album"},
      {"ends with /Users/x/Album", album, "ends with Album"},
      {"/Users/x/Album/01.wav", std::filesystem::path("/Users/x/Album///"), "01.wav"},
      {"open (/srv/media/take 3.wav)", std::nullopt, "open (take 3.wav)"},
      {"open (/srv/media/take3.wav)", std::nullopt, "open (take3.wav)"},
      {"relative a/b and x/y/z stay", std::nullopt, "relative a/b and x/y/z stay"},
      {"key=/a/b,[/c/d] {/e/} '/f/g' \"/h\"", std::nullopt, "key=b,[d] {e} 'g' \"h\""},
      {"only slashes: / and //", std::nullopt, "only slashes: / and //"},
      {"/a/b:/c/d", std::nullopt, "b:/c/d"},
      {"tab\t/a/b\u00a0/c/d", std::nullopt, "tab\tb\u00a0d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strip_paths(c.text, c.base), c.stripped);
  }
}

TEST(ReportUtcString, CivilDateOfTheSecondCount) {
  // The values sit on the edges of the calendar rules: 2000 is a leap year, so February 29 exists
  // and lasts to its last second, while 2100 is not. A year past 9999 takes five digits, which
  // makes the stamp one character longer.
  EXPECT_EQ(utc_string(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(utc_string(951'782'400), "2000-02-29 00:00:00 UTC");
  EXPECT_EQ(utc_string(951'868'799), "2000-02-29 23:59:59 UTC");
  EXPECT_EQ(utc_string(4'107'542'400), "2100-03-01 00:00:00 UTC");
  EXPECT_EQ(utc_string(253'402'300'800), "10000-01-01 00:00:00 UTC");
}

TEST(ReportUtcString, NowHasTheStampForm) {
  const auto now = now_utc_string();
  // Nineteen characters of date and time plus four for " UTC" make 23. The length is asserted
  // first because substr throws when the start lies past the end.
  ASSERT_EQ(now.size(), 23U);
  EXPECT_EQ(now.substr(19), " UTC");
  // Plain string comparison works as a date check because the year comes first and has four
  // digits.
  EXPECT_GE(now, "2024");
}

// ---- The QC document ----

dbmd::LayoutTrim trim(std::optional<std::string> layout, dbmd::TrimMode mode,
                      std::optional<float> surround_db = {}, std::optional<float> height_db = {}) {
  // The two dB values may stay empty; a manual block then prints them as +0.00.
  dbmd::LayoutTrim block;
  block.layout = std::move(layout);
  block.mode = mode;
  block.surround_db = surround_db;
  block.height_db = height_db;
  return block;
}

dbmd::DbmdInfo with_trims(std::vector<dbmd::LayoutTrim> blocks, bool all_automatic = false) {
  dbmd::DbmdInfo info;
  // The trims need a value before their blocks can be set. This fills only the parsed metadata:
  // the has_dbmd flag of the probe is separate, and the Trims row appears even in tests that leave
  // the flag false.
  info.atmos_trims = dbmd::AtmosTrims{};
  info.atmos_trims->blocks = std::move(blocks);
  info.atmos_trims->all_automatic = all_automatic;
  return info;
}

probe::QcProbe adm_probe() {
  // A master with both ADM chunks, which keeps the "Not an Atmos master" paragraph out of the
  // page. The bed and object counts on the page come from these lists, so it reports 2 bed and 1
  // objects although the file has 12 channels.
  return probe::QcProbe{
      .path = "/m/Mix.wav",
      .format = "WAV PCM 24-bit",
      .container = probe::ProbeContainer::wav,
      .channels = 12,
      .sample_rate = 48000,
      .bits_per_sample = 24,
      .duration_secs = 182.46,
      .has_chna = true,
      .has_axml = true,
      .has_dbmd = false,
      .beds = {{.track_index = 1, .label = "L"}, {.track_index = 2, .label = "R"}},
      .objects = {{.track_index = 3, .name = "Vox"}},
      .is_dynamic = true,
  };
}

std::string section_of(std::string_view path, const Analysis& analysis) {
  // Renders a page with a single entry, so the first section found is the one wanted.
  const Entry entries[] = {{.path = path, .analysis = analysis}};
  const std::string html = render_html(entries, "2000-02-29 00:00:00 UTC");
  const auto start = html.find("<section");
  const auto end = html.find("</section>\n");
  if (start == std::string::npos || end == std::string::npos) return {};
  // The closing tag has 10 characters and the line break one more, hence 11. The cut keeps both,
  // and callers can compare up to the end of the line. A page without a section gives an empty
  // string instead of an exception from substr.
  return html.substr(start, end + 11 - start);
}

TEST(ReportRenderHtml, EmptyListGivesTheFrameWithAnEmptyBodyLine) {
  // Without entries an empty line stands between header and footer. The stamp is caller text like
  // any other, so its angle bracket has to appear escaped.
  const std::string expected = std::string(
                                   "<!doctype html>\n"
                                   "<html lang=\"en\">\n"
                                   "<head>\n"
                                   "<meta charset=\"utf-8\">\n"
                                   "<meta name=\"viewport\" content=\"width=device-width, "
                                   "initial-scale=1\">\n"
                                   "<title>QUELT QC Report</title>\n"
                                   "<style>") +
                               std::string(style_sheet) +
                               "</style>\n"
                               "</head>\n"
                               "<body>\n"
                               "<header>\n"
                               "  <h1>QUELT QC Report</h1>\n"
                               "  <p class=\"meta\">Immersive deliverable QC · generated a&lt;b "
                               "UTC</p>\n"
                               "</header>\n"
                               "\n"
                               "<footer>QUELT QC · measurement basis is listed per file above · "
                               "no encode · the master is never modified</footer>\n"
                               "</body>\n"
                               "</html>\n";
  EXPECT_EQ(render_html({}, "a<b UTC"), expected);
  // The sheet brings its own line break, which is why the expected text has none after the opening
  // style tag.
  EXPECT_EQ(style_sheet.front(), '\n');
}

TEST(ReportRenderHtml, WritesTheWholeSectionOfACheckedMaster) {
  Analysis analysis{.probe = adm_probe()};
  // The flag feeds the Chunks row and the parsed block feeds the Trims row, so both are set to get
  // a consistent section.
  analysis.probe.has_dbmd = true;
  analysis.probe.dbmd = with_trims({}, /*all_automatic=*/true);
  // One object for each motion class: a shift of 0.001 still counts as static, 0.5 along x is
  // horizontal, and any clear change in z counts as height even when the object also moves
  // sideways.
  analysis.probe.motion = {{.d_x = 0.0F, .d_y = 0.001F, .d_z = 0.0F},
                           {.d_x = 0.5F, .d_y = 0.0F, .d_z = 0.0F},
                           {.d_x = 0.5F, .d_y = 0.0F, .d_z = 0.2F}};
  // The coherence of 0.125 prints as 0.12, and the range of 7.25 LU below as 7.2, because both are
  // exact ties in binary and go to the even digit.
  analysis.authenticity = authenticity::AuthenticityReport{
      .score = 81,
      .verdict = authenticity::AuthenticityVerdict::likely_discrete,
      .height_coherence = 0.125F};
  analysis.authenticity_status = AuthenticityStatus::measured;
  analysis.loudness = loudness::LoudnessReport{.integrated_lufs = -18.04,
                                               .loudness_range_lu = 7.25,
                                               .true_peak_dbtp = -1.234,
                                               .basis = Basis::render_714};
  // The check texts are printed as given and are not derived from the loudness above, so the table
  // may show -0.5 dBTP while the facts show -1.23. One failed item is enough for the FAIL badge.
  analysis.report = verdict::CheckReport{
      .spec_id = "apple-music",
      .spec_name = "Apple Music",
      .items = {{.name = "Sample rate",
                 .status = Status::pass,
                 .expected = "48000 Hz",
                 .actual = "48000 Hz"},
                {.name = "True peak",
                 .status = Status::fail,
                 .expected = "≤ -1.0 dBTP",
                 .actual = "-0.5 dBTP",
                 .note = "lower the limiter ceiling"}},
  };
  // Only the true peak check has a note, so only it gets the extra row. The summary counts all
  // four states, zeros included.
  const std::string expected =
      "<section class=\"file\">\n"
      "  <h2><span class=\"badge fail\">FAIL</span>Mix.wav</h2>\n"
      "  <table class=\"facts\">\n"
      "    <tr><th>Format</th><td>WAV PCM 24-bit</td><th>Channels</th><td>12</td></tr>\n"
      "    <tr><th>Sample rate</th><td>48000 Hz</td><th>Bit depth</th><td>24-bit</td></tr>\n"
      "    <tr><th>Duration</th><td>182.5 s</td><th>ADM</th><td>2 bed · 1 objects "
      "(dynamic)</td></tr>\n"
      "    <tr><th>Chunks</th><td colspan=\"3\">chna=yes · axml=yes · dbmd=yes</td></tr>\n"
      "    <tr><th>Trims</th><td colspan=\"3\">automatic (renderer-computed)</td></tr>\n"
      "    <tr><th>Motion</th><td colspan=\"3\">1 static · 1 horizontal · 1 with "
      "height</td></tr>\n"
      "    <tr><th>Authenticity</th><td colspan=\"3\">81/100 · likely-discrete · coh "
      "0.12</td></tr>\n"
      "    <tr><th>Loudness</th><td>-18.0 LUFS</td><th>True peak</th><td>-1.23 dBTP</td></tr>\n"
      "    <tr><th>Loudness range</th><td colspan=\"3\">7.2 LU</td></tr>\n"
      "    <tr><th>Measurement basis</th><td colspan=\"3\" class=\"note\">" +
      std::string(*loudness::measurement_note(Basis::render_714)) +
      "</td></tr>\n"
      "  </table>\n"
      "  <h3>QC · Apple Music</h3>\n"
      "  <table class=\"checks\">\n"
      "    <thead><tr><th>Status</th><th>Check</th><th>Expected</th><th>Got</th></tr></thead>\n"
      "    <tbody>\n"
      "      <tr class=\"pass\"><td class=\"st pass\">PASS</td><td>Sample rate</td><td>48000 "
      "Hz</td><td>48000 Hz</td></tr>\n"
      "      <tr class=\"fail\"><td class=\"st fail\">FAIL</td><td>True peak</td><td>≤ -1.0 "
      "dBTP</td><td>-0.5 dBTP</td></tr>\n"
      "      <tr class=\"notrow\"><td></td><td colspan=\"3\" class=\"note\">lower the limiter "
      "ceiling</td></tr>\n"
      "    </tbody>\n"
      "  </table>\n"
      "  <p class=\"summary\">1 pass · 0 warn · 1 fail · 0 skip</p>\n"
      "</section>\n";
  EXPECT_EQ(section_of("/m/Mix.wav", analysis), expected);
}

TEST(ReportRenderHtml, EscapesEveryTextFromTheFile) {
  // Each text field that can come from a file or an external report gets an angle bracket, an
  // ampersand or both, so a field printed without esc leaves a raw tag that the last loop can
  // find.
  Analysis analysis{.probe = adm_probe()};
  analysis.probe.format = "WAV <PCM> & co";
  analysis.probe.dbmd = with_trims({trim("<5.1.2>", dbmd::TrimMode::manual)});
  analysis.authenticity_status = AuthenticityStatus::failed;
  analysis.authenticity_error = "bad <segment> & more";
  analysis.loudness = loudness::LoudnessReport{.basis = Basis::unavailable,
                                               .basis_error = "plan <failed> & stopped"};
  // The reference is filled in through this pointer before the report takes it. Its lines must
  // appear although the basis is unavailable, next to the reason for that.
  auto reference = std::make_shared<loudness::RendererReference>();
  reference->renderer_version = "5.<2>";
  reference->measurement_process_version = "a&b";
  reference->in_timecode = "<in>";
  reference->out_timecode = "<out>";
  reference->master_sha256 = "<m>";
  reference->report_sha256 = "<r>";
  analysis.loudness->renderer_reference = reference;
  analysis.report = verdict::CheckReport{
      .spec_name = "Spec <x> & \"y\"",
      .items = {{.name = "<n>", .expected = "<e>", .actual = "<a>", .note = "<note> & 'q'"}}};
  const std::string html = section_of(R"(/m/Mix <1> & "final" 'B'.wav)", analysis);

  // The quotes around final and B are expected unchanged, because esc leaves them alone.
  EXPECT_NE(html.find(R"(</span>Mix &lt;1&gt; &amp; "final" 'B'.wav</h2>)"), std::string::npos)
      << html;
  // A manual trim without dB values shows here as +0.00 for both, and a failure text stands
  // between a dash and the remark that the result is no pass.
  for (const char* escaped :
       {"WAV &lt;PCM&gt; &amp; co", "&lt;5.1.2&gt;: S +0.00 / H +0.00 dB",
        "analysis failed — bad &lt;segment&gt; &amp; more (result unavailable, not a pass)",
        "basis unavailable (analysis incomplete) - plan &lt;failed&gt; &amp; stopped",
        "5.&lt;2&gt;; process a&amp;b; range &lt;in&gt; to &lt;out&gt;<br>Master SHA-256: "
        "&lt;m&gt;<br>Report SHA-256: &lt;r&gt;",
        R"(<h3>QC · Spec &lt;x&gt; &amp; "y"</h3>)",
        "<td>&lt;n&gt;</td><td>&lt;e&gt;</td><td>&lt;a&gt;</td>",
        "class=\"note\">&lt;note&gt; &amp; 'q'</td>"}) {
    EXPECT_NE(html.find(escaped), std::string::npos) << escaped;
  }
  // Tags are only ours: every '<' opens one of the document's own elements.
  for (const char* raw : {"<1>", "<PCM>", "<segment>", "<failed>", "<x>", "<n>", "<note>"}) {
    EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  }
}

TEST(ReportRenderHtml, NotAMasterParagraphOnlyForWaveFilesWithoutAdmChunks) {
  // Only the start of the paragraph is compared, which leaves its remaining wording free.
  const std::string paragraph = "<p class=\"notmaster\"><strong>Not an Atmos master";
  // One of the two ADM chunks is enough to suppress the paragraph, and a container other than WAV
  // never gets it in these cases.
  const struct {
    const char* name;
    probe::ProbeContainer container;
    bool has_chna;
    bool has_axml;
    bool shown;
  } cases[] = {
      {"stereo WAV", probe::ProbeContainer::wav, false, false, true},
      {"WAV with chna only", probe::ProbeContainer::wav, true, false, false},
      {"WAV with axml only", probe::ProbeContainer::wav, false, true, false},
      {"MP4", probe::ProbeContainer::mp4, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis analysis{.probe = {.format = "x",
                                .container = c.container,
                                .has_chna = c.has_chna,
                                .has_axml = c.has_axml}};
    EXPECT_EQ(section_of("/a.wav", analysis).find(paragraph) != std::string::npos, c.shown);
  }
  // An MP4 still gets the Chunks row, with every answer "no", and the counts are zero without the
  // dynamic remark. This is the contrast to the IAMF file in the next test.
  Analysis mp4{.probe = {.format = "MP4 (aac)", .container = probe::ProbeContainer::mp4}};
  const auto html = section_of("/a.mp4", mp4);
  EXPECT_NE(html.find("<td colspan=\"3\">chna=no · axml=no · dbmd=no</td>"), std::string::npos);
  EXPECT_NE(html.find("<th>ADM</th><td>0 bed · 0 objects</td>"), std::string::npos) << html;
}

TEST(ReportRenderHtml, IamfFileShowsItsSummaryAndNoChunksRow) {
  // Two presentations give the summary something to count. The expected cell calls summary()
  // itself, so the test fixes where the text goes and that it is escaped, not how it is worded.
  iamf::IamfInfo info{.primary_profile = 0};
  info.mix_presentations.resize(2);
  Analysis analysis{
      .probe = {.format = "IAMF <opus>", .container = probe::ProbeContainer::iamf, .iamf = info}};
  const auto html = section_of("/a.iamf", analysis);
  // The IAMF cell takes the place that ADM has for other containers, directly after the duration,
  // which is 0.0 s as the probe leaves it unset.
  EXPECT_NE(html.find("<td>0.0 s</td><th>IAMF</th><td>" + esc(info.summary()) + "</td></tr>\n"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("Chunks"), std::string::npos);
  EXPECT_EQ(html.find("notmaster"), std::string::npos);
}

TEST(ReportRenderHtml, ManualTrimsListedWithTheirSlotAndAutomaticOnesCounted) {
  Analysis analysis{.probe = adm_probe()};
  // Slots are counted from one over the whole list, not just over the manual blocks. The automatic
  // block takes slot 1 without being printed, so the manual block without a layout is slot 2. A
  // block of unknown mode is left out, and a block with a layout uses that name instead of a slot
  // number.
  analysis.probe.dbmd = with_trims({trim(std::nullopt, dbmd::TrimMode::automatic),
                                    trim(std::nullopt, dbmd::TrimMode::manual, -3.0F),
                                    trim("7.1.4", dbmd::TrimMode::unknown),
                                    trim("5.1.2", dbmd::TrimMode::manual, 1.5F, -0.25F)});
  EXPECT_NE(section_of("/m.wav", analysis)
                .find("<tr><th>Trims</th><td colspan=\"3\">slot 2: S -3.00 / H +0.00 dB · "
                      "5.1.2: S +1.50 / H -0.25 dB</td></tr>"),
            std::string::npos);
}

TEST(ReportRenderHtml, AuthenticityRowsByStatus) {
  const authenticity::AuthenticityReport report{
      .score = 40,
      .verdict = authenticity::AuthenticityVerdict::likely_synthetic,
      .height_coherence = 0.9F};
  // An empty error text must look the same as none, without a dash that leads nowhere. A case with
  // text stands in the escaping test above.
  const std::string failed_plain =
      "<td colspan=\"3\" class=\"warn\">analysis failed (result unavailable, not a pass)</td>";
  const std::string not_measured = "<td colspan=\"3\">not measured (no height bed to analyse)</td>";
  const std::string measured =
      "<td colspan=\"3\">40/100 · likely-synthetic (provisional) · coh 0.90</td>";
  // The rows field also gives the expected number of Authenticity rows, so an empty list demands
  // that the row is missing altogether.
  const struct {
    const char* name;
    AuthenticityStatus status;
    std::optional<std::string> error;
    bool with_report;
    std::vector<std::string> rows;
  } cases[] = {
      {"not requested", AuthenticityStatus::not_requested, std::nullopt, false, {}},
      {"failed without text", AuthenticityStatus::failed, std::nullopt, false, {failed_plain}},
      {"failed with empty text", AuthenticityStatus::failed, "", false, {failed_plain}},
      {"not measured", AuthenticityStatus::not_measured, std::nullopt, false, {not_measured}},
      {"non-finite samples",
       AuthenticityStatus::non_finite_samples,
       std::nullopt,
       false,
       {"<td colspan=\"3\">not measured (non-finite samples)</td>"}},
      {"measured", AuthenticityStatus::measured, std::nullopt, true, {measured}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis analysis{
        .probe = adm_probe(), .authenticity_status = c.status, .authenticity_error = c.error};
    // A report is attached only for the measured case; the other states have to be explained by
    // the status alone.
    if (c.with_report) analysis.authenticity = report;
    const auto html = section_of("/m.wav", analysis);
    std::size_t count = 0;
    // Searching on from at + 1 moves past the last hit, otherwise the loop would find the same one
    // forever.
    for (auto at = html.find("<th>Authenticity</th>"); at != std::string::npos;
         at = html.find("<th>Authenticity</th>", at + 1))
      ++count;
    EXPECT_EQ(count, c.rows.size());
    for (const auto& row : c.rows)
      EXPECT_NE(html.find(row), std::string::npos) << row;
  }
  // The likely-synthetic and inconclusive labels carry the provisional mark, while the
  // likely-discrete one in the full section above does not.
  EXPECT_EQ(verdict_label(authenticity::AuthenticityVerdict::inconclusive),
            "inconclusive (provisional)");
}

TEST(ReportRenderHtml, LoudnessRowsByBasis) {
  // The basis decides the precision of the true peak: -1.234 prints as -1.23 for the 7.1.4 render
  // and as -1.2 for the 5.1 bed render and the renderer report. An unavailable basis keeps two
  // decimals. An integrated value of -16.25 is an exact tie and becomes -16.2. The loudness range
  // alone does not count as a loudness number, so the case with only 3.0 LU gets the note that
  // says there are none.
  const struct {
    const char* name;
    loudness::LoudnessReport loudness;
    std::string loudness_row;
    std::string basis_note;
    bool unavailable_row;
  } cases[] = {
      {"7.1.4 render: true peak to two decimals",
       {.integrated_lufs = -23.0, .true_peak_dbtp = -1.234, .basis = Basis::render_714},
       "<td>-23.0 LUFS</td><th>True peak</th><td>-1.23 dBTP</td>",
       std::string(*loudness::measurement_note(Basis::render_714)),
       false},
      {"5.1 bed render: one decimal",
       {.integrated_lufs = -23.0, .true_peak_dbtp = -1.234, .basis = Basis::render_51_bed},
       "<td>-23.0 LUFS</td><th>True peak</th><td>-1.2 dBTP</td>",
       std::string(*loudness::measurement_note(Basis::render_51_bed)),
       false},
      {"5.1 motion render at 96 kHz: one decimal",
       {.true_peak_dbtp = -1.26, .basis = Basis::render_51_motion_96k},
       "<td>—</td><th>True peak</th><td>-1.3 dBTP</td>",
       std::string(*loudness::measurement_note(Basis::render_51_motion_96k)),
       false},
      {"renderer report: one decimal",
       {.true_peak_dbtp = -1.234, .basis = Basis::dolby_renderer_report},
       "<td>—</td><th>True peak</th><td>-1.2 dBTP</td>",
       std::string(*loudness::measurement_note(Basis::dolby_renderer_report)),
       false},
      {"integrated loudness without true peak",
       {.integrated_lufs = -16.25, .basis = Basis::source_bed},
       "<td>-16.2 LUFS</td><th>True peak</th><td>—</td>",
       std::string(*loudness::measurement_note(Basis::source_bed)),
       false},
      {"unavailable with numbers",
       {.integrated_lufs = -20.0, .true_peak_dbtp = -2.0, .basis = Basis::unavailable},
       "<td>-20.0 LUFS</td><th>True peak</th><td>-2.00 dBTP</td>",
       "Measurement basis unavailable; source PCM numbers are diagnostic only.",
       true},
      {"unavailable without numbers",
       {.loudness_range_lu = 3.0, .basis = Basis::unavailable},
       "<td>—</td><th>True peak</th><td>—</td>",
       "The loudness pass could not run, so this report has no loudness numbers.",
       true},
      {"NaN or infinite samples: no figure",
       {.basis = Basis::source_bed,
        .non_finite_samples =
            non_finite::Samples{.count = 2, .first_channel = 1, .first_secs = 0.5}},
       "<td>not measured (non-finite samples)</td><th>True peak</th><td>not measured "
       "(non-finite samples)</td>",
       std::string(*loudness::measurement_note(Basis::source_bed)),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis analysis{.probe = adm_probe(), .loudness = c.loudness};
    const auto html = section_of("/m.wav", analysis);
    EXPECT_NE(html.find("<tr><th>Loudness</th>" + c.loudness_row + "</tr>"), std::string::npos)
        << html;
    EXPECT_NE(html.find("<th>Measurement basis</th><td colspan=\"3\" class=\"note\">" +
                        esc(c.basis_note) + "</td>"),
              std::string::npos)
        << html;
    // The cell must end right after the bracket, as none of these cases gives a reason for the
    // missing basis.
    EXPECT_EQ(html.find("basis unavailable (analysis incomplete)</td>") != std::string::npos,
              c.unavailable_row);
    // Channels are stored from zero and shown from one, so first_channel 1 reads as channel 2. The
    // row must appear exactly when the report holds such samples, which the comparison with
    // has_value() checks in both directions.
    EXPECT_EQ(html.find("<tr><th>Non-finite samples</th><td colspan=\"3\" class=\"note\">NaN or "
                        "infinity: 2 samples, the first on channel 2 at 0.500 s</td></tr>") !=
                  std::string::npos,
              c.loudness.non_finite_samples.has_value())
        << html;
  }
  Analysis without{.probe = adm_probe()};
  // The word must not occur at all, so no heading or empty row may be left behind when no loudness
  // was measured.
  EXPECT_EQ(section_of("/m.wav", without).find("Loudness"), std::string::npos);
}

TEST(ReportRenderHtml, SaysHowAPlainFileWasMeasuredBesideTheLoudness) {
  using loudness::ChannelOrder;
  using loudness::SourceChannels;
  // The lists hold zero-based channels and the text counts from one, so an lfe entry of 2 reads as
  // channel 3. The unbroken run 12 to 15 is written as 13–16, while 4, 5 and 9 have a gap and are
  // listed singly. The reason in brackets depends on the order: a channel has no speaker in the
  // mask, or lies past the assumed bed order.
  const struct {
    const char* name;
    SourceChannels placed;
    const char* line;
  } cases[] = {
      {"2.1 by its mask",
       {.order = ChannelOrder::channel_mask, .lfe = {2}},
       "Weighted by the speakers the file's channel mask names. Left out of the loudness sum: "
       "channel 3 (LFE)."},
      {"16 channels whose mask names 12 speakers",
       {.order = ChannelOrder::channel_mask, .lfe = {3}, .no_speaker = {12, 13, 14, 15}},
       "Weighted by the speakers the file's channel mask names. Left out of the loudness sum: "
       "channel 4 (LFE); channels 13\u201316 (no speaker in the file's mask)."},
      {"two channels past the mask, apart from each other",
       {.order = ChannelOrder::channel_mask, .no_speaker = {4, 5, 9}},
       "Weighted by the speakers the file's channel mask names. Left out of the loudness sum: "
       "channels 5, 6, 10 (no speaker in the file's mask)."},
      {"quad by its mask",
       {.order = ChannelOrder::channel_mask},
       "Weighted by the speakers the file's channel mask names. Every channel is in the loudness "
       "sum."},
      {"10 channels without a mask",
       {.order = ChannelOrder::bed, .lfe = {3}, .no_speaker = {6, 7, 8, 9}},
       "The file names no speakers, so the bed order L, R, C, LFE, Ls, Rs is assumed. Left out of "
       "the loudness sum: channel 4 (LFE); channels 7\u201310 (past the bed order)."},
      {"12 channels without a mask",
       {.order = ChannelOrder::bus_714, .lfe = {3}},
       "The file names no speakers, so with 12 channels the 7.1.4 bus order L, R, C, LFE, Lss, "
       "Rss, Lrs, Rrs, Ltf, Rtf, Ltr, Rtr is assumed. Left out of the loudness sum: channel 4 "
       "(LFE)."},
  };
  // Both ADM chunks are removed to get a plain WAV file. The probe is the same in all cases, so
  // the different lines can only come from source_channels.
  probe::QcProbe plain = adm_probe();
  plain.has_chna = false;
  plain.has_axml = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis analysis{
        .probe = plain,
        .loudness = loudness::LoudnessReport{
            .integrated_lufs = -20.0, .basis = Basis::source_bed, .source_channels = c.placed}};
    const auto html = section_of("/plain.wav", analysis);
    // The note says which order placed the channels, and the line follows it.
    EXPECT_NE(
        html.find("<th>Measurement basis</th><td colspan=\"3\" class=\"note\">" +
                  esc(std::string(*loudness::measurement_note(*analysis.loudness))) + "</td>"),
        std::string::npos);
    // The note is asked for with the whole report instead of just the basis, because the same
    // source_bed basis is worded differently when the channels were placed by a mask or by the bus
    // order.
    EXPECT_EQ(html.find("using the bed channel map") != std::string::npos,
              c.placed.order == ChannelOrder::bed);
    const auto basis = html.find("<th>Measurement basis</th>");
    const auto line =
        html.find("    <tr><th>Measured channels</th><td colspan=\"3\" class=\"note\">" +
                  esc(c.line) + "</td></tr>\n");
    // This has to stop the test: npos is the largest possible position, so the order check below
    // would pass for a line that is missing.
    ASSERT_NE(line, std::string::npos) << html;
    EXPECT_LT(basis, line);
  }
  // An ADM master's report says nothing of the kind.
  Analysis master{.probe = adm_probe(),
                  .loudness = loudness::LoudnessReport{.basis = Basis::render_714}};
  EXPECT_EQ(section_of("/m.wav", master).find("Measured channels"), std::string::npos);
}

TEST(ReportRenderHtml, BadgeAndCheckTableFollowTheReport) {
  // Without a check report the heading is the bare file name, and neither a badge nor a check
  // table may appear.
  Analysis unchecked{.probe = adm_probe()};
  const auto plain = section_of("/m.wav", unchecked);
  EXPECT_NE(plain.find("  <h2>m.wav</h2>\n"), std::string::npos);
  EXPECT_EQ(plain.find("badge"), std::string::npos);
  EXPECT_EQ(plain.find("<h3>"), std::string::npos);

  Analysis incomplete{.probe = adm_probe()};
  // The three items show the ranking of the badge: a warning outranks a skipped check, although
  // the skipped one comes first.
  incomplete.report = verdict::CheckReport{
      .spec_name = "Tidal",
      .items = {{.name = "Channel count", .status = Status::skip, .expected = "12"},
                {.name = "Sample rate", .status = Status::pass},
                {.name = "Bit depth", .status = Status::warn}}};
  auto html = section_of("/m.wav", incomplete);
  EXPECT_NE(html.find("<h2><span class=\"badge warn\">WARN</span>m.wav</h2>"), std::string::npos);
  // Removing the warning leaves one pass and one skip. The badge must then read INCOMPLETE and not
  // PASS, since a check that did not run proves nothing.
  incomplete.report->items.pop_back();
  html = section_of("/m.wav", incomplete);
  EXPECT_NE(html.find("<h2><span class=\"badge skip\">INCOMPLETE</span>m.wav</h2>"),
            std::string::npos);
  // A skipped check shows a dash in its status cell here, where the album report writes SKIP.
  EXPECT_NE(html.find("<tr class=\"skip\"><td class=\"st skip\">—</td><td>Channel count</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<p class=\"summary\">1 pass · 0 warn · 0 fail · 1 skip</p>"),
            std::string::npos);
}

TEST(ReportRenderHtml, OneSectionPerEntryInOrder) {
  const Analysis first{.probe = adm_probe()};
  const Analysis second{.probe = adm_probe()};
  // The names are given against the alphabet, so sorting the entries would be noticed.
  const std::vector<Entry> entries = {{.path = "/x/b.wav", .analysis = first},
                                      {.path = "/x/a.wav", .analysis = second}};
  const auto html = render_html(entries, "now");
  const auto b = html.find("<h2>b.wav</h2>");
  const auto a = html.find("<h2>a.wav</h2>");
  // Both positions must exist before they are compared, because a missing a.wav would give npos
  // and still count as later.
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(b, a);
  // The blank line before the footer is the same one that remains on a page without entries.
  EXPECT_NE(html.find("</section>\n\n<footer>"), std::string::npos);
}

}  // namespace
}  // namespace quelt::report
