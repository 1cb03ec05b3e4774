/*
 * Measures a stereo file and answers with the figures as JSON or with the path of an HTML report
 * made from them. Both commands make the same measuring call and pass on its error text, and the
 * export then renders, names and writes the page. Neither keeps the measurement for the other, so
 * they can be called in any order.
 */
#include "commands/stereo.hpp"

#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "paths/paths.hpp"
#include "qc/qc.hpp"
#include "report/report.hpp"
#include "stereo/stereo.hpp"

namespace quelt::commands {

// The name depends on the stem alone, so "/a/Mix.wav" and "/b/Mix.wav" ask for the same file name.
std::string stereo_report_file_name(std::string_view path) {
  return qc::report_file_name("quelt-qc-stereo-", paths::file_stem(std::filesystem::path(path)),
                              "stereo");
}

dispatch::Answer stereo_measure_command(const dispatch::Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path.error());
  auto report = stereo::measure_stereo(*path);
  if (!report) return dispatch::error_answer(report.error().text());
  return dispatch::json_text_answer(json::to_string(*report));
}

dispatch::Answer export_stereo_report_command(const shell::ShellPort& shell,
                                              exports::ExportedReports& exported,
                                              const dispatch::Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path.error());
  auto report = stereo::measure_stereo(*path);
  if (!report) return dispatch::error_answer(report.error().text());
  const std::string html = report::render_stereo_html(*report, report::now_utc_string());
  auto written = qc::write_report_to_temp(shell, exported, stereo_report_file_name(*path), html);
  if (!written) return dispatch::error_answer(written.error());
  return dispatch::value_answer(*written);
}

void register_stereo_commands(dispatch::Dispatcher& dispatcher, const shell::ShellPort& shell,
                              std::shared_ptr<exports::ExportedReports> exported) {
  dispatcher.add("stereo_measure", stereo_measure_command);
  // The handler shares ownership of the export record but only refers to the shell, which must
  // therefore outlive it.
  dispatcher.add("export_stereo_report",
                 [&shell, exported = std::move(exported)](const dispatch::Args& args) {
                   return export_stereo_report_command(shell, *exported, args);
                 });
}

}  // namespace quelt::commands
