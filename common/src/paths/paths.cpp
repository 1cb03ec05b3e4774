/*
 * Splits a path's native text into typed components and derives final names, parents, prefixes and
 * ordering from that list. The components are views into the caller's path, so results are copied
 * into strings or paths before they are returned. The extension functions build on each other: the
 * split at the last dot gives the raw extension, which is then checked and lowered. The data
 * folder comes from the environment alone, and nothing here creates it.
 */
#include "paths/paths.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "text/debug.hpp"
#include "text/utf8.hpp"

namespace quelt::paths {
namespace {

// Declared in the order in which components sort.
enum class Kind { root, current, up, name };

struct Component {
  Kind kind = Kind::name;
  std::string_view text;  // a view into the path's text
};

std::vector<Component> components(std::string_view s) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (s.starts_with('/')) {
    out.push_back({Kind::root, s.substr(0, 1)});
    i = 1;
  } else if (s == "." || s.starts_with("./")) {
    // Kept only at the start, so "./a" and "a" are different paths to compare and strip_prefix,
    // while "a/./b" gives the same two names as "a/b".
    out.push_back({Kind::current, s.substr(0, 1)});
    i = 1;
  }
  while (i < s.size()) {
    if (s[i] == '/') {
      ++i;
      continue;
    }
    // The last component has no separator after it: find gives npos and the min makes that the end
    // of the text.
    const std::size_t end = std::min(s.find('/', i), s.size());
    const std::string_view part = s.substr(i, end - i);
    if (part == "..") {
      out.push_back({Kind::up, part});
    } else if (part != ".") {
      out.push_back({Kind::name, part});
    }
    i = end;
  }
  return out;
}

std::optional<std::string_view> name_of(std::string_view s) {
  const auto parts = components(s);
  if (parts.empty() || parts.back().kind != Kind::name) return std::nullopt;
  return parts.back().text;
}

struct NameSplit {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

NameSplit split_at_last_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::optional<std::string> file_name(const std::filesystem::path& path) {
  const auto name = name_of(path.native());
  if (!name) return std::nullopt;
  return std::string(*name);
}

std::optional<std::string> file_stem(const std::filesystem::path& path) {
  const auto name = name_of(path.native());
  if (!name) return std::nullopt;
  return std::string(split_at_last_dot(*name).stem);
}

std::optional<std::string> extension(const std::filesystem::path& path) {
  const auto name = name_of(path.native());
  if (!name) return std::nullopt;
  const auto ext = split_at_last_dot(*name).extension;
  if (!ext) return std::nullopt;
  return std::string(*ext);
}

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  auto ext = extension(path);
  if (!ext || ext->empty() || !text::validate_utf8(*ext)) return std::nullopt;
  // Only the bytes A to Z change, whatever the locale, so multi-byte characters are untouched and
  // the text stays valid UTF-8.
  for (char& c : *ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::optional<std::filesystem::path> parent(const std::filesystem::path& path) {
  const std::string_view s = path.native();
  const auto parts = components(s);
  if (parts.empty() || parts.back().kind == Kind::root) return std::nullopt;
  if (parts.size() == 1) return std::filesystem::path();
  // The views point into `s`, so the distance between the data pointers is the offset at which the
  // second-last component starts. Cutting at its end also drops the separators and "." before the
  // final one: "a//./b" gives "a", while "a/./b/c" keeps its inner "." and gives "a/./b".
  const std::string_view before = parts[parts.size() - 2].text;
  return std::filesystem::path(
      s.substr(0, static_cast<std::size_t>(before.data() - s.data()) + before.size()));
}

std::optional<std::filesystem::path> strip_prefix(const std::filesystem::path& path,
                                                  const std::filesystem::path& base) {
  const auto parts = components(path.native());
  const auto prefix = components(base.native());
  if (prefix.empty()) return path;  // everything lies under the empty path
  // Without this check the loop would read past the end of `parts` when the base is the longer
  // path.
  if (prefix.size() > parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (parts[i].kind != prefix[i].kind || parts[i].text != prefix[i].text) return std::nullopt;
  }
  // Rebuilt from components, not cut from the text, so the rest has single separators:
  // "/d//R/./f.wav" under "/d" gives "R/f.wav".
  std::string rest;
  for (std::size_t i = prefix.size(); i < parts.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += parts[i].text;
  }
  return std::filesystem::path(rest);
}

std::string display(const std::filesystem::path& path) {
  return text::decode_lossy(path.native());
}

std::optional<std::filesystem::path> app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty value is not absolute either, so it falls through to HOME as an unset one does.
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / app_identifier;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / ".local" / "share" / app_identifier;
}

std::strong_ordering compare(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto left = components(a.native());
  const auto right = components(b.native());
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    // The kind decides before the text does, so ".." sorts ahead of a name such as "!a" although
    // '!' is the smaller byte.
    if (const auto order = left[i].kind <=> right[i].kind; order != 0) return order;
    // string_view compares chars as unsigned bytes (char_traits<char>::compare).
    if (const int order = left[i].text.compare(right[i].text); order != 0)
      return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // When all common components are equal the shorter path comes first: "a" before "a/b".
  return left.size() <=> right.size();
}

void sort_by_bytes(std::vector<std::filesystem::path>& paths) {
  // Paths spelled differently can compare equal, such as "a/b" and "a//b"; the stable sort leaves
  // those in the order they were given.
  std::ranges::stable_sort(paths, [](const std::filesystem::path& a,
                                     const std::filesystem::path& b) { return compare(a, b) < 0; });
}

std::string not_utf8_name(const std::filesystem::path& path) {
  std::string text = "the file name ";
  text += text::debug_quote(display(path.filename()));
  text += " is not valid UTF-8; rename the file to include it";
  return text;
}

}  // namespace quelt::paths
