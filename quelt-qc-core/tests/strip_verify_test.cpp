// The proof of a new master: a good strip verifies; the same file with one planted fault for each
// test of the new file (its path, format, ADM chunks, beds, objects, references, reachability,
// `chna`, `dbmd` and samples) fails with that fault's message, read back on its own and as the
// writer's scratch file, which then publishes nothing; the render-plan test, which no file can
// reach, is tried on its own; a source that changed fails on its own; a cycle of references ends.
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "probe/probe.hpp"
#include "strip/bookkeeping.hpp"
#include "strip/riff.hpp"
#include "strip/scratch.hpp"
#include "strip/verify.hpp"
#include "strip/write.hpp"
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

// Cuts the text from `from` up to the end of the first `through` after it.
void cut_text(FileChunk& chunk, std::string_view from, std::string_view through) {
  std::string text(chunk.payload.begin(), chunk.payload.end());
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  const auto end = text.find(through, at);
  ASSERT_NE(end, std::string::npos) << through;
  text.erase(at, end + through.size() - at);
  chunk.payload.assign(text.begin(), text.end());
}

// The `chna` of the file with `change` made to its entries.
void edit_chna(FileChunks& f, const std::function<void(std::vector<ChnaEntry>&)>& change) {
  FileChunk& chunk = *f.find("chna");
  auto entries = parse_chna(std::as_bytes(std::span(chunk.payload)), 5).value();
  change(entries);
  chunk.payload.clear();
  for (const std::byte b : write_chna(entries))
    chunk.payload.push_back(std::to_integer<std::uint8_t>(b));
}

// A `dbmd` for the five kept channels (source channels 0, 1, 2, 4 and 5), with a segment 9 that
// makes it valid for measurement when asked, and with the binaural mode of new channel `wrong`
// changed when one is given.
test::Bytes kept_dbmd(bool with_segment9, std::optional<std::size_t> wrong = std::nullopt) {
  test::Segment10 seg10;
  for (const std::size_t c : {0, 1, 2, 4, 5}) {
    seg10.bypass.push_back(static_cast<std::uint8_t>(c % 2));
    seg10.binaural.push_back(binaural_of(c));
  }
  if (wrong) seg10.binaural[*wrong] = static_cast<std::uint8_t>((seg10.binaural[*wrong] + 1) % 4);
  test::DbmdBuilder dbmd;
  dbmd.segment(7, test::dbmd_segment7(0x14, 24));
  if (with_segment9) dbmd.segment(9, test::dbmd_segment9(0, 0));
  return dbmd.segment(10, test::dbmd_segment10(seg10)).end().bytes();
}

// Sets a 16- or 32-bit field of the `fmt ` chunk.
void set_fmt(FileChunks& f, std::size_t at, std::uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    f.find("fmt ")->payload[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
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
    const char* folder = "out";  // where the new file is written
    // What the strip itself answers when it refuses before writing (empty: the verifier's words).
    std::string writer_error{};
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
         edit_chna(f, [](std::vector<ChnaEntry>& entries) {
           std::erase_if(entries, [](const ChnaEntry& e) { return e.uid == "ATU_00000099"; });
         });
       },
       "object count 3 after removing 1 of 5 (1 audioObject(s))"},
      {"a chna entry moved to another track",
       [](FileChunks& f) {
         edit_chna(f, [](std::vector<ChnaEntry>& entries) {
           for (ChnaEntry& e : entries) {
             if (e.uid == "ATU_00000099") e.track_index = 4;
           }
         });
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
      {"a folder whose name is not UTF-8", [](FileChunks&) {}, "non UTF-8 output path", "out\xff",
       // The strip refuses such a path before it makes its scratch file.
       "the output path \"" + (temp_ / "out\xef\xbf\xbd" / "stripped.wav").string() +
           "\" is not valid UTF-8; choose a folder and file name that are"},
      {"one channel fewer in fmt",
       [](FileChunks& f) {
         set_fmt(f, 2, 4, 2);              // channels
         set_fmt(f, 8, 4 * 3 * 48000, 4);  // byte rate
         set_fmt(f, 12, 4 * 3, 2);         // block align
       },
       "channel count 4 != 5"},
      {"another sample rate",
       [](FileChunks& f) {
         set_fmt(f, 4, 44100, 4);
         set_fmt(f, 8, 5 * 3 * 44100, 4);
       },
       "sample format changed"},
      {"the axml chunk renamed", [](FileChunks& f) { f.find("axml")->id = "bxml"; },
       "new file lost its ADM chunks"},
      {"a bed relabelled",
       [](FileChunks& f) {
         edit_text(*f.find("axml"), "audioChannelFormatID=\"AC_00011001\"",
                   "<speakerLabel>L</speakerLabel>", "<speakerLabel>C</speakerLabel>");
       },
       "bed layout changed"},
      {"a pack format nothing reaches",
       [](FileChunks& f) {
         edit_text(*f.find("axml"), "", "      </audioFormatExtended>",
                   "        <audioPackFormat audioPackFormatID=\"AP_00031099\" "
                   "audioPackFormatName=\"Stray\" typeLabel=\"0003\" "
                   "typeDefinition=\"Objects\"></audioPackFormat>\n"
                   "      </audioFormatExtended>");
       },
       "edit left 1 unreachable format element(s) behind"},
      {"a kept object given the track of another UID",
       [](FileChunks& f) {
         // The UID that no object played names track 3 too, under the same pack: the probe
         // sees the same objects.
         edit_text(*f.find("axml"), "audioObjectID=\"AO_1003\"",
                   "<audioTrackUIDRef>ATU_00000003</audioTrackUIDRef>",
                   "<audioTrackUIDRef>ATU_00000003</audioTrackUIDRef>"
                   "<audioTrackUIDRef>ATU_00000099</audioTrackUIDRef>");
       },
       "audioObject AO_1003 would play tracks [3, 3] instead of Some([3])"},
      {"a kept object left out of the content",
       [](FileChunks& f) {
         edit_text(*f.find("axml"), "audioContentID=\"ACO_1001\"",
                   "<audioObjectIDRef>AO_1005</audioObjectIDRef>", "");
       },
       "audioObject AO_1005 is no longer reachable from audioProgramme APR_1001"},
      {"a kept object's element and its mention cut",
       [](FileChunks& f) {
         // Its track keeps its chna entry and its pack, whose name is the object's, so the probe
         // reads the same object.
         edit_text(*f.find("axml"), "audioContentID=\"ACO_1001\"",
                   "<audioObjectIDRef>AO_1005</audioObjectIDRef>", "");
         cut_text(*f.find("axml"), "<audioObject audioObjectID=\"AO_1005\"", "</audioObject>");
       },
       "a kept track lost its audioObject after the edit"},
      {"a chna UID renamed",
       [](FileChunks& f) {
         edit_chna(f, [](std::vector<ChnaEntry>& entries) {
           for (ChnaEntry& e : entries) {
             if (e.uid == "ATU_00000099") e.uid = "ATU_00000098";
           }
         });
       },
       "chna UID ATU_00000098 has no audioTrackUID"},
      {"the dbmd made valid for measurement",
       [](FileChunks& f) { f.find("dbmd")->payload = kept_dbmd(true); }, "dbmd validity changed"},
      {"the binaural mode of new channel 4 changed",
       [](FileChunks& f) { f.find("dbmd")->payload = kept_dbmd(false, 3); },
       "binaural render modes do not line up after the edit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileChunks chunks = read_chunks(good_);
    c.change(chunks);
    const stdfs::path folder = temp_ / c.folder;
    stdfs::create_directories(folder);
    const auto verified = verify_output(inputs(write_chunks(folder / "candidate.wav", chunks)));
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().text(), std::string(failed) + c.error);
    stdfs::remove(folder / "candidate.wav");

    // The same bytes as the writer's own scratch file: the strip fails with the same words and
    // leaves the folder as it was, publishing nothing.
    StripEnvironment env;
    env.step = [&](std::string_view step) {
      if (step != "checked") return;
      for (const auto& entry : stdfs::directory_iterator(folder)) {
        if (entry.path().extension() == ".partial") write_chunks(entry.path(), chunks);
      }
    };
    const std::vector<std::uint32_t> removed{4};
    const auto report = remove_object_tracks(source_, folder / "stripped.wav", removed, env);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().text(),
              c.writer_error.empty() ? std::string(failed) + c.error : c.writer_error);
    EXPECT_TRUE(listing(folder).empty());
  }
}

TEST(StripCheckNewRenderPlan, RefusesANewFileWhosePlanNoLongerParses) {
  // A fault no file can plant past the tests before it: the probe reads the same plan, so a new
  // file without one fails on its objects first.
  EXPECT_TRUE(check_new_render_plan(adm::AdmRenderPlan{}).has_value());
  EXPECT_EQ(check_new_render_plan(std::nullopt).error().text(),
            "render plan no longer parses: None");
  EXPECT_EQ(check_new_render_plan(std::unexpected(Error("no \"AO_1003\" in axml"))).error().text(),
            R"(render plan no longer parses: Some("no \"AO_1003\" in axml"))");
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
