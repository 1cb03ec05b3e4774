/*
 * Tests the temporary files through which a delivery is written, from their naming to their
 * promotion or removal. A name carries the process id, a sequence number and the start of the
 * final name; scratch_owner reads the process id back so that a sweep can tell whose file it is.
 * OwnedScratch creates such a file beside its destination, takes the data and renames it into
 * place on promote. The sequence number is shared by the whole process, so the tests that predict
 * a name need that no other scratch file is created in between.
 */
#include "scratch/scratch.hpp"

#include <optional>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fs/fs.hpp"
#include "support/temp_dir.hpp"
#include "sweep/sweep.hpp"

namespace quelt::ship::scratch {
namespace {

// Views the text without copying it, so the text has to outlive the span.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Counts entries of whatever kind directly in the folder, dot files included, so that a leftover
// scratch file shows up in the number.
std::size_t files_in(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(folder))
    ++count;
  return count;
}

TEST(ScratchName, KeepsTheFirst64CharactersOfTheFinalName) {
  const std::string long_name = std::string(70, 'a') + ".wav";
  const std::string cjk = "\xE6\x9B\xB2";  // one character, three bytes
  std::string cjk_name;
  // 65 characters make 195 bytes. The cut must leave 64 whole characters, where a cut at 64 bytes
  // would end inside the 22nd.
  for (int i = 0; i < 65; ++i)
    cjk_name += cjk;
  std::string cjk_64;
  for (int i = 0; i < 64; ++i)
    cjk_64 += cjk;
  struct Case {
    const char* name;
    std::filesystem::path destination;
    std::string expected;
  };
  // The long name loses its extension to the cut, as 70 letters already fill the 64 places. A
  // destination ending in two dots has no final name, which leaves that part empty and two dots in
  // a row.
  const Case cases[] = {
      {"plain name", "out/R/x.wav", ".quelt-ship.7.3.x.wav.part"},
      {"long name cut by characters", "out/" + long_name,
       ".quelt-ship.7.3." + std::string(64, 'a') + ".part"},
      {"characters, not bytes", "out/" + cjk_name, ".quelt-ship.7.3." + cjk_64 + ".part"},
      {"invalid UTF-8 becomes U+FFFD", "out/a\xFF.wav", ".quelt-ship.7.3.a\xEF\xBF\xBD.wav.part"},
      {"no final name", "out/..", ".quelt-ship.7.3..part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scratch_name(7, 3, c.destination), c.expected);
  }
}

// Exactly the names scratch_name writes carry their process; a look-alike carries none.
TEST(ScratchOwner, ReadsOnlyTheNamesScratchNameWrites) {
  const std::string cjk_64 = [] {
    std::string text;
    for (int i = 0; i < 64; ++i)
      text += "\xE6\x9B\xB2";
    return text;
  }();
  struct Case {
    std::string name;
    std::optional<std::uint32_t> pid;
  };
  // The first six rows read back names that scratch_name made, with the largest 64-bit sequence
  // number among them. The handwritten ones are refused for leading zeros, a sign, a zero process
  // id, numbers too large, an empty part, text after .part, a 65th character, invalid UTF-8 or
  // another prefix.
  const Case cases[] = {
      {scratch_name(7, 3, "out/x.wav"), 7},
      {scratch_name(7, 0, "out/.."), 7},
      {scratch_name(99999, 18446744073709551615U, "out/" + std::string(70, 'a')), 99999},
      {scratch_name(7, 3, "out/" + cjk_64 + "more"), 7},
      {scratch_name(7, 3, "out/a\xFF.wav"), 7},
      {scratch_name(7, 3, "out/a.part.wav"), 7},
      {".quelt-ship.0099999.7.x.part", std::nullopt},
      {".quelt-ship.0.7.x.part", std::nullopt},
      {".quelt-ship.+7.7.x.part", std::nullopt},
      {".quelt-ship.2147483648.7.x.part", std::nullopt},
      {".quelt-ship.7.07.x.part", std::nullopt},
      {".quelt-ship.7.18446744073709551616.x.part", std::nullopt},
      {".quelt-ship.7..x.part", std::nullopt},
      {".quelt-ship.7.3.x.part.bak", std::nullopt},
      {".quelt-ship.7.3", std::nullopt},
      {".quelt-ship.7.3." + std::string(65, 'a') + ".part", std::nullopt},
      {".quelt-ship.7.3.a\xFF.part", std::nullopt},
      {".quelt-shipx.7.3.x.part", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scratch_owner(c.name), c.pid);
  }
}

// The run holds its lock on its scratch file from creation to removal or promotion: a sweep
// cannot take it, even once the file's data is synced and closed.
TEST(OwnedScratch, HoldsItsOwnersLockUntilItIsGone) {
  const test::TempDir temp;
  const fs::File folder(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto staged = OwnedScratch::create_beside(temp / "f.wav");
  ASSERT_TRUE(staged.has_value());
  const std::string name = staged->path().filename().string();
  // Owner and sweep are the same process here, so the lock has to hold between two separate takers
  // inside one process.
  EXPECT_FALSE(sweep::SweepLock::take(folder.fd(), name));
  ASSERT_TRUE(staged->finish().has_value());
  EXPECT_FALSE(sweep::SweepLock::take(folder.fd(), name));
  // A copy of the file under another name shares nothing of its lock: the lock is the run's.
  std::filesystem::copy_file(staged->path(), temp / "copy");
  EXPECT_TRUE(sweep::SweepLock::take(folder.fd(), "copy"));
}

TEST(OwnedScratch, IsDeletedUnlessPromoted) {
  const test::TempDir temp;
  const auto destination = temp / "f.wav";
  {
    // Leaving this scope without a promote ends the object's life, and its file must go with it.
    auto staged = OwnedScratch::create_beside(destination);
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(staged->write(bytes_of("draft")).has_value());
    EXPECT_EQ(files_in(temp.path()), 1u);
  }
  EXPECT_EQ(files_in(temp.path()), 0u);

  temp.write("f.wav", "old");
  auto staged = OwnedScratch::create_beside(destination);
  ASSERT_TRUE(staged.has_value());
  ASSERT_TRUE(staged->write(bytes_of("new content")).has_value());
  ASSERT_TRUE(staged->promote().has_value());
  EXPECT_EQ(test::read_file(destination),
            (std::vector<std::uint8_t>{'n', 'e', 'w', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
  // A single entry means that promotion left no scratch file beside the destination.
  EXPECT_EQ(files_in(temp.path()), 1u);
}

TEST(OwnedScratch, SkipsTakenNamesAndGivesUpAfter1024) {
  const test::TempDir temp;
  const auto destination = temp / "f.wav";
  const auto pid = static_cast<std::uint32_t>(::getpid());
  // Occupies the next count names the process would try for this destination and returns the first
  // sequence number used.
  const auto take_next = [&](std::uint64_t count) {
    const std::uint64_t first = next_scratch_seq();
    for (std::uint64_t seq = first; seq < first + count; ++seq)
      temp.write(scratch_name(pid, seq, destination), "leftover");
    return first;
  };

  // If the first number is 10, the names with 10, 11 and 12 are taken and the create has to land
  // on 13.
  const std::uint64_t first = take_next(3);
  auto staged = OwnedScratch::create_beside(destination);
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(staged->path(), temp / scratch_name(pid, first + 3, destination));

  // Reads the sequence anew, since the create above moved it on; all 1024 attempts then meet a
  // taken name.
  take_next(1024);
  auto refused = OwnedScratch::create_beside(destination);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(errors::display(refused.error()),
            "io error on " + temp.path().string() +
                " (create_new_scratch): no unique scratch name available");
}

TEST(OwnedScratch, AFailedCreateNamesTheScratchFileTried) {
  const test::TempDir temp;
  const auto destination = temp / "missing" / "f.wav";
  const auto pid = static_cast<std::uint32_t>(::getpid());
  // Read before the create, so that the expected message can hold the very name that call will
  // try.
  const std::uint64_t seq = next_scratch_seq();
  const auto refused = OwnedScratch::create_beside(destination);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(errors::display(refused.error()),
            "io error on " + (temp / "missing" / scratch_name(pid, seq, destination)).string() +
                " (create_new_scratch): No such file or directory (os error 2)");
}

TEST(OwnedScratch, FailedRenameDeletesTheScratchAndKeepsTheDestination) {
  const test::TempDir temp;
  const auto destination = temp / "f.wav";
  // A regular file cannot be renamed onto a folder, which makes promote fail after the data was
  // written.
  temp.write("f.wav/inside", "a folder that is not empty");
  auto staged = OwnedScratch::create_beside(destination);
  ASSERT_TRUE(staged.has_value());
  ASSERT_TRUE(staged->write(bytes_of("x")).has_value());
  const auto promoted = staged->promote();
  ASSERT_FALSE(promoted.has_value());
  const auto* io = std::get_if<errors::Io>(&promoted.error());
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->op, errors::IoOp::rename);
  EXPECT_EQ(io->path, destination);
  // The one entry is the destination folder. The staged object is still alive here, so promote
  // itself removed the scratch file, not the destructor.
  EXPECT_EQ(files_in(temp.path()), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(destination / "inside"));
}

TEST(CreateDirAll, CreatesMissingParentsAndNamesTheFolderOnFailure) {
  const test::TempDir temp;
  ASSERT_TRUE(create_dir_all(temp / "a" / "b" / "c").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(temp / "a" / "b" / "c"));
  ASSERT_TRUE(create_dir_all(temp / "a" / "b").has_value());

  temp.write("file", "x");
  // The path breaks at a regular file in its middle, yet the error names the whole folder that was
  // asked for.
  const auto refused = create_dir_all(temp / "file" / "sub" / "deeper");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(errors::display(refused.error()),
            "io error on " + (temp / "file" / "sub" / "deeper").string() +
                " (create_dir_all): Not a directory (os error 20)");
}

}  // namespace
}  // namespace quelt::ship::scratch
