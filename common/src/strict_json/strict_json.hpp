// A strict pull reader of JSON text for formats whose errors must name where reading stopped:
// exactly the JSON grammar (no comments, no trailing commas, no leading zeros), every error a
// text that ends " at line {} column {}". Callers map values onto their records themselves, so
// duplicate keys, missing fields and type errors are theirs to word.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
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

}  // namespace quelt::strict_json
