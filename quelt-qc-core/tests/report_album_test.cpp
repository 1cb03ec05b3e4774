/*
 * Checks the HTML page that render_album_html writes to compare Atmos and stereo loudness across
 * an album. Hand-made rows from measured() pass through measurements_of(), which numbers them, and
 * then through render(), which builds the comparison with album::build_table and hands both the
 * table and the measurements to the renderer. One test pins the complete page character for
 * character; the other looks for the cells that change with the chosen reference, the folder and
 * the measurement basis.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "album/album.hpp"
#include "report/report.hpp"

namespace quelt::report {
namespace {

using album::MeasuredRow;
using loudness::Basis;

// Builds one row without its index, which measurements_of() fills in later. An empty optional
// stands for a file that was not found or a loudness that was not measured: track 4 below has no
// stereo file, while track 5 has a stereo file but no number for it.
MeasuredRow measured(std::optional<std::uint32_t> track, std::string title,
                     std::optional<std::string> atmos_file, std::optional<double> atmos_lufs,
                     std::optional<Basis> basis, std::optional<std::string> stereo_file,
                     std::optional<double> stereo_lufs, std::string note = "") {
  // Designated initializers must follow the declaration order of the fields, so the stereo fields
  // stand between the Atmos ones here although the parameters keep each file next to its loudness.
  return MeasuredRow{.title = std::move(title),
                     .track_number = track,
                     .atmos_file = std::move(atmos_file),
                     .stereo_file = std::move(stereo_file),
                     .stereo_lufs = stereo_lufs,
                     .atmos_lufs = atmos_lufs,
                     .atmos_basis = basis,
                     .note = std::move(note)};
}

album::AlbumMeasurements measurements_of(std::string folder, std::vector<MeasuredRow> rows,
                                         std::vector<album::SkippedFile> skipped = {}) {
  // The index is the zero-based position in the album, and it has to be set before rows is moved
  // from below. A row without a track number is shown by its position counted from one, so Bonus
  // at index 1 prints as 2.
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i].index = i;
  return album::AlbumMeasurements{
      .folder = std::move(folder), .rows = std::move(rows), .skipped = std::move(skipped)};
}

std::string render(const album::AlbumMeasurements& measurements,
                   std::optional<std::size_t> reference = std::nullopt) {
  // The reference is a zero-based row position, and nullopt selects the median of the paired
  // tracks. The last argument is the tolerance that the page prints as ±2.0 LU.
  const auto table = album::build_table(measurements, reference, 2.0);
  // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded with
  // EXPECT_TRUE and the next line keeps the empty result from being dereferenced. The caller then
  // compares against an empty string.
  EXPECT_TRUE(table.has_value());
  if (!table) return {};
  // A fixed stamp keeps the page identical on every run.
  return render_album_html(*table, measurements, "2000-02-29 00:00:00 UTC");
}

// The paired differences are 1.5, 1.46 and 4.0 dB, so the median is 1.5. The deviations become
// 0.0, -0.04 and +2.5: the second prints as -0.0 because the sign survives rounding, and the third
// passes the tolerance of 2.0 and turns the row to WARN. Tracks 4 and 5 lack one side, so they
// become SKIP and do not enter the median.
TEST(ReportAlbumHtml, WritesTheWholeDocumentWithEveryTextEscaped) {
  // The folder has a space and an ampersand in its name, and it also occurs inside two error
  // texts. The page must cut it from those texts and keep what lies below it, so the message of
  // track 5 names Bonus/05 Gone.wav, and the rest must still be escaped.
  const auto measurements = measurements_of(
      "/Albums/Rock & Roll",
      {measured(1, "01 Intro & <Outro>", "01 Intro & <Outro> ADM.wav", -18.5, Basis::render_51_bed,
                "01 Intro.wav", -20.0),
       measured(std::nullopt, "Bonus", "Bonus ADM.wav", -18.54, Basis::render_51_bed, "Bonus.wav",
                -20.0),
       measured(3, "03 Loud", "03 Loud ADM.wav", -16.0, Basis::source_bed, "03 Loud.wav", -20.0),
       measured(4, "04 Lone", "04 Lone.wav", -17.3, Basis::render_51_bed, std::nullopt,
                std::nullopt, "no stereo counterpart found"),
       measured(5, "05 Gone", std::nullopt, std::nullopt, std::nullopt, "05 Gone.wav", std::nullopt,
                "no Atmos counterpart found; stereo measurement failed: open /Albums/Rock & "
                "Roll/Bonus/05 Gone.wav: No such file or directory (os error 2)")},
      {{.name = "notes <draft>.wav",
        .reason = "open /Albums/Rock & Roll/notes <draft>.wav: not a WAVE file"},
       {.name = "promo.mp4", .reason = "not a WAV, BWF or W64 file"}});

  // The basis label closes each stereo cell, even one that reads "not measured". An Atmos cell
  // without a basis has no such label, as row 5 shows.
  const std::string stereo_cell = "<br><span class=\"note\">stereo-direct</span></td>";
  // The first piece is wrapped in std::string so that the + chain has a string to start from. The
  // style sheet and the Atmos basis notes are taken from the code under test, so a change to their
  // wording does not break this test, while a change to their place does.
  const std::string expected =
      std::string(
          "<!doctype html>\n"
          "<html lang=\"en\">\n"
          "<head>\n"
          "<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<title>QUELT QC Album Report</title>\n"
          "<style>") +
      std::string(style_sheet) +
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<header>\n"
      "  <h1>QUELT QC Album Report</h1>\n"
      "  <p class=\"meta\">Atmos against stereo loudness comparison · generated 2000-02-29 "
      "00:00:00 UTC</p>\n"
      "</header>\n"
      "<section class=\"file\">\n"
      "  <h2>Album comparison</h2>\n"
      "  <table class=\"facts\">\n"
      "    <tr><th>Reference</th><td>median of the paired tracks</td><th>Reference "
      "difference</th><td>+1.5 dB</td></tr>\n"
      "    <tr><th>Tolerance</th><td>±2.0 LU (provisional)</td><th>Tracks</th><td>5</td></tr>\n"
      "    <tr><th>Album folder</th><td>Rock &amp; Roll</td><th></th><td></td></tr>\n"
      "  </table>\n"
      "  <p class=\"note\">The tolerance is provisional: it is not calibrated against real "
      "deliveries yet, so a track outside it is reported as a warning and never as a failure. "
      "This table does not gate delivery.</p>\n"
      "  <h3>Tracks</h3>\n"
      "  <table class=\"checks\">\n"
      "    <thead><tr><th>#</th><th>Track</th><th>Atmos file</th><th>Stereo file</th>"
      "<th>Atmos</th><th>Stereo</th><th>Difference</th><th>Deviation</th><th>Status</th></tr>"
      "</thead>\n"
      "    <tbody>\n"
      "      <tr class=\"pass\"><td class=\"st pass\">1</td><td>01 Intro &amp; &lt;Outro&gt;</td>"
      "<td>01 Intro &amp; &lt;Outro&gt; ADM.wav</td><td>01 Intro.wav</td><td>-18.5 LUFS<br>"
      "<span class=\"note\">render-5.1-bed</span></td><td>-20.0 LUFS" +
      stereo_cell +
      "<td>+1.5 dB</td><td>+0.0 dB</td><td class=\"st pass\">PASS</td></tr>\n"
      "      <tr class=\"pass\"><td class=\"st pass\">2</td><td>Bonus</td><td>Bonus ADM.wav</td>"
      "<td>Bonus.wav</td><td>-18.5 LUFS<br><span class=\"note\">render-5.1-bed</span></td>"
      "<td>-20.0 LUFS" +
      stereo_cell +
      "<td>+1.5 dB</td><td>-0.0 dB</td><td class=\"st pass\">PASS</td></tr>\n"
      "      <tr class=\"warn\"><td class=\"st warn\">3</td><td>03 Loud</td><td>03 Loud "
      "ADM.wav</td><td>03 Loud.wav</td><td>-16.0 LUFS<br><span "
      "class=\"note\">source-bed</span></td><td>-20.0 LUFS" +
      stereo_cell +
      "<td>+4.0 dB</td><td>+2.5 dB</td><td class=\"st warn\">WARN</td></tr>\n"
      "      <tr class=\"skip\"><td class=\"st skip\">4</td><td>04 Lone</td><td>04 Lone.wav</td>"
      "<td></td><td>-17.3 LUFS<br><span class=\"note\">render-5.1-bed</span></td><td>not "
      "measured" +
      stereo_cell +
      "<td>not measured</td><td>not measured</td><td class=\"st skip\">SKIP</td></tr>\n"
      "      <tr class=\"notrow\"><td></td><td colspan=\"8\" class=\"note\">no stereo "
      "counterpart found</td></tr>\n"
      "      <tr class=\"skip\"><td class=\"st skip\">5</td><td>05 Gone</td><td></td>"
      "<td>05 Gone.wav</td><td>not measured</td><td>not measured" +
      stereo_cell +
      "<td>not measured</td><td>not measured</td><td class=\"st skip\">SKIP</td></tr>\n"
      "      <tr class=\"notrow\"><td></td><td colspan=\"8\" class=\"note\">no Atmos "
      "counterpart found; stereo measurement failed: open Bonus/05 Gone.wav: No such file or "
      "directory (os error 2)</td></tr>\n"
      "    </tbody>\n"
      "  </table>\n"
      "  <p class=\"note\">Atmos loudness was measured on different bases across tracks "
      "(render-5.1-bed, source-bed); part of a difference can come from the measurement basis "
      "rather than the mix.</p>\n"
      "  <h3>Measurement basis</h3>\n"
      "  <p class=\"note\">Stereo numbers: stereo-direct - Measured directly on the stereo PCM: "
      "ITU-R BS.1770-4 K-weighting and gating, true peak with 4x oversampling. No rendering, no "
      "gain applied, the file is not modified.</p>\n"
      "  <p class=\"note\">Atmos numbers: render-5.1-bed - " +
      std::string(*loudness::measurement_note(Basis::render_51_bed)) +
      "</p>\n"
      "  <p class=\"note\">Atmos numbers: source-bed - " +
      std::string(*loudness::measurement_note(Basis::source_bed)) +
      "</p>\n"
      "  <h3>Skipped files</h3>\n"
      "  <ul>\n"
      "    <li>notes &lt;draft&gt;.wav: open notes &lt;draft&gt;.wav: not a WAVE file</li>\n"
      "    <li>promo.mp4: not a WAV, BWF or W64 file</li>\n"
      "  </ul>\n"
      "</section>\n"
      "\n"
      "<footer>QUELT QC · measurement basis is listed next to every number · no encode · no "
      "gain applied · the masters are never modified</footer>\n"
      "</body>\n"
      "</html>\n";
  EXPECT_EQ(render(measurements), expected);
}

TEST(ReportAlbumHtml, FactsFollowTheReferenceAndTheFolder) {
  // All three tracks share one basis, so the paragraph about mixed bases must stay away. Their
  // differences are 1.0, 2.0 and 3.0 dB.
  const auto three =
      measurements_of("/Albums/Night Drive/",
                      {measured(1, "A", "a.wav", -19.0, Basis::render_714, "a2.wav", -20.0),
                       measured(2, "B", "b.wav", -18.0, Basis::render_714, "b2.wav", -20.0),
                       measured(3, "C", "c.wav", -17.0, Basis::render_714, "c2.wav", -20.0)});
  // With a single paired track there is no reference difference to state. The folder "/" has no
  // last part to show, so the page prints the path itself.
  const auto one = measurements_of(
      "/", {measured(std::nullopt, "Only", "o.wav", -19.0, Basis::unavailable, "o2.wav", -20.0)});
  // Each case is rendered while the array is built. The texts in present must occur in the page
  // and those in absent must not. With row 2 as the reference, the page names track 3 at +3.0 dB,
  // and track A deviates by 1.0 - 3.0 = -2.0 dB.
  const struct {
    const char* name;
    std::string html;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"chosen third track",
       render(three, 2),
       {"<th>Reference</th><td>track 3</td><th>Reference difference</th><td>+3.0 dB</td>",
        "<th>Album folder</th><td>Night Drive</td>", "<td>-2.0 dB</td>"},
       {"Skipped files", "<p class=\"note\">Atmos loudness"}},
      {"nothing compared, folder without a name, unavailable basis",
       render(one),
       {"<td>median of the paired tracks</td><th>Reference difference</th><td>none (not enough "
        "paired tracks)</td>",
        "<th>Album folder</th><td>/</td>", "<td class=\"st skip\">1</td>",
        "<p class=\"note\">need at least two paired tracks to compare</p>",
        "Atmos measurement basis unavailable: </td>",
        "<p class=\"note\">Atmos numbers: unavailable - Measurement basis unavailable; source "
        "PCM numbers are diagnostic only.</p>"},
       {"Skipped files"}},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since all cases share the checks below.
    SCOPED_TRACE(c.name);
    for (const auto& text : c.present)
      EXPECT_NE(c.html.find(text), std::string::npos) << text;
    for (const auto& text : c.absent)
      EXPECT_EQ(c.html.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quelt::report
