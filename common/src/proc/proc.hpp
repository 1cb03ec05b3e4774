// Child processes started from an argument vector, never through a shell. A child nobody
// waited for is killed and reaped when its owner goes away, so none outlives its caller.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "error/error.hpp"
#include "fs/fs.hpp"

namespace quelt::proc {

// Where a child's standard output goes.
enum class StdoutTo {
  null_device,
  pipe,        // a pipe the parent reads without blocking (drain_stdout)
  our_stderr,  // this process's standard error, so that it never mixes with our own output
};

// Where a child's standard error goes.
enum class StderrTo {
  null_device,
  our_stderr,
  pipe,  // a pipe the parent takes over with take_stderr
};

struct SpawnOptions {
  StdoutTo stdout_to = StdoutTo::null_device;
  StderrTo stderr_to = StderrTo::null_device;
  // A process group of its own, so that kill() also reaches what the child started.
  bool own_process_group = true;
  // A program name without a '/' is looked up in PATH; else argv[0] is the program's path.
  bool search_path = false;
};

class Child {
 public:
  // argv[0] is the program's path, or its name with `search_path`. Standard input is the null
  // device, and the child gets no descriptor but its three standard streams; it starts with
  // default signal handling and no signal blocked.
  static std::expected<Child, Error> spawn(const std::vector<std::string>& argv,
                                           SpawnOptions options = {});

  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        stdout_fd_(std::exchange(other.stdout_fd_, -1)),
        stderr_fd_(std::exchange(other.stderr_fd_, -1)),
        group_(other.group_) {}
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Whatever the captured output has ready now, appended to `out` while `out` is shorter than
  // `keep_bytes` (the rest is read and dropped, so the child never blocks on a full pipe).
  // Returns false once the pipe is at its end or there is none.
  bool drain_stdout(std::string& out, std::size_t keep_bytes);
  // Waits up to `timeout_ms` for output or the end of the pipe (just sleeps without a pipe).
  void wait_readable(int timeout_ms) const;

  // Hands the read end of a captured output over to the caller, in blocking mode, for a reader
  // thread of its own; a closed file when there is none (or it was taken already).
  fs::File take_stdout();
  fs::File take_stderr();

  // The raw wait status once the child has ended, nothing while it runs.
  std::expected<std::optional<int>, Error> try_wait();
  // Whether the child has ended, without reaping it: the process stays a zombie, so its id (and
  // its group's) cannot be reused while the caller still signals the group. With `block` it
  // waits for the end and answers true.
  std::expected<bool, Error> has_exited(bool block) const;
  // Waits for the end and reaps the child: its raw wait status.
  std::expected<int, Error> wait();
  // SIGKILL to the child (and its group), then reaps it; failures are ignored.
  void kill_and_reap();
  // Lets the child run on after this object is gone: a thread of its own reaps it when it ends.
  // The captured output, if any, is closed.
  void detach();

 private:
  Child(pid_t pid, int stdout_fd, int stderr_fd, bool group)
      : pid_(pid), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd), group_(group) {}

  pid_t pid_ = -1;  // -1 once reaped
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  bool group_ = true;
};
static_assert(std::is_nothrow_move_constructible_v<Child>);

// The exit code of a raw wait status, or -1 when a signal ended the child.
int exit_code(int status);

// Whether a run named after process `pid` may have ended, as far as process ids tell in this PID
// namespace; files named after such a run are a dead run's leftovers once nothing holds the lock
// every run keeps on them. True when the process is gone (signal 0 fails with ESRCH); when it is
// `own`, this process, whose runs lock their files, so that only the lock tells a live run of this
// very process from an earlier start under the same id (a sandbox with a PID namespace of its own
// starts the program under the same small id every time); and when the process is no run of this
// program at all: a kernel thread, or the init process of the host's first PID namespace (both
// live for good under the small ids a sandboxed run has). Pid 0 and ids beyond a signed process
// id never count, and nothing that would address a process group is ever signalled.
bool may_have_ended(std::uint32_t pid, std::uint32_t own);

// The process id a leftover's name carries: "{prefix}{pid}{separator}{rest}" with the pid as this
// program writes it (decimal, no sign, no leading zero, 1 to the largest signed process id). None
// for any other name, so that nothing this program did not name is taken for a leftover.
struct NamedProcess {
  std::uint32_t pid = 0;
  std::string_view rest{};  // what follows the separator
};
std::optional<NamedProcess> process_in_name(std::string_view name, std::string_view prefix,
                                            char separator);

}  // namespace quelt::proc
