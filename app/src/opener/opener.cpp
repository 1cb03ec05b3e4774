/*
 * Decides which files and links may be opened and passes them to a launcher. check_path and
 * check_url start nothing, and the launchers check nothing, so a caller must run the fitting check
 * first and launch what it returned. XdgOpenLauncher starts a program and watches it briefly for
 * an early failure; RecordingLauncher only notes the target in a list guarded by a mutex.
 */
#include "opener/opener.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "proc/proc.hpp"

namespace quelt::opener {

namespace {

// Given a null buffer, realpath allocates the result with malloc, hence the std::free deleter. It
// follows links and removes "..", and fails for a path that does not exist.
std::expected<std::filesystem::path, Error> real_path(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return std::unexpected(Error::from_errno(errno));
  return std::filesystem::path(resolved.get());
}

// Whether `inner` has every component of `outer` and at least one more.
bool lies_below(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Compares whole components, not characters, so /tmp2/a does not lie below /tmp.
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (out->empty()) continue;  // a trailing separator
    if (in == inner.end() || *in != *out) return false;
  }
  // Something must remain after the common part, so the folder itself does not count as below
  // itself.
  return std::any_of(in, inner.end(), [](const auto& part) { return !part.empty(); });
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// What xdg-open's exit statuses mean (xdg-open(1)).
std::string_view exit_meaning(int code) {
  switch (code) {
    case 1:
      return "error in its command line";
    case 2:
      return "the file does not exist";
    case 3:
      return "no application to open it was found";
    case 4:
      return "the application failed to open it";
    case -1:
      return "it was ended by a signal";
    default:
      return "it failed";
  }
}

}  // namespace

std::expected<std::filesystem::path, Error> check_path(std::string_view path,
                                                       const std::filesystem::path& temp_dir) {
  const auto refusal = [&] {
    return Error(
        fmt::format("not allowed to open {}: only files in the temporary folder can be "
                    "opened",
                    path));
  };
  // A NUL would end the C string given to realpath early, and a shorter path than the one named
  // would be checked.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected(refusal());
  auto resolved = real_path(std::string(path));
  if (!resolved) {
    return std::unexpected(resolved.error().with_context(fmt::format("cannot open {}", path)));
  }
  // The temporary folder may itself be reached through a link, so both sides are resolved before
  // they are compared.
  auto temp_real = real_path(temp_dir.string());
  if (!temp_real) {
    return std::unexpected(temp_real.error().with_context(
        fmt::format("cannot resolve the temporary folder {}", temp_dir.string())));
  }
  if (!lies_below(*resolved, *temp_real)) return std::unexpected(refusal());
  // Returns the resolved path, so what gets opened is the path that was compared, not the spelling
  // that was asked for.
  return std::move(*resolved);
}

std::expected<std::string, Error> check_url(std::string_view url) {
  const auto malformed = [&] { return Error(fmt::format("not a well-formed URL: {}", url)); };
  // Printable ASCII only: no controls, no blanks, nothing a launcher could split or reinterpret.
  if (url.empty() || !std::ranges::all_of(url, [](char c) { return c > 0x20 && c < 0x7f; })) {
    return std::unexpected(malformed());
  }
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z')) ||
      !std::ranges::all_of(url.substr(0, colon), is_scheme_char)) {
    return std::unexpected(malformed());
  }
  std::string scheme(url.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  const std::string_view rest = url.substr(colon + 1);

  if (scheme == "http" || scheme == "https") {
    if (!rest.starts_with("//")) return std::unexpected(malformed());
    // The authority runs up to the first '/', '?' or '#', or to the end. For `//user@host:80/a` it
    // is `user@host:80`, and dropping everything through the last '@' leaves `host:80`.
    const auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    const auto host = authority.substr(
        authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    if (host.empty() || host.starts_with(':')) return std::unexpected(malformed());
    return std::string(url);
  }
  if (scheme == "mailto" || scheme == "tel") return std::string(url);
  return std::unexpected(
      Error(fmt::format("not allowed to open {}: only mailto:, tel:, http: and https: links can "
                        "be opened",
                        url)));
}

std::expected<void, Error> XdgOpenLauncher::launch(const std::string& target) {
  // Our standard output belongs to the host (the --serve URL line); the opener's chatter goes
  // to standard error, and it reads nothing. It is never killed, so it needs no process group of
  // its own, and it may outlive the call.
  auto child = proc::Child::spawn({program_, target},
                                  proc::SpawnOptions{.stdout_to = proc::StdoutTo::our_stderr,
                                                     .stderr_to = proc::StderrTo::our_stderr,
                                                     .own_process_group = false,
                                                     .search_path = true});
  if (!child) return std::unexpected(child.error().with_context("start " + program_));
  // A steady clock keeps the wait the same length when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + verdict_wait;
  while (std::chrono::steady_clock::now() < deadline) {
    // The outer result reports a failed wait; the inner value is empty while the child still runs.
    auto status = child->try_wait();
    if (!status) return std::unexpected(status.error().with_context("wait for " + program_));
    if (*status) {
      const int code = proc::exit_code(**status);
      if (code == 0) return {};
      return std::unexpected(Error(fmt::format("{} could not open it: {} (exit status {})",
                                               program_, exit_meaning(code), code))
                                 .with_context(fmt::format("open {}", target)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child still running at the deadline counts as success, since an opener may stay alive as
  // long as the application it started. A failure after that is not reported.
  child->detach();
  return {};
}

std::expected<void, Error> RecordingLauncher::launch(const std::string& target) {
  const std::lock_guard hold(mutex_);
  log_.push_back(target);
  return {};
}

// Returns a copy made under the lock, so the caller can read it while other threads go on
// launching.
std::vector<std::string> RecordingLauncher::log() const {
  const std::lock_guard hold(mutex_);
  return log_;
}

}  // namespace quelt::opener
