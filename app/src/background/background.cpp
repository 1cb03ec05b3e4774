/*
 * Converts a chosen picture to a bounded JPEG, keeps it in one folder, and reads or removes it
 * again. `install` checks the source, has the child tool write a scratch file, verifies that file
 * and only then renames it into place and deletes the older images. `run` starts the tool for both
 * `probe_full` and `convert`, under a time limit. The file names hold the only record of what is
 * stored: `stored` lists them, and `get` takes the greatest. `install` and `clear` change the
 * folder under one process-wide lock, while `get` reads without it.
 */
#include "background/background.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/fs.hpp"
#include "json/json.hpp"
#include "proc/proc.hpp"
#include "text/utf8.hpp"

namespace quelt::background {

namespace {

// Written in lower case and without the dot, the form `lowered_extension` returns.
constexpr std::array<std::string_view, 6> accepted_extensions = {"png",  "jpg",  "jpeg",
                                                                 "heic", "heif", "webp"};
constexpr std::string_view jpeg_quality = "82";
// The probe's three lines come first; a tool that says much more is read and the rest dropped.
constexpr std::size_t max_output_bytes = 64 * 1024;

std::string coded(std::string_view code, std::string_view detail) {
  return fmt::format("{}: {}", code, detail);
}

std::string os_text(int errnum) {
  return Error::from_errno(errnum).text();
}

// A path as one argument of the tool: one that begins with "-" would be read as an option.
std::string operand(const std::filesystem::path& path) {
  const std::string text = path.string();
  return text.starts_with('-') ? "./" + text : text;
}

// The value of the first line that begins with `key`, lines trimmed of white space.
std::optional<std::string_view> probe_value(std::string_view output, std::string_view key) {
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // The line is cut off before it is examined, so the loop ends even when the last line has no
    // line break.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    // For the key "pixelWidth:" the line "  pixelWidth: 4000" gives "4000".
    if (line.starts_with(key)) return text::trim(line.substr(key.size()));
  }
  return std::nullopt;
}

// Decimal digits with an optional leading "+", within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // A lone "+" is empty by now and is refused, as is "++5", whose second sign is not a digit.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone do not make the value fit: 4294967296 is one too large for 32 bits and is
  // reported through `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The extension in lower case, or empty when there is none or it is not UTF-8.
std::string lowered_extension(const std::filesystem::path& path) {
  // A file named just ".png" has no extension by the library's rules, so it gives an empty string;
  // "Photo.HEIC" gives "heic".
  std::string extension = path.filename().extension().string();
  if (extension.starts_with('.')) extension.erase(0, 1);
  if (!text::validate_utf8(extension)) return {};
  std::ranges::transform(extension, extension.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return extension;
}

// `name` is overwritten even when the answer is false, which lets callers reuse one string for a
// whole listing.
bool name_is_utf8(const std::filesystem::directory_entry& entry, std::string& name) {
  name = entry.path().filename().string();
  return text::validate_utf8(name).has_value();
}

void remove_quietly(const std::filesystem::path& path) {
  ::unlink(path.c_str());
}

}  // namespace

std::string to_json(const BackgroundInfo& info) {
  json::Writer out;
  out.begin_object()
      .field("width", info.width)
      .field("height", info.height)
      .field("bytes", info.bytes)
      .end_object();
  return out.take();
}

ImageTool tool_beside(const std::expected<std::filesystem::path, Error>& executable) {
  // Never a bare name: that would be looked up in the working folder or on PATH.
  return ImageTool{.path = executable ? executable->parent_path() / "quelt-imgtool"
                                      : std::filesystem::path()};
}

std::mutex& lock() {
  // One mutex for the whole process, created on the first call. It is not recursive, so code that
  // holds it must not call `install` or `clear`.
  static std::mutex folder_lock;
  return folder_lock;
}

// Each round reads the waiting output, asks whether the tool has ended, checks the time and then
// pauses. An unexpected return means the tool could not be started, waited for or finished in
// time; a tool that ran and failed comes back as a result with `success` false.
std::expected<RunResult, std::string> run(const ImageTool& tool,
                                          const std::vector<std::string>& args) {
  std::vector<std::string> argv = {tool.path.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = proc::Child::spawn(argv, proc::SpawnOptions{.stdout_to = proc::StdoutTo::pipe});
  if (!child)
    return std::unexpected(
        coded("BG_CONVERT_FAILED", fmt::format("sips: {}", child.error().text())));

  const auto started = std::chrono::steady_clock::now();
  std::string output;
  for (;;) {
    // Read while the tool runs: a tool that fills the pipe would otherwise never end.
    child->drain_stdout(output, max_output_bytes);
    auto status = child->try_wait();
    if (!status) {
      return std::unexpected(
          coded("BG_CONVERT_FAILED", fmt::format("sips wait: {}", status.error().text())));
    }
    if (*status) {
      // The tool may have written more between the last read and its exit, so the pipe is read
      // once more.
      child->drain_stdout(output, max_output_bytes);
      // With the output emptied, `probe_full` finds none of its lines and refuses the image.
      if (!text::validate_utf8(output)) output.clear();
      return RunResult{.success = **status == 0, .output = std::move(output)};
    }
    // Tested after the exit status, so a tool that has just finished counts as finished even when
    // the limit has passed.
    if (std::chrono::steady_clock::now() - started > tool.time_limit) {
      child->kill_and_reap();
      return std::unexpected(coded("BG_CONVERT_FAILED", "sips timed out"));
    }
    child->wait_readable(static_cast<int>(tool.poll_interval.count()));
  }
}

std::expected<Probe, std::string> probe_full(const ImageTool& tool,
                                             const std::filesystem::path& image) {
  auto ran = run(tool, {"-g", "format", "-g", "pixelWidth", "-g", "pixelHeight", operand(image)});
  // A failure of the run itself keeps its BG_CONVERT_FAILED code; BG_UNREADABLE is for a tool that
  // ran but gave no usable answer.
  if (!ran) return std::unexpected(ran.error());
  const auto refused = [] { return std::unexpected(coded("BG_UNREADABLE", "sips probe")); };
  if (!ran->success) return refused();
  const auto format = probe_value(ran->output, "format:");
  const auto width_text = probe_value(ran->output, "pixelWidth:");
  const auto height_text = probe_value(ran->output, "pixelHeight:");
  if (!format || !width_text || !height_text) return refused();
  const auto width = parse_u32(*width_text);
  const auto height = parse_u32(*height_text);
  // Callers can rely on both sides being at least 1.
  if (!width || !height || *width == 0 || *height == 0) return refused();
  return Probe{.format = std::string(*format), .width = *width, .height = *height};
}

std::expected<void, std::string> convert(const ImageTool& tool, const std::filesystem::path& source,
                                         const std::filesystem::path& output,
                                         std::uint32_t long_side) {
  std::vector<std::string> args = {"-s", "format",        "jpeg",
                                   "-s", "formatOptions", std::string(jpeg_quality)};
  // A long side of 4000 asks for a resize to 3200; one of 3200 or less adds no resize option.
  if (long_side > max_long_side) {
    args.emplace_back("-Z");
    args.push_back(fmt::format("{}", max_long_side));
  }
  args.push_back(operand(source));
  args.emplace_back("--out");
  args.push_back(operand(output));
  auto ran = run(tool, args);
  if (!ran) return std::unexpected(ran.error());
  std::error_code ec;
  // Exit status 0 is not enough: the output must also exist as a regular file. An error while
  // looking counts as no file.
  if (!ran->success || !std::filesystem::is_regular_file(output, ec)) {
    return std::unexpected(coded("BG_CONVERT_FAILED", "sips convert"));
  }
  return {};
}

std::expected<BackgroundInfo, std::string> verify(const ImageTool& tool,
                                                  const std::filesystem::path& output) {
  auto probe = probe_full(tool, output);
  // The code from the probe is replaced, because an unreadable file here is the tool's output and
  // not the picture the user chose.
  if (!probe) return std::unexpected(coded("BG_CONVERT_FAILED", "output unreadable"));
  std::error_code ec;
  std::uint64_t size = std::filesystem::file_size(output, ec);
  // A size that cannot be read becomes the largest number, which fails the limit test below, so it
  // needs no refusal of its own.
  if (ec) size = std::numeric_limits<std::uint64_t>::max();
  if (probe->format == "jpeg" && std::max(probe->width, probe->height) <= max_long_side &&
      size <= max_stored_bytes) {
    return BackgroundInfo{.width = probe->width, .height = probe->height, .bytes = size};
  }
  return std::unexpected(coded(
      "BG_CONVERT_FAILED",
      fmt::format("output {} {}x{} {} bytes", probe->format, probe->width, probe->height, size)));
}

std::string stem_for(std::chrono::system_clock::time_point when) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // Padding to a fixed width makes text order equal time order, which `get` depends on:
  // 1700000000000 ms gives "background-00000001700000000000".
  return fmt::format("background-{:020}", since_epoch < 0 ? 0 : since_epoch);
}

std::expected<std::filesystem::path, std::string> appearance_dir(const shell::ShellPort& shell) {
  auto data = shell.app_data_dir();
  if (!data)
    return std::unexpected(coded("BG_IO", fmt::format("app_data_dir: {}", data.error().text())));
  // Only the path is formed here; `install` is what creates the folder.
  return *data / "appearance";
}

std::vector<std::filesystem::path> stored(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> images;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that does not exist yet, as before the first installation, simply holds no images. A
  // listing that fails partway returns those found so far.
  if (ec) return images;
  std::string name;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The entry's kind is not looked at: a name is all that makes a stored image.
    if (name_is_utf8(*it, name) && name.starts_with("background-") && name.ends_with(".jpg") &&
        !name.ends_with(".partial.jpg")) {
      images.push_back(it->path());
    }
  }
  return images;
}

void sweep_partials(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  std::string name;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The ending alone decides, with no "background-" needed in front. It is 12 characters long,
    // so a file named exactly ".partial.jpg" is swept too.
    if (name_is_utf8(*it, name) && name.size() >= 12 && name.ends_with(".partial.jpg")) {
      remove_quietly(it->path());
    }
  }
}

// The cheap checks come first and the tool runs only for a source that passes them. Until the
// rename, every failure leaves the previous picture in place.
std::expected<BackgroundInfo, std::string> install(const ImageTool& tool,
                                                   const std::filesystem::path& folder,
                                                   const std::filesystem::path& source,
                                                   const Clock& clock) {
  const std::string extension = lowered_extension(source);
  if (std::ranges::find(accepted_extensions, extension) == accepted_extensions.end()) {
    return std::unexpected(coded("BG_UNSUPPORTED", "." + extension));
  }
  // `c_str()` ends at the first NUL, so such a path would make `stat` look at a different, shorter
  // one.
  if (source.native().find('\0') != std::string::npos) {
    return std::unexpected(coded("BG_UNREADABLE", "file name contained an unexpected NUL byte"));
  }
  struct stat info {};
  // `stat` follows symbolic links, so a link to a regular file is accepted.
  if (::stat(source.c_str(), &info) != 0)
    return std::unexpected(coded("BG_UNREADABLE", os_text(errno)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(coded("BG_UNREADABLE", "not a file"));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The limit is 80 * 1024 * 1024 bytes, and a file of exactly that size passes.
  if (size > max_source_bytes) {
    return std::unexpected(coded("BG_TOO_LARGE", fmt::format("{} bytes", size)));
  }
  auto probe = probe_full(tool, source);
  if (!probe) return std::unexpected(probe.error());
  // Widened before multiplying: in 32 bits 65536 x 65536 would wrap to 0 and pass. 12000 x 10000
  // is exactly the limit and is accepted.
  if (std::uint64_t{probe->width} * probe->height > max_source_pixels) {
    return std::unexpected(
        coded("BG_TOO_MANY_PIXELS", fmt::format("{}x{}", probe->width, probe->height)));
  }

  // Taken only after the source has been probed, so a slow probe does not hold up `clear`.
  // Conversion and verification do run under the lock, and a `clear` in that time waits for them.
  const std::lock_guard hold(lock());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(coded("BG_IO", os_text(ec.value())));
  // Under the lock no other installation in this process is writing, so a scratch file found now
  // is a leftover.
  sweep_partials(folder);

  const std::string stem = stem_for(clock());
  // The scratch file lies in the target's own folder, so the rename stays on one file system and
  // the picture appears under its final name complete.
  const auto scratch = folder / (stem + ".partial.jpg");
  const auto target = folder / (stem + ".jpg");
  if (auto converted = convert(tool, source, scratch, std::max(probe->width, probe->height));
      !converted) {
    remove_quietly(scratch);
    return std::unexpected(converted.error());
  }
  auto verified = verify(tool, scratch);
  if (!verified) {
    remove_quietly(scratch);
    return std::unexpected(verified.error());
  }
  std::filesystem::rename(scratch, target, ec);
  if (ec) {
    remove_quietly(scratch);
    return std::unexpected(coded("BG_IO", os_text(ec.value())));
  }
  for (const auto& image : stored(folder)) {
    // Both paths are built from the same `folder`, so the new image compares equal to `target` and
    // is kept. A failed deletion is ignored, since the new picture is already in place.
    if (image != target) remove_quietly(image);
  }
  return *verified;
}

std::expected<std::vector<std::uint8_t>, std::string> get(const shell::ShellPort& shell) {
  auto folder = appearance_dir(shell);
  if (!folder) return std::unexpected(folder.error());
  const auto images = stored(*folder);
  if (images.empty()) return std::vector<std::uint8_t>();
  // Time-stamped names of equal length: the greatest name is the newest image.
  auto bytes = fs::read_all(*std::ranges::max_element(images), max_stored_bytes);
  // Without the lock, an installation or a `clear` may delete the file after it was listed. That
  // reads as no picture, not as an error.
  if (!bytes) return std::vector<std::uint8_t>();
  return std::move(*bytes);
}

std::expected<void, std::string> clear(const shell::ShellPort& shell) {
  auto folder = appearance_dir(shell);
  if (!folder) return std::unexpected(folder.error());
  const std::lock_guard hold(lock());
  sweep_partials(*folder);
  for (const auto& image : stored(*folder)) {
    // Unlike the sweep, a failed deletion is reported, because the picture would still be there.
    // It stops at the first failure and leaves the remaining images alone.
    if (::unlink(image.c_str()) != 0) return std::unexpected(coded("BG_IO", os_text(errno)));
  }
  return {};
}

}  // namespace quelt::background
