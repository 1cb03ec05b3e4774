// The byte-exact index of an `axml` text (ITU-R BS.2076): its ADM elements with their
// references and byte ranges, the canonical form of ADM IDs, and the walks over the references.
// Internal to the strip: only src/strip/, its tests, fuzzers and benches include it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "error/error.hpp"
#include "strip/riff.hpp"
#include "xml/xml.hpp"

namespace quelt::strip {

// The canonical form every ADM ID is compared in: Unicode White_Space removed at both ends, ASCII
// a–z upper-cased, every other character as written.
std::string canon(std::string_view text);

// One reference (a child element whose local name ends in "IDRef").
struct AxmlRef {
  std::string name{};     // its local name, e.g. "audioTrackUIDRef"
  std::string id{};       // the canonical form of its text content
  std::size_t start = 0;  // offset of its "<"
  std::size_t end = 0;    // just past the ">" of its end tag
};

// One indexed element: audioProgramme, audioContent, audioObject, the four format kinds or
// audioTrackUID; or the "document" pseudo-element holding the references met outside them.
struct Element {
  std::string tag{};   // local name, or "document"
  std::string id{};    // canonical ID, empty when the ID attribute is absent
  std::string kind{};  // `element_kind` of its type attributes
  std::vector<AxmlRef> refs{};
  std::size_t start = 0;  // offset of its "<"
  std::size_t end = 0;    // just past its closing ">"
};

struct AxmlScan {
  std::vector<Element> elements{};  // in document order; "document" last when present
  std::unordered_map<std::size_t, std::string> object_names{};  // position → audioObjectName
};

// Indexes the `axml` bytes (a leading UTF-8 byte-order mark is skipped, offsets still count from
// byte 0). Refuses XML errors, elements or references without a clean byte range (never closed,
// for example) and IDs declared twice; a pure function of the bytes.
std::expected<AxmlScan, Error> scan_axml(std::string_view axml);

// The value of the attribute whose qualified name is exactly `name`, unescaped; nothing when the
// tag has none. A malformed attribute met before it is an error.
std::expected<std::optional<std::string>, Error> attr(const xml::Event& tag, std::string_view name);

// The type of an element from typeDefinition (upper-cased) and typeLabel ("0001" DIRECTSPEAKERS
// … "0005" BINAURAL, others "LABEL:{}"): "CONFLICT" when both are given and differ, empty when
// neither is.
std::expected<std::string, Error> element_kind(const xml::Event& tag);

// Canonical ID → position, for every element with an ID.
using IdIndex = std::unordered_map<std::string, std::size_t>;
IdIndex index_ids(const std::vector<Element>& elements);

using Positions = std::unordered_set<std::size_t>;

// The roots of a reachability walk: every element of a root kind (programme, content, object,
// track UID, "document") not in `skip`, ascending; then the elements named by `extra_ids`.
std::vector<std::size_t> root_elements(const std::vector<Element>& elements, const IdIndex& ids,
                                       std::span<const std::string> extra_ids,
                                       const Positions& skip);

// Every element reachable from `roots` over references of any name, none of `skip` entered.
Positions reach(const std::vector<Element>& elements, const IdIndex& ids,
                std::span<const std::size_t> roots, const Positions& skip);

// The format elements (pack, channel, stream, track formats) that neither the document's root
// kinds nor the format references of the `chna` entries reach.
std::expected<std::size_t, Error> unreachable_format_count(std::string_view axml,
                                                           std::span<const ChnaEntry> chna);

// The canonical value of every attribute whose local name ends in "ID" (UID included), on any
// tag of the document.
std::expected<std::unordered_set<std::string>, Error> all_ids(std::string_view axml);

namespace detail {

// The four format kinds of the index.
bool is_format_tag(std::string_view tag);

}  // namespace detail

}  // namespace quelt::strip
