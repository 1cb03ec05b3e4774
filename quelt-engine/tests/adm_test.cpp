/*
 * Checks the path from a wave file to an index of its ADM metadata. The chunk walk takes the chna,
 * axml and dbmd payloads out of a RIFF or RF64 file, decode_chna turns chna bytes into track
 * entries, and parse_axml turns the XML into maps that lead from a track entry to its channel
 * format, its blocks and its object name. The stages are tested apart on built inputs, and the
 * last test runs them in sequence on a reference file. Absent data, malformed data and I/O
 * failures have different expected outcomes, and the cases pin which one an input gets.
 */
#include "adm/adm.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/axml.hpp"
#include "support/chna.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::adm {
namespace {

using test::Bytes;
using Riff = test::WaveBuilder;
using namespace std::literals;

Bytes bytes_of(std::string_view s) {
  // Copies by length, so NUL bytes survive if the view holds them; literals with embedded NULs
  // therefore need the sv suffix.
  return Bytes(s.begin(), s.end());
}

std::vector<std::byte> as_bytes(const Bytes& b) {
  std::vector<std::byte> out(b.size());
  for (std::size_t i = 0; i < b.size(); ++i)
    out[i] = static_cast<std::byte>(b[i]);
  return out;
}

// An absent chunk reads as "<absent>" and an empty one as "", so a text comparison tells the two
// apart and a missing chunk fails the test without dereferencing an empty optional.
std::string text_of(const std::optional<std::vector<std::byte>>& b) {
  if (!b) return "<absent>";
  return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

Bytes ds64(std::uint64_t data_size) {
  return test::ds64_payload(0, data_size, 0);
}

TEST(AdmReadChunks, GivesNothingForFilesThatAreNotWave) {
  const test::TempDir temp;
  struct Case {
    const char* name;
    Bytes file;
  };
  // The first and last files have a valid 12-byte form header, followed by 4 and 7 bytes, fewer
  // than the 8 that a chunk header takes. That counts as having no chunks, not as an error.
  const Case cases[] = {
      {"16-byte RIFF/WAVE", bytes_of("RIFF\x04\0\0\0WAVEabcd"sv)},
      {"other magic", Riff("RIFX").chunk("chna", Bytes(4)).chunk("axml", bytes_of("<a/>")).bytes()},
      {"other form type", bytes_of("RIFF\x10\0\0\0AVI chna\x04\0\0\0\0\0\0\0"sv)},
      {"19 bytes", bytes_of("RF64\0\0\0\0WAVEchna\x00\0\0"sv)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = read_adm_chunks_inner(temp.write("f.wav", c.file), true);
    ASSERT_TRUE(chunks) << chunks.error().text();
    EXPECT_FALSE(chunks->chna || chunks->axml || chunks->dbmd);
  }
}

TEST(AdmReadChunks, FailsWithTheBareIoText) {
  const test::TempDir temp;
  // Eleven bytes cannot hold the 12-byte form header, and that is an error, unlike a file that
  // ends after the header.
  const auto short_file = read_adm_chunks_inner(temp.write("f.wav", "RIFF\0\0\0\0WAV"sv), false);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().text(), "failed to fill whole buffer");
  const auto missing = read_adm_chunks_inner(temp / "missing.wav", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

TEST(AdmReadChunks, StepsOverRf64AudioByTheDs64Size) {
  const test::TempDir temp;
  // 0xFFFFFFFF in the data header defers to the 64-bit size in ds64, here 100. A walk that did not
  // skip the audio would read a header made of 0x55 bytes and miss the two chunks behind it.
  const Bytes file =
      Riff("RF64")
          .chunk("ds64", ds64(100))
          .chunk("fmt ", Bytes(16))
          .chunk(
              test::Chunk{.id = "data", .payload = Bytes(100, 0x55), .declared_size = 0xFFFFFFFF})
          .chunk("axml", bytes_of("<adm/>"))
          .chunk("chna", Bytes(4))
          .bytes();
  const auto chunks = read_adm_chunks_inner(temp.write("f.wav", file), false);
  ASSERT_TRUE(chunks) << chunks.error().text();
  EXPECT_EQ(text_of(chunks->axml), "<adm/>");
  EXPECT_EQ(chunks->chna->size(), 4u);
}

TEST(AdmReadChunks, TakesAnUnresolvedDataSizeAsZero) {
  // No ds64 before it, so the next header is read from the first bytes of the audio, which here
  // happen to hold a chna chunk. The same holds in a RIFF file.
  const Bytes audio = Riff().chunk("chna", Bytes(4, 7)).bytes();
  const Bytes file = Riff()
                         .chunk(test::Chunk{.id = "data",
                                            .payload = Bytes(audio.begin() + 12, audio.end()),
                                            .declared_size = 0xFFFFFFFF})
                         .chunk("axml", bytes_of("x"))
                         .bytes();
  const test::TempDir temp;
  const auto chunks = read_adm_chunks_inner(temp.write("f.wav", file), false);
  ASSERT_TRUE(chunks) << chunks.error().text();
  EXPECT_EQ(as_bytes(Bytes(4, 7)), *chunks->chna);
  EXPECT_EQ(text_of(chunks->axml), "x");
}

TEST(AdmReadChunks, CountsOnlyWholeDs64Chunks) {
  // The audio holds chunk-like bytes: only a data size from ds64 steps over them.
  Bytes audio = Riff().chunk("axml", bytes_of("in-audio")).chunk("chna", Bytes(4)).bytes();
  audio.erase(audio.begin(), audio.begin() + 12);
  const test::TempDir temp;
  // A ds64 payload of 8 bytes ends before the data size, which follows the 8-byte RIFF size. The
  // data chunk then counts as empty, and the walk finds axml and chna inside the audio and stops
  // before it gets to "after".
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole);
    const Bytes file =
        Riff("RF64")
            .chunk("ds64", whole ? ds64(audio.size()) : Bytes(8, 0x7F))
            .chunk(test::Chunk{.id = "data", .payload = audio, .declared_size = 0xFFFFFFFF})
            .chunk("axml", bytes_of("after"))
            .chunk("chna", Bytes(4))
            .bytes();
    const auto chunks = read_adm_chunks_inner(temp.write("f.wav", file), false);
    ASSERT_TRUE(chunks) << chunks.error().text();
    EXPECT_EQ(text_of(chunks->axml), whole ? "after" : "in-audio");
  }
}

TEST(AdmReadChunks, SkipsThePadByteOfAnOddChunk) {
  const test::TempDir temp;
  // The 5-byte payload is followed by a pad byte that its size does not count. Without the extra
  // step the next header would be read one byte early.
  const Bytes file = Riff().chunk("JUNK", Bytes(5, 1)).chunk("axml", bytes_of("<a/>")).bytes();
  const auto chunks = read_adm_chunks_inner(temp.write("f.wav", file), false);
  ASSERT_TRUE(chunks) << chunks.error().text();
  EXPECT_EQ(text_of(chunks->axml), "<a/>");
}

TEST(AdmReadChunks, StopsAsSoonAsItHoldsWhatItWants) {
  const test::TempDir temp;
  const Bytes later_wins = Riff()
                               .chunk("axml", bytes_of("first"))
                               .chunk("axml", bytes_of("second"))
                               .chunk("chna", Bytes(4))
                               .bytes();
  // As long as chna is missing the walk goes on, so a second axml replaces the first.
  auto chunks = read_adm_chunks_inner(temp.write("a.wav", later_wins), false);
  ASSERT_TRUE(chunks);
  EXPECT_EQ(text_of(chunks->axml), "second");

  // The second axml is never read, not even its broken size.
  const Bytes first_wins =
      Riff()
          .chunk("chna", Bytes(4))
          .chunk("axml", bytes_of("first"))
          .chunk(test::Chunk{.id = "axml", .payload = bytes_of("second"), .declared_size = 1000})
          .chunk("dbmd", Bytes(8))
          .bytes();
  // Here both wanted chunks are found before the second axml, whose declared size of 1000 would
  // fail the read. The false flag means that a missing dbmd does not keep the walk going.
  chunks = read_adm_chunks_inner(temp.write("b.wav", first_wins), false);
  ASSERT_TRUE(chunks) << chunks.error().text();
  EXPECT_EQ(text_of(chunks->axml), "first");
  EXPECT_FALSE(chunks->dbmd);

  // Asking for dbmd walks on; without one the walk reaches the end and returns what it has.
  const Bytes no_dbmd = Riff()
                            .chunk("chna", Bytes(4))
                            .chunk("axml", bytes_of("only"))
                            .chunk("LIST", Bytes(3))
                            .bytes();
  chunks = read_adm_chunks_inner(temp.write("c.wav", no_dbmd), true);
  ASSERT_TRUE(chunks) << chunks.error().text();
  EXPECT_EQ(text_of(chunks->axml), "only");
  EXPECT_TRUE(chunks->chna);
  EXPECT_FALSE(chunks->dbmd);
}

// An empty chunk is a present payload of size 0, so presence has to be tested on the optional and
// not on the size. With no chna the walk runs to the end of the file and still succeeds.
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
    // Two payload bytes exist where 7 are declared. 0xFFFFFFFE is one below the value that defers
    // to ds64, so it counts as a real size.
    SCOPED_TRACE(size);
    const auto path = temp.write(
        "f.wav",
        Riff()
            .chunk("chna", Bytes(4))
            .chunk(test::Chunk{.id = "axml", .payload = bytes_of("<a"), .declared_size = size})
            .bytes());
    const auto chunks = read_adm_chunks_inner(path, false);
    ASSERT_FALSE(chunks);
    EXPECT_EQ(chunks.error().text(), "failed to fill whole buffer");
    // For the same file the timecode variant gives an empty result and no error text.
    EXPECT_FALSE(read_adm_chunks_for_timecode(path));
  }
}

TEST(AdmReadChunks, EndsTheWalkWhenAChunkEndOverflows) {
  const test::TempDir temp;
  const Bytes file =
      Riff("RF64")
          .chunk("ds64", ds64(0xFFFFFFFFFFFFFFF0))
          .chunk("axml", bytes_of("kept"))
          .chunk(test::Chunk{.id = "data", .payload = Bytes(16), .declared_size = 0xFFFFFFFF})
          .chunk("chna", Bytes(4))
          .bytes();
  // The data size lies 16 below 2^64, so adding the payload's offset would wrap around and could
  // send the walk back to chunks it has already read. Ending there is not an error: the axml found
  // so far is kept and chna stays absent.
  const auto chunks = read_adm_chunks_inner(temp.write("f.wav", file), false);
  ASSERT_TRUE(chunks) << chunks.error().text();
  EXPECT_EQ(text_of(chunks->axml), "kept");
  EXPECT_FALSE(chunks->chna);
}

// An unreadable file and one without axml both give nothing, so a caller cannot tell them apart.
// chna is not required, and a dbmd is handed over when there is one, even if it comes before the
// axml.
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
  // The cut at the first NUL means that a field starting with NUL is empty whatever follows. An
  // invalid byte becomes U+FFFD, three bytes in UTF-8, so the result can be longer than the field.
  // The explicit length of 12 keeps the NULs in the test fields.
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
  // A payload has a 4-byte header and 40 bytes per entry, so two entries take 84 bytes. With 16
  // more there are 100, while a third entry would need 124: numUIDs 3 gives two entries, and the
  // partial one is dropped without an error.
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
    ASSERT_TRUE(entries) << entries.error().text();
    EXPECT_EQ(entries->size(), c.entries);
  }
  const auto entries = decode_chna(as_bytes(two.bytes()));
  ASSERT_TRUE(entries);
  // The text fields come out cleaned: 14 spaces turn into an empty reference and 0xFF into U+FFFD.
  // A track index of 0 is passed through as it is.
  const std::vector<ChnaEntry> want = {
      {1, "ATU_00000001", "AT_00031001_01", "AP_00031001"},
      {0, "ATU_0000001", "", "AP\xEF\xBF\xBD"},
  };
  EXPECT_EQ(*entries, want);
  // Three bytes cannot hold the header with its counts, which is an error, unlike a count that
  // exceeds the entries.
  const auto too_small = decode_chna(as_bytes(Bytes(3)));
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().text(), "chna chunk is too small");
}

}  // namespace
}  // namespace quelt::adm

namespace quelt::adm {
namespace {

// A channel format document around `blocks`: one Objects channel format AC_00031001.
std::string one_channel(std::string_view blocks, std::string_view attrs = "") {
  // `attrs` is pasted right behind a closing quote, so it has to begin with a space.
  return fmt::format(
      "<audioFormatExtended><audioChannelFormat audioChannelFormatID=\"AC_00031001\" "
      "audioChannelFormatName=\"obj\"{}>{}</audioChannelFormat></audioFormatExtended>",
      attrs, blocks);
}

// The same with one block holding `inside`.
std::string one_block(std::string_view inside) {
  return one_channel(fmt::format("<audioBlockFormat>{}</audioBlockFormat>", inside));
}

AdmXmlIndex parse_ok(std::string_view text) {
  // A parse error is recorded with its text and the test carries on with an empty index, so later
  // lookups may find no channel format.
  auto index = parse_axml(text);
  if (!index) {
    ADD_FAILURE() << index.error().text();
    return {};
  }
  return std::move(*index);
}

const ChannelFormat& only_channel(const AdmXmlIndex& index) {
  // The static fallback gives the returned reference something to refer to when the ID is missing.
  // Otherwise the reference points into the index, which must outlive it, so callers keep the
  // index in a variable.
  static const ChannelFormat none;
  const auto found = index.channel_formats.find("AC_00031001");
  if (found == index.channel_formats.end()) {
    ADD_FAILURE() << "no channel format AC_00031001";
    return none;
  }
  return found->second;
}

TEST(AdmParseAdmTime, ReadsBothForms) {
  struct Case {
    std::string_view text;
    std::optional<double> want;
  };
  // The S form is a count of samples over a rate: .24000S48000 is 24000 / 48000 = 0.5 s. Minutes
  // and seconds may pass 59, so 00:90:90 is 90 * 60 + 90 = 5490. The largest accepted time is
  // 360000 s. White space is trimmed around the whole text but refused inside it, and a rate of 0
  // is refused.
  const Case cases[] = {
      {"00:00:01.50000", 1.5},
      {"00:00:00.24000S48000", 0.5},
      {"01:02:03", 3723},
      {"100:00:00.00000", 360000},
      {"100:00:00.00001", std::nullopt},
      {"00:00:05S48000", std::nullopt},
      {" 00:00:02 ", 2},
      {"00:00:00:01", std::nullopt},
      {"00:00", std::nullopt},
      {"00:00:", std::nullopt},
      {"-0:00:01", 1},
      {"-1:00:01", std::nullopt},
      {"+1:00:00", 3600},
      {"00:90:90", 5490},
      {"00:00:1e1", 10},
      {"00:00: 1", std::nullopt},
      {"00:00:inf", std::nullopt},
      {"00:00:01.5S0", std::nullopt},
      {"00:00:01.-5S48000", std::nullopt},
      {"00:00:01.5S48000S", std::nullopt},
      {"0x1:00:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_adm_time(c.text), c.want);
  }
}

TEST(AdmParseAxml, ReadsPositions) {
  // Polar positions follow BS.2076: azimuth counts anticlockwise, so +30 lies front left
  // (negative x) and -30 front right.
  const float s30 = std::sin(30 * 0.017453292F);
  const float c30 = std::cos(30 * 0.017453292F);
  struct Case {
    const char* name;
    std::string_view positions;
    Position want;
    std::uint8_t axes;
    bool invalid;
    bool complex;
  };
  // Missing axes keep their default from (0, 1, 0). axes_set uses 1 for x, 2 for y and 4 for z;
  // polar coordinates leave it at 0 and mark the format complex. A bad value undoes an earlier
  // good one, while an infinite value is stored but marked invalid. For azimuth -30 and elevation
  // 30, x is sin 30 * cos 30 = 0.433, y is cos 30 squared = 0.75 and z is 0.5.
  const Case cases[] = {
      {"all three",
       "<position coordinate=\"X\">0.5</position><position coordinate=\"Y\">-1</position>"
       "<position coordinate=\"Z\">0.25</position>",
       {0.5F, -1, 0.25F},
       7,
       false,
       false},
      {"z only", "<position coordinate=\"Z\">0.3</position>", {0, 1, 0.3F}, 4, false, false},
      {"unreadable x", "<position coordinate=\"X\">abc</position>", {0, 1, 0}, 0, true, false},
      {"valid then bad x",
       "<position coordinate=\"x\">0.5</position><position coordinate=\"x\">1x</position>",
       {0, 1, 0},
       0,
       true,
       false},
      {"name attribute", "<position name=\"y\">0.75</position>", {0, 0.75F, 0}, 2, false, false},
      {"infinite y",
       "<position coordinate=\"Y\">-inf</position>",
       {0, -std::numeric_limits<float>::infinity(), 0},
       0,
       true,
       false},
      {"distance changes nothing",
       "<position coordinate=\"distance\">0.5</position>",
       {0, 1, 0},
       0,
       false,
       true},
      {"azimuth left",
       "<position coordinate=\"azimuth\">30</position>",
       {-s30, c30, 0},
       0,
       false,
       true},
      {"right and up",
       "<position coordinate=\"azimuth\">-30</position>"
       "<position coordinate=\"elevation\">30</position>",
       {s30 * c30, c30 * c30, s30},
       0,
       false,
       true},
      {"elevation only",
       "<position coordinate=\"elevation\">30</position>",
       {0, c30, s30},
       0,
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto index = parse_ok(one_block(c.positions));
    const auto& f = only_channel(index);
    ASSERT_EQ(f.blocks.size(), 1u);
    EXPECT_EQ(f.blocks[0].position, c.want);
    EXPECT_EQ(f.blocks[0].axes_set, c.axes);
    EXPECT_EQ(f.first_position, c.want);
    EXPECT_EQ(f.blocks[0].position_invalid, c.invalid);
    EXPECT_EQ(f.has_complex_metadata, c.complex);
  }
  // The angles of one block do not carry into the next.
  const auto index = parse_ok(one_channel(
      "<audioBlockFormat><position coordinate=\"azimuth\">30</position></audioBlockFormat>"
      "<audioBlockFormat><position coordinate=\"elevation\">30</position></audioBlockFormat>"));
  // Azimuth is back at 0 for the second block, so x is 0 and not -sin 30 * cos 30.
  EXPECT_EQ(only_channel(index).blocks[1].position, (Position{0, c30, s30}));
}

TEST(AdmParseAxml, ReadsGains) {
  struct Case {
    const char* name;
    std::string_view doc;
    std::optional<float> gain;
    bool unsupported;
    bool complex;
  };
  const std::string plain = one_block("<gain>0.5</gain>");
  // A dB gain is not converted: -6 is stored as it stands, and the flag on the index tells that
  // the number is not linear.
  const std::string db =
      one_channel("<audioBlockFormat><gain gainUnit=\"dB\">-6</gain></audioBlockFormat>");
  const std::string linear =
      one_channel("<audioBlockFormat><gain gainUnit=\"linear\">2</gain></audioBlockFormat>");
  const std::string inf = one_channel("<audioBlockFormat><gain>inf</gain></audioBlockFormat>");
  const std::string bad = one_channel("<audioBlockFormat><gain>abc</gain></audioBlockFormat>");
  // The two flags differ in scope: a dB unit marks the whole index, an infinite or unreadable gain
  // marks its channel format. The infinite value is still stored, while abc leaves the gain empty.
  const Case cases[] = {
      {"plain", plain, 0.5F, false, false},
      {"dB", db, -6.0F, true, false},
      {"linear", linear, 2.0F, false, false},
      {"infinite", inf, std::numeric_limits<float>::infinity(), false, true},
      {"unreadable", bad, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto index = parse_ok(c.doc);
    const auto& f = only_channel(index);
    ASSERT_EQ(f.blocks.size(), 1u);
    EXPECT_EQ(f.blocks[0].gain, c.gain);
    EXPECT_EQ(f.first_gain, c.gain);
    EXPECT_EQ(index.has_unsupported_gain, c.unsupported);
    EXPECT_EQ(f.has_complex_metadata, c.complex);
  }
  // A gain on an audioObject does not reach the block, which keeps 0.5; it raises the flag on the
  // index.
  const auto outside =
      parse_ok("<audioObject audioObjectID=\"AO_1\"><gain>0.1</gain></audioObject>" +
               one_block("<gain>0.5</gain>"));
  EXPECT_TRUE(outside.has_unsupported_gain);
  EXPECT_EQ(only_channel(outside).blocks[0].gain, 0.5F);
}

TEST(AdmParseAxml, ReadsBlockMetadata) {
  const auto index = parse_ok(
      one_channel("<audioBlockFormat rtime=\"00:00:01.00000\" duration=\"00:00:00.24000S48000\">"
                  "<jumpPosition interpolationLength=\"0.025\">1</jumpPosition>"
                  "<channelLock maxDistance=\"0.5\">1</channelLock>"
                  "<objectDivergence azimuthRange=\"30\">1.5</objectDivergence>"
                  "<zoneExclusion><zone minX=\"-1\" maxX=\"-0.5\" minY=\"bad\" maxZ=\"0\"/>"
                  "<zone></zone></zoneExclusion></audioBlockFormat>"
                  "<audioBlockFormat rtime=\"x\"><jumpPosition>0</jumpPosition>"
                  "<channelLock>yes</channelLock><objectDivergence>-2</objectDivergence>"
                  "</audioBlockFormat><audioBlockFormat/>"));
  const auto& f = only_channel(index);
  // A self-closing audioBlockFormat adds no block, so three elements give two.
  ASSERT_EQ(f.blocks.size(), 2u);
  const auto& b = f.blocks[0];
  EXPECT_EQ(b.rtime, 1.0);
  EXPECT_EQ(b.duration, 0.5);
  EXPECT_TRUE(b.jump_position);
  EXPECT_EQ(b.interpolation_length, 0.025);
  EXPECT_TRUE(b.channel_lock);
  EXPECT_EQ(b.max_distance, 0.5F);
  // Divergence is clamped to the range 0 to 1: 1.5 becomes 1 here and -2 becomes 0 in the second
  // block.
  EXPECT_EQ(b.divergence, 1.0F);
  EXPECT_EQ(b.azimuth_range, 30.0F);
  // Zone bounds that are missing or unreadable fall back to the full range of -1 to 1, so the bad
  // minY gives -1 and a zone without attributes covers everything.
  const std::vector<Zone> zones = {{-1, -0.5F, -1, 1, -1, 0}, {}};
  EXPECT_EQ(b.zones, zones);
  EXPECT_TRUE(f.has_complex_metadata);
  const auto& second = f.blocks[1];
  // Unreadable values leave a field unset or off and do not fail the parse.
  EXPECT_FALSE(second.rtime);
  EXPECT_FALSE(second.jump_position);
  EXPECT_FALSE(second.interpolation_length);
  EXPECT_FALSE(second.channel_lock);
  EXPECT_EQ(second.divergence, 0.0F);
}

TEST(AdmParseAxml, MarksMetadataTheRenderPlanDoesNotModel) {
  struct Case {
    std::string_view inside;
    bool complex;
  };
  // For elements such as screenRef, channelLock and objectDivergence, presence counts and not
  // value, so a 0 marks the format too. cartesian differs: 1 is accepted, 0 or an empty element
  // marks it. A namespace prefix is ignored, as adm:width shows. A position marks the format
  // through a screenEdgeLock attribute or a polar coordinate.
  const Case cases[] = {
      {"<width>10</width>", true},
      {"<depth>1</depth>", true},
      {"<height>1</height>", true},
      {"<diffuse>0.5</diffuse>", true},
      {"<screenRef>0</screenRef>", true},
      {"<headLocked>0</headLocked>", true},
      {"<channelLock>0</channelLock>", true},
      {"<zoneExclusion></zoneExclusion>", true},
      {"<screenEdgeLock>left</screenEdgeLock>", true},
      {"<objectDivergence>0</objectDivergence>", true},
      {"<adm:width/>", true},
      {"<cartesian/>", true},
      {"<cartesian>1</cartesian>", false},
      {"<cartesian>0</cartesian>", true},
      {"<position coordinate=\"X\" screenEdgeLock=\"left\">0</position>", true},
      {"<position screenEdgeLock=\"left\"/>", true},
      {"<position coordinate=\"X\"/>", false},
      {"<position coordinate=\"distance\">1</position>", true},
      {"<position>1</position>", false},
      {"<jumpPosition/>", false},
      {"<gain>1</gain><speakerLabel>M+000</speakerLabel>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inside);
    const auto index = parse_ok(one_block(c.inside));
    EXPECT_EQ(only_channel(index).has_complex_metadata, c.complex);
  }
  // Outside a channel format nothing is marked.
  const auto outside = parse_ok("<width>1</width><cartesian/>" + one_channel(""));
  EXPECT_FALSE(only_channel(outside).has_complex_metadata);
}

TEST(AdmParseAxml, GivesTheTypeLabel) {
  struct Case {
    std::string_view id;
    std::string_view attrs;
    std::optional<std::string> want;
  };
  // typeLabel is taken as it stands; next comes a known typeDefinition such as Objects, which
  // outranks the 0001 in the ID; last come the four characters after AC_. HOA is not mapped, so
  // AC_00051001 gives 0005. AC_001 is too short, and a lower-case prefix is not recognised.
  const Case cases[] = {
      {"AC_00011001", " typeDefinition=\"DirectSpeakers\"", "0001"},
      {"AC_00011001", " typeDefinition=\"Objects\"", "0003"},
      {"AC_00031001", "", "0003"},
      {"AC_00051001", " typeDefinition=\"HOA\"", "0005"},
      {"AC_001", "", std::nullopt},
      {"ac_00031001", "", std::nullopt},
      {"AC_00011001", " typeLabel=\"00x4\" typeDefinition=\"Objects\"", "00x4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto index = parse_ok(fmt::format(
        "<audioChannelFormat audioChannelFormatID=\"{}\"{}></audioChannelFormat>", c.id, c.attrs));
    ASSERT_EQ(index.channel_formats.count(std::string(c.id)), 1u);
    const auto& f = index.channel_formats.at(std::string(c.id));
    EXPECT_EQ(f.type_label, c.want);
    // Without an audioChannelFormatName the ID serves as the name.
    EXPECT_EQ(f.name, c.id);
  }
}

TEST(AdmParseAxml, ReadsABuiltMaster) {
  test::AxmlBlock moving;
  moving.rtime = "00:00:00.00000";
  moving.duration = "00:00:01.00000";
  moving.position = {{-0.5F, 1, 0}};
  moving.gain = "0.75";
  test::AxmlBlock jump = moving;
  jump.rtime = "00:00:01.00000";
  jump.position = {{0.5F, 0.5F, 1}};
  jump.jump_position = 0.0;
  test::AxmlBlock locked;
  locked.polar = {{-30.0F, 0.0F}};
  locked.channel_lock = 0.25F;
  locked.zones = {{.min_x = -1, .max_x = -0.5F, .min_y = -1, .max_y = 1, .min_z = 0, .max_z = 0}};
  locked.divergence = {{"0.5", 30.0F}};
  locked.gain = "-6";
  locked.gain_unit = "dB";
  // A track format points to a stream format, which points to the channel format. With the tracks
  // first, that link cannot be settled while the track format is being read, yet both orders must
  // give the same maps.
  for (const bool tracks_first : {false, true}) {
    SCOPED_TRACE(tracks_first);
    const auto doc = test::AxmlBuilder()
                         .bed("M+030")
                         .bed("M-030")
                         .object("Flute", {moving, jump})
                         .object("Pad", {locked})
                         .tracks_before_streams(tracks_first)
                         .text();
    const auto index = parse_ok(doc);
    // Beds and objects share one running number: the two beds take 1 and 2, so Flute has 3 and Pad
    // has 4 in the IDs looked up below.
    ASSERT_EQ(index.channel_formats.size(), 4u);
    const auto& left = index.channel_formats.at("AC_00011001");
    EXPECT_EQ(left.speaker_labels, std::vector<std::string>{"M+030"});
    EXPECT_EQ(left.type_label, "0001");
    const auto& flute = index.channel_formats.at("AC_00031003");
    EXPECT_EQ(flute.name, "Flute");
    ASSERT_EQ(flute.blocks.size(), 2u);
    EXPECT_TRUE(flute.cartesian);
    EXPECT_FALSE(flute.has_complex_metadata);
    EXPECT_EQ(flute.first_position, (Position{-0.5F, 1, 0}));
    EXPECT_EQ(flute.first_gain, 0.75F);
    EXPECT_TRUE(flute.blocks[1].jump_position);
    EXPECT_EQ(flute.blocks[1].rtime, 1.0);
    EXPECT_EQ(index.format_channels.at("AT_00031003_01"), "AC_00031003");
    EXPECT_EQ(index.format_channels.at("AS_00031003"), "AC_00031003");
    EXPECT_EQ(index.format_channels.at("AT_00011002_01"), "AC_00011002");
    EXPECT_EQ(index.pack_names.at("AP_00031003"), "Flute");
    EXPECT_EQ(index.pack_names.at("AP_00011000"), "Bed");
    EXPECT_EQ(index.uid_objects.at("ATU_00000001"), "Bed");
    EXPECT_EQ(index.uid_objects.at("ATU_00000003"), "Flute");
    EXPECT_EQ(index.uid_objects.size(), 4u);
    const auto& pad = index.channel_formats.at("AC_00031004");
    ASSERT_EQ(pad.blocks.size(), 1u);
    const auto& b = pad.blocks[0];
    EXPECT_TRUE(b.channel_lock);
    EXPECT_EQ(b.max_distance, 0.25F);
    EXPECT_EQ(b.zones, (std::vector<Zone>{{-1, -0.5F, -1, 1, 0, 0}}));
    EXPECT_EQ(b.divergence, 0.5F);
    EXPECT_EQ(b.azimuth_range, 30.0F);
    EXPECT_EQ(b.gain, -6.0F);
    EXPECT_TRUE(pad.has_complex_metadata);
    EXPECT_TRUE(index.has_unsupported_gain);
  }
}

TEST(AdmParseAxml, FollowsTheStreamFormatToItsChannelFormat) {
  // The stream format names its track format before its channel format.
  const auto index = parse_ok(
      "<audioStreamFormat audioStreamFormatID=\"AS_1\"><audioTrackFormatIDRef>AT_1"
      "</audioTrackFormatIDRef><audioChannelFormatIDRef>AC_1</audioChannelFormatIDRef>"
      "<audioChannelFormatIDRef>AC_2</audioChannelFormatIDRef></audioStreamFormat>"
      "<audioTrackFormat audioTrackFormatID=\"AT_1\"><audioStreamFormatIDRef>AS_1"
      "</audioStreamFormatIDRef></audioTrackFormat>"
      "<audioTrackFormat audioTrackFormatID=\"AT_2\"><x>AS_2</x><y>AS_1</y></audioTrackFormat>"
      "<audioTrackFormat audioTrackFormatID=\"AT_3\"></audioTrackFormat>");
  // The first channel reference of a stream format wins, so AC_2 is ignored, and the track
  // reference in front of it is not mistaken for a channel.
  EXPECT_EQ(index.format_channels.at("AS_1"), "AC_1");
  EXPECT_EQ(index.format_channels.at("AT_1"), "AC_1");
  // A track format takes the first text inside it, whatever carries it.
  EXPECT_EQ(index.format_channels.at("AT_2"), "AS_2");
  // A track format without text gets no entry, whereas AT_2 above keeps AS_2 as its target because
  // no such stream format exists to follow.
  EXPECT_EQ(index.format_channels.count("AT_3"), 0u);
}

TEST(AdmParseAxml, MapsTrackUidsToTheirObject) {
  const auto index = parse_ok(
      "<audioObject audioObjectID=\"AO_1\" audioObjectName=\"Vox\">"
      "<audioPackFormatIDRef>AP_00031001</audioPackFormatIDRef>"
      "<audioTrackUIDRef> ATU_00000005 </audioTrackUIDRef></audioObject>"
      "<audioObject audioObjectID=\"AO_2\"><audioTrackUIDRef>ATU_00000006</audioTrackUIDRef>"
      "<audioTrackUIDRef>ATU_</audioTrackUIDRef><audioTrackUIDRef>atu_7</audioTrackUIDRef>"
      "</audioObject><audioObject><audioTrackUIDRef>ATU_00000005</audioTrackUIDRef>"
      "</audioObject>");
  // An object without a name goes by its ID, and one with neither by an empty string. The third
  // object mentions ATU_00000005 again and overwrites Vox. Text is trimmed and the prefix is
  // case-sensitive, so atu_7 is dropped while a bare ATU_ is kept.
  const std::unordered_map<std::string, std::string> want = {
      {"ATU_00000005", ""}, {"ATU_00000006", "AO_2"}, {"ATU_", "AO_2"}};
  EXPECT_EQ(index.uid_objects, want);
}

TEST(AdmParseAxml, IgnoresWhatHasNoTaker) {
  const auto index =
      parse_ok("<?xml version=\"1.0\"?><!-- c --><speakerLabel>M+000</speakerLabel>" +
               one_channel("<audioBlockFormat><speakerLabel><![CDATA[L]]></speakerLabel>"
                           "<speakerLabel>M+030</speakerLabel><speakerLabel>M+030</speakerLabel>"
                           "<speakerLabel>M&#43;110</speakerLabel>"
                           "</audioBlockFormat><audioBlockFormat/>") +
               "<audioPackFormat audioPackFormatName=\"no id\"/>" + std::string(4, '\0'));
  const auto& f = only_channel(index);
  // The character reference is decoded to a plus sign before the label is stored, a repeated label
  // is kept once, and CDATA is not taken as label text. The NUL bytes after the document do not
  // fail the parse.
  EXPECT_EQ(f.speaker_labels, (std::vector<std::string>{"M+030", "M+110"}));
  EXPECT_EQ(f.blocks.size(), 1u);
  EXPECT_TRUE(index.pack_names.empty());
  EXPECT_TRUE(parse_ok("<a><b/></a>").channel_formats.empty());
}

TEST(AdmParseAxml, KeepsTheLaterOfTwoChannelFormats) {
  const auto index = parse_ok(
      "<audioChannelFormat audioChannelFormatID=\"AC_00031001\" audioChannelFormatName=\"a\">"
      "</audioChannelFormat><audioChannelFormat audioChannelFormatID=\"AC_00031001\" "
      "audioChannelFormatName=\"b\"></audioChannelFormat><audioChannelFormat>"
      "</audioChannelFormat><audioChannelFormat audioChannelFormatID=\"AC_00031002\">");
  // The last channel format is never closed and so is missing from the map, without an error: an
  // entry needs its end tag. The one without an ID is dropped.
  EXPECT_EQ(index.channel_formats.size(), 1u);
  EXPECT_EQ(only_channel(index).name, "b");
}

TEST(AdmParseAxml, RefusesBrokenXml) {
  struct Case {
    const char* name;
    std::string doc;
    std::string error;
  };
  // Of these 3-byte tags the 1025th exceeds the depth limit of 1024, and it starts at 1024 * 3 =
  // 3072, the offset in the expected text.
  std::string deep;
  for (int i = 0; i < 5000; ++i)
    deep += "<a>";
  // Entities declared in a doctype count as unknown and are not expanded, so nested declarations
  // cannot make the text grow. Offsets count from the start of the document: the speakerLabel tag
  // is 14 bytes long, which puts the entity behind it at 14.
  const Case cases[] = {
      {"mismatched end tag", "<a><b></a></b>",
       "ADM XML parse error: end tag </a> does not match start tag <b> at byte 6"},
      {"unknown entity", "<speakerLabel>&nbsp;</speakerLabel>",
       "ADM XML text decode error: unknown entity &nbsp; at byte 14"},
      {"entity declared in a doctype",
       "<!DOCTYPE d [<!ENTITY a \"&b;&b;\"><!ENTITY b \"x\">]><d>&a;</d>",
       "ADM XML text decode error: unknown entity &a; at byte 53"},
      {"deep nesting", deep, "ADM XML parse error: elements nested deeper than 1024 at byte 3072"},
      {"unclosed tag", "<a", "ADM XML parse error: unclosed tag at byte 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto index = parse_axml(c.doc);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().text(), c.error);
  }
}

// The nesting limit is on depth, not on the number of elements. If a self-closing sibling added to
// the depth, this document would fail at the 1024th.
TEST(AdmParseAxml, HandlesAMillionTinyElements) {
  std::string doc = "<x>";
  for (int i = 0; i < 1000000; ++i)
    doc += "<a/>";
  EXPECT_TRUE(parse_ok(doc).channel_formats.empty());
}

TEST(AdmAttr, MatchesLocalNamesAndSkipsWhatDoesNotParse) {
  xml::Reader reader("<t adm:id=\"&bad;\" x y=1 id=\"A&amp;B\" id2=\"no\" other:id=\"C\"/>");
  const auto tag = reader.next();
  ASSERT_TRUE(tag);
  // The search passes over adm:id, whose value holds an unknown entity, and takes the next
  // attribute with the local name id; id2 is no match and other:id comes too late. A value without
  // quotes counts as absent.
  EXPECT_EQ(attr(*tag, "id"), "A&B");
  EXPECT_EQ(attr(*tag, "y"), std::nullopt);
  EXPECT_EQ(attr(*tag, "missing"), std::nullopt);
  // Everything up to the last colon is cut off, and a byte that is not valid UTF-8 becomes U+FFFD.
  EXPECT_EQ(local_name("a:b:c\xFF"), "c\xEF\xBF\xBD");
  EXPECT_EQ(local_name("plain"), "plain");
}

}  // namespace
}  // namespace quelt::adm

namespace quelt::adm {
namespace {

// EBU ADM Renderer test data: two objects (the first jumps at 0.125 s), three DirectSpeakers
// channels, polar positions, and one chna track that carries two UIDs.
TEST(AdmConformance, ReadsTheEarTestFile) {
  const auto dir = test::testdata_dir();
  if (dir.empty())
    GTEST_SKIP() << "reference files not found (../shared/testdata or QUELT_TESTDATA)";
  const auto chunks = read_adm_chunks_inner(dir / "adm-bwf/ear/test_bwf.wav", false);
  ASSERT_TRUE(chunks) << chunks.error().text();
  ASSERT_TRUE(chunks->chna && chunks->axml);

  const auto chna = decode_chna(*chunks->chna);
  ASSERT_TRUE(chna) << chna.error().text();
  ASSERT_EQ(chna->size(), 5u);
  EXPECT_EQ((*chna)[2], (ChnaEntry{3, "ATU_00000003", "AT_00011003_01", "AP_00011003"}));
  EXPECT_EQ((*chna)[3], (ChnaEntry{3, "ATU_00000004", "AT_00011004_01", "AP_00011004"}));

  const auto index = parse_axml(
      std::string_view(reinterpret_cast<const char*>(chunks->axml->data()), chunks->axml->size()));
  ASSERT_TRUE(index) << index.error().text();
  ASSERT_EQ(index->channel_formats.size(), 5u);
  std::vector<std::string> labels;
  int objects = 0;
  for (const auto& [id, format] : index->channel_formats) {
    if (format.type_label == "0003") ++objects;
    if (format.type_label == "0001") labels.push_back(format.speaker_labels.at(0));
    EXPECT_TRUE(format.has_complex_metadata) << id;  // polar positions
  }
  EXPECT_EQ(objects, 2);
  // Sorted so that the comparison does not depend on the order in which the map is walked.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"LFE1", "M+045", "U-030"}));

  const auto& jumping = index->channel_formats.at("AC_00031001");
  ASSERT_EQ(jumping.blocks.size(), 2u);
  EXPECT_FALSE(jumping.blocks[0].jump_position);
  EXPECT_TRUE(jumping.blocks[1].jump_position);
  EXPECT_EQ(jumping.blocks[1].rtime, 0.125);
  EXPECT_EQ(jumping.blocks[1].duration, 0.125);
  EXPECT_EQ(jumping.blocks[1].interpolation_length, 0.0);
  // Azimuth -30 lies front right.
  ASSERT_TRUE(jumping.blocks[1].position);
  // The sine of 30 degrees computed in f32 need not be exactly 0.5, hence the tolerance.
  EXPECT_NEAR(jumping.blocks[1].position->x, 0.5F, 1e-6F);
  EXPECT_EQ(jumping.first_position, (Position{0, 1, 0}));

  // Every track reaches its channel format, though the stream formats name their track
  // format first.
  for (const auto& entry : *chna) {
    // Follows the chain from a chna entry through its track reference to the channel format, and
    // through its UID to the object. The two UIDs on track 3 resolve separately because the
    // lookups use the references and not the track number.
    SCOPED_TRACE(entry.track_ref);
    const auto channel = index->format_channels.find(entry.track_ref);
    ASSERT_NE(channel, index->format_channels.end());
    EXPECT_EQ(index->channel_formats.count(channel->second), 1u);
    EXPECT_EQ(index->uid_objects.at(entry.uid), "unnamed");
  }
}

}  // namespace
}  // namespace quelt::adm
