// The command line of quelt-qc-gui: which host runs.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quelt::cli {

// No arguments: the native window.
struct WindowMode {};
// --serve [--port N] [--test-shell]
struct ServeMode {
  int port = 0;
  bool test_shell = false;
};
// --invoke CMD ['JSON'], the arguments defaulting to {}.
struct InvokeMode {
  std::string command;
  std::string args_json = "{}";
};
// --help or -h, alone: the usage on standard output.
struct HelpMode {};

using Mode = std::variant<WindowMode, ServeMode, InvokeMode, HelpMode>;

inline constexpr std::string_view usage =
    "usage: quelt-qc-gui                                    open the application window\n"
    "       quelt-qc-gui --serve [--port N] [--test-shell]  serve it on http://127.0.0.1:N\n"
    "       quelt-qc-gui --invoke COMMAND ['JSON']          run one command and print its answer\n"
    "       quelt-qc-gui --help                             print this usage\n";

// `args` are the arguments after the program name; `default_port` is --serve's port without
// --port. The error is a one-line description of what is wrong.
std::expected<Mode, std::string> parse(std::span<const std::string_view> args, int default_port);

}  // namespace quelt::cli
