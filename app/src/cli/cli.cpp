/*
 * Turns the program's arguments into one of four modes, or into a one-line error. The first
 * argument picks the mode, and each branch then checks what may follow it.
 */
#include "cli/cli.hpp"

#include <charconv>

#include <fmt/format.h>

namespace quelt::cli {

namespace {

std::expected<int, std::string> parse_port(std::string_view text) {
  int port = -1;
  const auto* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, port);
  // from_chars accepts no leading space or plus sign and stops at the first character it cannot
  // use, so "80x" fails on stop != end. "-1" parses and fails the range test, while 0 is accepted.
  if (text.empty() || ec != std::errc() || stop != end || port < 0 || port > 65535) {
    return std::unexpected(
        fmt::format("--port takes a port number from 0 to 65535, not '{}'", text));
  }
  return port;
}

}  // namespace

std::expected<Mode, std::string> parse(std::span<const std::string_view> args, int default_port) {
  // Handled first, because the tests below read args[0].
  if (args.empty()) return WindowMode{};
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return HelpMode{};
  if (args[0] == "--invoke") {
    if (args.size() < 2 || args.size() > 3) {
      return std::unexpected(std::string("--invoke takes a command name and one JSON argument"));
    }
    InvokeMode mode{.command = std::string(args[1])};
    // Without a third argument the mode keeps its default of "{}".
    if (args.size() == 3) mode.args_json = std::string(args[2]);
    return mode;
  }
  if (args[0] == "--serve") {
    ServeMode mode{.port = default_port, .test_shell = false};
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--test-shell") {
        // The bound on i keeps the read of the value in range; a --port at the very end falls
        // through to the error. When an option is repeated, the last value counts.
        mode.test_shell = true;
      } else if (args[i] == "--port" && i + 1 < args.size()) {
        auto port = parse_port(args[++i]);
        if (!port) return std::unexpected(port.error());
        mode.port = *port;
      } else {
        return std::unexpected(fmt::format("unknown option for --serve: {}", args[i]));
      }
    }
    return mode;
  }
  return std::unexpected(fmt::format("unknown option: {}", args[0]));
}

}  // namespace quelt::cli
