/*
 * Turns values into JSON text that grows in one string. Scalars are formatted first and go through
 * `raw`, which, like the opening brackets, calls `before_value` for the comma and line break.
 * Three flags carry the state from call to call: a comma is due, a key awaits its value, the
 * innermost bracket is still empty. Nothing checks the nesting, so the caller must give a `key`
 * before each value in an object and match each begin with its end.
 */
#include "json/json.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text/utf8.hpp"

namespace quelt::json {
namespace {

// The shortest round-trip text, with ".0" added to integral values so the reader keeps them
// floats.
template <typename F>
std::string shortest(F v) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string text(buffer, end);
  // 12.0 arrives here as "12" and gains its ".0", while 0.5 and 1e+22 already read as floats and
  // stay as they are.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// Formats at float width, because widening changes the digits: 0.1f gives 0.1, but as a double it
// would give 0.10000000149011612.
std::string format_float(float v) {
  return std::isfinite(v) ? shortest(v) : "null";
}
std::string format_double(double v) {
  return std::isfinite(v) ? shortest(v) : "null";
}

std::string quote(std::string_view text) {
  // JSON text is UTF-8: bytes that are not (a path from a foreign file system) are written as
  // U+FFFD rather than making the whole document unreadable.
  if (!text::validate_utf8(text)) return quote(text::decode_lossy(text));
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    // Where plain char is signed, a UTF-8 byte from 0x80 up is negative and would pass for a
    // control character in the test below.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (u < 0x20) {
          out += fmt::format("\\u{:04x}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

void Writer::new_line() {
  if (indent_ <= 0) return;
  out_ += '\n';
  out_.append(static_cast<std::size_t>(indent_) * static_cast<std::size_t>(depth_), ' ');
}

void Writer::before_value() {
  // The key has already placed the comma, line break and colon, so its value follows on the same
  // line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (need_comma_) out_ += ',';
  if (depth_ > 0) new_line();
  container_empty_ = false;
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  ++depth_;
  need_comma_ = false;
  container_empty_ = true;
  return *this;
}

Writer& Writer::end_object() {
  // The level drops before the line break so that the closing brace lines up with the line that
  // opened the object.
  --depth_;
  if (!container_empty_) new_line();
  out_ += '}';
  need_comma_ = true;
  container_empty_ = false;
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  ++depth_;
  need_comma_ = false;
  container_empty_ = true;
  return *this;
}

Writer& Writer::end_array() {
  --depth_;
  if (!container_empty_) new_line();
  out_ += ']';
  need_comma_ = true;
  container_empty_ = false;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  if (need_comma_) out_ += ',';
  new_line();
  out_ += quote(name);
  out_ += indent_ > 0 ? ": " : ":";
  after_key_ = true;
  need_comma_ = false;
  container_empty_ = false;
  return *this;
}

Writer& Writer::null() {
  return raw("null");
}
Writer& Writer::value(bool v) {
  return raw(v ? "true" : "false");
}
Writer& Writer::value(std::int64_t v) {
  return raw(fmt::format("{}", v));
}
Writer& Writer::value(std::uint64_t v) {
  return raw(fmt::format("{}", v));
}
Writer& Writer::value(float v) {
  return raw(format_float(v));
}
Writer& Writer::value(double v) {
  return raw(format_double(v));
}
Writer& Writer::value(std::string_view v) {
  return raw(quote(v));
}

// Walks the tree recursively through the same public calls, so layout and number text match
// hand-written output. Binary and discarded values have no JSON form and become null.
Writer& Writer::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      begin_object();
      for (const auto& [name, item] : v.items()) {
        key(name);
        value(item);
      }
      return end_object();
    case Json::value_t::array:
      begin_array();
      for (const auto& item : v)
        value(item);
      return end_array();
    case Json::value_t::string:
      return value(v.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return value(v.get<bool>());
    case Json::value_t::number_integer:
      return value(v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return value(v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return value(v.get<double>());
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      return null();
  }
  return null();
}

Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
  need_comma_ = true;
  return *this;
}

}  // namespace quelt::json
