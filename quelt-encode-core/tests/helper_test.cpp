/*
 * Checks how the capture helper is found, asked for its devices, run for a capture and stopped,
 * and how a chosen encoded file is vetted beforehand. Most runs start a fake helper, which takes
 * its behaviour from an environment variable when listing devices and from the device uid when
 * capturing; `run_fake` wraps the latter and collects the lines passed to the callback. Errors are
 * compared as full texts where these are fixed, because the wording is what a user gets to read.
 * The cancel and stall tests also look at the processes left behind, which the fake names in a
 * `.pid` file beside the capture.
 */
#include "encode/helper/helper.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "encode/helper/output.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace quelt::encode::helper {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// The build supplies the path of the fake helper as a macro.
const fsys::path fake_helper = QUELT_FAKE_PLAYTAP;

// Builds the expected text of failures that end in a pointer to the set-up instructions. Expected
// texts written without it check that the pointer is absent.
std::string see(std::string_view text) {
  return std::string(text) + ". See " + std::string(setup_hint);
}

// An executable file named quelt-playtap in `folder`.
fsys::path put_helper(const fsys::path& folder) {
  fsys::create_directories(folder);
  const auto path = folder / "quelt-playtap";
  // The temporary stream is flushed and closed at the end of this statement, so the script is
  // complete before its mode changes. The lookup accepts only executable files, hence 0755.
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(HelperFind, LooksBesideTheProgramThenTheVariableThenPath) {
  const test::TempDir temp;
  const auto beside = put_helper(temp / "bin");
  const auto first = put_helper(temp / "second");
  const auto variable = put_helper(temp / "var");
  fsys::create_directories(temp / "empty");
  // No program file is created at either path. Only the folder part matters to the lookup: `bin`
  // holds a helper and `empty` does not.
  const auto exe = temp / "bin" / "quelt-qc-gui";
  const auto elsewhere = temp / "empty" / "quelt-qc-gui";
  // The first folder has no helper, so the search must go on to the second. The colon at the end
  // adds an empty entry.
  const std::string path_with_second =
      (temp / "empty").string() + ":" + (temp / "second").string() + ":";

  struct Case {
    const char* name;
    PlaytapLookup lookup;
    std::string expected;  // a path, or the error text
  };
  const std::string not_found = fmt::format(
      "quelt-playtap not found (looked next to quelt-qc, then $QUELT_PLAYTAP, then $PATH). The "
      "capture cannot be skipped \u2014 without it there is nothing to compare. See {}",
      setup_hint);
  const auto not_executable = [](const std::string& value) {
    return see("QUELT_PLAYTAP is set to " + value + ", which is not an executable file");
  };
  // The cases take away one source after another, to show the order of precedence. A variable that
  // is set but unusable is an error of its own and does not fall through to PATH, although
  // `second` would have a helper to offer.
  const Case cases[] = {
      {"beside the program wins", {exe, variable.string(), path_with_second}, beside.string()},
      {"the variable", {elsewhere, variable.string(), path_with_second}, variable.string()},
      {"an empty variable", {elsewhere, "", path_with_second}, not_executable("")},
      {"a folder in the variable",
       {elsewhere, (temp / "var").string(), path_with_second},
       not_executable((temp / "var").string())},
      {"PATH, second folder", {elsewhere, std::nullopt, path_with_second}, first.string()},
      {"nothing set", {elsewhere, std::nullopt, std::nullopt}, not_found},
      {"no program path", {std::nullopt, std::nullopt, std::nullopt}, not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = find_playtap(c.lookup);
    // Path and error text go through one comparison, so a result of the wrong kind shows up in the
    // failure message.
    EXPECT_EQ(found ? found->string() : found.error().text(), c.expected);
  }
}

// An empty PATH entry means the current folder, a relative one a folder under it: neither is
// searched, so a helper in wherever the program was started is never run.
TEST(HelperFind, SkipsEmptyAndRelativePathEntries) {
  const test::TempDir temp;
  put_helper(temp / "rel");
  // The current folder belongs to the whole process. It is put back before the first assertion,
  // because a failing ASSERT leaves the test at once and later tests would start in the temporary
  // folder.
  const auto saved = fsys::current_path();
  fsys::current_path(temp.path());
  put_helper(temp.path());
  // The value holds empty entries at both ends and the relative `rel`. The current folder and
  // `rel` each contain a helper, so searching either by mistake would find one and fail the test.
  const auto found =
      find_playtap({.executable = std::nullopt, .path_variable = std::string("::rel:")});
  fsys::current_path(saved);
  ASSERT_FALSE(found.has_value()) << found->string();
  EXPECT_TRUE(found.error().text().starts_with("quelt-playtap not found")) << found.error().text();
}

TEST(HelperDevices, ReadsTheDeviceLines) {
  struct Case {
    const char* line;
    std::vector<PlaytapDevice> expected;
  };
  // A line counts when its uid is not empty and its third field is `out=` with a number that fits.
  // The name may be empty, further fields and a carriage return are ignored, and the last line
  // needs no newline. A line that does not qualify is dropped without an error.
  const Case cases[] = {
      {"uid\tname\tout=16\n", {{"uid", "name", 16}}},
      {"uid\tname\tout=+16\n", {{"uid", "name", 16}}},
      {"uid\tname\tout=\n", {}},
      {"uid\tname\tout=-1\n", {}},
      {"uid\tname\tin=2\n", {}},
      {"uid\tname\n", {}},
      {"\tname\tout=2\n", {}},
      {"uid\t\tout=2\n", {{"uid", "", 2}}},
      {"uid\tname\tout=2\r\n", {{"uid", "name", 2}}},
      {"uid\tname\tout=2\textra\n", {{"uid", "name", 2}}},
      {"uid\tname\tout=99999999999999999999\n", {}},
      {"a\tA\tout=12\nb\tB\tout=2", {{"a", "A", 12}, {"b", "B", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_device_lines(c.line), c.expected);
  }
  EXPECT_EQ(devices_json({{"u", "N", 12}}), R"([{"uid":"u","name":"N","out_channels":12}])");
}

TEST(HelperDevices, ListsWhatTheHelperPrintsOrWhyItFailed) {
  ::setenv("FAKE_PLAYTAP_LIST", "ok", 1);
  // The fake inherits the variable set above through its environment, so it has to be set before
  // each call and is removed after the last.
  const auto listed = list_devices_at(fake_helper);
  ASSERT_TRUE(listed.has_value()) << listed.error().text();
  const std::vector<PlaytapDevice> expected = {{"null-7.1.4", "Null output 7.1.4 (no sound)", 12},
                                               {"null-stereo", "Null output stereo", 2}};
  EXPECT_EQ(*listed, expected);

  ::setenv("FAKE_PLAYTAP_LIST", "fail", 1);
  const auto failed = list_devices_at(fake_helper);
  ASSERT_FALSE(failed.has_value());
  // The exit code is followed by the helper's own words, so that the reason reaches the user.
  EXPECT_EQ(failed.error().text(), "quelt-playtap --list-devices exited 5: no audio server");

  // A helper that never answers is killed at the limit, also one that closed its output.
  for (const char* mode : {"hang", "closed"}) {
    SCOPED_TRACE(mode);
    ::setenv("FAKE_PLAYTAP_LIST", mode, 1);
    const auto hung = list_devices_at(fake_helper, 300ms);
    ASSERT_FALSE(hung.has_value());
    // The limit is shown in whole seconds, so 300 ms reads as 0 s. The -1 stands in for the exit
    // code that a killed process does not have.
    EXPECT_EQ(hung.error().text(), "quelt-playtap --list-devices exited -1: no answer within 0 s");
  }
  ::unsetenv("FAKE_PLAYTAP_LIST");

  // A helper that cannot be started has no exit code to report, so the error gives the command and
  // the system's reason.
  const auto missing = list_devices_at("/nonexistent/quelt-playtap");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(
      missing.error().text(),
      "run /nonexistent/quelt-playtap --list-devices: No such file or directory (os error 2)");
}

// poll refuses more descriptors than the process may open (EINVAL): with the limit at one, the
// wait on two streams fails. Run in a child process of its own, so that the limit stays there.
TEST(HelperReadBothDeathTest, AFailedWaitIsAnErrorWithTheSystemText) {
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  ASSERT_EQ(::pipe2(out.data(), O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err.data(), O_CLOEXEC), 0);
  fs::File out_read(out[0]);
  fs::File err_read(err[0]);
  // The write ends stay open and unused. Were they closed, the read ends would report end of file
  // at once, and `read_both` could finish without the failure wanted here.
  const fs::File out_write(out[1]);
  const fs::File err_write(err[1]);
  const auto wait_with_one_descriptor = [&] {
    // The error text is formatted once before the limit: a sanitizer's first check of a type
    // opens a pipe, which the limit would refuse. The limit is lifted before the child ends.
    static_cast<void>(Error::from_errno(EINVAL).with_context("warm up").text());
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    rlimit one = limit;
    // Only the soft limit is lowered, so it can be raised again without privileges. Descriptors
    // that are already open keep working; the limit counts against new ones and against the size
    // of a poll.
    one.rlim_cur = 1;
    ::setrlimit(RLIMIT_NOFILE, &one);
    std::string out_text;
    std::string err_text;
    // The deadline of 30 s only bounds the test, in case the wait does not fail as expected.
    const auto read =
        read_both(out_read, err_read, out_text, err_text, std::chrono::steady_clock::now() + 30s);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // The text goes to standard error because that is what the death test matches. Exit code 0
    // means that the expected error came, 1 that the read succeeded.
    std::fputs(read ? "no error\n" : (read.error().text() + "\n").c_str(), stderr);
    std::exit(read ? 1 : 0);
  };
  EXPECT_EXIT(wait_with_one_descriptor(), ::testing::ExitedWithCode(0),
              "^wait for the helper's output: Invalid argument \\(os error 22\\)\n$");
}

TEST(HelperProgress, ReadsOnlyProgressLines) {
  using Pair = std::optional<std::pair<double, double>>;
  struct Case {
    const char* line;
    Pair expected;
  };
  // The word must open the line and be followed by a space, and exactly two numbers must stand
  // around one slash. Blanks around the numbers are allowed, as are a plus sign and an exponent:
  // `1e1/+2` gives 10 and 2. Anything left over, as in `1/2/3`, rejects the line.
  const Case cases[] = {
      {"PROGRESS 1.5/2.5", std::pair{1.5, 2.5}}, {"PROGRESS  1.5 / 2.5 ", std::pair{1.5, 2.5}},
      {"PROGRESS 1e1/+2", std::pair{10.0, 2.0}}, {"PROGRESS 1.5", std::nullopt},
      {"PROGRESS 1.5/x", std::nullopt},          {"PROGRESS1.5/2.5", std::nullopt},
      {"PROGRESS 1/2/3", std::nullopt},          {"PROGRESS /2", std::nullopt},
      {"playtap: PROGRESS 1/2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_progress(c.line), c.expected);
  }
  // Infinity and NaN pass the parser, so whoever uses the pair must be ready for them. NaN does
  // not equal itself and could not be checked by the comparison in the table.
  const auto inf = parse_progress("PROGRESS 1/inf");
  ASSERT_TRUE(inf.has_value());
  EXPECT_TRUE(std::isinf(inf->second));
  const auto nan = parse_progress("PROGRESS NaN/2");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(nan->first));
}

// One capture with the fake helper, its device uid choosing the behaviour.
struct Captured {
  // The sidecar's path on success, otherwise the error.
  std::expected<fsys::path, Error> result;
  // What the callback received, in order.
  std::vector<std::string> lines;
};

Captured run_fake(const fsys::path& capture, std::string_view device,
                  std::chrono::milliseconds stall = 5s, CaptureControl* shared = nullptr) {
  // Serves runs that nobody cancels. A test that cancels from another thread passes its own
  // control instead.
  CaptureControl own;
  CaptureControl& control = shared ? *shared : own;
  // An `expected` has to start out as something; this error would show if the call below never
  // gave its result.
  Captured got{.result = std::unexpected(Error("not run")), .lines = {}};
  // The callback copies each line into a string, so nothing kept here depends on the view once the
  // call is over.
  got.result =
      capture_with_playtap_at(fake_helper, "encoded.mp4", device, capture, stall, control,
                              [&](std::string_view line) { got.lines.emplace_back(line); });
  return got;
}

TEST(HelperCapture, PassesEveryLineAndReturnsTheSidecar) {
  const test::TempDir temp;
  const auto capture = temp / "quelt-encode-7.f32";
  const auto got = run_fake(capture, "progress", 5s);
  ASSERT_TRUE(got.result.has_value()) << got.result.error().text();
  // The sidecar's name is the capture's with `.json` appended, so `quelt-encode-7.f32` gives
  // `quelt-encode-7.f32.json`.
  EXPECT_EQ(*got.result, temp / "quelt-encode-7.f32.json");
  const std::vector<std::string> expected = {"PROGRESS 1.00/3.00", "PROGRESS 2.00/3.00",
                                             "PROGRESS 3.00/3.00", "playtap: finished"};
  EXPECT_EQ(got.lines, expected);

  // The second accepted form replaces the extension, so `other.f32` gives `other.json`.
  const auto replaced = run_fake(temp / "other.f32", "replaced");
  ASSERT_TRUE(replaced.result.has_value()) << replaced.result.error().text();
  EXPECT_EQ(*replaced.result, temp / "other.json");
}

TEST(HelperCapture, EachWayAHelperFailsHasItsText) {
  const test::TempDir temp;
  const auto capture = temp / "cap.f32";
  struct Case {
    const char* device;
    std::string expected;
  };
  // Exit codes 2, 3, 4 and 6 have a text of their own; 1, 5 and 7 are reported as unknown, and
  // death by a signal as -1. The last two cases exit 0 and still fail, because a capture counts
  // only with sidecar JSON on standard output and a sidecar file on disk. Neither points to the
  // set-up instructions.
  const Case cases[] = {
      {"exit1", see("quelt-playtap exited 1: unknown failure")},
      {"exit2", see("quelt-playtap exited 2: usage")},
      // Exit 2 with the helper's own failure line: a refused input says so in its words; the
      // usage line means the helper does not take this command line, a set-up matter.
      {"input", "quelt-playtap exited 2: no audio track in encoded.mp4"},
      {"usage", see("quelt-playtap exited 2: usage")},
      {"exit3", see("quelt-playtap exited 3: device not found, or it is not an output endpoint")},
      {"exit4",
       see("quelt-playtap exited 4: the tap never prepared (the endpoint is not rendering)")},
      {"exit5", see("quelt-playtap exited 5: unknown failure")},
      {"exit6", see("quelt-playtap exited 6: capture failed mid-file")},
      {"exit7", see("quelt-playtap exited 7: unknown failure")},
      {"signal", see("quelt-playtap exited -1: unknown failure")},
      {"blank", "quelt-playtap exited 0 but printed no sidecar JSON on stdout"},
      {"nosidecar", "quelt-playtap wrote no sidecar next to " + capture.string() + " (looked for " +
                        capture.string() + ".json and " + (temp / "cap.json").string() + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const auto got = run_fake(capture, c.device);
    ASSERT_FALSE(got.result.has_value());
    EXPECT_EQ(got.result.error().text(), c.expected);
  }
  // The helper's own failure line reached the callback before the exit text.
  EXPECT_EQ(run_fake(capture, "exit3").lines, std::vector<std::string>{"playtap: failing"});

  // Only the beginning is compared, as the rest describes where the parsing failed.
  const auto not_json = run_fake(capture, "notjson");
  ASSERT_FALSE(not_json.result.has_value());
  EXPECT_TRUE(not_json.result.error().text().starts_with(
      "quelt-playtap stdout is not sidecar JSON: not json: "))
      << not_json.result.error().text();

  CaptureControl missing;
  // Here a failed start does carry the set-up hint, unlike the same failure when listing devices.
  const auto unstarted = capture_with_playtap_at("/nonexistent/quelt-playtap", "e", "d", capture,
                                                 1s, missing, [](std::string_view) {});
  ASSERT_FALSE(unstarted.has_value());
  EXPECT_EQ(unstarted.error().text(),
            see("spawn /nonexistent/quelt-playtap: No such file or directory (os error 2)"));
}

TEST(HelperCapture, TheRealHelperNamesTheInputItRefuses) {
  const test::TempDir temp;
  const auto notes = temp.write("notes.mp4", "Mix notes: vocals up 1 dB in the bridge.\n");
  CaptureControl control;
  // Ties the fake's `input` case to the real binary: both must exit 2 with a line that the caller
  // passes on in place of its usage text. If the real wording changed, the fake alone would not
  // notice.
  const auto got = capture_with_playtap_at(QUELT_PLAYTAP_BINARY, notes.string(), "null-stereo",
                                           temp / "cap.f32", 10s, control, [](std::string_view) {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "quelt-playtap exited 2: no audio track in " + notes.string());
}

// Files as a user might pick them for the encoded deliverable, made by ffmpeg where they hold
// media.
TEST(HelperEncodedFile, SaysWhichCheckFails) {
  const test::TempDir temp;
  const auto ffmpeg = test::find_on_path("ffmpeg");
  ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not on PATH (scripts/install installs it)";
  // Makes one file with ffmpeg, which may neither read the terminal nor ask before overwriting. A
  // failed run is recorded but does not stop the test, and the path is returned in either case.
  const auto make = [&](const char* name, std::vector<std::string> input) {
    std::vector<std::string> argv = {ffmpeg.string(), "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), input.begin(), input.end());
    argv.push_back((temp / name).string());
    EXPECT_EQ(test::run_program(argv), 0) << name;
    return temp / name;
  };
  const auto audio =
      make("enc.m4a", {"-f", "lavfi", "-i", "sine=frequency=1000:duration=0.5", "-c:a", "aac"});
  // A valid media file with a picture and no sound, so that it is refused for its missing track
  // and not for being unreadable.
  const auto picture = make("picture.mp4", {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5", "-t",
                                            "0.4", "-c:v", "mpeg4"});
  const auto notes = temp.write("notes.mp4", "Mix notes: vocals up 1 dB in the bridge.\n");
  const auto empty = temp.write("empty.mp4", "");
  fsys::create_directories(temp / "folder.mp4");
  // A link is judged by its target and accepted, while the folder is refused even though its name
  // ends in `.mp4`.
  fsys::create_symlink(audio, temp / "link.m4a");
  struct Case {
    fsys::path path;
    std::string error;  // empty: accepted
  };
  const auto shown = [](const fsys::path& path) { return path.string(); };
  // An empty file is told apart from one that merely holds no audio: its text adds the reason.
  const Case cases[] = {
      {audio, ""},
      {temp / "link.m4a", ""},
      {temp / "missing.mp4", "the encoded file " + shown(temp / "missing.mp4") + " does not exist"},
      {temp / "folder.mp4",
       "the encoded file " + shown(temp / "folder.mp4") + " is not a regular file but a folder"},
      {empty, "the encoded file " + shown(empty) + " has no audio track: it is empty"},
      {notes, "the encoded file " + shown(notes) + " has no audio track"},
      {picture, "the encoded file " + shown(picture) + " has no audio track"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    const auto checked = check_encoded(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().text();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().text(), c.error);
    }
  }
}

// Whether the process is gone (or only waits to be reaped by its new parent).
bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the process exists. A zombie still passes
  // that test, so its state is read from `/proc` as well, where `Z` is the third field. The fields
  // are split at blanks, which holds for process names without any. The check is repeated, since a
  // killed process takes a moment to go.
  return test::wait_until([pid] {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    return stat_file >> pid_text >> name >> state && state == "Z";
  });
}

// Gives 0 when the file is missing or holds no number.
pid_t pid_in(const fsys::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

TEST(HelperCapture, AStalledHelperIsKilledWithItsGroup) {
  const test::TempDir temp;
  const auto capture = temp / "cap.f32";
  // The limit of 1 s is repeated in the expected text, so the two have to change together.
  const auto stalled = run_fake(capture, "stall", 1s);
  ASSERT_FALSE(stalled.result.has_value());
  EXPECT_EQ(stalled.result.error().text(),
            see("quelt-playtap produced no output for 1 s and was stopped; the capture is "
                "incomplete. Capture is real-time, so silence means the tap stopped running, not "
                "that it finished"));

  // A helper that ended well but left a process behind holding its standard error: the process
  // dies with the group, and the capture still counts. The stall limit runs from the helper's
  // last line, written just before it exits.
  const auto lingering = run_fake(capture, "lingering", 3s);
  ASSERT_TRUE(lingering.result.has_value()) << lingering.result.error().text();
  const pid_t left = pid_in(capture.string() + ".pid");
  // Values of 1 and below must not reach `process_gone`: 0 means that no pid was read, and `kill`
  // takes 0 and negative numbers as groups of processes.
  ASSERT_GT(left, 1);
  EXPECT_TRUE(process_gone(left));
}

TEST(HelperCapture, ACancelKillsTheGroupAndWinsOverTheExitStatus) {
  const test::TempDir temp;
  const auto capture = temp / "cap.f32";
  CaptureControl control;
  std::jthread canceller([&] {
    // Once the helper has started its own process, the run is cancelled from another thread
    // (also when that never happens: the run must end for the test to report it).
    test::wait_until([&] { return fsys::exists(capture.string() + ".pid"); });
    control.cancel();
  });
  // The stall limit of 5 s is the fallback here; the error text below tells whether the cancel or
  // the stall ended the run.
  const auto got = run_fake(capture, "grandchild", 5s, &control);
  // Joined before the checks, so that the other thread has finished with `control` when it is used
  // again below.
  canceller.join();
  ASSERT_FALSE(got.result.has_value());
  // The killed helper also leaves a failing exit status, but the cancel is what gets reported.
  EXPECT_EQ(got.result.error().text(), "capture cancelled");
  EXPECT_TRUE(process_gone(pid_in(capture.string() + ".pid")));

  // A cancelled control stays cancelled. A second run with it is refused before the helper starts,
  // so each new capture needs a fresh control.
  const auto again = run_fake(capture, "progress", 5s, &control);
  ASSERT_FALSE(again.result.has_value());
  EXPECT_EQ(again.result.error().text(), "capture cancelled before it started");
}

}  // namespace
}  // namespace quelt::encode::helper
