/*
 * Checks how a folder becomes a list of audio files and then one result per file. The tests build
 * real folders with odd names, links and unreadable files, because the rules under test depend on
 * the file system. collect_files decides which entries count and in what order, and run_dir
 * returns its entries in that order. A file that cannot be analysed becomes an error inside its
 * own entry, while a folder that cannot be listed fails the whole call.
 */
#include "batch/batch.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::batch {
namespace {

namespace fs = std::filesystem;

// The final names of the listed paths, as raw bytes.
std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
  // Comparing native bytes avoids any text conversion, which could alter the names that are not
  // valid UTF-8.
  std::vector<std::string> names;
  for (const auto& path : paths)
    names.push_back(path.filename().native());
  return names;
}

// An empty file is enough for the listing tests, since collect_files selects by name and kind of
// entry and not by content.
void touch(const test::TempDir& dir, const std::string& name) {
  dir.write(name, "");
}

// One second of a quiet stereo tone: small, but a file the whole pipeline reads.
void write_tone(const fs::path& path) {
  const auto tone = test::sine(1000, -20, 48000, 48000);
  const auto interleaved = test::interleave(std::vector{tone, tone});
  test::pcm_wave(test::SampleFormat::int16, 2, 48000, interleaved).write(path);
}

TEST(BatchIsSupported, TakesTheSixExtensionsInAnyAsciiCase) {
  struct Case {
    const char* path;
    bool supported;
  };
  // The last extension alone decides, so "Song.mix.wav" passes and "a.wav.flac" does not. A
  // leading dot makes ".wav" a name without an extension, and a dot in a folder name has no
  // effect.
  const Case cases[] = {
      {"A.WAV", true},          {"b.Bwf", true},       {"c.m4a", true},         {"x.w64", true},
      {"/m/y.MP4", true},       {"z.IAMF", true},      {"Song.mix.wav", true},  {"d.wave", false},
      {"e.flac", false},        {"f.aif", false},      {"g.", false},           {".wav", false},
      {"wav", false},           {"a.wav.flac", false}, {"h.w\xc3\xa4v", false}, {"i.\xff", false},
      {"dir.wav/notes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_supported(c.path), c.supported);
  }
}

TEST(BatchDamfSiblingFor, FindsAnyAtmosEntryBesideTheFile) {
  const test::TempDir temp;
  // Each case gets its own folder holding a Song.wav, so an entry made for one case cannot be seen
  // by another.
  const auto make_folder = [&](const char* name) {
    const auto folder = temp / name;
    std::filesystem::create_directory(folder);
    temp.write(std::string(name) + "/Song.wav", "");
    return folder / "Song.wav";
  };
  const auto other_file = make_folder("file");
  temp.write("file/Other.ATMOS", "");
  const auto subfolder = make_folder("subfolder");
  std::filesystem::create_directory(temp / "subfolder/Mix.atmos");
  // None of these four names has .atmos as its extension: two go on after it, ".atmos" is a bare
  // dot name and "Song.atmos." ends in an empty extension.
  const auto parts_only = make_folder("parts");
  for (const char* name : {"Song.atmos.audio", "Song.atmos.metadata", ".atmos", "Song.atmos."})
    temp.write(std::string("parts/") + name, "");

  struct Case {
    const char* name;
    std::filesystem::path path;
    check::DamfPresence expected;
  };
  // Absent means the folder was listed and had no match. A path without a usable parent folder, or
  // with one that cannot be listed, gives unreadable, so a failed look is not taken for a no.
  const Case cases[] = {
      {"a DAMF file of another name in capitals", other_file, check::DamfPresence::present},
      {"a folder named .atmos", subfolder, check::DamfPresence::present},
      {"the parts of a DAMF set without their master", parts_only, check::DamfPresence::absent},
      {"the file itself need not exist", temp / "file/none.wav", check::DamfPresence::present},
      {"a bare file name", "Song.wav", check::DamfPresence::unreadable},
      {"the root", "/", check::DamfPresence::unreadable},
      {"a folder that cannot be listed", temp / "missing/Song.wav",
       check::DamfPresence::unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(damf_sibling_for(c.path), c.expected);
  }
}

TEST(BatchCollectFiles, ListsSupportedRegularFilesByNameBytes) {
  const test::TempDir dir;
  for (const char* name : {"a.wav", "B.wav", "Track2.wav", "Track10.wav", "c.m4a", "d.wave",
                           "e.flac", "g.", ".wav", "notes.txt", "\xc3\xa9t\xc3\xa9.wav"}) {
    touch(dir, name);
  }
  // A folder with a supported extension is not a file, so neither it nor its content may appear in
  // the list.
  fs::create_directory(dir / "x.wav");
  touch(dir, "x.wav/inside.wav");                    // subfolders are never entered
  fs::create_symlink(dir / "a.wav", dir / "y.wav");  // a link to a file counts
  // The target does not exist, so there is no regular file behind this link and it is left out
  // without failing the listing.
  fs::create_symlink(dir / "gone.wav", dir / "broken.wav");
  fs::create_symlink(dir / "loop.wav", dir / "loop.wav");    // resolving it fails with ELOOP
  fs::create_symlink(dir.path(), dir / "up.wav");            // a link to a folder, even its own
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);  // never opened, so never blocks

  const auto files = collect_files(dir.path());
  ASSERT_TRUE(files.has_value()) << files.error().text();
  // The order is by byte value: capitals come before small letters, "Track10" before "Track2"
  // because '1' is below '2', and the name starting with byte 0xC3 after the ASCII ones.
  EXPECT_EQ(names_of(*files),
            (std::vector<std::string>{"B.wav", "Track10.wav", "Track2.wav", "a.wav", "c.m4a",
                                      "y.wav", "\xc3\xa9t\xc3\xa9.wav"}));
  EXPECT_EQ(files->front(), dir / "B.wav");
  EXPECT_EQ((*files)[5], dir / "y.wav");  // the link's own path, not its target's
}

TEST(BatchCollectFiles, KeepsNamesThatAreNotUtf8) {
  const test::TempDir dir;
  touch(dir, "z.wav");
  touch(dir, "\xe9t\xe9.wav");  // Latin-1: not valid UTF-8; byte 0xE9 sorts after every ASCII one
  const auto files = collect_files(dir.path());
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(names_of(*files), (std::vector<std::string>{"z.wav", "\xe9t\xe9.wav"}));
}

TEST(BatchCollectFiles, JoinsTheFolderAsGiven) {
  const test::TempDir dir;
  touch(dir, "a.wav");
  // The trailing slash is given on purpose: the joined path must have one separator, not two.
  const auto files = collect_files(dir.path().native() + "/");
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 1U);
  EXPECT_EQ(files->front().native(), dir.path().native() + "/a.wav");
}

TEST(BatchCollectFiles, EmptyOrUnsupportedFoldersGiveNoFiles) {
  const test::TempDir empty;
  const test::TempDir other;
  // One folder has nothing in it, the other a file of the wrong type and a folder with the right
  // extension. Both are successes with an empty list, not errors.
  touch(other, "cover.jpg");
  fs::create_directory(other / "Stems.wav");
  for (const auto* dir : {&empty, &other}) {
    const auto files = collect_files(dir->path());
    ASSERT_TRUE(files.has_value());
    EXPECT_TRUE(files->empty());
  }
}

TEST(BatchCollectFiles, ListsThousandsOfFilesInOrder) {
  const test::TempDir dir;
  constexpr int count = 3000;
  // The files are created from last to first, so creation order cannot pass for sorted order. The
  // zero padding makes byte order agree with number order.
  for (int i = count - 1; i >= 0; --i)
    touch(dir, fmt::format("take{:05}.wav", i));
  const auto files = collect_files(dir.path());
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), static_cast<std::size_t>(count));
  EXPECT_TRUE(std::ranges::is_sorted(*files));
  EXPECT_EQ(files->back().filename(), "take02999.wav");
}

TEST(BatchCollectFiles, FailsWithTheOsTextAlone) {
  const test::TempDir dir;
  touch(dir, "a.wav");
  struct Case {
    fs::path folder;
    const char* error;
  };
  // The error is the system's text and code without the folder's path, so callers that want the
  // path must add it themselves.
  const Case cases[] = {
      {dir / "missing", "No such file or directory (os error 2)"},
      {dir / "a.wav", "Not a directory (os error 20)"},
      // Cut at its NUL, the path would name the folder itself.
      {fs::path(dir.path().native() + std::string("\0/other", 7)),
       "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.native());
    const auto files = collect_files(c.folder);
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().text(), c.error);
  }
}

TEST(BatchRunDir, GivesOneEntryPerFileWhateverFails) {
  const test::TempDir dir;
  write_tone(dir / "01 Intro.wav");
  // The extension gets this text file listed and its content makes the analysis fail, so it must
  // fill the second entry without shifting the later ones.
  dir.write("02 Notes.wav", "Mix notes: vocals up 1 dB in the bridge.\n");
  write_tone(dir / "03 Outro.wav");
  write_tone(dir / "04 caf\xe9.wav");  // listed, but its name as text names no file
  touch(dir, "readme.txt");

  const auto entries = run_dir(dir.path(), nullptr, true, false);
  ASSERT_TRUE(entries.has_value()) << entries.error().text();
  // Five files were written, but readme.txt is not a supported type and gets no entry, not even an
  // error.
  ASSERT_EQ(entries->size(), 4U);
  EXPECT_EQ((*entries)[0].path, dir / "01 Intro.wav");
  ASSERT_TRUE((*entries)[0].outcome.has_value()) << (*entries)[0].outcome.error().text();
  EXPECT_EQ((*entries)[0].outcome->probe.channels, 2);
  EXPECT_TRUE((*entries)[0].outcome->loudness.has_value());
  EXPECT_FALSE((*entries)[1].outcome.has_value());
  ASSERT_TRUE((*entries)[2].outcome.has_value());
  // The entry keeps the raw byte 0xE9 in its path, while the error text shows the UTF-8 bytes of
  // U+FFFD in its place. Use the path, not the text, to find the file again.
  EXPECT_EQ((*entries)[3].path.filename().native(), "04 caf\xe9.wav");
  ASSERT_FALSE((*entries)[3].outcome.has_value());
  EXPECT_NE((*entries)[3].outcome.error().text().find("04 caf\xef\xbf\xbd.wav"), std::string::npos)
      << (*entries)[3].outcome.error().text();
}

TEST(BatchRunDir, AnUnreadableFileIsAnErrorRow) {
  // Root ignores permission bits, so the file would be read and the expected error would not
  // occur.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root from reading";
  const test::TempDir dir;
  write_tone(dir / "a.wav");
  write_tone(dir / "b.wav");
  // Mode 0 blocks opening the file but not listing it, since listing needs rights on the folder.
  // The file therefore still gets an entry.
  ASSERT_EQ(::chmod((dir / "a.wav").c_str(), 0), 0);
  const auto entries = run_dir(dir.path(), nullptr, false, false);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2U);
  EXPECT_FALSE((*entries)[0].outcome.has_value());
  EXPECT_TRUE((*entries)[1].outcome.has_value());
}

TEST(BatchRunDir, ParallelRunKeepsTheListedOrder) {
  const test::TempDir dir;
  for (int i = 0; i < 12; ++i) {
    const auto name = fmt::format("take{:02}.wav", i);
    // Takes 1, 4, 7 and 10 are not audio. They fail between files that succeed, so a result stored
    // in the wrong place would show up.
    if (i % 3 == 1) {
      dir.write(name, "not audio");
    } else {
      write_tone(dir / name);
    }
  }
  // The last argument is the number of threads. The run on one thread is the reference for the run
  // on four.
  const auto serial = run_dir(dir.path(), nullptr, true, false, 1);
  const auto parallel = run_dir(dir.path(), nullptr, true, false, 4);
  ASSERT_TRUE(serial.has_value());
  ASSERT_TRUE(parallel.has_value());
  ASSERT_EQ(parallel->size(), 12U);
  for (std::size_t i = 0; i < parallel->size(); ++i) {
    SCOPED_TRACE(i);
    const auto& a = (*serial)[i];
    const auto& b = (*parallel)[i];
    EXPECT_EQ(b.path, a.path);
    // Checks against the known pattern first, so that two runs that are wrong in the same way do
    // not pass.
    ASSERT_EQ(b.outcome.has_value(), i % 3 != 1);
    ASSERT_EQ(a.outcome.has_value(), b.outcome.has_value());
    if (b.outcome) {
      EXPECT_EQ(b.outcome->probe.path, a.outcome->probe.path);
      // Exact equality: the number of files analysed at once must not change a measured value.
      EXPECT_EQ(b.outcome->loudness->integrated_lufs, a.outcome->loudness->integrated_lufs);
    } else {
      EXPECT_EQ(b.outcome.error(), a.outcome.error());
    }
  }
}

TEST(BatchRunDir, FailsOnlyWhenTheFolderCannotBeListed) {
  const test::TempDir dir;
  const auto missing = run_dir(dir / "missing", nullptr, true, false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  // An empty folder lists without trouble, so the call succeeds with no entries. Callers must tell
  // this apart from the failure above.
  const auto empty = run_dir(dir.path(), nullptr, true, false);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace quelt::batch
