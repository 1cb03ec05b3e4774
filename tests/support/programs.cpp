/*
 * Runs other programs for tests, makes audio files with ffmpeg and patches bytes in them. Programs
 * are started by path, since posix_spawn does not search PATH; find_on_path supplies that path.
 * run_program leaves the child the test's own streams, while run_captured collects output and
 * error text through pipes. The ffmpeg helpers only build arguments and pass them to run_ffmpeg,
 * so a lacking ffmpeg shows as -1 from each of them.
 */
#include "support/programs.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/sanitizer.hpp"

namespace quelt::test {

std::filesystem::path find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // For the last entry colon is npos and substr takes all that is left. An empty entry between
    // two colons gives the bare name, looked up in the current folder.
    const auto candidate = std::filesystem::path(rest.substr(0, colon)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  }
  return {};
}

int run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // posix_spawn takes pointers to non-const char. They point into argv's strings, which outlive
  // the call.
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A program ended by a signal has no exit status and gives -1, which no exit status (0 to 255)
  // can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Captured run_captured(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment) {
  Captured captured;
  if (argv.empty()) return captured;
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  // O_CLOEXEC closes the pipe's own descriptors in the child; the copies that dup2 makes on the
  // standard streams stay open.
  if (::pipe2(out.data(), O_CLOEXEC) != 0) return captured;
  if (::pipe2(err.data(), O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return captured;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its input meets the end at once instead of waiting on the test's
  // terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry)
    env.push_back(*entry);
  for (const auto& entry : environment)
    env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  const bool spawned =
      ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) == 0;
  // The write ends are closed next, before any reading: while this process held one open, its pipe
  // would not report an end and the loop below would not finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // Both pipes are read as they fill, so a program that writes much to one never waits.
  std::array<pollfd, 2> open_ends = {pollfd{.fd = out[0], .events = POLLIN, .revents = 0},
                                     pollfd{.fd = err[0], .events = POLLIN, .revents = 0}};
  std::array<std::string*, 2> into = {&captured.out, &captured.err};
  while (open_ends[0].fd >= 0 || open_ends[1].fd >= 0) {
    if (::poll(open_ends.data(), open_ends.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < open_ends.size(); ++i) {
      // Any event counts, not just POLLIN: a pipe whose writers are gone may report only POLLHUP,
      // and the read then returns 0.
      if (open_ends[i].fd < 0 || open_ends[i].revents == 0) continue;
      std::array<char, 4096> buffer{};
      const auto got = ::read(open_ends[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        into[i]->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll passes over a negative descriptor, so a finished pipe drops out while the other is
        // still read. The array out or err keeps the real number for the close.
        open_ends[i].fd = -1;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  // With no child started there is nothing to wait for; the pipes, without a writer, ended the
  // loop at once.
  if (!spawned) return captured;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return captured;
  }
  captured.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return captured;
}

std::optional<std::string> refusing_allocator() {
  // AddressSanitizer's runtime has to be loaded ahead of other libraries, which a preloaded one
  // upsets, so a sanitized build gets no entry and the caller has to do without.
  if (address_sanitized) return std::nullopt;
  return std::string("LD_PRELOAD=") + QUELT_REFUSING_NEW;
}

std::optional<std::vector<std::string>> arena_report(const std::filesystem::path& report) {
  if (address_sanitized) return std::nullopt;
  return std::vector<std::string>{std::string("LD_PRELOAD=") + QUELT_ARENA_REPORT,
                                  "QUELT_ARENA_REPORT=" + report.string()};
}

int run_ffmpeg(const std::vector<std::string>& args) {
  const auto ffmpeg = find_on_path("ffmpeg");
  if (ffmpeg.empty()) return -1;
  // -nostdin keeps ffmpeg from reading the terminal, and -y lets it replace an existing output
  // instead of asking.
  std::vector<std::string> argv = {ffmpeg.string(), "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

int ffmpeg_copy(const std::filesystem::path& in, const std::filesystem::path& out,
                const std::vector<std::string>& options) {
  std::vector<std::string> args = {"-i", in.string(), "-c", "copy"};
  // ffmpeg applies options to the file named after them, so these stand between the input and the
  // output.
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(out.string());
  return run_ffmpeg(args);
}

void rewrite_as_bw64(const std::filesystem::path& rf64) {
  // Opening for both reading and writing keeps the contents; only the first four bytes are
  // replaced.
  std::fstream file(rf64, std::ios::in | std::ios::out | std::ios::binary);
  file.write("BW64", 4);
}

int ffmpeg_float_tones(const std::filesystem::path& out, std::string_view layout,
                       std::size_t channels, std::string_view codec, int seconds) {
  std::vector<std::string> tones;
  // Channels differ in level and pitch: channel 0 is 200 Hz at 0.02, channel 1 is 350 Hz at 0.04.
  for (std::size_t k = 0; k < channels; ++k) {
    tones.push_back(
        fmt::format("{}*sin(2*PI*{}*t)", 0.02 * static_cast<double>(k + 1), 200 + 150 * k));
  }
  return run_ffmpeg(
      {"-f", "lavfi", "-i",
       fmt::format("aevalsrc=exprs={}:c={}:s=48000:d={}", fmt::join(tones, "|"), layout, seconds),
       "-c:a", std::string(codec), out.string()});
}

// Overwrites one sample in place, walking the chunks to find the data. A width of 8 writes a
// double; any other takes the float path, so `bytes` has to be 4 or 8. The value goes out in the
// host's byte order. A failed assertion returns from this function alone, and the calling test
// runs on unless it checks.
void plant_float_sample(const std::filesystem::path& wave, std::size_t channels, std::size_t bytes,
                        std::uint64_t frame, std::size_t channel, double value) {
  std::fstream file(wave, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file) << wave;
  // The chunks after "RIFF", size, "WAVE", each an id, a size and a body padded to even length.
  std::uint64_t at = 12;
  std::array<char, 8> header{};
  while (file.seekg(static_cast<std::streamoff>(at)) && file.read(header.data(), 8)) {
    // The size is little-endian, so it is built from its last byte down: 10 02 00 00 gives 0x210 =
    // 528.
    std::uint32_t size = 0;
    for (int b = 3; b >= 0; --b)
      size = size << 8 | static_cast<unsigned char>(header.at(4 + static_cast<std::size_t>(b)));
    if (std::string_view(header.data(), 4) == "data") {
      // Samples are interleaved: frame 10, channel 1 of a stereo float file lies at (10 * 2 + 1) *
      // 4 = 84 bytes into the data.
      const std::uint64_t offset = (frame * channels + channel) * bytes;
      ASSERT_LE(offset + bytes, size) << "frame " << frame << " lies past the data chunk";
      std::array<char, 8> sample{};
      if (bytes == 8) {
        std::memcpy(sample.data(), &value, 8);
      } else {
        const auto single = static_cast<float>(value);
        std::memcpy(sample.data(), &single, 4);
      }
      file.seekp(static_cast<std::streamoff>(at + 8 + offset));
      file.write(sample.data(), static_cast<std::streamsize>(bytes));
      // The flush brings out a write error that would otherwise pass unseen when the stream
      // closes.
      ASSERT_TRUE(file.flush()) << wave;
      return;
    }
    // A body of 5 bytes has one byte of padding, so the next chunk starts 8 + 5 + 1 = 14 bytes on.
    at += 8 + size + (size & 1);
  }
  FAIL() << "no data chunk in " << wave;
}

// Gives the id of a child that has ended and been reaped, so it names no process until the kernel
// hands the number out again. The child leaves by _exit, which runs none of the exit handlers and
// flushes none of the buffers copied from the test process.
std::uint32_t ended_process_id() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<std::uint32_t>(pid);
}

}  // namespace quelt::test
