/*
 * Reads JSON text into a tree of `StrictValue` and then takes typed values out of it.
 * `parse_strict` checks the encoding and runs `Parser`, a recursive descent over one cursor that
 * stops at the first fault. Each value stores the position of its last byte, so the typed reads
 * can still name a line and column after the text is gone. `read_record` matches an object's
 * members against a list of `FieldReader`s, which usually call those typed reads. Errors travel as
 * finished message strings inside `std::expected`.
 */
#include "json/strict.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "json/json.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::json {
namespace {

// Bounds the recursion of `parse_value`, and with it the stack. The outermost bracket counts as
// depth 1, so 128 nested brackets pass and the 129th is refused.
constexpr int max_depth = 128;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

using Result = std::expected<StrictValue, std::string>;

// Serves one text, once: the cursor moves only forward and is not reset. `at_`, `line_` and
// `line_start_` must stay in step, which works because `skip_white_space` is the one place that
// steps over a line feed; inside a string a raw one is refused.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result document() {
    auto value = parse_value(0);
    if (!value) return value;
    skip_white_space();
    // A value may end before its text does: "nullx" yields null first and is refused here, at
    // column 5.
    if (at_ < text_.size()) return fail("trailing characters", here());
    return value;
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }
  // Does no bounds check, so `at_end` must have been ruled out first.
  char peek() const { return text_[at_]; }

  // The position of the byte at `index`, which lies on the current line.
  TextPosition position_of(std::size_t index) const {
    // Columns count bytes, not characters. With a line starting at index 4, the byte at index 4
    // has column 1.
    return {.line = line_, .column = index + 1 - line_start_};
  }
  TextPosition here() const { return position_of(at_); }
  // The last byte read, where an unexpected end of the text is reported.
  TextPosition last_read() const { return {.line = line_, .column = at_ - line_start_}; }

  static std::unexpected<std::string> fail(std::string_view message, TextPosition where) {
    return std::unexpected(at_position(message, where));
  }

  void skip_white_space() {
    while (!at_end()) {
      const char c = peek();
      if (c == '\n') {
        ++at_;
        ++line_;
        // The next line begins just after the line feed. A carriage return is plain white space,
        // so "\r\n" counts as one line end.
        line_start_ = at_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++at_;
      } else {
        return;
      }
    }
  }

  // Chooses the rule from the first byte that is not white space. `depth` is the number of
  // brackets already open around this value; arrays and objects pass on one more.
  Result parse_value(int depth) {
    skip_white_space();
    // For "[1," the cursor is at index 3, so the report names column 3, the comma.
    if (at_end()) return fail("EOF while parsing a value", last_read());
    switch (peek()) {
      case 'n':
        return literal("null", StrictValue{.kind = StrictValue::Kind::null});
      case 't':
        return literal("true", StrictValue{.kind = StrictValue::Kind::boolean, .boolean = true});
      case 'f':
        return literal("false", StrictValue{.kind = StrictValue::Kind::boolean});
      case '"': {
        auto text = parse_string();
        if (!text) return std::unexpected(std::move(text.error()));
        return StrictValue{.kind = StrictValue::Kind::string,
                           .string = std::move(*text),
                           .end = position_of(at_ - 1)};
      }
      case '[':
        return parse_array(depth + 1);
      case '{':
        return parse_object(depth + 1);
      default:
        if (peek() == '-' || is_digit(peek())) return parse_number();
        return fail("expected value", here());
    }
  }

  // Compares byte by byte so that the fault is located exactly: "nulx" fails at column 4, while
  // "nul" is an unexpected end. The caller supplies the finished value, and only its end is filled
  // in here.
  Result literal(std::string_view word, StrictValue value) {
    for (const char c : word) {
      if (at_end()) return fail("EOF while parsing a value", last_read());
      if (peek() != c) return fail("expected ident", here());
      ++at_;
    }
    value.end = position_of(at_ - 1);
    return value;
  }

  // After the opening quote; leaves the position after the closing one.
  std::expected<std::string, std::string> parse_string() {
    // Steps over the opening quote, which the caller has already seen.
    ++at_;
    std::string out;
    while (true) {
      if (at_end()) return fail("EOF while parsing a string", last_read());
      const char c = peek();
      if (c == '"') {
        ++at_;
        return out;
      }
      // The cast keeps UTF-8 bytes from 0x80 up from looking negative, and so below 0x20, where
      // char is signed.
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", here());
      }
      ++at_;
      // Bytes are copied one at a time, which keeps multi-byte characters whole because
      // `parse_strict` has validated the text.
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return fail("EOF while parsing a string", last_read());
      const char e = peek();
      // The cursor moves past the escape letter before the switch, which is why the errors below
      // point at `at_ - 1`.
      ++at_;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto unit = hex_escape();
          if (!unit) return std::unexpected(std::move(unit.error()));
          char32_t code = *unit;
          // A low surrogate is valid only as the second half of a pair, and the branch below
          // consumes those itself.
          if (code >= 0xDC00 && code <= 0xDFFF) {
            return fail("lone trailing surrogate in hex escape", position_of(at_ - 1));
          }
          if (code >= 0xD800 && code <= 0xDBFF) {
            // Both the backslash and the 'u' must exist before they are read, hence the test on
            // `at_ + 1`.
            if (at_ + 1 >= text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') {
              return fail("lone leading surrogate in hex escape", position_of(at_ - 1));
            }
            at_ += 2;
            auto low = hex_escape();
            if (!low) return std::unexpected(std::move(low.error()));
            if (*low < 0xDC00 || *low > 0xDFFF) {
              return fail("lone leading surrogate in hex escape", position_of(at_ - 1));
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          text::append_utf8(code, out);
          break;
        }
        default:
          return fail("invalid escape", position_of(at_ - 1));
      }
    }
  }

  // The four hex digits after "\u".
  std::expected<char32_t, std::string> hex_escape() {
    // Four digits reach at most 0xFFFF. "00e9" builds up as 0, 0, 14 and then 14 * 16 + 9 = 233.
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string", last_read());
      const auto digit = hex_digit(peek());
      if (!digit) return fail("invalid escape", here());
      unit = unit * 16 + *digit;
      ++at_;
    }
    return unit;
  }

  // Walks the grammar first and converts afterwards, so the conversion functions see only text
  // that is already a valid JSON number. `integral` turns false at a fraction or exponent, which
  // makes 1e2 a float although its value is whole.
  Result parse_number() {
    const std::size_t begin = at_;
    const bool negative = peek() == '-';
    if (negative) ++at_;
    if (at_end()) return fail("EOF while parsing a value", last_read());
    if (!is_digit(peek())) return fail("invalid number", here());
    if (peek() == '0') {
      ++at_;
      // A leading zero must stand alone: "01" is refused at column 2.
      if (!at_end() && is_digit(peek())) return fail("invalid number", here());
    } else {
      while (!at_end() && is_digit(peek()))
        ++at_;
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      integral = false;
      ++at_;
      if (at_end()) return fail("EOF while parsing a value", last_read());
      if (!is_digit(peek())) return fail("invalid number", here());
      while (!at_end() && is_digit(peek()))
        ++at_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++at_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++at_;
      if (at_end()) return fail("EOF while parsing a value", last_read());
      if (!is_digit(peek())) return fail("invalid number", here());
      while (!at_end() && is_digit(peek()))
        ++at_;
    }
    const std::string_view number = text_.substr(begin, at_ - begin);
    const TextPosition end = position_of(at_ - 1);
    if (integral) {
      const std::string_view digits = negative ? number.substr(1) : number;
      std::uint64_t magnitude = 0;
      // Fails when the digits exceed 2^64 − 1, as 18446744073709551616 does; the number then falls
      // through to the float conversion below.
      const auto [ptr, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (ec == std::errc() && ptr == digits.data() + digits.size()) {
        // The magnitude of the lowest 64-bit signed integer: -9223372036854775808 stays an
        // integer, while -9223372036854775809 falls through and becomes a float.
        constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
        if (!negative) {
          return StrictValue{.kind = StrictValue::Kind::unsigned_integer,
                             .unsigned_integer = magnitude,
                             .end = end};
        }
        // "-0" has no integer of its own: it is the float −0.0.
        if (magnitude != 0 && magnitude <= most_negative) {
          // −2^63 has no positive counterpart: negate in unsigned arithmetic.
          return StrictValue{.kind = StrictValue::Kind::negative_integer,
                             .negative_integer = static_cast<std::int64_t>(~magnitude + 1),
                             .end = end};
        }
      }
      // Wider than 64 bits: read as a float, as the grammar allows.
    }
    const auto value = text::parse_f64(number);
    // An infinite result is refused as well as a failed conversion, so a float in the tree is
    // always finite.
    if (!value || !std::isfinite(*value)) return fail("number out of range", end);
    return StrictValue{.kind = StrictValue::Kind::floating, .floating = *value, .end = end};
  }

  Result parse_array(int depth) {
    // Tested before the bracket is taken, so the error points at the bracket that goes too deep.
    if (depth > max_depth) return fail("recursion limit exceeded", here());
    ++at_;
    StrictValue array{.kind = StrictValue::Kind::array};
    skip_white_space();
    // The only place where a closing bracket may come without an element before it; after a comma
    // it is a fault.
    if (!at_end() && peek() == ']') return close(std::move(array));
    while (true) {
      auto item = parse_value(depth);
      if (!item) return item;
      array.items.push_back(std::move(*item));
      skip_white_space();
      if (at_end()) return fail("EOF while parsing a list", last_read());
      if (peek() == ']') return close(std::move(array));
      if (peek() != ',') return fail("expected `,` or `]`", here());
      ++at_;
      skip_white_space();
      // Caught here rather than in `parse_value`, which would call it "expected value". "[1,]" is
      // reported at column 4, the bracket.
      if (!at_end() && peek() == ']') return fail("trailing comma", here());
    }
  }

  // Follows the same pattern as `parse_array`, with a key and colon before each value. Keys are
  // not compared with each other here; `read_record` finds the repeats.
  Result parse_object(int depth) {
    if (depth > max_depth) return fail("recursion limit exceeded", here());
    ++at_;
    StrictValue object{.kind = StrictValue::Kind::object};
    skip_white_space();
    if (!at_end() && peek() == '}') return close(std::move(object));
    while (true) {
      skip_white_space();
      if (at_end()) return fail("EOF while parsing an object", last_read());
      if (peek() != '"') return fail("key must be a string", here());
      auto key = parse_string();
      if (!key) return std::unexpected(std::move(key.error()));
      // The key's end is taken at once, while the cursor still stands just after the closing
      // quote; skipping white space would lose it.
      StrictMember member{.key = std::move(*key), .key_end = position_of(at_ - 1)};
      skip_white_space();
      if (at_end()) return fail("EOF while parsing an object", last_read());
      if (peek() != ':') return fail("expected `:`", here());
      ++at_;
      auto value = parse_value(depth);
      if (!value) return value;
      member.value = std::move(*value);
      object.members.push_back(std::move(member));
      skip_white_space();
      if (at_end()) return fail("EOF while parsing an object", last_read());
      if (peek() == '}') return close(std::move(object));
      if (peek() != ',') return fail("expected `,` or `}`", here());
      ++at_;
      skip_white_space();
      if (!at_end() && peek() == '}') return fail("trailing comma", here());
    }
  }

  // Takes the closing bracket or brace under the position.
  Result close(StrictValue value) {
    // The position is taken before the cursor moves on, so `end` is the bracket itself. Missing
    // fields are reported there.
    value.end = here();
    ++at_;
    return value;
  }

  std::string_view text_;
  // Index of the next unread byte; it equals the text's size at the end.
  std::size_t at_ = 0;
  std::uint64_t line_ = 1;
  std::size_t line_start_ = 0;
};

// For a value of the right kind but outside the target's range; `invalid_type` covers a wrong
// kind.
std::string invalid_value(const StrictValue& value, std::string_view expected) {
  return at_position(fmt::format("invalid value: {}, expected {}", describe(value), expected),
                     value.end);
}

}  // namespace

// Validation has to come first, since the parser copies string bytes unchecked. The result owns
// its strings, so `text` may go away afterwards.
std::expected<StrictValue, std::string> parse_strict(std::string_view text) {
  if (auto valid = text::validate_utf8(text); !valid) return std::unexpected(valid.error());
  return Parser(text).document();
}

std::string at_position(std::string_view message, TextPosition where) {
  return fmt::format("{} at line {} column {}", message, where.line, where.column);
}

std::string describe(const StrictValue& value) {
  using Kind = StrictValue::Kind;
  switch (value.kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return fmt::format("boolean `{}`", value.boolean);
    case Kind::unsigned_integer:
      return fmt::format("integer `{}`", value.unsigned_integer);
    case Kind::negative_integer:
      return fmt::format("integer `{}`", value.negative_integer);
    case Kind::floating:
      // Goes through `format_double` so that a whole float keeps its ".0" and cannot be mistaken
      // for an integer in the message.
      return fmt::format("floating point `{}`", format_double(value.floating));
    case Kind::string:
      return fmt::format("string {}", quote(value.string));
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "unknown value";
}

std::string invalid_type(const StrictValue& value, std::string_view expected) {
  return at_position(fmt::format("invalid type: {}, expected {}", describe(value), expected),
                     value.end);
}

std::expected<std::uint64_t, std::string> read_u64(const StrictValue& value) {
  if (value.kind == StrictValue::Kind::unsigned_integer) return value.unsigned_integer;
  // A negative number is still an integer, so -1 is reported as an invalid value, not an invalid
  // type.
  if (value.kind == StrictValue::Kind::negative_integer) {
    return std::unexpected(invalid_value(value, "u64"));
  }
  return std::unexpected(invalid_type(value, "u64"));
}

std::expected<std::uint32_t, std::string> read_u32(const StrictValue& value) {
  if (value.kind == StrictValue::Kind::unsigned_integer ||
      value.kind == StrictValue::Kind::negative_integer) {
    const auto wide = read_u64(value);
    // The error from `read_u64` is dropped and a new one built, so that -1 and 4294967296 are both
    // reported against u32.
    if (!wide || *wide > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(invalid_value(value, "u32"));
    }
    return static_cast<std::uint32_t>(*wide);
  }
  return std::unexpected(invalid_type(value, "u32"));
}

std::expected<std::int64_t, std::string> read_i64(const StrictValue& value) {
  if (value.kind == StrictValue::Kind::negative_integer) return value.negative_integer;
  if (value.kind == StrictValue::Kind::unsigned_integer) {
    // Only the upper bound needs a test: 9223372036854775807 passes and 9223372036854775808 is
    // refused. Negative integers already fit by construction.
    if (value.unsigned_integer >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(invalid_value(value, "i64"));
    return static_cast<std::int64_t>(value.unsigned_integer);
  }
  return std::unexpected(invalid_type(value, "i64"));
}

std::expected<double, std::string> read_f64(const StrictValue& value) {
  switch (value.kind) {
    case StrictValue::Kind::floating:
      return value.floating;
    case StrictValue::Kind::unsigned_integer:
      // Above 2^53 the conversion may round: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(value.unsigned_integer);
    case StrictValue::Kind::negative_integer:
      return static_cast<double>(value.negative_integer);
    default:
      return std::unexpected(invalid_type(value, "f64"));
  }
}

std::expected<bool, std::string> read_bool(const StrictValue& value) {
  if (value.kind == StrictValue::Kind::boolean) return value.boolean;
  return std::unexpected(invalid_type(value, "a boolean"));
}

std::expected<std::string, std::string> read_string(const StrictValue& value) {
  if (value.kind == StrictValue::Kind::string) return value.string;
  return std::unexpected(invalid_type(value, "a string"));
}

// Readers run as their members are met, before the check for missing fields. After an error the
// targets of earlier readers may therefore already be written, and the caller should not use a
// half-filled record.
std::expected<void, std::string> read_record(const StrictValue& value, std::string_view name,
                                             std::span<const FieldReader> fields) {
  if (value.kind != StrictValue::Kind::object) {
    return std::unexpected(invalid_type(value, fmt::format("struct {}", name)));
  }
  // One flag per entry of `fields`, at the same index; it serves both the duplicate and the
  // missing check.
  std::vector<bool> seen(fields.size(), false);
  for (const StrictMember& member : value.members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != member.key) continue;
      if (seen[i]) {
        return std::unexpected(
            at_position(fmt::format("duplicate field `{}`", member.key), member.key_end));
      }
      // Marked whatever the value is, so a key given as null counts as present, and its reader
      // decides whether null is acceptable.
      seen[i] = true;
      if (auto read = fields[i].read(member.value); !read) return read;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected(
          at_position(fmt::format("missing field `{}`", fields[i].key), value.end));
    }
  }
  return {};
}

}  // namespace quelt::json
