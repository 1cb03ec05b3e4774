// A strict JSON reader for records whose error texts are fixed: every object member is kept in
// text order (a repeated key stays visible), every value knows where it ends in the text, and
// the typed reads name what they found and what they expected, as in
// "invalid type: floating point `12.0`, expected u64 at line 1 column 16".
//
// The grammar is RFC 8259 and nothing more: no comments, no trailing commas, no NaN, only
// white space after the value, at most 128 nested arrays and objects.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::json {

// A place in the text: 1-based line, and the 1-based column of the byte on that line (0 before
// the first byte of a line).
struct TextPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
};

struct StrictMember;

// One value as written. Integers without a fraction or exponent that fit 64 bits stay integers;
// every other number is a float.
struct StrictValue {
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,  // 0 … 2^64 − 1
    negative_integer,  // −2^63 … −1 ("-0" is the float −0.0)
    floating,
    string,
    array,
    object,
  };
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t unsigned_integer = 0;
  std::int64_t negative_integer = 0;
  double floating = 0;
  std::string string{};
  std::vector<StrictValue> items{};     // an array's elements
  std::vector<StrictMember> members{};  // an object's members, in text order, repeats kept
  TextPosition end{};                   // the value's last byte (an object's closing brace)
};

struct StrictMember {
  std::string key{};
  TextPosition key_end{};  // the key's closing quote
  StrictValue value{};
};

// The one value of the whole text. A syntax error reads like "expected `,` or `}` at line 1
// column 9"; text after the value gives "trailing characters at line {} column {}".
std::expected<StrictValue, std::string> parse_strict(std::string_view text);

// "{message} at line {} column {}".
std::string at_position(std::string_view message, TextPosition where);

// How a value shows in an error: "null", "boolean `true`", "integer `-1`", "floating point
// `12.0`", "string \"abc\"", "sequence", "map".
std::string describe(const StrictValue& value);
// "invalid type: {describe}, expected {expected} at line {} column {}".
std::string invalid_type(const StrictValue& value, std::string_view expected);

// Typed reads. A value of another kind is an invalid type; an integer outside the target's
// range is "invalid value: integer `{}`, expected u32" and the like. Floats are never taken as
// integers (12.0 is not a count); integers are taken as floats.
std::expected<std::uint64_t, std::string> read_u64(const StrictValue& value);
std::expected<std::uint32_t, std::string> read_u32(const StrictValue& value);
std::expected<std::int64_t, std::string> read_i64(const StrictValue& value);
std::expected<double, std::string> read_f64(const StrictValue& value);
std::expected<bool, std::string> read_bool(const StrictValue& value);
std::expected<std::string, std::string> read_string(const StrictValue& value);

// An optional field: null reads as absent, anything else through `read`.
template <typename T>
std::expected<std::optional<T>, std::string> read_optional(
    const StrictValue& value, std::expected<T, std::string> (*read)(const StrictValue&)) {
  if (value.kind == StrictValue::Kind::null) return std::optional<T>{};
  auto got = read(value);
  if (!got) return std::unexpected(std::move(got.error()));
  return std::optional<T>(std::move(*got));
}

// Stores a typed read into `out`, or passes its error on: the body of most field readers,
// `[&](const StrictValue& v) { return store(record.channels, read_u64(v)); }`.
template <typename T>
std::expected<void, std::string> store(T& out, std::expected<T, std::string> got) {
  if (!got) return std::unexpected(std::move(got.error()));
  out = std::move(*got);
  return {};
}

// One known key of a record and how its value is taken.
struct FieldReader {
  std::string_view key;
  bool required = true;
  std::function<std::expected<void, std::string>(const StrictValue&)> read;
};

// Reads an object as the record `name`: the members in text order, each known key through its
// reader, unknown keys skipped whatever they hold. The first fault in text order wins: a known
// key given twice is "duplicate field `{}`" (at that key), a reader's error is passed on; then
// the first required key that was not given, in field order, is "missing field `{}`" (at the
// closing brace). A value that is not an object is "invalid type: …, expected struct {name}".
std::expected<void, std::string> read_record(const StrictValue& value, std::string_view name,
                                             std::span<const FieldReader> fields);

}  // namespace quelt::json
