/*
 * Reads, orders and prints semantic versions. Parsing cuts the text from the back: build data
 * first, then the pre-release, and the rest must be three plain numbers. The comparison relies on
 * the parser's refusal of leading zeros, so a Version filled in by hand has to keep that rule as
 * well.
 */
#include "updater/version.hpp"

#include <charconv>

#include <fmt/format.h>

namespace quelt::updater {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool identifier_chars(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::uint64_t> number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports values beyond 64 bits, so "18446744073709551616" is refused instead of
  // wrapping.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part; the
// callers' checks then refuse them. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? text.npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version version;
  // The "+" is cut first because build data may hold dashes: "1.0.0+a-b" has no pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (const auto part : split(text.substr(plus + 1), '.')) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    version.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-rc-1" has the
  // single identifier "rc-1".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto part : split(text.substr(dash + 1), '.')) {
      if (!identifier_chars(part)) return std::nullopt;
      // Leading zeros are refused in purely numeric identifiers only: "01" fails, "01a" passes.
      if (all_digits(part) && part.size() > 1 && part.front() == '0') return std::nullopt;
      version.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]);
  const auto minor = number(core[1]);
  const auto patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (const auto c = a.major <=> b.major; c != 0) return c;
  if (const auto c = a.minor <=> b.minor; c != 0) return c;
  if (const auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above every pre-release of it.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // The first differing identifier decides. For "rc.2" against "rc.10", "rc" ties, then "2" is
  // shorter than "10" and ranks lower, where a plain text comparison would put it higher.
  // Comparing digit strings by length also handles numbers too large for 64 bits.
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool x_num = all_digits(x);
    const bool y_num = all_digits(y);
    if (x_num && y_num) {
      if (const auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros
      if (const auto c = x <=> y; c != 0) return c;
    } else if (x_num != y_num) {
      // A numeric identifier ranks below one with letters or dashes: "1.0.0-1" comes before
      // "1.0.0-alpha".
      return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (const auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  return a.pre.size() <=> b.pre.size();
}

bool is_newer(std::string_view offered, const Version& running) {
  const auto version = parse_version(offered);
  // Strictly greater, so a version that differs only in build data does not count as newer.
  return version && compare(*version, running) == std::strong_ordering::greater;
}

std::string to_string(const Version& version) {
  std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  for (std::size_t i = 0; i < version.pre.size(); ++i) {
    text += (i == 0 ? '-' : '.');
    text += version.pre[i];
  }
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace quelt::updater
