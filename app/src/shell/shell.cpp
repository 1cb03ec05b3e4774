/*
 * Supplies what the hosts share: where the program, its resources and its data lie, a menu that is
 * merely stored, and a restart that replaces the running process. The executable's path is read
 * once, when a HostShell is constructed, and restart uses that record, while the resource folder
 * is worked out again on each call. Window requests fail here unless a derived host overrides
 * them.
 */
#include "shell/shell.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "config/config.hpp"
#include "fs/private_dir.hpp"
#include "paths/paths.hpp"

namespace quelt::shell {

PackageInfo compiled_package_info() {
  return PackageInfo{.product_name = std::string(config::product_name),
                     .package_name = std::string(config::package_name),
                     .version = std::string(config::version)};
}

std::expected<std::filesystem::path, Error> default_app_data_dir() {
  auto folder = paths::app_data_dir();
  if (!folder) return std::unexpected(Error("neither XDG_DATA_HOME nor HOME is set"));
  return std::move(*folder);
}

std::expected<std::filesystem::path, Error> running_executable() {
  // The error_code overload returns a failure as a value; the other overload would throw.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(Error::from_errno(ec.value()).with_context("find the executable"));
  return exe;
}

// Works on the text of the path without touching the disk: /opt/q/bin/quelt-qc-gui loses its name,
// then bin, and gives /opt/q.
std::filesystem::path install_folder(const std::filesystem::path& executable) {
  return executable.parent_path().parent_path();
}

std::expected<std::filesystem::path, Error> default_resource_dir() {
  auto exe = running_executable();
  if (!exe) return std::unexpected(exe.error());
  return install_folder(*exe) / "share" / "quelt-qc";
}

Error exec_self(const std::filesystem::path& executable) {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(cmdline)),
                        std::istreambuf_iterator<char>());
  // Catches a file that could not be opened, which sets failbit without eofbit; reading through
  // istreambuf_iterator does not set eofbit itself.
  if (!cmdline.eof() && cmdline.fail()) return Error("cannot read this process's arguments");
  std::vector<std::string> arguments;
  std::size_t at = 0;
  // Each argument ends with a NUL: in "a\0b\0" the ends are at 1 and 3, giving "a" and "b", and at
  // = 4 stops the loop. An empty argument is kept as an empty string, and a last one without its
  // NUL takes the rest.
  while (at < raw.size()) {
    const auto end = raw.find('\0', at);
    arguments.push_back(raw.substr(at, end - at));
    at = end == std::string::npos ? raw.size() : end + 1;
  }
  if (arguments.empty()) arguments.push_back(executable.string());
  // These pointers lead into the strings of `arguments`, which must not change or go away before
  // execv.
  std::vector<char*> argv;
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  // Reached only when execv failed. errno is read before fmt::format runs, which could overwrite
  // it.
  return Error::from_errno(errno).with_context(fmt::format("restart {}", executable.string()));
}

// A failed lookup does not stop construction; it is kept and comes out of executable_path and
// restart. Reading the link early matters because Linux alters its text once the program file is
// removed.
HostShell::HostShell(PackageInfo package)
    : package_(std::move(package)), executable_(running_executable()) {}

std::expected<std::filesystem::path, Error> HostShell::executable_path() const {
  return executable_;
}

bool HostShell::window_exists(std::string_view /*label*/) const {
  return false;
}

std::expected<void, Error> HostShell::focus_window(std::string_view label) {
  return std::unexpected(Error(fmt::format("window {} not found", label)));
}

std::expected<void, Error> HostShell::create_window(const WindowSpec& spec) {
  return std::unexpected(Error(
      fmt::format("cannot open the {} window: this host has no windows (start quelt-qc-gui without "
                  "options for the application window)",
                  spec.label)));
}

std::expected<void, Error> HostShell::set_menu(const menu::MenuModel& model) {
  const std::lock_guard hold(menu_mutex_);
  menu_ = model;
  return {};
}

// Returns a copy made under the lock, so the caller can read it while another thread installs a
// menu; empty before the first set_menu.
std::optional<menu::MenuModel> HostShell::installed_menu() const {
  const std::lock_guard hold(menu_mutex_);
  return menu_;
}

Error HostShell::restart() {
  if (!executable_) return executable_.error().with_context("restart");
  return exec_self(*executable_);
}

std::expected<std::filesystem::path, Error> HostShell::app_data_dir() const {
  return default_app_data_dir();
}

std::expected<std::filesystem::path, Error> HostShell::resource_dir() const {
  return default_resource_dir();
}

std::expected<std::filesystem::path, Error> HostShell::temp_dir() const {
  return fs::temp_dir();
}

}  // namespace quelt::shell
