// The Album tab's commands and the state they share. `album_measure` scans an album folder,
// measures its Atmos/stereo pairs with "album-progress" events and keeps the measurements of the
// latest run, so that `album_table` can compare against another reference track and
// `export_album_report` can write the table without measuring again.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "album/album.hpp"
#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "error/error.hpp"
#include "exports/exports.hpp"
#include "json/json.hpp"
#include "locking/recovering_mutex.hpp"
#include "shell/shell.hpp"

namespace quelt::commands {

inline constexpr std::string_view album_superseded =
    "ALBUM_SUPERSEDED: a newer folder is being measured";
inline constexpr std::string_view no_album_yet = "no album has been measured yet";

// What the latest run left: the folder text exactly as `album_measure` received it, and the
// measurements of that folder.
struct AlbumRun {
  std::string folder{};
  album::AlbumMeasurements measurements{};
};

// The album of the latest run. Runs overlap freely; each takes the next generation when it
// starts, and only the run that started last may store what it measured, whether an older run
// finishes before or after it. The lock is held only to read or replace the stored run; a
// failure inside it drops the stored run.
class AlbumState {
 public:
  // Starts a run: its generation, one more than the last one handed out.
  std::uint64_t begin_run() { return ++generation_; }

  // Stores `run` in place of the stored one when no run has begun since `generation`; answers
  // whether it did. The run is dropped either way.
  bool store_if_current(std::uint64_t generation, AlbumRun run);

  // A copy of the stored run. Fails with no_album_yet before any run stored.
  std::expected<AlbumRun, std::string> stored();

 private:
  std::atomic<std::uint64_t> generation_{0};
  locking::RecoveringMutex<std::optional<AlbumRun>> album_{"album"};
};

// A skipped file of the `album_measure` answer.
struct SkippedFileInfo {
  std::string name{};
  std::string reason{};  // without the album folder's path
};
void write_json(json::Writer& w, const SkippedFileInfo& skipped);

// The scan and the measurement that `album_measure` runs; tests hand in fakes.
struct AlbumWork {
  std::function<std::expected<album::AlbumScan, Error>(const std::filesystem::path& folder)> scan;
  std::function<std::expected<album::AlbumMeasurements, Error>(const album::AlbumScan& scan,
                                                               const album::ProgressFn& progress)>
      measure;
};

// album::scan and album::measure on album::default_workers() threads.
AlbumWork core_album_work();

// `message` without the album folder's path: with `folder`'s trailing slashes removed (a folder
// of nothing but slashes changes nothing), every "{folder}/" is taken out, then every other
// mention that does not go on into a longer name (a letter or digit of any script, '-', '.',
// '/' or '_') becomes the folder's final name. For /Albums/X: "open /Albums/X/07 Song.wav" →
// "open 07 Song.wav", "folder /Albums/X is empty" → "folder X is empty", "/Albums/X2/a.wav"
// unchanged.
std::string strip_folder_path(std::string_view message, std::string_view folder);

// "quelt-qc-album-{name}.html" with the folder's final name, or "quelt-qc-album-album.html" when
// it has none ("/", a path ending in "..").
std::string album_report_file_name(std::string_view folder);

// `album_measure` {dir} → {table, skipped}: the table against the median, and the skipped files
// sorted by name bytes (stably) with the folder's path taken out of their reasons. Emits
// "album-progress" after each measured pair. Answers the scan error's text, "spawn_blocking join:
// {}" for a measurement that ended abnormally, album_superseded when a newer run began meanwhile
// (nothing stored).
dispatch::Answer album_measure_command(const AlbumWork& work, AlbumState& state,
                                       shell::ShellPort& shell, const dispatch::Args& args);

// `album_table` {referenceIndex?} → the stored album's table against the row at that index, or
// the median when it is absent or null. Fails with the state's texts or the table's reference
// errors.
dispatch::Answer album_table_command(AlbumState& state, const dispatch::Args& args);

// `export_album_report` {referenceIndex?} → the path of the album report, written into the
// shell's temporary folder under album_report_file_name of the stored folder (an earlier report
// of that name is replaced) and recorded in `exported`. Fails as album_table, or with
// "write report: {}".
dispatch::Answer export_album_report_command(AlbumState& state, const shell::ShellPort& shell,
                                             exports::ExportedReports& exported,
                                             const dispatch::Args& args);

// Registers the three album commands on `state` and `shell`, measuring with `work`; reports are
// recorded in `exported`.
void register_album_commands(dispatch::Dispatcher& dispatcher, std::shared_ptr<AlbumState> state,
                             shell::ShellPort& shell,
                             std::shared_ptr<exports::ExportedReports> exported,
                             AlbumWork work = core_album_work());

}  // namespace quelt::commands
