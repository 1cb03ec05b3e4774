// The QC screen's commands for a folder: every supported file checked, as rows and as one report.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "json/json.hpp"
#include "qc/qc.hpp"
#include "shell/shell.hpp"

namespace quelt::analysis {
struct Analysis;
}

namespace quelt::commands {

// Registers batch_dir and export_batch_report. The folder run stores into `cache`; both reuse
// and keep measurements in `measurements`; the report goes into the shell's temporary folder and
// is recorded in `exported`.
void register_batch_commands(dispatch::Dispatcher& dispatcher, const shell::ShellPort& shell,
                             std::shared_ptr<qc::AnalysisCache> cache,
                             std::shared_ptr<qc::MeasurementStore> measurements,
                             std::shared_ptr<exports::ExportedReports> exported);

// One file of a folder run as the page reads it. Exactly one of `analysis` and `error` is set.
struct BatchRow {
  std::string name{};  // the final name, invalid UTF-8 replaced; empty when there is none
  std::string path{};  // the listed path (folder joined with the name), invalid UTF-8 replaced
  std::shared_ptr<const analysis::Analysis> analysis{};  // the record the cache also holds
  std::optional<std::string> error{};                    // the outermost message only
};

// Keys name, path, analysis, error, in that order; the absent one as null.
void write_json(json::Writer& w, const BatchRow& row);

// "quelt-qc-batch-{name}.html" with the folder's final name when it has one that is valid UTF-8
// (a trailing '/' adds nothing: "/masters/Album/" gives Album), else "quelt-qc-batch-batch.html".
std::string batch_report_file_name(std::string_view dir);

// `batch_dir` {dir, spec?} → one row per supported file of the folder, in name-byte order,
// analysed with measurement on and authenticity off. Each success is stored in the cache under
// its row's path text once the whole run has finished. Fails with "unknown spec '{}'" before
// anything runs, or with the folder's listing error.
dispatch::Answer batch_dir_command(qc::AnalysisCache& cache, qc::MeasurementStore& measurements,
                                   const dispatch::Args& args);

// `export_batch_report` {dir, spec?} → the path of the written report: the same run, the cache
// neither read nor written (the measurements are), the files that could be analysed as one QC
// document in the shell's temporary folder. Fails as batch_dir, with "no analyzable files in
// folder" (nothing written) or with "write report: {}".
dispatch::Answer export_batch_report_command(const shell::ShellPort& shell,
                                             exports::ExportedReports& exported,
                                             qc::MeasurementStore& measurements,
                                             const dispatch::Args& args);

}  // namespace quelt::commands
