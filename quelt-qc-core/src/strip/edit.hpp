// The `axml` edit of a strip: the splices that take the removed objects out of the text as it
// was written, without re-serialising it.
// Internal to the strip: only src/strip/, its tests, fuzzers and benches include it.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "error/error.hpp"

namespace quelt::strip {

// One splice: the bytes [start, end) become `replacement` (empty for a deletion).
struct AxmlEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string replacement{};

  // The text with the edits applied; they must be sorted, apart and inside the text.
  static std::string apply(std::span<const AxmlEdit> edits, std::string_view text);

  bool operator==(const AxmlEdit&) const = default;
};

struct AxmlEditPlan {
  std::vector<AxmlEdit> edits{};                    // sorted by start, never overlapping
  std::vector<std::string> removed_object_names{};  // audioObjectName, else the ID
  std::vector<std::string> removed_object_ids{};    // both in document order
};

// Plans the edit that removes the tracks with the canonical UIDs `removed_uids`: their
// audioTrackUIDs, the objects that play only them, the references to those objects, contents left
// without objects and formats nothing kept reaches; with `renames` (canonical old UID → new UID
// text) the kept UIDs are rewritten too. `chna_uids` are the canonical UIDs of every source
// `chna` entry, `kept_format_refs` the canonical track and pack format reference of every entry
// of the new `chna`. Refuses what would damage the ADM structure.
std::expected<AxmlEditPlan, Error> plan_axml(
    std::string_view axml, const std::unordered_set<std::string>& removed_uids,
    const std::unordered_set<std::string>& chna_uids, std::span<const std::string> kept_format_refs,
    const std::unordered_map<std::string, std::string>& renames);

// A deletion of [start, end) widened to its whole line, line break included, when nothing but
// spaces and tabs shares the line with it; otherwise the range itself.
AxmlEdit widen_to_line(std::string_view text, std::size_t start, std::size_t end);

}  // namespace quelt::strip
