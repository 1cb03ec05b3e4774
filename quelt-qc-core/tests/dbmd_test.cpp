#include "dbmd/dbmd.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/dbmd.hpp"
#include "support/temp_dir.hpp"

namespace quelt::dbmd {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::dbmd_segment10;
using test::dbmd_segment7;
using test::dbmd_segment9;
using test::DbmdBuilder;

DbmdInfo decode_bytes(const Bytes& b) {
  return decode(std::as_bytes(std::span(b)), b.size());
}

// Two elements; record 1 manual, the rest automatic.
test::Segment10 two_elements() {
  test::Segment10 s;
  s.trims[1] = {.mode = 0,
                .center_db = -1.5F,
                .surround_db = -3,
                .height_db = 2.25F,
                .overhead = 0x85,
                .listener = 0x03};
  s.bypass = {0, 1};
  s.binaural = {0x41, 0x44};
  return s;
}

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
  EXPECT_EQ(info.dialnorm_db, -24);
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
  LayoutTrim want_automatic;
  want_automatic.mode = TrimMode::automatic;
  EXPECT_EQ(info.atmos_trims->blocks[3], want_automatic);
  EXPECT_EQ(info.trim_bypass, (std::vector<std::uint8_t>{0, 1}));
  ASSERT_TRUE(info.atmos_downmix);
  EXPECT_EQ(*info.atmos_downmix,
            (AtmosDownmix{.mode = DownmixMode::direct_room_balance, .bed_distribution = 1}));
}

TEST(DbmdDecode, WritesItsJson) {
  const auto info = decode_bytes(complete_chunk().bytes());
  const std::string text = json::to_string(info);
  EXPECT_TRUE(text.starts_with(
      R"({"raw_len":355,"dialnorm_db":-24,"downmix_mode":"Center -4.5 dB, Surround -6.0 dB",)"
      R"j("fields_parsed":true,"note":"dialnorm + surround downmix from dbmd segment 7 (EBU Tech 3285 s6)",)j"
      R"("atmos_trims":{"blocks":[{"layout":"2.0 Direct","mode":"automatic","center_db":null,)"
      R"("surround_db":null,"height_db":null,"overhead_balance":null,"listener_balance":null},)"
      R"({"layout":"5.1 and 2.0 downmix","mode":"manual","center_db":-1.5,"surround_db":-3.0,)"
      R"("height_db":2.25,"overhead_balance":-5,"listener_balance":3},{"layout":"7.1",)"))
      << text;
  EXPECT_TRUE(text.ends_with(
      R"("listener_balance":null}],"all_automatic":false},"atmos_binaural":{"elements":[)"
      R"({"index":0,"raw":65,"mode":"near"},{"index":1,"raw":68,"mode":"mid"}]},)"
      R"("atmos_downmix":{"mode":"direct-room-balance","bed_distribution":1},)"
      R"("measurement_metadata_valid":true,"trim_bypass":[0,1]})"))
      << text;
  const std::string empty = json::to_string(decode_bytes({}));
  EXPECT_EQ(empty,
            R"({"raw_len":0,"dialnorm_db":null,"downmix_mode":null,"fields_parsed":false,)"
            R"("note":"no DD+ segment (id 7) in dbmd","atmos_trims":null,"atmos_binaural":null,)"
            R"("atmos_downmix":null,"measurement_metadata_valid":false,"trim_bypass":null})");
}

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
    EXPECT_EQ(info.fields_parsed, c.dialnorm.has_value());
  }
}

TEST(DbmdDecode, ReadsTheAtmosDownmixOfSegment9) {
  const auto downmix_after = [](std::vector<std::pair<std::uint8_t, bool>> segments) {
    DbmdBuilder b;
    for (const auto& [byte, good] : segments)
      b.segment(9, dbmd_segment9(0, byte), good);
    return decode_bytes(b.end().bytes()).atmos_downmix;
  };
  const AtmosDownmix room{.mode = DownmixMode::direct_room_balance, .bed_distribution = 1};
  EXPECT_EQ(downmix_after({{0x41, true}}), room);
  EXPECT_EQ(downmix_after({{0xC3, true}}),
            (AtmosDownmix{.mode = DownmixMode::lo_ro, .bed_distribution = 3}));
  EXPECT_EQ(downmix_after({{0x41, true}, {0x04, true}}), std::nullopt);
  EXPECT_EQ(downmix_after({{0x41, true}, {0x08, true}}), room);
  EXPECT_EQ(downmix_after({{0x41, true}, {0x02, false}}), room);
}

TEST(DbmdDecode, LeavesBinauralAbsentWithoutElements) {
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
  seg10.element_count = 3;
  const auto short_lists =
      decode_bytes(DbmdBuilder().segment(10, dbmd_segment10(seg10)).end().bytes());
  EXPECT_FALSE(short_lists.atmos_binaural);
  EXPECT_FALSE(short_lists.trim_bypass);
}

TEST(DbmdBinauralMode, MapsTheStoredByte) {
  const std::pair<std::uint8_t, BinauralRenderMode> cases[] = {
      {0x40, BinauralRenderMode::off},     {0x41, BinauralRenderMode::near},
      {0x44, BinauralRenderMode::mid},     {0x42, BinauralRenderMode::far},
      {0x00, BinauralRenderMode::unset},   {0x48, BinauralRenderMode::unknown},
      {0xC1, BinauralRenderMode::unknown}, {0x01, BinauralRenderMode::unknown},
      {0x83, BinauralRenderMode::unknown}, {0x82, BinauralRenderMode::far},
  };
  for (const auto& [raw, mode] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(binaural_mode(raw), mode);
  }
}

TEST(DbmdDecodeSeg10, NeedsTheSyncWordAnd142Bytes) {
  auto block = dbmd_segment10(test::Segment10{});
  Bytes padded = {1, 2, 3};
  padded.insert(padded.end(), block.begin(), block.end());
  const auto trims = decode_seg10(std::as_bytes(std::span(padded)));
  ASSERT_TRUE(trims);
  EXPECT_TRUE(trims->all_automatic);
  EXPECT_EQ(trims->blocks[7].layout, "5.1.4");
  padded.resize(padded.size() - 1);
  EXPECT_FALSE(decode_seg10(std::as_bytes(std::span(padded))));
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
  EXPECT_FALSE(unknown->blocks[8].center_db);
}

TEST(DbmdParsePayloadAt, ReadsAtMost64KiBAndToleratesAShortFile) {
  const test::TempDir temp;
  Bytes file(10, 0xEE);
  const Bytes chunk = complete_chunk().bytes();
  file.insert(file.end(), chunk.begin(), chunk.end());
  const auto path = temp.write("m.wav", file);
  // The declared size runs far past the end: what is there is decoded.
  const auto info = parse_payload_at(path, 10, 200000);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->raw_len, 200000u);
  EXPECT_TRUE(info->measurement_metadata_valid);
  const auto missing = parse_payload_at(temp / "missing.wav", 0, 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quelt::dbmd
