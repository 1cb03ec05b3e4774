/*
 * Checks the SHA-256 code against known digests, then checks its three ways in against each other:
 * a byte buffer, a file, and a hasher fed piece by piece. The remaining tests cover a file that
 * cannot be opened and the hex text of a digest.
 */
#include "sha256/sha256.hpp"

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quelt::sha256 {
namespace {

std::vector<std::byte> bytes_of(std::string_view text) {
  const auto* first = reinterpret_cast<const std::byte*>(text.data());
  return {first, first + text.size()};
}

TEST(Sha256, KnownDigests) {
  struct Case {
    const char* name;
    std::string input;
    const char* digest;
  };
  // The last input has 56 bytes; with SHA-256's 9 bytes of minimum padding it no longer fits one
  // 64-byte block.
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks of the FIPS example", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(of_bytes(bytes_of(c.input)), c.digest);
    // An expected that holds an error compares unequal to the digest, so a failed read fails here
    // too.
    EXPECT_EQ(of_file(temp.write("input", c.input)), c.digest);
  }
}

TEST(Sha256, FileAcrossBlockBoundariesEqualsTheBytes) {
  std::string text(2 * block_bytes + 7, '\0');
  // The values repeat every 251 bytes, out of step with the 1000-byte pieces below, so
  // neighbouring pieces differ and a swap would change the digest.
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>(i * 131 % 251);
  const test::TempDir temp;
  const auto digest = of_file(temp.write("big", text));
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, of_bytes(bytes_of(text)));

  // Fed in uneven pieces, the hasher gives the same digest.
  auto hasher = Hasher::start();
  ASSERT_TRUE(hasher.has_value());
  const auto all = bytes_of(text);
  // The last piece is cut to what is left, since subspan must not reach past the end.
  for (std::size_t at = 0; at < all.size(); at += 1000)
    ASSERT_TRUE(
        hasher->update(std::span(all).subspan(at, std::min<std::size_t>(1000, all.size() - at))));
  EXPECT_EQ(hasher->finish_hex(), *digest);
}

TEST(Sha256, OpenFailureIsTheOsError) {
  const test::TempDir temp;
  const auto digest = of_file(temp / "absent");
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().os_errno(), ENOENT);
}

TEST(Sha256, LowerHexPadsEachByte) {
  // Without padding the first two bytes would shrink to "0" and "f".
  const unsigned char digest[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(lower_hex(digest), "000fa0ff");
}

}  // namespace
}  // namespace quelt::sha256
