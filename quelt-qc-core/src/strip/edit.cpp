// The `axml` edit of a strip: which elements and references go, what that leaves of the ADM
// structure, and the byte-exact splices that take them out of the text as it was written.
#include "strip/edit.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "strip/index.hpp"
#include "text/debug.hpp"

namespace quelt::strip {
namespace {

// The references of an element with one name.
template <typename Visit>
void for_refs(const Element& element, std::string_view name, Visit visit) {
  for (const AxmlRef& ref : element.refs) {
    if (ref.name == name) visit(ref);
  }
}

bool has_ref(const Element& element, std::string_view name) {
  return std::ranges::any_of(element.refs, [&](const AxmlRef& ref) { return ref.name == name; });
}

// The end of an edit is exclusive, so an offset equal to `end` lies outside it and a rename may
// begin exactly where a deletion stops.
bool inside_any(std::span<const AxmlEdit> deletions, std::size_t offset) {
  return std::ranges::any_of(
      deletions, [&](const AxmlEdit& edit) { return edit.start <= offset && offset < edit.end; });
}

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The bytes of the UID attribute's value in the start tag [start, end) of an audioTrackUID: an
// occurrence of "UID" after white space, then "=" and a quoted value; other occurrences (a name
// that merely ends in UID) are passed over.
std::optional<std::pair<std::size_t, std::size_t>> uid_value_span(std::string_view text,
                                                                  std::size_t start,
                                                                  std::size_t end) {
  const std::string_view tag = text.substr(start, end - start);
  // The search begins at 1 because `tag[at - 1]` is read below. In `<audioTrackUID
  // UID="ATU_00000001"` the first hit is at 11, inside the element name, and is passed over
  // because a "k" precedes it. The hit at 15 follows a space, the quote is at 19 and the closing
  // quote at 32, so the result is `start + 20` to `start + 32`.
  for (std::size_t at = tag.find("UID", 1); at != std::string_view::npos;
       at = tag.find("UID", at + 1)) {
    const char before = tag[at - 1];
    if (before != ' ' && before != '\t' && before != '\n' && before != '\r') continue;
    std::size_t p = at + 3;
    while (p < tag.size() && is_xml_space(tag[p]))
      ++p;
    if (p >= tag.size() || tag[p] != '=') continue;
    ++p;
    while (p < tag.size() && is_xml_space(tag[p]))
      ++p;
    if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) continue;
    // The value ends at the same kind of quote that opened it, so the other kind may occur inside
    // the value.
    const std::size_t close = tag.find(tag[p], p + 1);
    if (close == std::string_view::npos) continue;
    // Both quotes stay outside the span, so a replacement keeps the quoting as written. The
    // offsets are moved back from the tag to the whole text.
    return std::pair(start + p + 1, start + close);
  }
  return std::nullopt;
}

// The state of one plan while its passes run.
struct Planner {
  // These are references to data owned by the caller of the planner and must outlive it;
  // `plan_axml` keeps them alive for the whole run.
  const AxmlScan& scan;
  const std::vector<Element>& elements;
  const IdIndex& ids;
  const std::unordered_set<std::string>& removed_uids;
  const std::unordered_set<std::string>& chna_uids;

  // Positions in `elements`. The passes add to this set one after the other, and the later ones
  // rely on what the earlier ones put in.
  Positions removed{};
  // IDs of the removed objects, filled by `remove_objects_and_uids` and read by the reference
  // checks and by the pass over object lists.
  std::unordered_set<std::string> removed_objects{};
  // IDs of the contents dropped by `remove_dead_object_refs`, which must therefore run before
  // `remove_dead_content_refs`.
  std::unordered_set<std::string> removed_contents{};
  // Byte ranges of single reference elements that go while the element around them stays.
  std::vector<std::pair<std::size_t, std::size_t>> dead_refs{};
  AxmlEditPlan plan{};

  // Objects that play only removed tracks go; objects that play some of them refuse the plan.
  std::expected<void, Error> remove_objects_and_uids() {
    // This pass decides which objects go, so every other pass depends on it. It fills `removed`,
    // `removed_objects` and the two lists of the plan in document order, and it stops at the first
    // object that cannot be removed whole.
    for (std::size_t at = 0; at < elements.size(); ++at) {
      const Element& element = elements[at];
      if (element.tag == "audioTrackUID" && removed_uids.contains(element.id)) {
        removed.insert(at);
        continue;
      }
      if (element.tag != "audioObject" || removed_uids.empty()) continue;
      std::size_t tracks = 0;
      std::size_t leaving = 0;
      for_refs(element, "audioTrackUIDRef", [&](const AxmlRef& ref) {
        // Only references that `chna` backs count as tracks. With A and B in `chna` and C missing
        // from it, an object naming A, B and C has two tracks: removing A and B takes the object
        // out, removing A alone gives 1 < 2 and is refused.
        if (!chna_uids.contains(ref.id)) return;
        ++tracks;
        if (removed_uids.contains(ref.id)) ++leaving;
      });
      // An object without backed tracks, or with none of them leaving, stays. Without the first
      // test an object that names no track would compare 0 with 0 and be removed.
      if (tracks == 0 || leaving == 0) continue;
      if (leaving < tracks) {
        return fail(
            fmt::format("audioObject {} spans removed and kept tracks; refusing a partial removal",
                        element.id));
      }
      if (has_ref(element, "audioComplementaryObjectIDRef")) {
        return fail(fmt::format("audioObject {} leads a complementary group; refusing to remove it",
                                element.id));
      }
      if (has_ref(element, "audioObjectIDRef")) {
        return fail(fmt::format(
            "audioObject {} has sub-objects; removing it could cut them off from the programme, "
            "refusing",
            element.id));
      }
      removed.insert(at);
      removed_objects.insert(element.id);
      // Names are looked up by position rather than by ID; an object without one is listed under
      // its ID, so both lists of the plan keep the same length.
      const auto name = scan.object_names.find(at);
      plan.removed_object_names.push_back(name != scan.object_names.end() ? name->second
                                                                          : element.id);
      plan.removed_object_ids.push_back(element.id);
    }
    return {};
  }

  // What stays must not name what goes, except the object lists of contents and objects.
  std::expected<void, Error> check_kept_references() const {
    // Runs right after the objects are chosen and before any other pass. Contents and formats that
    // a later pass drops still count as kept here, so their references are checked too.
    for (std::size_t at = 0; at < elements.size(); ++at) {
      if (removed.contains(at)) continue;
      const Element& element = elements[at];
      if (element.tag == "audioObject") {
        for (const AxmlRef& ref : element.refs) {
          // Catches what the track count leaves out: a removed UID that `chna` does not hold is
          // not counted there, yet the kept object would still name it.
          if (ref.name == "audioTrackUIDRef" && removed_uids.contains(ref.id)) {
            return fail(fmt::format("kept audioObject {} references a removed track", element.id));
          }
        }
        for (const AxmlRef& ref : element.refs) {
          if (ref.name == "audioComplementaryObjectIDRef" && removed_objects.contains(ref.id)) {
            return fail(fmt::format(
                "audioObject {} lists a removed object in its complementary group; refusing",
                element.id));
          }
        }
      }
      // References in these two lists may name a removed object because `remove_dead_object_refs`
      // cuts them out afterwards. No pass does that for other kinds of reference, so those refuse
      // the plan.
      const bool lists_objects = element.tag == "audioContent" || element.tag == "audioObject";
      for (const AxmlRef& ref : element.refs) {
        if (!removed_objects.contains(ref.id)) continue;
        if (ref.name == "audioObjectIDRef" && lists_objects) continue;
        return fail(fmt::format("a {} in {} {} names the removed object {}; refusing", ref.name,
                                element.tag, text::debug_quote(element.id), ref.id));
      }
    }
    return {};
  }

  // Format elements that only the removed elements reached.
  void remove_orphaned_formats(std::span<const std::string> kept_format_refs) {
    // A format goes only when both walks agree: the removed elements lead to it, and the walk from
    // the kept roots does not. A format that nothing referred to in the first place is no
    // candidate and stays in the text.
    const std::vector<std::size_t> from(removed.begin(), removed.end());
    const Positions candidates = reach(elements, ids, from, {});
    const auto roots = root_elements(elements, ids, kept_format_refs, removed);
    const Positions still_used = reach(elements, ids, roots, removed);
    for (const std::size_t at : candidates) {
      // The loop runs over `candidates`, a set of its own, so inserting into `removed` here does
      // not disturb the iteration. Both walks are already finished and do not see these additions.
      if (detail::is_format_tag(elements[at].tag) && !still_used.contains(at)) removed.insert(at);
    }
  }

  // References to removed objects go; a content left without objects goes with them.
  void remove_dead_object_refs() {
    // `check_kept_references` must have passed before this runs, since it leaves exactly the
    // references handled here to be cleaned up.
    for (std::size_t at = 0; at < elements.size(); ++at) {
      const Element& element = elements[at];
      if (removed.contains(at)) continue;
      if (element.tag != "audioContent" && element.tag != "audioObject") continue;
      std::size_t listed = 0;
      std::vector<const AxmlRef*> dead;
      for_refs(element, "audioObjectIDRef", [&](const AxmlRef& ref) {
        ++listed;
        if (removed_objects.contains(ref.id)) dead.push_back(&ref);
      });
      // A content that lists two objects goes when both are removed and loses a single reference
      // when one is. `listed > 0` keeps a content that was empty from the start. An object that
      // loses all its sub-objects stays and only loses the references.
      if (element.tag == "audioContent" && listed > 0 && dead.size() == listed) {
        removed.insert(at);
        removed_contents.insert(element.id);
        continue;
      }
      for (const AxmlRef* ref : dead)
        dead_refs.emplace_back(ref->start, ref->end);
    }
  }

  // References to removed contents go; a programme left without content refuses the plan.
  std::expected<void, Error> remove_dead_content_refs() {
    // Uses the same count as for contents, but a programme is not dropped when its whole list is
    // dead: the plan is refused. A programme that listed no content to begin with has no dead
    // references and passes.
    for (const Element& element : elements) {
      if (element.tag != "audioProgramme") continue;
      std::size_t listed = 0;
      std::vector<const AxmlRef*> dead;
      for_refs(element, "audioContentIDRef", [&](const AxmlRef& ref) {
        ++listed;
        if (removed_contents.contains(ref.id)) dead.push_back(&ref);
      });
      if (!dead.empty() && dead.size() == listed) {
        return fail(
            fmt::format("audioProgramme {} would be left with no content; refusing", element.id));
      }
      for (const AxmlRef* ref : dead)
        dead_refs.emplace_back(ref->start, ref->end);
    }
    return {};
  }

  // The removed ranges, ordered, the ones inside others dropped, widened to whole lines.
  std::expected<std::vector<AxmlEdit>, Error> deletions(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const std::size_t at : removed)
      ranges.emplace_back(elements[at].start, elements[at].end);
    ranges.insert(ranges.end(), dead_refs.begin(), dead_refs.end());
    // Pairs sort by start, then by end, so an enclosing element comes before anything that begins
    // inside it.
    std::ranges::sort(ranges);
    std::vector<std::pair<std::size_t, std::size_t>> accepted;
    for (const auto& range : ranges) {
      // With [10, 50) accepted, [20, 30) is already covered and is dropped, while [40, 60) crosses
      // its end and is refused. A range starting at 50 only touches it and is accepted.
      if (!accepted.empty() && range.first < accepted.back().second) {
        if (range.second <= accepted.back().second) continue;
        return fail(fmt::format("overlapping axml edits at byte {}", range.first));
      }
      accepted.push_back(range);
    }
    std::vector<AxmlEdit> edits;
    // Widening comes after the overlap test and adds only blanks and one line break. Two removed
    // elements on one line block each other's widening, so the edits stay apart.
    for (const auto& [start, end] : accepted)
      edits.push_back(widen_to_line(text, start, end));
    return edits;
  }

  // The splices that give the kept UIDs their new values.
  std::expected<std::vector<AxmlEdit>, Error> renames(
      std::string_view text, std::span<const AxmlEdit> deletions,
      const std::unordered_map<std::string, std::string>& new_uids) const {
    std::vector<AxmlEdit> edits;
    // First the definitions, then the references. The result is therefore not in text order, and
    // `plan_axml` sorts it together with the deletions.
    for (const Element& element : elements) {
      // A rename inside a deleted range would overlap that deletion, so such elements are left out
      // here, and such references below.
      if (element.tag != "audioTrackUID" || inside_any(deletions, element.start)) continue;
      const auto renamed = new_uids.find(element.id);
      if (renamed == new_uids.end()) continue;
      const std::size_t close = text.find('>', element.start);
      if (close == std::string_view::npos) return fail("unterminated tag");
      const auto value = uid_value_span(text, element.start, close);
      if (!value) {
        return fail(fmt::format("audioTrackUID {} has no UID attribute span", element.id));
      }
      edits.push_back(
          AxmlEdit{.start = value->first, .end = value->second, .replacement = renamed->second});
    }
    for (const Element& element : elements) {
      for (const AxmlRef& ref : element.refs) {
        if (ref.name != "audioTrackUIDRef" || inside_any(deletions, ref.start)) continue;
        const auto renamed = new_uids.find(ref.id);
        if (renamed == new_uids.end()) continue;
        // In `<audioTrackUIDRef>ATU_00000001</audioTrackUIDRef>` the first ">" is at 17 and the
        // last "<" at 30, so bytes 18 to 30 of the reference are replaced. Blanks around the ID
        // lie within that span and go with it.
        const std::string_view bytes = text.substr(ref.start, ref.end - ref.start);
        const std::size_t open_end = bytes.find('>');
        if (open_end == std::string_view::npos) return fail("bad ref");
        const std::size_t close_start = bytes.rfind('<');
        // A self-closing reference has its only "<" at 0, which leaves no content to replace.
        if (close_start == std::string_view::npos || close_start == 0) return fail("bad ref");
        if (close_start < open_end + 1) {
          return fail(fmt::format("audioTrackUIDRef at byte {} has no content span", ref.start));
        }
        edits.push_back(AxmlEdit{.start = ref.start + open_end + 1,
                                 .end = ref.start + close_start,
                                 .replacement = renamed->second});
      }
    }
    return edits;
  }

  static std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
  }
};

}  // namespace

AxmlEdit widen_to_line(std::string_view text, std::size_t start, std::size_t end) {
  // In "a\n  <x/>  \r\nb" the range [4, 8) grows to [2, 12): back over two spaces to the line
  // start, forward over two spaces and the CR LF pair. What remains is "a\nb".
  std::size_t p = start;
  while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t'))
    --p;
  const bool starts_line = p == 0 || text[p - 1] == '\n';
  std::size_t q = end;
  while (q < text.size() && (text[q] == ' ' || text[q] == '\t'))
    ++q;
  std::optional<std::size_t> line_end;
  // On a last line without a break the deletion runs to the end of the text; the break before that
  // line stays.
  if (q == text.size()) {
    line_end = q;
  } else if (text[q] == '\n') {
    line_end = q + 1;
  } else if (text[q] == '\r') {
    line_end = q + 1 < text.size() && text[q + 1] == '\n' ? q + 2 : q + 1;
  }
  if (starts_line && line_end) return AxmlEdit{.start = p, .end = *line_end};
  return AxmlEdit{.start = start, .end = end};
}

std::expected<AxmlEditPlan, Error> plan_axml(
    std::string_view axml, const std::unordered_set<std::string>& removed_uids,
    const std::unordered_set<std::string>& chna_uids, std::span<const std::string> kept_format_refs,
    const std::unordered_map<std::string, std::string>& renames) {
  auto scan = scan_axml(axml);
  if (!scan) return std::unexpected(scan.error());
  const IdIndex ids = index_ids(scan->elements);

  // Which missing UID is named does not matter; the smallest keeps the message stable.
  std::optional<std::string> missing;
  for (const std::string& uid : removed_uids) {
    const auto found = ids.find(uid);
    // The ID must belong to an audioTrackUID; an element of another kind with the same ID counts
    // as missing.
    const bool is_uid = found != ids.end() && scan->elements[found->second].tag == "audioTrackUID";
    if (!is_uid && (!missing || uid < *missing)) missing = uid;
  }
  if (missing) return std::unexpected(Error(fmt::format("axml has no audioTrackUID {}", *missing)));

  Planner planner{.scan = *scan,
                  .elements = scan->elements,
                  .ids = ids,
                  .removed_uids = removed_uids,
                  .chna_uids = chna_uids};
  // The order matters: objects are chosen, the references that stay are checked, orphaned formats
  // follow, then dead references to objects and finally those to contents. Each pass reads what
  // the ones before it left in the planner, and `deletions` needs the complete sets.
  if (auto done = planner.remove_objects_and_uids(); !done) return std::unexpected(done.error());
  if (auto done = planner.check_kept_references(); !done) return std::unexpected(done.error());
  planner.remove_orphaned_formats(kept_format_refs);
  planner.remove_dead_object_refs();
  if (auto done = planner.remove_dead_content_refs(); !done) return std::unexpected(done.error());
  auto edits = planner.deletions(axml);
  if (!edits) return std::unexpected(edits.error());

  if (!renames.empty()) {
    auto renamed = planner.renames(axml, *edits, renames);
    if (!renamed) return std::unexpected(renamed.error());
    edits->insert(edits->end(), renamed->begin(), renamed->end());
    // The renames were appended behind the deletions and `apply` walks the text once from front to
    // back, so the joined list has to be put in text order again.
    std::ranges::stable_sort(*edits, [](const AxmlEdit& a, const AxmlEdit& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    // Checks neighbours only, which is enough once the list is sorted. Edits that touch, one
    // starting where the last one ends, are allowed.
    for (std::size_t i = 1; i < edits->size(); ++i) {
      if ((*edits)[i].start < (*edits)[i - 1].end) {
        return std::unexpected(
            Error(fmt::format("overlapping axml edits at byte {}", (*edits)[i].start)));
      }
    }
  }
  planner.plan.edits = std::move(*edits);
  // A member of a local is not moved implicitly on return, so the move is written out to avoid
  // copying the plan.
  return std::move(planner.plan);
}

std::string AxmlEdit::apply(std::span<const AxmlEdit> edits, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The cursor marks how much of the text has been dealt with. On "abcdef", replacing [1, 3) by
  // "X" and deleting [4, 5) appends "a", "X", "d" and then the rest "f", giving "aXdf".
  std::size_t cursor = 0;
  for (const AxmlEdit& edit : edits) {
    // Without this check `edit.start - cursor` could wrap around for edits out of order. An edit
    // with equal start and end is valid and inserts its replacement.
    if (edit.start < cursor || edit.end < edit.start || edit.end > text.size()) {
      internal_error("axml edits out of order or outside the text");
    }
    out.append(text.substr(cursor, edit.start - cursor));
    out.append(edit.replacement);
    cursor = edit.end;
  }
  out.append(text.substr(cursor));
  return out;
}

}  // namespace quelt::strip
