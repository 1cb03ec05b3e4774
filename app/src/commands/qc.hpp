// The QC screen's commands for one file.
#pragma once

#include <memory>
#include <string_view>

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "qc/qc.hpp"
#include "shell/shell.hpp"

namespace quelt::commands {

// Registers list_specs, path_is_dir, check_file and export_report. The check stores into
// `cache`; both reuse and keep measurements in `measurements`; the export writes into the
// shell's temporary folder, with the encode section that `encode_sections` has for the file,
// and is recorded in `exported`.
void register_qc_commands(dispatch::Dispatcher& dispatcher, const shell::ShellPort& shell,
                          std::shared_ptr<qc::AnalysisCache> cache,
                          std::shared_ptr<qc::MeasurementStore> measurements,
                          qc::EncodeSections encode_sections,
                          std::shared_ptr<exports::ExportedReports> exported);

// `list_specs` → the delivery-spec catalogue as rows, in catalogue order. Never fails.
dispatch::Answer list_specs_command(const dispatch::Args& args);

// True when `path` names a folder, symbolic links followed; false for a file, a missing or
// broken path and any failure to examine it.
bool path_is_dir(std::string_view path);

// `path_is_dir` {path: text} → boolean.
dispatch::Answer path_is_dir_command(const dispatch::Args& args);

// `check_file` {path, spec?, stereoRef?, rendererReport?} → the analysis record. A success is
// stored in the cache under the path text before the answer goes out; a failure leaves the
// cache as it was.
dispatch::Answer check_file_command(const qc::Engine& engine, qc::AnalysisCache& cache,
                                    qc::MeasurementStore& measurements, const dispatch::Args& args);

// `export_report` {the same four} → the path of the written report. The encode section is
// looked up first, the file is analysed as the check does (the cache is neither read nor
// written), and the document goes into the shell's temporary folder and is recorded in
// `exported`.
dispatch::Answer export_report_command(const qc::Engine& engine, qc::MeasurementStore& measurements,
                                       const qc::EncodeSections& encode_sections,
                                       const shell::ShellPort& shell,
                                       exports::ExportedReports& exported,
                                       const dispatch::Args& args);

}  // namespace quelt::commands
