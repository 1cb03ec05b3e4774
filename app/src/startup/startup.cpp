/*
 * Checks the version and an optional development server's URL, builds the application
 * configuration from them, and can run a configuration builder on a thread of its own. The caller
 * and that thread share one job on the caller's stack: the thread fills in a configuration or a
 * failure text, and the caller reads them only after the join. The checks throw; under the builder
 * thread such an exception becomes text, and the caller then prints one line and ends the process.
 */
#include "startup/startup.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <pthread.h>

#include "config/config.hpp"

namespace quelt::startup {

namespace {

// 8,388,608 bytes. The failure line in run_context_builder spells the size out as 8MiB, so the two
// must change together.
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// Accepts exactly three runs of digits between dots: "1.2.3" ends with parts 2 and digits 1, while
// "1.2", "1..3" and "1.2.3-rc1" fail. The runs are never converted, so their length cannot
// overflow a number.
bool is_semantic_version(std::string_view text) {
  int parts = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && digits > 0 && parts < 2) {
      ++parts;
      digits = 0;
    } else {
      return false;
    }
  }
  return parts == 2 && digits > 0;
}

// The host of "http://HOST:PORT": a name of letters, digits, '.' and '-', or an IPv6 address
// in brackets, followed by a port of 1 to 65535; nothing when the URL is not of that form.
std::optional<std::string_view> dev_origin_host(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  // The last colon splits host from port, so the colons of an IPv6 address stay in the host:
  // "[::1]:1421" gives "[::1]" and "1421".
  const std::size_t colon = url.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view host = url.substr(0, colon);
  const std::string_view port = url.substr(colon + 1);
  const bool bracketed = host.starts_with('[') && host.ends_with(']') && host.size() > 2 &&
                         std::ranges::all_of(host.substr(1, host.size() - 2), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                                  (c >= 'A' && c <= 'F') || c == ':' || c == '.';
                         });
  const bool named = std::ranges::all_of(host, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The end check refuses a port with anything after its digits, such as "1421/x"; an empty port
  // is already an error of from_chars.
  if (!(bracketed || named) || error != std::errc() || end != port.data() + port.size() ||
      number < 1 || number > 65535) {
    return std::nullopt;
  }
  return host;
}

struct BuildJob {
  const std::function<AppConfig()>* build = nullptr;
  std::optional<AppConfig> config;
  std::string failure;
};

// An exception that left a thread's start function would terminate the process, so its text is
// handed over in the job instead.
void* run_build(void* raw) {
  auto* job = static_cast<BuildJob*>(raw);
  try {
    job->config = (*job->build)();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown exception";
  }
  return nullptr;
}

[[noreturn]] void fail(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::exit(failure_status);
}

}  // namespace

bool is_local_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

AppConfig build_app_config(assets::Table assets, std::string_view dev_server) {
  if (!is_semantic_version(config::version)) {
    throw std::runtime_error(
        fmt::format("the version {} is not a semantic version", config::version));
  }
  if (dev_server.ends_with('/')) dev_server.remove_suffix(1);
  if (!dev_server.empty()) {
    const auto host = dev_origin_host(dev_server);
    if (!host) {
      throw std::runtime_error(
          fmt::format("the development server {} is not an http://HOST:PORT URL", dev_server));
    }
    // The page it serves gets every command of the window: only this machine may serve it.
    if (!is_local_host(*host)) {
      throw std::runtime_error(fmt::format(
          "the development server {} is not on this machine: its host must be localhost, "
          "127.0.0.1 or [::1]",
          dev_server));
    }
  }
  return AppConfig{.package = shell::compiled_package_info(),
                   .assets = assets,
                   .dev_server = std::string(dev_server)};
}

AppConfig run_context_builder(const std::function<AppConfig()>& build) {
  BuildJob job{.build = &build, .config = std::nullopt, .failure = {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, context_stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attributes, &run_build, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    // The pthread calls return their error number rather than setting errno, hence rc here.
    fail(fmt::format("unable to create thread with 8MiB stack: {}", Error::from_errno(rc).text()));
  }
  // The job lives in this frame, so the thread must have ended before it is read or goes away.
  pthread_join(thread, nullptr);
  if (!job.config) {
    fail(fmt::format("quelt-qc-gui: the generated context panicked during creation: {}",
                     job.failure));
  }
  return std::move(*job.config);
}

void exit_run_failed(const Error& error) {
  fail(fmt::format("error while running QUELT QC: {}", error.text()));
}

}  // namespace quelt::startup
