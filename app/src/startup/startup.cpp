#include "startup/startup.hpp"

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

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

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

struct BuildJob {
  const std::function<AppConfig()>* build = nullptr;
  std::optional<AppConfig> config;
  std::string failure;
};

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

AppConfig build_app_config(assets::Table assets) {
  if (!is_semantic_version(config::version)) {
    throw std::runtime_error(
        fmt::format("the version {} is not a semantic version", config::version));
  }
  return AppConfig{.package = shell::compiled_package_info(), .assets = assets};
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
    fail(fmt::format("unable to create thread with 8MiB stack: {}", Error::from_errno(rc).text()));
  }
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
