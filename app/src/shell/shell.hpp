// ShellPort: everything a command body may ask of the desktop shell that hosts it. The native
// window, the loopback HTTP host (--serve) and the one-shot command line (--invoke) each
// implement it, so a command runs the same in all three and is tested with a fake.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.hpp"
#include "menu/menu.hpp"

namespace quelt::shell {

struct PackageInfo {
  std::string product_name;  // "QUELT QC"
  std::string package_name;  // "quelt-qc-gui"
  std::string version;       // "1.0.15"
};

// A window the backend asks the shell to open (the manual window).
struct WindowSpec {
  std::string label;
  std::string title;
  std::string url;          // what the window loads
  std::string init_script;  // run in the page at document start, before its own scripts
  int width = 0;            // inner size in logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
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
  // The running program's path as it was when the process started.
  virtual std::expected<std::filesystem::path, Error> executable_path() const = 0;

  // Windows by label ("main", "manual"). Called on the shell's main thread.
  virtual bool window_exists(std::string_view label) const = 0;
  virtual std::expected<void, Error> focus_window(std::string_view label) = 0;
  virtual std::expected<void, Error> create_window(const WindowSpec& spec) = 0;

  // Installs `model` as the application menu in place of the current one; on failure the
  // current one stays.
  virtual std::expected<void, Error> set_menu(const menu::MenuModel& model) = 0;

  // Starts the program again in place of this process, with the same arguments. Returns only
  // when that failed.
  virtual Error restart() = 0;
};

// The part every host on Linux shares: the XDG data folder, the resource folder beside the
// executable, the private temporary folder and the package information it was given.
// A host without windows refuses to create one; the menu it is given is only kept (the
// loopback host shows it to tests).
class HostShell : public ShellPort {
 public:
  explicit HostShell(PackageInfo package);

  std::expected<std::filesystem::path, Error> app_data_dir() const override;
  std::expected<std::filesystem::path, Error> resource_dir() const override;
  std::expected<std::filesystem::path, Error> temp_dir() const override;
  PackageInfo package_info() const override { return package_; }
  std::expected<std::filesystem::path, Error> executable_path() const override;

  bool window_exists(std::string_view label) const override;
  std::expected<void, Error> focus_window(std::string_view label) override;
  std::expected<void, Error> create_window(const WindowSpec& spec) override;
  std::expected<void, Error> set_menu(const menu::MenuModel& model) override;
  Error restart() override;

  // The model of the last successful set_menu.
  std::optional<menu::MenuModel> installed_menu() const;

 private:
  PackageInfo package_;
  std::expected<std::filesystem::path, Error> executable_;
  mutable std::mutex menu_mutex_;
  std::optional<menu::MenuModel> menu_;  // guarded by menu_mutex_
};

// The package information compiled into this build.
PackageInfo compiled_package_info();

// $XDG_DATA_HOME/com.parvine.quelt.qc, else $HOME/.local/share/com.parvine.quelt.qc. Relative
// values of XDG_DATA_HOME are ignored, as the XDG Base Directory specification says.
std::expected<std::filesystem::path, Error> default_app_data_dir();

// The install folder of the program at `executable`: the folder above its bin/ (the installed
// layout is bin/quelt-qc-gui next to share/quelt-qc/).
std::filesystem::path install_folder(const std::filesystem::path& executable);

// share/quelt-qc in the running program's install folder.
std::expected<std::filesystem::path, Error> default_resource_dir();

// The running program's path (/proc/self/exe resolved).
std::expected<std::filesystem::path, Error> running_executable();

// Replaces this process with `executable`, given the arguments this process was started with
// (/proc/self/cmdline). Returns only on failure. The path is the one recorded at start, so a
// program that an update has swapped in under the same name is the one that starts.
Error exec_self(const std::filesystem::path& executable);

}  // namespace quelt::shell
