// The proof of a new master: a good strip verifies; the same file with one planted fault (a
// changed sample, a reference to a removed UID, a dropped or moved `chna` entry, a programme
// without content, a moved object, lost binaural modes) fails with that fault's message; a source
// that changed fails on its own; a cycle of references ends.
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "probe/probe.hpp"
#include "strip/strip.hpp"
#include "strip_master.hpp"
#include "support/dbmd.hpp"
#include "support/temp_dir.hpp"

namespace quelt::strip {
namespace {

namespace stdfs = std::filesystem;
using test::Bytes;

constexpr std::string_view failed =
    "verification of the new file failed; no new master was saved: ";

// Beds L and R, objects on tracks 3 to 6 with track 4 silent, a second programme, and a second
// UID on track 3 that no object plays.
MasterSpec source_spec() {
  MasterSpec spec{.silent = {4}, .dbmd = true, .frames = 70'000};
  spec.adm = [](test::AxmlBuilder& doc) {
    doc.bed("L").bed("R");
    for (int o = 0; o < 4; ++o) {
      test::AxmlBlock block;
      block.position = std::array<float, 3>{-0.75F + 0.5F * static_cast<float>(o), 0.5F, 0};
      doc.object(fmt::format("Obj {}", o + 1), {block});
    }
    doc.extra(
        "        <audioTrackUID UID=\"ATU_00000099\" sampleRate=\"48000\" bitDepth=\"24\">\n"
        "          <audioTrackFormatIDRef>AT_00031003_01</audioTrackFormatIDRef>\n"
        "          <audioPackFormatIDRef>AP_00031003</audioPackFormatIDRef>\n"
        "        </audioTrackUID>\n"
        "        <audioProgramme audioProgrammeID=\"APR_1002\" audioProgrammeName=\"Second\">\n"
        "          <audioContentIDRef>ACO_1001</audioContentIDRef>\n"
        "        </audioProgramme>\n");
  };
  spec.more_chna = [](test::ChnaBuilder& chna) {
    chna.track(3, "ATU_00000099", "AT_00031003_01", "AP_00031003");
  };
  return spec;
}

class StripVerifyOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    write_master(source_, source_spec());
    const std::vector<std::uint32_t> removed{4};
    const auto report = remove_object_tracks(source_, good_, removed, StripEnvironment{});
    ASSERT_TRUE(report.has_value()) << report.error().text();
    ASSERT_FALSE(report->uids_renumbered);
  }

  VerifyInputs inputs(const stdfs::path& candidate) const {
    const std::vector<std::uint32_t> removed{4};
    return VerifyInputs{.source = source_,
                        .source_info = riff_bounded_info(source_).value().info,
                        .kept_indices = track_lists(removed, 6).kept_indices,
                        .source_probe = probe::probe_wav(source_).value(),
                        .identity = source_identity(source_).value(),
                        .scratch = candidate,
                        .removed_audio_objects = 1,
                        .source_has_dbmd = true};
  }

  // The good file with one change to its chunks.
  stdfs::path planted(std::string_view name, const std::function<void(FileChunks&)>& change) const {
    FileChunks chunks = read_chunks(good_);
    change(chunks);
    return write_chunks(temp_ / name, chunks);
  }

  test::TempDir temp_;
  stdfs::path source_ = temp_ / "master.wav";
  stdfs::path good_ = temp_ / "good.wav";
};

// Replaces the first `from` at or after `anchor` in the chunk's text.
void edit_text(FileChunk& chunk, std::string_view anchor, std::string_view from,
               std::string_view to) {
  std::string text(chunk.payload.begin(), chunk.payload.end());
  const auto at = text.find(from, text.find(anchor));
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  chunk.payload.assign(text.begin(), text.end());
}

TEST_F(StripVerifyOutput, PassesTheStrippedMaster) {
  const auto verified = verify_output(inputs(good_));
  ASSERT_TRUE(verified.has_value()) << verified.error().text();
  EXPECT_TRUE(verified->render_plan);
  EXPECT_TRUE(verified->binaural);
}

TEST_F(StripVerifyOutput, NamesEachPlantedFault) {
  struct Case {
    const char* name;
    std::function<void(FileChunks&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"a sample changed at frame 69,999 of new track 4",
       [](FileChunks& f) {
         // New track 4 is source track 5; 24-bit samples, five channels.
         f.find("data")->payload[(69'999 * 5 + 3) * 3 + 1] ^= 0x01;
       },
       "PCM mismatch at frame 69999 track 5"},
      {"a reference to the removed UID",
       [](FileChunks& f) {
         edit_text(*f.find("axml"), "audioObjectID=\"AO_1003\"",
                   "<audioTrackUIDRef>ATU_00000003</audioTrackUIDRef>",
                   "<audioTrackUIDRef>ATU_00000003</audioTrackUIDRef>"
                   "<audioTrackUIDRef>ATU_00000004</audioTrackUIDRef>");
       },
       "audioObject \"AO_1003\" references removed audioTrackUIDRef ATU_00000004"},
      {"a chna entry dropped (the probe sees one object fewer first)",
       [](FileChunks& f) {
         auto entries = parse_chna(std::as_bytes(std::span(f.find("chna")->payload)), 5).value();
         std::erase_if(entries, [](const ChnaEntry& e) { return e.uid == "ATU_00000099"; });
         const auto bytes = write_chna(entries);
         f.find("chna")->payload.clear();
         for (const std::byte b : bytes)
           f.find("chna")->payload.push_back(std::to_integer<std::uint8_t>(b));
       },
       "object count 3 after removing 1 of 5 (1 audioObject(s))"},
      {"a chna entry moved to another track",
       [](FileChunks& f) {
         auto entries = parse_chna(std::as_bytes(std::span(f.find("chna")->payload)), 5).value();
         for (ChnaEntry& e : entries) {
           if (e.uid == "ATU_00000099") e.track_index = 4;
         }
         const auto bytes = write_chna(entries);
         f.find("chna")->payload.clear();
         for (const std::byte b : bytes)
           f.find("chna")->payload.push_back(std::to_integer<std::uint8_t>(b));
       },
       "chna entries of the kept tracks did not carry over (6 expected, 6 written)"},
      {"a programme without its content",
       [](FileChunks& f) {
         edit_text(*f.find("axml"), "audioProgrammeID=\"APR_1002\"",
                   "<audioContentIDRef>ACO_1001</audioContentIDRef>", "");
       },
       "audioProgramme APR_1002 lost all of its content"},
      {"a kept object moved",
       [](FileChunks& f) {
         edit_text(*f.find("axml"), "audioChannelFormatID=\"AC_00031005\"",
                   "<position coordinate=\"X\">0.25</position>",
                   "<position coordinate=\"X\">0.5</position>");
       },
       "kept object metadata changed"},
      {"the binaural modes dropped",
       [](FileChunks& f) {
         f.find("dbmd")->payload =
             test::DbmdBuilder().segment(7, test::dbmd_segment7(0x14, 24)).end().bytes();
       },
       "binaural metadata lost"},
      {"fewer frames",
       [](FileChunks& f) { f.find("data")->payload.resize(f.find("data")->payload.size() - 15); },
       "data length 1049985 != 70000 frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path candidate = planted("candidate.wav", c.change);
    const auto verified = verify_output(inputs(candidate));
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().text(), std::string(failed) + c.error);
  }
}

TEST_F(StripVerifyOutput, WalksACycleOfReferencesOnce) {
  // A content that names itself as one of its objects: every walk of it must end.
  const stdfs::path candidate = planted("cycle.wav", [](FileChunks& f) {
    edit_text(*f.find("axml"), "audioContentID=\"ACO_1001\"", "</audioContent>",
              "<audioObjectIDRef>ACO_1001</audioObjectIDRef></audioContent>");
  });
  const auto verified = verify_output(inputs(candidate));
  ASSERT_TRUE(verified.has_value()) << verified.error().text();
}

TEST_F(StripVerifyOutput, RefusesWhenTheSourceChanged) {
  const VerifyInputs in = inputs(good_);
  const struct timespec later[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                    {.tv_sec = 1'700'000'000, .tv_nsec = 1}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source_.c_str(), later, 0), 0);
  const auto verified = verify_output(in);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().text(),
            "the source master changed while it was being read; no new master was saved");
}

}  // namespace
}  // namespace quelt::strip
