// The capture helper's main flow: options, device listing and choice, loading, the tap and the
// player, the writer thread, the supervision loop, the stop sequence and the finish with the
// sidecar and the exit decision. The platform is reached through the small interfaces below, so
// the flow runs the same against the real player and against test fakes.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "playtap/devices.hpp"
#include "playtap/tap.hpp"

namespace quelt::playtap {

struct LoadResult {
  bool has_track = false;
  double duration_secs = 0.0;                // 0 when the duration could not be loaded
  std::optional<double> item_duration_secs;  // the player item's own duration, when numeric
};

// The system player with the tap on the file's first audio track. The player's audio thread
// calls tap_prepare and tap_process on the TapState given to create_tap.
class Player {
 public:
  virtual ~Player() = default;
  // Blocks until the file's audio track and duration are known.
  virtual LoadResult load(const std::string& path) = 0;
  // Attaches the tap; 0 on success, else the status of the failed set-up.
  virtual int create_tap(TapState& state) = 0;
  virtual void set_output_device(const std::string& uid) = 0;
  virtual void set_volume(float volume) = 0;
  // Both handlers may run on any thread: one when playback reached the end, one when it could
  // not play to the end.
  virtual void observe_end(std::function<void()> played_to_end,
                           std::function<void()> failed_to_end) = 0;
  virtual void remove_end_observers() = 0;
  virtual void play() = 0;
  // Once pause returns no tap call is in flight and none can start, so the main thread may read
  // the TapState.
  virtual void pause() = 0;
  // The playback position in media seconds (may be NaN).
  virtual double current_time() = 0;
  virtual std::optional<std::string> item_error() = 0;
  virtual int item_status() = 0;          // 0 unknown, 1 ready to play, 2 failed
  virtual int time_control_status() = 0;  // 0 paused, 1 waiting, 2 playing
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now_secs() = 0;  // wall time, monotonic
  // Waits; the real clock services whatever the player needs from the main thread meanwhile.
  virtual void sleep(double seconds) = 0;
};

// Standard output and standard error; each call is one write.
class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
};

struct Platform {
  DeviceLister& devices;
  Player& player;
  Clock& clock;
  Console& console;
  std::function<std::string()> os_description;
};

// Runs the helper on the arguments after the program name and returns the exit code.
int run(std::span<const std::string> args, Platform& platform);

}  // namespace quelt::playtap
