// The window's background picture. The page hands over a chosen image file; it is converted to
// a bounded JPEG in <app-data>/appearance/ by the image tool (quelt-imgtool, a child process,
// so untrusted image decoding never runs inside the application), and later handed back or
// removed. Every failure is "{CODE}: {detail}"; the page matches the code.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace quelt::background {

inline constexpr std::uint64_t max_source_bytes = 83'886'080;
inline constexpr std::uint64_t max_source_pixels = 120'000'000;
inline constexpr std::uint32_t max_long_side = 3200;
inline constexpr std::uint64_t max_stored_bytes = 12'582'912;

struct BackgroundInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bytes = 0;
};

// {"width", "height", "bytes"}.
std::string to_json(const BackgroundInfo& info);

// The image tool and how long it may take. Its probe prints "format: …", "pixelWidth: …" and
// "pixelHeight: …" lines; its conversion writes a JPEG (quelt-imgtool, see tools/).
struct ImageTool {
  std::filesystem::path path;
  std::chrono::milliseconds poll_interval{40};
  std::chrono::milliseconds time_limit{45'000};  // a run still going after this is killed
};

// quelt-imgtool beside `executable`, with the standard limits.
ImageTool tool_beside(const std::expected<std::filesystem::path, Error>& executable);

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Serialises an installation's writes into the folder, and clears.
std::mutex& lock();

struct RunResult {
  bool success = false;  // exit status 0 and no signal
  std::string output;    // standard output; empty when it is not valid UTF-8
};

// Runs the tool with `args`, polling it and reading its output as it comes.
std::expected<RunResult, std::string> run(const ImageTool& tool,
                                          const std::vector<std::string>& args);

struct Probe {
  std::string format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::expected<Probe, std::string> probe_full(const ImageTool& tool,
                                             const std::filesystem::path& image);
// Converts `source` to a JPEG at `output`, scaled to fit 3200 pixels when `long_side` is larger.
std::expected<void, std::string> convert(const ImageTool& tool, const std::filesystem::path& source,
                                         const std::filesystem::path& output,
                                         std::uint32_t long_side);
// Accepts `output` when it is a JPEG within the stored limits.
std::expected<BackgroundInfo, std::string> verify(const ImageTool& tool,
                                                  const std::filesystem::path& output);

// "background-" and the milliseconds since the Unix epoch in 20 digits (0 before the epoch).
std::string stem_for(std::chrono::system_clock::time_point when);

// <app-data>/appearance, or "BG_IO: app_data_dir: …".
std::expected<std::filesystem::path, std::string> appearance_dir(const shell::ShellPort& shell);
// The stored images ("background-*.jpg" but not "*.partial.jpg") in listing order.
std::vector<std::filesystem::path> stored(const std::filesystem::path& folder);
// Deletes leftover scratch files ("*.partial.jpg"), ignoring every failure.
void sweep_partials(const std::filesystem::path& folder);

// Checks, converts and stores `source`, then deletes every other stored image.
std::expected<BackgroundInfo, std::string> install(const ImageTool& tool,
                                                   const std::filesystem::path& folder,
                                                   const std::filesystem::path& source,
                                                   const Clock& clock);

// The newest stored image's bytes; empty when there is none or it cannot be read.
std::expected<std::vector<std::uint8_t>, std::string> get(const shell::ShellPort& shell);
// Deletes every stored image and leftover scratch file.
std::expected<void, std::string> clear(const shell::ShellPort& shell);

}  // namespace quelt::background
