/*
 * Checks the decoder for the dbmd metadata chunk of a WAVE file, from single bytes up to whole
 * files. Most tests build a chunk in memory with the segment builders, break one detail at a time,
 * and compare the decoded fields with values worked out by hand. The parse tests go through a file
 * on disk and a chunk list instead, which brings in chunk lookup, the read limit and file errors.
 * The last test decodes reference masters and compares them with the text printout stored beside
 * each one, and is skipped when those files are absent.
 */
#include "dbmd/dbmd.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dbmd.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::dbmd {
namespace {

using test::Bytes;
using test::dbmd_segment10;
using test::dbmd_segment7;
using test::dbmd_segment9;
using test::DbmdBuilder;

DbmdInfo decode_bytes(const Bytes& b) {
  // The second argument is the declared chunk size, which comes back as raw_len. Here it equals
  // the bytes given, but a caller may declare more than it holds. Callers pass temporaries and
  // read the result afterwards, so the decoded info must not point into b.
  return decode(std::as_bytes(std::span(b)), b.size());
}

// Two elements; record 1 manual, the rest automatic.
test::Segment10 two_elements() {
  test::Segment10 s;
  // Mode 0 is manual and 1 is automatic. The balance bytes are sign and magnitude, not two's
  // complement: 0x85 has the top bit set and 5 below it, so it decodes to -5, while 0x03 decodes
  // to 3.
  s.trims[1] = {.mode = 0,
                .center_db = -1.5F,
                .surround_db = -3,
                .height_db = 2.25F,
                .overhead = 0x85,
                .listener = 0x03};
  // One entry per element in both lists, so their lengths have to agree with each other. The bytes
  // 1 and 3 in the binaural list decode to near and mid.
  s.bypass = {0, 1};
  s.binaural = {0x01, 0x03};
  return s;
}

// The reference chunk that satisfies every validity condition. Several tests compare against
// literal values taken from it, down to its length of 355 bytes, so a change here must be carried
// into those expectations.
DbmdBuilder complete_chunk() {
  return DbmdBuilder()
      .segment(7, dbmd_segment7(0x14, 24))
      .segment(9, dbmd_segment9(2, 0x41))
      .segment(10, dbmd_segment10(two_elements()))
      .end();
}

TEST(DbmdDecode, DecodesACompleteChunk) {
  const auto info = decode_bytes(complete_chunk().bytes());
  EXPECT_TRUE(info.measurement_metadata_valid);
  EXPECT_TRUE(info.fields_parsed);
  // Dialnorm is stored as a positive number and reported negated: 24 becomes -24.
  EXPECT_EQ(info.dialnorm_db, -24);
  // Both levels come from the one byte 0x14, binary 0001 0100. Bits 4-5 hold 1, giving centre -4.5
  // dB, and bits 2-3 hold 1, giving surround -6.0 dB.
  EXPECT_EQ(info.downmix_mode, "Center -4.5 dB, Surround -6.0 dB");
  ASSERT_TRUE(info.atmos_trims);
  EXPECT_FALSE(info.atmos_trims->all_automatic);
  ASSERT_EQ(info.atmos_trims->blocks.size(), 9u);
  const LayoutTrim want_manual{.layout = "5.1 and 2.0 downmix",
                               .mode = TrimMode::manual,
                               .center_db = -1.5F,
                               .surround_db = -3.0F,
                               .height_db = 2.25F,
                               .overhead_balance = -5,
                               .listener_balance = 3};
  EXPECT_EQ(info.atmos_trims->blocks[1], want_manual);
  // Setting just the mode makes the comparison strict: the layout, gains and balances of block 3
  // must all still hold their defaults, so an automatic trim reports no stored numbers.
  LayoutTrim want_automatic;
  want_automatic.mode = TrimMode::automatic;
  EXPECT_EQ(info.atmos_trims->blocks[3], want_automatic);
  EXPECT_EQ(info.trim_bypass, (std::vector<std::uint8_t>{0, 1}));
  ASSERT_TRUE(info.atmos_downmix);
  // 0x41 splits into mode 1 in the low bits, direct room balance, and 1 in the top two bits, the
  // bed distribution.
  EXPECT_EQ(*info.atmos_downmix,
            (AtmosDownmix{.mode = DownmixMode::direct_room_balance, .bed_distribution = 1}));
}

TEST(DbmdDecode, WritesItsJson) {
  const auto info = decode_bytes(complete_chunk().bytes());
  const std::string text = json::to_string(info);
  // Pins the key order and number format of the opening part: gains keep a decimal, as in -3.0,
  // and balances are plain integers. The note contains a closing parenthesis followed by a quote,
  // which would end an ordinary raw string early, hence the j delimiter on that line.
  EXPECT_TRUE(text.starts_with(
      R"({"raw_len":355,"dialnorm_db":-24,"downmix_mode":"Center -4.5 dB, Surround -6.0 dB",)"
      R"j("fields_parsed":true,"note":"dialnorm + surround downmix from dbmd segment 7 (EBU Tech 3285 s6)",)j"
      R"("atmos_trims":{"blocks":[{"layout":"2.0 Direct","mode":"automatic","center_db":null,)"
      R"("surround_db":null,"height_db":null,"overhead_balance":null,"listener_balance":null},)"
      R"({"layout":"5.1 and 2.0 downmix","mode":"manual","center_db":-1.5,"surround_db":-3.0,)"
      R"("height_db":2.25,"overhead_balance":-5,"listener_balance":3},{"layout":"7.1",)"))
      << text;
  // The start and the end are matched separately, so the trim blocks between them are not compared
  // here.
  EXPECT_TRUE(text.ends_with(
      R"("listener_balance":null}],"all_automatic":false},"atmos_binaural":{"elements":[)"
      R"({"index":0,"raw":1,"mode":"near"},{"index":1,"raw":3,"mode":"mid"}]},)"
      R"("atmos_downmix":{"mode":"direct-room-balance","bed_distribution":1},)"
      R"("measurement_metadata_valid":true,"trim_bypass":[0,1]})"))
      << text;
  // An empty chunk still decodes to a full object: every key is written, with null for what was
  // not found, and the note says why.
  const std::string empty = json::to_string(decode_bytes({}));
  EXPECT_EQ(empty,
            R"({"raw_len":0,"dialnorm_db":null,"downmix_mode":null,"fields_parsed":false,)"
            R"("note":"no DD+ segment (id 7) in dbmd","atmos_trims":null,"atmos_binaural":null,)"
            R"("atmos_downmix":null,"measurement_metadata_valid":false,"trim_bypass":null})");
}

// A failed checksum on segment 10 does not discard everything in it. The trims and binaural
// elements are still reported, while the bypass list is withheld and the measurement metadata is
// marked invalid.
TEST(DbmdDecode, KeepsTheFallbackBlockWhenSegment10IsBroken) {
  const auto info = decode_bytes(DbmdBuilder()
                                     .segment(7, dbmd_segment7(0, 1))
                                     .segment(9, dbmd_segment9(2, 0))
                                     .segment(10, dbmd_segment10(two_elements()), false)
                                     .end()
                                     .bytes());
  EXPECT_FALSE(info.measurement_metadata_valid);
  ASSERT_TRUE(info.atmos_trims);
  EXPECT_EQ(info.atmos_trims->blocks[1].overhead_balance, -5);
  ASSERT_TRUE(info.atmos_binaural);
  EXPECT_EQ(info.atmos_binaural->elements.size(), 2u);
  EXPECT_FALSE(info.trim_bypass);
}

TEST(DbmdDecode, JudgesMeasurementValidity) {
  struct Case {
    const char* name;
    Bytes chunk;
    bool valid;
  };
  const auto seg7 = dbmd_segment7(0, 1);
  const auto seg9 = dbmd_segment9(2, 0);
  const auto seg10 = dbmd_segment10(two_elements());
  // Each failing row departs from a valid chunk in one respect, so the row name tells which
  // condition was lost. Segment 10 must occur exactly once, so a second good copy also invalidates
  // the chunk. The 150 zero bytes are long enough for a trim block, leaving the sync word as the
  // missing part. In the last row the size bytes FF 7F are little-endian for 32,767, with no
  // payload behind them.
  const Case cases[] = {
      {"complete", complete_chunk().bytes(), true},
      {"other version", DbmdBuilder(0x01000005).segment(9, seg9).segment(10, seg10).end().bytes(),
       false},
      {"no terminator", DbmdBuilder().segment(9, seg9).segment(10, seg10).bytes(), false},
      {"two segment 10s",
       DbmdBuilder().segment(9, seg9).segment(10, seg10).segment(10, seg10).end().bytes(), false},
      {"no segment 9", DbmdBuilder().segment(10, seg10).end().bytes(), false},
      {"segment 9 of 152 bytes",
       DbmdBuilder().segment(9, dbmd_segment9(2, 0, 152)).segment(10, seg10).end().bytes(), false},
      {"bad segment 9 checksum",
       DbmdBuilder().segment(9, seg9, false).segment(10, seg10).end().bytes(), false},
      {"segment 10 without sync word",
       DbmdBuilder().segment(9, seg9).segment(10, Bytes(150)).end().bytes(), false},
      {"segment 7 checksum plays no part",
       DbmdBuilder().segment(7, seg7, false).segment(9, seg9).segment(10, seg10).end().bytes(),
       true},
      {"segment size past the end", DbmdBuilder().segment(9, seg9).raw({10, 0xFF, 0x7F}).bytes(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_bytes(c.chunk).measurement_metadata_valid, c.valid);
  }
}

TEST(DbmdDecode, ReadsSegment7) {
  struct Case {
    Bytes seg7;
    std::optional<std::int32_t> dialnorm;
    std::optional<std::string> downmix;
    std::string note;
  };
  // A stored dialnorm of 0 means -31, and the upper three bits are ignored: 0xE4 keeps 0x04 and
  // gives -4. In 0x30 the centre bits are 3, which is reserved; in 0x2C the centre bits are 2, for
  // -6.0 dB, and the surround bits are 3, reserved. The third row cuts the payload to 5 bytes, so
  // neither value is read.
  const Case cases[] = {
      {dbmd_segment7(0x30, 0), -31, "Center reserved dB, Surround -3.0 dB",
       "dialnorm + surround downmix from dbmd segment 7 (EBU Tech 3285 s6)"},
      {dbmd_segment7(0x2C, 0xE4), -4, "Center -6.0 dB, Surround reserved dB",
       "dialnorm + surround downmix from dbmd segment 7 (EBU Tech 3285 s6)"},
      {dbmd_segment7(0, 24, 5), std::nullopt, std::nullopt,
       "dbmd segment 7 payload too short (5 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto info = decode_bytes(DbmdBuilder().segment(7, c.seg7).end().bytes());
    EXPECT_EQ(info.dialnorm_db, c.dialnorm);
    EXPECT_EQ(info.downmix_mode, c.downmix);
    EXPECT_EQ(info.note, c.note);
    // The flag follows the dialnorm: a reserved downmix level does not clear it, but a payload
    // that is too short does.
    EXPECT_EQ(info.fields_parsed, c.dialnorm.has_value());
  }
}

TEST(DbmdDecode, ReadsTheAtmosDownmixOfSegment9) {
  // Puts several segment 9s in one chunk, in order, each with a good or bad checksum. There is no
  // segment 10, so the downmix has to be found even though the chunk as a whole is not valid.
  const auto downmix_after = [](std::vector<std::pair<std::uint8_t, bool>> segments) {
    DbmdBuilder b;
    for (const auto& [byte, good] : segments)
      b.segment(9, dbmd_segment9(0, byte), good);
    return decode_bytes(b.end().bytes()).atmos_downmix;
  };
  const AtmosDownmix room{.mode = DownmixMode::direct_room_balance, .bed_distribution = 1};
  EXPECT_EQ(downmix_after({{0x41, true}}), room);
  // 0xC3 is binary 1100 0011: mode 3 in the low bits and distribution 3 in the top two.
  EXPECT_EQ(downmix_after({{0xC3, true}}),
            (AtmosDownmix{.mode = DownmixMode::lo_ro, .bed_distribution = 3}));
  // A later segment can change the outcome of an earlier one: 0x04 withdraws the downmix already
  // found, whereas 0x08 leaves it in place.
  EXPECT_EQ(downmix_after({{0x41, true}, {0x04, true}}), std::nullopt);
  EXPECT_EQ(downmix_after({{0x41, true}, {0x08, true}}), room);
  // 0x02 would name another mode, but its segment fails the checksum and is passed over, so the
  // first value stands.
  EXPECT_EQ(downmix_after({{0x41, true}, {0x02, false}}), room);
}

TEST(DbmdDecode, LeavesBinauralAbsentWithoutElements) {
  // With no elements the trims still decode and the chunk is still valid; the two per-element
  // results are absent rather than empty lists.
  auto seg10 = two_elements();
  seg10.bypass.clear();
  seg10.binaural.clear();
  const auto info = decode_bytes(DbmdBuilder()
                                     .segment(9, dbmd_segment9(0, 0))
                                     .segment(10, dbmd_segment10(seg10))
                                     .end()
                                     .bytes());
  EXPECT_TRUE(info.measurement_metadata_valid);
  EXPECT_TRUE(info.atmos_trims);
  EXPECT_FALSE(info.atmos_binaural);
  EXPECT_FALSE(info.trim_bypass);

  // A count larger than the lists held: neither list is read.
  seg10 = two_elements();
  // Both lists hold two entries, so a declared count of three cannot be met.
  seg10.element_count = 3;
  const auto short_lists =
      decode_bytes(DbmdBuilder().segment(10, dbmd_segment10(seg10)).end().bytes());
  EXPECT_FALSE(short_lists.atmos_binaural);
  EXPECT_FALSE(short_lists.trim_bypass);
}

TEST(DbmdBinauralMode, MapsTheStoredByte) {
  // What the vendor's own metadata printout calls the bytes its tools write: 0x00 bypass,
  // 0x01 near, 0x02 far, 0x04 and 0x84 not indicated.
  const std::pair<std::uint8_t, BinauralRenderMode> cases[] = {
      {0x00, BinauralRenderMode::off},     {0x01, BinauralRenderMode::near},
      {0x02, BinauralRenderMode::far},     {0x03, BinauralRenderMode::mid},
      {0x04, BinauralRenderMode::unset},   {0x84, BinauralRenderMode::unset},
      {0x81, BinauralRenderMode::near},    {0x05, BinauralRenderMode::unknown},
      {0x40, BinauralRenderMode::unknown}, {0x48, BinauralRenderMode::unknown},
  };
  for (const auto& [raw, mode] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(binaural_mode(raw), mode);
  }
}

TEST(DbmdDecodeSeg10, NeedsTheSyncWordAnd142Bytes) {
  auto block = dbmd_segment10(test::Segment10{});
  // Three stray bytes come before the sync word, so the decoder has to search for it instead of
  // expecting it at offset 0.
  Bytes padded = {1, 2, 3};
  padded.insert(padded.end(), block.begin(), block.end());
  const auto trims = decode_seg10(std::as_bytes(std::span(padded)));
  ASSERT_TRUE(trims);
  EXPECT_TRUE(trims->all_automatic);
  EXPECT_EQ(trims->blocks[7].layout, "5.1.4");
  // The length is counted from the sync word, not from the start of the span: 144 bytes remain in
  // all, but 141 from the sync word on, one too few.
  padded.pop_back();
  EXPECT_FALSE(decode_seg10(std::as_bytes(std::span(padded))));
  // Changing one byte of the sync word is enough for the block to be refused, although its length
  // is sufficient.
  block[0] = 0xBC;
  EXPECT_FALSE(decode_seg10(std::as_bytes(std::span(block))));
  // A mode byte other than 0 or 1 is unknown and clears all_automatic.
  test::Segment10 odd;
  odd.trims[8].mode = 2;
  const Bytes odd_block = dbmd_segment10(odd);
  const auto unknown = decode_seg10(std::as_bytes(std::span(odd_block)));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->all_automatic);
  EXPECT_EQ(unknown->blocks[8].mode, TrimMode::unknown);
  // An unknown mode is treated like automatic as far as gains go: no centre value is reported.
  EXPECT_FALSE(unknown->blocks[8].center_db);
}

TEST(DbmdParse, FindsTheChunkInTheWaveFile) {
  const test::TempDir temp;
  const auto path = test::WaveBuilder()
                        .fmt(test::fmt_plain(1, 2, 48000, 16))
                        .data(Bytes(8))
                        .chunk("dbmd", complete_chunk().bytes())
                        .write(temp / "m.wav");
  const auto info = wav::open(path);
  ASSERT_TRUE(info) << info.error().text();
  const auto dbmd = parse(path, *info);
  ASSERT_TRUE(dbmd) << dbmd.error().text();
  // Reading through the file must give the same result as decoding the chunk bytes directly, so
  // neighbouring chunks and headers cannot leak in.
  EXPECT_EQ(*dbmd, decode_bytes(complete_chunk().bytes()));

  const auto plain_path = test::WaveBuilder()
                              .fmt(test::fmt_plain(1, 2, 48000, 16))
                              .data(Bytes(8))
                              .write(temp / "p.wav");
  const auto plain = wav::open(plain_path);
  ASSERT_TRUE(plain);
  const auto none = parse(plain_path, *plain);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no dbmd chunk");
}

TEST(DbmdParse, ReadsAtMost64KiBAndToleratesAShortFile) {
  const test::TempDir temp;
  // Ten filler bytes put the chunk at offset 10, so a read from the start of the file would not
  // decode.
  Bytes file(10, 0xEE);
  const Bytes chunk = complete_chunk().bytes();
  file.insert(file.end(), chunk.begin(), chunk.end());
  const auto path = temp.write("m.wav", file);
  // A chunk list from elsewhere: the id with trailing spaces, a size far past the file's end.
  wav::WavInfo info;
  // The first matching id wins once trailing spaces are dropped; the later entry of 4 bytes at
  // offset 0 must not be used.
  info.chunks = {{"JUNK", 0, 2}, {"dbmd  ", 10, 200000}, {"dbmd", 0, 4}};
  const auto dbmd = parse(path, info);
  ASSERT_TRUE(dbmd) << dbmd.error().text();
  // raw_len keeps the declared 200,000 even though the file holds 355 bytes of the chunk, and what
  // was read still decodes as valid.
  EXPECT_EQ(dbmd->raw_len, 200000u);
  EXPECT_TRUE(dbmd->measurement_metadata_valid);

  // Past 65,536 bytes nothing is read: a terminator at byte 65,536 is never seen.
  const Bytes head = DbmdBuilder()
                         .segment(9, dbmd_segment9(0, 0))
                         .segment(10, dbmd_segment10(two_elements()))
                         .bytes();
  // The two positions sit on either side of the limit. At 65,535 the terminator is the last byte
  // read and the chunk is valid; at 65,536 the segments end exactly at the limit, no terminator is
  // found, and the chunk is invalid.
  for (const std::size_t terminator_at : {std::size_t{65535}, std::size_t{65536}}) {
    SCOPED_TRACE(terminator_at);
    Bytes big = head;
    big.push_back(8);  // a filler segment that ends just before the terminator
    // The 4 bytes taken off are the filler's own framing: one for the id, two for the size and one
    // for the checksum. The result must fit in the 16-bit size field, which it does because the
    // head takes up part of the space.
    const std::size_t filler = terminator_at - head.size() - 4;
    // Sizes are stored low byte first.
    big.push_back(static_cast<std::uint8_t>(filler & 0xFF));
    big.push_back(static_cast<std::uint8_t>(filler >> 8));
    // Zeros fill the payload and the checksum byte, so the next byte pushed lands at index
    // terminator_at.
    big.resize(terminator_at, 0);
    big.push_back(0);
    info.chunks = {{"dbmd", 0, big.size()}};
    const auto read = parse(temp.write("big.wav", big), info);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->measurement_metadata_valid, terminator_at == 65535);
  }

  // The list still names a dbmd chunk from the last round, so the lookup succeeds and the error
  // comes from opening the file.
  const auto missing = parse(temp / "missing.wav", info);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quelt::dbmd

namespace quelt::dbmd {
namespace {

std::string read_text(const std::filesystem::path& path) {
  const auto bytes = test::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// The "Trim mode: {layout}, {manual|automatic} trims" lines of the vendor parser's printout.
std::vector<TrimMode> vendor_trim_modes(const std::string& printout) {
  std::vector<TrimMode> modes;
  std::size_t at = 0;
  while ((at = printout.find("Trim mode: ", at)) != std::string::npos) {
    // When the last line has no newline, end is npos: substr then takes the rest of the text, and
    // the next search from npos finds nothing, which ends the loop.
    const std::size_t end = printout.find('\n', at);
    const std::string line = printout.substr(at, end - at);
    modes.push_back(line.find("manual trims") != std::string::npos ? TrimMode::manual
                                                                   : TrimMode::automatic);
    at = end;
  }
  return modes;
}

// Masters written by the format vendor's conversion tool, each with the vendor parser's printout.
TEST(DbmdConformance, DecodesTheVendorMasters) {
  const auto dir = test::testdata_dir();
  if (dir.empty())
    GTEST_SKIP() << "reference files not found (../shared/testdata or QUELT_TESTDATA)";
  // The stored binaural bytes and what the vendor printout calls them.
  struct Binaural {
    std::vector<std::uint8_t> raw;
    const char* vendor;
    std::vector<BinauralRenderMode> modes;
  };
  using M = BinauralRenderMode;
  // Row i belongs to sample file i, so the order matters and the row count must match the loop
  // bound below. Equal rows are separate files, not repeats to be merged.
  const Binaural binaural[] = {
      {{0x84, 0x84}, "not indicated (all objects have identical value)", {M::unset, M::unset}},
      {{0x84, 0x84}, "not indicated (all objects have identical value)", {M::unset, M::unset}},
      {{0x00, 0x00}, "bypass (all objects have identical value)", {M::off, M::off}},
      {{0x01, 0x01}, "near (all objects have identical value)", {M::near, M::near}},
      {{0x02, 0x02}, "far (all objects have identical value)", {M::far, M::far}},
      {{0x04, 0x04}, "not indicated (all objects have identical value)", {M::unset, M::unset}},
      {{0x00, 0x02}, "varied (objects have different values)", {M::off, M::far}},
  };
  for (int i = 0; i < 7; ++i) {
    const auto stem = dir / "adm-bwf/dolby-dbmd" / ("sample_adm_file_" + std::to_string(i));
    SCOPED_TRACE(stem.string());
    const auto path = std::filesystem::path(stem.string() + ".wav");
    const std::string printout = read_text(stem.string() + ".txt");
    const auto info = wav::open(path);
    ASSERT_TRUE(info) << info.error().text();

    // The metadata chunks follow the audio.
    std::vector<std::string> ids;
    for (const auto& c : info->chunks)
      ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"JUNK", "fmt ", "data", "axml", "chna", "dbmd"}));

    const auto dbmd = parse(path, *info);
    ASSERT_TRUE(dbmd) << dbmd.error().text();
    EXPECT_TRUE(dbmd->measurement_metadata_valid);
    EXPECT_TRUE(dbmd->fields_parsed);
    ASSERT_TRUE(dbmd->atmos_trims);
    const auto want_modes = vendor_trim_modes(printout);
    // Stops the test if the printout gave a different number of lines, since the loop below
    // indexes want_modes up to 8. Lines and blocks are paired by position, not by layout name.
    ASSERT_EQ(want_modes.size(), 9u);
    for (std::size_t k = 0; k < 9; ++k) {
      SCOPED_TRACE(k);
      const auto& trim = dbmd->atmos_trims->blocks[k];
      EXPECT_EQ(trim.mode, want_modes[k]);
      // Gains are present exactly when the trim is manual, even if the stored gain is 0 dB.
      EXPECT_EQ(trim.center_db.has_value(), want_modes[k] == TrimMode::manual);
    }
    if (i == 1) {
      // The manual 5.1 trim is neutral; the manual 5.1.2 trim raises the centre by 3 dB.
      const auto& five_one = dbmd->atmos_trims->blocks[1];
      EXPECT_EQ(five_one.center_db, 0.0F);
      EXPECT_EQ(five_one.overhead_balance, 0);
      const auto& five_one_two = dbmd->atmos_trims->blocks[4];
      EXPECT_EQ(five_one_two.center_db, 3.0F);
      EXPECT_EQ(five_one_two.surround_db, 0.0F);
      EXPECT_EQ(five_one_two.height_db, 0.0F);
      EXPECT_EQ(five_one_two.listener_balance, 0);
    }

    // Confirms that the table row agrees with the printout before the decoded bytes are held
    // against it.
    EXPECT_NE(printout.find(std::string("binaural render mode: ") + binaural[i].vendor),
              std::string::npos);
    ASSERT_TRUE(dbmd->atmos_binaural);
    std::vector<std::uint8_t> raw;
    std::vector<BinauralRenderMode> modes;
    for (const auto& e : dbmd->atmos_binaural->elements) {
      raw.push_back(e.raw);
      modes.push_back(e.mode);
    }
    EXPECT_EQ(raw, binaural[i].raw);
    EXPECT_EQ(modes, binaural[i].modes);
  }
}

}  // namespace
}  // namespace quelt::dbmd
