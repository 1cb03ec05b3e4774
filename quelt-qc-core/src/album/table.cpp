// The album comparison table: each track's Atmos-minus-stereo difference against the album's
// reference difference, and the records the front end receives.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "album/album.hpp"

namespace quelt::album {
namespace {

using loudness::Basis;

// Atmos minus stereo, when both were measured and the Atmos basis is usable.
std::optional<double> delta_of(const MeasuredRow& row) {
  // An absent basis does not block the difference: comparing an empty optional with unavailable
  // gives false, so a row with both loudness values still counts.
  if (!row.atmos_lufs || !row.stereo_lufs || row.atmos_basis == Basis::unavailable) {
    return std::nullopt;
  }
  return *row.atmos_lufs - *row.stereo_lufs;
}

// Joins the parts of a note with "; ", the separator measure_row also uses; the first part gets
// none.
void append_note(std::string& note, std::string_view text) {
  if (!note.empty()) note += "; ";
  note += text;
}

// Takes a copy because sorting reorders it, and needs at least one value: an empty vector would
// index before its start. {4, 1, 2} gives 2; {1, 2, 4, 9} gives (2 + 4) * 0.5 = 3.
double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) * 0.5;
}

}  // namespace

// The enumerator's numeric value is the index, so the words must stay in the order of RowStatus;
// at() throws for a value past the last word.
std::string_view status_word(RowStatus status) {
  constexpr std::array<std::string_view, 3> words = {"skip", "pass", "warn"};
  return words.at(static_cast<std::size_t>(status));
}

std::string row_note(const MeasuredRow& row) {
  std::string note = row.note;
  if (row.atmos_basis == Basis::unavailable) {
    append_note(note, "Atmos measurement basis unavailable: " + row.atmos_basis_error.value_or(""));
  }
  return note;
}

// Works in two passes, because a row's deviation needs the reference difference, which can depend
// on the differences of all rows.
std::expected<AlbumTable, std::string> build_table(const AlbumMeasurements& measurements,
                                                   std::optional<std::size_t> reference,
                                                   double tolerance_lu) {
  const std::vector<MeasuredRow>& measured = measurements.rows;
  std::vector<std::optional<double>> deltas;
  deltas.reserve(measured.size());
  std::ranges::transform(measured, std::back_inserter(deltas), delta_of);

  if (reference) {
    // The index counts from 0 and the message from 1: index 12 in an album of 12 is reported as
    // track 13. This test must precede the lookup in deltas.
    if (*reference >= measured.size()) {
      return std::unexpected(
          fmt::format("reference track {} is out of range (the album has {} tracks)",
                      *reference + 1, measured.size()));
    }
    // The reference's difference is dereferenced below, so a row without one has to be refused
    // here.
    if (!deltas[*reference])
      return std::unexpected("reference track has no measured Atmos/stereo pair");
  }

  std::vector<double> present;
  for (const auto& delta : deltas)
    if (delta) present.push_back(*delta);
  // The reference track itself counts towards the two; a lone pair would only be compared with
  // itself.
  const bool compared = present.size() >= 2;

  AlbumTable table{.reference = Reference{.track = reference}, .tolerance_lu = tolerance_lu};
  if (compared) {
    // Set only when compared is true, the same condition under which the row loop dereferences it.
    table.reference_delta_db = reference ? *deltas[*reference] : median(std::move(present));
  } else {
    table.note = "need at least two paired tracks to compare";
  }

  std::vector<Basis> bases;  // distinct, of the compared rows
  for (std::size_t i = 0; i < measured.size(); ++i) {
    const MeasuredRow& row = measured[i];
    AlbumRow out{.index = i,
                 .title = row.title,
                 .track_number = row.track_number,
                 .atmos_file = row.atmos_file,
                 .stereo_file = row.stereo_file,
                 .stereo_lufs = row.stereo_lufs,
                 .atmos_lufs = row.atmos_lufs,
                 .stereo_basis = row.stereo_basis,
                 .atmos_basis = row.atmos_basis,
                 .note = row_note(row)};
    // Other rows keep their measured values and note but get no difference, deviation or new
    // status.
    if (compared && deltas[i]) {
      out.delta_db = deltas[i];
      out.deviation_db = *deltas[i] - *table.reference_delta_db;
      // The limit is inclusive and applies in both directions: with a reference of -2.0 and a
      // tolerance of 1.0, -3.0 passes and -3.5 (deviation -1.5) warns.
      out.status = std::abs(*out.deviation_db) > tolerance_lu ? RowStatus::warn : RowStatus::pass;
      if (row.atmos_basis && std::ranges::find(bases, *row.atmos_basis) == bases.end()) {
        bases.push_back(*row.atmos_basis);
      }
    }
    // Relies on the enumerators rising in severity; an album without rows leaves worst empty.
    if (!table.worst || out.status > *table.worst) table.worst = out.status;
    table.rows.push_back(std::move(out));
  }

  if (bases.size() >= 2) {
    std::vector<std::string_view> names;
    for (const Basis basis : bases)
      names.push_back(loudness::basis_word(basis));
    // Sorted so that the wording does not depend on track order.
    std::ranges::sort(names);
    append_note(table.note,
                fmt::format("Atmos loudness was measured on different bases across tracks ({}); "
                            "part of a difference can come from the measurement basis rather "
                            "than the mix.",
                            fmt::join(names, ", ")));
  }
  return table;
}

// Readers must accept two shapes: the string "median", or an object whose track is the index
// counted from 0.
void write_json(json::Writer& w, const Reference& reference) {
  if (!reference.track) {
    w.value("median");
    return;
  }
  w.begin_object();
  w.field("track", *reference.track);
  w.end_object();
}

void write_json(json::Writer& w, const AlbumRow& row) {
  w.begin_object();
  w.field("index", row.index);
  w.field("title", row.title);
  w.field("track_number", row.track_number);
  w.field("atmos_file", row.atmos_file);
  w.field("stereo_file", row.stereo_file);
  w.field("stereo_lufs", row.stereo_lufs);
  w.field("atmos_lufs", row.atmos_lufs);
  w.field("stereo_basis", row.stereo_basis);
  w.field("atmos_basis",
          row.atmos_basis ? std::optional(loudness::basis_word(*row.atmos_basis)) : std::nullopt);
  w.field("delta_db", row.delta_db);
  w.field("deviation_db", row.deviation_db);
  w.field("status", status_word(row.status));
  w.field("note", row.note);
  w.end_object();
}

void write_json(json::Writer& w, const AlbumTable& table) {
  w.begin_object();
  json::write_list(w, "rows", table.rows);
  w.key("reference");
  write_json(w, table.reference);
  w.field("reference_delta_db", table.reference_delta_db);
  w.field("tolerance_lu", table.tolerance_lu);
  w.field("tolerance_provisional", table.tolerance_provisional);
  // Null-able like the optional it comes from: the word is made only when a worst status exists.
  w.field("worst", table.worst ? std::optional(status_word(*table.worst)) : std::nullopt);
  w.field("note", table.note);
  w.end_object();
}

}  // namespace quelt::album
