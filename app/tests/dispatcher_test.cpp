/*
 * Checks that the dispatcher runs the body added under a command's name and answers each call
 * once, on the expected thread and with the exact text. ManualRuntime holds back spawned tasks, so
 * a test can look at the state between the call and the run, while Replies records each answer
 * with its thread. Most tests add small bodies of their own or those of FakeCommands; two run on a
 * real thread pool, where they must wait for answers. The last group calls the real commands
 * through a whole backend with a fake shell.
 */
#include "dispatch/dispatcher.hpp"

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/app.hpp"
#include "bridge/bridge.hpp"
#include "error/error.hpp"
#include "fake_shell.hpp"
#include "json/json.hpp"
#include "pool/pool.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace quelt::dispatch {
namespace {

// Tasks wait in a queue until the test runs them, on a thread of their own.
class ManualRuntime {
 public:
  // The returned function keeps a pointer to this object, so the runtime has to outlive every
  // dispatcher that uses it. That is why the tests declare it first.
  TaskSpawner spawner() {
    return [this](std::function<void()> task) {
      const std::lock_guard hold(mutex_);
      tasks_.push_back(std::move(task));
    };
  }
  std::size_t pending() {
    const std::lock_guard hold(mutex_);
    return tasks_.size();
  }
  // Runs everything queued so far, in order, on a new thread, and returns when the last task is
  // done, so answers can be read straight afterwards. An exception that left a task would end the
  // whole program, so the dispatcher has to catch what a body throws.
  void run_all() {
    std::deque<std::function<void()>> tasks;
    {
      const std::lock_guard hold(mutex_);
      // The queue is emptied under the lock but run without it. A task that spawns another can
      // then take the lock, and the new task waits for the next run_all.
      tasks.swap(tasks_);
    }
    std::thread([&tasks] {
      for (auto& task : tasks)
        task();
    }).join();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Every answer with the thread it arrived on.
class Replies {
 public:
  // The answer and the thread id are added under one lock, so the same index in both lists belongs
  // to the same call. The returned function points to this object, which must live until the last
  // answer has arrived.
  Reply reply() {
    return [this](Answer answer) {
      const std::lock_guard hold(mutex_);
      answers_.push_back(std::move(answer));
      threads_.push_back(std::this_thread::get_id());
    };
  }
  // Returns a copy taken under the lock, so a test can read it while other threads are still
  // adding answers.
  std::vector<Answer> answers() {
    const std::lock_guard hold(mutex_);
    return answers_;
  }
  std::vector<std::thread::id> threads() {
    const std::lock_guard hold(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<Answer> answers_;
  std::vector<std::thread::id> threads_;
};

json::Json parse(std::string_view text) {
  return json::Json::parse(text);
}

TEST(DispatcherTable, HasTwelveQuickAndTwentyThreeTaskCommandsOfSevenToTwentyBytes) {
  // A set keeps one of each name, so a name entered twice in the table would leave fewer than 35.
  // The 35 are the 12 quick commands and the 23 that run as tasks.
  std::set<std::string_view> names;
  int quick = 0;
  for (const auto& spec : command_table) {
    names.insert(spec.name);
    EXPECT_GE(spec.name.size(), 7U) << spec.name;
    EXPECT_LE(spec.name.size(), 20U) << spec.name;
    if (spec.kind == CommandKind::quick) ++quick;
  }
  EXPECT_EQ(names.size(), 35U);
  EXPECT_EQ(quick, 12);
}

TEST(DispatcherNames, AnswersNotFoundForEveryOtherName) {
  ManualRuntime runtime;
  Dispatcher dispatcher(runtime.spawner());
  int calls = 0;
  dispatcher.add("path_is_dir", [&calls](const Args&) {
    ++calls;
    return value_answer(true);
  });
  // "check_file" is a command of the table whose body is not registered here.
  for (const std::string name :
       {"Path_is_dir", "path_is_dirs", "p", "", "check_file", "path_is_dir_but_far_too_long"}) {
    SCOPED_TRACE(name);
    Replies replies;
    // The result tells whether the name was found, but an unknown name is still answered, at once
    // and on the spot. No task is queued, not even for "check_file", which would be a task command
    // if it had a body.
    EXPECT_FALSE(dispatcher.dispatch(name, json::Json::object(), replies.reply()));
    const auto answers = replies.answers();
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].kind, AnswerKind::error);
    EXPECT_EQ(answers[0].json, json::quote("Command " + name + " not found"));
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(runtime.pending(), 0U);
}

// Fake bodies with the argument lists of real commands; each counts how often it ran.
struct FakeCommands {
  // Each body returns at its first bad argument and raises its count only after the last one was
  // read, so an empty map proves that no body got past its arguments. The bodies keep a pointer to
  // this object, which must stay in place as long as the dispatcher can call them.
  explicit FakeCommands(Dispatcher& dispatcher) {
    dispatcher.add("check_file", [this](const Args& args) {
      auto path = args.text("path");
      if (!path) return path.error();
      auto spec = args.optional_text("spec");
      if (!spec) return spec.error();
      ++ran["check_file"];
      // An absent or null spec is no error; it becomes a visible marker, so that a test can tell
      // it from a text that was passed.
      return value_answer(spec->value_or("<none>"));
    });
    dispatcher.add("me_scan", [this](const Args& args) {
      auto id = args.u32("id");
      if (!id) return id.error();
      // The value is not used, but reading it makes a wrong type an error, as the "yes" case
      // expects.
      auto confirmed = args.boolean("confirmed");
      if (!confirmed) return confirmed.error();
      ++ran["me_scan"];
      return value_answer(*id);
    });
    dispatcher.add("me_prepare", [this](const Args& args) {
      // The count is exact: two paths are refused for their length before anything else could go
      // wrong.
      auto paths = args.texts("paths", 3);
      if (!paths) return paths.error();
      ++ran["me_prepare"];
      return value_answer(nullptr);
    });
    dispatcher.add("me_audio", [this](const Args& args) {
      auto start = args.u64("start");
      if (!start) return start.error();
      ++ran["me_audio"];
      return value_answer(*start);
    });
    dispatcher.add("series_measure", [this](const Args& args) {
      static constexpr std::array<std::string_view, 4> sources = {"surround", "atmos-rerender",
                                                                  "atmos-adm", "atmos-report"};
      // The refusal lists the accepted words in the order of this array, so reordering it changes
      // the expected text.
      auto source = args.one_of("source", sources);
      if (!source) return source.error();
      ++ran["series_measure"];
      return value_answer(*source);
    });
    dispatcher.add("album_table", [this](const Args& args) {
      auto reference = args.optional_size("referenceIndex");
      if (!reference) return reference.error();
      ++ran["album_table"];
      // There are two layers here: the outer one tells whether the argument was valid, the inner
      // one whether it was given. Both stars are needed to reach the number, and a missing index
      // answers null.
      return reference->has_value() ? value_answer(**reference) : value_answer(nullptr);
    });
  }
  std::map<std::string, int> ran;
};

// In the tables of refusals the answer is plain text, which the test turns into JSON with
// json::quote. In the table of accepted calls it is already JSON and is compared as it stands.
struct CallCase {
  const char* command;
  const char* args;
  const char* answer;  // the JSON text of the answer
};

TEST(DispatcherArgs, RefusesBadArgumentsWithTheExactTextAndRunsNothing) {
  // The texts separate a wrong type from a wrong value. For a u32, -1 and 4294967296 are integers
  // out of range, so they are invalid values, while 1.0 is a floating point number and so an
  // invalid type, even though it is whole; 1e0 reads the same and is shown as 1.0. The start value
  // 18446744073709551616 is one more than a u64 holds, so the JSON reader turns it into a floating
  // point number and it is refused by type.
  const CallCase cases[] = {
      {"check_file", "{}",
       "invalid args `path` for command `check_file`: command check_file missing required key "
       "path"},
      {"check_file", R"({"path":null})",
       "invalid args `path` for command `check_file`: invalid type: null, expected a string"},
      {"check_file", R"({"path":5})",
       "invalid args `path` for command `check_file`: invalid type: integer `5`, expected a "
       "string"},
      {"check_file", R"({"path":"/a.wav","spec":["x"]})",
       "invalid args `spec` for command `check_file`: invalid type: sequence, expected a string"},
      {"me_scan", R"({"confirmed":true})",
       "invalid args `id` for command `me_scan`: command me_scan missing required key id"},
      {"me_scan", R"({"id":-1,"confirmed":true})",
       "invalid args `id` for command `me_scan`: invalid value: integer `-1`, expected u32"},
      {"me_scan", R"({"id":1.5,"confirmed":true})",
       "invalid args `id` for command `me_scan`: invalid type: floating point `1.5`, expected "
       "u32"},
      {"me_scan", R"({"id":1.0,"confirmed":true})",
       "invalid args `id` for command `me_scan`: invalid type: floating point `1.0`, expected "
       "u32"},
      {"me_scan", R"({"id":1e0,"confirmed":true})",
       "invalid args `id` for command `me_scan`: invalid type: floating point `1.0`, expected "
       "u32"},
      {"me_scan", R"({"id":4294967296,"confirmed":true})",
       "invalid args `id` for command `me_scan`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"me_scan", R"({"id":"7","confirmed":true})",
       "invalid args `id` for command `me_scan`: invalid type: string \"7\", expected u32"},
      {"me_scan", R"({"id":7,"confirmed":"yes"})",
       "invalid args `confirmed` for command `me_scan`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"me_prepare", R"({"paths":["a","b"]})",
       "invalid args `paths` for command `me_prepare`: invalid length 2, expected an array of "
       "length 3"},
      {"me_prepare", R"({"paths":["a","b",3]})",
       "invalid args `paths` for command `me_prepare`: invalid type: integer `3`, expected a "
       "string"},
      {"me_audio", R"({"start":18446744073709551616})",
       "invalid args `start` for command `me_audio`: invalid type: floating point "
       "`1.8446744073709552e+19`, expected u64"},
      {"series_measure", R"({"source":"stereo"})",
       "invalid args `source` for command `series_measure`: unknown variant `stereo`, expected one "
       "of `surround`, `atmos-rerender`, `atmos-adm`, `atmos-report`"},
      {"album_table", R"({"referenceIndex":-2})",
       "invalid args `referenceIndex` for command `album_table`: invalid value: integer `-2`, "
       "expected usize"},
      {"album_table", R"({"referenceIndex":2.0})",
       "invalid args `referenceIndex` for command `album_table`: invalid type: floating point "
       "`2.0`, expected usize"},
  };
  ManualRuntime runtime;
  Dispatcher dispatcher(runtime.spawner());
  FakeCommands fakes(dispatcher);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    Replies replies;
    // The call counts as dispatched although its arguments are bad, because the name is known and
    // the arguments are only read inside the body.
    EXPECT_TRUE(dispatcher.dispatch(c.command, parse(c.args), replies.reply()));
    runtime.run_all();
    const auto answers = replies.answers();
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].kind, AnswerKind::error);
    EXPECT_EQ(answers[0].json, json::quote(c.answer));
  }
  EXPECT_TRUE(fakes.ran.empty());
}

TEST(DispatcherArgs, TakesWellFormedArguments) {
  // These are the edges that must still pass: 4294967295 and 18446744073709551615 are the largest
  // u32 and u64, and 0 is a valid id. Unknown keys such as "extra" are ignored, and for an
  // optional argument null means the same as leaving it out.
  const CallCase cases[] = {
      {"check_file", R"({"path":"/a.wav"})", R"("<none>")"},
      {"check_file", R"({"path":"/a.wav","spec":null})", R"("<none>")"},
      {"check_file", R"({"path":"/a.wav","spec":"apple-music","extra":1})", R"("apple-music")"},
      {"me_scan", R"({"id":4294967295,"confirmed":false})", "4294967295"},
      {"me_scan", R"({"id":0,"confirmed":true})", "0"},
      {"me_audio", R"({"start":18446744073709551615})", "18446744073709551615"},
      {"series_measure", R"({"source":"atmos-adm"})", R"("atmos-adm")"},
      {"album_table", "{}", "null"},
      {"album_table", R"({"referenceIndex":null})", "null"},
      {"album_table", R"({"referenceIndex":3})", "3"},
  };
  ManualRuntime runtime;
  Dispatcher dispatcher(runtime.spawner());
  FakeCommands fakes(dispatcher);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    Replies replies;
    dispatcher.dispatch(c.command, parse(c.args), replies.reply());
    runtime.run_all();
    const auto answers = replies.answers();
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].kind, AnswerKind::value);
    EXPECT_EQ(answers[0].json, c.answer);
  }
}

TEST(DispatcherExecution, QuickCommandAnswersOnTheCallingThreadBeforeReturning) {
  ManualRuntime runtime;
  Dispatcher dispatcher(runtime.spawner());
  dispatcher.add("path_is_dir", [](const Args&) { return value_answer(false); });
  Replies replies;
  EXPECT_TRUE(dispatcher.dispatch("path_is_dir", parse(R"({"path":"/"})"), replies.reply()));
  // The answer is checked without run_all, so it can only have come from within the dispatch call.
  EXPECT_EQ(replies.answers().size(), 1U);
  EXPECT_EQ(replies.threads().at(0), std::this_thread::get_id());
  EXPECT_EQ(runtime.pending(), 0U);
}

TEST(DispatcherExecution, BlockingQuickCommandsLeaveAnEventLoopThread) {
  ManualRuntime tasks;
  ManualRuntime offload;
  // The second spawner takes the quick commands that may block, so that they do not hold up an
  // event loop. With one spawner, as for plain, there is nowhere to move them. Separate runtimes
  // show which spawner a command went to.
  Dispatcher window(tasks.spawner(), offload.spawner());
  Dispatcher plain(tasks.spawner());
  // Both dispatchers get the same bodies, so any difference between them comes from the second
  // spawner alone.
  for (Dispatcher* d : {&window, &plain}) {
    d->add("path_is_dir", [](const Args&) { return value_answer(false); });
    d->add("background_clear",
           [](const Args&) -> Answer { throw std::runtime_error("lock broken"); });
  }
  Replies replies;
  window.dispatch("path_is_dir", parse(R"({"path":"/"})"), replies.reply());
  window.dispatch("background_clear", json::Json::object(), replies.reply());
  EXPECT_EQ(replies.answers().size(), 1U);  // path_is_dir only
  EXPECT_EQ(offload.pending(), 1U);
  offload.run_all();
  const auto answers = replies.answers();
  ASSERT_EQ(answers.size(), 2U);
  // Still a quick command's answer, only from another thread.
  EXPECT_EQ(answers[1].json, R"("internal error: lock broken")");
  // Index 1 is the offloaded command, because path_is_dir had already answered at index 0 before
  // the queue was run.
  EXPECT_NE(replies.threads()[1], std::this_thread::get_id());

  // A host without an event loop keeps it on the calling thread.
  plain.dispatch("background_clear", json::Json::object(), replies.reply());
  // The body throws here as well, this time on the calling thread. The third answer shows that
  // dispatch turned the exception into a reply and did not let it out to the caller.
  EXPECT_EQ(replies.answers().size(), 3U);
  // Neither dispatcher used the task runtime: an offloaded quick command goes to the second
  // spawner, not to the first.
  EXPECT_EQ(tasks.pending(), 0U);
}

TEST(DispatcherExecution, TaskCommandAnswersOnlyFromTheRuntime) {
  ManualRuntime runtime;
  Dispatcher dispatcher(runtime.spawner());
  FakeCommands fakes(dispatcher);
  Replies replies;
  // Argument errors of a task command are found inside the task as well.
  EXPECT_TRUE(dispatcher.dispatch("check_file", json::Json::object(), replies.reply()));
  EXPECT_TRUE(dispatcher.dispatch("check_file", parse(R"({"path":"/a.wav"})"), replies.reply()));
  // Nothing may arrive before the runtime runs, not even the refusal of the empty arguments. Both
  // calls wait as tasks, and since they run in the order they were queued, the first answer below
  // is the refusal.
  EXPECT_TRUE(replies.answers().empty());
  EXPECT_EQ(runtime.pending(), 2U);

  runtime.run_all();
  const auto answers = replies.answers();
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers[0].kind, AnswerKind::error);
  EXPECT_EQ(answers[1].json, R"("<none>")");
  for (const auto& thread : replies.threads())
    EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(DispatcherExecution, BodyThatThrowsIsAnsweredOnceInItsCommandsShape) {
  // The text around the exception's message depends on the command: most task commands put "task
  // join: " before it, the two stereo and album measurements "spawn_blocking join: ", and
  // background_set adds "BG_IO: " in front. Three give the bare message, and series_measure drops
  // it and answers "read". The last row is a quick command, whose prefix is "internal error: ".
  const CallCase cases[] = {
      {"check_file", "", "task join: boom"},
      {"export_report", "", "task join: boom"},
      {"ship_execute", "", "task join: boom"},
      {"album_table", "", "task join: boom"},
      {"stereo_measure", "", "spawn_blocking join: boom"},
      {"album_measure", "", "spawn_blocking join: boom"},
      {"background_set", "", "BG_IO: task join: boom"},
      {"series_measure", "", "read"},
      {"series_list_files", "", "boom"},
      {"me_prepare", "", "boom"},
      {"me_audio", "", "boom"},
      {"path_is_dir", "", "internal error: boom"},
  };
  ManualRuntime runtime;
  Dispatcher dispatcher(runtime.spawner());
  for (const auto& c : cases) {
    // The return type has to be written out, because a body that only throws would otherwise be
    // taken to return nothing.
    dispatcher.add(c.command, [](const Args&) -> Answer { throw std::runtime_error("boom"); });
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Replies replies;
    dispatcher.dispatch(c.command, json::Json::object(), replies.reply());
    // A quick command has already answered by now, and running an empty queue does nothing, so one
    // loop serves both kinds.
    runtime.run_all();
    const auto answers = replies.answers();
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].kind, AnswerKind::error);
    EXPECT_EQ(answers[0].json, json::quote(c.answer));
  }
}

TEST(DispatcherExecution, ExceptionThatIsNotAStdExceptionIsDescribed) {
  ManualRuntime runtime;
  Dispatcher dispatcher(runtime.spawner());
  // An int has no message to pass on, so the answer carries a fixed text after the command's usual
  // prefix.
  dispatcher.add("check_file", [](const Args&) -> Answer { throw 42; });
  Replies replies;
  dispatcher.dispatch("check_file", json::Json::object(), replies.reply());
  runtime.run_all();
  ASSERT_EQ(replies.answers().size(), 1U);
  EXPECT_EQ(replies.answers()[0].json, json::quote("task join: unknown exception"));
}

// Wired as the window host wires it: the pool runs the tasks and the quick commands that can
// block, and each answer goes to the page as a bridge reply. A broken invariant inside a body
// ends that command alone; the same commands answer normally afterwards.
TEST(DispatcherExecution, InternalErrorEndsOnlyItsCommandOnTheWindowsPool) {
  // The pool is declared before the dispatcher, whose spawners refer to it, so it is destroyed
  // after it.
  pool::ThreadPool pool(2);
  Dispatcher dispatcher(app::pool_spawner(pool), app::pool_spawner(pool));
  // One body serves all three commands, so the differences between the answers come from how each
  // command is run. The path chooses between a normal answer and a broken invariant.
  const auto body = [](const Args& args) {
    auto path = args.text("path");
    if (!path) return path.error();
    if (*path == "/broken") internal_error("route list holds more than 12 routes");
    return value_answer(*path);
  };
  for (const char* name : {"check_file", "background_clear", "path_is_dir"})
    dispatcher.add(name, body);
  struct Case {
    const char* command;
    const char* path;
    const char* envelope;
  };
  // Each broken call is followed by a good one to the same command, which shows that the failure
  // left the command and the pool usable. The task command puts "task join: " before the error's
  // own "internal error: ", while the quick commands show that prefix once, not twice.
  const Case cases[] = {
      {"check_file", "/broken",
       R"({"err":"task join: internal error: route list holds more than 12 routes"})"},
      {"check_file", "/a.wav", R"({"ok":"/a.wav"})"},
      {"background_clear", "/broken",
       R"({"err":"internal error: route list holds more than 12 routes"})"},
      {"background_clear", "/b", R"({"ok":"/b"})"},
      {"path_is_dir", "/broken",
       R"({"err":"internal error: route list holds more than 12 routes"})"},
      {"path_is_dir", "/c", R"({"ok":"/c"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path);
    Replies replies;
    dispatcher.dispatch(c.command, json::Json{{"path", c.path}}, replies.reply());
    // The answer can come from a pool thread after dispatch has returned, so the test must wait.
    // Waiting also keeps replies alive until the answer has been stored in it.
    ASSERT_TRUE(test::wait_until([&] { return !replies.answers().empty(); }));
    const auto answers = replies.answers();
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(bridge::reply_envelope(answers[0]), c.envelope);
  }
}

TEST(DispatcherExecution, ConcurrentCallsAreEachAnsweredExactlyOnce) {
  pool::ThreadPool pool(8);
  Dispatcher dispatcher(app::pool_spawner(pool));
  dispatcher.add("check_file", [](const Args& args) {
    auto path = args.text("path");
    if (!path) return path.error();
    // Among the calls 0 to 399 every tenth ends in 7, so 40 throw while the others succeed, and
    // both ways of ending are counted under load.
    if (path->ends_with('7')) throw std::runtime_error("unlucky");
    return value_answer(*path);
  });
  constexpr int calls_per_thread = 100;
  constexpr int callers = 4;
  std::mutex mutex;
  std::map<int, int> answers_per_call;
  std::atomic<int> answered = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < callers; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < calls_per_thread; ++i) {
          // Each call gets its own number: caller 3 at step 99 makes 3 * 100 + 99 = 399, so the
          // numbers run from 0 to 399 without repeats.
          const int call = t * calls_per_thread + i;
          json::Json args = {{"path", std::to_string(call)}};
          // The call number is captured by value, because the loop has moved on by the time the
          // answer arrives. The map needs the lock, since several pool threads may answer at once.
          dispatcher.dispatch("check_file", args, [&, call](Answer) {
            const std::lock_guard hold(mutex);
            ++answers_per_call[call];
            ++answered;
          });
        }
      });
    }
  }
  // The callers are joined at the end of the block above, so every call has been made, but answers
  // may still be on their way. The atomic count lets the wait look without taking the lock.
  ASSERT_TRUE(test::wait_until([&] { return answered.load() == callers * calls_per_thread; }));
  const std::lock_guard hold(mutex);
  // The total alone could hide one call answered twice and another not at all. 400 different keys
  // with a count of 1 each rule that out.
  EXPECT_EQ(answers_per_call.size(), std::size_t{callers * calls_per_thread});
  for (const auto& [call, count] : answers_per_call)
    EXPECT_EQ(count, 1) << "call " << call;
}

// The commands of this build, wired through a fake shell port as a host wires them.
class RealCommands : public ::testing::Test {
 protected:
  // The order of these members matters: the shell uses the folder, and the backend uses the shell
  // and the runtime. The backend is therefore built last and destroyed first.
  const test::TempDir temp;
  test::FakeShell shell{temp.path()};
  ManualRuntime runtime;
  const app::Backend backend{shell, runtime.spawner()};
};

TEST_F(RealCommands, PathIsDirFollowsLinksAndAnswersFalseForEverythingElse) {
  std::filesystem::create_directory(temp / "folder");
  temp.write("file.wav", std::string_view("RIFF"));
  std::filesystem::create_directory_symlink(temp / "folder", temp / "link-to-folder");
  std::filesystem::create_symlink(temp / "missing", temp / "broken-link");
  std::filesystem::create_symlink(temp / "file.wav", temp / "link-to-file");

  struct Case {
    std::string path;
    const char* answer;
  };
  // Links are judged by what they lead to, so a link to a folder is true and a link to a file is
  // false. Paths that lead nowhere, and the empty text, are answered with false and not with an
  // error.
  const Case cases[] = {
      {(temp / "folder").string(), "true"},
      {(temp / "folder").string() + "/", "true"},
      {(temp / "link-to-folder").string(), "true"},
      {(temp / "file.wav").string(), "false"},
      {(temp / "link-to-file").string(), "false"},
      {(temp / "broken-link").string(), "false"},
      {(temp / "missing").string(), "false"},
      {"", "false"},
      // The part before the NUL names a folder; the whole text names nothing.
      {(temp / "folder").string() + std::string(1, '\0') + "x", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Replies replies;
    EXPECT_TRUE(
        backend.dispatcher.dispatch("path_is_dir", json::Json{{"path", c.path}}, replies.reply()));
    // No task is run before this check, so the answer must have come during the dispatch call.
    ASSERT_EQ(replies.answers().size(), 1U);
    EXPECT_EQ(replies.answers()[0].kind, AnswerKind::value);
    EXPECT_EQ(replies.answers()[0].json, c.answer);
  }
  EXPECT_EQ(runtime.pending(), 0U);
}

TEST_F(RealCommands, ListSpecsAnswersTheWholeCatalogueAtOnce) {
  Replies replies;
  // Arguments it does not take are ignored.
  backend.dispatcher.dispatch("list_specs", parse(R"({"spec":1})"), replies.reply());
  ASSERT_EQ(replies.answers().size(), 1U);
  EXPECT_EQ(runtime.pending(), 0U);
  const auto rows = json::Json::parse(replies.answers()[0].json);
  ASSERT_EQ(rows.size(), 30U);
  int netflix_rows = 0;
  for (const auto& row : rows) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.items())
      keys.push_back(key);
    const std::vector<std::string> plain = {"id", "name", "note", "group"};
    // Some rows carry a fifth key, which must be the last one. Taking it off lets the comparison
    // below check the four common keys and their order for both kinds of row.
    if (keys.size() == 5) {
      ++netflix_rows;
      EXPECT_EQ(keys.back(), "netflix_accepts_pcm");
      keys.pop_back();
    }
    EXPECT_EQ(keys, plain) << row.dump();
  }
  // Both kinds of row must occur: with none or all of the 30 carrying the extra key, the check in
  // the loop would have tested only one of them.
  EXPECT_GT(netflix_rows, 0);
  EXPECT_LT(netflix_rows, 30);
}

TEST_F(RealCommands, PathIsDirWithoutPathIsAnArgumentError) {
  Replies replies;
  // The path is given but has the wrong type. The refusal has the same wording as for a task
  // command, yet it is there without running the runtime.
  backend.dispatcher.dispatch("path_is_dir", parse(R"({"path":false})"), replies.reply());
  ASSERT_EQ(replies.answers().size(), 1U);
  EXPECT_EQ(replies.answers()[0].json,
            json::quote("invalid args `path` for command `path_is_dir`: invalid type: boolean "
                        "`false`, expected a string"));
}

}  // namespace
}  // namespace quelt::dispatch
