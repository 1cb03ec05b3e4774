// The byte-exact index of the ADM elements of an `axml` text, and the attribute readers it shares
// with the gain scan.
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "strip/index.hpp"
#include "text/ascii.hpp"
#include "text/debug.hpp"
#include "text/utf8.hpp"

namespace quelt::strip {
namespace {

// The indexed elements and the attribute that holds each one's ID.
std::optional<std::string_view> id_attribute(std::string_view tag) {
  // Built once, on the first call. The keys and values view string literals, so the returned view
  // stays valid after the call. The match is exact and case-sensitive, and the caller passes a
  // name already cut to its local part.
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"audioProgramme", "audioProgrammeID"},
      {"audioContent", "audioContentID"},
      {"audioObject", "audioObjectID"},
      {"audioPackFormat", "audioPackFormatID"},
      {"audioChannelFormat", "audioChannelFormatID"},
      {"audioStreamFormat", "audioStreamFormatID"},
      {"audioTrackFormat", "audioTrackFormatID"},
      {"audioTrackUID", "UID"},
  };
  const auto found = table.find(tag);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

// A byte range that starts at a "<" and ends just past a ">" of the text.
bool is_clean(std::string_view text, std::size_t start, std::size_t end) {
  // The test for zero comes first because `end - 1` would wrap around for an `end` of 0, the value
  // an element keeps until its end tag is seen. For "<a/>" at 0, `end` is 4 and the last byte
  // checked is `text[3]`.
  return end != 0 && start < text.size() && end - 1 < text.size() && start < end &&
         text[start] == '<' && text[end - 1] == '>';
}

// One set serves all tags, so an audioObject and an audioContent with the same ID are refused too.
// IDs are compared as stored, after `canon`. The set holds views into the elements, which must not
// change while it is in use.
std::expected<void, Error> check_unique_ids(const std::vector<Element>& elements) {
  std::unordered_set<std::string_view> seen;
  for (const Element& element : elements) {
    // An element without its ID attribute is stored with an empty ID, and several of those may
    // stand side by side.
    if (element.id.empty()) continue;
    if (!seen.insert(element.id).second) {
      return std::unexpected(Error(
          fmt::format("the axml declares {} {} more than once (IDs are case-insensitive); refusing",
                      element.tag, text::debug_quote(element.id))));
    }
  }
  return {};
}

// A reference whose start tag has been read but whose end tag has not; its text gathers here piece
// by piece.
struct PendingRef {
  std::string name;
  std::size_t start = 0;
  std::string text;
};

}  // namespace

// Keeps three outcomes apart: an error, no such attribute (nullopt), and a value, which may be
// empty. The search stops at the first match, so a malformed attribute fails the call only when it
// comes before the one asked for.
std::expected<std::optional<std::string>, Error> attr(const xml::Event& tag,
                                                      std::string_view name) {
  auto attributes = tag.attributes();
  while (auto item = attributes.next()) {
    if (!*item) return std::unexpected(Error(item->error().text()));
    if ((*item)->name != name) continue;
    auto value = (*item)->value();
    if (!value) return std::unexpected(Error(value.error().text()));
    return std::move(*value);
  }
  return std::nullopt;
}

// Folds two spellings of the type into one word. "Objects" with label "0003" gives "OBJECTS",
// "Objects" with "0001" gives "CONFLICT", label "0009" alone gives "LABEL:0009", and neither
// attribute gives an empty string.
std::expected<std::string, Error> element_kind(const xml::Event& tag) {
  auto definition = attr(tag, "typeDefinition");
  if (!definition) return std::unexpected(definition.error());
  auto label = attr(tag, "typeLabel");
  if (!label) return std::unexpected(label.error());

  std::optional<std::string> from_definition;
  if (*definition) from_definition = text::ascii_upper(text::trim(**definition));
  std::optional<std::string> from_label;
  if (*label) {
    const std::string_view trimmed = text::trim(**label);
    // The names are upper case because they are compared with the definition after `ascii_upper`.
    static const std::unordered_map<std::string_view, std::string_view> labels = {
        {"0001", "DIRECTSPEAKERS"}, {"0002", "MATRIX"}, {"0003", "OBJECTS"}, {"0004", "HOA"},
        {"0005", "BINAURAL"},
    };
    const auto known = labels.find(trimmed);
    from_label =
        known != labels.end() ? std::string(known->second) : fmt::format("LABEL:{}", trimmed);
  }
  if (from_definition && from_label) {
    return *from_definition == *from_label ? *from_definition : std::string("CONFLICT");
  }
  if (from_definition) return *from_definition;
  if (from_label) return *from_label;
  return std::string();
}

// Walks the events once, then checks the collected ranges and IDs before returning anything.
// Elements are listed in the order of their start tags, so a parent comes before its children.
std::expected<AxmlScan, Error> scan_axml(std::string_view axml) {
  // A leading byte-order mark reads as text outside every element, which the scan passes over,
  // so every offset counts from the chunk's first byte.
  xml::Reader reader(axml);
  AxmlScan scan;
  // Positions rather than pointers, as `scan.elements` may reallocate while it grows.
  std::vector<std::size_t> open;  // positions of the open indexed elements
  std::optional<PendingRef> pending;
  std::vector<AxmlRef> outside;

  const auto add_element = [&](const xml::Event& event, std::string_view tag,
                               std::string_view id_name,
                               bool is_empty) -> std::expected<void, Error> {
    auto id = attr(event, id_name);
    if (!id) return std::unexpected(id.error());
    // The index the element will have once pushed; it keys the object's name and later finds the
    // element to close.
    const std::size_t position = scan.elements.size();
    if (tag == "audioObject" && !is_empty) {
      auto name = attr(event, "audioObjectName");
      if (!name) return std::unexpected(name.error());
      if (*name) scan.object_names.emplace(position, std::move(**name));
    }
    auto kind = element_kind(event);
    if (!kind) return std::unexpected(kind.error());
    scan.elements.push_back(Element{.tag = std::string(tag),
                                    .id = *id ? canon(**id) : std::string(),
                                    .kind = std::move(*kind),
                                    .refs = {},
                                    .start = event.start,
                                    .end = is_empty ? event.end : 0});
    // A self-closing element has its end already and brings no end event, so pushing it would
    // leave it open.
    if (!is_empty) open.push_back(position);
    return {};
  };

  for (;;) {
    auto event = reader.next();
    if (!event) {
      return std::unexpected(Error(fmt::format("axml parse error at byte {}: {}",
                                               event.error().offset, event.error().message)));
    }
    if (event->kind == xml::EventKind::eof) break;
    switch (event->kind) {
      case xml::EventKind::start:
      case xml::EventKind::empty: {
        const bool is_empty = event->kind == xml::EventKind::empty;
        const std::string_view local = xml::local_name(event->name);
        if (const auto id_name = id_attribute(local)) {
          if (auto added = add_element(*event, local, *id_name, is_empty); !added) {
            return std::unexpected(added.error());
          }
        } else if (!is_empty && local.ends_with("IDRef")) {
          // Self-closing references are left out: they hold no ID text and have no end event to
          // complete them.
          pending =
              PendingRef{.name = text::decode_lossy(local), .start = event->start, .text = {}};
        }
        break;
      }
      case xml::EventKind::text:
        if (pending) {
          auto text = event->unescaped();
          if (!text) return std::unexpected(Error(text.error().text()));
          // Appended, not assigned, since a comment or a CDATA section can split one ID into
          // several events.
          pending->text += *text;
        }
        break;
      case xml::EventKind::cdata:
        if (pending) {
          // CDATA has no entities to unescape, so its bytes are taken as they are once they prove
          // to be UTF-8.
          if (!text::validate_utf8(event->content)) {
            return std::unexpected(Error("non UTF-8 CDATA in axml"));
          }
          pending->text += event->content;
        }
        break;
      case xml::EventKind::end:
        if (pending) {
          AxmlRef ref{.name = std::move(pending->name),
                      .id = canon(pending->text),
                      .start = pending->start,
                      .end = event->end};
          // The reference goes to the innermost open indexed element. One inside an
          // audioBlockFormat, which is not indexed, lands on the audioChannelFormat around it.
          pending.reset();
          (open.empty() ? outside : scan.elements[open.back()].refs).push_back(std::move(ref));
        } else if (!open.empty() &&
                   scan.elements[open.back()].tag == xml::local_name(event->name)) {
          // Reached only when the name matches the innermost open element; end tags of elements
          // that are not indexed fall through without effect.
          scan.elements[open.back()].end = event->end;
          open.pop_back();
        }
        break;
      default:
        break;  // comments, declarations, processing instructions, document types
    }
  }

  // Also catches an element whose end tag never came, as its `end` is still 0.
  for (const Element& element : scan.elements) {
    if (!is_clean(axml, element.start, element.end)) {
      return std::unexpected(Error(fmt::format("axml element {} {} has no clean byte range",
                                               element.tag, text::debug_quote(element.id))));
    }
    for (const AxmlRef& ref : element.refs) {
      if (!is_clean(axml, ref.start, ref.end)) {
        return std::unexpected(
            Error(fmt::format("axml reference inside {} {} has no clean byte range", element.tag,
                              text::debug_quote(element.id))));
      }
    }
  }
  if (auto unique = check_unique_ids(scan.elements); !unique) {
    return std::unexpected(unique.error());
  }
  // Text outside every element is ignored, so the outside references are always clean too.
  if (!outside.empty()) {
    // Added after the range check because this entry is given no byte range of its own.
    scan.elements.push_back(Element{.tag = "document", .refs = std::move(outside)});
  }
  return scan;
}

}  // namespace quelt::strip
