// A process that holds the owner's lock on a file (sweep/sweep.hpp) as a live run of the program
// holds it on its scratch entry: started beside the test, or through unshare(1) in a PID namespace
// of its own, where the test can neither see nor signal it, as it cannot see a run in a container
// or on another host that shares the folder; or the test's own process, as a live run of the very
// process that sweeps.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <unistd.h>

namespace quelt::test {

class LockHolder {
 public:
  // Returns once the holder holds the lock; otherwise the reason it could not (unshare refused,
  // say), for a test to skip with.
  static std::expected<LockHolder, std::string> start(const std::filesystem::path& file,
                                                      bool own_pid_namespace);
  // The lock taken by this process itself, through a file description of its own.
  static std::expected<LockHolder, std::string> hold_here(const std::filesystem::path& file);
  LockHolder(LockHolder&& other) noexcept;
  LockHolder& operator=(LockHolder&&) = delete;
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  // Ends the holder's input and waits for it to let the lock go, then reaps it (killed, should it
  // not end).
  ~LockHolder();

  // As this process sees it: in its own PID namespace, the unshare process that started it; this
  // process's own id when it holds the lock itself.
  pid_t pid() const { return pid_; }

 private:
  LockHolder(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  explicit LockHolder(int held) : pid_(::getpid()), held_(held) {}
  // Reads the holder's output until `word` is in it or the output ends; what it read.
  std::string read_until(std::string_view word) const;

  pid_t pid_ = -1;
  int input_ = -1;   // the holder's standard input, written by nothing: closing it ends the holder
  int output_ = -1;  // its standard output and error
  int held_ = -1;    // the locked file, when this process holds the lock
};

// Who holds the lock on a test case's file.
enum class HeldBy { nobody, this_process, a_process_here, a_process_in_another_pid_namespace };

// Starts the holder `by` asks for on `file` (none for nobody). A PID namespace that cannot be made
// here is no failure: the reason comes back for the case to be skipped with. Any other holder
// that cannot start is a failure of the test, and comes back the same way.
std::expected<std::optional<LockHolder>, std::string> hold_lock(const std::filesystem::path& file,
                                                                HeldBy by);

}  // namespace quelt::test
