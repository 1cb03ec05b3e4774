/*
 * Runs the album commands: one scans and measures a folder, the others build a table or an HTML
 * report from the measurements it left behind. The commands meet in AlbumState, whose generation
 * number decides whether a finished run may still be stored. A run takes its number before it
 * scans and offers its result only after its table has been built. The table and report commands
 * work on a copy of the stored run, so a new measurement can replace it meanwhile.
 */
#include "commands/album.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "paths/paths.hpp"
#include "qc/qc.hpp"
#include "report/report.hpp"

namespace quelt::commands {

namespace {

namespace fs = std::filesystem;

// The table of the stored album against the reference the arguments name, with the run it was
// built from; the error is the answer to give.
std::expected<std::pair<album::AlbumTable, AlbumRun>, dispatch::Answer> stored_table(
    AlbumState& state, const dispatch::Args& args) {
  // Two layers are unpacked: the outer one fails on a bad argument, the inner one is empty when no
  // reference was given, which leaves position empty and selects the median.
  auto reference = args.optional_size("referenceIndex");
  if (!reference) return std::unexpected(std::move(reference.error()));
  auto run = state.stored();
  if (!run) return std::unexpected(dispatch::error_answer(run.error()));
  std::optional<std::size_t> position;
  if (*reference) position = static_cast<std::size_t>(**reference);
  auto table = album::build_table(run->measurements, position, album::command_tolerance_lu);
  if (!table) return std::unexpected(dispatch::error_answer(table.error()));
  // The run goes back with the table because the report also needs its folder and measurements.
  return std::pair{std::move(*table), std::move(*run)};
}

}  // namespace

// With runs 1 and 2 begun, run 1 finds the counter at 2 and is refused in either finishing order,
// while run 2 matches and stores.
bool AlbumState::store_if_current(std::uint64_t generation, AlbumRun run) {
  auto album = album_.lock();
  // Read under the lock: a run that began after this one has either stored already, or will
  // find a generation that is its own when it comes to store.
  if (generation_.load() != generation) return false;
  *album = std::move(run);
  return true;
}

std::expected<AlbumRun, std::string> AlbumState::stored() {
  auto album = album_.lock();
  if (!*album) return std::unexpected(std::string(no_album_yet));
  // The first star goes through the lock, the second through the optional. The copy is made while
  // the lock is still held, so the caller can use it freely afterwards.
  return **album;
}

void write_json(json::Writer& w, const SkippedFileInfo& skipped) {
  w.begin_object().field("name", skipped.name).field("reason", skipped.reason).end_object();
}

AlbumWork core_album_work() {
  return AlbumWork{
      .scan = [](const fs::path& folder) { return album::scan(folder); },
      .measure = [](const album::AlbumScan& scan,
                    const album::ProgressFn& progress) { return album::measure(scan, progress); },
  };
}

std::string strip_folder_path(std::string_view message, std::string_view folder) {
  std::string_view trimmed = folder;
  while (trimmed.ends_with('/'))
    trimmed.remove_suffix(1);
  // A folder such as "/" is trimmed to nothing, which leaves no path to look for in the message.
  if (trimmed.empty()) return std::string(message);
  const std::string name = paths::file_name(fs::path(folder)).value_or("");
  return report::remove_folder_mentions(message, trimmed, name, /*slash_continues=*/true);
}

std::string album_report_file_name(std::string_view folder) {
  return fmt::format("quelt-qc-album-{}.html",
                     paths::file_name(fs::path(folder)).value_or(std::string("album")));
}

dispatch::Answer album_measure_command(const AlbumWork& work, AlbumState& state,
                                       shell::ShellPort& shell, const dispatch::Args& args) {
  auto dir = args.text("dir");
  // Checked before begin_run, so a call without a usable folder does not supersede a run in
  // progress.
  if (!dir) return std::move(dir.error());
  // Taken before the scan, so an older run is superseded from this moment, even if this run's own
  // scan or measurement then fails.
  const std::uint64_t generation = state.begin_run();

  auto scanned = work.scan(fs::path(*dir));
  if (!scanned) return dispatch::error_answer(scanned.error().text());
  // Called on the measurement threads, several at once.
  const album::ProgressFn progress = [&shell](const album::AlbumProgress& update) {
    try {
      shell.emit("album-progress", json::to_string(update));
    } catch (...) {
      // An event that cannot be sent is a missed update, not a failed measurement.
    }
  };
  auto measured = work.measure(*scanned, progress);
  if (!measured) {
    return dispatch::abnormal_end_answer(dispatch::JoinShape::spawn_blocking_join,
                                         measured.error().text());
  }

  // Built while measured is still whole, since it is moved into the state further down. A failure
  // here returns before the store, so the earlier album stays available.
  auto table = album::build_table(*measured, std::nullopt, album::command_tolerance_lu);
  if (!table) return dispatch::error_answer(table.error());
  std::vector<SkippedFileInfo> skipped;
  skipped.reserve(measured->skipped.size());
  for (const auto& file : measured->skipped) {
    // Only the answer gets the shortened reasons; the run that is stored keeps them as they were
    // measured.
    skipped.push_back({.name = file.name, .reason = strip_folder_path(file.reason, *dir)});
  }
  // Files with equal names keep the order in which the measurement listed them.
  std::ranges::stable_sort(skipped, {}, &SkippedFileInfo::name);

  // The last step that can fail. A superseded run answers with an error although its table is
  // ready, so the page does not show a table that album_table could not rebuild from the state.
  if (!state.store_if_current(generation, AlbumRun{*dir, std::move(*measured)})) {
    return dispatch::error_answer(album_superseded);
  }

  json::Writer w;
  // The key is written here and album::write_json must follow at once with its value, since the
  // writer puts out the text in call order.
  w.begin_object().key("table");
  album::write_json(w, *table);
  w.key("skipped").begin_array();
  for (const auto& file : skipped)
    write_json(w, file);
  w.end_array().end_object();
  return dispatch::json_text_answer(w.take());
}

dispatch::Answer album_table_command(AlbumState& state, const dispatch::Args& args) {
  auto built = stored_table(state, args);
  if (!built) return std::move(built.error());
  return dispatch::json_text_answer(json::to_string(built->first));
}

dispatch::Answer export_album_report_command(AlbumState& state, const shell::ShellPort& shell,
                                             exports::ExportedReports& exported,
                                             const dispatch::Args& args) {
  auto built = stored_table(state, args);
  if (!built) return std::move(built.error());
  // These names refer into built, which therefore has to live until the report is written.
  const auto& [table, run] = *built;
  const std::string html =
      report::render_album_html(table, run.measurements, report::now_utc_string());

  auto written =
      qc::write_report_to_temp(shell, exported, album_report_file_name(run.folder), html);
  if (!written) return dispatch::error_answer(written.error());
  return dispatch::value_answer(*written);
}

void register_album_commands(dispatch::Dispatcher& dispatcher, std::shared_ptr<AlbumState> state,
                             shell::ShellPort& shell,
                             std::shared_ptr<exports::ExportedReports> exported, AlbumWork work) {
  using dispatch::Args;
  // The handlers share ownership of the state but hold shell only by reference, so shell must
  // outlive the dispatcher's use of them.
  dispatcher.add("album_measure", [state, &shell, work = std::move(work)](const Args& args) {
    return album_measure_command(work, *state, shell, args);
  });
  dispatcher.add("album_table",
                 [state](const Args& args) { return album_table_command(*state, args); });
  dispatcher.add("export_album_report",
                 [state, &shell, exported = std::move(exported)](const Args& args) {
                   return export_album_report_command(*state, shell, *exported, args);
                 });
}

}  // namespace quelt::commands
