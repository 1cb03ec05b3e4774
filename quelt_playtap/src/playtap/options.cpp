/*
 * Turns the argument list into an Options value in one pass that reports no errors: a bad or
 * missing value becomes a default or an empty optional, and the caller decides what is required.
 * Numbers go through one shared whole-text parser.
 */
#include "playtap/options.hpp"

#include <cstdlib>

#include <locale.h>

namespace quelt::playtap {

namespace {

// The "C" locale as an object, so the numbers never depend on the process's locale.
locale_t c_locale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

template <typename T, typename Parse>
std::optional<T> parse_whole(const std::string& text, Parse parse) {
  // Without this check an empty text would pass the end test below and read as 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const T value = parse(text.c_str(), &end, c_locale());
  // Trailing characters refuse the text: "1.5s" stops at the "s". Leading white space is skipped
  // by strtod and accepted.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_f64(const std::string& text) {
  return parse_whole<double>(text, ::strtod_l);
}

std::optional<float> parse_f32(const std::string& text) {
  return parse_whole<float>(text, ::strtof_l);
}

Options parse_options(std::span<const std::string> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--device") {
      options.device = has_value ? std::optional(args[++i]) : std::nullopt;
    } else if (arg == "--out") {
      options.out = has_value ? std::optional(args[++i]) : std::nullopt;
    } else if (arg == "--volume") {
      options.volume = parse_f32(has_value ? args[++i] : std::string("0")).value_or(0.0F);
    } else if (arg == "--max-seconds") {
      // A missing or unreadable value leaves no limit, even if an earlier occurrence had set one.
      options.max_seconds = parse_f64(has_value ? args[++i] : std::string());
    } else if (arg == "--list-devices") {
      options.list_devices = true;
    } else if (arg == "--debug-timestamps") {
      options.debug_timestamps = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
      return options;
    } else {
      options.encoded_path = arg;
    }
  }
  return options;
}

}  // namespace quelt::playtap
