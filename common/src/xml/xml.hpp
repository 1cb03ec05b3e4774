// A small XML pull reader for the ADM XML of `axml` chunks: one event at a time with its exact
// byte range, end tags checked against their start tags, lazily parsed attributes, and only the
// five predefined entities and character references (no DTD is read, so nothing can expand).
// It is lenient where real chunks need it: text outside elements (the NUL padding after the
// root, several top-level elements) is ordinary text, and elements still open at the end of the
// input are not an error. Names and text are not checked for UTF-8; callers decide.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quelt::xml {

// A problem in the input: what it is and the byte offset where it was found.
struct SyntaxError {
  std::size_t offset = 0;
  std::string message;

  // "{message} at byte {offset}".
  std::string text() const;
  bool operator==(const SyntaxError&) const = default;
};

enum class EventKind {
  start,    // <name attributes>
  end,      // </name>
  empty,    // <name attributes/>, one event of its own
  text,     // character data between markup, not unescaped
  cdata,    // <![CDATA[content]]>
  comment,  // <!--content-->
  decl,     // <?xml ...?>
  pi,       // <?target content?>
  doctype,  // <!DOCTYPE ...>; its internal subset is skipped, never interpreted
  eof,
};

struct Attribute {
  std::string_view name;       // qualified, as written
  std::string_view raw_value;  // between the quotes, not unescaped
  std::size_t value_offset = 0;

  // The value with entities and character references replaced.
  std::expected<std::string, SyntaxError> value() const;
};

// The attributes of one start or empty-element tag, parsed as they are asked for. A malformed
// attribute (no "=", an unquoted value, a repeated name) is reported as an error item and the
// iteration goes on with the next one; an unclosed quote ends it.
class Attributes {
 public:
  Attributes(std::string_view text, std::size_t offset) : text_(text), offset_(offset) {}

  // The next attribute, an error for a malformed one, or nothing at the end.
  std::optional<std::expected<Attribute, SyntaxError>> next();

 private:
  bool seen(std::string_view name);
  void skip_to_space();

  std::string_view text_;
  std::size_t offset_ = 0;  // byte offset of text_ in the input
  std::size_t at_ = 0;
  // Names seen so far: a handful in place, a hash set once a tag has more.
  std::array<std::string_view, 16> few_{};
  std::size_t count_ = 0;
  std::unordered_set<std::string_view> many_;
};

struct Event {
  EventKind kind = EventKind::eof;
  std::size_t start = 0;  // offset of the event's first byte ("<" for markup)
  std::size_t end = 0;    // offset just after its last byte (">" for markup)
  // Tags: the qualified name. Processing instructions and declarations: the target.
  std::string_view name;
  // Text: the character data (trimmed in trimming mode). CDATA, comments, processing
  // instructions and document types: what stands between the delimiters. Tags: the attribute
  // text after the name.
  std::string_view content;
  std::size_t content_offset = 0;

  Attributes attributes() const { return {content, content_offset}; }
  // The text with entities and character references replaced (for text events).
  std::expected<std::string, SyntaxError> unescaped() const;
};

struct Options {
  // Trim XML white space from both ends of text and drop text that is only white space.
  bool trim_text = false;
  // Start tags nested deeper than this are an error.
  std::size_t max_depth = 1024;
};

class Reader {
 public:
  explicit Reader(std::string_view input, Options options = {});

  // The next event; after the end of the input, eof again and again. An error stays: every
  // later call returns it too.
  std::expected<Event, SyntaxError> next();

  // Before an event, the offset of its first byte; after one, the offset just after it; after
  // an error, the offset where the bad markup began.
  std::size_t position() const { return pos_; }
  std::size_t depth() const { return open_.size(); }

 private:
  std::expected<Event, SyntaxError> fail(std::size_t at, std::string message);
  std::expected<Event, SyntaxError> read_markup();
  std::expected<Event, SyntaxError> read_tag();
  std::expected<Event, SyntaxError> read_end_tag();

  std::string_view input_;
  Options options_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::optional<SyntaxError> error_;
};

// The part of a qualified name after its first ":" (the whole name without one).
std::string_view local_name(std::string_view qualified);

// Replaces `out` with `raw` unescaped: &amp; &lt; &gt; &quot; &apos; and &#N; / &#xH; for XML
// characters. Anything else after "&" is an error; `offset` is where `raw` starts in the input.
std::expected<void, SyntaxError> unescape(std::string_view raw, std::size_t offset,
                                          std::string& out);

}  // namespace quelt::xml
