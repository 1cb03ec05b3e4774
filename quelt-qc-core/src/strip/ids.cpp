// Canonical ADM IDs and the strip's own error kind.
#include "strip/index.hpp"
#include "strip/strip.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace quelt::strip {

// Errors are marked and recognised by kind, so message wording can change freely, while IDs are
// normalised before comparison.
Error nothing_to_remove(std::string message) {
  return Error(std::move(message), ErrorKind::nothing_to_remove);
}

bool is_nothing_to_remove(const Error& error) {
  return error.kind() == ErrorKind::nothing_to_remove;
}

// For example, " ao_1001 " becomes "AO_1001".
std::string canon(std::string_view text) {
  return text::ascii_upper(text::trim(text));
}

namespace detail {

// Matches exactly and case-sensitively, so a prefixed name or "audioBlockFormat" gives false.
bool is_format_tag(std::string_view tag) {
  return tag == "audioPackFormat" || tag == "audioChannelFormat" || tag == "audioStreamFormat" ||
         tag == "audioTrackFormat";
}

}  // namespace detail
}  // namespace quelt::strip
