// The album document: one section with the reference and tolerance, the track table of Atmos
// against stereo loudness, the measurement bases and the skipped files.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "report/report.hpp"
#include "stereo/stereo.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::report {

// Handed to document() by render_album_html together with the finished section.
const Frame album_frame = {
    .title = "QUELT QC Album Report",
    .description = "Atmos against stereo loudness comparison",
    .footer =
        "QUELT QC · measurement basis is listed next to every number · no encode · no gain "
        "applied · the masters are never modified",
};

// The same word serves as the CSS class of the table row and of its first and last cells, so a
// change to the status words also changes which style rules match.
std::string_view status_class(album::RowStatus status) {
  return album::status_word(status);
}

std::string_view row_label(album::RowStatus status) {
  constexpr std::array<std::string_view, 3> labels = {"SKIP", "PASS", "WARN"};
  // The numeric value of the status is the index, so the labels must stay in the order of the
  // enumerators. A value past the third makes at() throw instead of reading beyond the array. The
  // returned view points to a string literal and stays valid after the local array is gone.
  return labels.at(static_cast<std::size_t>(status));
}

namespace {

using loudness::Basis;

// Gives only the last part of the path, so the page does not show where the album folder lies.
std::string folder_name(const std::filesystem::path& folder) {
  if (auto name = paths::file_name(folder)) return text::decode_lossy(*name);
  // Reached when the path has no last name to show. The text is copied into a string here because
  // the result of display() is a temporary that ends with this statement.
  return std::string(display_name(paths::display(folder)));
}

std::string_view basis_note(Basis basis) {
  return loudness::measurement_note(basis).value_or(
      "Measurement basis unavailable; source PCM numbers are diagnostic only.");
}

void append_row(std::string& out, const album::AlbumRow& row, const std::filesystem::path& folder) {
  const std::string_view word = status_class(row.status);
  // The level is escaped before any markup is joined to it. From here on `atmos` is finished HTML,
  // as is `stereo` below, and neither may be escaped again when the row is put together.
  std::string atmos = esc(level_text(row.atmos_lufs, "LUFS"));
  if (row.atmos_basis) {
    atmos += fmt::format("<br><span class=\"note\">{}</span>", esc(basis_name(*row.atmos_basis)));
  }
  const std::string stereo =
      fmt::format("{}<br><span class=\"note\">{}</span>", esc(level_text(row.stereo_lufs, "LUFS")),
                  esc(row.stereo_basis));
  // The status word fills {0} in three places. A track without a number of its own is shown by its
  // position counted from one, so index 0 becomes 1. Missing file names leave their cells empty,
  // which keeps the nine columns in line with the header.
  out += fmt::format(
      "      <tr class=\"{0}\"><td class=\"st {0}\">{1}</td><td>{2}</td><td>{3}</td><td>{4}</td>"
      "<td>{5}</td><td>{6}</td><td>{7}</td><td>{8}</td><td class=\"st {0}\">{9}</td></tr>\n",
      word, row.track_number ? *row.track_number : row.index + 1, esc(row.title),
      esc(row.atmos_file.value_or("")), esc(row.stereo_file.value_or("")), atmos, stereo,
      esc(level_text(row.delta_db, "dB", true)), esc(level_text(row.deviation_db, "dB", true)),
      row_label(row.status));
  // The note gets a table row of its own: one empty cell and one spanning 8 columns, together the
  // nine of the header. That span has to change whenever a column is added or removed.
  if (!row.note.empty()) {
    // strip_paths runs first, on the note as written; escaping before it could change characters
    // of a path so that it no longer matches the folder.
    out += fmt::format(
        "      <tr class=\"notrow\"><td></td><td colspan=\"8\" class=\"note\">{}</td></tr>\n",
        esc(strip_paths(row.note, folder)));
  }
}

}  // namespace

std::string render_album_html(const album::AlbumTable& table,
                              const album::AlbumMeasurements& measurements,
                              std::string_view generated) {
  const std::filesystem::path& folder = measurements.folder;
  // The reference track is stored counting from zero, so 0 is shown as "track 1".
  const std::string reference = table.reference.track
                                    ? fmt::format("track {}", *table.reference.track + 1)
                                    : std::string("median of the paired tracks");
  const std::string difference = table.reference_delta_db
                                     ? level_text(table.reference_delta_db, "dB", true)
                                     : std::string("none (not enough paired tracks)");

  std::string body = "<section class=\"file\">\n  <h2>Album comparison</h2>\n";
  body += "  <table class=\"facts\">\n";
  body += fmt::format(
      "    <tr><th>Reference</th><td>{}</td><th>Reference difference</th><td>{}</td></tr>\n",
      esc(reference), esc(difference));
  body += fmt::format(
      "    <tr><th>Tolerance</th><td>±{} LU (provisional)</td><th>Tracks</th><td>{}</td></tr>\n",
      text::format_fixed(table.tolerance_lu, 1), table.rows.size());
  // The two empty cells fill up the four columns that the rows above use for their two pairs.
  body += fmt::format("    <tr><th>Album folder</th><td>{}</td><th></th><td></td></tr>\n",
                      esc(folder_name(folder)));
  body += "  </table>\n";
  body +=
      "  <p class=\"note\">The tolerance is provisional: it is not calibrated against real "
      "deliveries yet, so a track outside it is reported as a warning and never as a failure. "
      "This table does not gate delivery.</p>\n";
  body += "  <h3>Tracks</h3>\n  <table class=\"checks\">\n";
  body +=
      "    <thead><tr><th>#</th><th>Track</th><th>Atmos file</th><th>Stereo file</th>"
      "<th>Atmos</th><th>Stereo</th><th>Difference</th><th>Deviation</th><th>Status</th></tr>"
      "</thead>\n";
  body += "    <tbody>\n";
  for (const album::AlbumRow& row : table.rows)
    append_row(body, row, folder);
  body += "    </tbody>\n  </table>\n";
  if (!table.note.empty()) {
    body += fmt::format("  <p class=\"note\">{}</p>\n", esc(strip_paths(table.note, folder)));
  }

  body += "  <h3>Measurement basis</h3>\n";
  body += fmt::format("  <p class=\"note\">Stereo numbers: {} - {}</p>\n",
                      esc(stereo::stereo_basis), esc(stereo::stereo_basis_note));
  // A linear search through the bases already printed gives each one a single paragraph: rows with
  // bases A, B, A produce two. Rows without a basis are passed over.
  std::vector<Basis> bases;  // in the order the rows first use them
  for (const album::MeasuredRow& row : measurements.rows) {
    if (!row.atmos_basis || std::ranges::find(bases, *row.atmos_basis) != bases.end()) continue;
    bases.push_back(*row.atmos_basis);
    body += fmt::format("  <p class=\"note\">Atmos numbers: {} - {}</p>\n",
                        esc(basis_name(*row.atmos_basis)), esc(basis_note(*row.atmos_basis)));
  }

  // The heading and its list are left out entirely when no file was skipped.
  if (!measurements.skipped.empty()) {
    body += "  <h3>Skipped files</h3>\n  <ul>\n";
    for (const album::SkippedFile& skipped : measurements.skipped) {
      body += fmt::format("    <li>{}: {}</li>\n", esc(skipped.name),
                          esc(strip_paths(skipped.reason, folder)));
    }
    body += "  </ul>\n";
  }
  body += "</section>\n";
  return document(album_frame, body, generated);
}

}  // namespace quelt::report
