// quelt-qc-gui as a program: its exit statuses and output lines under --invoke and --serve,
// and the start-up failure path.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/cli.hpp"
#include "dispatch/dispatcher.hpp"
#include "invoke/invoke.hpp"
#include "json/json.hpp"
#include "memory/memory.hpp"
#include "startup/startup.hpp"
#include "support/programs.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/wave_builder.hpp"

// Starts the built program as a child process and checks what its caller can observe: exit status,
// both output streams, the reports it writes and its HTTP answers. The Program class owns the
// child and its pipes, and the tests build on it. A --serve test first reads the URL line to learn
// the port and token, talks to the host over HTTP, then signals it and waits for the end. An
// --invoke test goes straight to wait(), which also collects the output, so out() and err() are
// read after it. A few tests call the invoke and startup functions inside the test process
// instead.
extern char** environ;

namespace quelt {
namespace {

// A running quelt-qc-gui with its standard output and error on pipes.
class Program {
 public:
  // `without` names environment variables the program does not get; `with` adds NAME=VALUE
  // entries in place of inherited ones of the same name.
  explicit Program(std::vector<std::string> args, std::vector<std::string> without = {},
                   std::vector<std::string> with = {}) {
    // An entry such as TMPDIR=/x puts TMPDIR on the removal list, so the inherited value is
    // dropped and the child does not see the name twice.
    for (const auto& entry : with)
      without.push_back(entry.substr(0, entry.find('=')));
    // The path becomes argv[0] and is also what posix_spawn runs; there is no PATH search.
    args.insert(args.begin(), QUELT_GUI_PATH);
    std::array<int, 2> out{};
    std::array<int, 2> err{};
    // Close-on-exec keeps the original pipe ends out of the child. The copies made by dup2 do not
    // carry the flag, so the child keeps just its standard output and error.
    if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not be changed or moved until
    // posix_spawn has returned. The entries of `with` are used the same way below.
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      // Whole names are compared, so removing DISPLAY leaves WAYLAND_DISPLAY alone.
      const auto name = text.substr(0, text.find('='));
      if (std::ranges::find(without, name) == without.end()) env.push_back(*entry);
    }
    for (auto& entry : with)
      env.push_back(entry.data());
    env.push_back(nullptr);
    // posix_spawn returns an error number rather than -1, hence the test against 0.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) {
      throw std::runtime_error("spawn failed");
    }
    // The write ends are closed in the parent next. While one stayed open here, a read would never
    // meet the end of the stream and wait() would block after the program had ended.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  // The destructor kills the child and closes its pipes, so a second owner would do both twice.
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    // A program already waited for has pid_ at -1 and is left out: kill() takes -1 to mean every
    // process the caller may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      // A killed child remains a zombie until it is waited for.
      wait();
    }
    ::close(out_);
    ::close(err_);
  }

  // The next line of standard output, waiting at most 20 s for it.
  std::string read_line() {
    // One read can bring several lines or part of one, so text is gathered in out_text_ and a line
    // already there is returned without touching the pipe.
    while (out_text_.find('\n') == std::string::npos) {
      pollfd ready{.fd = out_, .events = POLLIN, .revents = 0};
      // A timeout gives an empty string and keeps a partial line buffered for a later call.
      if (::poll(&ready, 1, 20000) <= 0) return {};
      // At the end of the stream the loop stops, and an unfinished last line is returned as it is.
      if (!read_some(out_, out_text_)) break;
    }
    const auto end = out_text_.find('\n');
    std::string line = out_text_.substr(0, end);
    // With "a\nb" buffered, end is 1, the line is "a" and two characters go, leaving "b". Without
    // a newline everything is erased.
    out_text_.erase(0, end == std::string::npos ? end : end + 1);
    return line;
  }

  // Call this only before wait() or a successful wait_for(), since both set pid_ to -1, which
  // kill() does not read as a single process.
  void signal(int number) const { ::kill(pid_, number); }

  // Waits for the end; returns the exit status (-1 when killed by a signal).
  int wait() {
    // Output is drained before waitpid because a program that fills a pipe blocks in its write and
    // would never reach its end.
    while (read_some(out_, out_text_)) {
    }
    while (read_some(err_, err_text_)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The number may be given to another process once the child is reaped, so it is forgotten here
    // and the destructor will not signal it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The exit status once the program ends within `limit`; none while it still runs.
  std::optional<int> wait_for(std::chrono::steady_clock::duration limit) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and reaps it once it has ended. The
    // pipes are not read here, so out() and err() gain nothing from this call. On a timeout pid_
    // is kept, and the destructor still kills the program.
    if (!test::wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, limit)) {
      return std::nullopt;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Whether one of the program's threads is inside an open() that has not returned, such as the
  // open of a FIFO that waits for its writer.
  bool has_thread_in_open() const {
    // Linux lists one folder per thread here. If the process is gone, the error code makes the
    // loop empty and the answer is false.
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      long number = -1;
      // The file begins with the number of the system call the thread is blocked in. For a thread
      // that is running it holds a word instead, the extraction fails and the thread is passed
      // over.
      if (std::ifstream(task.path() / "syscall") >> number && number == SYS_openat) return true;
    }
    return false;
  }

  // Lines already returned by read_line() are no longer part of this text.
  const std::string& out() const { return out_text_; }
  // Filled by wait() alone, so it is empty before that call.
  const std::string& err() const { return err_text_; }

 private:
  // Blocks until there is data. False means the end of the stream or a failed read, and both end
  // the draining loops.
  static bool read_some(int fd, std::string& into) {
    std::array<char, 4096> buffer{};
    const auto got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) return false;
    into.append(buffer.data(), static_cast<std::size_t>(got));
    return true;
  }

  // Positive from a successful spawn until the child has been waited for, otherwise -1.
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
};

// A command's answer goes to standard output with status 0, and its error goes to standard error
// as a JSON string with status 1. Arguments that are not an object give status 2 and a plain
// message.
TEST(GuiInvoke, PrintsTheAnswerOrTheErrorWithItsStatus) {
  const test::TempDir temp;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  };
  // Building the argument through the JSON library escapes whatever characters the folder's path
  // contains.
  const std::string folder = json::Json{{"path", temp.path().string()}}.dump();
  const Case cases[] = {
      {{"--invoke", "path_is_dir", folder}, 0, "true\n", ""},
      {{"--invoke", "path_is_dir", R"({"path":"/no/such/folder"})"}, 0, "false\n", ""},
      {{"--invoke", "path_is_dir"},
       1,
       "",
       "\"invalid args `path` for command `path_is_dir`: command path_is_dir missing required key "
       "path\"\n"},
      {{"--invoke", "check_files", "{}"}, 1, "", "\"Command check_files not found\"\n"},
      {{"--invoke", "path_is_dir", "[]"},
       2,
       "",
       "quelt-qc-gui: the arguments must be one JSON object\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Program program(c.args);
    EXPECT_EQ(program.wait(), c.status);
    EXPECT_EQ(program.out(), c.out);
    EXPECT_EQ(program.err(), c.err);
  }
  Program specs({"--invoke", "list_specs"});
  EXPECT_EQ(specs.wait(), 0);
  // The raw text is compared because parsing would not show that id is written as the first key.
  EXPECT_TRUE(specs.out().starts_with(R"([{"id":")")) << specs.out();
  EXPECT_EQ(json::Json::parse(specs.out()).size(), 30U);
}

// Runs in the test process, with a dispatcher that executes each task at once on the calling
// thread. The bytes ff d8 00 encode to "/9gA" and the lone 01 to "AQ==", which gives the expected
// text.
TEST(GuiInvoke, PrintsBytesAsBase64) {
  dispatch::Dispatcher dispatcher([](std::function<void()> task) { task(); });
  dispatcher.add("background_get", [](const dispatch::Args&) {
    return dispatch::bytes_answer({0xff, 0xd8, 0, 1});
  });
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(invoke::run(dispatcher, "background_get", "{}", out, err), 0);
  EXPECT_EQ(out.str(), "{\"bytes\":\"/9gAAQ==\"}\n");
  EXPECT_EQ(err.str(), "");
}

// A one-second stereo tone whose name needs escaping in HTML.
std::filesystem::path write_stereo_master(const test::TempDir& temp) {
  // 48000 samples at 48000 Hz make the 1.0 s that the report is expected to show.
  const auto tone = test::sine(997, -20, 48000, 48000);
  const std::vector<std::vector<double>> channels = {tone, tone};
  const auto samples = test::interleave(channels);
  return test::pcm_wave(test::SampleFormat::int24, 2, 48000, samples)
      .write(temp / R"(Mix <v2> & "final".wav)");
}

// What a written report must show of the tone and how its name must read.
void expect_stereo_report(const std::filesystem::path& report) {
  // The master's .wav ending is dropped and the rest of its name is kept unescaped, since only the
  // page needs escaping.
  EXPECT_EQ(report.filename(), R"(quelt-qc-Mix <v2> & "final".html)");
  const auto html = test::read_text(report);
  // In the heading the angle brackets and the ampersand are escaped while the quotation marks stay
  // as they are, because element text does not need them escaped.
  for (const char* fact :
       {R"(<h2><span class="badge )", R"(</span>Mix &lt;v2&gt; &amp; "final".wav</h2>)",
        "<p class=\"notmaster\">", "<td>2</td>", "<td>48000 Hz</td>", "<td>1.0 s</td>",
        "chna=no · axml=no · dbmd=no", "<h3>QC · "}) {
    EXPECT_NE(html.find(fact), std::string::npos) << fact;
  }
  // The heading check covers one place; this one shows that the raw name is not used as markup
  // anywhere else in the page.
  EXPECT_EQ(html.find("<v2>"), std::string::npos);
}

TEST(GuiInvoke, ChecksAFileAndExportsItsReport) {
  const test::TempDir temp;
  const auto master = write_stereo_master(temp);
  // Points the program's temporary folder at the test's own, which is where the exported report is
  // then expected.
  const std::string tmpdir = "TMPDIR=" + temp.path().string();
  const std::string args = json::Json{{"path", master.string()}, {"spec", "apple-music"}}.dump();

  Program check({"--invoke", "check_file", args});
  // An assertion rather than an expectation: after a failure there would be no record to parse,
  // and the error text explains why.
  ASSERT_EQ(check.wait(), 0) << check.err();
  const auto record = json::Json::parse(check.out());
  EXPECT_EQ(record["probe"]["path"], master.string());
  EXPECT_EQ(record["probe"]["channels"], 2);
  EXPECT_EQ(record["loudness"]["basis"], "source-bed");
  EXPECT_EQ(record["report"]["spec_id"], "apple-music");

  Program exported({"--invoke", "export_report", args}, {}, {tmpdir});
  ASSERT_EQ(exported.wait(), 0) << exported.err();
  const auto path = json::Json::parse(exported.out()).get<std::string>();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), temp.path());
  expect_stereo_report(path);

  Program unknown({"--invoke", "export_report",
                   json::Json{{"path", master.string()}, {"spec", "nope"}}.dump()});
  EXPECT_EQ(unknown.wait(), 1);
  EXPECT_EQ(unknown.err(), "\"unknown spec 'nope'\"\n");
  Program missing({"--invoke", "check_file", R"({"path":"/no/such/file.wav"})"});
  EXPECT_EQ(missing.wait(), 1);
  // Only the system's part of the message is checked, so the wording around it is free to change.
  EXPECT_NE(missing.err().find("No such file or directory"), std::string::npos) << missing.err();
}

// However many threads allocate, the allocator keeps to its capped arenas: a folder run checks
// its eight masters side by side, each on a worker thread of its own.
TEST(GuiInvoke, KeepsTheAllocatorToItsCappedArenas) {
  const test::TempDir temp;
  const auto report = temp / "arenas.txt";
  // Holds the environment entries that make the program write its arena count to the report, or
  // nothing where arenas cannot be counted.
  const auto counting = test::arena_report(report);
  if (!counting) GTEST_SKIP() << "the sanitizer's allocator has no arenas to count";
  const auto folder = temp / "day";
  std::filesystem::create_directory(folder);
  const auto master = write_stereo_master(temp);
  for (int i = 0; i < 8; ++i)
    std::filesystem::copy_file(master, folder / ("master " + std::to_string(i) + ".wav"));

  Program run({"--invoke", "batch_dir", json::Json{{"dir", folder.string()}}.dump()}, {},
              *counting);
  ASSERT_EQ(run.wait(), 0) << run.err();
  EXPECT_EQ(json::Json::parse(run.out()).size(), 8U);
  const int arenas = std::stoi(test::read_text(report));
  // The lower bound rejects a count of 0, which would satisfy the cap without showing anything.
  EXPECT_GE(arenas, 1);
  EXPECT_LE(arenas, memory::allocator_arenas);
}

TEST(GuiInvoke, MeasuresAStereoMasterAndExportsItsStereoReport) {
  const test::TempDir temp;
  const auto master = write_stereo_master(temp);
  const std::string args = json::Json{{"path", master.string()}}.dump();

  Program measure({"--invoke", "stereo_measure", args});
  ASSERT_EQ(measure.wait(), 0) << measure.err();
  const auto record = json::Json::parse(measure.out());
  EXPECT_EQ(record["file_name"], R"(Mix <v2> & "final".wav)");
  EXPECT_EQ(record["platforms"].size(), 8U);

  Program exported({"--invoke", "export_stereo_report", args}, {},
                   {"TMPDIR=" + temp.path().string()});
  ASSERT_EQ(exported.wait(), 0) << exported.err();
  const std::filesystem::path report = json::Json::parse(exported.out()).get<std::string>();
  EXPECT_EQ(report, temp / R"(quelt-qc-stereo-Mix <v2> & "final".html)");
  const auto html = test::read_text(report);
  EXPECT_NE(html.find(R"(<h2>Mix &lt;v2&gt; &amp; "final".wav</h2>)"), std::string::npos);
  EXPECT_EQ(html.find("<v2>"), std::string::npos);

  // The expected message names the extension and not a missing file, so the format is judged by
  // the name before the file is opened.
  Program refused({"--invoke", "stereo_measure", R"({"path":"/masters/mix.aiff"})"});
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_EQ(refused.err(),
            "\"Stereo mode reads WAV, BWF or W64 files only (this file is .aiff).\"\n");
}

TEST(GuiCommandLine, RefusesUnknownOptionsWithUsage) {
  // The first case has a known option with a value that is not a number, the second an option the
  // program does not have.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--serve", "--port", "http"}, {"--version"}}) {
    Program program(args);
    EXPECT_EQ(program.wait(), 2);
    EXPECT_TRUE(program.out().empty());
    EXPECT_NE(program.err().find("usage: quelt-qc-gui"), std::string::npos);
  }
}

TEST(GuiCommandLine, HelpPrintsTheUsageAndSucceeds) {
  for (const char* asked : {"--help", "-h"}) {
    SCOPED_TRACE(asked);
    Program program({asked});
    EXPECT_EQ(program.wait(), 0);
    // Help that was asked for goes to standard output, whereas the usage shown after a mistake
    // goes to standard error.
    EXPECT_EQ(program.out(), cli::usage);
    EXPECT_EQ(program.err(), "");
  }
}

TEST(GuiWindow, WithoutADisplayEndsWithStatus101AndPointsToServe) {
  // Both variables are removed so that the outcome is the same on a desktop machine as on one
  // without a display.
  Program program({}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(program.wait(), 101);
  EXPECT_EQ(program.out(), "");
  EXPECT_EQ(program.err(),
            "error while running QUELT QC: there is no display to open the window on (neither "
            "DISPLAY nor WAYLAND_DISPLAY is set); start it with --serve to use QUELT QC in a "
            "browser instead\n");
}

TEST(GuiServe, PrintsOneUrlLineAndAnswersThroughIt) {
  const test::TempDir temp;
  // Port 0 lets the system choose a free port, so the tests do not compete for a fixed one. The
  // real number is then read from the URL.
  Program program({"--serve", "--port", "0", "--test-shell"});
  const std::string url = program.read_line();
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_TRUE(url.starts_with(prefix)) << url << program.err();
  const auto fragment = url.find("/#token=");
  ASSERT_NE(fragment, std::string::npos);
  const int port = std::stoi(url.substr(prefix.size(), fragment - prefix.size()));
  // The marker "/#token=" is 8 characters long and the token is all that follows it.
  const std::string token = url.substr(fragment + 8);
  EXPECT_EQ(token.size(), 43U);

  httplib::Client client("127.0.0.1", port);
  auto res = client.Post("/ipc/path_is_dir", httplib::Headers{{"X-Quelt-Token", token}},
                         json::Json{{"path", temp.path().string()}}.dump(), "application/json");
  // The result is empty when the request itself failed, so it is asserted before the status is
  // read.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "true");
  // The same route without the token header must be refused.
  res = client.Post("/ipc/path_is_dir", R"({"path":"/"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  // The page itself loads without the token: a browser does not send a URL's fragment to the
  // server, so the first request cannot carry it.
  res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
  // read_line() has already taken the URL line out of the text, so anything left would be extra
  // output.
  EXPECT_EQ(program.out(), "") << "nothing after the URL line";
}

TEST(GuiServe, ChecksAndExportsThroughHttp) {
  const test::TempDir temp;
  const auto master = write_stereo_master(temp);
  // A folder apart from the master's shows that the report follows TMPDIR and is not placed beside
  // its source.
  const auto reports = temp / "reports";
  std::filesystem::create_directory(reports);
  Program program({"--serve", "--port", "0"}, {}, {"TMPDIR=" + reports.string()});
  const std::string url = program.read_line();
  const auto fragment = url.find("/#token=");
  ASSERT_NE(fragment, std::string::npos) << url << program.err();
  const int port = std::stoi(url.substr(17, fragment - 17));
  const httplib::Headers token{{"X-Quelt-Token", url.substr(fragment + 8)}};
  httplib::Client client("127.0.0.1", port);
  // The answer comes only after the whole file has been checked, so the client is given 60 s to
  // wait for it.
  client.set_read_timeout(60, 0);
  const std::string args = json::Json{{"path", master.string()}, {"spec", "apple-music"}}.dump();

  auto res = client.Post("/ipc/check_file", token, args, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  const auto record = json::Json::parse(res->body);
  EXPECT_EQ(record["probe"]["channels"], 2);
  EXPECT_EQ(record["report"]["spec_name"].get<std::string>().empty(), false);

  res = client.Post("/ipc/export_report", token, args, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  const auto path = json::Json::parse(res->body).get<std::string>();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), reports);
  expect_stereo_report(path);

  // The answer concerns the spec and not the absent file, so the spec is looked up first. The body
  // has no newline, unlike the line printed by --invoke.
  res = client.Post("/ipc/check_file", token, R"({"path":"/a.wav","spec":"nope"})",
                    "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, "\"unknown spec 'nope'\"");

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
  EXPECT_EQ(program.out(), "") << "nothing after the URL line";
}

// A stop signal ends the host promptly even with an event stream open and a command that will
// not finish on its own (a check of a FIFO nobody writes to waits for a writer).
TEST(GuiServe, StopSignalEndsTheHostWithAStreamAndACommandInFlight) {
  for (const int stop : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop);
    const test::TempDir temp;
    const auto fifo = temp / "never.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Program program({"--serve", "--port", "0", "--test-shell"});
    const std::string url = program.read_line();
    const auto fragment = url.find("/#token=");
    ASSERT_NE(fragment, std::string::npos) << url << program.err();
    const int port = std::stoi(url.substr(17, fragment - 17));
    const std::string token = url.substr(fragment + 8);

    // Set on the client's thread and polled on the test's, hence atomic.
    std::atomic<bool> stream_open = false;
    std::thread events([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(30, 0);
      client.Get("/events", httplib::Headers{{"X-Quelt-Token", token}},
                 [&](const char*, std::size_t) {
                   // Returning true tells the client to keep reading, which holds the stream open
                   // until the host ends it.
                   stream_open = true;
                   return true;
                 });
    });
    std::atomic<bool> answered = false;
    std::thread command([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(30, 0);
      client.Post("/ipc/check_file", httplib::Headers{{"X-Quelt-Token", token}},
                  json::Json{{"path", fifo.string()}}.dump(), "application/json");
      answered = true;
    });
    // A menu click reaches the stream once it is open; the command stays waiting for a writer.
    httplib::Client test_routes("127.0.0.1", port);
    // The click is repeated because one sent before the stream is connected may reach no listener.
    EXPECT_TRUE(test::wait_until([&] {
      test_routes.Post("/__test/menu-click", httplib::Headers{{"X-Quelt-Token", token}},
                       R"({"id":"about"})", "application/json");
      return stream_open.load();
    }));
    // Seeing the thread blocked in its open proves that the command is under way before the
    // signal. Otherwise the host might stop with nothing in flight and the test would prove
    // little.
    EXPECT_TRUE(test::wait_until([&] { return program.has_thread_in_open(); }))
        << "the command never reached the FIFO";
    EXPECT_FALSE(answered.load()) << "the command is still in flight";

    program.signal(stop);
    // A bounded wait turns a host that hangs into a failed test, where wait() would block along
    // with it.
    const auto ended = program.wait_for(test::load_deadline);
    ASSERT_TRUE(ended.has_value()) << "still running long after the signal";
    EXPECT_EQ(*ended, 0);
    httplib::Client probe("127.0.0.1", port);
    EXPECT_FALSE(probe.Get("/")) << "the port is closed";
    // Both requests return once the host is gone and their connections close. The threads use this
    // round's variables by reference, so they have to be joined before the round ends.
    events.join();
    command.join();
  }
}

TEST(GuiServe, BusyPortEndsWithStatus101) {
  // This socket binds to port 0, so the system picks a free port, and listening on it makes the
  // program's own attempt fail.
  const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(busy, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  // The chosen port is known only after bind, and it comes back in network byte order, hence ntohs
  // below.
  ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  Program program({"--serve", "--port", port});
  EXPECT_EQ(program.wait(), 101);
  EXPECT_EQ(program.out(), "");
  // 98 is the number Linux gives to "address in use", so this text is tied to that platform.
  EXPECT_EQ(program.err(), "error while running QUELT QC: cannot listen on 127.0.0.1:" + port +
                               ": Address already in use (os error 98)\n");
  ::close(busy);
}

TEST(GuiStartupDeathTest, ContextBuilderThatThrowsEndsWithStatus101) {
  // The threadsafe style runs the test program afresh for the child instead of only forking it,
  // which matters when threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(startup::run_context_builder(
                  []() -> startup::AppConfig { throw std::runtime_error("bad version"); }),
              ::testing::ExitedWithCode(101),
              "quelt-qc-gui: the generated context panicked during creation: bad version");
}

TEST(GuiStartup, BuildsTheConfigurationOnItsOwnThread) {
  // The builder's return value has to come back to the caller across the thread, and the fields
  // checked below show that it does.
  const auto config = startup::run_context_builder([] { return startup::build_app_config({}); });
  EXPECT_EQ(config.package.product_name, "QUELT QC");
  EXPECT_EQ(config.package.package_name, "quelt-qc-gui");
  EXPECT_EQ(config.package.version, "1.0.15");
}

// The page of the development server gets every command of the window: its origin is this
// machine under one of its three names, on any port.
TEST(GuiStartup, ReadsTheDevelopmentServerOfADevelopmentBuildOnThisMachineOnly) {
  // Each pair holds a URL and the origin kept from it. An empty URL means no development server,
  // and a single closing slash is dropped.
  const std::pair<const char*, const char*> read[] = {
      {"", ""},
      {"http://localhost:1421", "http://localhost:1421"},
      {"http://127.0.0.1:1421/", "http://127.0.0.1:1421"},
      {"http://[::1]:5173", "http://[::1]:5173"},
      {"http://localhost:65535", "http://localhost:65535"},
  };
  for (const auto& [url, origin] : read)
    EXPECT_EQ(startup::build_app_config({}, url).dev_server, origin) << url;
  // Gives the message of the exception, or "accepted" when none is thrown, so a URL wrongly let
  // through shows up as a plain text difference.
  const auto refusal = [](const char* url) {
    try {
      startup::build_app_config({}, url);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  // These fail on form: a missing or different scheme, no port, port 0 or one above 65535, a
  // space, a path, an empty or unclosed host, or a user name.
  for (const char* url :
       {"localhost:1421", "https://localhost:1421", "http://localhost", "http://localhost:0",
        "http://localhost:99999", "http://local host:1421", "http://localhost:1421/index.html",
        "http://:1421", "http://[]:1421", "http://[::1:1421", "http://user@localhost:1421"}) {
    EXPECT_EQ(refusal(url),
              "the development server " + std::string(url) + " is not an http://HOST:PORT URL");
  }
  for (const char* url :
       {"http://example.com:1421", "http://192.168.1.20:1421", "http://localhost.example.com:1421",
        "http://127.0.0.2:1421", "http://0.0.0.0:1421", "http://[::2]:1421",
        "http://LOCALHOST:1421", "http://[0:0:0:0:0:0:0:1]:1421"}) {
    EXPECT_EQ(refusal(url), "the development server " + std::string(url) +
                                " is not on this machine: its host must be localhost, 127.0.0.1 "
                                "or [::1]");
  }
}

}  // namespace
}  // namespace quelt
