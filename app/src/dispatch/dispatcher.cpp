#include "dispatch/dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "json/json.hpp"

namespace quelt::dispatch {

namespace {

using enum CommandKind;
using enum JoinShape;
constexpr bool can_block = true;

}  // namespace

// The front end's commands. "task join" covers the task commands that do their work on the
// task itself as well: their body has no worker of its own that could end apart from it.
constexpr std::array<CommandSpec, command_count> command_table = {{
    {"list_specs", quick, internal},
    {"path_is_dir", quick, internal},
    {"check_file", task, task_join},
    {"export_report", task, task_join},
    {"batch_dir", task, task_join},
    {"export_batch_report", task, task_join},
    {"stereo_measure", task, spawn_blocking_join},
    {"export_stereo_report", task, spawn_blocking_join},
    {"strip_plan", task, task_join},
    {"strip_silent_objects", task, task_join},
    {"update_check", task, task_join},
    {"update_install", task, task_join},
    {"album_measure", task, spawn_blocking_join},
    {"album_table", task, task_join},
    {"export_album_report", task, task_join},
    {"series_list_files", task, bare},
    {"series_measure", task, series_word},
    {"me_prepare", task, bare},
    {"me_scan", task, bare},
    {"me_audio", task, bare},
    {"background_get", quick, internal},
    {"background_set", task, background_io},
    {"background_clear", quick, internal, can_block},
    {"apply_menu", quick, internal},
    {"open_manual", quick, internal},
    {"bug_report_metadata", quick, internal, can_block},
    {"encode_devices", quick, internal, can_block},
    {"encode_run", task, task_join},
    {"encode_cancel", quick, internal},
    {"ship_profiles", quick, internal},
    {"ship_normalise", quick, internal},
    {"ship_plan", task, task_join},
    {"ship_execute", task, task_join},
    {"ship_verify", task, task_join},
    {"ship_cancel", quick, internal},
}};

namespace {

// The table is checked when it is compiled: a name given twice would hide the second entry, and
// only a quick command can be handed to the pool as one that blocks.
consteval bool has_unique_names(const std::array<CommandSpec, command_count>& table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].name.empty()) return false;
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      if (table[i].name == table[j].name) return false;
    }
  }
  return true;
}
static_assert(has_unique_names(command_table), "every command name is in the table once");
static_assert(std::ranges::none_of(command_table,
                                   [](const CommandSpec& spec) {
                                     return spec.can_block && spec.kind != CommandKind::quick;
                                   }),
              "only a quick command can be marked as one that blocks");

}  // namespace

std::optional<std::size_t> find_command(std::string_view name) {
  for (std::size_t i = 0; i < command_table.size(); ++i) {
    if (command_table[i].name == name) return i;
  }
  return std::nullopt;
}

Answer abnormal_end_answer(JoinShape shape, std::string_view description) {
  switch (shape) {
    case task_join:
      return error_answer(fmt::format("task join: {}", description));
    case spawn_blocking_join:
      return error_answer(fmt::format("spawn_blocking join: {}", description));
    case background_io:
      return error_answer(fmt::format("BG_IO: task join: {}", description));
    case series_word:
      return error_answer("read");
    case bare:
      return error_answer(description);
    case internal:
      break;
  }
  return error_answer(fmt::format("internal error: {}", description));
}

namespace {

// Takes the arguments and runs the body; an exception that escapes becomes the command's
// abnormal-end answer, so the call is still answered.
Answer run_body(const CommandSpec& spec, const Body& body, const json::Json& args) {
  try {
    const Args taken(spec.name, args);
    return body(taken);
  } catch (const InternalError& e) {
    // A broken invariant ends this command only. Its text already names it as one.
    if (spec.join == JoinShape::internal) return error_answer(e.what());
    return abnormal_end_answer(spec.join, e.what());
  } catch (const std::exception& e) {
    return abnormal_end_answer(spec.join, e.what());
  } catch (...) {
    return abnormal_end_answer(spec.join, "unknown exception");
  }
}

}  // namespace

void Dispatcher::add(std::string_view name, Body body) {
  const auto index = find_command(name);
  if (!index) internal_error(fmt::format("command {} is not in the command table", name));
  if (bodies_[*index]) internal_error(fmt::format("command {} registered twice", name));
  bodies_[*index] = std::move(body);
}

bool Dispatcher::knows(std::string_view name) const {
  const auto index = find_command(name);
  return index && bodies_[*index];
}

bool Dispatcher::dispatch(std::string_view name, json::Json args, Reply reply) const {
  const auto index = find_command(name);
  if (!index || !bodies_[*index]) {
    reply(error_answer(fmt::format("Command {} not found", name)));
    return false;
  }
  const CommandSpec& spec = command_table[*index];
  const bool offloaded = offload_ && spec.can_block;
  if (spec.kind == CommandKind::quick && !offloaded) {
    reply(run_body(spec, bodies_[*index], args));
    return true;
  }
  (offloaded ? offload_
             : spawn_)([&spec, body = bodies_[*index], args = std::move(args),
                        reply = std::move(reply)]() { reply(run_body(spec, body, args)); });
  return true;
}

}  // namespace quelt::dispatch
