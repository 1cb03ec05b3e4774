/*
 * Reads XML as a pull parser: each call for the next event consumes one piece of text or markup
 * and returns views into the input, which must outlive them. The first characters of the markup
 * choose the routine that reads it, and a stack of open element names lets end tags be matched.
 * Attribute text and entity references stay raw in the events; they are split and resolved only on
 * request. Byte offsets travel with the raw pieces, so an error found that late still gives its
 * place in the whole input.
 */
#include "xml/xml.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace quelt::xml {
namespace {

// Only XML's own four white space characters count; a no-break space, for instance, is ordinary
// text.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim_space(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && is_space(s[b]))
    ++b;
  while (e > b && is_space(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

std::size_t find_byte(std::string_view s, std::size_t from, char c) {
  // Callers may pass a position just past the end, such as `amp + 1` after a final '&'. The check
  // also keeps the unsigned length below from wrapping.
  if (from >= s.size()) return std::string_view::npos;
  const void* hit = std::memchr(s.data() + from, c, s.size() - from);
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
}

// The Char production of XML 1.0: what a character reference may name.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The code point of a character reference's body ("#65" or "#x41"), or nothing when it is not
// a number or too large to be a character.
std::optional<std::uint32_t> char_ref_value(std::string_view body) {
  // `body` must start with '#', which unescape has checked. Only a lower-case 'x' marks
  // hexadecimal, so "#X41" fails at the 'X' as a bad decimal digit.
  const bool hex = body.size() > 1 && body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + d;
    // Testing after each digit keeps the sum from overflowing: at most 0x10FFFF * 16 + 15 is ever
    // computed, which fits 32 bits. "#x41" goes 4, then 4 * 16 + 1 = 65.
    if (value > 0x10FFFF) return std::nullopt;
  }
  return value;
}

std::string_view entity_text(std::string_view name) {
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  // Empty text can stand for an unknown name because none of the five entities expands to nothing.
  return {};
}

// Bytes of markup shown in a message: at most 40, so a message stays one readable line, and
// valid UTF-8 whatever the input held.
std::string excerpt(std::string_view s) {
  // The cut may fall inside a multi-byte character; decoding turns the leftover part into U+FFFD.
  return text::decode_lossy(s.substr(0, 40));
}

}  // namespace

std::string SyntaxError::text() const {
  return fmt::format("{} at byte {}", message, offset);
}

// Copies the runs between references and replaces each reference in a single pass. Replaced text
// is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<". `offset` is where `raw` begins
// in the whole input. `raw` must not view `out`, which is cleared first, and after an error `out`
// holds only what came before the bad reference.
std::expected<void, SyntaxError> unescape(std::string_view raw, std::size_t offset,
                                          std::string& out) {
  out.clear();
  std::size_t at = 0;
  while (true) {
    const std::size_t amp = find_byte(raw, at, '&');
    if (amp == std::string_view::npos) {
      out.append(raw.substr(at));
      return {};
    }
    out.append(raw.substr(at, amp - at));
    const std::size_t semi = find_byte(raw, amp + 1, ';');
    if (semi == std::string_view::npos) {
      return std::unexpected(SyntaxError{
          offset + amp,
          fmt::format("entity reference \"{}\" has no closing ';'", excerpt(raw.substr(amp)))});
    }
    const std::string_view body = raw.substr(amp + 1, semi - amp - 1);
    if (!body.empty() && body[0] == '#') {
      const auto value = char_ref_value(body);
      // A readable number is not enough: "&#0;" parses, yet zero is outside the Char production.
      if (!value || !is_xml_char(*value)) {
        return std::unexpected(SyntaxError{
            offset + amp,
            fmt::format("character reference &{}; is not an XML character", excerpt(body))});
      }
      text::append_utf8(static_cast<char32_t>(*value), out);
    } else {
      const std::string_view text = entity_text(body);
      if (text.empty()) {
        return std::unexpected(
            SyntaxError{offset + amp, fmt::format("unknown entity &{};", excerpt(body))});
      }
      out.append(text);
    }
    at = semi + 1;
  }
}

std::expected<std::string, SyntaxError> Attribute::value() const {
  std::string out;
  if (auto done = unescape(raw_value, value_offset, out); !done)
    return std::unexpected(std::move(done.error()));
  return out;
}

std::expected<std::string, SyntaxError> Event::unescaped() const {
  std::string out;
  if (auto done = unescape(content, content_offset, out); !done)
    return std::unexpected(std::move(done.error()));
  return out;
}

// Records `name` and tells whether it was there already. Names are compared one by one while the
// fixed array has room, which spares the usual short tag a set.
bool Attributes::seen(std::string_view name) {
  if (count_ < few_.size()) {
    for (std::size_t i = 0; i < count_; ++i)
      if (few_[i] == name) return true;
    few_[count_++] = name;
    return false;
  }
  // Runs once, when the array is full: its names seed the set so that earlier ones still count as
  // repeats. `count_` stays at the array's size, so later calls come here too.
  if (many_.empty()) many_.insert(few_.begin(), few_.end());
  return !many_.insert(name).second;
}

// Moves past a malformed attribute so that the following call makes progress. After a stray '=',
// for example, the cursor would otherwise stay on that byte and give the same error again.
void Attributes::skip_to_space() {
  while (at_ < text_.size() && !is_space(text_[at_]))
    ++at_;
}

std::optional<std::expected<Attribute, SyntaxError>> Attributes::next() {
  while (at_ < text_.size() && is_space(text_[at_]))
    ++at_;
  // An empty optional means the end of the attributes; an error is a filled optional, and the
  // caller may go on calling after it.
  if (at_ >= text_.size()) return std::nullopt;
  const std::size_t name_at = at_;
  while (at_ < text_.size() && !is_space(text_[at_]) && text_[at_] != '=')
    ++at_;
  const std::string_view name = text_.substr(name_at, at_ - name_at);
  const auto error = [&](std::size_t where, std::string message) {
    return std::optional<std::expected<Attribute, SyntaxError>>(
        std::unexpected(SyntaxError{offset_ + where, std::move(message)}));
  };
  if (name.empty()) {
    skip_to_space();
    return error(name_at, "attribute without a name");
  }
  while (at_ < text_.size() && is_space(text_[at_]))
    ++at_;
  // The cursor already stands on whatever follows the white space, so in `a b="1"` the error is
  // for `a` and the next call reads `b`.
  if (at_ >= text_.size() || text_[at_] != '=')
    return error(name_at, fmt::format("attribute '{}' has no value", excerpt(name)));
  ++at_;
  while (at_ < text_.size() && is_space(text_[at_]))
    ++at_;
  if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) {
    skip_to_space();
    return error(name_at, fmt::format("value of attribute '{}' is not quoted", excerpt(name)));
  }
  const char quote = text_[at_];
  const std::size_t value_at = at_ + 1;
  const std::size_t close = find_byte(text_, value_at, quote);
  if (close == std::string_view::npos) {
    // With no closing quote there is no telling where another attribute would start, so the rest
    // is given up and the next call reports the end.
    at_ = text_.size();
    return error(name_at, fmt::format("value of attribute '{}' is not closed", excerpt(name)));
  }
  at_ = close + 1;
  // Checked after the cursor has moved on, so reading can continue behind a repeated attribute. A
  // name is recorded only once its value proved well formed.
  if (seen(name)) return error(name_at, fmt::format("attribute '{}' is repeated", excerpt(name)));
  return Attribute{.name = name,
                   .raw_value = text_.substr(value_at, close - value_at),
                   .value_offset = offset_ + value_at};
}

Reader::Reader(std::string_view input, Options options) : input_(input), options_(options) {}

// Stores the error as well as returning it, which makes it final: each later call of next()
// repeats it instead of resuming in the middle of broken markup.
std::expected<Event, SyntaxError> Reader::fail(std::size_t at, std::string message) {
  pos_ = at;
  error_ = SyntaxError{at, std::move(message)};
  return std::unexpected(*error_);
}

std::expected<Event, SyntaxError> Reader::next() {
  if (error_) return std::unexpected(*error_);
  while (pos_ < input_.size()) {
    if (input_[pos_] == '<') return read_markup();
    const std::size_t start = pos_;
    std::size_t end = find_byte(input_, pos_, '<');
    if (end == std::string_view::npos) end = input_.size();
    pos_ = end;
    std::string_view text = input_.substr(start, end - start);
    if (options_.trim_text) {
      // Text that is all white space gives no event and the loop goes on to the markup after it.
      // Otherwise `start` and `end` still span the untrimmed run while the content offset follows
      // the trimmed view: in "<a> hi </a>" they are 3 and 7, with the content at 4.
      text = trim_space(text);
      if (text.empty()) continue;
    }
    return Event{.kind = EventKind::text,
                 .start = start,
                 .end = end,
                 .name = {},
                 .content = text,
                 .content_offset = static_cast<std::size_t>(text.data() - input_.data())};
  }
  // `pos_` stays at the end, so further calls give this same event again.
  return Event{.kind = EventKind::eof,
               .start = pos_,
               .end = pos_,
               .name = {},
               .content = {},
               .content_offset = pos_};
}

std::expected<Event, SyntaxError> Reader::read_markup() {
  const std::size_t start = pos_;
  const std::string_view rest = input_.substr(start);
  const auto delimited = [&](EventKind kind, std::size_t open_len, std::string_view close,
                             const char* what) -> std::expected<Event, SyntaxError> {
    // The search starts behind the opening characters, so the dashes of "<!-->" cannot serve as
    // its closing ones too.
    const std::size_t found = input_.find(close, start + open_len);
    if (found == std::string_view::npos) return fail(start, fmt::format("unclosed {}", what));
    pos_ = found + close.size();
    return Event{.kind = kind,
                 .start = start,
                 .end = pos_,
                 .name = {},
                 .content = input_.substr(start + open_len, found - start - open_len),
                 .content_offset = start + open_len};
  };
  if (rest.starts_with("<?")) {
    auto event = delimited(EventKind::pi, 2, "?>", "processing instruction");
    if (!event) return event;
    std::size_t name_end = 0;
    // The target runs to the first white space and also remains part of the content. Only the
    // exact target "xml" makes the event a declaration.
    while (name_end < event->content.size() && !is_space(event->content[name_end]))
      ++name_end;
    event->name = event->content.substr(0, name_end);
    if (event->name == "xml") event->kind = EventKind::decl;
    return event;
  }
  if (rest.starts_with("<!--")) return delimited(EventKind::comment, 4, "-->", "comment");
  if (rest.starts_with("<![CDATA[")) return delimited(EventKind::cdata, 9, "]]>", "CDATA section");
  if (rest.starts_with("<!DOCTYPE")) {
    // The internal subset may hold quoted '>' and '[' … ']': step over both without reading
    // any declaration in it.
    char quote = 0;
    int brackets = 0;
    for (std::size_t at = start + 9; at < input_.size(); ++at) {
      const char c = input_[at];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        // A stray ']' may take the count below zero; the next unquoted '>' then still ends the
        // declaration.
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        pos_ = at + 1;
        return Event{.kind = EventKind::doctype,
                     .start = start,
                     .end = pos_,
                     .name = {},
                     .content = input_.substr(start + 9, at - start - 9),
                     .content_offset = start + 9};
      }
    }
    return fail(start, "unclosed document type declaration");
  }
  // Must come after the comment, CDATA and DOCTYPE tests, since those openings begin with "<!" as
  // well.
  if (rest.starts_with("<!")) {
    return fail(start, fmt::format("unknown markup \"{}\"", excerpt(rest)));
  }
  if (rest.starts_with("</")) return read_end_tag();
  return read_tag();
}

std::expected<Event, SyntaxError> Reader::read_end_tag() {
  const std::size_t start = pos_;
  const std::size_t gt = find_byte(input_, start + 2, '>');
  if (gt == std::string_view::npos) return fail(start, "unclosed end tag");
  const std::string_view inner = input_.substr(start + 2, gt - start - 2);
  std::size_t name_end = 0;
  // Stopping at '<' leaves a remainder in "</a<b>", which makes it malformed, while "</a >" leaves
  // only white space and passes.
  while (name_end < inner.size() && !is_space(inner[name_end]) && inner[name_end] != '<')
    ++name_end;
  const std::string_view name = inner.substr(0, name_end);
  if (name.empty() || !trim_space(inner.substr(name_end)).empty()) {
    return fail(start, fmt::format("malformed end tag \"{}\"",
                                   excerpt(input_.substr(start, gt + 1 - start))));
  }
  if (open_.empty())
    return fail(start, fmt::format("end tag </{}> with no element open", excerpt(name)));
  // Names are compared as written, prefix and letter case included. The stack is popped only after
  // this last check.
  if (open_.back() != name) {
    return fail(start, fmt::format("end tag </{}> does not match start tag <{}>", excerpt(name),
                                   excerpt(open_.back())));
  }
  open_.pop_back();
  pos_ = gt + 1;
  return Event{.kind = EventKind::end,
               .start = start,
               .end = pos_,
               .name = name,
               .content = {},
               .content_offset = pos_};
}

std::expected<Event, SyntaxError> Reader::read_tag() {
  const std::size_t start = pos_;
  // The tag ends at the first '>' outside a quoted attribute value. Bytes that matter here are
  // found by table, one lookup per byte: this loop sees most of the document.
  static constexpr auto in_tag_special = [] {
    std::array<bool, 256> t{};
    t['>'] = t['<'] = t['"'] = t['\''] = true;
    return t;
  }();
  std::size_t gt = std::string_view::npos;
  for (std::size_t at = start + 1; at < input_.size(); ++at) {
    const char c = input_[at];
    if (!in_tag_special[static_cast<unsigned char>(c)]) continue;
    if (c == '>') {
      gt = at;
      break;
    }
    if (c == '<') return fail(start, "'<' inside a tag");
    // Jumps to the matching quote, and the loop's own increment steps past it. In `<a b="x>y">`
    // the '>' at 7 is skipped and the tag ends at 10. An unclosed quote leaves `gt` unset, which
    // is reported as an unclosed tag.
    at = find_byte(input_, at + 1, c);
    if (at == std::string_view::npos) break;
  }
  if (gt == std::string_view::npos) return fail(start, "unclosed tag");
  const bool is_empty = gt > start + 1 && input_[gt - 1] == '/';
  // Leaves the '/' of an empty element out of the content: for "<a/>" at 0, `gt` is 3 and the
  // inner part ends at 2.
  const std::size_t inner_end = is_empty ? gt - 1 : gt;
  std::size_t name_end = start + 1;
  while (name_end < inner_end && !is_space(input_[name_end]) && input_[name_end] != '/')
    ++name_end;
  const std::string_view name = input_.substr(start + 1, name_end - start - 1);
  if (name.empty()) return fail(start, "tag without a name");
  if (!is_empty) {
    // Tested before the push, so the stack holds at most `max_depth` names. Empty elements are not
    // pushed, as no end tag follows, and so may stand one level deeper.
    if (open_.size() >= options_.max_depth)
      return fail(start, fmt::format("elements nested deeper than {}", options_.max_depth));
    open_.push_back(name);
  }
  pos_ = gt + 1;
  return Event{.kind = is_empty ? EventKind::empty : EventKind::start,
               .start = start,
               .end = pos_,
               .name = name,
               .content = input_.substr(name_end, inner_end - name_end),
               .content_offset = name_end};
}

// Cuts at the first colon only: "a:b:c" gives "b:c", and a name without a prefix comes back whole.
std::string_view local_name(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

}  // namespace quelt::xml
