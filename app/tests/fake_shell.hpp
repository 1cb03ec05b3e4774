// A shell port for tests: records what the backend emits, the windows and menus it asks for and
// the restarts, and hands out test folders.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace quelt::test {

// Keeps in memory what the backend asks of a desktop shell, so a test can act first and inspect
// afterwards. Calls from the backend write the records under one mutex, and the reading methods
// return copies made under that same mutex, which stay valid while other threads go on recording.
// The folder paths are all built from the one folder given at construction and none of them is
// created here. Refusals and the restart hook are set before the backend call they are meant to
// affect.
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
  std::expected<std::filesystem::path, Error> executable_path() const override {
    return folder_ / "bin" / "quelt-qc-gui";
  }

  bool window_exists(std::string_view label) const override {
    const std::lock_guard hold(mutex_);
    for (const auto& window : windows_) {
      if (window.label == label) return true;
    }
    return false;
  }
  std::expected<void, Error> focus_window(std::string_view label) override {
    const std::lock_guard hold(mutex_);
    // The label is recorded whether or not such a window was created, and repeated requests stay
    // as separate entries.
    focused_.emplace_back(label);
    return {};
  }
  std::expected<void, Error> create_window(const shell::WindowSpec& spec) override {
    const std::lock_guard hold(mutex_);
    // The refusal comes before the push, so a refused window is not in windows() and
    // window_exists() stays false for it.
    if (refuse_windows_) return std::unexpected(Error("no display"));
    windows_.push_back(spec);
    return {};
  }
  std::expected<void, Error> set_menu(const menu::MenuModel& model) override {
    const std::lock_guard hold(mutex_);
    if (refuse_menus_) return std::unexpected(Error("menu bar refused"));
    // Only the latest menu is kept; a refused one leaves the earlier menu in place.
    menu_ = model;
    return {};
  }
  // Counts the restart, runs the test's hook (outside the lock) and fails like an exec.
  Error restart() override {
    // The hook is copied out because std::mutex is not recursive: a hook that calls restarts() or
    // events() would deadlock if it ran under the lock.
    std::function<void()> hook;
    {
      const std::lock_guard hold(mutex_);
      ++restarts_;
      hook = on_restart_;
    }
    if (hook) hook();
    return Error("exec failed");
  }

  std::vector<std::pair<std::string, std::string>> events() const {
    const std::lock_guard hold(mutex_);
    return events_;
  }
  std::vector<shell::WindowSpec> windows() const {
    const std::lock_guard hold(mutex_);
    return windows_;
  }
  std::vector<std::string> focused() const {
    const std::lock_guard hold(mutex_);
    return focused_;
  }
  std::optional<menu::MenuModel> menu() const {
    const std::lock_guard hold(mutex_);
    return menu_;
  }
  int restarts() const {
    const std::lock_guard hold(mutex_);
    return restarts_;
  }
  void refuse_windows() { refuse_windows_ = true; }
  void refuse_menus() { refuse_menus_ = true; }
  void on_restart(std::function<void()> hook) {
    const std::lock_guard hold(mutex_);
    on_restart_ = std::move(hook);
  }

 private:
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<shell::WindowSpec> windows_;
  std::vector<std::string> focused_;
  std::optional<menu::MenuModel> menu_;
  int restarts_ = 0;
  std::function<void()> on_restart_;
  bool refuse_windows_ = false;
  bool refuse_menus_ = false;
};

}  // namespace quelt::test
