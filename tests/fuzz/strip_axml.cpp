// The strip's `axml` index, ID list, gain scan, reachability count and edit plan.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "strip/edit.hpp"
#include "strip/gain.hpp"
#include "strip/index.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  const auto text = fuzz::as_text(data, size);
  (void)strip::all_ids(text);
  (void)strip::scan_gains_full(text);
  (void)strip::unreachable_format_count(text, {});
  const auto scan = strip::scan_axml(text);
  if (!scan) return 0;

  // Plan the removal of the first track UID the document declares, keeping the rest.
  std::unordered_set<std::string> uids;
  std::unordered_set<std::string> removed;
  for (const auto& element : scan->elements) {
    if (element.tag != "audioTrackUID" || element.id.empty()) continue;
    if (removed.empty()) removed.insert(element.id);
    uids.insert(element.id);
  }
  if (removed.empty()) return 0;
  const auto plan = strip::plan_axml(text, removed, uids, {}, {});
  if (plan) (void)strip::AxmlEdit::apply(plan->edits, text);
  return 0;
}
