// Opening a file or a URL with the user's default application, for the page. Only what the
// backend writes to the private temporary folder may be opened as a path, checked on the
// resolved real path so that neither ".." nor a symbolic link leads out of it; URLs only as
// mailto:, tel:, http: and https:. The program is started with an argument vector, never
// through a shell.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"

namespace quelt::opener {

// The resolved real path of `path` when it lies strictly below the real path of `temp_dir`;
// else an error that names the path.
std::expected<std::filesystem::path, Error> check_path(std::string_view path,
                                                       const std::filesystem::path& temp_dir);

// `url` when it is a well-formed mailto:, tel:, http: or https: URL of printable ASCII
// characters; else an error that names the URL.
std::expected<std::string, Error> check_url(std::string_view url);

// Starts the default application for an already checked target.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual std::expected<void, Error> launch(const std::string& target) = 0;
};

// Runs `xdg-open TARGET` as a child process and answers by its exit status: a desktop's opener
// hands the target over and ends at once, and without a desktop xdg-open ends with an error
// status, which is the launch's error. One that is still running after `verdict_wait` runs the
// application itself in the foreground (xdg-open's generic fallback): the target was opened, and
// the child is reaped in the background.
class XdgOpenLauncher final : public Launcher {
 public:
  static constexpr std::chrono::milliseconds verdict_wait{5000};

  // `program`: the opener, looked up in PATH unless it names a path.
  explicit XdgOpenLauncher(std::string program = "xdg-open") : program_(std::move(program)) {}
  std::expected<void, Error> launch(const std::string& target) override;

 private:
  std::string program_;
};

// Records each target instead of starting anything (the test shell).
class RecordingLauncher final : public Launcher {
 public:
  std::expected<void, Error> launch(const std::string& target) override;
  std::vector<std::string> log() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace quelt::opener
