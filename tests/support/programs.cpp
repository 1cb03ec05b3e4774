#include "support/programs.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quelt::test {

std::filesystem::path find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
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
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_ffmpeg(const std::vector<std::string>& args) {
  const auto ffmpeg = find_on_path("ffmpeg");
  if (ffmpeg.empty()) return -1;
  std::vector<std::string> argv = {ffmpeg.string(), "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

int ffmpeg_copy(const std::filesystem::path& in, const std::filesystem::path& out,
                const std::vector<std::string>& options) {
  std::vector<std::string> args = {"-i", in.string(), "-c", "copy"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(out.string());
  return run_ffmpeg(args);
}

void rewrite_as_bw64(const std::filesystem::path& rf64) {
  std::fstream file(rf64, std::ios::in | std::ios::out | std::ios::binary);
  file.write("BW64", 4);
}

std::uint32_t ended_process_id() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<std::uint32_t>(pid);
}

}  // namespace quelt::test
