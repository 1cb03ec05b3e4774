// The application's side of the capture helper quelt-playtap: finding it, listing its output
// devices, looking at the encoded file before it plays, and running one capture under
// supervision (stall limit, cancel, the helper's whole process group killed and reaped on every
// way out) with its progress lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "error/error.hpp"

namespace quelt::encode::helper {

// Where the helper's set-up is documented and what to do; the last part of the "See {}" texts.
inline constexpr std::string_view setup_hint =
    "the Encode section of the manual: build the capture helper and put quelt-playtap next to "
    "quelt-qc-gui, or set QUELT_PLAYTAP to its path";

// What the helper search looks at; `from_process` fills it from this process.
struct PlaytapLookup {
  std::optional<std::filesystem::path> executable{};  // this program's own path
  std::optional<std::string> playtap_variable{};      // QUELT_PLAYTAP
  std::optional<std::string> path_variable{};         // PATH

  static PlaytapLookup from_process(std::optional<std::filesystem::path> executable);
};

// Next to the executable, then QUELT_PLAYTAP (which must name a regular file; PATH is then not
// consulted), then the absolute folders of PATH in order (empty and relative entries are
// skipped: they would mean wherever the program was started).
std::expected<std::filesystem::path, Error> find_playtap(const PlaytapLookup& lookup);

// One output device as the helper lists it. JSON keys "uid", "name", "out_channels" in order.
struct PlaytapDevice {
  std::string uid;
  std::string name;
  std::uint64_t out_channels = 0;
  bool operator==(const PlaytapDevice&) const = default;
};
std::string devices_json(const std::vector<PlaytapDevice>& devices);

// How long a device listing may take before the helper is killed.
inline constexpr std::chrono::seconds list_devices_limit{15};

// Runs "<helper> --list-devices". A helper that does not answer within `limit` is killed and
// reported as exited -1; a failed wait on its output is that error.
std::expected<std::vector<PlaytapDevice>, Error> list_devices_at(
    const std::filesystem::path& helper, std::chrono::milliseconds limit = list_devices_limit);

// Whether the encoded deliverable can go to the helper: it exists, is a regular file (links
// followed) and holds an audio track the media library can describe. The error says which of
// these it is not.
std::expected<void, Error> check_encoded(const std::filesystem::path& path);

// The shared control block of one capture run: a cancel flag and the helper's process group
// while it is recorded. Its identity is the run's identity in the encode session.
class CaptureControl {
 public:
  // Sets the flag, then kills the recorded group.
  void cancel();
  bool is_cancelled() const { return cancelled_.load(); }
  // SIGKILL to the recorded group (when its id is above 1); the record stays.
  void kill_group();
  // Records `pid` as the group; kills it at once when the run was cancelled meanwhile.
  void record_group(pid_t pid);
  // Clears the record if it is `pid`.
  void forget_group(pid_t pid);
  // Kills the group `pid` and clears the record, if it is the recorded one. Called after the
  // helper has ended but before it is reaped, so the id cannot have been reused.
  void retire_exited_group(pid_t pid);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex pgid_mutex_;
  std::optional<pid_t> pgid_{};  // guarded by pgid_mutex_
};

// Called with each line the helper writes to standard error, without its terminator.
using LineCallback = std::function<void(std::string_view line)>;

// Plays `encoded` on `device` with the helper, capturing into `capture_path`; blocks until the
// helper has ended and been reaped. Returns the sidecar the helper wrote. A helper that writes
// no standard-error line for `stall_limit` while it runs is killed. A helper that refuses its
// input (exit 2 with a failure line other than its usage line) is reported in its own words;
// every other failure points at the helper's set-up.
std::expected<std::filesystem::path, Error> capture_with_playtap_at(
    const std::filesystem::path& helper, std::string_view encoded, std::string_view device,
    const std::filesystem::path& capture_path, std::chrono::milliseconds stall_limit,
    CaptureControl& control, const LineCallback& on_line);

// "PROGRESS <done>/<total>" → (done, total) in seconds; nothing for any other line.
std::optional<std::pair<double, double>> parse_progress(std::string_view line);

}  // namespace quelt::encode::helper
