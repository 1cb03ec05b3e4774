// The capture helper's command line: options, their defaults and the usage lines.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelt::playtap {

inline constexpr std::string_view usage_capture =
    "usage: quelt-playtap <encoded> --device <uid|name> --out <cap.f32> [--volume 0]";
// Seven spaces line it up under the first line.
inline constexpr std::string_view usage_list = "       quelt-playtap --list-devices";

struct Options {
  std::string encoded_path;
  std::optional<std::string> device;
  std::optional<std::string> out;
  float volume = 0.0F;
  std::optional<double> max_seconds;
  bool list_devices = false;
  bool debug_timestamps = false;
  bool help = false;  // -h/--help was met; the arguments after it were not read
};

// Reads the arguments after the program name, left to right. The word after an option is always
// its value, even when it starts with "-"; a later occurrence replaces an earlier one.
Options parse_options(std::span<const std::string> args);

// A C-locale floating-point number that takes up the whole text, as strtod reads it.
std::optional<double> parse_f64(const std::string& text);
std::optional<float> parse_f32(const std::string& text);

}  // namespace quelt::playtap
