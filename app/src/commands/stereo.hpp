// The Stereo screen's commands: a stereo master measured with the streaming-platform preview, and
// the same measurement as an HTML report.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "exports/exports.hpp"
#include "shell/shell.hpp"

namespace quelt::commands {

// "quelt-qc-stereo-{stem}.html" with the file's stem when it has one that is valid UTF-8, else
// "quelt-qc-stereo-stereo.html".
std::string stereo_report_file_name(std::string_view path);

// `stereo_measure` {path} → the StereoReport, or the measurement's whole error text (its own
// refusals of other containers, ADM masters and channel counts among them).
dispatch::Answer stereo_measure_command(const dispatch::Args& args);

// `export_stereo_report` {path} → the path of the written report: the file measured afresh and
// rendered as the stereo document in the shell's temporary folder, recorded in `exported`. Fails
// as stereo_measure (nothing written) or with "write report: {}".
dispatch::Answer export_stereo_report_command(const shell::ShellPort& shell,
                                              exports::ExportedReports& exported,
                                              const dispatch::Args& args);

// Registers stereo_measure and export_stereo_report; the report goes into the shell's temporary
// folder and is recorded in `exported`.
void register_stereo_commands(dispatch::Dispatcher& dispatcher, const shell::ShellPort& shell,
                              std::shared_ptr<exports::ExportedReports> exported);

}  // namespace quelt::commands
