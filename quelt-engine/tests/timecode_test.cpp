/*
 * Checks how a master's frame rate is found: from its dbmd chunk first, otherwise from a text
 * .atmos file whose offset has to agree with the start time in the master's axml. The file-level
 * tests build tiny masters in a temporary folder, put .atmos files next to them where needed, and
 * compare the whole result, including the reason and the start time when no rate is found. Further
 * tests feed strings and paths straight to the helpers that extract the start, read .atmos lines
 * and list candidate paths. The last test runs over reference masters and is skipped when their
 * folder is not found.
 */
#include "timecode/timecode.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "adm/adm.hpp"
#include "support/axml.hpp"
#include "support/dbmd.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::timecode {
namespace {

using test::Bytes;
using Riff = test::WaveBuilder;

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

std::string axml_starting(std::optional<std::string> start) {
  return test::AxmlBuilder().bed("M+000").programme_start(std::move(start)).text();
}

// A master with audio first and its metadata after it, as the vendor tools write them.
std::filesystem::path write_master(const test::TempDir& temp, const std::string& name,
                                   std::optional<std::string> axml, std::optional<Bytes> dbmd) {
  // The fmt and data bodies are all zero bytes, so no expected result here can depend on a valid
  // audio format.
  Riff riff;
  riff.chunk("fmt ", Bytes(16)).chunk("data", Bytes(64));
  // An absent value leaves the chunk out altogether, which is not the same as an empty one: no
  // axml gives NotAdm, while an empty dbmd still counts as a dbmd without a rate.
  if (axml) riff.chunk("axml", bytes_of(*axml));
  if (dbmd) riff.chunk("dbmd", *dbmd);
  return temp.write(name, riff.bytes());
}

Bytes dbmd_with_rate(std::uint8_t code, std::size_t segment9_size = 160) {
  return test::DbmdBuilder().segment(9, test::dbmd_segment9(code, 0, segment9_size)).end().bytes();
}

TEST(TimecodeReadFrameRate, TakesTheDbmdRateFirst) {
  struct Case {
    std::uint8_t code;
    FrameRateReading want;
  };
  // 0x42 is 2 with a higher bit set and still reads as 24 fps, so that bit must not affect the
  // rate. Codes 4 and 5 share one rate.
  const Case cases[] = {
      {1, Found{.fps = 24000.0 / 1001.0, .source = FrameRateSource::dbmd}},
      {0x42, Found{.fps = 24, .source = FrameRateSource::dbmd}},
      {3, Found{.fps = 25, .source = FrameRateSource::dbmd}},
      {4, Found{.fps = 30000.0 / 1001.0, .source = FrameRateSource::dbmd}},
      {5, Found{.fps = 30000.0 / 1001.0, .source = FrameRateSource::dbmd}},
      {6, Found{.fps = 30, .source = FrameRateSource::dbmd}},
      // No rate: the .atmos beside the master decides.
      {0, Found{.fps = 25, .source = FrameRateSource::damf}},
      {7, Found{.fps = 25, .source = FrameRateSource::damf}},
  };
  for (const auto& c : cases) {
    // The cast makes the trace print a number; a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(c.code));
    const test::TempDir temp;
    const auto master =
        write_master(temp, "Song.wav", axml_starting("00:00:10.00000"), dbmd_with_rate(c.code));
    // The offset equals the axml start of 10 seconds, so this file is a usable fallback in every
    // case. For code 3 both places say 25, and only the source field shows which one was used.
    temp.write("Song.atmos", "offset: 10\nfps: 25\n");
    EXPECT_EQ(read_frame_rate(master), c.want);
  }
}

TEST(TimecodeReadFrameRate, NeedsAWholeSegment9) {
  const test::TempDir temp;
  // The segment's size field claims far more bytes than follow it.
  const Bytes oversized = test::DbmdBuilder().raw({9, 0xFF, 0xFF, 0, 0}).bytes();
  // The reader has to step over the 20-byte segment 7 to reach the rate, and the list is not
  // closed with end() as in dbmd_with_rate.
  const Bytes after_other =
      test::DbmdBuilder().segment(7, Bytes(20)).segment(9, test::dbmd_segment9(3, 0)).bytes();
  struct Case {
    const char* name;
    Bytes dbmd;
    FrameRateReading want;
  };
  // 112 bytes is the shortest segment 9 accepted; one byte less hides the same code 2. No .atmos
  // file exists here, yet the reason is dbmd_unspecified and not no_damf, because a dbmd chunk is
  // present.
  const Case cases[] = {
      {"111-byte segment 9", dbmd_with_rate(2, 111),
       Missing{.adm_start = 0, .reason = FrameRateGap::dbmd_unspecified}},
      {"112-byte segment 9", dbmd_with_rate(2, 112),
       Found{.fps = 24, .source = FrameRateSource::dbmd}},
      {"size past the end", oversized,
       Missing{.adm_start = 0, .reason = FrameRateGap::dbmd_unspecified}},
      {"after another segment", after_other, Found{.fps = 25, .source = FrameRateSource::dbmd}},
      {"empty", Bytes{}, Missing{.adm_start = 0, .reason = FrameRateGap::dbmd_unspecified}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto master = write_master(temp, "m.wav", axml_starting("00:00:00.00000"), c.dbmd);
    EXPECT_EQ(read_frame_rate(master), c.want);
  }
}

TEST(TimecodeReadFrameRate, MatchesTheDamfOffsetWithTheAdmStart) {
  struct Case {
    const char* name;
    std::string start;
    std::string atmos;
    FrameRateReading want;
  };
  // A difference of 30 microseconds is too much, while the 3600.00001 case further down accepts
  // 10. A missing offset is reported as a mismatch as well, and no_fps_line appears only once the
  // offsets agree. A space before the colon stops "fps : 24" from counting as an fps line.
  const Case cases[] = {
      {"match", "00:00:10.50000", "  fps: 24 \r\noffset: 10.5\r\n",
       Found{.fps = 24, .source = FrameRateSource::damf}},
      {"30 microseconds apart", "00:00:10.50003", "fps: 24\noffset: 10.5\n",
       Missing{.adm_start = 10.50003, .reason = FrameRateGap::offset_mismatch}},
      {"no offset", "00:00:10.50000", "fps: 24\n",
       Missing{.adm_start = 10.5, .reason = FrameRateGap::offset_mismatch}},
      {"no fps line", "00:00:10.50000", "offset: 10.5\nfps : 24\n",
       Missing{.adm_start = 10.5, .reason = FrameRateGap::no_fps_line}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir temp;
    // Without a dbmd chunk, the rate can come only from the .atmos file.
    const auto master = write_master(temp, "Song.wav", axml_starting(c.start), std::nullopt);
    temp.write("Song.atmos", c.atmos);
    EXPECT_EQ(read_frame_rate(master), c.want);
  }
}

TEST(TimecodeReadFrameRate, TriesTheCandidatesInOrder) {
  const test::TempDir temp;
  const auto master = write_master(temp, "Song.wav", axml_starting("00:00:01.00000"), std::nullopt);
  // The parentheses around the expected value keep the preprocessor from splitting the macro
  // argument at the comma inside the braces.
  EXPECT_EQ(read_frame_rate(master),
            (FrameRateReading{Missing{.adm_start = 1, .reason = FrameRateGap::no_damf}}));
  temp.write("Song.atmos", "offset: 1\nfps: 25\n");
  // Both files match the start, so only their different rates show which was taken: 30 means the
  // one in the stem folder wins.
  temp.write("Song/Song.atmos", "offset: 1\nfps: 30\n");
  EXPECT_EQ(read_frame_rate(master),
            (FrameRateReading{Found{.fps = 30, .source = FrameRateSource::damf}}));
  // Not UTF-8: passed over.
  temp.write("Song/Song.atmos", "offset: 1\nfps: 30\n\xFF");
  // The bad byte comes after two good lines, so falling back to 25 shows that the file is rejected
  // as a whole.
  EXPECT_EQ(read_frame_rate(master),
            (FrameRateReading{Found{.fps = 25, .source = FrameRateSource::damf}}));
  // A folder in the candidate's place is unreadable too.
  std::filesystem::remove(temp / "Song/Song.atmos");
  std::filesystem::create_directory(temp / "Song/Song.atmos");
  EXPECT_EQ(read_frame_rate(master),
            (FrameRateReading{Found{.fps = 25, .source = FrameRateSource::damf}}));
}

TEST(TimecodeReadFrameRate, TellsWhatIsNotAdm) {
  const test::TempDir temp;
  EXPECT_EQ(read_frame_rate(temp / "missing.wav"), FrameRateReading{NotAdm{}});
  // A valid dbmd rate is not enough: without an axml chunk the file is not treated as ADM.
  EXPECT_EQ(read_frame_rate(write_master(temp, "a.wav", std::nullopt, dbmd_with_rate(2))),
            FrameRateReading{NotAdm{}});
  EXPECT_EQ(read_frame_rate(temp.write("b.wav", "not a wave file at all")),
            FrameRateReading{NotAdm{}});
}

TEST(TimecodeReadFrameRate, CarriesOnWithAnAxmlThatIsNotUtf8) {
  const test::TempDir temp;
  const std::string bad_axml = axml_starting("00:00:01.00000") + "\xFF";
  EXPECT_EQ(read_frame_rate(write_master(temp, "a.wav", bad_axml, dbmd_with_rate(3))),
            (FrameRateReading{Found{.fps = 25, .source = FrameRateSource::dbmd}}));
  const auto master = write_master(temp, "b.wav", bad_axml, std::nullopt);
  temp.write("b.atmos", "offset: 1\nfps: 25\n");
  // The offset of 1 would match the start written in the text, so the mismatch and the absent
  // adm_start show that no start is taken from an axml with a bad byte. The chunk's presence still
  // keeps the result from being NotAdm.
  EXPECT_EQ(read_frame_rate(master),
            (FrameRateReading{
                Missing{.adm_start = std::nullopt, .reason = FrameRateGap::offset_mismatch}}));
}

TEST(TimecodeDamfMatchesAdm, ComparesOneAtmosFile) {
  const test::TempDir temp;
  const auto master = write_master(temp, "m.wav", axml_starting("01:00:00.00000"), std::nullopt);
  const auto no_axml = write_master(temp, "n.wav", std::nullopt, std::nullopt);
  const auto no_start = write_master(temp, "s.wav", axml_starting(std::nullopt), std::nullopt);
  struct Case {
    const char* name;
    std::filesystem::path master;
    std::optional<std::string> atmos;
    DamfMatch want;
  };
  // A match reports the master's own start, 3600, not the 3600.00001 of the .atmos file. A missing
  // fps does not prevent a match here, whereas read_frame_rate reports it as a gap.
  const Case cases[] = {
      {"matched with fps", master, "offset: 3600.00001\nfps: 25",
       Matched{.fps = 25, .adm_start = 3600}},
      {"matched without fps", master, "offset: 3600",
       Matched{.fps = std::nullopt, .adm_start = 3600}},
      {"mismatch", master, "offset: 3599", Mismatch{.adm_start = 3600, .damf_offset = 3599}},
      {"no offset", master, "fps: 25", DamfUnusable{.reason = DamfProblem::no_offset}},
      {"missing atmos", master, std::nullopt, DamfUnusable{.reason = DamfProblem::read_failed}},
      {"not UTF-8", master, "offset: 3600\n\xC0", DamfUnusable{.reason = DamfProblem::read_failed}},
      {"no axml", no_axml, "offset: 3600", NoAdmStart{}},
      {"no start", no_start, "offset: 3600", NoAdmStart{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path atmos = temp / "absent.atmos";
    if (c.atmos) atmos = temp.write("x.atmos", *c.atmos);
    EXPECT_EQ(damf_matches_adm(c.master, atmos), c.want);
  }
  // A master path that is not UTF-8 has no usable start.
  const auto odd = temp / "m\xFF.wav";
  // The copy has the same content as the master that matches 3600 above, so only its name can
  // change the result.
  std::filesystem::copy_file(master, odd);
  EXPECT_EQ(damf_matches_adm(odd, temp.write("y.atmos", "offset: 3600")), DamfMatch{NoAdmStart{}});
}

TEST(TimecodeAdmStartSeconds, SearchesTheFirstProgrammeTag) {
  struct Case {
    std::string_view axml;
    std::optional<double> want;
  };
  // The value must be three colon-separated fields in double quotes, with no leading space and no
  // sample-rate suffix; "-1:00:00" gives -3600. The search stays inside the first unprefixed
  // audioProgramme tag, which must be closed by ">": a start on a child element or on a second
  // programme is not used.
  const Case cases[] = {
      {R"(<audioProgramme audioProgrammeID="APR_1001" start="01:00:00.00000">)", 3600},
      {R"(<audioProgramme start="-1:00:00">)", -3600},
      {R"(<audioProgramme start="00:00:00.00000S48000">)", std::nullopt},
      {R"(<audioProgramme start="00:00">)", std::nullopt},
      {R"(<audioProgramme start="00:00:01:00">)", std::nullopt},
      {R"(<audioProgramme start=" 00:00:01">)", std::nullopt},
      {R"(<audioProgramme start='00:00:01'>)", std::nullopt},
      {R"(<adm:audioProgramme start="00:00:01">)", std::nullopt},
      {R"(<audioProgramme a="b"><x start="00:00:01">)", std::nullopt},
      {R"(<audioProgramme start="00:00:01")", std::nullopt},
      {R"(<audioProgramme><audioProgramme start="00:00:01">)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.axml);
    EXPECT_EQ(adm_start_seconds(c.axml), c.want);
  }
}

TEST(TimecodeParseDamf, TakesTheFirstReadableLineOfEachKind) {
  struct Case {
    std::string_view text;
    DamfTimecode want;
  };
  // An unreadable value is passed over, so "fps: abc" does not block the later 25, but the first
  // readable offset wins. The key must begin the line after white space, so "offset:fps: 3" is a
  // bad offset line and gives no fps. Trailing text, as in "25 fps", makes the value unreadable.
  const Case cases[] = {
      {"fps: abc\nfps: 25\n", {.offset = std::nullopt, .fps = 25}},
      {"offset: 1\noffset: 2\n", {.offset = 1, .fps = std::nullopt}},
      {"fps : 24\nFPS: 24\n", {}},
      {"\toffset:\t0.5\r\n  fps:23.976", {.offset = 0.5, .fps = 23.976}},
      {"offset:\nfps:\noffset:fps: 3\n", {}},
      {"fps: 25 fps\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_damf(c.text), c.want);
  }
}

TEST(TimecodeDamfCandidates, LooksInTheStemFolderThenBeside) {
  using Paths = std::vector<std::filesystem::path>;
  EXPECT_EQ(damf_candidates("/mix/Song.wav"), (Paths{"/mix/Song/Song.atmos", "/mix/Song.atmos"}));
  // Path equality compares element by element without normalising, so the leading "./" is part of
  // the expected result.
  EXPECT_EQ(damf_candidates("Song.wav"), (Paths{"./Song/Song.atmos", "./Song.atmos"}));
  // The root has no file name to take a stem from, so there are no candidates.
  EXPECT_EQ(damf_candidates("/"), Paths{});
}

}  // namespace
}  // namespace quelt::timecode

namespace quelt::timecode {
namespace {

// Masters written by the format vendor's conversion tool: 24 fps in dbmd segment 9.
TEST(TimecodeConformance, FindsTheVendorMastersFrameRate) {
  const auto dir = test::testdata_dir();
  if (dir.empty())
    GTEST_SKIP() << "reference files not found (../shared/testdata or QUELT_TESTDATA)";
  // Once the folder is found, a missing sample fails the test instead of skipping it, since an
  // absent file reads as NotAdm.
  for (int i = 0; i < 7; ++i) {
    const auto path =
        dir / "adm-bwf/dolby-dbmd" / ("sample_adm_file_" + std::to_string(i) + ".wav");
    SCOPED_TRACE(path.string());
    EXPECT_EQ(read_frame_rate(path),
              (FrameRateReading{Found{.fps = 24, .source = FrameRateSource::dbmd}}));
    const auto chunks = adm::read_adm_chunks_for_timecode(path);
    // This has to be an ASSERT, because chunks is dereferenced next.
    ASSERT_TRUE(chunks);
    // The view points into the axml bytes held by chunks, which must outlive the call.
    EXPECT_EQ(adm_start_seconds(std::string_view(reinterpret_cast<const char*>(chunks->axml.data()),
                                                 chunks->axml.size())),
              0.0);
  }
}

}  // namespace
}  // namespace quelt::timecode
