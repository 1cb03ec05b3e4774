#include "proc/proc.hpp"

#include <array>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/programs.hpp"
#include "support/temp_dir.hpp"

namespace quelt::proc {
namespace {

// Reads the child's captured output until it has ended; returns its raw wait status.
int wait_for_end(Child& child, std::string& captured) {
  for (;;) {
    child.drain_stdout(captured, 1 << 16);
    auto status = child.try_wait();
    if (!status) ADD_FAILURE() << status.error().text();
    if (!status || *status) {
      child.drain_stdout(captured, 1 << 16);
      return status ? **status : -1;
    }
    child.wait_readable(50);
  }
}

// While it lives, this process's standard error goes into a file.
class StderrIntoFile {
 public:
  explicit StderrIntoFile(const std::filesystem::path& path)
      : path_(path), saved_(::dup(STDERR_FILENO)) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  StderrIntoFile(const StderrIntoFile&) = delete;
  StderrIntoFile& operator=(const StderrIntoFile&) = delete;
  ~StderrIntoFile() { restore(); }

  // Puts standard error back and returns what reached the file.
  std::string restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    const auto bytes = test::read_file(path_);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  std::filesystem::path path_;
  int saved_;
};

TEST(ChildSpawn, SendsEachStreamWhereItIsAskedAndReadsNothing) {
  struct Case {
    const char* name;
    StdoutTo stdout_to;
    StderrTo stderr_to;
    const char* captured;
    const char* our_stderr;
  };
  const Case cases[] = {
      {"both discarded", StdoutTo::null_device, StderrTo::null_device, "", ""},
      {"output captured", StdoutTo::pipe, StderrTo::null_device, "out\nin:\n", ""},
      {"output captured, errors ours", StdoutTo::pipe, StderrTo::our_stderr, "out\nin:\n", "err\n"},
      {"both to our standard error", StdoutTo::our_stderr, StderrTo::our_stderr, "",
       "out\nerr\nin:\n"},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StderrIntoFile redirected(temp / "stderr.txt");
    // Standard input is the null device: `read` meets its end at once.
    auto child = Child::spawn({"/bin/sh", "-c", "echo out; echo err >&2; read line; echo in:$line"},
                              SpawnOptions{.stdout_to = c.stdout_to, .stderr_to = c.stderr_to});
    ASSERT_TRUE(child.has_value()) << child.error().text();
    std::string captured;
    const int status = wait_for_end(*child, captured);
    const std::string ours = redirected.restore();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(captured, c.captured);
    EXPECT_EQ(ours, c.our_stderr);
  }
}

TEST(ChildSpawn, LooksUpABareNameInPathOnlyWhenAsked) {
  std::string captured;
  auto found = Child::spawn({"sh", "-c", "exit 3"}, SpawnOptions{.search_path = true});
  ASSERT_TRUE(found.has_value()) << found.error().text();
  const int status = wait_for_end(*found, captured);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;

  struct Case {
    std::vector<std::string> argv;
    bool search_path;
  };
  const Case refused[] = {
      {{"quelt-no-such-program"}, true},
      {{"quelt-no-such-program"}, false},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.search_path);
    auto child = Child::spawn(c.argv, SpawnOptions{.search_path = c.search_path});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().text(), "No such file or directory (os error 2)");
  }
}

// A descriptor this process keeps across an exec of its own (no close-on-exec, as the updater
// keeps its staging folder's lock through the restart) never reaches a child: a child that
// outlives this process would otherwise hold what it refers to, and its locks, for as long as it
// runs.
TEST(ChildSpawn, GivesTheChildOnlyItsStandardStreams) {
  const int null_device = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_device, 0);
  const int kept = ::fcntl(null_device, F_DUPFD, 100);
  ::close(null_device);
  ASSERT_GE(kept, 100);
  ASSERT_EQ(::fcntl(kept, F_GETFD) & FD_CLOEXEC, 0);
  // Exit 0: the standard streams there and `kept` not; 2: a stream missing; 3: `kept` inherited.
  auto child = Child::spawn({"/bin/sh", "-c",
                             "for fd in 0 1 2; do test -e /proc/self/fd/$fd || exit 2; done; "
                             "test -e /proc/self/fd/$0 && exit 3; exit 0",
                             std::to_string(kept)},
                            SpawnOptions{.stdout_to = StdoutTo::pipe});
  ::close(kept);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  std::string captured;
  EXPECT_EQ(exit_code(wait_for_end(*child, captured)), 0);
}

TEST(ChildDetach, LeavesTheChildRunningAfterItsOwnerIsGone) {
  const test::TempDir temp;
  const auto fifo = temp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    // The child waits in its open() until a reader comes, which is after its owner is gone.
    auto child = Child::spawn({"/bin/sh", "-c", "echo ran > \"$0\"", fifo.string()});
    ASSERT_TRUE(child.has_value()) << child.error().text();
    child->detach();
    EXPECT_EQ(child->pid(), -1);
  }
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string got;
  while (got.find('\n') == std::string::npos) {
    pollfd ready{.fd = reader, .events = POLLIN, .revents = 0};
    // A bound, not a measurement: a killed child would never write.
    ASSERT_GT(::poll(&ready, 1, 20000), 0) << "the detached child never wrote";
    char block[16];
    const auto n = ::read(reader, block, sizeof block);
    if (n <= 0) break;
    got.append(block, static_cast<std::size_t>(n));
  }
  ::close(reader);
  EXPECT_EQ(got, "ran\n");
}

// Reads a taken pipe to its end.
std::string read_to_end(fs::File& file) {
  std::string text;
  std::array<std::byte, 256> block{};
  for (;;) {
    auto got = file.read(block);
    if (!got || *got == 0) return text;
    text.append(reinterpret_cast<const char*>(block.data()), *got);
  }
}

TEST(ChildWait, BothStreamsTakenAndTheEndSeenWithoutReaping) {
  auto child = Child::spawn({"/bin/sh", "-c", "echo out; echo err >&2; exit 6"},
                            SpawnOptions{.stdout_to = StdoutTo::pipe, .stderr_to = StderrTo::pipe});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  EXPECT_FALSE(child->take_stderr().is_open());
  EXPECT_EQ(read_to_end(out), "out\n");
  EXPECT_EQ(read_to_end(err), "err\n");

  auto ended = child->has_exited(true);
  ASSERT_TRUE(ended.has_value()) << ended.error().text();
  EXPECT_TRUE(*ended);
  // Not reaped: the process is still there to be asked about (and its group to be signalled).
  EXPECT_EQ(::kill(child->pid(), 0), 0);
  EXPECT_EQ(child->has_exited(false), true);
  auto status = child->wait();
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(exit_code(*status), 6);
  EXPECT_EQ(child->pid(), -1);
}

TEST(ChildWait, ARunningChildHasNotExitedAndASignalGivesMinusOne) {
  auto child = Child::spawn({"/bin/sh", "-c", "sleep 30"});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  EXPECT_EQ(child->has_exited(false), false);
  ::kill(-child->pid(), SIGKILL);
  auto status = child->wait();
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(exit_code(*status), -1);
}

// Which process ids may name a run that has ended: one that is gone; this process's own, as an
// earlier start in a sandbox had it (its runs' locks tell the live ones); and those that no run
// can have, the init process and the kernel's threads of the host's first PID namespace. Never pid
// 0, ids past a signed pid, nor a live process.
TEST(ProcessMayHaveEnded, AnEndedProcessThisOneAndTheKernelsOwn) {
  const auto own = static_cast<std::uint32_t>(::getpid());
  EXPECT_TRUE(may_have_ended(test::ended_process_id(), own));
  EXPECT_TRUE(may_have_ended(own, own));
  EXPECT_FALSE(may_have_ended(static_cast<std::uint32_t>(::getppid()), own));
  EXPECT_FALSE(may_have_ended(0, own));
  EXPECT_FALSE(may_have_ended(0x80000000U, own));
  EXPECT_FALSE(may_have_ended(0xFFFFFFFFU, own));  // as a pid_t it would be -1: every process
  struct stat pid_namespace {};
  constexpr ino_t first_pid_namespace = 0xEFFFFFFCU;
  if (::stat("/proc/self/ns/pid", &pid_namespace) != 0 ||
      pid_namespace.st_ino != first_pid_namespace) {
    GTEST_SKIP() << "not in the host's first PID namespace, where ids 1 and 2 are the kernel's";
  }
  EXPECT_TRUE(may_have_ended(1, own));  // init
  EXPECT_TRUE(may_have_ended(2, own));  // kthreadd
}

TEST(ProcessInName, ReadsTheIdOnlyAsThisProgramWritesIt) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> pid;
    const char* rest;
  };
  const Case cases[] = {
      {".app.update-123-ab", 123, "ab"},
      {".app.update-123-", 123, ""},
      {".app.update-123", std::nullopt, ""},
      {".app.update--1-ab", std::nullopt, ""},
      {".app.update-0123456789abcdef", std::nullopt, ""},  // an older name: no process in it
      {".app.update-4294967296-x", std::nullopt, ""},      // past 32 bits
      {".app.update-2147483647-x", 2147483647, "x"},
      {".app.update-2147483648-x", std::nullopt, ""},  // past a signed process id
      {".app.update-0099999-x", std::nullopt, ""},     // this program writes no leading zero
      {".app.update-0-x", std::nullopt, ""},
      {".app.update-+1-x", std::nullopt, ""},
      {".app.update- 1-x", std::nullopt, ""},
      {".other.update-1-x", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto named = process_in_name(c.name, ".app.update-", '-');
    ASSERT_EQ(named.has_value(), c.pid.has_value());
    if (!named) continue;
    EXPECT_EQ(named->pid, *c.pid);
    EXPECT_EQ(named->rest, c.rest);
  }
}

}  // namespace
}  // namespace quelt::proc
