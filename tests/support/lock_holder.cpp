/*
 * Runs a helper program that locks a file and talks to it over two pipes, or takes the lock in
 * this process. A started holder reports "held" once it has the lock, keeps it while its input
 * stays open, and reports "released" after the destructor closes that input. A LockHolder owns
 * either a child with two pipe ends or one locked descriptor, and a move hands these over.
 * hold_lock picks the kind a test case asks for.
 */
#include "support/lock_holder.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/programs.hpp"
#include "sweep/sweep.hpp"

namespace quelt::test {

std::expected<LockHolder, std::string> LockHolder::start(const std::filesystem::path& file,
                                                         bool own_pid_namespace) {
  std::vector<std::string> argv;
  if (own_pid_namespace) {
    const auto unshare = find_on_path("unshare");
    if (unshare.empty()) return std::unexpected("unshare(1) is not on PATH");
    argv = {unshare.string(), "--pid", "--fork", "--mount-proc"};
  }
  argv.push_back(QUELT_LOCK_HOLDER);
  argv.push_back(file.string());
  std::array<int, 2> in{};
  std::array<int, 2> out{};
  // Close-on-exec keeps the parent's ends out of the child, while the dup2 copies stay open there.
  // A child that inherited the write end of its own input would never see that input end.
  if (::pipe2(in.data(), O_CLOEXEC) != 0) return std::unexpected("no pipe");
  if (::pipe2(out.data(), O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected("no pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  // A process group of its own, so that a kill reaches the holder behind unshare too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (auto& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself. The child's pipe ends are closed here either way,
  // as an open write end would keep read_until from seeing the output end.
  const int spawned = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::unexpected(argv[0] + " could not start");
  }
  // From here the object owns the child and the pipes, so a failed start below also ends and reaps
  // the child through the destructor.
  LockHolder holder(pid, in[1], out[0]);
  std::string said = holder.read_until("held\n");
  if (said.find("held\n") != std::string::npos) return holder;
  // Standard error shares the pipe, so the holder's own complaint becomes the reason; its line
  // ends are trimmed to fit the message.
  while (!said.empty() && said.back() == '\n')
    said.pop_back();
  return std::unexpected(fmt::format("`{}` did not take the lock: {}", fmt::join(argv, " "),
                                     said.empty() ? "no word from it" : said));
}

std::expected<LockHolder, std::string> LockHolder::hold_here(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot open {}", file.string()));
  if (sweep::lock_as_owner(AT_FDCWD, file, fd) != sweep::OwnerLock::held) {
    ::close(fd);
    return std::unexpected(fmt::format("cannot lock {}", file.string()));
  }
  return LockHolder(fd);
}

// Searches all the text gathered so far, so a word split over two reads, "he" then "ld", is still
// found. The caller must check the result, as a timeout or an ended output returns too.
std::string LockHolder::read_until(std::string_view word) const {
  std::string said;
  while (said.find(word) == std::string::npos) {
    // The bound only ends a test whose holder hangs.
    pollfd ready{.fd = output_, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 60000) <= 0) break;
    std::array<char, 256> block{};
    const auto got = ::read(output_, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    said.append(block.data(), static_cast<std::size_t>(got));
  }
  return said;
}

// The source is left with -1 throughout, so its destructor neither closes nor kills anything.
LockHolder::LockHolder(LockHolder&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      held_(std::exchange(other.held_, -1)) {}

LockHolder::~LockHolder() {
  // This case must come first: pid_ is then this process's own id, which must not reach the kill
  // and the wait below.
  if (held_ >= 0) {
    ::close(held_);
    return;
  }
  if (pid_ < 0) return;
  // The holder closes its file before it says so: once it has, the lock is gone. A kill alone
  // would not tell when the holder behind unshare has let it go.
  ::close(input_);
  read_until("released\n");
  ::close(output_);
  ::kill(-pid_, SIGKILL);
  int status = 0;
  // Waiting again after an interrupted call keeps the child from staying behind as a zombie.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::expected<std::optional<LockHolder>, std::string> hold_lock(const std::filesystem::path& file,
                                                                HeldBy by) {
  // An empty optional is a success without a holder, distinct from the error returned below.
  if (by == HeldBy::nobody) return std::optional<LockHolder>();
  auto started = by == HeldBy::this_process
                     ? LockHolder::hold_here(file)
                     : LockHolder::start(file, by == HeldBy::a_process_in_another_pid_namespace);
  if (!started) {
    if (by != HeldBy::a_process_in_another_pid_namespace) ADD_FAILURE() << started.error();
    return std::unexpected(started.error());
  }
  return std::optional<LockHolder>(std::move(*started));
}

}  // namespace quelt::test
