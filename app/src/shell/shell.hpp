// ShellPort: everything a command body may ask of the desktop shell that hosts it. The native
// window, the loopback HTTP host (--serve) and the one-shot command line (--invoke) each
// implement it, so a command runs the same in all three and is tested with a fake.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.hpp"

namespace quelt::shell {

struct PackageInfo {
  std::string product_name;  // "QUELT QC"
  std::string package_name;  // "quelt-qc-gui"
  std::string version;       // "1.0.15"
};

class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // Sends a global event to every page. Callable from any thread; events reach each page in
  // the order they were emitted. `payload_json` is one JSON value.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // The application-data folder ($XDG_DATA_HOME/com.parvine.quelt.qc); not created here.
  virtual std::expected<std::filesystem::path, Error> app_data_dir() const = 0;
  // The folder of the installed resources (the manual pages and their viewer).
  virtual std::expected<std::filesystem::path, Error> resource_dir() const = 0;
  // The private per-user temporary folder, created on first use and checked to be ours.
  virtual std::expected<std::filesystem::path, Error> temp_dir() const = 0;

  virtual PackageInfo package_info() const = 0;
};

// The part every host on Linux shares: the XDG data folder, the resource folder beside the
// executable, the private temporary folder and the package information it was given.
class HostShell : public ShellPort {
 public:
  explicit HostShell(PackageInfo package) : package_(std::move(package)) {}

  std::expected<std::filesystem::path, Error> app_data_dir() const override;
  std::expected<std::filesystem::path, Error> resource_dir() const override;
  std::expected<std::filesystem::path, Error> temp_dir() const override;
  PackageInfo package_info() const override { return package_; }

 private:
  PackageInfo package_;
};

// The package information compiled into this build.
PackageInfo compiled_package_info();

// $XDG_DATA_HOME/com.parvine.quelt.qc, else $HOME/.local/share/com.parvine.quelt.qc. Relative
// values of XDG_DATA_HOME are ignored, as the XDG Base Directory specification says.
std::expected<std::filesystem::path, Error> default_app_data_dir();

// share/quelt-qc beside the folder that holds the executable (the installed layout is
// bin/quelt-qc-gui next to share/quelt-qc/).
std::expected<std::filesystem::path, Error> default_resource_dir();

}  // namespace quelt::shell
