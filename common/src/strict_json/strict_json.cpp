/*
 * Reads JSON text in one forward pass, without building a tree: the caller asks for the value it
 * expects, and the cursor pos_ moves past it. Containers are driven by a begin call and then
 * repeated next_key or next_element calls, with one value read or skipped after each; the stack
 * first_ holds one flag per open container. The typed readers below peek at the kind first, so
 * that a mismatch is described by what was found. A record is read through a table of fields, and
 * finish checks that nothing follows the value. Errors are texts ending in a line and column.
 */
#include "strict_json/strict_json.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "text/debug.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::strict_json {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The position is worked out only when an error is made, by counting newlines from the start. The
// column is the number of bytes consumed on the current line, so it counts bytes, not characters,
// and is 0 right after a newline.
std::string Reader::error(std::string_view message) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos_; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, pos_ - line_start);
}

void Reader::skip_white_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Steps over the offending byte first, so that the column names that byte, counted from 1: in "[1
// 2]" the 2 sits at offset 3 and is reported at column 4. At the end of the text the cursor stays
// where it is.
std::unexpected<std::string> Reader::fail_at_next(std::string_view message) {
  if (pos_ < text_.size()) ++pos_;
  return std::unexpected(error(message));
}

// Tells the kind from the first byte alone and consumes only the white space before it. The rest
// of the value is checked when it is read, so "nix" is still announced as null here.
std::expected<Kind, std::string> Reader::peek() {
  skip_white_space();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
  switch (text_[pos_]) {
    case '{':
      return Kind::object;
    case '[':
      return Kind::array;
    case '"':
      return Kind::string;
    case 't':
    case 'f':
      return Kind::boolean;
    case 'n':
      return Kind::null;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return Kind::number;
      return fail_at_next("expected value");
  }
}

std::expected<char32_t, std::string> Reader::hex_escape() {
  char32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const int digit = hex_value(text_[pos_]);
    if (digit < 0) return fail_at_next("invalid escape");
    ++pos_;
    unit = unit * 16 + static_cast<char32_t>(digit);
  }
  return unit;
}

std::expected<std::string, std::string> Reader::string() {
  skip_white_space();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
  if (text_[pos_] != '"') return fail_at_next("invalid type: expected a string");
  ++pos_;
  std::string out;
  // Set by raw bytes only. A text of plain ASCII and escapes skips the UTF-8 check at the end, as
  // escapes cannot bring in a lone surrogate.
  bool non_ascii = false;
  for (;;) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char c = text_[pos_++];
    if (c == '"') break;
    // The cast matters where char is signed: a byte from 0x80 up would be negative and pass for a
    // control character.
    if (static_cast<unsigned char>(c) < 0x20) {
      return std::unexpected(
          error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      non_ascii = non_ascii || static_cast<unsigned char>(c) >= 0x80;
      out += c;
      continue;
    }
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char e = text_[pos_++];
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
        if (!unit) return std::unexpected(unit.error());
        char32_t code = *unit;
        // A trailing half is valid only after a leading one, and that case consumes it below, so
        // one met here stands alone.
        if (code >= 0xDC00 && code <= 0xDFFF) {
          return std::unexpected(error("lone trailing surrogate in hex escape"));
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
          // At the end of the text substr gives a shorter view, which also fails the comparison.
          if (text_.substr(pos_, 2) != "\\u") {
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
          pos_ += 2;
          auto low = hex_escape();
          if (!low) return std::unexpected(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) {
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
          code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        text::append_utf8(code, out);
        break;
      }
      default:
        return std::unexpected(error("invalid escape"));
    }
  }
  if (non_ascii && !text::validate_utf8(out)) {
    return std::unexpected(error("invalid unicode in string"));
  }
  return out;
}

// Checks the grammar and returns a view of the number's characters without converting them, so the
// caller chooses the type and its range. The view points into the text being read and is valid
// only as long as that text.
std::expected<std::string_view, std::string> Reader::number() {
  skip_white_space();
  const std::size_t start = pos_;
  const auto digits = [&] {
    const std::size_t from = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_]))
      ++pos_;
    return pos_ > from;
  };
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  // A leading zero stands alone as the integer part. In "[01]" the number read is "0", and the 1
  // left over makes next_element fail for want of a comma.
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else if (!digits()) {
    return fail_at_next("invalid number");
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (!digits()) return fail_at_next("invalid number");
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digits()) return fail_at_next("invalid number");
  }
  return text_.substr(start, pos_ - start);
}

// Matches the word byte by byte and does not look at what follows it: after "truex" the x is left
// for the next call, such as finish, to refuse.
std::expected<void, std::string> Reader::literal(std::string_view word) {
  for (const char c : word) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (text_[pos_] != c) return fail_at_next("expected ident");
    ++pos_;
  }
  return {};
}

std::expected<bool, std::string> Reader::boolean() {
  skip_white_space();
  if (pos_ < text_.size() && text_[pos_] == 't') {
    if (auto ok = literal("true"); !ok) return std::unexpected(ok.error());
    return true;
  }
  // Whatever does not start with t is held against "false", so other input and the end of the text
  // get their error from literal.
  if (auto ok = literal("false"); !ok) return std::unexpected(ok.error());
  return false;
}

std::expected<void, std::string> Reader::null() {
  skip_white_space();
  return literal("null");
}

// Walks over one whole value of any kind by the same methods that read it, so skipped content must
// be valid JSON too. Nested containers recurse, and the depth limit in open bounds that recursion.
std::expected<void, std::string> Reader::skip() {
  const auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::object: {
      if (auto ok = begin_object(); !ok) return ok;
      for (;;) {
        const auto key = next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return {};
        if (auto ok = skip(); !ok) return ok;
      }
    }
    case Kind::array: {
      if (auto ok = begin_array(); !ok) return ok;
      for (;;) {
        const auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto ok = skip(); !ok) return ok;
      }
    }
    case Kind::string: {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      return {};
    }
    case Kind::number: {
      auto n = number();
      if (!n) return std::unexpected(n.error());
      return {};
    }
    case Kind::boolean: {
      auto b = boolean();
      if (!b) return std::unexpected(b.error());
      return {};
    }
    case Kind::null:
      return null();
  }
  return {};
}

std::expected<void, std::string> Reader::open(char bracket) {
  skip_white_space();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
  if (text_[pos_] != bracket) return fail_at_next(fmt::format("expected `{}`", bracket));
  ++pos_;
  // The stack's size is the current depth, so max_depth containers may be open at once and one
  // more is refused. The bracket is already consumed, and the error points at it.
  if (first_.size() >= max_depth) return std::unexpected(error("recursion limit exceeded"));
  first_.push_back(true);
  return {};
}

std::expected<void, std::string> Reader::begin_object() {
  return open('{');
}

std::expected<void, std::string> Reader::begin_array() {
  return open('[');
}

// Needs an object opened by begin_object. A key is returned with the cursor past its colon, and
// the caller must then read or skip exactly one value before calling again. No key means the
// closing brace was consumed and the object left the stack.
std::expected<std::optional<std::string>, std::string> Reader::next_key() {
  skip_white_space();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
  if (text_[pos_] == '}') {
    ++pos_;
    first_.pop_back();
    return std::nullopt;
  }
  // Every key but the first needs a comma before it. Looking past that comma for the brace gives
  // "trailing comma" its own message instead of a complaint about the key.
  if (!first_.back()) {
    if (text_[pos_] != ',') return fail_at_next("expected `,` or `}`");
    ++pos_;
    skip_white_space();
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
    if (text_[pos_] == '}') return fail_at_next("trailing comma");
  }
  if (text_[pos_] != '"') return fail_at_next("key must be a string");
  auto key = string();
  if (!key) return std::unexpected(key.error());
  skip_white_space();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
  if (text_[pos_] != ':') return fail_at_next("expected `:`");
  ++pos_;
  first_.back() = false;
  return std::optional<std::string>(std::move(*key));
}

// True leaves the cursor at the element, which the caller must consume before the next call; false
// means the closing bracket was consumed and the array left the stack. Whether a value really
// stands there is left to its reader: in "[,1]" the first call answers true and peek then refuses
// the comma.
std::expected<bool, std::string> Reader::next_element() {
  skip_white_space();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a list"));
  if (text_[pos_] == ']') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (!first_.back()) {
    if (text_[pos_] != ',') return fail_at_next("expected `,` or `]`");
    ++pos_;
    skip_white_space();
    if (pos_ < text_.size() && text_[pos_] == ']') return fail_at_next("trailing comma");
  }
  first_.back() = false;
  return true;
}

std::expected<void, std::string> Reader::finish() {
  skip_white_space();
  if (pos_ < text_.size()) return fail_at_next("trailing characters");
  return {};
}

// Goes by the spelling, not the value: "1.0" and "1e3" are no integers, "-0" is one.
bool is_integer_text(std::string_view number) {
  return number.find_first_of(".eE") == std::string_view::npos;
}

std::unexpected<std::string> invalid_type(Reader& r, std::string_view expected) {
  const auto fail = [](std::string message) { return std::unexpected(std::move(message)); };
  const auto kind = r.peek();
  if (!kind) return fail(kind.error());
  std::string found;
  switch (*kind) {
    case Kind::object:
    case Kind::array:
      if (auto skipped = r.skip(); !skipped) return fail(skipped.error());
      found = *kind == Kind::object ? "map" : "sequence";
      break;
    case Kind::string: {
      auto s = r.string();
      if (!s) return fail(s.error());
      found = "string " + text::debug_quote(*s);
      break;
    }
    case Kind::number: {
      auto n = r.number();
      if (!n) return fail(n.error());
      found = fmt::format("{} `{}`", is_integer_text(*n) ? "integer" : "floating point", *n);
      break;
    }
    case Kind::boolean: {
      auto b = r.boolean();
      if (!b) return fail(b.error());
      found = *b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::null:
      if (auto n = r.null(); !n) return fail(n.error());
      found = "null";
      break;
  }
  return fail(r.error(fmt::format("invalid type: {}, expected {}", found, expected)));
}

// Returns the error text, or nothing when the kind fits; the value is then still unread, with the
// cursor at its first byte.
std::optional<std::string> refuse_unless(Reader& r, Kind kind, std::string_view expected) {
  const auto got = r.peek();
  if (!got) return got.error();
  if (*got == kind) return std::nullopt;
  return invalid_type(r, expected).error();
}

// As in the other typed readers, `out` is assigned only on success and keeps its old value after
// an error.
Result read_string(Reader& r, std::string& out) {
  if (auto refused = refuse_unless(r, Kind::string, "a string")) {
    return std::unexpected(std::move(*refused));
  }
  auto s = r.string();
  if (!s) return std::unexpected(s.error());
  out = std::move(*s);
  return {};
}

Result read_bool(Reader& r, bool& out) {
  if (auto refused = refuse_unless(r, Kind::boolean, "a boolean")) {
    return std::unexpected(std::move(*refused));
  }
  const auto value = r.boolean();
  if (!value) return std::unexpected(value.error());
  out = *value;
  return {};
}

Result read_f64(Reader& r, double& out) {
  if (auto refused = refuse_unless(r, Kind::number, "f64")) {
    return std::unexpected(std::move(*refused));
  }
  const auto number = r.number();
  if (!number) return std::unexpected(number.error());
  const auto value = text::parse_f64(*number);
  // JSON has no infinity, so a number that converts to one is refused like one that does not
  // convert, and `out` is always finite.
  if (!value || !std::isfinite(*value)) return std::unexpected(r.error("number out of range"));
  out = *value;
  return {};
}

namespace {

// An integer's sign and magnitude, or the "invalid value" / "invalid type" error for `type`.
struct Integer {
  // Set for "-0" as well, so callers must look at the magnitude before they refuse a sign.
  bool negative = false;
  std::uint64_t magnitude = 0;
};

std::expected<Integer, std::string> read_integer(Reader& r, std::string_view type) {
  if (auto refused = refuse_unless(r, Kind::number, type)) {
    return std::unexpected(std::move(*refused));
  }
  const auto number = r.number();
  if (!number) return std::unexpected(number.error());
  if (!is_integer_text(*number)) {
    return std::unexpected(
        r.error(fmt::format("invalid type: floating point `{}`, expected {}", *number, type)));
  }
  std::string_view digits = *number;
  Integer out{.negative = digits.starts_with('-')};
  // from_chars takes no minus sign for an unsigned type, so the sign is kept apart and only digits
  // are converted.
  if (out.negative) digits.remove_prefix(1);
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), out.magnitude);
  // A magnitude of 2^64 or more ends here. The message quotes the source text because no converted
  // value exists.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(
        r.error(fmt::format("invalid value: integer `{}`, expected {}", *number, type)));
  }
  return out;
}

}  // namespace

// Accepts 0 to `max`; `type` only names the expected type in messages. With a `max` of 255, 256
// and -1 are refused, while -0 is read as 0.
Result read_unsigned(Reader& r, std::uint64_t max, std::string_view type, std::uint64_t& out) {
  const auto integer = read_integer(r, type);
  if (!integer) return std::unexpected(integer.error());
  if (integer->magnitude > max || (integer->negative && integer->magnitude != 0)) {
    return std::unexpected(
        r.error(fmt::format("invalid value: integer `{}{}`, expected {}",
                            integer->negative ? "-" : "", integer->magnitude, type)));
  }
  out = integer->magnitude;
  return {};
}

Result read_signed(Reader& r, std::int64_t& out) {
  const auto integer = read_integer(r, "i64");
  if (!integer) return std::unexpected(integer.error());
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further: 9223372036854775808 is accepted with a minus sign and
  // refused without one.
  if (integer->magnitude > most + (integer->negative ? 1 : 0)) {
    return std::unexpected(r.error(fmt::format("invalid value: integer `{}{}`, expected i64",
                                               integer->negative ? "-" : "", integer->magnitude)));
  }
  // −2^63 has no positive counterpart: negate in unsigned arithmetic.
  out = static_cast<std::int64_t>(integer->negative ? ~integer->magnitude + 1 : integer->magnitude);
  return {};
}

// Reads one object, calling the matching field's reader with the cursor at its value; that reader
// must consume the value whole. Keys may come in any order. When a later key fails, the readers of
// earlier fields have already run.
Result read_record(Reader& r, std::string_view expected, std::span<const Field> fields) {
  if (auto refused = refuse_unless(r, Kind::object, expected)) {
    return std::unexpected(std::move(*refused));
  }
  if (auto ok = r.begin_object(); !ok) return ok;
  // Runs parallel to `fields`, one flag for each entry, for both the duplicate and the missing
  // check.
  std::vector<bool> seen(fields.size(), false);
  for (;;) {
    const auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    std::size_t index = 0;
    while (index < fields.size() && fields[index].key != **key)
      ++index;
    // Unknown keys are passed over, even repeated ones, but their values must still be
    // well-formed.
    if (index == fields.size()) {
      if (auto ok = r.skip(); !ok) return ok;
      continue;
    }
    if (seen[index]) return std::unexpected(r.error(fmt::format("duplicate field `{}`", **key)));
    seen[index] = true;
    if (auto ok = fields[index].read(r); !ok) return ok;
  }
  // Absence is known only after the closing brace. The first missing field in table order is the
  // one reported.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected(r.error(fmt::format("missing field `{}`", fields[i].key)));
    }
  }
  return {};
}

Result read_whole_record(std::string_view text, std::string_view expected,
                         std::span<const Field> fields) {
  Reader r(text);
  if (auto ok = read_record(r, expected, fields); !ok) return ok;
  // Without this, text after the closing brace would be accepted.
  return r.finish();
}

}  // namespace quelt::strict_json
