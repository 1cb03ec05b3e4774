#include "playtap/run.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "playtap/options.hpp"
#include "playtap/protocol.hpp"

namespace quelt::playtap {

// The capture file is raw little-endian float; samples are written as they are in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr double loop_turn_secs = 0.2;
constexpr double progress_step_secs = 0.5;
constexpr double stall_limit_secs = 20.0;
// Lets a tap call that is in flight finish before the tap is stopped for good.
constexpr double stop_grace_secs = 0.3;
constexpr std::size_t writer_stack_bytes = 1'048'576;

int fail(Console& console, std::string_view message, int code) {
  std::string line = "quelt-playtap: ";
  line += message;
  line += '\n';
  console.err(line);
  return code;
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> id_of_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() { close(); }
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Opens an output file without following a link at its name, creating it when missing, and
// truncates it only when it is none of the files in `keep`: an output never replaces the
// encoded file or the capture, however the path spells them.
std::optional<UniqueFd> open_output(const std::string& path,
                                    std::initializer_list<std::optional<FileId>> keep) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  const FileId id{st.st_dev, st.st_ino};
  for (const auto& kept : keep) {
    if (kept && *kept == id) return std::nullopt;
  }
  if (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0) return std::nullopt;
  return fd;
}

void write_sidecar(const std::string& path, std::string_view text,
                   std::initializer_list<std::optional<FileId>> keep) {
  // A sidecar that cannot be written is left out; the standard-output line still carries it.
  if (auto fd = open_output(path, keep)) write_all(fd->get(), text.data(), text.size());
}

// The writer thread of the run, with the 1 MiB stack it is given.
class WriterThread {
 public:
  WriterThread(Ring& ring, SampleSink sink, const std::atomic<bool>& stop)
      : ring_(ring), sink_(std::move(sink)), stop_(stop) {}
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;
  ~WriterThread() { join(); }

  bool start() {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    ::pthread_attr_setstacksize(&attr, writer_stack_bytes);
    started_ = ::pthread_create(&thread_, &attr, &WriterThread::body, this) == 0;
    ::pthread_attr_destroy(&attr);
    return started_;
  }

  void join() {
    if (started_) ::pthread_join(thread_, nullptr);
    started_ = false;
  }

 private:
  static void* body(void* self) {
    auto* writer = static_cast<WriterThread*>(self);
    run_writer(writer->ring_, writer->sink_, writer->stop_);
    return nullptr;
  }

  Ring& ring_;
  SampleSink sink_;
  const std::atomic<bool>& stop_;
  pthread_t thread_{};
  bool started_ = false;
};

struct Supervision {
  double duration_secs = 0.0;
  std::optional<double> max_seconds;
};

// Watches playback until it ends, reaches --max-seconds, stalls or runs past the wall-clock
// limit, writing progress lines as the media position moves.
void supervise(Platform& platform, const Supervision& limits, const std::atomic<bool>& done) {
  Player& player = platform.player;
  Clock& clock = platform.clock;
  const double start = clock.now_secs();
  const double wall_limit = limits.duration_secs * 1.5 + 60.0;
  double last_progress = -1.0;
  double last_seen = -1.0;
  double last_advance = start;
  while (!done.load(std::memory_order_acquire)) {
    clock.sleep(loop_turn_secs);
    const double cur = player.current_time();
    const bool finite = std::isfinite(cur);
    if (finite && cur - last_progress >= progress_step_secs) {
      last_progress = cur;
      platform.console.err(progress_line(cur, limits.duration_secs));
    }
    if (finite && limits.max_seconds && cur >= *limits.max_seconds) return;
    const double now = clock.now_secs();
    if (finite && cur > last_seen) {
      last_seen = cur;
      last_advance = now;
    }
    if (now - last_advance > stall_limit_secs) {
      fail(platform.console,
           stall_message(player.item_error(), player.item_status(), player.time_control_status()),
           0);
      return;
    }
    if (now - start > wall_limit) return;
  }
}

}  // namespace

int run(std::span<const std::string> args, Platform& platform) {
  Console& console = platform.console;
  Player& player = platform.player;
  const Options options = parse_options(args);
  if (options.help) {
    std::string text(usage_capture);
    text += '\n';
    text += usage_list;
    text += '\n';
    console.out(text);
    return 0;
  }
  if (options.list_devices) {
    const std::string text = device_list_text(platform.devices.list_output_devices());
    if (!text.empty()) console.out(text);
    return 0;
  }

  if (options.encoded_path.empty() || !options.out) return fail(console, usage_capture, 2);
  const std::string& path = options.encoded_path;
  const std::string& out = *options.out;
  const std::optional<FileId> encoded_id = id_of_path(path);
  if (!encoded_id) return fail(console, "no such file: " + path, 2);

  std::optional<OutputDevice> chosen;
  if (options.device) {
    chosen = choose_device(platform.devices.list_output_devices(), *options.device);
    if (!chosen) {
      return fail(console, "device not found among output-scope endpoints: " + *options.device, 3);
    }
  }

  Ring ring;
  TapState state(ring);
  state.dump_timestamps = options.debug_timestamps;

  const LoadResult loaded = player.load(path);
  if (!loaded.has_track) return fail(console, "no audio track in " + path, 2);
  double duration = loaded.duration_secs;
  if (duration <= 0.0 && loaded.item_duration_secs) duration = *loaded.item_duration_secs;
  if (!(duration > 0.0)) return fail(console, "cannot determine duration", 2);

  if (const int status = player.create_tap(state); status != 0) {
    return fail(console, "MTAudioProcessingTapCreate -> " + std::to_string(status), 5);
  }
  if (chosen) player.set_output_device(chosen->uid);
  player.set_volume(options.volume);

  auto capture = open_output(out, {encoded_id});
  if (!capture) return fail(console, "cannot open " + out + " for writing", 5);
  std::optional<FileId> capture_id;
  if (struct stat st{}; ::fstat(capture->get(), &st) == 0)
    capture_id = FileId{st.st_dev, st.st_ino};

  std::atomic<bool> writer_stop{false};
  WriterThread writer(ring, fd_sink(capture->get()), writer_stop);
  if (!writer.start()) return fail(console, "cannot start the writer thread", 5);

  std::atomic<bool> done{false};
  const auto on_end = [&state, &done] {
    state.played_to_end.store(true, std::memory_order_release);
    done.store(true, std::memory_order_release);
  };
  player.observe_end(on_end, on_end);
  player.play();
  supervise(platform, Supervision{.duration_secs = duration, .max_seconds = options.max_seconds},
            done);

  // Stop sequence: the tap stops taking blocks, the player stops calling it, the writer drains
  // what the ring still holds.
  state.played_to_end.store(true, std::memory_order_release);
  platform.clock.sleep(stop_grace_secs);
  state.stopped.store(true, std::memory_order_release);
  player.pause();
  player.remove_end_observers();
  writer_stop.store(true, std::memory_order_release);
  writer.join();
  ::fsync(capture->get());
  std::int64_t bytes = 0;
  if (struct stat st{}; ::fstat(capture->get(), &st) == 0) bytes = st.st_size;
  capture->close();

  if (state.channels == 0) {
    // Why the player never got as far as the tap (an undecodable stream, a channel layout that
    // the device cannot take) comes first, on a line of its own.
    if (const auto error = player.item_error()) fail(console, "playback failed: " + *error, 4);
    return fail(console, "tap never prepared (channels = 0)", 4);
  }
  const std::int64_t frames = frames_in_file(bytes, state.channels);
  if (options.debug_timestamps) {
    const std::string dump = timestamp_dump(state);
    if (!dump.empty()) console.err(dump);
  }
  const std::string sidecar = sidecar_json(SidecarValues{
      .channels = state.channels,
      .sample_rate = state.sample_rate,
      .frames = frames,
      .tap_frames_received = state.frames_received,
      .bytes = bytes,
      .device_uid = chosen ? chosen->uid : std::string(),
      .device_name = chosen ? chosen->name : std::string(),
      .duration_src_sec = duration,
      .timestamp_timescale = state.ts_timescale,
      .os_description = platform.os_description ? platform.os_description() : std::string(),
      .dropouts = state.stored_drops(),
  });
  const std::string line = sidecar + "\n";
  for (const std::string& sidecar_path : sidecar_paths(out)) {
    // With --out x.json the second sidecar name is the capture itself: it is skipped.
    if (sidecar_path == out) continue;
    write_sidecar(sidecar_path, line, {capture_id, encoded_id});
  }
  console.out(line);

  if (!is_accounted_for(frames, state.frames_received, state.stored_drops())) {
    return fail(console, unaccounted_message(frames, state.frames_received), 6);
  }
  return 0;
}

}  // namespace quelt::playtap
