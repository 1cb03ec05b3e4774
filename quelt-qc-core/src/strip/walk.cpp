// Walks over the `axml` index: ID lookup, the roots and reach of the reference graph, the format
// elements nothing reaches, and every ID the document declares.
#include <fmt/format.h>

#include "strip/index.hpp"

namespace quelt::strip {
namespace {

// Treats the scanned elements as a graph whose nodes are positions in the element list and whose
// edges are ID references. index_ids maps IDs to positions, root_elements picks the starting
// positions and reach follows references from them; unreachable_format_count chains the three
// after one scan. Positions mean something only for the element list they were made from, so all
// steps must share it. all_ids stands apart and reads the raw text itself.
bool is_root_tag(std::string_view tag) {
  return tag == "audioProgramme" || tag == "audioContent" || tag == "audioObject" ||
         tag == "audioTrackUID" || tag == "document";
}

}  // namespace

// Elements without an ID get no entry, so no reference can lead to them; they are reached only as
// roots.
IdIndex index_ids(const std::vector<Element>& elements) {
  IdIndex ids;
  for (std::size_t at = 0; at < elements.size(); ++at) {
    if (!elements[at].id.empty()) ids.emplace(elements[at].id, at);
  }
  return ids;
}

std::vector<std::size_t> root_elements(const std::vector<Element>& elements, const IdIndex& ids,
                                       std::span<const std::string> extra_ids,
                                       const Positions& skip) {
  std::vector<std::size_t> roots;
  for (std::size_t at = 0; at < elements.size(); ++at) {
    if (is_root_tag(elements[at].tag) && !skip.contains(at)) roots.push_back(at);
  }
  // An ID that names no element is ignored. These positions are not held against skip and may
  // repeat a root already listed; reach filters both cases.
  for (const std::string& id : extra_ids) {
    if (const auto found = ids.find(id); found != ids.end()) roots.push_back(found->second);
  }
  return roots;
}

Positions reach(const std::vector<Element>& elements, const IdIndex& ids,
                std::span<const std::size_t> roots, const Positions& skip) {
  // An explicit stack and a visited set: cycles and deep chains of references cost nothing more
  // than their size.
  std::vector<std::size_t> stack;
  for (const std::size_t root : roots) {
    if (!skip.contains(root)) stack.push_back(root);
  }
  Positions reached;
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    // A position can be stacked more than once before it is expanded. If A refers to B and C, and
    // both refer to D, D is pushed twice and the second pop ends here.
    if (!reached.insert(at).second) continue;
    for (const AxmlRef& ref : elements[at].refs) {
      const auto target = ids.find(ref.id);
      if (target != ids.end() && !skip.contains(target->second)) stack.push_back(target->second);
    }
  }
  return reached;
}

std::expected<std::size_t, Error> unreachable_format_count(std::string_view axml,
                                                           std::span<const ChnaEntry> chna) {
  auto scan = scan_axml(axml);
  if (!scan) return std::unexpected(scan.error());
  const IdIndex ids = index_ids(scan->elements);
  std::vector<std::string> extra;
  // References from `chna` count as uses: a format element named only there is not unreachable.
  for (const ChnaEntry& entry : chna) {
    extra.push_back(canon(entry.track_ref));
    extra.push_back(canon(entry.pack_ref));
  }
  const auto roots = root_elements(scan->elements, ids, extra, {});
  const Positions reached = reach(scan->elements, ids, roots, {});
  std::size_t count = 0;
  for (std::size_t at = 0; at < scan->elements.size(); ++at) {
    if (detail::is_format_tag(scan->elements[at].tag) && !reached.contains(at)) ++count;
  }
  return count;
}

std::expected<std::unordered_set<std::string>, Error> all_ids(std::string_view axml) {
  // A leading byte-order mark is text before the first element, which is passed over.
  xml::Reader reader(axml);
  std::unordered_set<std::string> ids;
  for (;;) {
    auto event = reader.next();
    if (!event) {
      return std::unexpected(Error(fmt::format("axml parse error: {}", event.error().text())));
    }
    if (event->kind == xml::EventKind::eof) return ids;
    if (event->kind != xml::EventKind::start && event->kind != xml::EventKind::empty) continue;
    auto attributes = event->attributes();
    while (auto item = attributes.next()) {
      if (!*item) return std::unexpected(Error(item->error().text()));
      // The suffix test is case-sensitive and takes in both audioObjectID and UID.
      if (!xml::local_name((*item)->name).ends_with("ID")) continue;
      auto value = (*item)->value();
      if (!value) return std::unexpected(Error(value.error().text()));
      ids.insert(canon(*value));
    }
  }
}

}  // namespace quelt::strip
