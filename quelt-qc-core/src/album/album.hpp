// The album check: the Atmos masters of an album folder paired with their stereo masters, the
// integrated loudness of both measured on a few worker threads, and the comparison table of each
// track's Atmos-minus-stereo difference against the album's reference difference.
//
// How the album commands of the backend use it:
//   album_measure {dir}: on one blocking worker, `scan(dir)` (its error's text() is the answer),
//     then `measure(scan, progress)` with a callback that emits "album-progress" with
//     `json::to_string(progress)` (it runs on the measurement threads, several at once); an error
//     of `measure` is a worker that ended abnormally ("spawn_blocking join: {text}"). Then
//     `build_table(measurements, std::nullopt, command_tolerance_lu)`, the skipped list from
//     `measurements.skipped`, and the measurements stored for the later commands.
//   album_table {referenceIndex} / export_album_report {referenceIndex}: a copy of the stored
//     measurements, `build_table(copy, referenceIndex, command_tolerance_lu)` (its error text is
//     the answer), and for the export `report::render_album_html(table, copy,
//     report::now_utc_string())`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "json/json.hpp"
#include "loudness/loudness.hpp"
#include "stereo/stereo.hpp"

namespace quelt::album {

// ---- Scan and pairing ------------------------------------------------------------------------

// One usable file of the album.
struct AlbumFile {
  std::filesystem::path path{};  // as listed
  std::string name{};            // the file name; empty when it is not valid UTF-8
  std::string stem{};            // the name without its last extension; empty likewise
};

// A file or subfolder that takes no part in the album, and why.
struct SkippedFile {
  std::string name{};  // for people: bytes that are not UTF-8 shown as U+FFFD
  std::string reason{};
};

// One future row of the table: a matched Atmos/stereo pair, or a file that stands alone (its
// note says why). At least one of the two files is present.
struct AlbumPair {
  std::string title{};  // the Atmos file's stem, or the stereo file's when there is no Atmos file
  std::string note{};   // empty for a matched pair
  std::optional<AlbumFile> atmos{};
  std::optional<AlbumFile> stereo{};
  std::optional<std::uint32_t> track_number{};  // set when the pair was formed by track number
};

struct AlbumScan {
  std::filesystem::path folder{};      // as given
  std::vector<AlbumPair> pairs{};      // in table order
  std::vector<SkippedFile> skipped{};  // in the order they were met
};

inline constexpr std::string_view no_stereo_counterpart = "no stereo counterpart found";
inline constexpr std::string_view no_atmos_counterpart = "no Atmos counterpart found";
inline constexpr std::string_view ambiguous_track =
    "ambiguous: more than one Atmos (or stereo) file for this track";

// Finds the album's files: the folder's own WAV, BWF and W64 files, then those of each of its
// subfolders whose name does not start with a dot (one level only, in byte order). Only headers
// are read, each file opened by its path as listed: a file with an axml or chna chunk is an Atmos
// master, another 2-channel file a stereo master. Files are paired by leading track number, the
// rest by `pairing_key`. Anything unusable (an unreadable subfolder, another extension, a file
// name that is not UTF-8, an unreadable header, another channel count) becomes a skipped entry.
// Fails only when the folder itself cannot be listed, with the OS error.
std::expected<AlbumScan, Error> scan(const std::filesystem::path& folder);

// Pairs classified files (each list in scan order) as `scan` does: by track number first, then
// the unnumbered files by pairing key; the pairs sorted numbered first by (number, title), then
// unnumbered by title, titles as bytes.
std::vector<AlbumPair> pair_files(std::vector<AlbumFile> atmos, std::vector<AlbumFile> stereo);

// The 1 to 3 ASCII digits that start the stem after leading Unicode white space: "01 Intro" → 1,
// "007_mix" → 7, "000" → 0; none for "1999 Remaster" (4 digits) or "Intro 01".
std::optional<std::uint32_t> track_number_of(std::string_view stem);

// The text under which unnumbered files are matched: Unicode lower-casing; "7.1.4", then "7.1.2",
// then "2.0" replaced by a space wherever they occur; '-', '.' and '_' as spaces; the words
// separated by Unicode white space, without st, lr, 2ch, adm, bwf, 714, 712, atmos and stereo,
// joined by single spaces. "My Song_ATMOS_714" and "MY SONG LR" both give "my song".
std::string pairing_key(std::string_view stem);

// The pair of a file that stands alone, titled with that file's stem.
AlbumPair unpaired(std::optional<AlbumFile> atmos, std::optional<AlbumFile> stereo,
                   std::optional<std::uint32_t> track_number, std::string reason);

// The working state of the pairing: the Atmos and stereo files, and the pairs settled so far.
class Pairer {
 public:
  Pairer(std::vector<AlbumFile> atmos, std::vector<AlbumFile> stereo)
      : atmos_(std::move(atmos)), stereo_(std::move(stereo)) {}

  const std::vector<AlbumFile>& atmos() const { return atmos_; }
  const std::vector<AlbumFile>& stereo() const { return stereo_; }

  // Settles one group of files (indices into the two lists): exactly one Atmos and one stereo
  // file make a pair titled with the Atmos stem; otherwise every file stands alone, Atmos files
  // first, with "no stereo counterpart found" / "no Atmos counterpart found" for a single file
  // and the ambiguous note when either side has two or more.
  void group(std::span<const std::size_t> atmos, std::span<const std::size_t> stereo,
             std::optional<std::uint32_t> track_number);

  std::vector<AlbumPair> take_pairs() && { return std::move(pairs_); }

 private:
  std::vector<AlbumFile> atmos_;
  std::vector<AlbumFile> stereo_;
  std::vector<AlbumPair> pairs_;
};

// ---- Measurement -----------------------------------------------------------------------------

// The measurement of one pair. Every loudness that could not be measured is absent and the note
// says why.
struct MeasuredRow {
  std::size_t index = 0;  // the pair's position in the scan
  std::string title{};
  std::optional<std::uint32_t> track_number{};
  std::optional<std::string> atmos_file{};   // the Atmos file's name, when the pair has one
  std::optional<std::string> stereo_file{};  // likewise
  std::optional<double> stereo_lufs{};
  std::optional<double> atmos_lufs{};
  std::string stereo_basis{stereo::stereo_basis};
  std::optional<loudness::Basis> atmos_basis{};    // absent when the Atmos file was not measured
  std::optional<std::string> atmos_basis_error{};  // why no better basis was available
  std::string note{};  // the pair's note, then this row's measurement problems, "; " between
};

struct AlbumMeasurements {
  std::filesystem::path folder{};
  std::vector<MeasuredRow> rows{};  // one per pair, in pair order
  std::vector<SkippedFile> skipped{};
};

// The "album-progress" event: after each finished row, how many have finished (this one
// included), of how many, and the finished row's title.
struct AlbumProgress {
  std::size_t done = 0;
  std::size_t total = 0;
  std::string current{};
};
void write_json(json::Writer& w, const AlbumProgress& progress);

// Called on the measurement threads, possibly from several at once, in order of completion.
using ProgressFn = std::function<void(const AlbumProgress& progress)>;
// Measures one pair; the pool's unit of work.
using MeasureRowFn = std::function<MeasuredRow(const AlbumPair& pair, std::size_t index)>;

// The machine's available parallelism capped at 4 (1 when it cannot be determined): enough to
// keep the disks and cores busy while bounding the files read at once.
std::size_t default_workers();

// Measures every pair of the scan with `measure_row` on `default_workers()` threads of this
// call: each free worker takes the next pair, so one track's meters per worker are alive at a
// time. Rows come back in pair order, progress in order of completion. A problem with a file is
// a row note, never an error; the error is a worker that ended abnormally (an exception from a
// row or from the callback, or a thread that could not start): the others finish the row they
// are on, take no more, and the error's text describes what happened. Nothing escapes a thread.
std::expected<AlbumMeasurements, Error> measure(const AlbumScan& scan, const ProgressFn& progress);
// The same with the unit of work and the number of workers (at least 1) given.
std::expected<AlbumMeasurements, Error> measure(const AlbumScan& scan, const ProgressFn& progress,
                                                const MeasureRowFn& measure_one,
                                                std::size_t workers);

// The stereo file first (plain BS.1770 of its own channels), then the Atmos file on the best
// basis available (`loudness::measure_auto`); problems are appended to the pair's note as
// "stereo measurement failed: {}", "stereo loudness could not be measured (silence or too
// short)" or "Atmos measurement failed: {}". Never fails.
MeasuredRow measure_row(const AlbumPair& pair, std::size_t index);

// ---- Comparison table ------------------------------------------------------------------------

// Declared from the least to the most severe; the words are sent to the front end.
enum class RowStatus : std::uint8_t { skip, pass, warn };
std::string_view status_word(RowStatus status);

// What the deltas are compared with: the median of the album's deltas (no track), or the delta
// of the row at `track` (0-based).
struct Reference {
  std::optional<std::size_t> track{};
};
void write_json(json::Writer& w, const Reference& reference);

struct AlbumRow {
  std::size_t index = 0;
  std::string title{};
  std::optional<std::uint32_t> track_number{};
  std::optional<std::string> atmos_file{};
  std::optional<std::string> stereo_file{};
  std::optional<double> stereo_lufs{};
  std::optional<double> atmos_lufs{};
  std::string stereo_basis{stereo::stereo_basis};
  std::optional<loudness::Basis> atmos_basis{};
  std::optional<double> delta_db{};      // Atmos minus stereo
  std::optional<double> deviation_db{};  // delta minus the reference delta
  RowStatus status = RowStatus::skip;
  std::string note{};
};
void write_json(json::Writer& w, const AlbumRow& row);

struct AlbumTable {
  std::vector<AlbumRow> rows{};
  Reference reference{};
  std::optional<double> reference_delta_db{};  // absent when no comparison was made
  double tolerance_lu = 0;
  bool tolerance_provisional = true;  // not calibrated against real deliveries yet
  std::optional<RowStatus> worst{};   // absent when there are no rows
  std::string note{};
};
void write_json(json::Writer& w, const AlbumTable& table);

// The tolerance the album commands compare with.
inline constexpr double command_tolerance_lu = 2.0;

// The row's note, followed by "Atmos measurement basis unavailable: {basis error}" when the
// Atmos loudness was measured without a usable basis.
std::string row_note(const MeasuredRow& row);

// The comparison table. A row has a delta when both loudnesses are present on a usable basis;
// with two or more deltas each row's deviation from the reference (the median delta, or the
// chosen row's) warns beyond `tolerance_lu` (strictly) and passes otherwise; rows without a delta
// are skipped. Fails only on the reference: "reference track {n} is out of range (the album has
// {count} tracks)" or "reference track has no measured Atmos/stereo pair".
std::expected<AlbumTable, std::string> build_table(const AlbumMeasurements& measurements,
                                                   std::optional<std::size_t> reference,
                                                   double tolerance_lu);

}  // namespace quelt::album
