/*
 * Finds the playback helper, asks it for its devices and runs it to record a capture. A device
 * listing reads both output streams against one overall deadline, whereas a capture is limited
 * only by how long the helper stays silent. During a capture one thread feeds standard error lines
 * through a channel to the calling thread and another gathers standard output, while
 * `CaptureControl` lets a caller cancel by killing the helper's process group. The group is
 * recorded after the spawn and must be retired before the process is reaped, since its number may
 * be reused afterwards. The result is the path of the sidecar found beside the capture.
 */
#include "encode/helper/helper.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "encode/capture/capture.hpp"
#include "encode/helper/output.hpp"
#include "json/json.hpp"
#include "proc/proc.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::encode::helper {

namespace fsys = std::filesystem;

namespace {

constexpr std::string_view helper_name = "quelt-playtap";
constexpr std::size_t read_block = 8 * 1024;

bool names_regular_file(const fsys::path& path) {
  struct stat info {};
  // `stat` follows symbolic links, so a link to a regular file counts. Any failure of the call, a
  // folder that may not be searched included, reads as no.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A variable's value, if it is set; with `unicode_only`, one that is not valid UTF-8 counts as
// unset.
std::optional<std::string> variable(const char* name, bool unicode_only) {
  const char* value = std::getenv(name);
  if (value == nullptr || (unicode_only && !text::validate_utf8(value))) return std::nullopt;
  // The value is copied because a later change to the environment may invalidate the pointer from
  // `getenv`.
  return std::string(value);
}

}  // namespace

PlaytapLookup PlaytapLookup::from_process(std::optional<fsys::path> executable) {
  // An unreadable QUELT_PLAYTAP counts as unset and lets the search go on to PATH, while PATH
  // itself is taken with whatever bytes it holds.
  return PlaytapLookup{.executable = std::move(executable),
                       .playtap_variable = variable("QUELT_PLAYTAP", true),
                       .path_variable = variable("PATH", false)};
}

std::expected<fsys::path, Error> find_playtap(const PlaytapLookup& lookup) {
  // A bare program name has no parent path. Without this test the helper would be looked for in
  // the current folder.
  if (lookup.executable && lookup.executable->has_parent_path()) {
    const auto beside = lookup.executable->parent_path() / helper_name;
    if (names_regular_file(beside)) return beside;
  }
  // Once the variable is set it decides: an empty value or one that names no regular file is an
  // error, and PATH is not tried, so a mistyped setting does not silently pick another helper.
  if (lookup.playtap_variable) {
    const fsys::path named(*lookup.playtap_variable);
    if (!lookup.playtap_variable->empty() && names_regular_file(named)) return named;
    return std::unexpected(
        Error(fmt::format("QUELT_PLAYTAP is set to {}, which is not an executable file. See {}",
                          *lookup.playtap_variable, setup_hint)));
  }
  if (lookup.path_variable) {
    std::string_view rest = *lookup.path_variable;
    while (true) {
      const auto colon = rest.find(':');
      const fsys::path folder(rest.substr(0, colon));
      // Empty and relative entries are passed over, so the current folder is not searched through
      // PATH. Of "/usr/bin::tools" only /usr/bin is looked at.
      if (folder.is_absolute() && names_regular_file(folder / helper_name)) {
        return folder / helper_name;
      }
      // Leaving here matters: `npos` + 1 wraps to 0, nothing would be removed from `rest` and the
      // loop would not end.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::unexpected(Error(fmt::format(
      "quelt-playtap not found (looked next to quelt-qc, then $QUELT_PLAYTAP, then $PATH). The "
      "capture cannot be skipped \u2014 without it there is nothing to compare. See {}",
      setup_hint)));
}

std::string devices_json(const std::vector<PlaytapDevice>& devices) {
  json::Writer w;
  w.begin_array();
  for (const auto& device : devices) {
    w.begin_object()
        .key("uid")
        .value(device.uid)
        .key("name")
        .value(device.name)
        .key("out_channels")
        .value(device.out_channels)
        .end_object();
  }
  w.end_array();
  return w.take();
}

namespace {

// "out=" then an optional '+' and decimal digits that fit 64 bits.
std::optional<std::uint64_t> out_channels(std::string_view field) {
  if (!field.starts_with("out=")) return std::nullopt;
  field.remove_prefix(4);
  // `from_chars` does not accept a plus sign, so one is dropped by hand. "out=+12" gives 12, while
  // "out=" and "out=++12" give nothing.
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  for (const char c : field)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  // The digits are already checked, so what can still fail here is a number beyond 64 bits.
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<PlaytapDevice> parse_device_lines(std::string_view output) {
  std::vector<PlaytapDevice> devices;
  while (!output.empty()) {
    const auto newline = output.find('\n');
    std::string_view line = output.substr(0, newline);
    // A last line without a newline is still parsed, and the emptied view then ends the loop.
    output = newline == std::string_view::npos ? std::string_view() : output.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto first = line.find('\t');
    if (first == std::string_view::npos) continue;
    const auto second = line.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    const auto third = line.find('\t', second + 1);
    // Without a third tab `third` is `npos`, and `substr` cuts the oversized length at the end of
    // the line. In "A1\tHall\tout=12\tx" the tabs stand at 2, 7 and 14, which gives "A1", "Hall"
    // and 12; later fields are ignored.
    const auto count = out_channels(line.substr(second + 1, third - (second + 1)));
    // Lines with an unreadable count or an empty uid are dropped without an error, so other text
    // in the output does no harm. An empty name is kept.
    if (!count || first == 0) continue;
    devices.push_back({.uid = std::string(line.substr(0, first)),
                       .name = std::string(line.substr(first + 1, second - first - 1)),
                       .out_channels = *count});
  }
  return devices;
}

std::expected<bool, Error> read_both(fs::File& out, fs::File& err, std::string& out_text,
                                     std::string& err_text,
                                     std::chrono::steady_clock::time_point deadline) {
  std::array<char, read_block> block{};
  // Both streams are served in one loop, because a helper that fills one pipe while the other is
  // being waited on would block. True means both have ended, false that the deadline passed first;
  // the text read so far is kept either way.
  while (out.is_open() || err.is_open()) {
    // The remaining time is worked out afresh each round, so steady output cannot extend the
    // deadline. Less than a millisecond rounds down to 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // `poll` ignores entries with a negative descriptor, which is how a stream that has ended
    // drops out of the wait.
    std::array<pollfd, 2> ready{pollfd{.fd = out.fd(), .events = POLLIN, .revents = 0},
                                pollfd{.fd = err.fd(), .events = POLLIN, .revents = 0}};
    const int rc = ::poll(ready.data(), ready.size(), static_cast<int>(left.count()));
    if (rc < 0 && errno != EINTR) {
      return std::unexpected(Error::from_errno(errno).with_context("wait for the helper's output"));
    }
    // A timeout or an interrupting signal goes back to the top, where the deadline is checked
    // again.
    if (rc <= 0) continue;
    for (std::size_t i = 0; i < ready.size(); ++i) {
      // Any event leads to a read, not only POLLIN: a hang-up may come alone, and only the read
      // that returns 0 reveals the end.
      if (ready[i].fd < 0 || ready[i].revents == 0) continue;
      fs::File& file = i == 0 ? out : err;
      std::string& text = i == 0 ? out_text : err_text;
      const ssize_t got = ::read(file.fd(), block.data(), block.size());
      if (got > 0) {
        text.append(block.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // Assigning an empty `File` marks the stream as finished. A read error other than an
        // interruption is treated as the end of the stream, not as a failure.
        file = fs::File();
      }
    }
  }
  return true;
}

std::expected<std::vector<PlaytapDevice>, Error> list_devices_at(const fsys::path& helper,
                                                                 std::chrono::milliseconds limit) {
  // One deadline covers reading the output and waiting for the exit, so the two together cannot
  // take longer than `limit`.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A group of its own, so that a helper that hangs is killed with whatever it started.
  auto child = proc::Child::spawn(
      {helper.string(), "--list-devices"},
      proc::SpawnOptions{.stdout_to = proc::StdoutTo::pipe, .stderr_to = proc::StderrTo::pipe});
  if (!child) {
    return std::unexpected(
        std::move(child.error())
            .with_context(fmt::format("run {} --list-devices", helper.string())));
  }
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  std::string out_text;
  std::string err_text;
  // Both streams ended; a helper that closed them and still runs gets the rest of the time.
  const auto ended_in_time = [&] {
    while (std::chrono::steady_clock::now() < deadline) {
      auto ended = child->has_exited(false);
      // A failed query also counts as ended, so that `wait` below gets to report the error instead
      // of this loop running into the deadline.
      if (!ended || *ended) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  const auto read = read_both(out, err, out_text, err_text, deadline);
  if (!read) return std::unexpected(read.error().with_context("quelt-playtap --list-devices"));
  if (!*read || !ended_in_time()) {
    child->kill_and_reap();
    // The helper's own words are preferred as the reason; the time limit is named only when it
    // wrote nothing. The limit is shown in whole seconds, so 1500 ms reads as 1 s.
    const std::string reason(text::trim(text::decode_lossy(err_text)));
    return std::unexpected(Error(fmt::format(
        "quelt-playtap --list-devices exited -1: {}",
        reason.empty() ? fmt::format("no answer within {} s", limit.count() / 1000) : reason)));
  }
  auto status = child->wait();
  if (!status) return std::unexpected(std::move(status.error()));
  const int code = proc::exit_code(*status);
  if (code != 0) {
    return std::unexpected(Error(fmt::format("quelt-playtap --list-devices exited {}: {}", code,
                                             text::trim(text::decode_lossy(err_text)))));
  }
  return parse_device_lines(text::decode_lossy(out_text));
}

void CaptureControl::cancel() {
  // The flag is set before the kill, the reverse of `record_group`, which stores the group and
  // then reads the flag. If no group is recorded yet, the kill does nothing and `record_group`
  // finds the flag and kills instead, so a cancel during start-up is not lost.
  cancelled_.store(true);
  kill_group();
}

void CaptureControl::kill_group() {
  // The lock is held across the signal, so the group cannot be retired, and its number reused,
  // between the test and the kill.
  const std::lock_guard lock(pgid_mutex_);
  // A negative pid addresses a whole group. Values up to 1 are excluded because `kill` with -1
  // reaches every process it may signal and with 0 the caller's own group.
  if (pgid_ && *pgid_ > 1) ::kill(-*pgid_, SIGKILL);
}

void CaptureControl::record_group(pid_t pid) {
  {
    const std::lock_guard lock(pgid_mutex_);
    pgid_ = pid;
  }
  // The lock was released by the inner scope, since `kill_group` takes the same mutex.
  if (is_cancelled()) kill_group();
}

void CaptureControl::forget_group(pid_t pid) {
  const std::lock_guard lock(pgid_mutex_);
  // Only the group named is cleared, so a late call for an old helper leaves a newer one recorded.
  if (pgid_ == pid) pgid_.reset();
}

void CaptureControl::retire_exited_group(pid_t pid) {
  const std::lock_guard lock(pgid_mutex_);
  if (pgid_ != pid) return;
  // The helper has ended but processes it started may still run in its group, and this ends them.
  // It has to come before `wait`: once the helper is reaped its number may belong to someone else.
  if (pid > 1) ::kill(-pid, SIGKILL);
  pgid_.reset();
}

namespace {

// The short text of a helper exit code.
std::string_view exit_text(int code) {
  switch (code) {
    case 2:
      return "usage";
    case 3:
      return "device not found, or it is not an output endpoint";
    case 4:
      return "the tap never prepared (the endpoint is not rendering)";
    case 6:
      return "capture failed mid-file";
    default:
      return "unknown failure";
  }
}

// What a failing helper writes on standard error before it exits.
constexpr std::string_view failure_prefix = "quelt-playtap: ";

// Exit 2 is the helper's refusal of its input (no such file, no audio track, no duration) or of
// its command line. The first is the user's to fix and the helper's own message says what; the
// second, like every other exit, is a matter of the helper's set-up.
std::string exit_message(int code, std::string_view failure_line) {
  // "quelt-playtap: no audio track" with exit 2 becomes "quelt-playtap exited 2: no audio track".
  // A line that goes on with "usage:" falls through to the general text with the set-up hint.
  if (code == 2 && failure_line.starts_with(failure_prefix)) {
    const std::string_view message = failure_line.substr(failure_prefix.size());
    if (!message.empty() && !message.starts_with("usage:")) {
      return fmt::format("quelt-playtap exited {}: {}", code, message);
    }
  }
  return fmt::format("quelt-playtap exited {}: {}. See {}", code, exit_text(code), setup_hint);
}

}  // namespace

namespace {

// Lines from the standard-error reader to the capture loop; never blocks the sender.
class LineChannel {
 public:
  // False once the receiver is gone.
  bool send(std::string line) {
    const std::lock_guard lock(mutex_);
    // Refusing the line is what tells the reader thread to stop, since nobody will take it any
    // more.
    if (receiver_gone_) return false;
    lines_.push_back(std::move(line));
    ready_.notify_one();
    return true;
  }
  void close_sender() {
    const std::lock_guard lock(mutex_);
    sender_closed_ = true;
    ready_.notify_one();
  }
  void close_receiver() {
    const std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    lines_.clear();
  }

  enum class Got { line, timeout, closed };
  Got receive(std::chrono::milliseconds limit, std::string& line) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and lines queued before the wait began. The limit
    // applies to one wait, so it measures silence and not total time.
    if (!ready_.wait_for(lock, limit, [this] { return !lines_.empty() || sender_closed_; })) {
      return Got::timeout;
    }
    // Waiting lines are handed out before `closed` is reported, so the helper's last messages are
    // not lost when the stream ends first.
    if (lines_.empty()) return Got::closed;
    line = std::move(lines_.front());
    lines_.pop_front();
    return Got::line;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;  // guarded by mutex_
  bool sender_closed_ = false;     // guarded by mutex_
  bool receiver_gone_ = false;     // guarded by mutex_
};

// Reads standard error line by line into the channel until the stream ends, fails, carries a
// line that is not UTF-8, or the receiver is gone.
void read_lines(fs::File stream, LineChannel& channel) {
  std::array<char, read_block> block{};
  std::string pending;
  const auto deliver = [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!text::validate_utf8(line)) return false;
    return channel.send(std::string(line));
  };
  for (bool going = true; going;) {
    const ssize_t got = ::read(stream.fd(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A last line without a newline is delivered after a regular end of the stream, but not
      // after a read error, when it may be cut off.
      if (got == 0 && !pending.empty()) deliver(pending);
      break;
    }
    pending.append(block.data(), static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (auto newline = pending.find('\n'); newline != std::string::npos;
         newline = pending.find('\n', start)) {
      // The view points into `pending`, which is not changed until the loop is over. After
      // "ab\ncd\ne" the lines "ab" and "cd" are sent and "e" waits for more.
      if (!deliver(std::string_view(pending).substr(start, newline - start))) {
        going = false;
        break;
      }
      start = newline + 1;
    }
    pending.erase(0, start);
  }
  // Every way out of the loop passes here. Without it the capture loop could learn of the end only
  // through a stall timeout.
  channel.close_sender();
}

// All of standard output; empty when it is not UTF-8. A read error keeps what came before it.
std::string collect_output(fs::File stream) {
  std::string text;
  std::array<char, read_block> block{};
  for (;;) {
    const ssize_t got = ::read(stream.fd(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block.data(), static_cast<std::size_t>(got));
  }
  // The check runs on the whole text, because a block may end in the middle of a character.
  if (!text::validate_utf8(text)) return {};
  return text;
}

// The first `count` characters of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    // Bytes of the form 10xxxxxx continue a character and are taken along with it, so the cut does
    // not split one. Two characters of "aéb" are 3 bytes.
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
      ++at;
  }
  return text.substr(0, at);
}

// The running helper and the control it is recorded with. Going away before the helper was
// reaped kills its whole group and reaps it.
class CaptureChild {
 public:
  CaptureChild(proc::Child child, CaptureControl& control)
      : child_(std::move(child)), control_(control) {}
  CaptureChild(const CaptureChild&) = delete;
  CaptureChild& operator=(const CaptureChild&) = delete;
  ~CaptureChild() {
    const pid_t pid = child_.pid();
    // A negative pid means there is no process left to deal with, as on the normal way out after
    // `wait`.
    if (pid < 0) return;
    auto ended = child_.has_exited(false);
    if (!ended) {
      control_.forget_group(pid);
      return;  // the Child itself still kills and reaps
    }
    // The group is killed first, and only then does the waiting call below make sense, since a
    // running helper might not end by itself. `child_` is destroyed after this body, so its own
    // clean-up comes last.
    if (!*ended) control_.kill_group();
    if (!child_.has_exited(true)) {
      control_.forget_group(pid);
      return;
    }
    control_.retire_exited_group(pid);
  }

  proc::Child& child() { return child_; }

 private:
  proc::Child child_;
  CaptureControl& control_;
};

}  // namespace

std::expected<fsys::path, Error> capture_with_playtap_at(
    const fsys::path& helper, std::string_view encoded, std::string_view device,
    const fsys::path& capture_path, std::chrono::milliseconds stall_limit, CaptureControl& control,
    const LineCallback& report_line) {
  if (control.is_cancelled()) return std::unexpected(Error("capture cancelled before it started"));
  // Every line goes to the caller; the helper's last failure line is kept for the exit text.
  std::string failure_line;
  const LineCallback on_line = [&failure_line, &report_line](std::string_view line) {
    // A later failure line replaces an earlier one. It is copied, because the view refers to the
    // loop's buffer, which the next line overwrites.
    if (line.starts_with(failure_prefix)) failure_line = line;
    report_line(line);
  };

  // The process group of its own is essential: the kills go to the negative pid, which names a
  // group only if the helper leads it.
  auto spawned =
      proc::Child::spawn({helper.string(), std::string(encoded), "--device", std::string(device),
                          "--out", capture_path.string(), "--volume", "0"},
                         proc::SpawnOptions{.stdout_to = proc::StdoutTo::pipe,
                                            .stderr_to = proc::StderrTo::pipe,
                                            .own_process_group = true});
  if (!spawned) {
    // A helper that is there but cannot be started is a matter of its set-up too.
    return std::unexpected(Error(fmt::format("{}. See {}", spawned.error().text(), setup_hint))
                               .with_context(fmt::format("spawn {}", helper.string())));
  }
  // The pid and both streams are taken out before the child is moved into its guard.
  const pid_t pid = spawned->pid();
  auto stderr_stream = spawned->take_stderr();
  auto stdout_stream = spawned->take_stdout();

  // Declared before the child: on an early way out the child's group is killed first, which
  // ends both streams, and only then are the readers joined.
  LineChannel channel;
  std::string output;
  std::jthread line_reader;
  std::jthread output_collector;
  CaptureChild running(std::move(*spawned), control);
  // A cancel that arrived after the check at the top takes effect here, as the group is killed as
  // soon as it is recorded.
  control.record_group(pid);

  line_reader = std::jthread([&channel, stream = std::move(stderr_stream)]() mutable {
    read_lines(std::move(stream), channel);
  });
  // Standard output is drained on its own thread, because a full pipe would block the helper while
  // the loop below waits for progress lines.
  output_collector = std::jthread([&output, stream = std::move(stdout_stream)]() mutable {
    output = collect_output(std::move(stream));
  });

  bool stalled = false;
  for (std::string line;;) {
    // The limit starts anew with each line, so a capture of any length may run as long as the
    // helper keeps reporting.
    const auto got = channel.receive(stall_limit, line);
    if (got == LineChannel::Got::closed) break;
    if (got == LineChannel::Got::line) {
      on_line(line);
      if (control.is_cancelled()) {
        control.kill_group();
        break;
      }
      continue;
    }
    // Silence is a stall only if the helper still runs. It may have exited while a process it
    // started keeps standard error open, and then its exit code decides.
    auto ended = running.child().has_exited(false);
    if (!ended) return std::unexpected(std::move(ended.error()));
    if (!*ended) {
      control.kill_group();
      stalled = true;
    }
    break;
  }
  // A cancel can also come while the loop waits. The kill then closes standard error and the loop
  // ends as if the helper had finished; this flag tells the two apart.
  const bool cancelled = control.is_cancelled();
  if (cancelled) control.kill_group();
  channel.close_receiver();

  if (auto ended = running.child().has_exited(true); !ended) {
    control.forget_group(pid);
    return std::unexpected(std::move(ended.error()));
  }
  // Ending what is left of the group also closes the pipes those processes hold, without which the
  // joins below could wait on them. It comes before `wait` for the reason given at
  // `retire_exited_group`.
  control.retire_exited_group(pid);
  auto status = running.child().wait();
  if (!status) return std::unexpected(std::move(status.error()));
  line_reader.join();
  // `output` is written by the collector thread and may be read only after this join.
  output_collector.join();

  // Cancel and stall are tested before the exit code, because a killed helper also ends with a
  // failure and would hide the real cause.
  if (cancelled) return std::unexpected(Error("capture cancelled"));
  if (stalled) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stall_limit).count();
    return std::unexpected(Error(fmt::format(
        "quelt-playtap produced no output for {} s and was stopped; the capture is incomplete. "
        "Capture is real-time, so silence means the tap stopped running, not that it finished. "
        "See {}",
        seconds, setup_hint)));
  }
  if (const int code = proc::exit_code(*status); code != 0) {
    return std::unexpected(Error(exit_message(code, failure_line)));
  }
  const std::string_view trimmed = text::trim(output);
  if (trimmed.empty()) {
    return std::unexpected(Error("quelt-playtap exited 0 but printed no sidecar JSON on stdout"));
  }
  // The parse serves as a check only and its result is dropped; the caller gets the path of the
  // sidecar file, not this text.
  if (auto sidecar = capture::parse_sidecar(trimmed); !sidecar) {
    return std::unexpected(
        Error(sidecar.error())
            .with_context(fmt::format("quelt-playtap stdout is not sidecar JSON: {}",
                                      first_characters(trimmed, 200))));
  }
  // For "take.f32" the name "take.f32.json" is tried first and "take.json" second, so the appended
  // form wins when both exist.
  const fsys::path appended(capture_path.string() + ".json");
  if (names_regular_file(appended)) return appended;
  fsys::path replaced = capture_path;
  replaced.replace_extension("json");
  if (names_regular_file(replaced)) return replaced;
  return std::unexpected(
      Error(fmt::format("quelt-playtap wrote no sidecar next to {} (looked for {} and {})",
                        capture_path.string(), appended.string(), replaced.string())));
}

std::optional<std::pair<double, double>> parse_progress(std::string_view line) {
  if (line.size() < 9 || !line.starts_with("PROGRESS ")) return std::nullopt;
  line.remove_prefix(9);
  const auto slash = line.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // "PROGRESS 12.5/60" gives 12.5 and 60, and blanks around either number are allowed. The values
  // are not checked for range, so a caller that divides by the total has to allow for 0.
  const auto done = text::parse_f64(text::trim(line.substr(0, slash)));
  const auto total = text::parse_f64(text::trim(line.substr(slash + 1)));
  if (!done || !total) return std::nullopt;
  return std::pair{*done, *total};
}

}  // namespace quelt::encode::helper
