// The one dispatcher of the front end's named commands. It knows the 35 names of the command
// table; a name that has no body registered yet answers "Command {} not found" like any other
// unknown name. A quick command runs on the calling thread; a task command runs on the task
// runtime and answers from there. Every call is answered exactly once.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "json/json.hpp"

namespace quelt::dispatch {

enum class CommandKind { quick, task };

// How a task command answers when its body ends abnormally (an exception escaped it). The
// placeholder is the failure's description.
enum class JoinShape {
  task_join,            // "task join: {}"
  spawn_blocking_join,  // "spawn_blocking join: {}"
  background_io,        // "BG_IO: task join: {}"
  series_word,          // the series error word "read"
  bare,                 // the description alone
  internal,             // quick commands: "internal error: {}"
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  JoinShape join;
  // A quick command that can wait long (on a lock held by a task, on a child process). A host
  // whose calling thread runs an event loop hands it to its pool, so the window never freezes;
  // it still answers as a quick command.
  bool can_block = false;
};

inline constexpr std::size_t command_count = 35;
extern const std::array<CommandSpec, command_count> command_table;

// The table entry of `name` (exact, case-sensitive), or nothing.
std::optional<std::size_t> find_command(std::string_view name);

// The answer of a body that ended abnormally, in its command's shape.
Answer abnormal_end_answer(JoinShape shape, std::string_view description);

// A command body: takes its arguments (in table order) and does the work. The managed states
// it needs are captured when it is registered.
using Body = std::function<Answer(const Args& args)>;
// Delivers the answer to the transport; called exactly once per call, from any thread.
using Reply = std::function<void(Answer answer)>;
// Runs a task on the task runtime's pool and returns at once.
using TaskSpawner = std::function<void(std::function<void()> task)>;

class Dispatcher {
 public:
  // `offload`, when given, runs the quick commands that can block off the calling thread.
  explicit Dispatcher(TaskSpawner spawn, TaskSpawner offload = {})
      : spawn_(std::move(spawn)), offload_(std::move(offload)) {}

  // Registers the body of a command of the table; each name once. Done during start-up only.
  void add(std::string_view name, Body body);

  // Whether `name` is a command with a body.
  bool knows(std::string_view name) const;

  // Handles one call. Returns false when the name is unknown, after answering
  // "Command {} not found". A quick command has been answered when this returns (unless it was
  // offloaded); a task command is answered later from the pool. Never blocks on a task.
  bool dispatch(std::string_view name, json::Json args, Reply reply) const;

 private:
  TaskSpawner spawn_;
  TaskSpawner offload_;
  std::array<Body, command_count> bodies_;
};

}  // namespace quelt::dispatch
