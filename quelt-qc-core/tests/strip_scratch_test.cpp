// Scratch files, the registry of a strip's scratch files and its sweep, and publishing without
// overwriting: the entry format, the file-state rules on injected and real file identities, the
// records' release, and the exclusive rename with its hard-link fallback.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "json/json.hpp"
#include "strip/scratch.hpp"
#include "strip/write.hpp"
#include "strip_master.hpp"
#include "support/env_var.hpp"
#include "support/lock_holder.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"

namespace quelt::strip {
namespace {

namespace stdfs = std::filesystem;

void write_text(const stdfs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// ---- Entries ----

TEST(StripScratchEntry, WritesCompactJsonInFieldOrderAndReadsItBack) {
  const ScratchEntry entry{.pid = 12,
                           .paths = {"/m/.quelt-strip-12-5.probe", "/m/.quelt-strip-12-5.probe2"},
                           .ino = 7,
                           .created_ns = "1700000000123456789",
                           .folder_ino = 3,
                           .folder_created_ns = ""};
  const std::string text = json::to_string(entry);
  EXPECT_EQ(text,
            R"({"pid":12,"paths":["/m/.quelt-strip-12-5.probe","/m/.quelt-strip-12-5.probe2"],)"
            R"("ino":7,"created_ns":"1700000000123456789","folder_ino":3,"folder_created_ns":"",)"
            R"("finished":false})");
  EXPECT_EQ(read_scratch_entry(text).value(), entry);

  const test::TempDir temp;
  const stdfs::path path = temp / "e.json";
  ASSERT_TRUE(write_scratch_entry(path, entry).has_value());
  EXPECT_EQ(test::read_file(path), test::Bytes(text.begin(), text.end()));
  // Created exclusively: a second write fails and leaves the first.
  EXPECT_FALSE(write_scratch_entry(path, ScratchEntry{}).has_value());
  EXPECT_EQ(test::read_file(path), test::Bytes(text.begin(), text.end()));
}

TEST(StripScratchEntry, ReadsKeysInAnyOrderAndRefusesBrokenEntries) {
  const ScratchEntry full{.pid = 9,
                          .paths = {"/a"},
                          .ino = 18446744073709551615U,
                          .created_ns = "1",
                          .folder_ino = 2,
                          .folder_created_ns = "3",
                          .finished = true};
  ScratchEntry unfinished = full;
  unfinished.finished = false;
  const std::pair<const char*, ScratchEntry> accepted[] = {
      {R"({"finished":true,"folder_created_ns":"3","x":[1,{"y":null}],"folder_ino":2,)"
       R"("created_ns":"1","ino":18446744073709551615,"paths":["/a"],"pid":9} )",
       full},
      {R"({"pid":9,"paths":["/a"],"ino":18446744073709551615,"created_ns":"1","folder_ino":2,)"
       R"("folder_created_ns":"3"})",
       unfinished},
      {R"([9,["/a"],18446744073709551615,"1",2,"3",true])", full},
  };
  for (const auto& [text, entry] : accepted) {
    SCOPED_TRACE(text);
    const auto read = read_scratch_entry(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, entry);
  }
  const std::pair<const char*, const char*> refused[] = {
      {R"({"paths":[],"ino":1,"created_ns":"","folder_ino":1,"folder_created_ns":""})",
       "missing field `pid`"},
      {R"({"pid":1,"paths":[],"ino":1,"ino":2,"created_ns":"","folder_ino":1,)"
       R"("folder_created_ns":""})",
       "duplicate field `ino`"},
      {R"({"pid":"1","paths":[],"ino":1,"created_ns":"","folder_ino":1,"folder_created_ns":""})",
       "invalid type"},
      {R"({"pid":4294967296,"paths":[],"ino":1,"created_ns":"","folder_ino":1,)"
       R"("folder_created_ns":""})",
       "invalid value"},
      {R"({"pid":-1,"paths":[],"ino":1,"created_ns":"","folder_ino":1,"folder_created_ns":""})",
       "invalid value"},
      {R"({"pid":1,"paths":[3],"ino":1,"created_ns":"","folder_ino":1,"folder_created_ns":""})",
       "invalid type"},
      {R"({"pid":1,"paths":[],"ino":1,"created_ns":"","folder_ino":1,"folder_created_ns":""}x)",
       "trailing characters"},
      {R"([9,["/a"],1,"1",2,"3"])", "invalid length"},
      {R"({"pid":1,"paths":[],"ino":1,"created_ns":"","folder_ino":1,"folder_created_ns":"")",
       "EOF"},
  };
  for (const auto& [text, error] : refused) {
    SCOPED_TRACE(text);
    const auto read = read_scratch_entry(text);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().starts_with(error)) << read.error();
  }
}

// ---- File states ----

TEST(StripRecordedFileState, DecidesFromTheFolderFirstThenTheFile) {
  const ScratchEntry entry{.paths = {"/w/s.partial"},
                           .ino = 5,
                           .created_ns = "50",
                           .folder_ino = 1,
                           .folder_created_ns = "10"};
  using Meta = std::expected<FileMetadata, Error>;
  const Meta folder = FileMetadata{.kind = FileKind::directory, .ino = 1, .created_ns = "10"};
  const Meta file = FileMetadata{.kind = FileKind::regular, .ino = 5, .created_ns = "50"};
  struct Case {
    const char* name;
    ScratchEntry entry;
    Meta folder;
    Meta file;
    RecordedFileState state;
  };
  const auto changed = [](ScratchEntry e, auto edit) {
    edit(e);
    return e;
  };
  const auto with = [](Meta m, auto edit) {
    edit(*m);
    return m;
  };
  using enum RecordedFileState;
  const Case cases[] = {
      {"the recorded file", entry, folder, file, ours},
      {"no folder birth time recorded",
       changed(entry, [](auto& e) { e.folder_created_ns.clear(); }), folder, file, undetermined},
      {"another folder", entry, with(folder, [](auto& m) { m.created_ns = "11"; }), file,
       undetermined},
      {"the folder is a file", entry, with(folder, [](auto& m) { m.kind = FileKind::regular; }),
       file, undetermined},
      {"the folder is gone", entry, std::unexpected(Error::from_errno(ENOENT)), file, undetermined},
      {"no file birth time recorded", changed(entry, [](auto& e) { e.created_ns.clear(); }), folder,
       file, undetermined},
      {"nothing there", entry, folder, std::unexpected(Error::from_errno(ENOENT)),
       gone_or_replaced},
      {"cannot look", entry, folder, std::unexpected(Error::from_errno(EACCES)), undetermined},
      {"a link there", entry, folder, with(file, [](auto& m) { m.kind = FileKind::symlink; }),
       gone_or_replaced},
      {"another inode", entry, folder, with(file, [](auto& m) { m.ino = 6; }), gone_or_replaced},
      {"born later", entry, folder, with(file, [](auto& m) { m.created_ns = "51"; }),
       gone_or_replaced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StripEnvironment env;
    env.metadata = [&](const stdfs::path& path, bool follow) -> Meta {
      if (path == "/w") {
        EXPECT_TRUE(follow);
        return c.folder;
      }
      EXPECT_EQ(path, "/w/s.partial");
      EXPECT_FALSE(follow);
      return c.file;
    };
    EXPECT_EQ(recorded_file_state(c.entry, "/w/s.partial", env), c.state);
  }
}

// ---- The registry on real files ----

class StripRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(work_);
    if (!has_birth_times(temp_.path())) GTEST_SKIP() << "this file system reports no birth times";
  }

  // A file of the work folder (written now unless it exists) registered under a process id.
  std::optional<ScratchRecord> leftover(const std::string& name, std::uint32_t pid,
                                        std::vector<stdfs::path> more = {}) {
    const stdfs::path path = work_ / name;
    if (!stdfs::exists(path)) write_text(path, "scratch");
    envs_.push_back(std::make_unique<StripEnvironment>(env_));
    envs_.back()->pid = [pid] { return pid; };
    envs_.back()->now_ns = [this] { return ++clock_; };
    std::vector<stdfs::path> paths{path};
    paths.insert(paths.end(), more.begin(), more.end());
    return register_scratch(*envs_.back(), scratch_base_name(*envs_.back()), paths, path);
  }
  // The entry of a run that was killed: never released, so never marked finished.
  static stdfs::path abandon(std::optional<ScratchRecord>& record) {
    EXPECT_TRUE(record.has_value());
    const stdfs::path entry = record->entry_path();
    const ScratchEntry copy = record->entry();
    record.reset();
    stdfs::remove(entry);
    EXPECT_TRUE(write_scratch_entry(entry, copy).has_value());
    return entry;
  }
  static ScratchEntry read_entry(const stdfs::path& path) {
    const auto bytes = test::read_file(path);
    return read_scratch_entry(std::string(bytes.begin(), bytes.end())).value();
  }
  std::string source_text() const {
    const auto bytes = test::read_file(source_);
    return std::string(bytes.begin(), bytes.end());
  }

  test::TempDir temp_;
  stdfs::path work_ = temp_ / "work";
  stdfs::path source_ = work_ / "master.wav";
  StripEnvironment env_{.registry = temp_ / "registry"};
  std::vector<std::unique_ptr<StripEnvironment>> envs_;  // outlive the records made with them
  std::uint64_t clock_ = 1000;
};

TEST_F(StripRegistry, SweepsTheLeftoversOfRunsThatEnded) {
  write_text(source_, "the master");
  const std::uint32_t dead = test::ended_process_id();
  const auto own = static_cast<std::uint32_t>(::getpid());

  // A run that died: its file and its entry go.
  auto died = leftover("died.partial", dead);
  const stdfs::path died_entry = abandon(died);
  // The same name made anew by someone else: kept, and the entry goes.
  auto replaced = leftover("replaced.partial", dead);
  const stdfs::path replaced_entry = abandon(replaced);
  // Written beside it and renamed over it, so the new file cannot reuse the old one's inode
  // within the same tick of the file system's clock.
  write_text(work_ / "replacement", "someone else's");
  stdfs::rename(work_ / "replacement", work_ / "replaced.partial");
  // An entry that names the master itself: nothing is deleted and the entry stays.
  auto master = leftover("master.wav", dead);
  const stdfs::path master_entry = abandon(master);
  // This process's live run, which holds its entry's lock: left alone while it lasts. A run of
  // pid 0, a name no run writes: left alone, finished or not.
  auto mine = leftover("mine.partial", own);
  ASSERT_TRUE(mine);
  const stdfs::path mine_entry = mine->entry_path();
  auto zero = leftover("zero.partial", 0);
  const stdfs::path zero_entry = abandon(zero);
  // One file that can go and one that cannot be told (it lies in another folder).
  stdfs::create_directories(temp_ / "elsewhere");
  write_text(temp_ / "elsewhere" / "other.partial", "x");
  auto split = leftover("split.partial", dead, {temp_ / "elsewhere" / "other.partial"});
  const stdfs::path split_entry = abandon(split);
  // A process id no process can have: skipped, finished or not.
  auto huge = leftover("huge.partial", static_cast<std::uint32_t>(INT_MAX) + 1);
  const stdfs::path huge_entry = huge->entry_path();
  huge.reset();  // released as finished
  EXPECT_TRUE(read_entry(huge_entry).finished);
  // Files the sweep leaves: a broken entry, a broken rewrite that names no process, others.
  write_text(*env_.registry / "broken.json", "{\"pid\":");
  write_text(*env_.registry / "x.json.tmp", "{}");
  write_text(*env_.registry / "notes.txt", "{}");

  remove_stale_scratch(env_, source_);
  EXPECT_EQ(listing(work_), (std::vector<std::string>{"huge.partial", "master.wav", "mine.partial",
                                                      "replaced.partial", "zero.partial"}));
  EXPECT_TRUE(stdfs::exists(temp_ / "elsewhere" / "other.partial"));
  EXPECT_FALSE(stdfs::exists(died_entry));
  EXPECT_FALSE(stdfs::exists(replaced_entry));
  for (const stdfs::path& entry : {master_entry, mine_entry, zero_entry, split_entry, huge_entry})
    EXPECT_TRUE(stdfs::exists(entry)) << entry;
  for (const char* kept : {"broken.json", "x.json.tmp", "notes.txt"})
    EXPECT_TRUE(stdfs::exists(*env_.registry / kept)) << kept;
  EXPECT_EQ(source_text(), "the master");

  // Finished entries are swept even while their process lives: this process's run ends and
  // leaves its file.
  mine.reset();
  EXPECT_TRUE(read_entry(mine_entry).finished);
  ScratchEntry zero_finished = read_entry(zero_entry);
  zero_finished.finished = true;
  stdfs::remove(zero_entry);
  ASSERT_TRUE(write_scratch_entry(zero_entry, zero_finished).has_value());
  remove_stale_scratch(env_, source_);
  EXPECT_EQ(listing(work_), (std::vector<std::string>{"huge.partial", "master.wav",
                                                      "replaced.partial", "zero.partial"}));
  EXPECT_FALSE(stdfs::exists(mine_entry));
  EXPECT_TRUE(stdfs::exists(zero_entry));
  EXPECT_TRUE(stdfs::exists(master_entry));
  EXPECT_EQ(source_text(), "the master");
}

// A release killed between creating the entry's rewrite and renaming it over the entry leaves
// both: the rewrite goes like the entry, once its process is gone, finished as it says it is.
TEST_F(StripRegistry, SweepsTheRewriteThatAKilledReleaseLeft) {
  const std::uint32_t dead = test::ended_process_id();
  const auto own = static_cast<std::uint32_t>(::getpid());
  // The rewrite as a release writes it, beside the entry it was to replace.
  const auto cut_at_rename = [&](const std::string& name, std::uint32_t pid) {
    auto record = leftover(name, pid);
    const stdfs::path entry = abandon(record);
    ScratchEntry finished = read_entry(entry);
    finished.finished = true;
    stdfs::path rewrite = entry;
    rewrite += ".tmp";
    EXPECT_TRUE(write_scratch_entry(rewrite, finished).has_value());
    return std::pair(entry, rewrite);
  };
  const auto [died_entry, died_rewrite] = cut_at_rename("died.partial", dead);
  const auto [mine_entry, mine_rewrite] = cut_at_rename("mine.partial", own);
  // Rewrites cut short while they were written, their entries swept since (with their files).
  const auto [lone_entry, lone_rewrite] = cut_at_rename("lone.partial", dead);
  stdfs::remove(lone_entry);
  stdfs::remove(work_ / "lone.partial");
  write_text(lone_rewrite, "{\"pid\":");
  const stdfs::path empty_rewrite = *env_.registry / fmt::format("quelt-strip-{}-5.json.tmp", dead);
  write_text(empty_rewrite, "");
  const stdfs::path live_rewrite = *env_.registry / fmt::format("quelt-strip-{}-6.json.tmp", own);
  write_text(live_rewrite, "");
  // This process's release is under way: it holds the locks on its entry and on the rewrite.
  std::vector<test::LockHolder> releasing;
  for (const stdfs::path& held : {mine_entry, mine_rewrite, live_rewrite}) {
    auto holder = test::LockHolder::hold_here(held);
    ASSERT_TRUE(holder) << holder.error();
    releasing.push_back(std::move(*holder));
  }

  remove_stale_scratch(env_, source_);
  EXPECT_EQ(listing(work_), std::vector<std::string>{"mine.partial"});
  for (const stdfs::path& gone : {died_entry, died_rewrite, lone_rewrite, empty_rewrite})
    EXPECT_FALSE(stdfs::exists(gone)) << gone;
  // This process's rewrite stays although it says finished: the rename may yet come.
  for (const stdfs::path& kept : {mine_entry, mine_rewrite, live_rewrite})
    EXPECT_TRUE(stdfs::exists(kept)) << kept;
}

// An entry's files go only when its run is known to be gone: no one holds the lock on the entry
// (a run holds it while it lasts, wherever it runs: the registry lies in the user's home folder,
// which hosts may share) and the run's process may have ended as this PID namespace tells: it is
// gone, or it is this process. Only the names the registry writes are read.
TEST_F(StripRegistry, AnEntryGoesOnlyWhenItsRunIsKnownToBeGone) {
  const std::uint32_t dead = test::ended_process_id();
  const auto own = static_cast<std::uint32_t>(::getpid());
  using enum test::HeldBy;
  struct Case {
    const char* name;
    std::optional<std::uint32_t> pid;  // none: the lock holder's
    test::HeldBy lock;
    bool live;               // the run's own record lives on, with its lock
    std::string entry_name;  // empty: as the registry names it
    bool removed;
  };
  const Case cases[] = {
      {"a run that died", dead, nobody, false, "", true},
      // In a sandbox with a PID namespace of its own, every start has the same small id: only the
      // lock tells this process's live runs from an earlier start's dead one.
      {"a run of an earlier start under this process's id", own, nobody, false, "", true},
      {"a live run of this process", own, nobody, true, "", false},
      {"a live run", std::nullopt, a_process_here, false, "", false},
      {"a live run of this process, under another id", dead, nobody, true, "", false},
      {"a live run in another PID namespace", dead, a_process_in_another_pid_namespace, false, "",
       false},
      {"a live run of another host", dead, a_process_here, false, "", false},
      {"a run of another host whose id lives here", static_cast<std::uint32_t>(::getppid()), nobody,
       false, "", false},
      {"a leading zero", dead, nobody, false, fmt::format("quelt-strip-0{}-1.json", dead), false},
      {"a time with a leading zero", dead, nobody, false,
       fmt::format("quelt-strip-{}-01.json", dead), false},
      {"another process's name", dead, nobody, false,
       fmt::format("quelt-strip-{}-1.json", dead + 1), false},
      {"a user's file", dead, nobody, false, "my notes.json", false},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path held = temp_ / "held";
    write_text(held, "");
    auto holder = test::hold_lock(held, c.lock);
    if (!holder) {
      skipped = holder.error();
      continue;
    }
    const auto pid = c.pid ? *c.pid : static_cast<std::uint32_t>((*holder)->pid());
    auto record = leftover("run.partial", pid);
    ASSERT_TRUE(record);
    stdfs::path entry = record->entry_path();
    if (!c.live) {
      abandon(record);
      if (*holder) {
        // The held file takes the entry's content and place: its lock goes with it.
        write_text(held, test::read_text(entry));
        stdfs::rename(held, entry);
      }
      if (!c.entry_name.empty()) {
        stdfs::rename(entry, *env_.registry / c.entry_name);
        entry = *env_.registry / c.entry_name;
      }
    }
    remove_stale_scratch(env_, source_);
    EXPECT_EQ(stdfs::exists(work_ / "run.partial"), !c.removed);
    EXPECT_EQ(stdfs::exists(entry), !c.removed);
    record.reset();
    holder->reset();
    stdfs::remove(work_ / "run.partial");
    stdfs::remove_all(*env_.registry);
    stdfs::remove(held);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Another run's sweep holds each entry it reads for a moment, a new one too, before its owner has
// locked it: the owner waits for the sweep to let go, and no registration loses its record.
TEST_F(StripRegistry, ARegistrationAgainstASweepInALoopKeepsItsRecord) {
  write_text(source_, "the master");
  const stdfs::path scratch = work_ / "run.partial";
  StripEnvironment env = env_;
  env.now_ns = [this] { return ++clock_; };
  std::atomic<bool> done = false;
  std::thread sweeping([&] {
    while (!done)
      remove_stale_scratch(env_, source_);
  });
  int lost = 0;
  for (int i = 0; i < 20000; ++i) {
    write_text(scratch, "scratch");
    auto record = register_scratch(env, scratch_base_name(env), std::span(&scratch, 1), scratch);
    if (!record) ++lost;
    stdfs::remove(scratch);
  }
  done = true;
  sweeping.join();
  EXPECT_EQ(lost, 0);
}

// A recorded file is checked and removed through one descriptor of its folder: a folder swapped
// for a link to another folder after the check costs that folder's file of the same name nothing.
TEST_F(StripRegistry, AFolderSwappedForALinkAfterTheCheckCostsTheOtherFolderNothing) {
  auto died = leftover("died.partial", test::ended_process_id());
  const stdfs::path entry = abandon(died);
  stdfs::create_directories(temp_ / "other");
  write_text(temp_ / "other" / "died.partial", "theirs");
  StripEnvironment env = env_;
  bool swapped = false;
  env.metadata = [&](const stdfs::path& path, bool follow) {
    auto meta = read_metadata(path, follow);
    if (path == work_ / "died.partial" && !swapped) {
      stdfs::rename(work_, temp_ / "moved");
      stdfs::create_directory_symlink(temp_ / "other", work_);
      swapped = true;
    }
    return meta;
  };
  remove_stale_scratch(env, source_);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(test::read_text(temp_ / "other" / "died.partial"), "theirs");
  EXPECT_TRUE(stdfs::exists(temp_ / "moved" / "died.partial"));  // out of reach now: it stays
  EXPECT_TRUE(stdfs::exists(entry));
}

TEST_F(StripRegistry, ARecordLeavesAFinishedEntryOnlyWhileItsFilesRemain) {
  auto gone = leftover("gone.partial", 77);
  ASSERT_TRUE(gone.has_value());
  const stdfs::path gone_entry = gone->entry_path();
  EXPECT_EQ(gone_entry, *env_.registry / "quelt-strip-77-1001.json");
  EXPECT_EQ(read_entry(gone_entry), gone->entry());
  EXPECT_EQ(gone->entry().pid, 77U);
  EXPECT_EQ(gone->entry().paths, std::vector<std::string>{(work_ / "gone.partial").native()});
  EXPECT_FALSE(gone->entry().created_ns.empty());
  EXPECT_FALSE(gone->entry().finished);
  stdfs::remove(work_ / "gone.partial");
  gone->release();
  EXPECT_FALSE(stdfs::exists(gone_entry));
  gone->release();  // once only

  auto kept = leftover("kept.partial", 78);
  const stdfs::path kept_entry = kept->entry_path();
  kept.reset();  // released by its owner's end
  const ScratchEntry finished = read_entry(kept_entry);
  EXPECT_TRUE(finished.finished);
  EXPECT_EQ(finished.paths, std::vector<std::string>{(work_ / "kept.partial").native()});
  EXPECT_EQ(listing(*env_.registry), std::vector<std::string>{"quelt-strip-78-1002.json"});
}

// An entry holds its paths as text: a path that is not UTF-8, the file's or another recorded
// one, makes no entry at all rather than one whose replaced text names another file.
TEST_F(StripRegistry, RecordsNoPathThatIsNotUtf8) {
  EXPECT_FALSE(leftover("caf\xE9.partial", 79).has_value());
  EXPECT_FALSE(leftover("cafe.partial", 80, {work_ / "caf\xE9.probe2"}).has_value());
  EXPECT_TRUE(!stdfs::exists(*env_.registry) || listing(*env_.registry).empty());
}

TEST(StripScratchRegistry, LivesInTheApplicationDataFolder) {
  {
    test::EnvVar xdg("XDG_DATA_HOME", "/data");
    test::EnvVar home("HOME", "/home/u");
    EXPECT_EQ(scratch_registry(), stdfs::path("/data/com.parvine.quelt.qc/strip-scratch"));
  }
  {
    test::EnvVar xdg("XDG_DATA_HOME", "relative");
    test::EnvVar home("HOME", "/home/u");
    EXPECT_EQ(scratch_registry(),
              stdfs::path("/home/u/.local/share/com.parvine.quelt.qc/strip-scratch"));
  }
  {
    test::EnvVar xdg("XDG_DATA_HOME", nullptr);
    test::EnvVar home("HOME", nullptr);
    EXPECT_EQ(scratch_registry(), std::nullopt);
    EXPECT_EQ(default_environment().registry, std::nullopt);
  }
}

TEST(StripScratchRegistry, WithoutARegistryAStripRunsAndRecordsNothing) {
  const test::TempDir temp;
  const Master master = write_master(temp / "m.wav", {.silent = {3}});
  const StripEnvironment env{};
  const std::vector<std::uint32_t> removed{3};
  const auto report = remove_object_tracks(master.path, temp / "out.wav", removed, env);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(listing(temp.path()), (std::vector<std::string>{"m.wav", "out.wav"}));
}

// ---- Scratch files and publishing ----

TEST(StripCreateScratch, CreatesAHiddenFileBesideTheOutput) {
  const test::TempDir temp;
  StripEnvironment env{.registry = temp / "registry"};
  env.pid = [] { return 31U; };
  env.now_ns = [] { return std::uint64_t{99}; };
  for (const char* nameless : {"/", "a/..", ""}) {
    const auto none = create_scratch(nameless, env);
    ASSERT_FALSE(none.has_value()) << nameless;
    EXPECT_EQ(none.error().text(), "output has no file name");
  }
  auto scratch = create_scratch(temp / "out.wav", env);
  ASSERT_TRUE(scratch.has_value()) << scratch.error().text();
  EXPECT_EQ(scratch->path, temp / ".quelt-strip-31-99.partial");
  EXPECT_TRUE(stdfs::is_regular_file(scratch->path));
  EXPECT_GE(scratch->file.fd(), 0);
  if (has_birth_times(temp.path())) {
    ASSERT_TRUE(scratch->record.has_value());
    EXPECT_EQ(scratch->record->entry_path(), temp / "registry" / "quelt-strip-31-99.json");
  }
  // The same name again is refused, with the path.
  const auto again = create_scratch(temp / "out.wav", env);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(),
            fmt::format("create {}: File exists (os error 17)", scratch->path.native()));
}

// The calls of a volume, as a test scripts them.
struct FakeVolume {
  std::vector<int> rename_errors;  // per call; 0 succeeds (and really renames)
  std::vector<int> link_errors;
  std::vector<std::string> calls{};

  StripEnvironment env() {
    StripEnvironment e;
    e.publish.rename_no_replace = [this](const fs::AtPath& from,
                                         const fs::AtPath& to) -> std::expected<void, Error> {
      calls.push_back("rename");
      const int error = rename_errors.empty() ? 0 : rename_errors.front();
      if (!rename_errors.empty()) rename_errors.erase(rename_errors.begin());
      if (error != 0) return std::unexpected(Error::from_errno(error));
      return fs::rename_no_replace(from, to);
    };
    e.publish.hard_link = [this](const fs::AtPath& from,
                                 const fs::AtPath& to) -> std::expected<void, Error> {
      calls.push_back("link");
      const int error = link_errors.empty() ? 0 : link_errors.front();
      if (!link_errors.empty()) link_errors.erase(link_errors.begin());
      if (error != 0) return std::unexpected(Error::from_errno(error));
      return fs::hard_link(from, to);
    };
    return e;
  }
};

TEST(StripPreflightPublish, ProvesTheFolderAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::vector<int> rename_errors;
    std::vector<int> link_errors;
    std::vector<std::string> calls;
    std::string error;  // "{}" stands for the folder
  };
  const Case cases[] = {
      {"exclusive rename", {}, {}, {"rename"}, ""},
      {"no exclusive rename, hard links", {EINVAL}, {}, {"rename", "link"}, ""},
      {"no exclusive rename in the kernel", {ENOSYS}, {}, {"rename", "link"}, ""},
      {"neither",
       {EOPNOTSUPP},
       {EPERM},
       {"rename", "link"},
       "the volume holding {} cannot publish a new file without risking an overwrite (Operation "
       "not permitted (os error 1)); save the new master to an ext4, XFS or Btrfs volume"},
      {"another rename failure",
       {EACCES},
       {},
       {"rename"},
       "cannot publish files in {}: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir temp;
    FakeVolume volume{.rename_errors = c.rename_errors, .link_errors = c.link_errors};
    StripEnvironment env = volume.env();
    env.registry = temp / "registry";
    stdfs::create_directories(temp / "out");
    const auto ready = preflight_publish(temp / "out", env);
    if (c.error.empty()) {
      EXPECT_TRUE(ready.has_value()) << ready.error().text();
    } else {
      ASSERT_FALSE(ready.has_value());
      std::string error = c.error;
      error.replace(error.find("{}"), 2, (temp / "out").native());
      EXPECT_EQ(ready.error().text(), error);
    }
    EXPECT_EQ(volume.calls, c.calls);
    EXPECT_TRUE(listing(temp / "out").empty());
    EXPECT_TRUE(listing(temp / "registry").empty());
  }
  const test::TempDir temp;
  const auto missing = preflight_publish(temp / "missing", StripEnvironment{});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            fmt::format("cannot create a file in {}: No such file or directory (os error 2)",
                        (temp / "missing").native()));
}

TEST(StripPublishNoReplace, NeverReplacesAFile) {
  struct Case {
    const char* name;
    bool output_exists;
    std::vector<int> rename_errors;
    std::vector<int> link_errors;
    std::string error;  // "{}" stands for the output
  };
  const Case cases[] = {
      {"exclusive rename", false, {}, {}, ""},
      {"the output appeared",
       true,
       {},
       {},
       "output appeared while writing: {} (refusing to overwrite)"},
      {"a hard link where renames cannot be exclusive", false, {ENOTSUP}, {}, ""},
      {"the output appeared, hard link",
       false,
       {EINVAL},
       {EEXIST},
       "output appeared while writing: {} (refusing to overwrite)"},
      {"no hard link either",
       false,
       {EINVAL},
       {EMLINK},
       "this volume cannot publish {} without risking an overwrite (Too many links (os error "
       "31)); save the new master to an ext4, XFS or Btrfs volume"},
      {"another rename failure",
       false,
       {EXDEV},
       {},
       "rename to {}: Invalid cross-device link (os error 18)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir temp;
    const stdfs::path scratch = temp / ".quelt-strip-1-1.partial";
    const stdfs::path output = temp / "out.wav";
    write_text(scratch, "new master");
    if (c.output_exists) write_text(output, "theirs");
    FakeVolume volume{.rename_errors = c.rename_errors, .link_errors = c.link_errors};
    const auto published = publish_no_replace(scratch, output, volume.env());
    if (c.error.empty()) {
      ASSERT_TRUE(published.has_value()) << published.error().text();
      EXPECT_FALSE(stdfs::exists(scratch));
      EXPECT_EQ(test::read_file(output),
                test::Bytes({'n', 'e', 'w', ' ', 'm', 'a', 's', 't', 'e', 'r'}));
      continue;
    }
    ASSERT_FALSE(published.has_value());
    std::string error = c.error;
    error.replace(error.find("{}"), 2, output.native());
    EXPECT_EQ(published.error().text(), error);
    if (c.output_exists) {
      EXPECT_EQ(test::read_file(output), test::Bytes({'t', 'h', 'e', 'i', 'r', 's'}));
    }
  }
}

TEST(StripDiscardScratch, ReportsTheFailureItWasGiven) {
  const test::TempDir temp;
  write_text(temp / "s.partial", "x");
  EXPECT_EQ(discard_scratch(temp / "s.partial", Error("it failed")).text(), "it failed");
  EXPECT_FALSE(stdfs::exists(temp / "s.partial"));
  EXPECT_EQ(discard_scratch(temp / "s.partial", Error("it failed")).text(), "it failed");
}

}  // namespace
}  // namespace quelt::strip
