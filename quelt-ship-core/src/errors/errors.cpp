/*
 * Turns the delivery's error values into the words and sentences shown to users and kept in
 * records. Three tables are indexed by the numeric values of ShipStage and IoOp, and display()
 * picks one lambda by the alternative the variant holds, taking stage and operation words from
 * those tables. Nothing here keeps state, so the only rule that binds the parts is that table
 * order and enum order agree.
 */
#include "errors/errors.hpp"

#include <array>

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "visit/visit.hpp"

namespace quelt::ship::errors {
namespace {

// Position is the key: ShipStage::copying has the value 2 and so finds "copying". Reordering the
// rows would still compile but print the wrong stage.
constexpr std::array<std::string_view, 9> stage_texts = {
    "between_entries", "before_scratch",  "copying",
    "hashing_source",  "hashing_scratch", "hashing_existing_dest",
    "before_promote",  "before_manifest", "verifying",
};
constexpr std::array<std::string_view, 9> stage_debug_names = {
    "BetweenEntries",      "BeforeScratch", "Copying",        "HashingSource", "HashingScratch",
    "HashingExistingDest", "BeforePromote", "BeforeManifest", "Verifying",
};
constexpr std::array<std::string_view, 9> op_words = {
    "open_ro",        "read",       "write",    "rename",         "create_new_scratch",
    "create_dir_all", "serde_json", "read_dir", "next_dir_entry",
};

std::string shown(const std::filesystem::path& path) {
  return paths::display(path);
}

}  // namespace

std::string_view stage_text(ShipStage stage) {
  const auto index = static_cast<std::size_t>(stage);
  // A value outside the table, such as 9, gives the last name instead of reading past the array.
  return index < stage_texts.size() ? stage_texts[index] : stage_texts.back();
}

std::string_view stage_debug_name(ShipStage stage) {
  const auto index = static_cast<std::size_t>(stage);
  return index < stage_debug_names.size() ? stage_debug_names[index] : stage_debug_names.back();
}

std::string_view op_word(IoOp op) {
  const auto index = static_cast<std::size_t>(op);
  // An out-of-range value falls back to index 1, "read", which is also the default operation of
  // Io.
  return index < op_words.size() ? op_words[index] : op_words[1];
}

std::string display(const ShipError& error) {
  // The lambdas have no catch-all, so a type added to ShipError does not compile until it gets a
  // text here.
  return std::visit(
      visit::Overloaded{
          [](const ForeignFiles& e) {
            return fmt::format("destination tree has {} foreign file(s); refusing to ship",
                               e.paths.size());
          },
          [](const Cancelled& e) {
            return fmt::format("cancelled by caller at stage {} on {}", stage_text(e.stage),
                               shown(e.path));
          },
          [](const SourceChanged& e) {
            return fmt::format(
                "source changed between plan and ship: {} (was {} bytes / mtime {}, now {} bytes "
                "/ mtime {})",
                shown(e.path), e.was_bytes, e.was_mtime, e.now_bytes, e.now_mtime);
          },
          [](const SourceMissing& e) { return fmt::format("source missing: {}", shown(e.path)); },
          [](const NotShippable& e) {
            std::vector<std::string> texts;
            // The texts are gathered first so that they can be joined: two blockers with texts a
            // and b print as "plan not shippable (2): a; b".
            for (const auto& gate : e.blocked)
              texts.push_back(plan::gate_text(gate));
            return fmt::format("plan not shippable ({}): {}", e.blocked.size(),
                               fmt::join(texts, "; "));
          },
          [](const EmptyPlan&) { return std::string("plan has no entries: nothing to ship"); },
          [](const HashMismatch& e) {
            return fmt::format("SHA-256 mismatch after copy: src={} dest={}", shown(e.src),
                               shown(e.dest));
          },
          [](const Io& e) {
            return fmt::format("io error on {} ({}): {}", shown(e.path), op_word(e.op), e.detail);
          },
          [](const DamfPointer& e) {
            return fmt::format("refusing to ship DAMF: cannot point {} at the renamed siblings: {}",
                               shown(e.path), e.message);
          },
      },
      error);
}

}  // namespace quelt::ship::errors
