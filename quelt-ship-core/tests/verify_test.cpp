/*
 * Tests the check of a finished delivery against its manifest. Most tests lay out a delivery on
 * disk with the Delivery struct, alter one thing and run verify_checked on the sidecar folder;
 * others write a small manifest by hand. Differences in files come back as a VerifyOutcome whose
 * ok is false, while an unreadable manifest, a broken DAMF pointer, a read error or a cancel ends
 * the run with a VerifyError. The check works from the files on disk, so a test that edits the
 * manifest member must call write_manifest before verifying.
 */
#include "verify/verify.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "checksums/checksums.hpp"
#include "manifest/manifest.hpp"
#include "plan/plan.hpp"
#include "sha256/sha256.hpp"
#include "support/damf.hpp"
#include "support/passing_master.hpp"
#include "support/temp_dir.hpp"

namespace quelt::ship::verify {
namespace {

using errors::ShipStage;

// Answers stop when `stop` says so; remembers every question.
class Recorder : public errors::ShipControl {
 public:
  std::vector<std::filesystem::path> seen;
  // Left empty, it lets the run go on. It is called after the path was recorded, so a stop
  // function that counts entries in seen already finds the current question there.
  std::function<bool(const std::filesystem::path&)> stop;

  bool check(ShipStage stage, const std::filesystem::path& path) override {
    // Not fatal: a wrong stage is reported as a test failure while the run carries on.
    EXPECT_EQ(stage, ShipStage::verifying);
    seen.push_back(path);
    return stop && stop(path);
  }
};

using test::read_text;

// Replaces the whole content of the file and creates missing parent folders first, so the cases
// can write into folders that do not exist yet.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string sha_of(std::string_view text) {
  return checksums::sha256_of(std::as_bytes(std::span(text.data(), text.size())));
}

// Built field by field: g++ 12 warns wrongly about designated initializers that leave the
// optional text inside `overrides` to its default.
manifest::Manifest complete_manifest() {
  manifest::Manifest m;
  // The rest keeps its defaults, so the entry list starts out empty and tests add what they need.
  m.status = manifest::ManifestStatus::complete;
  return m;
}

// A delivery laid out as the executor lays it out: a master and its DAMF set planned under the
// Sony profile, copied under out/ (the `.atmos` master text with its pointers rewritten), and
// the sidecar folder with manifest.json and SHA256SUMS.
struct Delivery {
  // Has to come before out, which is initialised from it: members are built in the order of their
  // declaration.
  test::TempDir temp;
  std::filesystem::path out;
  std::filesystem::path sidecar;
  // Serves both as the source for write_manifest and as the expected values in the tests. Editing
  // it changes nothing on disk.
  manifest::Manifest manifest;

  Delivery() : out(temp / "out") {
    const auto master = temp.write("Song.wav", test::adm_master("00:00:10.50000"));
    test::write_damf_set(temp / "damf", "Song");
    const auto plan = test::passing_plan(master, temp / "damf");
    // Fatal gtest assertions cannot be used in a constructor, so a plan that went wrong is
    // recorded as a failure and the layout goes on.
    EXPECT_TRUE(plan.blocked.empty());
    // The tests pick files by index and depend on this count and on the order: 0 is the master, 2
    // the .atmos.metadata sibling and 4 the .atmos text.
    EXPECT_EQ(plan.entries.size(), 5u);
    sidecar = manifest::sidecar_dir(out, plan.root);
    manifest = complete_manifest();
    manifest.profile_id = "sony-music-atmos";
    manifest.profile_version = "0.2";
    manifest.ship_version = manifest::ship_version;
    manifest.created_utc = "2025-01-02 03:04:05 UTC";
    manifest.qc_version = "1.0.4";
    manifest.engine_version = "quelt-engine";
    for (const auto& entry : plan.entries) {
      std::string content = read_text(entry.source);
      // Done before size and digest are taken, so that the manifest describes the delivered bytes.
      // Hashing the source text instead would report the rewritten file as changed.
      if (entry.rewrite) content = *damf::rewrite_pointers(content, *entry.rewrite);
      const auto dest = out / entry.dest;
      write_text(dest, content);
      manifest.inputs.push_back(entry.source);
      manifest.entries.push_back(
          manifest::ManifestEntry{.role = std::string(plan::role_word(entry.role)),
                                  .source_path = entry.source,
                                  .dest_path = dest,
                                  .bytes = content.size(),
                                  .sha256 = sha_of(content),
                                  .pairing = entry.pairing});
    }
    write_manifest();
  }

  // Writes the sidecar files from the current state of the manifest member, so it can be called
  // again after an edit.
  void write_manifest() const {
    write_text(sidecar / "manifest.json", *manifest::to_json(manifest));
    write_text(sidecar / "SHA256SUMS", manifest::render_sha256sums(manifest, sidecar));
    write_text(sidecar / "DELIVERY_NOTE.md", "# Delivery note\n");
  }

  // The reference points into the manifest's entry list and holds until that list or the path is
  // changed.
  const std::filesystem::path& dest(std::size_t i) const { return manifest.entries[i].dest_path; }
};

// For tests that do not look at the questions asked. The local hook does not stop the run, but it
// still checks the stage of each question.
std::expected<VerifyOutcome, VerifyError> verify(const std::filesystem::path& folder) {
  Recorder control;
  return verify_checked(folder, control);
}

TEST(VerifyChecked, UnchangedDeliveryMatches) {
  const Delivery d;
  const auto outcome = verify(d.sidecar);
  ASSERT_TRUE(outcome.has_value()) << display(outcome.error());
  // The 5 matches are the planned files. The manifest, the checksum list and the delivery note lie
  // in the walked sidecar folder, yet they do not count as added.
  EXPECT_EQ(display(*outcome), "added=0 missing=0 changed=0 matched=5 ok=true");
  EXPECT_TRUE(outcome->ok);
}

TEST(VerifyChecked, FindsWhatChanged) {
  // The expected paths are functions because they depend on the temporary folder of the delivery,
  // which is made anew for each case.
  struct Case {
    const char* name;
    std::function<void(Delivery&)> change;
    std::function<std::vector<std::filesystem::path>(const Delivery&)> added;
    std::function<std::vector<std::filesystem::path>(const Delivery&)> missing;
    std::size_t changed;
    std::size_t matched;
  };
  const auto none = [](const Delivery&) { return std::vector<std::filesystem::path>{}; };
  const Case cases[] = {
      {"one byte changed",
       [](Delivery& d) {
         // Opening for both reading and writing keeps the content, so byte 40 is replaced in
         // place. Opening for writing alone would empty the file first.
         std::fstream f(d.dest(0), std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(40);
         f.put('\x7F');
       },
       none, none, 1, 4},
      {"one file removed", [](Delivery& d) { std::filesystem::remove(d.dest(3)); }, none,
       [](const Delivery& d) { return std::vector{d.dest(3)}; }, 0, 4},
      {"one file added to the sidecar folder",
       [](Delivery& d) { write_text(d.sidecar / "notes.txt", "x"); },
       [](const Delivery& d) { return std::vector{d.sidecar / "notes.txt"}; }, none, 0, 5},
      {"artifact names are skipped at any depth; a folder of that name is walked into",
       [](Delivery& d) {
         // These three files carry artifact names in sub-folders, one of them inside a folder
         // whose own name merely starts like an artifact; none may show up as added.
         write_text(d.sidecar / "sub" / "SHA256SUMS", "x");
         write_text(d.sidecar / "sub" / "manifest.json", "x");
         write_text(d.sidecar / "SHA256SUMS.d" / "DELIVERY_NOTE.md", "x");
         // Moves the real checksum list away so that a folder can take its name. The moved file
         // then has an ordinary name and counts as added, and so does the file inside the new
         // folder, which gives two added paths.
         std::filesystem::rename(d.sidecar / "SHA256SUMS", d.sidecar / "moved");
         write_text(d.sidecar / "SHA256SUMS" / "inside", "x");
       },
       [](const Delivery& d) {
         return std::vector{d.sidecar / "moved", d.sidecar / "SHA256SUMS" / "inside"};
       },
       none, 0, 5},
      {"files added beside the delivered ones are not looked at",
       [](Delivery& d) { write_text(d.dest(0).parent_path() / "stray.wav", "x"); }, none, none, 0,
       5},
      {"a FIFO in a file's place is read without waiting",
       [](Delivery& d) {
         // A plain open of a FIFO for reading waits until a writer appears, and none does here.
         // Read without waiting, it yields no bytes, so the entry counts as changed and not as
         // missing.
         std::filesystem::remove(d.dest(0));
         ASSERT_EQ(::mkfifo(d.dest(0).c_str(), 0600), 0);
       },
       none, none, 1, 4},
      {"a link cycle in the sidecar folder is not followed",
       [](Delivery& d) {
         // One link leads back up to the sidecar folder and the other to a folder beside it.
         // Following them would walk in circles, and as the links are not reported as added
         // either, the outcome stays at 5 matches.
         std::filesystem::create_directories(d.sidecar / "a");
         std::filesystem::create_directory_symlink(d.sidecar, d.sidecar / "a" / "up");
         std::filesystem::create_directory_symlink(d.sidecar / "a", d.sidecar / "self");
       },
       none, none, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop so that a change made for one case cannot reach the next.
    Delivery d;
    c.change(d);
    const auto outcome = verify(d.sidecar);
    ASSERT_TRUE(outcome.has_value()) << display(outcome.error());
    // A folder walk has no fixed order, so both lists are sorted before they are compared.
    auto added = outcome->added;
    std::ranges::sort(added);
    auto want_added = c.added(d);
    std::ranges::sort(want_added);
    EXPECT_EQ(added, want_added);
    EXPECT_EQ(outcome->missing, c.missing(d));
    EXPECT_EQ(outcome->changed.size(), c.changed);
    EXPECT_EQ(outcome->matched, c.matched);
    // The manifest status is complete in these cases, so ok follows from the differences alone:
    // one added, missing or changed file turns it false. The effect of the status has a test of
    // its own.
    EXPECT_EQ(outcome->ok, want_added.empty() && c.missing(d).empty() && c.changed == 0);
  }
}

TEST(VerifyChecked, AChangedFileNamesBothDigests) {
  Delivery d;
  write_text(d.dest(1), "other audio");
  const auto outcome = verify(d.sidecar);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->changed.size(), 1u);
  // The expected digest is the one recorded at delivery, the actual one belongs to the bytes now
  // on disk.
  EXPECT_EQ(outcome->changed[0], (VerifyDiff{.path = d.dest(1),
                                             .expected = d.manifest.entries[1].sha256,
                                             .actual = sha_of("other audio")}));
  EXPECT_EQ(display(*outcome), "added=0 missing=0 changed=1 matched=4 ok=false");
}

TEST(VerifyChecked, PathsLeavingTheDeliveryAreNotRead) {
  struct Case {
    const char* name;
    // Returns the path to put into the manifest and creates whatever file or link that path needs.
    std::function<std::filesystem::path(const Delivery&)> dest;
    bool outside;
  };
  const Case cases[] = {
      {"an absolute path elsewhere", [](const Delivery& d) { return d.temp / "secret.txt"; }, true},
      {"a relative climb", [](const Delivery& d) { return d.out / ".." / "secret.txt"; }, true},
      {"a climb that comes back inside",
       [](const Delivery& d) {
         // The spelling climbs out of a sub-folder, but the path ends in the master's own folder.
         // Where it ends decides, not the parent step in it, so this entry is read and matches.
         const auto inside = d.dest(0).parent_path() / "sub" / ".." / "copy.wav";
         write_text(inside, "secret");
         return inside;
       },
       false},
      {"a link inside the delivery to a file outside",
       [](const Delivery& d) {
         // The link's own path lies inside the delivery while its target does not, so looking at
         // the written path alone would let it through.
         const auto link = d.out / "link.txt";
         std::filesystem::create_symlink(d.temp / "secret.txt", link);
         return link;
       },
       true},
      {"a linked folder leading outside",
       [](const Delivery& d) {
         std::filesystem::create_directory_symlink(d.temp.path(), d.out / "up");
         return d.out / "up" / "secret.txt";
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Delivery d;
    write_text(d.temp / "secret.txt", "secret");
    const auto dest = c.dest(d);
    d.manifest.entries[1].dest_path = dest;
    // This is the correct digest of the file's text. Were an outside file read and hashed, its
    // entry would match, so a reported change proves that the path was refused.
    d.manifest.entries[1].sha256 = sha_of("secret");
    d.write_manifest();
    const auto outcome = verify(d.sidecar);
    ASSERT_TRUE(outcome.has_value()) << display(outcome.error());
    if (!c.outside) {
      EXPECT_TRUE(outcome->changed.empty());
      EXPECT_EQ(outcome->matched, 5u);
      continue;
    }
    ASSERT_EQ(outcome->changed.size(), 1u);
    // Instead of a digest, the actual side carries the fixed outside_delivery text.
    EXPECT_EQ(outcome->changed[0], (VerifyDiff{.path = dest,
                                               .expected = sha_of("secret"),
                                               .actual = std::string(outside_delivery)}));
    EXPECT_EQ(outcome->matched, 4u);
    EXPECT_FALSE(outcome->ok);
  }
}

TEST(VerifyChecked, AMissingSiblingBreaksTheDeliveredPointer) {
  Delivery d;
  std::filesystem::remove(d.dest(2));  // the `.atmos.metadata` sibling
  const auto outcome = verify(d.sidecar);
  ASSERT_FALSE(outcome.has_value());
  // The run ends with an error here and does not report missing=1. The .atmos text at index 4 is
  // itself untouched, but its metadata line names the removed file, and such a pointer has to
  // resolve in the folder of the .atmos file.
  EXPECT_EQ(display(outcome.error()),
            "DamfBrokenPointer: " + d.dest(4).string() +
                ": line 4: `metadata: 01_MySong.atmos.metadata` names no file in " +
                d.dest(4).parent_path().string());
}

TEST(VerifyChecked, StatusDecidesOkWhenEveryFileMatches) {
  using S = manifest::ManifestStatus;
  // A dry run counts as good just like a complete one. With incomplete or blocked, ok is false
  // although all 5 files match, so ok cannot be worked out from the counts alone.
  for (const auto& [status, ok] : {std::pair{S::complete, true}, std::pair{S::dry_run, true},
                                   std::pair{S::incomplete, false}, std::pair{S::blocked, false}}) {
    SCOPED_TRACE(manifest::status_json_word(status));
    Delivery d;
    d.manifest.status = status;
    d.write_manifest();
    const auto outcome = verify(d.sidecar);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->matched, 5u);
    EXPECT_EQ(outcome->ok, ok);
  }
}

TEST(VerifyChecked, ManifestThatCannotBeRead) {
  const test::TempDir temp;
  const auto folder = temp / "sidecar";
  const auto manifest = folder / "manifest.json";
  // Not even the folder exists at this point, and the error still names the manifest path inside
  // it.
  const auto missing = verify(folder);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(display(missing.error()),
            "MissingManifest: " + manifest.string() + ": No such file or directory (os error 2)");

  // The byte 0xFF cannot occur in UTF-8. Such a file is reported with the same kind as an absent
  // one, whereas text that decodes but does not parse, as in the next step, is an InvalidManifest.
  write_text(manifest, "{\"schema\xFF");
  const auto not_utf8 = verify(folder);
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(display(not_utf8.error()),
            "MissingManifest: " + manifest.string() + ": stream did not contain valid UTF-8");

  write_text(manifest, "<not json>");
  const auto invalid = verify(folder);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(display(invalid.error()),
            "InvalidManifest: " + manifest.string() + ": expected value at line 1 column 1");

  // A manifest without entries verifies on added files and status alone.
  const manifest::Manifest empty = complete_manifest();
  write_text(manifest, *manifest::to_json(empty));
  const auto outcome = verify(folder);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(display(*outcome), "added=0 missing=0 changed=0 matched=0 ok=true");
}

TEST(VerifyChecked, DamfPointersMustNameFilesBesideTheMaster) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // "" when the pointers pass
  };
  // A pointer passes when it names an existing regular file directly beside the .atmos file,
  // whatever that file is called. Lines count from 1, and with neither pointer present the
  // metadata one is reported. In the non-UTF-8 row the bad byte follows the 10 characters of the
  // key, the colon and the blank, hence index 10. The last row is 48 bytes over the limit, the
  // length of its two pointer lines.
  const Case cases[] = {
      {"both siblings present", "metadata: M.atmos.metadata\naudio: M.atmos.audio\n", ""},
      {"any existing file passes", "metadata: other.txt\naudio: M.atmos.audio\n", ""},
      {"a parent-folder step", "metadata: M.atmos.metadata\naudio: ../M.atmos.audio\n",
       "line 2: `audio: ../M.atmos.audio` names no file in {dir}"},
      {"a sub-folder before the name", "metadata: sub/M.atmos.metadata\naudio: M.atmos.audio\n",
       "line 1: `metadata: sub/M.atmos.metadata` names no file in {dir}"},
      {"a folder is no file", "metadata: sub\naudio: M.atmos.audio\n",
       "line 1: `metadata: sub` names no file in {dir}"},
      {"a missing file", "metadata: M.atmos.metadata\naudio: M.atmos.audio\naudio: gone\n",
       "line 3: `audio: gone` names no file in {dir}"},
      {"only metadata", "metadata: M.atmos.metadata\n", "no `audio:` pointer line"},
      {"neither", "offset: 1\n", "no `metadata:` pointer line"},
      {"not UTF-8", "metadata: \xFF\n",
       ".atmos is not UTF-8: invalid utf-8 sequence of 1 bytes from index 10"},
      {"over the limit",
       "metadata: M.atmos.metadata\naudio: M.atmos.audio\n" + std::string(1048576, '#'),
       ".atmos is over the 1048576 byte limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir temp;
    const auto dir = temp / "R" / "DAMF";
    write_text(dir / "M.atmos", c.text);
    write_text(dir / "M.atmos.audio", "a");
    write_text(dir / "M.atmos.metadata", "m");
    write_text(dir / "other.txt", "o");
    // This file and the one in the parent folder really exist, so the rows pointing at them are
    // refused for leaving the folder and not because the target is absent.
    write_text(dir / "sub" / "M.atmos.metadata", "m");
    write_text(temp / "R" / "M.atmos.audio", "a");
    manifest::Manifest m = complete_manifest();
    // The digests come from the files just written, so both entries match and the pointer test
    // alone decides the case.
    for (const char* name : {"M.atmos", "M.atmos.audio"}) {
      m.entries.push_back(
          {.role = "damf.atmos", .dest_path = dir / name, .sha256 = sha_of(read_text(dir / name))});
    }
    write_text(temp / "S__ship" / "manifest.json", *manifest::to_json(m));
    const auto outcome = verify(temp / "S__ship");
    if (*c.message == '\0') {
      ASSERT_TRUE(outcome.has_value()) << display(outcome.error());
      EXPECT_EQ(outcome->matched, 2u);
      continue;
    }
    ASSERT_FALSE(outcome.has_value());
    std::string message = c.message;
    // The temporary folder is known only at run time, so the table holds a five-character
    // placeholder that is replaced here.
    if (const auto at = message.find("{dir}"); at != std::string::npos)
      message.replace(at, 5, dir.string());
    EXPECT_EQ(display(outcome.error()),
              "DamfBrokenPointer: " + (dir / "M.atmos").string() + ": " + message);
  }
}

TEST(VerifyChecked, OnlyDamfMasterTextsGetThePointerTest) {
  const test::TempDir temp;
  // This text has no pointer lines and would fail the pointer test, so a run that ends without an
  // error shows that the test was not applied.
  write_text(temp / "x.atmos", "no pointers");
  write_text(temp / "x.atmos.audio", "no pointers");
  manifest::Manifest m = complete_manifest();
  // The file name ends in .atmos but the role is another one, which keeps the pointer test away.
  m.entries.push_back(
      {.role = "admbwf", .dest_path = temp / "x.atmos", .sha256 = sha_of("no pointers")});
  // Here the role fits but the name ends in .audio, so this one is not tested either.
  m.entries.push_back(
      {.role = "damf.atmos", .dest_path = temp / "x.atmos.audio", .sha256 = sha_of("no pointers")});
  // Role and name both fit, but there is no file: the entry counts as missing, and its made-up
  // digest plays no part.
  m.entries.push_back({.role = "damf.atmos", .dest_path = temp / "gone.atmos", .sha256 = "0"});
  write_text(temp / "S" / "manifest.json", *manifest::to_json(m));
  const auto outcome = verify(temp / "S");
  ASSERT_TRUE(outcome.has_value()) << display(outcome.error());
  EXPECT_EQ(display(*outcome), "added=0 missing=1 changed=0 matched=2 ok=false");
}

TEST(VerifyChecked, AFolderInAFilesPlaceStopsTheRun) {
  Delivery d;
  std::filesystem::remove(d.dest(0));
  // A folder can be opened, but reading it fails. Unlike an absent file or a FIFO, which are
  // counted in the outcome, that failure ends the whole run.
  std::filesystem::create_directory(d.dest(0));
  Recorder control;
  const auto outcome = verify_checked(d.sidecar, control);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(display(outcome.error()), "Io: " + d.dest(0).string() + ": io error on " +
                                          d.dest(0).string() +
                                          " (read): Is a directory (os error 21)");
  // Entries after it are not looked at.
  EXPECT_EQ(std::ranges::count(control.seen, d.dest(1)), 0);
}

TEST(VerifyChecked, AsksTheHookAtEveryCheckpoint) {
  const test::TempDir temp;
  // One byte more than a block forces a second read with data, so the test can tell a query per
  // block from a single query per file.
  const auto file = temp.write("R/f.wav", std::string(sha256::block_bytes + 1, 'x'));
  manifest::Manifest m = complete_manifest();
  m.entries.push_back({.role = "admbwf",
                       .dest_path = file,
                       .sha256 = sha_of(std::string(sha256::block_bytes + 1, 'x'))});
  const auto folder = temp / "R__ship";
  write_text(folder / "manifest.json", *manifest::to_json(m));
  write_text(folder / "extra", "x");
  Recorder control;
  const auto outcome = verify_checked(folder, control);
  ASSERT_TRUE(outcome.has_value());
  std::vector<std::filesystem::path> seen = control.seen;
  const auto manifest_path = folder / "manifest.json";
  // The manifest, the entry, one query per block read (two full reads and the final empty one),
  // each walked item, the manifest again.
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[0], manifest_path);
  // Index 1 is the question about the entry itself, and 2 to 4 belong to its three reads.
  for (std::size_t i = 1; i <= 4; ++i)
    EXPECT_EQ(seen[i], file);
  // The two walked items may come in either order, so they are sorted before the comparison.
  std::vector<std::filesystem::path> walked(seen.begin() + 5, seen.begin() + 7);
  std::ranges::sort(walked);
  EXPECT_EQ(walked, (std::vector{folder / "extra", manifest_path}));
  EXPECT_EQ(seen[7], manifest_path);
}

TEST(VerifyChecked, CancelWhileHashing) {
  Delivery d;
  Recorder control;
  int asked = 0;
  control.stop = [&](const std::filesystem::path& path) {
    // The counter moves only for the master, because the right side of && is evaluated only when
    // the path matches. The first question about it comes before it is opened for hashing.
    return path == d.dest(0) && ++asked == 2;  // after the first block of the master
  };
  const auto outcome = verify_checked(d.sidecar, control);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(display(outcome.error()),
            "Cancelled { stage: Verifying }: " + d.dest(0).string() + ": cancelled by caller");

  Recorder at_end;
  // Asked about the manifest before reading it, when walking past it, and once at the end.
  at_end.stop = [&](const std::filesystem::path&) {
    // The hook records a path before it calls stop, so the count includes the question being
    // answered and reaches 3 at the last checkpoint.
    return std::ranges::count(at_end.seen, d.sidecar / "manifest.json") == 3;
  };
  // The cancelled run left the delivery unchanged, so it can be used again. By the third question
  // the files have been hashed and the folder walked, and the cancel still takes the place of the
  // finished outcome.
  const auto late = verify_checked(d.sidecar, at_end);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, VerifyErrorKind::cancelled);
  EXPECT_EQ(late.error().path, d.sidecar / "manifest.json");
}

}  // namespace
}  // namespace quelt::ship::verify
