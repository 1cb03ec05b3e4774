/*
 * Analyses every file of a folder against a spec, once as JSON rows for the page and once as an
 * HTML report. Both commands go through run_folder, which takes measurements from a shared store
 * and runs the spec's checks on them afresh. A failure of the arguments, the spec or the folder
 * ends the command, while a failure of one file stays in that file's entry. Only the row command
 * fills the analysis cache; the report command runs the folder again and relies on the store to
 * avoid repeated measuring.
 */
#include "commands/batch.hpp"

#include <expected>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/analysis.hpp"
#include "batch/batch.hpp"
#include "paths/paths.hpp"
#include "qc/measurements.hpp"
#include "report/report.hpp"

namespace quelt::commands {

namespace {

// The folder run of both commands, from their arguments: the spec looked up first, then every
// file analysed with measurement on and authenticity off, its measurement reused from
// `measurements` when it is there. The error is the answer to give.
std::expected<std::vector<batch::BatchEntry>, dispatch::Answer> run_folder(
    qc::MeasurementStore& measurements, const dispatch::Args& args, std::string& dir) {
  auto dir_arg = args.text("dir");
  if (!dir_arg) return std::unexpected(std::move(dir_arg.error()));
  auto spec_id = args.optional_text("spec");
  if (!spec_id) return std::unexpected(std::move(spec_id.error()));
  // Handed back through the parameter because the report command names its file after the folder.
  // It is set only once both arguments have been read.
  dir = std::move(*dir_arg);

  // An unknown spec ends the command here, before any file is opened.
  auto spec = qc::find_spec(*spec_id);
  if (!spec) return std::unexpected(dispatch::error_answer(spec.error()));
  const auto analyze_file =
      [&measurements](const std::filesystem::path& path, const spec::Spec* file_spec, bool measure,
                      bool authenticity,
                      check::DamfPresence damf) -> std::expected<analysis::Analysis, Error> {
    // The request names the file and the two switches but not the spec, so one measurement can
    // serve runs against different specs. The path goes in as its raw bytes, not as display text.
    const qc::MeasureRequest request{
        .path = path.native(), .measure = measure, .authenticity = authenticity};
    auto measurement =
        measurements.measure(request, [&]() -> std::expected<qc::Measurement, Error> {
          // Runs only when the store calls back for a fresh measurement; its error comes out
          // through the store's own result.
          auto measured = analysis::measure_file(path, measure, authenticity, std::nullopt);
          if (!measured) return std::unexpected(std::move(measured.error()));
          // Assigned rather than designated: g++ 12 sees the empty optional as maybe uninitialised.
          qc::Measurement fresh;
          fresh.measured = std::move(*measured);
          return fresh;
        });
    if (!measurement) return std::unexpected(std::move(measurement.error()));
    // The checks are done on every call, also for a reused measurement, because they depend on the
    // spec and on damf, neither of which is part of the request.
    return analysis::check_measured((*measurement)->measured, path, file_spec, damf);
  };
  auto entries = batch::run_dir(dir, *spec, /*measure=*/true, /*authenticity=*/false,
                                batch::default_workers(), analyze_file);
  // Only a failure of the run as a whole arrives here; a file that could not be analysed is an
  // entry whose outcome holds the error.
  if (!entries) return std::unexpected(dispatch::error_answer(entries.error().text()));
  return std::move(*entries);
}

std::string display_file_name(const std::filesystem::path& path) {
  return paths::display(paths::file_name(path).value_or(""));
}

}  // namespace

void write_json(json::Writer& w, const BatchRow& row) {
  w.begin_object().field("name", row.name).field("path", row.path).key("analysis");
  // A failed file gets an explicit null, so each row has the same four keys whether or not its
  // analysis succeeded.
  if (row.analysis) {
    write_json(w, *row.analysis);
  } else {
    w.null();
  }
  w.field("error", row.error).end_object();
}

std::string batch_report_file_name(std::string_view dir) {
  return qc::report_file_name("quelt-qc-batch-", paths::file_name(std::filesystem::path(dir)),
                              "batch");
}

// Builds all rows before writing any JSON. A file that fails becomes a row with its error and no
// analysis, so it still shows up in the answer and does not stop the others.
dispatch::Answer batch_dir_command(qc::AnalysisCache& cache, qc::MeasurementStore& measurements,
                                   const dispatch::Args& args) {
  std::string dir;
  auto entries = run_folder(measurements, args, dir);
  if (!entries) return std::move(entries.error());

  std::vector<BatchRow> rows;
  rows.reserve(entries->size());
  for (auto& entry : *entries) {
    BatchRow row{.name = display_file_name(entry.path), .path = paths::display(entry.path)};
    if (entry.outcome) {
      // The analysis is moved out of the entry into one constant object that the row and the cache
      // then share, so it is not copied. The entry's outcome must not be read after this, but its
      // path is untouched.
      row.analysis = std::make_shared<const analysis::Analysis>(std::move(*entry.outcome));
      // Under the file's own bytes: two names that differ only where they are not UTF-8 share
      // one display text, and a ship of one must never take the other's record.
      cache.put(entry.path.native(), row.analysis);
    } else {
      row.error = entry.outcome.error().outermost();
    }
    rows.push_back(std::move(row));
  }
  json::Writer w;
  w.begin_array();
  for (const auto& row : rows)
    write_json(w, row);
  w.end_array();
  return dispatch::json_text_answer(w.take());
}

dispatch::Answer export_batch_report_command(const shell::ShellPort& shell,
                                             exports::ExportedReports& exported,
                                             qc::MeasurementStore& measurements,
                                             const dispatch::Args& args) {
  std::string dir;
  auto entries = run_folder(measurements, args, dir);
  if (!entries) return std::move(entries.error());

  // The names first, so that the entries can refer to them.
  std::vector<std::string> names;
  // The list has to be complete before anything refers into it, because a later push_back could
  // move the names and leave those references dangling.
  for (const auto& entry : *entries) {
    if (entry.outcome) names.push_back(display_file_name(entry.path));
  }
  // Covers both an empty folder and one where every file failed; no report is written in either
  // case.
  if (names.empty()) return dispatch::error_answer("no analyzable files in folder");
  std::vector<report::Entry> analysed;
  analysed.reserve(names.size());
  for (const auto& entry : *entries) {
    if (entry.outcome) {
      // The count of entries so far is the index of the next name, because both loops skip the
      // failed files in the same order. For the outcomes good, failed, good there are two names,
      // and the third file finds one entry present and takes names[1].
      analysed.push_back({.path = names[analysed.size()], .analysis = *entry.outcome});
    }
  }
  // names must still be alive here, since the entries refer to its texts.
  const std::string html = report::render_html(analysed, report::now_utc_string());

  auto written = qc::write_report_to_temp(shell, exported, batch_report_file_name(dir), html);
  if (!written) return dispatch::error_answer(written.error());
  return dispatch::value_answer(*written);
}

void register_batch_commands(dispatch::Dispatcher& dispatcher, const shell::ShellPort& shell,
                             std::shared_ptr<qc::AnalysisCache> cache,
                             std::shared_ptr<qc::MeasurementStore> measurements,
                             std::shared_ptr<exports::ExportedReports> exported) {
  // The measurement store is copied into both handlers, so a file measured for the rows can be
  // reused by the report. The cache is moved, as only this handler needs it.
  dispatcher.add("batch_dir", [cache = std::move(cache), measurements](const dispatch::Args& args) {
    return batch_dir_command(*cache, *measurements, args);
  });
  // shell is held by reference, unlike the shared pointers beside it, so it must outlive the
  // handler.
  dispatcher.add("export_batch_report", [&shell, measurements, exported = std::move(exported)](
                                            const dispatch::Args& args) {
    return export_batch_report_command(shell, *exported, *measurements, args);
  });
}

}  // namespace quelt::commands
