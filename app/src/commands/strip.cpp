/*
 * Turns two dispatcher calls into calls of the strip library. Each body takes its texts out of the
 * arguments first and returns a refusal unchanged, then answers with the library's result as JSON
 * text or with the full text of its error.
 */
#include "commands/strip.hpp"

#include <utility>

#include "json/json.hpp"
#include "strip/strip.hpp"

namespace quelt::commands {

dispatch::Answer strip_plan_command(const dispatch::Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path.error());
  auto plan = strip::plan_silent_removal(*path);
  if (!plan) {
    // Told apart by its kind: nothing flagged is an empty plan, not a failure.
    if (!strip::is_nothing_to_remove(plan.error())) {
      return dispatch::error_answer(plan.error().text());
    }
    // Gives plan a value again, so the dereference below holds whether or not something was
    // flagged.
    plan = strip::RemovalPlan{};
  }
  return dispatch::json_text_answer(json::to_string(*plan));
}

dispatch::Answer strip_silent_objects_command(const dispatch::Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path.error());
  auto out = args.text("out");
  if (!out) return std::move(out.error());
  auto report = strip::strip_silent_objects(*path, *out);
  if (!report) return dispatch::error_answer(report.error().text());
  return dispatch::json_text_answer(json::to_string(*report));
}

void register_strip_commands(dispatch::Dispatcher& dispatcher) {
  dispatcher.add("strip_plan", strip_plan_command);
  dispatcher.add("strip_silent_objects", strip_silent_objects_command);
}

}  // namespace quelt::commands
