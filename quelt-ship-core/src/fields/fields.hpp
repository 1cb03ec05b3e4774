// Normalisation of the delivery fields the user types (artist, titles, product number, mixer
// initials, studio location, delivery date) by a profile's character rules, before any of them
// becomes part of a folder or file name.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "profile/profile.hpp"

namespace quelt::ship::fields {

// One field as given and as it will be used in names.
struct FieldPair {
  std::string original{};    // exactly as given, never trimmed
  std::string normalised{};  // after the profile's policy and character filter

  bool operator==(const FieldPair&) const = default;
};

// Room for a failure of normalisation; no profile and no input produces one.
struct NormaliseError {
  std::string message{};
};

// Applies the profile's `charset_policy` to the text (PascalCase: white space dropped and the
// next character replaced by its full upper-case mapping; DeleteSpaces: U+0020 removed; AsIs),
// then keeps only the characters its `charset` accepts. The text is read as UTF-8; a byte that
// is not part of valid UTF-8 counts as U+FFFD.
std::expected<FieldPair, NormaliseError> normalise(profile::ProfileId profile,
                                                   std::string_view value);

}  // namespace quelt::ship::fields
