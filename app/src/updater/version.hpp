// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-" and build data after
// "+"), read strictly and ordered by precedence: build data never counts, a pre-release comes
// before its release, and pre-release identifiers compare numerically or as ASCII text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // the dot-separated pre-release identifiers
  std::string build;             // kept for printing only
};

// Nothing when the text is not a semantic version (leading zeros, empty identifiers, missing
// parts, a "v" prefix and white space are refused).
std::optional<Version> parse_version(std::string_view text);

// Precedence order; equal when only the build data differs.
std::strong_ordering compare(const Version& a, const Version& b);

// Whether `offered` is newer than `running`; an offered text that is not a version is never.
bool is_newer(std::string_view offered, const Version& running);

std::string to_string(const Version& version);

}  // namespace quelt::updater
