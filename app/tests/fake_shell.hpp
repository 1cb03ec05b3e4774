// A shell port for tests: records what the backend emits and hands out test folders.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace quelt::test {

class FakeShell final : public shell::ShellPort {
 public:
  explicit FakeShell(std::filesystem::path folder) : folder_(std::move(folder)) {}

  void emit(std::string_view event, std::string payload_json) override {
    const std::lock_guard hold(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  std::expected<std::filesystem::path, Error> app_data_dir() const override {
    return folder_ / "data";
  }
  std::expected<std::filesystem::path, Error> resource_dir() const override {
    return folder_ / "resources";
  }
  std::expected<std::filesystem::path, Error> temp_dir() const override { return folder_ / "tmp"; }
  shell::PackageInfo package_info() const override { return shell::compiled_package_info(); }

  std::vector<std::pair<std::string, std::string>> events() const {
    const std::lock_guard hold(mutex_);
    return events_;
  }

 private:
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace quelt::test
