/*
 * Checks one audio file against an optional spec and either answers with the record or writes it
 * out as an HTML report. Both paths read the same four arguments through take_request and run the
 * same analysis with the shared measurement store, so they differ only in what happens to the
 * result. The check puts its record in the cache, while the export renders, adds an encode section
 * if there is one, and writes a file. A failing step returns its error at once, so nothing is
 * cached or written after it. Listing specs and testing for a folder stand apart and use no shared
 * state.
 */
#include "commands/qc.hpp"

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "analysis/analysis.hpp"
#include "json/json.hpp"
#include "qc/measurements.hpp"
#include "report/report.hpp"
#include "spec/spec.hpp"

namespace quelt::commands {

namespace {

// Reads the arguments in a fixed order and stops at the first bad one, so a call with several
// mistakes reports only the earliest: path, spec, stereoRef, then rendererReport. The error is
// already a finished answer that the callers return as it is.
std::expected<qc::CheckRequest, dispatch::Answer> take_request(const dispatch::Args& args) {
  auto path = args.text("path");
  if (!path) return std::unexpected(std::move(path.error()));
  auto spec = args.optional_text("spec");
  if (!spec) return std::unexpected(std::move(spec.error()));
  auto stereo_ref = args.optional_text("stereoRef");
  if (!stereo_ref) return std::unexpected(std::move(stereo_ref.error()));
  auto renderer_report = args.optional_text("rendererReport");
  if (!renderer_report) return std::unexpected(std::move(renderer_report.error()));
  return qc::CheckRequest{.path = std::move(*path),
                          .spec = std::move(*spec),
                          .stereo_ref = std::move(*stereo_ref),
                          .renderer_report = std::move(*renderer_report)};
}

}  // namespace

dispatch::Answer list_specs_command(const dispatch::Args& /*args*/) {
  return dispatch::json_text_answer(json::to_string(spec::list_specs()));
}

bool path_is_dir(std::string_view path) {
  // A text with a NUL byte names no file; the C call would see only the part before it.
  if (path.find('\0') != std::string_view::npos) return false;
  // A string_view need not end in a NUL byte, which stat relies on, so the text is copied first.
  const std::string c_path(path);
  struct stat info {};
  if (::stat(c_path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode);
}

dispatch::Answer path_is_dir_command(const dispatch::Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path.error());
  return dispatch::value_answer(path_is_dir(*path));
}

dispatch::Answer check_file_command(const qc::Engine& engine, qc::AnalysisCache& cache,
                                    qc::MeasurementStore& measurements,
                                    const dispatch::Args& args) {
  auto request = take_request(args);
  if (!request) return std::move(request.error());
  auto record = qc::run_analysis(engine, measurements, *request);
  if (!record) return dispatch::error_answer(record.error());
  // The record is moved into shared, read-only ownership, so the cache can keep it after this call
  // ends while the text below is made from the same object.
  auto shared = std::make_shared<const analysis::Analysis>(std::move(*record));
  // Built before the cache call, which is given its length, and moved into the answer only
  // afterwards; moving it earlier would lose the size.
  std::string text = json::to_string(*shared);
  // Cached before the answer: a command the page sends after reading it finds the entry.
  cache.put(request->path, shared, text.size());
  return dispatch::json_text_answer(std::move(text));
}

dispatch::Answer export_report_command(const qc::Engine& engine, qc::MeasurementStore& measurements,
                                       const qc::EncodeSections& encode_sections,
                                       const shell::ShellPort& shell,
                                       exports::ExportedReports& exported,
                                       const dispatch::Args& args) {
  auto request = take_request(args);
  if (!request) return std::move(request.error());
  // The section as published when the export starts; a run finishing later does not reach it.
  const std::optional<std::string> section = encode_sections(request->path);
  auto record = qc::run_analysis(engine, measurements, *request);
  if (!record) return dispatch::error_answer(record.error());

  const report::Entry entries[] = {{.path = request->path, .analysis = *record}};
  std::string html = report::render_html(entries, report::now_utc_string());
  // Added to the finished page as a separate step, so a file without a section gets the rendered
  // report unchanged.
  if (section) html = qc::append_encode_section(html, *section);

  auto written =
      qc::write_report_to_temp(shell, exported, qc::report_file_name(request->path), html);
  if (!written) return dispatch::error_answer(written.error());
  return dispatch::value_answer(*written);
}

void register_qc_commands(dispatch::Dispatcher& dispatcher, const shell::ShellPort& shell,
                          std::shared_ptr<qc::AnalysisCache> cache,
                          std::shared_ptr<qc::MeasurementStore> measurements,
                          qc::EncodeSections encode_sections,
                          std::shared_ptr<exports::ExportedReports> exported) {
  dispatcher.add("list_specs", list_specs_command);
  dispatcher.add("path_is_dir", path_is_dir_command);
  // The cache pointer is moved in since no other handler here uses it; the measurements are copied
  // because the export shares them.
  dispatcher.add("check_file",
                 [cache = std::move(cache), measurements](const dispatch::Args& args) {
                   return check_file_command(qc::core_engine(), *cache, *measurements, args);
                 });
  // The shell is held by reference, unlike the shared pointers beside it, so it must outlive the
  // registered handler.
  dispatcher.add("export_report", [&shell, measurements, sections = std::move(encode_sections),
                                   exported = std::move(exported)](const dispatch::Args& args) {
    return export_report_command(qc::core_engine(), *measurements, sections, shell, *exported,
                                 args);
  });
}

}  // namespace quelt::commands
