// The HTML report documents: self-contained files (one UTF-8 document, inline style sheet, no
// scripts, images or outside resources) that any browser opens from the temporary folder and
// prints. The pieces every document shares (style sheet, frame, escaping, optional values,
// display names, path stripping, the UTC stamp, basis names) and the documents: the QC document,
// one section per analysed file, for the single-file and the folder export alike; the album
// document; the stereo document.
//
// Every text taken from a file or a record goes through `esc`, which leaves quotes alone: its
// output is element content only, never an attribute value. Attributes hold fixed words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "album/album.hpp"
#include "analysis/analysis.hpp"
#include "authenticity/authenticity.hpp"
#include "loudness/loudness.hpp"
#include "stereo/stereo.hpp"
#include "verdict/verdict.hpp"

namespace quelt::report {

// The style sheet of every report document, the text inside its <style> element.
extern const std::string_view style_sheet;

// The texts that tell one document kind from another; the rest of the frame is shared.
struct Frame {
  std::string_view title;        // <title> and the <h1>
  std::string_view description;  // the meta line before " · generated {}"
  std::string_view footer;       // the <footer> text
};

// The QC document's frame.
extern const Frame qc_frame;
// The album document's frame.
extern const Frame album_frame;
// The stereo document's frame.
extern const Frame stereo_frame;

// The whole document: head with the style sheet, header with the escaped `generated` stamp, the
// body text and a line feed, the footer.
std::string document(const Frame& frame, std::string_view body, std::string_view generated);

// `&` → "&amp;", `<` → "&lt;", `>` → "&gt;"; nothing else changes.
std::string esc(std::string_view text);

// "—" when the value is absent, else the value text followed directly by `unit` (which brings
// its own leading blank: " LUFS").
std::string fmt_opt(const std::optional<std::string>& value, std::string_view unit);

// A level of a loudness table: "{:.1} {unit}", or "{:+.1} {unit}" with `signed_value`; "not
// measured" when absent.
std::string level_text(const std::optional<double>& value, std::string_view unit,
                       bool signed_value = false);

// The part after the last '/' or '\'; the whole text when there is none or it ends the text.
std::string_view display_name(std::string_view path);

// The text with absolute paths shortened for a document that may be shared. With a base
// folder, paths below it first become relative to it and the folder itself becomes its own
// name (unless the occurrence continues into a longer name); then every absolute path left,
// starting after white space or one of `"'(,;=>[{`, becomes its last component.
std::string strip_paths(std::string_view text,
                        const std::optional<std::filesystem::path>& base_folder);

// The mentions of `folder` (a path text without a trailing '/') taken out of `text`: every
// "{folder}/" removed, then every other mention replaced by `name`, except one followed by a
// letter or digit of any script, '-', '.' or '_' (and '/' with `slash_continues`), which goes on
// into a longer name and stays. The first pass of strip_paths for one base folder.
std::string remove_folder_mentions(std::string_view text, std::string_view folder,
                                   std::string_view name, bool slash_continues);

// "{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC" for whole seconds since 1970-01-01 00:00:00 UTC, in
// the proleptic Gregorian calendar.
std::string utc_string(std::uint64_t seconds_since_epoch);
// utc_string of the system clock now (0 when the clock reads before 1970).
std::string now_utc_string();

// The basis's JSON word ("render-7.1.4", "source-bed" …).
std::string_view basis_name(loudness::Basis basis);

// How a check status shows: the class word, the badge label and the check row's label.
std::string_view status_class(verdict::Status status);
std::string_view badge_label(verdict::Status status);
std::string_view row_label(verdict::Status status);

// "likely-discrete", "inconclusive (provisional)", "likely-synthetic (provisional)".
std::string_view verdict_label(authenticity::AuthenticityVerdict verdict);

// One analysed file of a QC document: its path as the command received it, and its record.
struct Entry {
  std::string_view path;
  const analysis::Analysis& analysis;
};

// The QC document: one section per entry, in order, stamped with `generated` (made with
// now_utc_string by the caller). Never fails: every missing value has its own text.
std::string render_html(std::span<const Entry> entries, std::string_view generated);

// How an album row's status shows: the class word ("pass", "warn", "skip") and the label
// ("PASS", "WARN", "SKIP").
std::string_view status_class(album::RowStatus status);
std::string_view row_label(album::RowStatus status);

// The album document: the comparison table of `table`, which was built from `measurements`
// (they give the album folder, each row's Atmos basis and the skipped files), stamped with
// `generated`. Notes and reasons are shortened with strip_paths against the album folder, so the
// document names files, not where they lie. Never fails.
std::string render_album_html(const album::AlbumTable& table,
                              const album::AlbumMeasurements& measurements,
                              std::string_view generated);

// The stereo document: the file's facts, its stereo-direct measurements and the platform
// preview table, stamped with `generated`. The basis note is shortened with strip_paths against
// the file's folder. Each platform's gain rule is looked up in the compiled platform table
// (stereo_platforms::by_id): it words the unpublished-gain suffix and the limiter's level; a
// platform the table does not know has neither. Never fails.
std::string render_stereo_html(const stereo::StereoReport& report, std::string_view generated);

}  // namespace quelt::report
