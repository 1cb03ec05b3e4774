/*
 * Opens the manual in a window of its own, or brings the one already open to the front.
 * `open_manual` settles the language, finds that language's Markdown page or the English one, and
 * reads it whole. The page then travels as Base64 inside the window's start-up script, while the
 * window itself loads the viewer's file URL. Failures on the way come back as text, but
 * `init_script` treats bad input as an internal error.
 */
#include "manual/manual.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "base64/base64.hpp"
#include "fs/fs.hpp"

namespace quelt::manual {

namespace {

// The window's identity: a second request finds the open window by this label.
constexpr std::string_view window_label = "manual";
constexpr std::string_view window_title = "QUELT QC Manual";
// The page goes into a script as Base64; a manual page is tens of kilobytes.
constexpr std::uint64_t max_page_bytes = std::uint64_t{64} << 20;

// The alphabet has no quote or backslash, so text that passes cannot end the script's string
// literal early.
bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// Characters a path keeps as they are in a URL; every other byte is percent-encoded.
bool is_url_path_char(unsigned char c) {
  // The percent sign is left out, so a literal one becomes "%25"; "?" and "#" are left out too, as
  // they would start a query or a fragment.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

bool is_regular_page(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error code, a missing or unreachable file gives false instead of an exception.
  return std::filesystem::is_regular_file(path, ec);  // follows symbolic links
}

}  // namespace

std::string_view normalize_manual_lang(std::string_view lang) {
  // The match is exact and case-sensitive; an empty or unlisted language falls back to English.
  const auto found = std::ranges::find(languages, lang);
  return found == languages.end() ? std::string_view("en") : *found;
}

std::string init_script(std::string_view base64_page, std::string_view lang) {
  // Both arguments go into single-quoted JavaScript strings without escaping, so each is checked
  // first.
  if (!std::ranges::all_of(base64_page, is_base64_char)) {
    internal_error("the manual page's Base64 text holds a character outside the alphabet");
  }
  if (std::ranges::find(languages, lang) == languages.end()) {
    internal_error(fmt::format("{} is not a manual language", lang));
  }
  // Doubled braces are the format library's escape for single ones. The call waits for
  // DOMContentLoaded, so `renderBase64Markdown` is looked up only once the document has been
  // parsed.
  return fmt::format(
      "window.addEventListener('DOMContentLoaded',function(){{renderBase64Markdown('{}',"
      "{{product:'quelt-qc',lang:'{}',title:'QUELT QC Manual'}});}});",
      base64_page, lang);
}

std::expected<std::string, std::string> file_url(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::unexpected(std::string("bad viewer path"));
  std::string url = "file://";
  for (const char c : path.string()) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_url_path_char(byte)) {
      url += c;
    } else {
      url += fmt::format("%{:02X}", byte);
    }
  }
  return url;
}

std::expected<void, std::string> open_manual(shell::ShellPort& shell, std::string_view requested) {
  std::string_view lang = normalize_manual_lang(requested);
  // An open window is only focused: it keeps the language it was opened with, whatever was
  // requested now.
  if (shell.window_exists(window_label)) {
    auto focused = shell.focus_window(window_label);
    if (!focused) return std::unexpected(focused.error().text());
    return {};
  }
  auto resources = shell.resource_dir();
  if (!resources) return std::unexpected(resources.error().text());
  const auto folder = *resources / "manual";

  auto page = folder / fmt::format("{}.md", lang);
  if (!is_regular_page(page)) {
    const auto fallback = folder / "en.md";
    if (!is_regular_page(fallback)) {
      return std::unexpected(fmt::format(
          "manual markdown not found: {} (and no en.md fallback either)", page.string()));
    }
    page = fallback;
    // The language follows the fallback page, so the viewer is not told another language than the
    // text it shows.
    lang = "en";
  }
  const auto viewer = folder / "viewer.html";

  // Read before the window is created, so a failure leaves no empty window behind. The limit is 64
  // MiB.
  auto bytes = fs::read_all(page, max_page_bytes);
  if (!bytes) {
    return std::unexpected(
        fmt::format("failed to read {}: {}", page.string(), bytes.error().text()));
  }
  const std::string encoded = base64::encode(*bytes);
  auto url = file_url(viewer);
  if (!url) return std::unexpected(url.error());

  const shell::WindowSpec spec{.label = std::string(window_label),
                               .title = std::string(window_title),
                               .url = std::move(*url),
                               .init_script = init_script(encoded, lang),
                               .width = 820,
                               .height = 720,
                               .min_width = 480,
                               .min_height = 400};
  if (auto created = shell.create_window(spec); !created) {
    return std::unexpected(created.error().text());
  }
  return {};
}

}  // namespace quelt::manual
