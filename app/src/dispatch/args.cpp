/*
 * Reads typed values out of the JSON arguments of one call. The readers look a key up with find
 * and, apart from record, test its JSON type without converting between types. They return either
 * the value or a finished error answer made by refuse, which a command can return unchanged. An
 * Args object only refers to the JSON object and the command name, so both must outlive it.
 */
#include "dispatch/args.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace quelt::dispatch {

std::string describe_json_value(const json::Json& value) {
  switch (value.type()) {
    case json::Json::value_t::null:
      return "null";
    case json::Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::Json::value_t::number_integer:
    case json::Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case json::Json::value_t::number_float:
      // The dump keeps the fraction of a whole float, so 1.0 is shown as `1.0` and cannot be
      // mistaken for the integer 1.
      return fmt::format("floating point `{}`", value.dump());
    case json::Json::value_t::string:
      return fmt::format("string {}", json::quote(value.get_ref<const std::string&>()));
    case json::Json::value_t::array:
      return "sequence";
    case json::Json::value_t::object:
      return "map";
    // Naming these two leaves the switch complete without a default.
    case json::Json::value_t::binary:
    case json::Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

std::string invalid_type(const json::Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

const json::Json* Args::find(std::string_view key) const {
  // With arguments that are not an object, such as null or an array, a required key counts as
  // missing and an optional one as not given.
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find(key);
  // Points into the argument object itself, so the pointer lasts only as long as that object is
  // left alone.
  return it == object_.end() ? nullptr : &*it;
}

Answer Args::refuse(std::string_view key, std::string_view description) const {
  return error_answer(
      fmt::format("invalid args `{}` for command `{}`: {}", key, command_, description));
}

Answer Args::missing(std::string_view key) const {
  // For `path` of strip_plan the full text is: invalid args `path` for command `strip_plan`:
  // command strip_plan missing required key path.
  return refuse(key, fmt::format("command {} missing required key {}", command_, key));
}

std::expected<std::string, Answer> Args::text(std::string_view key) const {
  const json::Json* member = find(key);
  if (member == nullptr) return std::unexpected(missing(key));
  if (!member->is_string()) return std::unexpected(refuse(key, invalid_type(*member, "a string")));
  return member->get<std::string>();
}

std::expected<std::optional<std::string>, Answer> Args::optional_text(std::string_view key) const {
  const json::Json* member = find(key);
  // An explicit null means the same as a missing key, while an empty text is still a value.
  if (member == nullptr || member->is_null()) return std::optional<std::string>();
  if (!member->is_string()) return std::unexpected(refuse(key, invalid_type(*member, "a string")));
  return member->get<std::string>();
}

std::expected<bool, Answer> Args::boolean(std::string_view key) const {
  const json::Json* member = find(key);
  if (member == nullptr) return std::unexpected(missing(key));
  if (!member->is_boolean()) {
    return std::unexpected(refuse(key, invalid_type(*member, "a boolean")));
  }
  return member->get<bool>();
}

// Accepts a JSON integer from 0 to max and tells two refusals apart. With the u32 limit,
// 4294967296 and -1 are invalid values, while 1e3 is an invalid type, shown as floating point
// `1000.0`. An integer too large for 64 bits is parsed as a float and so is refused by type as
// well.
std::expected<std::uint64_t, Answer> Args::unsigned_integer(std::string_view key,
                                                            const json::Json& member,
                                                            std::uint64_t max,
                                                            std::string_view type_name) const {
  // nlohmann keeps the written form: a number with a fraction or an exponent is a float even
  // when its value is whole, which is exactly what is refused here.
  if (member.is_number_unsigned()) {
    const auto value = member.get<std::uint64_t>();
    if (value > max) {
      return std::unexpected(
          refuse(key, fmt::format("invalid value: integer `{}`, expected {}", value, type_name)));
    }
    return value;
  }
  // The unsigned test has to come first, because is_number_integer is true for unsigned numbers
  // too. From parsed text, only numbers written with a minus sign get this far.
  if (member.is_number_integer()) {
    const auto value = member.get<std::int64_t>();
    if (value == 0) return 0;  // "-0"
    return std::unexpected(
        refuse(key, fmt::format("invalid value: integer `{}`, expected {}", value, type_name)));
  }
  return std::unexpected(refuse(key, invalid_type(member, type_name)));
}

std::expected<std::uint32_t, Answer> Args::u32(std::string_view key) const {
  const json::Json* member = find(key);
  if (member == nullptr) return std::unexpected(missing(key));
  auto value = unsigned_integer(key, *member, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!value) return std::unexpected(std::move(value.error()));
  // The limit passed above makes this narrowing lossless.
  return static_cast<std::uint32_t>(*value);
}

std::expected<std::uint64_t, Answer> Args::u64(std::string_view key) const {
  const json::Json* member = find(key);
  if (member == nullptr) return std::unexpected(missing(key));
  return unsigned_integer(key, *member, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::expected<std::optional<std::uint64_t>, Answer> Args::optional_size(
    std::string_view key) const {
  const json::Json* member = find(key);
  if (member == nullptr || member->is_null()) return std::optional<std::uint64_t>();
  // The limit is the platform's own size_t, so a caller can cast the result to size_t without
  // loss.
  auto value = unsigned_integer(key, *member, std::numeric_limits<std::size_t>::max(), "usize");
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::uint64_t>(*value);
}

std::expected<std::string, Answer> Args::one_of(std::string_view key,
                                                std::span<const std::string_view> words) const {
  // Built before the lookup because both the type error and the unknown word error quote it. The
  // words a and b give: one of `a`, `b`.
  std::string expected = "one of ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) expected += ", ";
    expected += fmt::format("`{}`", words[i]);
  }
  const json::Json* member = find(key);
  if (member == nullptr) return std::unexpected(missing(key));
  if (!member->is_string()) return std::unexpected(refuse(key, invalid_type(*member, expected)));
  const auto& word = member->get_ref<const std::string&>();
  for (const auto allowed : words) {
    // The match is exact, case included.
    if (word == allowed) return word;
  }
  return std::unexpected(
      refuse(key, fmt::format("unknown variant `{}`, expected {}", word, expected)));
}

std::expected<std::vector<std::string>, Answer> Args::texts(std::string_view key,
                                                            std::size_t count) const {
  const auto expected = fmt::format("an array of length {}", count);
  const json::Json* member = find(key);
  if (member == nullptr) return std::unexpected(missing(key));
  if (!member->is_array()) return std::unexpected(refuse(key, invalid_type(*member, expected)));
  // The length is tested before the items, so [1] with a count of 2 is refused for its length and
  // not for the number in it.
  if (member->size() != count) {
    return std::unexpected(
        refuse(key, fmt::format("invalid length {}, expected {}", member->size(), expected)));
  }
  std::vector<std::string> out;
  out.reserve(count);
  for (const auto& item : *member) {
    // One wrong item refuses the whole list; the text names the key but not the position.
    if (!item.is_string()) return std::unexpected(refuse(key, invalid_type(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<const json::Json*, Answer> Args::record(std::string_view key) const {
  const json::Json* member = find(key);
  if (member == nullptr) return std::unexpected(missing(key));
  // The type is left to the caller's decoder. A key set to null gives a valid pointer to a JSON
  // null, not nullptr.
  return member;
}

}  // namespace quelt::dispatch
