/*
 * Lists the files of a folder that can serve as episodes and measures one episode per call.
 * Listing filters the batch collector's result by extension, and measuring turns checked arguments
 * into a single engine call. No state is kept here, so the two commands depend on each other in no
 * order. Measurement failures are split: the page gets a short error word, and the cause goes to
 * standard error.
 */
#include "commands/series.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "batch/batch.hpp"
#include "json/json.hpp"
#include "non_finite/non_finite.hpp"
#include "paths/paths.hpp"
#include "series/series.hpp"
#include "text/utf8.hpp"

namespace quelt::commands {

// Matches exactly, so the caller must pass the extension in lower case and without its dot: "wav"
// matches, "WAV" and ".wav" do not.
bool is_series_extension(std::string_view extension) {
  return extension == "wav" || extension == "bwf" || extension == "w64";
}

dispatch::Answer series_list_files_command(const dispatch::Args& args) {
  auto dir = args.text("dir");
  if (!dir) return std::move(dir.error());
  auto files = batch::collect_files(*dir);
  if (!files) return dispatch::error_answer(files.error().text());

  json::Json list = json::Json::array();
  for (const auto& file : *files) {
    const auto extension = paths::lower_extension(file);
    if (!extension || !is_series_extension(*extension)) continue;
    const std::string& text = file.native();
    // Checked after the extension filter, so a badly encoded name with another extension is
    // skipped and does not fail the listing.
    if (!text::validate_utf8(text))
      return dispatch::error_answer("A file path is not valid Unicode");
    list.push_back(text);
  }
  return dispatch::value_answer(list);
}

dispatch::Answer series_measure_command(const dispatch::Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path.error());
  auto source_text = args.one_of("source", series::source_words);
  if (!source_text) return std::move(source_text.error());
  auto report_path = args.optional_text("reportPath");
  if (!report_path) return std::move(report_path.error());
  auto confirm_smpte = args.boolean("confirmSmpte");
  if (!confirm_smpte) return std::move(confirm_smpte.error());

  const auto source = series::source_from_word(*source_text);
  if (!source) return dispatch::error_answer(series::error_word(series::MeasureError::read));
  std::optional<std::filesystem::path> report;
  // The first star opens the argument result and the second the optional inside it; without a
  // reportPath the report stays empty.
  if (*report_path) report = std::filesystem::path(**report_path);
  const auto measured = series::measure(*path, *source, report, *confirm_smpte);
  if (!measured) {
    // The front end shows the word; the cause is for whoever looks at standard error, except
    // where NaN or infinite samples lie, which the page says too.
    const series::MeasureFailure& failure = measured.error();
    const std::string line = fmt::format("warning: series_measure {}: {}\n", *path, failure.cause);
    std::fwrite(line.data(), 1, line.size(), stderr);
    // The error takes two shapes: a bare word when no sample positions are known, otherwise an
    // object holding the same word and the positions.
    if (!failure.non_finite_samples)
      return dispatch::error_answer(series::error_word(failure.error));
    json::Writer w;
    w.begin_object().field("error", series::error_word(failure.error)).key("non_finite_samples");
    non_finite::write_json(w, *failure.non_finite_samples);
    w.end_object();
    return dispatch::error_value_answer(w.take());
  }
  return dispatch::json_text_answer(json::to_string(*measured));
}

void register_series_commands(dispatch::Dispatcher& dispatcher) {
  dispatcher.add("series_list_files", series_list_files_command);
  dispatcher.add("series_measure", series_measure_command);
}

}  // namespace quelt::commands
