#include "proc/proc.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fs/fs.hpp"
#include "text/number.hpp"

extern char** environ;

namespace quelt::proc {

namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
};

// Whether /proc shows this process's own PID namespace: one mounted for another namespace names
// other processes under the same ids.
bool proc_shows_this_namespace() {
  std::array<char, 32> link{};
  const ssize_t length = ::readlink("/proc/self", link.data(), link.size());
  return length > 0 && std::string_view(link.data(), static_cast<std::size_t>(length)) ==
                           fmt::format("{}", ::getpid());
}

// The kernel gives the host's first PID namespace a fixed inode number (PROC_PID_INIT_INO). A
// process never leaves its PID namespace, so the answer is asked once.
bool is_in_first_pid_namespace() {
  static const bool is_first = [] {
    constexpr ino_t first_pid_namespace = 0xEFFFFFFCU;
    struct stat st {};
    return ::stat("/proc/self/ns/pid", &st) == 0 && st.st_ino == first_pid_namespace;
  }();
  return is_first;
}

// PF_KTHREAD among the flags of /proc/PID/stat: "PID (NAME) STATE PPID PGRP SESSION TTY TPGID
// FLAGS …", where NAME may hold spaces and parentheses of its own.
bool is_kernel_thread(pid_t pid) {
  constexpr std::uint64_t kernel_thread_flag = 0x00200000;
  if (!proc_shows_this_namespace()) return false;
  const auto stat = fs::read_all(fmt::format("/proc/{}/stat", pid), 4096);
  if (!stat) return false;
  std::string_view rest(reinterpret_cast<const char*>(stat->data()), stat->size());
  const std::size_t name_end = rest.rfind(')');
  if (name_end == std::string_view::npos) return false;
  rest.remove_prefix(name_end + 1);
  for (int field = 0; field < 6; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    rest.remove_prefix(std::min(rest.find(' '), rest.size()));
  }
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  const auto flags = text::parse_canonical_u64(rest.substr(0, rest.find(' ')), UINT64_MAX);
  return flags && (*flags & kernel_thread_flag) != 0;
}

}  // namespace

std::expected<Child, Error> Child::spawn(const std::vector<std::string>& argv,
                                         SpawnOptions options) {
  if (argv.empty()) internal_error("spawn without a program");
  // Both ends close on exec, so no other child inherits them and a reader sees the end of the
  // stream once this child's group is gone.
  std::array<int, 2> out = {-1, -1};
  std::array<int, 2> err = {-1, -1};
  const auto close_all = [&] {
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) ::close(fd);
  };
  if (options.stdout_to == StdoutTo::pipe && ::pipe2(out.data(), O_CLOEXEC) != 0) {
    return std::unexpected(Error::from_errno(errno));
  }
  if (options.stderr_to == StderrTo::pipe && ::pipe2(err.data(), O_CLOEXEC) != 0) {
    const int saved = errno;
    close_all();
    return std::unexpected(Error::from_errno(saved));
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  switch (options.stdout_to) {
    case StdoutTo::null_device:
      posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case StdoutTo::pipe:
      posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
      break;
    case StdoutTo::our_stderr:
      posix_spawn_file_actions_adddup2(&setup.actions, STDERR_FILENO, STDOUT_FILENO);
      break;
  }
  // Standard error is inherited, ours, unless it goes to the null device.
  if (options.stderr_to == StderrTo::null_device) {
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (options.stderr_to == StderrTo::pipe) {
    posix_spawn_file_actions_adddup2(&setup.actions, err[1], STDERR_FILENO);
  }
  // Nothing else reaches the child, not even a descriptor this process keeps across an exec of its
  // own (the updater's staging lock): a child that outlives us would hold it, and its locks.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // The child starts with default signal handling, whatever this process blocks or ignores.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) {
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attributes, flags);

  std::vector<std::string> owned = argv;
  std::vector<char*> args;
  for (auto& arg : owned)
    args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const auto start = options.search_path ? ::posix_spawnp : ::posix_spawn;
  const int rc = start(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
  if (out[1] >= 0) ::close(std::exchange(out[1], -1));
  if (err[1] >= 0) ::close(std::exchange(err[1], -1));
  if (rc != 0) {
    close_all();
    return std::unexpected(Error::from_errno(rc));
  }
  if (out[0] >= 0) ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
  return Child(pid, out[0], err[0], options.own_process_group);
}

Child::~Child() {
  kill_and_reap();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

fs::File Child::take_stdout() {
  const int fd = std::exchange(stdout_fd_, -1);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fs::File(fd);
}

fs::File Child::take_stderr() {
  return fs::File(std::exchange(stderr_fd_, -1));
}

std::expected<bool, Error> Child::has_exited(bool block) const {
  if (pid_ < 0) internal_error("waiting for a child that was already reaped");
  siginfo_t info{};
  const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  int rc = 0;
  do {
    info.si_pid = 0;
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, flags);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected(Error::from_errno(errno));
  return info.si_pid != 0;
}

std::expected<int, Error> Child::wait() {
  if (pid_ < 0) internal_error("waiting for a child that was already reaped");
  int status = 0;
  pid_t done = -1;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return std::unexpected(Error::from_errno(errno));
  pid_ = -1;
  return status;
}

int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Child::drain_stdout(std::string& out, std::size_t keep_bytes) {
  if (stdout_fd_ < 0) return false;
  std::array<char, 16384> block{};
  for (;;) {
    const ssize_t got = ::read(stdout_fd_, block.data(), block.size());
    if (got > 0) {
      const auto room = keep_bytes > out.size() ? keep_bytes - out.size() : 0;
      out.append(block.data(), std::min(room, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // The end of the pipe, or a read error that will not go away.
    ::close(stdout_fd_);
    stdout_fd_ = -1;
    return false;
  }
}

void Child::wait_readable(int timeout_ms) const {
  if (stdout_fd_ < 0) {
    ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    return;
  }
  pollfd ready{.fd = stdout_fd_, .events = POLLIN, .revents = 0};
  ::poll(&ready, 1, timeout_ms);
}

std::expected<std::optional<int>, Error> Child::try_wait() {
  if (pid_ < 0) internal_error("waiting for a child that was already reaped");
  int status = 0;
  pid_t done = -1;
  do {
    done = ::waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return std::unexpected(Error::from_errno(errno));
  if (done == 0) return std::optional<int>();
  pid_ = -1;
  return std::optional<int>(status);
}

void Child::detach() {
  if (stdout_fd_ >= 0) ::close(std::exchange(stdout_fd_, -1));
  if (stderr_fd_ >= 0) ::close(std::exchange(stderr_fd_, -1));
  if (pid_ < 0) return;
  std::thread([pid = std::exchange(pid_, -1)] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void Child::kill_and_reap() {
  if (pid_ < 0) return;
  ::kill(group_ ? -pid_ : pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

bool may_have_ended(std::uint32_t pid, std::uint32_t own) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  if (pid == own) return true;
  const auto id = static_cast<pid_t>(pid);
  if (::kill(id, 0) != 0 && errno == ESRCH) return true;
  // The host's init and the kernel's threads have ids only in its first PID namespace.
  if (!is_in_first_pid_namespace()) return false;
  return id == 1 || is_kernel_thread(id);
}

std::optional<NamedProcess> process_in_name(std::string_view name, std::string_view prefix,
                                            char separator) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t end = name.find(separator);
  if (end == std::string_view::npos) return std::nullopt;
  const auto pid = text::parse_canonical_u64(name.substr(0, end), INT_MAX);
  if (!pid || *pid == 0) return std::nullopt;
  return NamedProcess{.pid = static_cast<std::uint32_t>(*pid), .rest = name.substr(end + 1)};
}

}  // namespace quelt::proc
