#include "shell/shell.hpp"

#include <cstdlib>
#include <system_error>

#include "config/config.hpp"
#include "fs/private_dir.hpp"

namespace quelt::shell {

PackageInfo compiled_package_info() {
  return PackageInfo{.product_name = std::string(config::product_name),
                     .package_name = std::string(config::package_name),
                     .version = std::string(config::version)};
}

std::expected<std::filesystem::path, Error> default_app_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      return std::unexpected(Error("neither XDG_DATA_HOME nor HOME is set"));
    }
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / config::identifier;
}

std::expected<std::filesystem::path, Error> default_resource_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::unexpected(
        Error::from_errno(ec.value()).with_context("find the executable's folder"));
  }
  return exe.parent_path().parent_path() / "share" / "quelt-qc";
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
