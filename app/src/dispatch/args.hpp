// Taking a command's arguments out of its JSON argument object, key by key, with the exact
// refusal "invalid args `{key}` for command `{command}`: {description}". Texts, booleans and
// integers are strict: an integer is a JSON number written without a fraction or an exponent
// (1.0 and 1e3 are refused), and never negative.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/answer.hpp"
#include "json/json.hpp"

namespace quelt::dispatch {

class Args {
 public:
  // `object` is the call's argument object; anything else counts as an object with no keys.
  Args(std::string_view command, const json::Json& object) : command_(command), object_(object) {}

  std::string_view command() const { return command_; }

  std::expected<std::string, Answer> text(std::string_view key) const;
  std::expected<std::optional<std::string>, Answer> optional_text(std::string_view key) const;
  std::expected<bool, Answer> boolean(std::string_view key) const;
  std::expected<std::uint32_t, Answer> u32(std::string_view key) const;
  std::expected<std::uint64_t, Answer> u64(std::string_view key) const;
  std::expected<std::optional<std::uint64_t>, Answer> optional_size(std::string_view key) const;
  // A text that must be one of `words`.
  std::expected<std::string, Answer> one_of(std::string_view key,
                                            std::span<const std::string_view> words) const;
  // A list of exactly `count` texts.
  std::expected<std::vector<std::string>, Answer> texts(std::string_view key,
                                                        std::size_t count) const;
  // A record argument, handed over as JSON for its own decoder; refuse it with `refuse`.
  std::expected<const json::Json*, Answer> record(std::string_view key) const;

  // The argument error for `key` with the given description.
  Answer refuse(std::string_view key, std::string_view description) const;

 private:
  // The member under `key`, or nullptr when the key is missing.
  const json::Json* find(std::string_view key) const;
  Answer missing(std::string_view key) const;
  std::expected<std::uint64_t, Answer> unsigned_integer(std::string_view key,
                                                        const json::Json& member, std::uint64_t max,
                                                        std::string_view type_name) const;

  std::string_view command_;
  const json::Json& object_;
};

// How a JSON value is named in a type-mismatch description: null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_json_value(const json::Json& value);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(const json::Json& found, std::string_view expected);

}  // namespace quelt::dispatch
