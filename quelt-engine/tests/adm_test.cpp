#include "adm/adm.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/chna.hpp"
#include "support/temp_dir.hpp"

namespace quelt::adm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::literals;

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

std::vector<std::byte> as_bytes(const Bytes& b) {
  std::vector<std::byte> out(b.size());
  for (std::size_t i = 0; i < b.size(); ++i)
    out[i] = static_cast<std::byte>(b[i]);
  return out;
}

std::string text_of(const std::optional<std::vector<std::byte>>& b) {
  if (!b) return "<absent>";
  return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

// A RIFF/RF64 file of chunks exactly as given (sizes may lie; odd bodies get their pad byte).
class Riff {
 public:
  explicit Riff(std::string_view magic = "RIFF") : magic_(magic) {}
  Riff& chunk(std::string_view id, const Bytes& body) {
    return chunk_with_size(id, static_cast<std::uint32_t>(body.size()), body);
  }
  Riff& chunk_with_size(std::string_view id, std::uint32_t size, const Bytes& body) {
    body_.insert(body_.end(), id.begin(), id.end());
    put_u32(body_, size);
    body_.insert(body_.end(), body.begin(), body.end());
    if (body.size() % 2 == 1) body_.push_back(0);
    return *this;
  }
  Bytes bytes() const {
    Bytes out(magic_.begin(), magic_.end());
    put_u32(out, static_cast<std::uint32_t>(body_.size() + 4));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
  }
  static void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  static void put_u64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
      out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

 private:
  std::string magic_;
  Bytes body_;
};

Bytes ds64(std::uint64_t data_size) {
  Bytes body;
  Riff::put_u64(body, 0);
  Riff::put_u64(body, data_size);
  Riff::put_u64(body, 0);
  Riff::put_u32(body, 0);
  return body;
}

TEST(AdmReadChunks, GivesNothingForFilesThatAreNotWave) {
  const test::TempDir temp;
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"16-byte RIFF/WAVE", bytes_of("RIFF\x04\0\0\0WAVEabcd"sv)},
      {"other magic", Riff("RIFX").chunk("chna", Bytes(4)).chunk("axml", bytes_of("<a/>")).bytes()},
      {"other form type", bytes_of("RIFF\x10\0\0\0AVI chna\x04\0\0\0\0\0\0\0"sv)},
      {"19 bytes", bytes_of("RF64\0\0\0\0WAVEchna\x00\0\0"sv)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = read_adm_chunks_inner(temp.write("f.wav", c.file), true);
    ASSERT_TRUE(chunks) << chunks.error();
    EXPECT_FALSE(chunks->chna || chunks->axml || chunks->dbmd);
  }
}

TEST(AdmReadChunks, FailsWithTheBareIoText) {
  const test::TempDir temp;
  const auto short_file = read_adm_chunks_inner(temp.write("f.wav", "RIFF\0\0\0\0WAV"sv), false);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error(), "failed to fill whole buffer");
  const auto missing = read_adm_chunks_inner(temp / "missing.wav", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(AdmReadChunks, StepsOverRf64AudioByTheDs64Size) {
  const test::TempDir temp;
  const Bytes file = Riff("RF64")
                         .chunk("ds64", ds64(100))
                         .chunk("fmt ", Bytes(16))
                         .chunk_with_size("data", 0xFFFFFFFF, Bytes(100, 0x55))
                         .chunk("axml", bytes_of("<adm/>"))
                         .chunk("chna", Bytes(4))
                         .bytes();
  const auto chunks = read_adm_chunks_inner(temp.write("f.wav", file), false);
  ASSERT_TRUE(chunks) << chunks.error();
  EXPECT_EQ(text_of(chunks->axml), "<adm/>");
  EXPECT_EQ(chunks->chna->size(), 4u);
}

TEST(AdmReadChunks, TakesAnUnresolvedDataSizeAsZero) {
  // No ds64 before it, so the next header is read from the first bytes of the audio, which here
  // happen to hold a chna chunk. The same holds in a RIFF file.
  const Bytes audio = Riff().chunk("chna", Bytes(4, 7)).bytes();
  const Bytes file =
      Riff()
          .chunk_with_size("data", 0xFFFFFFFF, Bytes(audio.begin() + 12, audio.end()))
          .chunk("axml", bytes_of("x"))
          .bytes();
  const test::TempDir temp;
  const auto chunks = read_adm_chunks_inner(temp.write("f.wav", file), false);
  ASSERT_TRUE(chunks) << chunks.error();
  EXPECT_EQ(as_bytes(Bytes(4, 7)), *chunks->chna);
  EXPECT_EQ(text_of(chunks->axml), "x");
}

TEST(AdmReadChunks, CountsOnlyWholeDs64Chunks) {
  // The audio holds chunk-like bytes: only a data size from ds64 steps over them.
  Bytes audio = Riff().chunk("axml", bytes_of("in-audio")).chunk("chna", Bytes(4)).bytes();
  audio.erase(audio.begin(), audio.begin() + 12);
  const test::TempDir temp;
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole);
    const Bytes file = Riff("RF64")
                           .chunk("ds64", whole ? ds64(audio.size()) : Bytes(8, 0x7F))
                           .chunk_with_size("data", 0xFFFFFFFF, audio)
                           .chunk("axml", bytes_of("after"))
                           .chunk("chna", Bytes(4))
                           .bytes();
    const auto chunks = read_adm_chunks_inner(temp.write("f.wav", file), false);
    ASSERT_TRUE(chunks) << chunks.error();
    EXPECT_EQ(text_of(chunks->axml), whole ? "after" : "in-audio");
  }
}

TEST(AdmReadChunks, SkipsThePadByteOfAnOddChunk) {
  const test::TempDir temp;
  const Bytes file = Riff().chunk("JUNK", Bytes(5, 1)).chunk("axml", bytes_of("<a/>")).bytes();
  const auto chunks = read_adm_chunks_inner(temp.write("f.wav", file), false);
  ASSERT_TRUE(chunks) << chunks.error();
  EXPECT_EQ(text_of(chunks->axml), "<a/>");
}

TEST(AdmReadChunks, StopsAsSoonAsItHoldsWhatItWants) {
  const test::TempDir temp;
  const Bytes later_wins = Riff()
                               .chunk("axml", bytes_of("first"))
                               .chunk("axml", bytes_of("second"))
                               .chunk("chna", Bytes(4))
                               .bytes();
  auto chunks = read_adm_chunks_inner(temp.write("a.wav", later_wins), false);
  ASSERT_TRUE(chunks);
  EXPECT_EQ(text_of(chunks->axml), "second");

  // The second axml is never read, not even its broken size.
  const Bytes first_wins = Riff()
                               .chunk("chna", Bytes(4))
                               .chunk("axml", bytes_of("first"))
                               .chunk_with_size("axml", 1000, bytes_of("second"))
                               .chunk("dbmd", Bytes(8))
                               .bytes();
  chunks = read_adm_chunks_inner(temp.write("b.wav", first_wins), false);
  ASSERT_TRUE(chunks) << chunks.error();
  EXPECT_EQ(text_of(chunks->axml), "first");
  EXPECT_FALSE(chunks->dbmd);

  // Asking for dbmd walks on; without one the walk reaches the end and returns what it has.
  const Bytes no_dbmd = Riff()
                            .chunk("chna", Bytes(4))
                            .chunk("axml", bytes_of("only"))
                            .chunk("LIST", Bytes(3))
                            .bytes();
  chunks = read_adm_chunks_inner(temp.write("c.wav", no_dbmd), true);
  ASSERT_TRUE(chunks) << chunks.error();
  EXPECT_EQ(text_of(chunks->axml), "only");
  EXPECT_TRUE(chunks->chna);
  EXPECT_FALSE(chunks->dbmd);
}

TEST(AdmReadChunks, CountsAnEmptyPayloadAsPresent) {
  const test::TempDir temp;
  const auto chunks = read_adm_chunks_inner(
      temp.write("f.wav",
                 Riff().chunk("axml", {}).chunk("dbmd", {}).chunk("JUNK", Bytes(2)).bytes()),
      true);
  ASSERT_TRUE(chunks);
  EXPECT_EQ(chunks->axml->size(), 0u);
  EXPECT_EQ(chunks->dbmd->size(), 0u);
  EXPECT_FALSE(chunks->chna);
}

TEST(AdmReadChunks, RefusesAPayloadThatRunsPastTheEnd) {
  const test::TempDir temp;
  // 4 GiB - 1 declared: refused before any buffer is set aside for it.
  for (const std::uint32_t size : {std::uint32_t{7}, std::uint32_t{0xFFFFFFFE}}) {
    SCOPED_TRACE(size);
    const auto path = temp.write(
        "f.wav",
        Riff().chunk("chna", Bytes(4)).chunk_with_size("axml", size, bytes_of("<a")).bytes());
    const auto chunks = read_adm_chunks_inner(path, false);
    ASSERT_FALSE(chunks);
    EXPECT_EQ(chunks.error(), "failed to fill whole buffer");
    EXPECT_FALSE(read_adm_chunks_for_timecode(path));
  }
}

TEST(AdmReadChunks, EndsTheWalkWhenAChunkEndOverflows) {
  const test::TempDir temp;
  const Bytes file = Riff("RF64")
                         .chunk("ds64", ds64(0xFFFFFFFFFFFFFFF0))
                         .chunk("axml", bytes_of("kept"))
                         .chunk_with_size("data", 0xFFFFFFFF, Bytes(16))
                         .chunk("chna", Bytes(4))
                         .bytes();
  const auto chunks = read_adm_chunks_inner(temp.write("f.wav", file), false);
  ASSERT_TRUE(chunks) << chunks.error();
  EXPECT_EQ(text_of(chunks->axml), "kept");
  EXPECT_FALSE(chunks->chna);
}

TEST(AdmReadChunksForTimecode, NeedsAnAxml) {
  const test::TempDir temp;
  EXPECT_FALSE(read_adm_chunks_for_timecode(temp / "missing.wav"));
  EXPECT_FALSE(read_adm_chunks_for_timecode(
      temp.write("a.wav", Riff().chunk("chna", Bytes(4)).chunk("dbmd", Bytes(5)).bytes())));
  const auto found = read_adm_chunks_for_timecode(
      temp.write("b.wav", Riff().chunk("dbmd", Bytes(5)).chunk("axml", bytes_of("<x/>")).bytes()));
  ASSERT_TRUE(found);
  EXPECT_EQ(text_of(found->axml), "<x/>");
  ASSERT_TRUE(found->dbmd);
  EXPECT_EQ(found->dbmd->size(), 5u);
}

TEST(AdmCleanFixed, CutsAtNulDecodesLossilyAndTrims) {
  struct Case {
    const char* name;
    std::string_view field;
    std::string_view want;
  };
  const Case cases[] = {
      {"full width", "ATU_00000001", "ATU_00000001"},
      {"NUL padded", std::string_view("ATU_0000001\0", 12), "ATU_0000001"},
      {"spaces", "              ", ""},
      {"starts with NUL", std::string_view("\0ATU_0000001", 12), ""},
      {"invalid byte", "AT\xFF_0001", "AT\xEF\xBF\xBD_0001"},
      {"Unicode white space",
       "\xC2\xA0"
       "AP_00010001\t",
       "AP_00010001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_fixed(as_bytes(bytes_of(c.field))), c.want);
  }
}

TEST(AdmDecodeChna, TakesTheEntriesThatAreCountedAndPresent) {
  const auto two = test::ChnaBuilder()
                       .track(1, "ATU_00000001", "AT_00031001_01", "AP_00031001")
                       .track(0, "ATU_0000001", "              ", "AP\xFF");
  struct Case {
    const char* name;
    Bytes payload;
    std::size_t entries;
  };
  const Case cases[] = {
      {"exactly the counts", test::ChnaBuilder().bytes(), 0},
      {"numUIDs 0", test::ChnaBuilder(two).num_uids(0).bytes(), 0},
      {"numUIDs 1 of two", test::ChnaBuilder(two).num_uids(1).bytes(), 1},
      {"numUIDs 3 with 100 bytes", test::ChnaBuilder(two).num_uids(3).trailing(Bytes(16)).bytes(),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entries = decode_chna(as_bytes(c.payload));
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(entries->size(), c.entries);
  }
  const auto entries = decode_chna(as_bytes(two.bytes()));
  ASSERT_TRUE(entries);
  const std::vector<ChnaEntry> want = {
      {1, "ATU_00000001", "AT_00031001_01", "AP_00031001"},
      {0, "ATU_0000001", "", "AP\xEF\xBF\xBD"},
  };
  EXPECT_EQ(*entries, want);
  const auto too_small = decode_chna(as_bytes(Bytes(3)));
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error(), "chna chunk is too small");
}

}  // namespace
}  // namespace quelt::adm
