// The user manual: one Markdown page per language in the resource folder's "manual" folder,
// shown by the viewer page "viewer.html" in a window of its own. The page travels to the viewer
// Base64-encoded inside the window's start-up script.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "shell/shell.hpp"

namespace quelt::manual {

inline constexpr std::array<std::string_view, 8> languages = {"zh-Hans", "zh-Hant", "en", "ja",
                                                              "ko",      "de",      "fr", "es"};

// One of the eight codes when `lang` is exactly one (case-sensitive), else "en".
std::string_view normalize_manual_lang(std::string_view lang);

// The window's start-up script, which hands the page to the viewer's renderBase64Markdown.
// Both values are placed inside single-quoted script strings, so they must be Base64 text and
// one of the eight codes; anything else is a bug and stops the program.
std::string init_script(std::string_view base64_page, std::string_view lang);

// "file://" and the absolute path, percent-encoded; "bad viewer path" for a relative one.
std::expected<std::string, std::string> file_url(const std::filesystem::path& path);

// The manual window for `lang`: focuses an open one, else reads the page and opens the viewer.
// The error is the text the command answers.
std::expected<void, std::string> open_manual(shell::ShellPort& shell, std::string_view lang);

}  // namespace quelt::manual
