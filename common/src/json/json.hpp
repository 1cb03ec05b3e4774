// The one JSON writer for everything the programs write: keys in the order they are given,
// non-finite numbers as null, floats in the shortest text that reads back to the same value of
// their own type (an f32 stays an f32), integral floats with ".0". Reading and building dynamic
// values uses nlohmann's ordered_json; `Writer::value(const ordered_json&)` writes one out.
// Only the library's forward declarations come with this header: a file that reads or builds a
// `Json` value includes <nlohmann/json.hpp> itself, so the whole library is compiled only where
// it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quelt::json {

using Json = nlohmann::ordered_json;

// A streaming writer. Commas and colons are placed by the writer itself:
//   Writer w; w.begin_object().key("channels").value(12).end_object(); w.take() ==
//   R"({"channels":12})"
// Compact by default. With an indent, every member and element stands on a line of its own,
// indented by that many blanks per level, a key followed by ": ", the closing bracket on a line
// of its own at its opening line's indentation, an empty object or array as "{}" or "[]", and
// no line break after the last bracket.
class Writer {
 public:
  Writer() = default;
  explicit Writer(int indent_spaces) : indent_(indent_spaces) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& null();
  Writer& value(bool v);
  Writer& value(std::int64_t v);
  Writer& value(std::uint64_t v);
  Writer& value(int v) { return value(static_cast<std::int64_t>(v)); }
  Writer& value(unsigned v) { return value(static_cast<std::uint64_t>(v)); }
  Writer& value(long long v) { return value(static_cast<std::int64_t>(v)); }
  Writer& value(unsigned long long v) { return value(static_cast<std::uint64_t>(v)); }
  Writer& value(float v);
  Writer& value(double v);
  Writer& value(std::string_view v);
  Writer& value(const char* v) { return value(std::string_view(v)); }
  Writer& value(const std::string& v) { return value(std::string_view(v)); }
  Writer& value(const Json& v);
  // Inserts text that is already valid JSON (one value).
  Writer& raw(std::string_view json_text);

  template <typename T>
  Writer& value(const std::optional<T>& v) {
    if (!v) return null();
    return value(*v);
  }
  template <typename T>
  Writer& value(const std::vector<T>& list) {
    begin_array();
    for (const auto& item : list)
      value(item);
    return end_array();
  }

  // key + value in one call: w.field("channels", 12).
  template <typename T>
  Writer& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void new_line();

  std::string out_;
  bool need_comma_ = false;
  bool after_key_ = false;
  int indent_ = 0;
  int depth_ = 0;
  bool container_empty_ = false;  // nothing written yet inside the innermost open bracket
};

// Number text as the writer prints it; also used where a report shows a JSON-like number.
std::string format_float(float v);
std::string format_double(double v);
// A JSON string literal with its quotes; control characters as \uXXXX (\n, \t… short forms).
std::string quote(std::string_view text);

// Types that serialise themselves provide `void write_json(quelt::json::Writer&, const T&)`
// in their own namespace; `to_string` writes one value to text.
template <typename T>
std::string to_string(const T& record) {
  Writer w;
  write_json(w, record);
  return w.take();
}

// A key and an array of such records.
template <typename T>
void write_list(Writer& w, std::string_view key, const std::vector<T>& records) {
  w.key(key).begin_array();
  for (const auto& record : records)
    write_json(w, record);
  w.end_array();
}

// A key and such a record, or null when it is absent.
template <typename T>
void write_optional(Writer& w, std::string_view key, const std::optional<T>& record) {
  w.key(key);
  if (record) {
    write_json(w, *record);
  } else {
    w.null();
  }
}

}  // namespace quelt::json
