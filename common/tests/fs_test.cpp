/*
 * Checks reading at offsets, opening without waiting, file identity and size through links, and
 * little-endian loads. The files are real ones in a temporary folder, so the results include the
 * system's own answers, such as its error for a missing path.
 */
#include "fs/fs.hpp"

#include <array>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace quelt::fs {
namespace {

TEST(FileRead, ExactReadPastEndFailsWithEof) {
  const test::TempDir temp;
  auto file = File::open_read(temp.write("f.bin", std::string_view("abcdef")));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size().value(), 6u);

  auto middle = file->read_exact_at(2, 3);
  ASSERT_TRUE(middle.has_value());
  EXPECT_EQ(static_cast<char>((*middle)[0]), 'c');

  // Bytes 4 to 6 are asked for, but the last of the six is at offset 5. The two that exist are not
  // returned as a short result; the whole read fails.
  auto past = file->read_exact_at(4, 3);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().text(), "failed to fill whole buffer");
}

TEST(FileRead, MissingFileGivesOsError) {
  const test::TempDir temp;
  auto file = File::open_read(temp / "absent");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().text(), "No such file or directory (os error 2)");
}

// Opening a FIFO for reading normally blocks until some process opens it for writing. The regular
// file afterwards shows that the same call still reads ordinary data.
TEST(FileRead, NonblockingOpenNeverWaitsForAFifoWriter) {
  const test::TempDir temp;
  const auto fifo = temp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A blocking open would wait here for a writer that never comes.
  auto file = File::open_read_nonblocking(fifo);
  ASSERT_TRUE(file.has_value());
  std::array<std::byte, 16> block{};
  EXPECT_EQ(file->read(block).value(), 0u);  // no writer: the end at once

  auto regular = File::open_read_nonblocking(temp.write("f.bin", std::string_view("abc")));
  ASSERT_TRUE(regular.has_value());
  EXPECT_EQ(regular->read(block).value(), 3u);
}

// Identity follows links, so two paths to one file or folder compare equal. That lets a link back
// to its own folder be recognised as a loop.
TEST(FileIdentity, LinksShareTheirTargetsId) {
  const test::TempDir temp;
  const auto file = temp.write("f.bin", std::string_view("abcdef"));
  std::filesystem::create_symlink(file, temp / "link");
  std::filesystem::create_directory_symlink(temp.path(), temp / "loop");
  EXPECT_EQ(id_of(temp / "link"), id_of(file));
  EXPECT_EQ(id_of(temp / "loop"), id_of(temp.path()));
  EXPECT_NE(id_of(file), id_of(temp.path()));
  // Six is the length of the target's content; a link's own size would be the length of the path
  // it stores.
  EXPECT_EQ(size_of(temp / "link"), 6u);
  EXPECT_FALSE(id_of(temp / "absent").has_value());
  EXPECT_FALSE(size_of(temp / "absent").has_value());
}

TEST(FileLoad, LittleEndian) {
  // The bytes differ, so a swapped or skipped one changes the result. The last has its top bit
  // set, which the 64-bit load must keep as the highest bit of an unsigned value.
  const std::byte bytes[] = {std::byte{0x01}, std::byte{0x02}, std::byte{0x03}, std::byte{0x04},
                             std::byte{0x05}, std::byte{0x06}, std::byte{0x07}, std::byte{0x88}};
  EXPECT_EQ(load_u16_le(bytes), 0x0201u);
  EXPECT_EQ(load_u32_le(bytes), 0x04030201u);
  EXPECT_EQ(load_u64_le(bytes), 0x8807060504030201ull);
}

}  // namespace
}  // namespace quelt::fs
