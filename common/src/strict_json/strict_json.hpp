// A strict pull reader of JSON text for formats whose errors must name where reading stopped:
// exactly the JSON grammar (no comments, no trailing commas, no leading zeros), every error a
// text that ends " at line {} column {}". On it, the reads that map an object onto a record:
// each known key once ("duplicate field `{}`"), unknown keys skipped, required keys present
// ("missing field `{}`"), and values of the expected type ("invalid type: floating point `12.0`,
// expected u64").
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::strict_json {

// What the next value is, by its first byte.
enum class Kind { object, array, string, number, boolean, null };

// Nested objects and arrays deeper than this are refused ("recursion limit exceeded"), so a
// hostile text cannot exhaust the stack.
inline constexpr std::size_t max_depth = 128;

class Reader {
 public:
  // The text must be valid UTF-8; strings that are not are refused.
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space and tells the kind of the next value without taking it.
  std::expected<Kind, std::string> peek();

  std::expected<std::string, std::string> string();
  // The number's text exactly as written, once it has passed the JSON number grammar.
  std::expected<std::string_view, std::string> number();
  std::expected<bool, std::string> boolean();
  std::expected<void, std::string> null();
  // Takes one well-formed value of any kind.
  std::expected<void, std::string> skip();

  // Takes the '{' of an object.
  std::expected<void, std::string> begin_object();
  // Takes the ',' before a member, its key and the ':' after the key, and returns the key; or
  // takes the closing '}' and returns none.
  std::expected<std::optional<std::string>, std::string> next_key();
  // Takes the '[' of an array.
  std::expected<void, std::string> begin_array();
  // True when another element follows (its ',' taken); false once the closing ']' is taken.
  std::expected<bool, std::string> next_element();

  // After the outer value: only white space may follow ("trailing characters").
  std::expected<void, std::string> finish();

  // `message` and the place of the last byte read: "{message} at line {} column {}", lines
  // counted from 1, the column the byte's place in its line from 1 (0 just after a line feed).
  std::string error(std::string_view message) const;

 private:
  void skip_white_space();
  // Takes one byte and fails with `message` at it.
  std::unexpected<std::string> fail_at_next(std::string_view message);
  std::expected<void, std::string> literal(std::string_view word);
  std::expected<void, std::string> open(char bracket);
  std::expected<char32_t, std::string> hex_escape();

  std::string_view text_;
  std::size_t pos_ = 0;      // bytes read so far
  std::vector<bool> first_;  // per open object or array: nothing of it read yet
};

// ---- Records ----

using Result = std::expected<void, std::string>;

// Whether a number's text has neither a fraction nor an exponent.
bool is_integer_text(std::string_view number);

// Takes the value that stands where `expected` should and words the type error: "invalid type:
// {found}, expected {expected}", found being "null", "boolean `true`", "integer `-1`", "floating
// point `12.0`", "string \"abc\"", "sequence" or "map".
std::unexpected<std::string> invalid_type(Reader& r, std::string_view expected);
// Nothing when the next value has `kind`; else the error, the offending value taken.
std::optional<std::string> refuse_unless(Reader& r, Kind kind, std::string_view expected);

Result read_string(Reader& r, std::string& out);
Result read_bool(Reader& r, bool& out);
// Any number that is finite as a 64-bit float ("number out of range" otherwise).
Result read_f64(Reader& r, double& out);
// An integer from 0 to `max` named `type` in errors ("u64", "u32"): a float, even 12.0, is an
// invalid type, an integer out of range "invalid value: integer `{}`, expected {type}".
Result read_unsigned(Reader& r, std::uint64_t max, std::string_view type, std::uint64_t& out);
// A signed 64-bit integer ("i64").
Result read_signed(Reader& r, std::int64_t& out);

// A value that may be null; null leaves `out` absent.
template <typename T, typename ReadValue>
Result read_nullable(Reader& r, std::optional<T>& out, ReadValue read_value) {
  const auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::null) {
    out.reset();
    return r.null();
  }
  T value{};
  if (auto ok = read_value(r, value); !ok) return ok;
  out = std::move(value);
  return {};
}

// An array, each element through `read_item`.
template <typename T, typename ReadItem>
Result read_list(Reader& r, std::vector<T>& out, ReadItem read_item) {
  if (auto refused = refuse_unless(r, Kind::array, "a sequence")) {
    return std::unexpected(std::move(*refused));
  }
  if (auto ok = r.begin_array(); !ok) return ok;
  out.clear();
  for (;;) {
    const auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    T item{};
    if (auto ok = read_item(r, item); !ok) return ok;
    out.push_back(std::move(item));
  }
}

// One known key of a record and how its value is read.
struct Field {
  std::string_view key;
  bool required = true;
  std::function<Result(Reader&)> read;
};

// One record: an object whose known keys are read once each, in text order, unknown keys skipped
// whatever they hold, and the first required key that did not occur (in field order) reported at
// the closing brace. `expected` names the record in a type error ("struct Manifest").
Result read_record(Reader& r, std::string_view expected, std::span<const Field> fields);
// The whole text as one such record, with nothing but white space after it.
Result read_whole_record(std::string_view text, std::string_view expected,
                         std::span<const Field> fields);

}  // namespace quelt::strict_json
