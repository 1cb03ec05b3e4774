#include "executor/executor.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "checksums/checksums.hpp"
#include "damf/damf.hpp"
#include "paths/paths.hpp"
#include "recording_control.hpp"
#include "support/axml.hpp"
#include "support/damf.hpp"
#include "support/lock_holder.hpp"
#include "support/passing_master.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"
#include "verify/verify.hpp"

namespace quelt::ship::executor {
namespace {

using errors::ShipStage;
using test::RecordingControl;

std::string read_text(const std::filesystem::path& path) {
  const auto bytes = test::read_file(path);
  return {bytes.begin(), bytes.end()};
}

std::string sha_of(std::string_view text) {
  return checksums::sha256_of(std::as_bytes(std::span(text.data(), text.size())));
}

ShipOptions options(bool dry_run = false, bool resume = false) {
  return ShipOptions{.qc_version = "1.0.4",
                     .engine_version = "quelt-engine",
                     .dry_run = dry_run,
                     .allow_fail = false,
                     .resume = resume};
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (!item.is_directory()) out.push_back(item.path());
  }
  paths::sort_by_bytes(out);
  return out;
}

std::uint64_t inode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

// An ADM BWF master whose programme starts at 10.5 s, with `sample_bytes` bytes of samples.
test::Bytes master_bytes(std::size_t sample_bytes) {
  const std::string axml =
      test::AxmlBuilder().bed("M+000").programme_start("00:00:10.50000").text();
  return test::WaveBuilder()
      .fmt(test::fmt_plain(1, 1, 48000, 24))
      .data(test::Bytes(sample_bytes, 0x5A))
      .chunk("axml", test::Bytes(axml.begin(), axml.end()))
      .bytes();
}

// A checked master and its DAMF set, planned under the Sony profile for delivery into out/.
struct Delivery {
  test::TempDir temp;
  std::filesystem::path master;
  std::filesystem::path out;
  plan::Plan plan;

  explicit Delivery(std::size_t sample_bytes = 96, std::size_t audio_bytes = 0)
      : master(temp.write("masters/Song.wav", master_bytes(sample_bytes))), out(temp / "out") {
    test::write_damf_set(temp / "damf", "Song");
    if (audio_bytes > 0) temp.write("damf/Song.atmos.audio", std::string(audio_bytes, 'a'));
    replan();
  }

  void replan() { plan = test::passing_plan(master, temp / "damf"); }

  std::filesystem::path dest(std::size_t i) const { return out / plan.entries[i].dest; }
  std::filesystem::path sidecar() const { return manifest::sidecar_dir(out, plan.root); }

  // What each destination must hold: the source's bytes, or the rewritten `.atmos` text.
  std::string expected_content(const plan::PlanEntry& entry) const {
    std::string content = read_text(entry.source);
    if (entry.rewrite) content = *damf::rewrite_pointers(content, *entry.rewrite);
    return content;
  }
};

// A hand-built plan of plain files copied under out/R.
plan::Plan plain_plan(const std::vector<std::pair<std::filesystem::path, std::string>>& files) {
  plan::Plan plan;
  plan.root = "R";
  for (const auto& [source, name] : files) {
    plan.entries.push_back(plan::PlanEntry{
        .role = plan.entries.empty() ? plan::EntryRole::admbwf : plan::EntryRole::damf_atmos,
        .source = source,
        .dest = std::filesystem::path("R") / name,
        .bytes = *fs::size_of(source)});
  }
  plan.fingerprint = plan::source_fingerprint(plan.entries.front().source);
  return plan;
}

TEST(ShipChecked, CheckpointsOfOneFile) {
  const test::TempDir temp;
  const auto out = temp / "out";
  const auto sidecar = out / "R__ship";
  const std::vector<std::string> artifacts = {
      "before_scratch " + sidecar.string(),
      "before_scratch " + (sidecar / "SHA256SUMS").string(),
      "before_scratch " + (sidecar / "DELIVERY_NOTE.md").string(),
      "before_scratch " + (sidecar / "manifest.json").string(),
      "before_promote " + (sidecar / "SHA256SUMS").string(),
      "before_promote " + (sidecar / "DELIVERY_NOTE.md").string(),
      "before_manifest " + (sidecar / "manifest.json").string(),
  };
  for (const std::size_t size : {0u, 1u, 65536u, 65537u}) {
    for (const bool dry_run : {false, true}) {
      SCOPED_TRACE(fmt::format("{} bytes, dry run {}", size, dry_run));
      std::filesystem::remove_all(out);
      const auto source = temp.write("src.wav", std::string(size, 'x'));
      const auto dest = (out / "R" / "f.wav").string();
      const std::size_t reads = (size + 65535) / 65536 + 1;
      std::vector<std::string> expected = {"between_entries " + dest};
      if (!dry_run) {
        expected.push_back("before_scratch " + dest);
        expected.insert(expected.end(), reads, "copying " + dest);
      }
      expected.insert(expected.end(), reads, "hashing_source " + source.string());
      if (!dry_run) {
        expected.insert(expected.end(), reads, "hashing_scratch " + dest);
        expected.push_back("before_promote " + dest);
      }
      expected.insert(expected.end(), artifacts.begin(), artifacts.end());

      RecordingControl control;
      const auto outcome =
          ship_checked(plain_plan({{source, "f.wav"}}), out, options(dry_run), control);
      ASSERT_TRUE(outcome.has_value()) << errors::display(outcome.error());
      EXPECT_EQ(control.lines(), expected);
      EXPECT_EQ(outcome->manifest.entries.at(0).sha256, sha_of(std::string(size, 'x')));
      EXPECT_EQ(std::filesystem::exists(dest), !dry_run);
    }
  }
}

TEST(ShipChecked, CheckpointsOfARewrittenAtmos) {
  const Delivery d;
  const auto& entry = d.plan.entries.back();
  ASSERT_TRUE(entry.rewrite.has_value());
  RecordingControl control;
  ASSERT_TRUE(ship_checked(d.plan, d.out, options(), control).has_value());
  const auto dest = (d.out / entry.dest).string();
  const auto lines = control.lines();
  const auto at = std::ranges::find(lines, "between_entries " + dest);
  ASSERT_NE(at, lines.end());
  const std::size_t reads = (d.expected_content(entry).size() + 65535) / 65536 + 1;
  std::vector<std::string> expected = {"between_entries " + dest,
                                       "hashing_source " + entry.source.string(),
                                       "before_scratch " + dest, "copying " + dest};
  expected.insert(expected.end(), reads, "hashing_scratch " + dest);
  expected.push_back("before_promote " + dest);
  EXPECT_EQ(std::vector<std::string>(at, at + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
}

TEST(ShipChecked, GateAndSourceRefusalsWriteNothing) {
  const test::TempDir temp;
  const auto master = temp.write("m.wav", "master bytes");
  const auto companion = temp.write("c.atmos.dbmd", "dbmd");
  const plan::Plan ready = plain_plan({{master, "m.wav"}, {companion, "c.dbmd"}});
  const plan::GateBlocked qc_fail{.blocker = plan::QcFail{.fail_items = {"True peak"}}};
  const plan::GateBlocked no_stereo{.blocker = plan::NoStereoEvidence{}};

  plan::Plan qc_only = ready;
  qc_only.blocked = {qc_fail};
  qc_only.output = plan::PlanOutput::blocked;
  plan::Plan two = qc_only;
  two.blocked.push_back(no_stereo);
  plan::Plan not_ready = ready;
  not_ready.output = plan::PlanOutput::dry_run_only;
  plan::Plan empty = ready;
  empty.entries.clear();
  plan::Plan newer = ready;
  newer.fingerprint->mtime_secs -= 10;
  plan::Plan grown = ready;
  grown.entries[1].bytes = 3;
  plan::Plan gone = ready;
  gone.entries[1].source = temp / "gone.dbmd";

  struct Case {
    const char* name;
    const plan::Plan& plan;
    bool allow_fail;
    bool dry_run;
    std::string error;  // empty: ships
  };
  const Case cases[] = {
      {"qc failures only, allowed", qc_only, true, false, ""},
      {"qc failures only, not allowed", qc_only, false, false,
       "plan not shippable (1): QC Fail: True peak under profile sony-music-atmos"},
      {"another blocker beside", two, true, true,
       "plan not shippable (2): QC Fail: True peak under profile sony-music-atmos; no stereo "
       "evidence under profile sony-music-atmos"},
      {"not ready without blockers", not_ready, false, true, "plan not shippable (0): "},
      {"no entries", empty, false, false, "plan has no entries: nothing to ship"},
      {"master touched since planning", newer, false, false,
       fmt::format("source changed between plan and ship: {} (was 12 bytes / mtime {}, now 12 "
                   "bytes / mtime {})",
                   master.string(), newer.fingerprint->mtime_secs, ready.fingerprint->mtime_secs)},
      {"companion size changed", grown, false, false,
       fmt::format("source changed between plan and ship: {} (was 3 bytes / mtime 0, now 4 bytes "
                   "/ mtime {})",
                   companion.string(), plan::source_fingerprint(companion).mtime_secs)},
      {"companion missing", gone, false, false, "source missing: " + (temp / "gone.dbmd").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = temp / "out";
    std::filesystem::remove_all(out);
    ShipOptions opts = options(c.dry_run);
    opts.allow_fail = c.allow_fail;
    RecordingControl control;
    const auto outcome = ship_checked(c.plan, out, opts, control);
    if (c.error.empty()) {
      ASSERT_TRUE(outcome.has_value()) << errors::display(outcome.error());
      EXPECT_EQ(outcome->manifest.status, manifest::ManifestStatus::blocked);
      continue;
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(errors::display(outcome.error()), c.error);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(control.seen.empty());
  }
}

TEST(ShipChecked, ForeignFilesAreRefusedBeforeAnyWrite) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // under out/
    std::size_t foreign;
  };
  const Case cases[] = {
      {"a scratch file of a run whose process lives",
       {fmt::format("R/.quelt-ship.{}.2.f.wav.part", ::getppid())},
       1},
      {"a stray file in the sidecar folder", {"R__ship/notes.txt"}, 1},
      {"a file the plan does not deliver, deep", {"R/a/b/old.wav", "R/x.wav"}, 2},
      {"artifact names at any depth and the plan's own files",
       {"R/sub/manifest.json", "R/SHA256SUMS", "R__ship/DELIVERY_NOTE.md", "R/f.wav"},
       0},
      {"files beside the root are not looked at", {"other/x.wav"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir temp;
    const auto source = temp.write("src.wav", "abc");
    const auto out = temp / "out";
    for (const auto& file : c.files)
      temp.write("out/" + file, "leftover");
    RecordingControl control;
    const auto outcome = ship_checked(plain_plan({{source, "f.wav"}}), out, options(), control);
    if (c.foreign == 0) {
      ASSERT_TRUE(outcome.has_value()) << errors::display(outcome.error());
      continue;
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(errors::display(outcome.error()),
              fmt::format("destination tree has {} foreign file(s); refusing to ship", c.foreign));
    EXPECT_TRUE(control.seen.empty());
    EXPECT_FALSE(std::filesystem::exists(out / "R" / "f.wav"));
  }
}

// A run that was killed leaves its scratch files, named after its process: the next run that
// writes removes them (a dry run only passes them by), wherever they lie in the delivery.
TEST(ShipChecked, ScratchFilesOfRunsThatDiedAreRemovedByTheNextRun) {
  const test::TempDir temp;
  const auto source = temp.write("src.wav", "abc");
  const auto out = temp / "out";
  const std::uint32_t dead = test::ended_process_id();
  const std::vector<std::string> leftovers = {
      fmt::format("R/.quelt-ship.{}.2.f.wav.part", dead),
      fmt::format("R/sub/.quelt-ship.{}.3..part", dead),  // a destination without a name
      fmt::format("R__ship/.quelt-ship.{}.4.manifest.json.part", dead),
  };
  for (const auto& file : leftovers)
    temp.write("out/" + file, "half a copy");
  const auto present = [&] {
    return std::ranges::count_if(
        leftovers, [&](const auto& file) { return std::filesystem::exists(out / file); });
  };
  const plan::Plan plan = plain_plan({{source, "f.wav"}});
  RecordingControl control;
  // A refused run removes nothing.
  temp.write("out/R/notes.txt", "someone's");
  ASSERT_FALSE(ship_checked(plan, out, options(), control).has_value());
  EXPECT_EQ(present(), 3);
  std::filesystem::remove(out / "R" / "notes.txt");
  ASSERT_TRUE(ship_checked(plan, out, options(true), control).has_value());
  EXPECT_EQ(present(), 3);
  const auto shipped = ship_checked(plan, out, options(), control);
  ASSERT_TRUE(shipped.has_value()) << errors::display(shipped.error());
  EXPECT_EQ(present(), 0);
  EXPECT_EQ(read_text(out / "R" / "f.wav"), "abc");
}

// A scratch-named file is removed only when its run is known to be gone: no one holds a lock on
// it (every run locks its scratch files while it lives, wherever it runs, this very process
// included) and its process may have ended as this PID namespace tells (all a file from before the
// locks has to tell): it is gone, or it is this process. What stays is foreign,
// named in the refusal, and nothing else of the delivery is touched.
TEST(ShipChecked, AScratchFileGoesOnlyWhenItsRunIsKnownToBeGone) {
  const std::uint32_t dead = test::ended_process_id();
  const auto own = static_cast<std::uint32_t>(::getpid());
  using enum test::HeldBy;
  struct Case {
    const char* name;
    std::string file;  // under out/R; "{holder}" stands for the lock holder's pid
    test::HeldBy lock;
    bool removed;
  };
  std::string skipped;
  const Case cases[] = {
      {"a run that died", fmt::format(".quelt-ship.{}.2.f.wav.part", dead), nobody, true},
      {"a live run", ".quelt-ship.{holder}.2.f.wav.part", a_process_here, false},
      // In a sandbox with a PID namespace of its own, every start has the same small id: only the
      // lock tells this process's live runs from an earlier start's dead one.
      {"a run of an earlier start under this process's id",
       fmt::format(".quelt-ship.{}.2.f.wav.part", own), nobody, true},
      {"a live run of this process", ".quelt-ship.{holder}.2.f.wav.part", this_process, false},
      // Its process cannot be seen from here: only its lock tells that it lives.
      {"a live run in another PID namespace", fmt::format(".quelt-ship.{}.2.f.wav.part", dead),
       a_process_in_another_pid_namespace, false},
      {"a live run of another host", fmt::format(".quelt-ship.{}.2.f.wav.part", dead),
       a_process_here, false},
      // Unlocked, but its process id is a live process's here: nothing tells that it is gone.
      {"a run of another host whose id lives here",
       fmt::format(".quelt-ship.{}.2.f.wav.part", ::getppid()), nobody, false},
      {"a leading zero", fmt::format(".quelt-ship.0{}.7.x.part", dead), nobody, false},
      {"a sequence with a leading zero", fmt::format(".quelt-ship.{}.07.x.part", dead), nobody,
       false},
      {"a sequence that is not a number", fmt::format(".quelt-ship.{}.x.f.wav.part", dead), nobody,
       false},
      {"no .part", fmt::format(".quelt-ship.{}.7.f.wav", dead), nobody, false},
      {"a final name longer than 64 characters",
       fmt::format(".quelt-ship.{}.7.{}.part", dead, std::string(65, 'a')), nobody, false},
      {"a final name that is not UTF-8", fmt::format(".quelt-ship.{}.7.a\xFF.part", dead), nobody,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir temp;
    const auto source = temp.write("src.wav", "abc");
    const auto out = temp / "out";
    std::filesystem::create_directories(out / "R");
    // Written under a name of its own first, since the holder's pid may be part of the name.
    const auto held = temp.write("out/R/held", "someone's copy");
    auto holder = test::hold_lock(held, c.lock);
    if (!holder) {
      skipped = holder.error();
      continue;
    }
    std::string file = c.file;
    if (const auto at = file.find("{holder}"); at != std::string::npos)
      file.replace(at, 8, fmt::format("{}", (*holder)->pid()));
    std::filesystem::rename(held, out / "R" / file);
    RecordingControl control;
    const auto outcome = ship_checked(plain_plan({{source, "f.wav"}}), out, options(), control);
    if (c.removed) {
      ASSERT_TRUE(outcome.has_value()) << errors::display(outcome.error());
      EXPECT_FALSE(std::filesystem::exists(out / "R" / file));
      continue;
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(std::get<errors::ForeignFiles>(outcome.error()).paths,
              std::vector<std::filesystem::path>{out / "R" / file});
    EXPECT_EQ(read_text(out / "R" / file), "someone's copy");
    EXPECT_FALSE(std::filesystem::exists(out / "R" / "f.wav"));
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The walk never follows a link: a link in the delivery is foreign, whatever it names, and what
// lies behind one (a dead run's scratch file in a folder outside the delivery) is neither
// removed nor looked at.
TEST(ShipChecked, LinksInTheTreeAreForeignAndNeverFollowed) {
  const test::TempDir temp;
  const auto source = temp.write("src.wav", "abc");
  const auto out = temp / "out";
  const std::uint32_t dead = test::ended_process_id();
  const auto outside_scratch =
      temp.write(fmt::format("outside/.quelt-ship.{}.2.f.wav.part", dead), "someone's");
  std::filesystem::create_directories(out / "R" / "a");
  std::filesystem::create_directories(out / "R__ship");
  std::filesystem::create_directory_symlink(temp / "outside", out / "R" / "a" / "elsewhere");
  std::filesystem::create_directory_symlink(out / "R", out / "R" / "a" / "up");  // a cycle
  std::filesystem::create_symlink(source, out / "R" / "f.wav");  // a link at a destination
  std::filesystem::create_symlink(outside_scratch,
                                  out / "R__ship" / fmt::format(".quelt-ship.{}.3.x.part", dead));
  const plan::Plan plan = plain_plan({{source, "f.wav"}});
  auto foreign = foreign_files(out / "R", plan.entries, out);
  ASSERT_TRUE(foreign.has_value());
  paths::sort_by_bytes(*foreign);
  EXPECT_EQ(*foreign,
            (std::vector<std::filesystem::path>{out / "R" / "a" / "elsewhere",
                                                out / "R" / "a" / "up", out / "R" / "f.wav"}));
  RecordingControl control;
  const auto refused = ship_checked(plan, out, options(), control);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(std::get<errors::ForeignFiles>(refused.error()).paths,
            std::vector<std::filesystem::path>{out / "R__ship" /
                                               fmt::format(".quelt-ship.{}.3.x.part", dead)});
  EXPECT_EQ(read_text(outside_scratch), "someone's");
  EXPECT_EQ(read_text(source), "abc");
}

TEST(ShipChecked, WritesADeliveryThatVerifies) {
  const Delivery d(70000);
  ASSERT_TRUE(d.plan.blocked.empty());
  ASSERT_EQ(d.plan.entries.size(), 5u);
  const auto master_before = test::read_file(d.master);
  RecordingControl control;
  const auto outcome = ship_checked(d.plan, d.out, options(), control);
  ASSERT_TRUE(outcome.has_value()) << errors::display(outcome.error());
  EXPECT_EQ(test::read_file(d.master), master_before);

  for (std::size_t i = 0; i < d.plan.entries.size(); ++i) {
    SCOPED_TRACE(d.dest(i).string());
    const std::string content = d.expected_content(d.plan.entries[i]);
    EXPECT_EQ(read_text(d.dest(i)), content);
    EXPECT_EQ(outcome->manifest.entries[i].sha256, sha_of(content));
    EXPECT_EQ(outcome->manifest.entries[i].bytes, content.size());
  }
  EXPECT_NE(read_text(d.dest(4)), read_text(d.plan.entries[4].source));  // pointers rewritten
  EXPECT_EQ(outcome->manifest.status, manifest::ManifestStatus::complete);

  // The note's Files lines and the checksum lines list the same entries in the same order.
  const std::string note = read_text(outcome->delivery_note_path);
  const std::string sums = read_text(outcome->sha256sums_path);
  std::size_t note_at = 0;
  std::size_t sums_at = 0;
  for (const auto& entry : outcome->manifest.entries) {
    note_at = note.find(
        fmt::format("): `{}` (sha256: `{}`)", entry.dest_path.string(), entry.sha256), note_at);
    sums_at = sums.find(entry.sha256 + "  ../", sums_at);
    ASSERT_NE(note_at, std::string::npos);
    ASSERT_NE(sums_at, std::string::npos);
  }

  RecordingControl verifier;
  auto result = verify::verify_checked(d.sidecar(), verifier);
  ASSERT_TRUE(result.has_value()) << verify::display(result.error());
  EXPECT_EQ(verify::display(*result), "added=0 missing=0 changed=0 matched=5 ok=true");

  // Shipping the same plan again replaces each file; its own files are not foreign.
  EXPECT_TRUE(ship_checked(d.plan, d.out, options(), control).has_value());
}

TEST(ShipChecked, DryRunWritesOnlyTheArtifacts) {
  const Delivery d;
  RecordingControl control;
  const auto outcome = ship_checked(d.plan, d.out, options(true), control);
  ASSERT_TRUE(outcome.has_value()) << errors::display(outcome.error());
  EXPECT_EQ(files_under(d.out), (std::vector<std::filesystem::path>{
                                    d.sidecar() / "DELIVERY_NOTE.md", d.sidecar() / "SHA256SUMS",
                                    d.sidecar() / "manifest.json"}));
  EXPECT_EQ(outcome->manifest.status, manifest::ManifestStatus::dry_run);
  for (std::size_t i = 0; i < d.plan.entries.size(); ++i)
    EXPECT_EQ(outcome->manifest.entries[i].sha256, sha_of(d.expected_content(d.plan.entries[i])));
}

TEST(ShipChecked, StopsAndFailuresLeaveNoScratchAndTheDestinationAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Delivery&)> prepare;
    std::function<std::unique_ptr<errors::ShipControl>(Delivery&)> control;
    std::string error;  // with {out} for the output folder
  };
  // Appends a byte to the source the first time it is hashed: the copy no longer matches.
  class GrowingSource : public errors::ShipControl {
   public:
    explicit GrowingSource(std::filesystem::path source) : source_(std::move(source)) {}
    bool check(ShipStage stage, const std::filesystem::path& path) override {
      if (stage == ShipStage::hashing_source && path == source_ && !grown_) {
        grown_ = true;
        std::ofstream(source_, std::ios::app | std::ios::binary) << 'x';
      }
      return false;
    }

   private:
    std::filesystem::path source_;
    bool grown_ = false;
  };
  const auto stop_at = [](ShipStage stage, std::size_t nth) {
    return [=](Delivery&) -> std::unique_ptr<errors::ShipControl> {
      return std::make_unique<RecordingControl>(stage, nth);
    };
  };
  const auto nothing = [](Delivery&) {};
  const Case cases[] = {
      {"stop before the promotion", nothing, stop_at(ShipStage::before_promote, 1),
       "cancelled by caller at stage before_promote on {master}"},
      {"stop while copying", nothing, stop_at(ShipStage::copying, 2),
       "cancelled by caller at stage copying on {master}"},
      {"stop while hashing the scratch", nothing, stop_at(ShipStage::hashing_scratch, 1),
       "cancelled by caller at stage hashing_scratch on {master}"},
      {"source changed during the copy", nothing,
       [](Delivery& d) -> std::unique_ptr<errors::ShipControl> {
         return std::make_unique<GrowingSource>(d.master);
       },
       "SHA-256 mismatch after copy: src={source} dest={master}"},
      {"output folder under a regular file",
       [](Delivery& d) {
         std::filesystem::remove_all(d.out);
         d.temp.write("out", "a file");
         d.out = d.out / "sub";
       },
       [](Delivery&) -> std::unique_ptr<errors::ShipControl> {
         return std::make_unique<RecordingControl>();
       },
       "io error on {master_folder} (create_dir_all): Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Delivery d(70000);
    d.temp.write("out/" + d.plan.entries[0].dest.string(), "earlier delivery");
    c.prepare(d);
    const auto control = c.control(d);
    const auto outcome = ship_checked(d.plan, d.out, options(), *control);
    ASSERT_FALSE(outcome.has_value());
    std::string expected = c.error;
    const auto replace = [&](std::string_view key, const std::string& value) {
      if (const auto at = expected.find(key); at != std::string::npos)
        expected.replace(at, key.size(), value);
    };
    replace("{master}", d.dest(0).string());
    replace("{master_folder}", d.dest(0).parent_path().string());
    replace("{source}", d.master.string());
    EXPECT_EQ(errors::display(outcome.error()), expected);
    if (std::filesystem::is_directory(d.out)) {
      EXPECT_EQ(files_under(d.out), std::vector<std::filesystem::path>{d.dest(0)});
      EXPECT_EQ(read_text(d.dest(0)), "earlier delivery");
    }
  }
}

TEST(ShipChecked, AnAtmosOverTheLimitIsRefused) {
  Delivery d;
  plan::PlanEntry& atmos = d.plan.entries.back();
  std::string text = read_text(atmos.source);
  text.append(damf::max_master_bytes + 1 - text.size(), '#');
  d.temp.write("damf/Song.atmos", text);
  atmos.bytes = text.size();
  RecordingControl control;
  const auto outcome = ship_checked(d.plan, d.out, options(), control);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(errors::display(outcome.error()),
            fmt::format("refusing to ship DAMF: cannot point {} at the renamed siblings: .atmos is "
                        "1048577 bytes, over the 1048576 byte limit",
                        atmos.source.string()));
  EXPECT_FALSE(std::filesystem::exists(d.out / atmos.dest));
}

TEST(ShipResume, KeepsWhatIsInPlaceAndDeliversTheRest) {
  Delivery d(70000);
  RecordingControl first;
  ASSERT_TRUE(ship_checked(d.plan, d.out, options(), first).has_value());
  std::vector<std::uint64_t> inodes;
  for (std::size_t i = 0; i < d.plan.entries.size(); ++i)
    inodes.push_back(inode_of(d.dest(i)));
  const auto manifest_inode = inode_of(d.sidecar() / "manifest.json");

  RecordingControl again;
  const auto resumed = ship_resume_checked(d.plan, d.out, options(false, true), again);
  ASSERT_TRUE(resumed.has_value()) << errors::display(resumed.error());
  for (std::size_t i = 0; i < d.plan.entries.size(); ++i)
    EXPECT_EQ(inode_of(d.dest(i)), inodes[i]) << d.dest(i);
  EXPECT_NE(inode_of(d.sidecar() / "manifest.json"), manifest_inode);
  EXPECT_EQ(resumed->manifest.overrides.resumed_from, "manifest.json");
  EXPECT_EQ(resumed->manifest.status, manifest::ManifestStatus::complete);
  for (const auto& s : again.seen) {
    if (s.stage == ShipStage::copying) ADD_FAILURE() << "copied " << s.path;
  }

  // Different content is replaced; a folder in a file's place cannot be read and is delivered
  // again, which the rename onto it then refuses.
  d.temp.write("out/" + d.plan.entries[1].dest.string(), "different");
  RecordingControl third;
  ASSERT_TRUE(ship_resume_checked(d.plan, d.out, options(false, true), third).has_value());
  EXPECT_EQ(read_text(d.dest(1)), d.expected_content(d.plan.entries[1]));
  EXPECT_EQ(inode_of(d.dest(0)), inodes[0]);

  std::filesystem::remove(d.dest(2));
  std::filesystem::create_directories(d.dest(2));
  RecordingControl fourth;
  const auto refused = ship_resume_checked(d.plan, d.out, options(false, true), fourth);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(errors::display(refused.error()),
            "io error on " + d.dest(2).string() + " (rename): Is a directory (os error 21)");
  EXPECT_TRUE(std::ranges::any_of(fourth.seen, [&](const auto& s) {
    return s.stage == ShipStage::copying && s.path == d.dest(2);
  }));
}

TEST(ShipResume, OverAnEmptyFolderShipsEverything) {
  const Delivery d;
  for (const bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "real run");
    std::filesystem::remove_all(d.out);
    RecordingControl control;
    const auto resumed = ship_checked(d.plan, d.out, options(dry_run, true), control);
    ASSERT_TRUE(resumed.has_value()) << errors::display(resumed.error());
    EXPECT_EQ(resumed->manifest.overrides.resumed_from, "manifest.json");
    EXPECT_EQ(files_under(d.out).size(), dry_run ? 3u : 8u);
    for (std::size_t i = 0; i < d.plan.entries.size(); ++i) {
      EXPECT_EQ(resumed->manifest.entries[i].sha256, sha_of(d.expected_content(d.plan.entries[i])));
    }
  }
}

TEST(ShipResume, RefusalsAndStops) {
  struct Case {
    const char* name;
    std::function<void(Delivery&)> change;
    ShipStage stop_stage;
    std::string error;
    bool hashed_destinations;
  };
  const Case cases[] = {
      {"stop while hashing an existing destination", [](Delivery&) {},
       ShipStage::hashing_existing_dest,
       "cancelled by caller at stage hashing_existing_dest on {0}", true},
      {"a scratch file of a run whose process lives",
       [](Delivery& d) {
         d.temp.write(
             fmt::format("out/{}/.quelt-ship.{}.1.x.part", d.plan.root.string(), ::getppid()), "x");
       },
       ShipStage::verifying, "destination tree has 1 foreign file(s); refusing to ship", false},
      {"a changed source",
       [](Delivery& d) { d.temp.write("damf/Song.atmos.dbmd", "other dolby metadata"); },
       ShipStage::verifying,
       "source changed between plan and ship: {dbmd} (was 14 bytes / mtime 0, "
       "now 20 bytes / mtime {dbmd_mtime})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Delivery d;
    RecordingControl first;
    ASSERT_TRUE(ship_checked(d.plan, d.out, options(), first).has_value());
    c.change(d);
    RecordingControl control(c.stop_stage, 1);
    const auto resumed = ship_resume_checked(d.plan, d.out, options(false, true), control);
    ASSERT_FALSE(resumed.has_value());
    std::string expected = c.error;
    const auto dbmd = d.plan.entries[3].source;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"{0}", d.dest(0).string()},
             {"{dbmd_mtime}", std::to_string(plan::source_fingerprint(dbmd).mtime_secs)},
             {"{dbmd}", dbmd.string()}}) {
      if (const auto at = expected.find(key); at != std::string::npos)
        expected.replace(at, key.size(), value);
    }
    EXPECT_EQ(errors::display(resumed.error()), expected);
    EXPECT_EQ(std::ranges::any_of(
                  control.seen,
                  [](const auto& s) { return s.stage == ShipStage::hashing_existing_dest; }),
              c.hashed_destinations);
  }
}

TEST(ShipResume, ARewrittenAtmosInPlaceIsNotWrittenAgain) {
  const Delivery d;
  RecordingControl first;
  ASSERT_TRUE(ship_checked(d.plan, d.out, options(), first).has_value());
  const auto atmos = d.dest(4);
  const auto inode = inode_of(atmos);
  RecordingControl control;
  ASSERT_TRUE(ship_resume_checked(d.plan, d.out, options(false, true), control).has_value());
  EXPECT_EQ(inode_of(atmos), inode);
  EXPECT_TRUE(std::ranges::none_of(control.seen, [&](const auto& s) {
    return s.stage == ShipStage::before_scratch && s.path == atmos;
  }));
}

TEST(ShipResume, CompletesADeliveryCancelledWhileCopying) {
  const Delivery d(70000, 150000);
  RecordingControl stop(ShipStage::copying, 4);
  const auto stopped = ship_checked(d.plan, d.out, options(), stop);
  ASSERT_FALSE(stopped.has_value());
  ASSERT_TRUE(std::holds_alternative<errors::Cancelled>(stopped.error()));
  EXPECT_FALSE(std::filesystem::exists(d.sidecar() / "manifest.json"));

  RecordingControl control;
  const auto resumed = ship_resume_checked(d.plan, d.out, options(false, true), control);
  ASSERT_TRUE(resumed.has_value()) << errors::display(resumed.error());
  RecordingControl verifier;
  const auto verified = verify::verify_checked(d.sidecar(), verifier);
  ASSERT_TRUE(verified.has_value()) << verify::display(verified.error());
  EXPECT_TRUE(verified->ok);
  EXPECT_EQ(verified->matched, 5u);
}

// ---- A run killed at random points ----

// Kills its own process at the n-th checkpoint, or tells the parent through a pipe, which then
// kills the process while it carries on past that checkpoint.
class KillingControl : public errors::ShipControl {
 public:
  KillingControl(std::size_t nth, int tell_fd) : nth_(nth), tell_fd_(tell_fd) {}
  bool check(ShipStage, const std::filesystem::path&) override {
    if (++reached_ != nth_) return false;
    if (tell_fd_ < 0) {
      ::raise(SIGKILL);
    } else {
      const char byte = 'k';
      [[maybe_unused]] const auto put = ::write(tell_fd_, &byte, 1);
    }
    return false;
  }

 private:
  std::size_t nth_;
  std::size_t reached_ = 0;
  int tell_fd_;
};

struct KillFigures {
  std::size_t runs = 0;
  std::size_t finished_before_kill = 0;
  std::size_t leftover_scratch = 0;
  std::size_t manifests_in_place = 0;
  std::map<std::string, std::size_t> stages;
};

TEST(ShipReliability, AKilledRunLeavesNoWrongFileAndResumes) {
  const Delivery d(200000, 150000);
  ASSERT_TRUE(d.plan.blocked.empty());
  std::map<std::filesystem::path, std::vector<std::uint8_t>> sources;
  for (const auto& entry : d.plan.entries)
    sources[entry.source] = test::read_file(entry.source);
  std::map<std::filesystem::path, std::string> expected;  // below out/, by relative path
  for (const auto& entry : d.plan.entries)
    expected[entry.dest] = d.expected_content(entry);

  // The checkpoints of a whole run, to draw the kill points from.
  RecordingControl probe;
  const auto probe_out = d.temp / "probe";
  const auto whole = ship_checked(d.plan, probe_out, options(), probe);
  ASSERT_TRUE(whole.has_value());
  // The artifacts of a run into out/ (the note names the destinations, but not the time).
  manifest::Manifest in_out = whole->manifest;
  for (auto& entry : in_out.entries)
    entry.dest_path = d.out / *paths::strip_prefix(entry.dest_path, probe_out);
  const auto sidecar_name = manifest::sidecar_dir("", d.plan.root);
  expected[sidecar_name / "SHA256SUMS"] = manifest::render_sha256sums(in_out, d.sidecar());
  expected[sidecar_name / "DELIVERY_NOTE.md"] = artifacts::render_delivery_note(in_out);
  const std::size_t checkpoints = probe.seen.size();

  KillFigures figures;
  std::mt19937 rng(20240917);
  for (int run = 0; run < 50; ++run) {
    const std::size_t nth = std::uniform_int_distribution<std::size_t>(1, checkpoints)(rng);
    const bool self_kill = run % 2 == 0;
    SCOPED_TRACE(fmt::format("run {} killed at checkpoint {} of {} ({})", run, nth, checkpoints,
                             self_kill ? "at the checkpoint" : "after it"));
    ++figures.stages[std::string(errors::stage_text(probe.seen[nth - 1].stage))];
    std::filesystem::remove_all(d.out);
    int pipe_fds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      KillingControl control(nth, self_kill ? -1 : pipe_fds[1]);
      const auto outcome = ship_checked(d.plan, d.out, options(), control);
      ::_exit(outcome ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    char byte = 0;
    if (!self_kill && ::read(pipe_fds[0], &byte, 1) == 1) ::kill(child, SIGKILL);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ++figures.runs;
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      ++figures.finished_before_kill;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }

    for (const auto& [source, bytes] : sources)
      ASSERT_EQ(test::read_file(source), bytes) << source;
    for (const auto& file : files_under(d.out)) {
      const auto relative = *paths::strip_prefix(file, d.out);
      const auto name = paths::file_name(file).value_or("");
      if (name.starts_with(".quelt-ship.") && name.ends_with(".part")) {
        // A killed run's scratch file: the resume removes it.
        ++figures.leftover_scratch;
        continue;
      }
      if (name == "manifest.json") {
        ++figures.manifests_in_place;
        const auto m = manifest::from_json(read_text(file));
        ASSERT_TRUE(m.has_value()) << m.error();
        EXPECT_EQ(m->status, manifest::ManifestStatus::complete);
        continue;
      }
      const auto want = expected.find(relative);
      ASSERT_NE(want, expected.end()) << "unexpected file " << file;
      ASSERT_EQ(read_text(file), want->second) << file;
    }

    RecordingControl control;
    const auto resumed = ship_resume_checked(d.plan, d.out, options(false, true), control);
    ASSERT_TRUE(resumed.has_value()) << errors::display(resumed.error());
    RecordingControl verifier;
    const auto verified = verify::verify_checked(d.sidecar(), verifier);
    ASSERT_TRUE(verified.has_value()) << verify::display(verified.error());
    ASSERT_TRUE(verified->ok) << verify::display(*verified);
    ASSERT_EQ(verified->matched, d.plan.entries.size());
    for (const auto& file : files_under(d.out))
      ASSERT_FALSE(paths::file_name(file).value_or("").ends_with(".part")) << file;
  }
  std::string by_stage;
  for (const auto& [stage, count] : figures.stages)
    by_stage += fmt::format(" {}={}", stage, count);
  RecordProperty("kill_figures",
                 fmt::format("runs={} checkpoints_per_run={} finished_before_kill={} "
                             "leftover_scratch={} manifests_in_place={} stages:{}",
                             figures.runs, checkpoints, figures.finished_before_kill,
                             figures.leftover_scratch, figures.manifests_in_place, by_stage));
  std::cout << "kill figures: runs=" << figures.runs << " checkpoints_per_run=" << checkpoints
            << " finished_before_kill=" << figures.finished_before_kill
            << " leftover_scratch=" << figures.leftover_scratch
            << " manifests_in_place=" << figures.manifests_in_place << " stages:" << by_stage
            << "\n";
}

}  // namespace
}  // namespace quelt::ship::executor
