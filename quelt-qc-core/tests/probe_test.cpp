/*
 * Checks the records that the WAVE, IAMF and MP4 probes build, the JSON text made from them, and
 * the ADM facts they draw on. The probe tests build file bytes with the support builders, write
 * them to a temporary folder, probe that path and compare the fields or the error text. The ADM
 * fact functions are also called directly, on plan data, XML text and dbmd records made in memory,
 * so that edge cases need no file. Two tables of reference files and a walk over their folder
 * close the suite, and these are skipped when the folder is absent.
 */
#include "probe/probe.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "iamf/obu.hpp"
#include "probe/adm_facts.hpp"
#include "support/axml.hpp"
#include "support/dbmd.hpp"
#include "support/iamf_builder.hpp"
#include "support/mp4_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::probe {
namespace {

using test::Bytes;
using test::Chunk;
using test::WaveBuilder;
namespace b = test::obu;
namespace mp4 = test::mp4;

// Records a failure but still returns a record, because gtest's ASSERT macros cannot be used in a
// function that returns a value. After a failed probe the caller goes on with a default QcProbe,
// so its later expectations may fail too; the error text logged here is the one to read first.
QcProbe probe_ok(const std::expected<QcProbe, Error>& probe) {
  if (!probe) ADD_FAILURE() << probe.error().text();
  return probe.value_or(QcProbe{});
}

// ---- JSON ----

TEST(ProbeJson, WritesEveryKeyInFieldOrderAndIamfOnlyWhenPresent) {
  QcProbe probe{.path = "/m/a.wav",
                .format = "WAV PCM 24-bit",
                .channels = 2,
                .sample_rate = 48000,
                .bits_per_sample = 24,
                .duration_secs = 1.0,
                .file_bytes = 288046};
  // Comparing the raw text pins the key order, the spelling of numbers such as 1.0, and the nulls
  // and empty lists of fields left unset. The iamf key is absent here, not null, unlike the other
  // unset fields.
  EXPECT_EQ(json::to_string(probe),
            R"({"path":"/m/a.wav","format":"WAV PCM 24-bit","container":"wav","is_rf64":false,)"
            R"("channels":2,"sample_rate":48000,"bits_per_sample":24,"duration_secs":1.0,)"
            R"("file_bytes":288046,"has_chna":false,"has_axml":false,"has_dbmd":false,)"
            R"("beds":[],"objects":[],"is_dynamic":null,"anomalies":[],"dbmd":null,"motion":[],)"
            R"("trajectory":null,"programme_start":null,"binaural_modes":null,)"
            R"("binaural_source":null,"form":null,"format_code":0})");

  probe.container = ProbeContainer::iamf;
  // An empty IamfInfo is enough: the key appears because the optional holds a value, whatever that
  // value contains.
  probe.iamf = iamf::IamfInfo{};
  const auto with_iamf = json::Json::parse(json::to_string(probe));
  EXPECT_EQ(with_iamf["container"], "iamf");
  EXPECT_EQ(with_iamf["iamf"], json::Json::parse(json::to_string(*probe.iamf)));
  // This relies on json::Json keeping the keys in the order of the text. The expected order is not
  // alphabetical, so a sorting JSON type would fail here even if the writer were right.
  std::vector<std::string> last_keys;
  for (const auto& [key, value] : with_iamf.items())
    last_keys.push_back(key);
  // Keeps the last four keys, which show that iamf goes between binaural_source and form and is
  // not appended at the end. The iterator arithmetic needs at least four keys to be present.
  last_keys.erase(last_keys.begin(), last_keys.end() - 4);
  EXPECT_EQ(last_keys,
            (std::vector<std::string>{"binaural_source", "iamf", "form", "format_code"}));

  for (const auto& [form, word] : {std::pair{riff::Form::riff, "riff"},
                                   {riff::Form::rf64, "rf64"},
                                   {riff::Form::bw64, "bw64"},
                                   {riff::Form::w64, "w64"}}) {
    // A fresh record per form, with a non-zero format code, so that neither value can pass by
    // being the default.
    const QcProbe wave{.form = form, .format_code = 3};
    const auto written = json::Json::parse(json::to_string(wave));
    EXPECT_EQ(written["form"], word);
    EXPECT_EQ(written["format_code"], 3);
  }
}

TEST(ProbeJson, WritesTheAdmSubRecords) {
  // Fills the sub-records in an MP4 record, although they come from ADM data: the writer does not
  // tie them to the container. The NaN in d_y is there because JSON has no spelling for it.
  const QcProbe probe{
      .container = ProbeContainer::mp4,
      .beds = {{.track_index = 1, .label = "L"}},
      .objects = {{.track_index = 3, .name = "Vox", .position = {-1.0F, 0.1F, 0.0F}, .gain = 0.5F}},
      .is_dynamic = true,
      .anomalies = {{.track_index = 3,
                     .name = "Vox",
                     .kind = "position out of range",
                     .detail = "[-1.05, 0.00, 0.00] at keyframe 2 exceeds ±1"}},
      .motion = {{.track_index = 3,
                  .d_x = 0.1F,
                  .d_y = std::numeric_limits<float>::quiet_NaN(),
                  .d_z = 0.0F,
                  .max_z = 0.25}},
      .trajectory = TrajectoryData{.times = {0.0F, 0.5F},
                                   .object_track_indices = {3},
                                   .positions = {0.0F, 1.0F, 0.0F, 0.1F, 1.0F, 0.0F}},
      .programme_start = "00:00:00.00000",
      .binaural_modes = BinauralSummary{.off = 1, .near = 2, .mid = 0, .far = 0},
      .binaural_source = BinauralSource::dbmdseg10,
  };
  // The NaN must come out as null. Floats are written in their short form, so 0.1F reads 0.1 and
  // not the longer digits it has as a double, and whole values keep their .0. Positions stay flat,
  // three numbers per object and keyframe: one object at two times gives six.
  EXPECT_EQ(
      json::to_string(probe),
      R"({"path":"","format":"","container":"mp4","is_rf64":false,"channels":0,"sample_rate":0,)"
      R"("bits_per_sample":0,"duration_secs":0.0,"file_bytes":0,"has_chna":false,)"
      R"("has_axml":false,"has_dbmd":false,"beds":[{"track_index":1,"label":"L"}],)"
      R"("objects":[{"track_index":3,"name":"Vox","position":[-1.0,0.1,0.0],"gain":0.5}],)"
      R"("is_dynamic":true,"anomalies":[{"track_index":3,"name":"Vox",)"
      R"("kind":"position out of range",)"
      R"("detail":"[-1.05, 0.00, 0.00] at keyframe 2 exceeds ±1"}],"dbmd":null,)"
      R"("motion":[{"track_index":3,"d_x":0.1,"d_y":null,"d_z":0.0,"max_z":0.25}],)"
      R"("trajectory":{"times":[0.0,0.5],"object_track_indices":[3],)"
      R"("positions":[0.0,1.0,0.0,0.1,1.0,0.0]},"programme_start":"00:00:00.00000",)"
      R"("binaural_modes":{"off":1,"near":2,"mid":0,"far":0},"binaural_source":"dbmdseg10",)"
      R"("form":null,"format_code":0})");
}

// ---- probe::probe_wav ----

// The format text names the form and the sample format; the header's own facts travel beside it
// for the checks, which decide by them.
TEST(ProbeWav, NamesTheSampleFormatAndKeepsTheHeaderFacts) {
  // A declared size of 0xFFFFFFFF tells an RF64 or BW64 reader to take the real size from the ds64
  // chunk. The 8 passed to ds64_payload in the cases below therefore has to match these 8 payload
  // bytes.
  const Chunk rf64_data{.id = "data", .payload = Bytes(8, 0), .declared_size = 0xFFFFFFFF};
  struct Case {
    const char* name;
    WaveBuilder file;
    const char* format;
    riff::Form form;
    std::uint16_t format_code;
    // Tells the 64-bit RIFF family apart from the rest: true for both RF64 and BW64, false for
    // Wave64, which has its own form.
    bool is_rf64;
    bool is_riff_layout_pcm;
  };
  // The rows separate facts that are easily confused. An extensible fmt reports the code of its
  // sub-format, 1, not the extensible marker. BW64 PCM still counts as RIFF layout, while Wave64
  // does not even with the same samples, and neither do float or ADPCM. A code without a name
  // gives just its hex text, 0x0002, with no container prefix.
  const Case cases[] = {
      {"16-bit PCM", WaveBuilder().fmt(test::fmt_plain(1, 2, 48000, 16)).data(Bytes(8, 0)),
       "WAV PCM 16-bit", riff::Form::riff, 1, false, true},
      {"RF64 float",
       WaveBuilder("RF64")
           .chunk("ds64", test::ds64_payload(0, 8, 1))
           .fmt(test::fmt_plain(3, 2, 48000, 32))
           .chunk(rf64_data),
       "RF64 Float 32-bit", riff::Form::rf64, 3, true, false},
      {"BW64 PCM",
       WaveBuilder("BW64")
           .chunk("ds64", test::ds64_payload(0, 8, 1))
           .fmt(test::fmt_plain(1, 2, 48000, 24))
           .chunk(rf64_data),
       "BW64 PCM 24-bit", riff::Form::bw64, 1, true, true},
      {"Wave64 PCM",
       WaveBuilder::wave64().fmt(test::fmt_extensible(1, 2, 48000, 24, 3)).data(Bytes(6, 0)),
       "W64 PCM 24-bit", riff::Form::w64, 1, false, false},
      {"extensible integer PCM",
       WaveBuilder().fmt(test::fmt_extensible(1, 2, 48000, 24, 3)).data(Bytes(6, 0)),
       "WAV PCM 24-bit", riff::Form::riff, 1, false, true},
      {"ADPCM", WaveBuilder().fmt(test::fmt_plain(2, 2, 48000, 4)).data(Bytes(8, 0)), "0x0002",
       riff::Form::riff, 2, false, false},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QcProbe probe = probe_ok(probe_wav(c.file.write(temp / "case.wav")));
    EXPECT_EQ(probe.format, c.format);
    EXPECT_EQ(probe.form, c.form);
    EXPECT_EQ(probe.format_code, c.format_code);
    EXPECT_EQ(probe.is_rf64, c.is_rf64);
    EXPECT_EQ(is_riff_layout_pcm(probe), c.is_riff_layout_pcm);
  }
}

// The duration comes from whole frames, so trailing bytes that do not fill a frame must not
// lengthen it.
TEST(ProbeWav, CountsWholeFramesForTheDuration) {
  struct Case {
    const char* name;
    test::Fmt fmt;
    std::size_t data_bytes;
    double duration_secs;
  };
  // Stereo 24-bit has 6 bytes per frame: 288001 / 6 gives 48000 frames with one byte left over, so
  // 1.0 s. Mono 16-bit has 2 bytes: 44100 / 2 = 22050 frames, half a second at 44.1 kHz. The last
  // two rows would divide by zero, through the rate or through a frame of 4 / 8 = 0 bytes per
  // sample, and must give 0.0.
  const Case cases[] = {
      {"48 kHz 24-bit stereo, one byte over a second", test::fmt_plain(1, 2, 48000, 24), 288001,
       1.0},
      {"44.1 kHz 16-bit mono", test::fmt_plain(1, 1, 44100, 16), 44100, 0.5},
      {"sample rate 0", test::fmt_plain(1, 2, 0, 24), 288000, 0.0},
      {"under 8 bits per sample", test::fmt_plain(2, 2, 48000, 4), 4800, 0.0},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = WaveBuilder().fmt(c.fmt).data(Bytes(c.data_bytes, 0)).write(temp / "d.wav");
    const auto probe = probe_ok(probe_wav(path));
    // Exact comparison is fine, as 1.0, 0.5 and 0.0 have exact binary forms.
    EXPECT_EQ(probe.duration_secs, c.duration_secs);
    EXPECT_EQ(probe.file_bytes, std::filesystem::file_size(path));
  }
}

TEST(ProbeWav, ReportsAPlainWaveWithoutAdmFacts) {
  const test::TempDir temp;
  const auto path = WaveBuilder()
                        .fmt(test::fmt_plain(1, 2, 48000, 24))
                        .data(Bytes(288001, 0))
                        .write(temp / "p.wav");
  const auto probe = probe_ok(probe_wav(path));
  // The size follows from the layout: 12 bytes of RIFF header, 24 of fmt chunk, 8 of data header,
  // 288001 of data and one pad byte for the odd length, 288046 in all. The doubled braces are
  // fmt's escape for a literal brace, and the path is quoted by the JSON code because a path may
  // hold characters that need escaping.
  EXPECT_EQ(json::to_string(probe),
            fmt::format(R"({{"path":{},"format":"WAV PCM 24-bit","container":"wav",)"
                        R"("is_rf64":false,"channels":2,"sample_rate":48000,"bits_per_sample":24,)"
                        R"("duration_secs":1.0,"file_bytes":288046,"has_chna":false,)"
                        R"("has_axml":false,"has_dbmd":false,"beds":[],"objects":[],)"
                        R"("is_dynamic":null,"anomalies":[],"dbmd":null,"motion":[],)"
                        R"("trajectory":null,"programme_start":null,"binaural_modes":null,)"
                        R"("binaural_source":null,"form":"riff","format_code":1}})",
                        json::quote(path.string())));
}

// The flags say that a chunk is there, not that it can be used: four zero bytes of chna and an
// axml of three characters still set them, and the probe succeeds. The dbmd is decoded on its own,
// without a working ADM plan. Its stored 24 comes out as a dialnorm of -24 dB.
TEST(ProbeWav, FlagsTheAdmChunksAndDecodesDbmd) {
  const auto dbmd = test::DbmdBuilder().segment(7, test::dbmd_segment7(0, 24)).end().bytes();
  const test::TempDir temp;
  const auto path = WaveBuilder()
                        .fmt(test::fmt_plain(1, 2, 48000, 24))
                        .data(Bytes(6, 0))
                        .chunk("chna", Bytes(4, 0))
                        .chunk("axml", Bytes{'<', '/', '>'})
                        .chunk("dbmd", dbmd)
                        .write(temp / "adm.wav");
  const auto probe = probe_ok(probe_wav(path));
  EXPECT_TRUE(probe.has_chna);
  EXPECT_TRUE(probe.has_axml);
  EXPECT_TRUE(probe.has_dbmd);
  ASSERT_TRUE(probe.dbmd.has_value());
  EXPECT_EQ(probe.dbmd->dialnorm_db, -24);
}

TEST(ProbeWav, FailsWhenTheContainerCannotBeRead) {
  const test::TempDir temp;
  // The file starts with a proper RIFF magic and names another form type, so it passes the first
  // check and fails at the WAVE one.
  const auto not_wave =
      probe_wav(temp.write("x.wav", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}));
  ASSERT_FALSE(not_wave.has_value());
  // The full text joins the context and the cause with a colon, while outermost gives the context
  // alone. Both are pinned because callers can use either.
  EXPECT_EQ(not_wave.error().text(), "parse WAV container: not a WAVE file");
  EXPECT_EQ(not_wave.error().outermost(), "parse WAV container");
}

TEST(ProbeWav, RefusesAFrameLayoutThatCannotBeTrusted) {
  // The lie of a header whose channel count alone was changed, and an honest header of more
  // channels than any master has: both refused before the ADM plan is made for their channels.
  const test::TempDir temp;
  // fmt_plain works out the block align for two channels, 2 × 2 = 4 bytes. Changing the channel
  // count afterwards leaves that 4 in place, so the header contradicts itself: 65535 × 2 would
  // need 131070.
  test::Fmt lying = test::fmt_plain(1, 2, 48000, 16);
  lying.channels = 0xFFFF;
  test::AxmlBuilder doc;
  doc.bed("M+030").bed("M-030");
  const std::string axml = doc.text();
  // This header agrees with itself, 2000 channels × 2 bytes = 4000, and the data holds exactly one
  // such frame, so the limit of 1024 channels is the one reason to refuse it. The valid chna and
  // axml give the ADM code something to work on if the refusal came too late.
  const auto wide = WaveBuilder()
                        .fmt(test::fmt_plain(1, 2000, 48000, 16))
                        .chunk("chna", doc.chna().bytes())
                        .chunk("axml", Bytes(axml.begin(), axml.end()))
                        .data(Bytes(4000, 0));
  for (const auto& [name, file, text] :
       {std::tuple{"lying.wav", WaveBuilder().fmt(lying).data(Bytes(16, 0)),
                   "parse WAV container: fmt block align 4 is not 65535 channels × 2 bytes per "
                   "sample (131070)"},
        {"wide.wav", wide,
         "parse WAV container: WAVE channel count 2000 exceeds the supported maximum of 1024"}}) {
    SCOPED_TRACE(name);
    const auto probe = probe_wav(file.write(temp / name));
    ASSERT_FALSE(probe.has_value());
    EXPECT_EQ(probe.error().text(), text);
  }
}

// ---- ADM facts ----

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Visual data of one object "Vox" on track 7, one keyframe per position, 0.5 s apart.
adm::AdmVisualData one_object(const std::vector<std::array<float, 3>>& keyframes,
                              bool dynamic = true) {
  // The dynamic flag is set by the caller and not derived from the keyframes, so a test can pair
  // moving positions with a still plan or the reverse.
  adm::AdmVisualData visual;
  visual.objects = {{.name = "Vox", .track_index = 7}};
  visual.dynamic = dynamic;
  for (std::size_t k = 0; k < keyframes.size(); ++k) {
    visual.times.push_back(0.5 * static_cast<double>(k));
    // Positions are one flat list, three floats per object within each keyframe. With a single
    // object, keyframe k starts at index 3k.
    visual.positions.insert(visual.positions.end(), keyframes[k].begin(), keyframes[k].end());
  }
  return visual;
}

// The track and name have to match those of one_object, since whole anomaly records are compared.
ObjectAnomaly out_of_range(std::string detail) {
  return {.track_index = 7,
          .name = "Vox",
          .kind = "position out of range",
          .detail = std::move(detail)};
}

// The expected record for bad coordinates names no keyframe. An object gets one of these however
// many of its keyframes are not finite.
const ObjectAnomaly non_finite{.track_index = 7,
                               .name = "Vox",
                               .kind = "non-finite position",
                               .detail = "NaN/Inf coordinate in automation"};

TEST(ProbeAdmFacts, ReportsNonFiniteAndTheLargestOutOfRangePosition) {
  struct Case {
    const char* name;
    std::vector<std::array<float, 3>> keyframes;
    std::vector<ObjectAnomaly> want;
  };
  // An object gives at most one record of each kind. In the first row 1.03 exceeds by 0.03 and
  // -1.05 by 0.05, so keyframe 2 is reported. In the third both excesses are 0.25, exact in
  // binary, and the earlier keyframe stays. The limit with its margin is 1.02, and 1.02 itself
  // still passes, although the text speaks of ±1. An infinite coordinate counts as non-finite and
  // not as out of range.
  const Case cases[] = {
      {"the largest excess wins",
       {{0, 1, 0}, {1.03F, 0, 0}, {-1.05F, 0, 0}},
       {out_of_range("[-1.05, 0.00, 0.00] at keyframe 2 exceeds ±1")}},
      {"non-finite first, then out of range",
       {{0.5F, nan, 0}, {1.1F, 0, 0}},
       {non_finite, out_of_range("[1.10, 0.00, 0.00] at keyframe 1 exceeds ±1")}},
      {"an equal excess later does not replace the first",
       {{0, 0, 0}, {0, 1.25F, 0.5F}, {-1.25F, 0, 0}},
       {out_of_range("[0.00, 1.25, 0.50] at keyframe 1 exceeds ±1")}},
      {"exactly the limit, and just inside the margin", {{1.02F, -1.02F, 1.015F}}, {}},
      {"only infinite coordinates", {{inf, 0, 0}, {0, 0, -inf}}, {non_finite}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(position_anomalies(one_object(c.keyframes)), c.want);
  }
}

TEST(ProbeAdmFacts, ReadsEachObjectsOwnPositions) {
  // Two objects interleaved per keyframe; only the second leaves the room, and the position
  // list stops before the second object's last keyframe.
  adm::AdmVisualData visual;
  visual.objects = {{.name = "A", .track_index = 3}, {.name = "B", .track_index = 4}};
  visual.times = {0.0, 1.0, 2.0};
  // The point of object o at keyframe k starts at 3 × (2k + o). B at keyframe 1 therefore starts
  // at index 9 and reads 0, 1.5, 0. Three keyframes of two objects need 18 floats and the list has
  // 15, so B has no point at keyframe 2.
  visual.positions = {0, 1, 0, 0, 1,    0,  //
                      0, 1, 0, 0, 1.5F, 0,  //
                      1, 1, 0};
  visual.dynamic = true;
  EXPECT_EQ(
      position_anomalies(visual),
      (std::vector<ObjectAnomaly>{{.track_index = 4,
                                   .name = "B",
                                   .kind = "position out of range",
                                   .detail = "[0.00, 1.50, 0.00] at keyframe 1 exceeds ±1"}}));
  // The missing point must be left out of the motion. B moves in y from 1 to 1.5, a range of 0.5;
  // reading the gap as the origin would make it 1.5. The trajectory below does fill the gap, so
  // that its list stays rectangular.
  EXPECT_EQ(motion_ranges(visual),
            (std::vector<ObjectMotion>{{.track_index = 3, .d_x = 1, .max_z = 0},
                                       {.track_index = 4, .d_y = 0.5F, .max_z = 0}}));
  const auto trajectory = object_trajectory(visual);
  ASSERT_TRUE(trajectory.has_value());
  EXPECT_EQ(trajectory->object_track_indices, (std::vector<std::uint32_t>{3, 4}));
  // Past the end of the list a position reads as the origin.
  EXPECT_EQ(std::vector<float>(trajectory->positions.end() - 6, trajectory->positions.end()),
            (std::vector<float>{1, 1, 0, 0, 0, 0}));
}

TEST(ProbeAdmFacts, ThinsTheTrajectoryKeepingTheLastKeyframe) {
  struct Case {
    std::size_t keyframes;
    std::size_t points;
    std::size_t second;  // the keyframe index of the second point
    // Keyframe index of the point just before the final one. It shows whether the last keyframe
    // took the place of a thinned point or was added after it.
    std::size_t before_last;
  };
  // Up to 240 keyframes are all kept; above that the step is the count divided by 240, rounded up.
  // For 241 the step is 2: 0, 2, ... 240 gives 121 points and ends on the last keyframe. For 500
  // the step is 3: 0, 3, ... 498 gives 167 points, and keyframe 499 takes the place of 498. The
  // point before it stays 495 and the count does not grow.
  const Case cases[] = {{2, 2, 1, 0}, {240, 240, 1, 238}, {241, 121, 2, 238}, {500, 167, 3, 495}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyframes);
    // Keyframe k sits at x = k / 1000 and time k.
    auto visual = one_object({});
    // Times and positions must grow together, because the index of a time is also the index of its
    // point. Time k and x = k / 1000 make each kept point show which keyframe it came from.
    for (std::size_t k = 0; k < c.keyframes; ++k) {
      visual.times.push_back(static_cast<double>(k));
      visual.positions.insert(visual.positions.end(), {static_cast<float>(k) / 1000, 1, 0});
    }
    const auto trajectory = object_trajectory(visual);
    ASSERT_TRUE(trajectory.has_value());
    ASSERT_EQ(trajectory->times.size(), c.points);
    ASSERT_EQ(trajectory->positions.size(), c.points * 3);
    EXPECT_EQ(trajectory->times[0], 0.0F);
    EXPECT_EQ(trajectory->times[1], static_cast<float>(c.second));
    EXPECT_EQ(trajectory->times[c.points - 2], static_cast<float>(c.before_last));
    EXPECT_EQ(trajectory->times.back(), static_cast<float>(c.keyframes - 1));
    // Checks the position beside the time, so that replacing the last time without its point would
    // be noticed.
    EXPECT_EQ(trajectory->positions[3 * (c.points - 1)],
              static_cast<float>(c.keyframes - 1) / 1000);
    EXPECT_EQ(trajectory->object_track_indices, (std::vector<std::uint32_t>{7}));
  }
}

TEST(ProbeAdmFacts, DrawsNoTrajectoryForAStillOrEmptyPlan) {
  // Each call takes away one condition. Here the positions do move, but the plan says it is not
  // dynamic, and the flag decides.
  EXPECT_FALSE(object_trajectory(one_object({{0, 1, 0}, {1, 1, 0}}, false)));
  // One keyframe draws no path, even in a plan marked dynamic.
  EXPECT_FALSE(object_trajectory(one_object({{0, 1, 0}})));
  // The times and positions stay in place, so the empty object list is the sole reason for having
  // no trajectory.
  auto no_objects = one_object({{0, 1, 0}, {1, 1, 0}});
  no_objects.objects.clear();
  EXPECT_FALSE(object_trajectory(no_objects));
}

TEST(ProbeAdmFacts, MeasuresMotionOverFiniteKeyframes) {
  struct Case {
    const char* name;
    adm::AdmVisualData visual;
    ObjectMotion want;
  };
  // Clearing the times after the position was added leaves one point that no time refers to.
  adm::AdmVisualData no_times = one_object({{0.25F, -1, 0.75F}}, false);
  no_times.times.clear();
  // A keyframe with one bad coordinate is dropped whole. In the first row the NaN in x also
  // discards z = 1, so d_z stays 0.25 and max_z with it, while y runs from 1 to -1 and gives 2.
  // With no finite keyframe the record still exists for its track, with its other fields at their
  // defaults. A still object has zero ranges but a real max_z.
  const Case cases[] = {
      {"moving, one keyframe not finite",
       one_object({{0, 1, 0}, {0.5F, -1, 0.25F}, {nan, 0, 1}}),
       {.track_index = 7, .d_x = 0.5F, .d_y = 2, .d_z = 0.25F, .max_z = 0.25}},
      {"nothing finite", one_object({{nan, 0, 0}, {0, inf, 0}}), {.track_index = 7}},
      {"static", one_object({{0.25F, -1, 0.75F}}, false), {.track_index = 7, .max_z = 0.75}},
      {"no times still reads the first keyframe", no_times, {.track_index = 7, .max_z = 0.75}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(motion_ranges(c.visual), std::vector<ObjectMotion>{c.want});
  }
}

TEST(ProbeAdmFacts, FindsTheProgrammeStartOrSaysWhyThereIsNone) {
  struct Case {
    const char* name;
    std::string axml;
    std::optional<std::string> want;
    std::optional<std::string_view> missing;  // none: no element, or a start
  };
  // The search goes from one audioProgramme to the next until it finds a start it can use, and a
  // later success clears any earlier reason. Only when none is found does missing say why, and it
  // stays empty if there is no such element. Element and attribute names match in any case. A tag
  // ends at its first closing angle bracket, so in start="00:00>" the value has no closing quote
  // inside the tag. The byte 0xFF cannot occur in UTF-8.
  const Case cases[] = {
      {"the first programme",
       R"(<audioProgramme audioProgrammeID="APR_1001" start="00:00:00.00000" end="x">)",
       "00:00:00.00000", std::nullopt},
      {"names in capitals", R"(<AUDIOPROGRAMME START="01:00:00.00000">)", "01:00:00.00000",
       std::nullopt},
      {"a programme without start is passed over",
       R"(<audioProgramme audioProgrammeID="APR_1"><audioProgramme start="00:00:10.00000">)",
       "00:00:10.00000", std::nullopt},
      {"a start outside the tag", R"(<audioProgramme id="a"><block start="1">)", std::nullopt,
       "audioProgramme element has no start attribute"},
      {"a value that does not close inside the tag",
       R"(<audioProgramme start="00:00>"<audioProgramme start="2">)", "2", std::nullopt},
      {"only a value that does not close inside the tag", R"(<audioProgramme start="00:00>")",
       std::nullopt, "audioProgramme start attribute does not close"},
      {"a value that is not UTF-8", "<audioProgramme start=\"\xff\"><audioProgramme start=\"3\">",
       "3", std::nullopt},
      {"only a value that is not UTF-8", "<audioProgramme start=\"\xff\">", std::nullopt,
       "audioProgramme start is not UTF-8"},
      {"a tag that never closes", R"(<audioProgramme start="00:00:00.00000")", std::nullopt,
       "audioProgramme tag does not close"},
      {"no programme element", R"(<audioObject start="00:00:00.00000">)", std::nullopt,
       std::nullopt},
      {"shorter than the element name", "<audioProgram", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgrammeStart found = find_programme_start(c.axml);
    // Both fields are checked in each row, so a start that leaves a stale reason behind also
    // fails.
    EXPECT_EQ(found.start, c.want);
    EXPECT_EQ(found.missing, c.missing);
  }
}

TEST(ProbeScanBinauralModes, CountsEachAttributeValue) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<BinauralSummary> want;
  };
  const std::string attribute = R"(binauralRenderMode=")";
  // The attribute name with its equals sign and opening quote is 20 bytes, so 19 bytes cannot hold
  // one. Names and values match in any case. An unknown value such as custom adds to no count, but
  // its attribute was read, so the result is a summary, with zeros if nothing else is known. With
  // no attribute read to its closing quote there is no result at all.
  const Case cases[] = {
      {"19 bytes", std::string(19, ' '), std::nullopt},
      {"Near and custom", R"(<a binauralRenderMode="Near"/><b BINAURALRENDERMODE="custom"/>)",
       BinauralSummary{.near = 1}},
      {"every mode",
       R"(binauralRenderMode="off" binauralRenderMode="MID" binauralRenderMode="far")"
       R"( binauralRenderMode="far" )",
       BinauralSummary{.off = 1, .mid = 1, .far = 2}},
      {"only values it does not know", R"(binauralRenderMode="")", BinauralSummary{}},
      {"no closing quote", attribute + "near", std::nullopt},
      // After a closing quote another attribute needs its 20 bytes and a quote to follow.
      {"a last attribute too short to read", attribute + "off\"" + attribute,
       BinauralSummary{.off = 1}},
      {"no attribute", std::string(40, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_binaural_modes(c.text), c.want);
  }
}

TEST(ProbeAdmFacts, CountsTheDbmdBinauralModes) {
  using Mode = dbmd::BinauralRenderMode;
  // Builds a dbmd record with one element per mode, numbered in order.
  const auto with = [](std::vector<Mode> modes) {
    dbmd::DbmdInfo info;
    // The binaural block has to exist before elements are added: using an empty optional would be
    // undefined behaviour. An empty list of modes would still give a record with a block, which is
    // different from the last case below.
    info.atmos_binaural = dbmd::AtmosBinaural{};
    for (std::size_t i = 0; i < modes.size(); ++i)
      info.atmos_binaural->elements.push_back({.index = i, .mode = modes[i]});
    return info;
  };
  struct Case {
    const char* name;
    dbmd::DbmdInfo info;
    std::optional<BinauralSummary> want;
  };
  // An unset element is skipped, so near, near, off, unset counts three. One unknown element voids
  // the whole summary, even with known ones beside it; this is stricter than the XML scan, which
  // passes over values it does not know. Elements that are all unset give no summary instead of
  // zeros.
  const Case cases[] = {
      {"near, near, off, unset", with({Mode::near, Mode::near, Mode::off, Mode::unset}),
       BinauralSummary{.off = 1, .near = 2}},
      {"one unknown element", with({Mode::near, Mode::near, Mode::off, Mode::unset, Mode::unknown}),
       std::nullopt},
      {"mid and far", with({Mode::mid, Mode::far, Mode::far}), BinauralSummary{.mid = 1, .far = 2}},
      {"all unset", with({Mode::unset, Mode::unset}), std::nullopt},
      {"no binaural block", dbmd::DbmdInfo{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dbmd_binaural_modes(c.info), c.want);
  }
}

// A master with two bed channels, an object that jumps out of the room at 1 s and one that
// stays, and a dbmd whose binaural bytes read near, near, off, unset.
test::WaveBuilder moving_master(const test::AxmlBuilder& doc) {
  const auto dbmd = test::DbmdBuilder()
                        .segment(10, test::dbmd_segment10({.bypass = {0, 0, 0, 0},
                                                           .binaural = {1, 1, 0, 4},
                                                           .element_count = std::nullopt}))
                        .end()
                        .bytes();
  // The 4 is the channel count and must fit the document passed in: two beds and two objects, one
  // track each. The four binaural bytes above follow the same number.
  return test::adm_master(doc, 4).chunk("dbmd", dbmd);
}

// Builds the document for the moving master. The extra XML goes inside the second block of Fly, so
// a test can add an attribute without changing the plan's positions.
test::AxmlBuilder moving_document(const std::string& extra = "") {
  test::AxmlBlock start;
  start.rtime = "00:00:00.00000";
  start.duration = "00:00:01.00000";
  start.position = {{0, 1, 0}};
  test::AxmlBlock out;
  out.rtime = "00:00:01.00000";
  out.duration = "00:00:01.00000";
  out.position = {{1.1F, 1, 0}};
  // A jump length of zero makes Fly hold its first position until 1 s and then switch at once.
  // Without it the move could be spread over the block and the keyframes expected below would
  // differ.
  out.jump_position = 0.0;
  out.extra = extra;
  test::AxmlBlock still;
  still.rtime = "00:00:00.00000";
  still.position = {{0, -1, 0.5F}};
  test::AxmlBuilder doc;
  doc.bed("M+030").bed("M-030").object("Fly", {start, out}).object("Still", {still});
  return doc;
}

TEST(ProbeWav, ReportsTheAdmFactsOfAMaster) {
  const test::TempDir temp;
  const auto probe = probe_ok(probe_wav(moving_master(moving_document()).write(temp / "m.wav")));
  EXPECT_EQ(probe.beds, (std::vector<BedInfo>{{.track_index = 1, .label = "M+030"},
                                              {.track_index = 2, .label = "M-030"}}));
  // The objects carry their first position, so Fly shows 0, 1, 0 and not the place it jumps to.
  // The beds take tracks 1 and 2 and the objects follow, with indices counted from 1.
  EXPECT_EQ(probe.objects,
            (std::vector<ObjectInfo>{
                {.track_index = 3, .name = "Fly", .position = {0, 1, 0}, .gain = 1},
                {.track_index = 4, .name = "Still", .position = {0, -1, 0.5F}, .gain = 1}}));
  EXPECT_EQ(probe.is_dynamic, true);
  // The jump to x = 1.1 is keyframe 2, not 1, because the hold adds a keyframe just before 1 s. An
  // x of 1.1 is beyond the 1.02 that is still accepted.
  EXPECT_EQ(
      probe.anomalies,
      (std::vector<ObjectAnomaly>{{.track_index = 3,
                                   .name = "Fly",
                                   .kind = "position out of range",
                                   .detail = "[1.10, 1.00, 0.00] at keyframe 2 exceeds ±1"}}));
  // Still keeps its place at both added keyframes, so its ranges stay zero while max_z is its
  // constant height of 0.5.
  EXPECT_EQ(probe.motion, (std::vector<ObjectMotion>{{.track_index = 3, .d_x = 1.1F, .max_z = 0},
                                                     {.track_index = 4, .max_z = 0.5F}}));
  // The jump gives keyframes just before and at 1 s.
  EXPECT_EQ(probe.trajectory, (TrajectoryData{.times = {0, static_cast<float>(1 - 1e-6), 1},
                                              .object_track_indices = {3, 4},
                                              .positions = {0, 1, 0, 0, -1, 0.5F,  //
                                                            0, 1, 0, 0, -1, 0.5F,  //
                                                            1.1F, 1, 0, 0, -1, 0.5F}}));
  EXPECT_EQ(probe.programme_start, "00:00:00.00000");
  // The bytes near, near, off, unset give two near and one off; the unset one is not counted. The
  // document has no binauralRenderMode, so the dbmd is the source.
  EXPECT_EQ(probe.binaural_modes, (BinauralSummary{.off = 1, .near = 2}));
  EXPECT_EQ(probe.binaural_source, BinauralSource::dbmdseg10);
}

TEST(ProbeWav, PrefersTheAxmlBinauralModesToTheDbmd) {
  const test::TempDir temp;
  const auto doc = moving_document(R"(<headphoneRender binauralRenderMode="far"/>)");
  const auto probe = probe_ok(probe_wav(moving_master(doc).write(temp / "m.wav")));
  // The XML result replaces the dbmd one and is not added to it. One far is counted, and the near
  // and off modes in the dbmd leave no trace.
  EXPECT_EQ(probe.binaural_modes, (BinauralSummary{.far = 1}));
  EXPECT_EQ(probe.binaural_source, BinauralSource::axml);
}

TEST(ProbeWav, WarnsOnceWhenTheRenderPlanFails) {
  // An upper-layer bed channel has no 7.1.4 route, so no plan can be built.
  test::AxmlBuilder doc;
  doc.bed("U-030").object("Fly", {}).programme_start("00:59:58:00");
  const test::TempDir temp;
  const auto path = test::adm_master(doc, 2).write(temp / "u.wav");
  // Capture starts after the file is written, so only the probe's own output is compared. The
  // exact match also fails on a second warning.
  testing::internal::CaptureStderr();
  const auto probe = probe_ok(probe_wav(path));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: ADM parse failed: Unsupported ADM DirectSpeakers channel U-030 "
            "(AC_00011001); cannot determine bed routing\n");
  // A plan that fails is dropped whole: Fly disappears along with the bed that could not be
  // routed. The probe itself still succeeds, and is_dynamic is unset rather than false, so a
  // reader can tell no plan from a still one.
  EXPECT_TRUE(probe.beds.empty());
  EXPECT_TRUE(probe.objects.empty());
  EXPECT_EQ(probe.is_dynamic, std::nullopt);
  EXPECT_TRUE(probe.motion.empty());
  EXPECT_EQ(probe.trajectory, std::nullopt);
  // The text facts do not need a plan.
  EXPECT_EQ(probe.programme_start, "00:59:58:00");
}

TEST(ProbeWav, ReadsTheAxmlFactsWithoutAChna) {
  // An axml without a chna is not an error. No plan is attempted, so nothing is printed, while the
  // programme start is still read from the text. With neither the attribute nor a dbmd, the
  // binaural source stays unset.
  const std::string axml = test::AxmlBuilder().bed("M+000").text();
  const test::TempDir temp;
  const auto path = WaveBuilder()
                        .fmt(test::fmt_plain(1, 1, 48000, 24))
                        .chunk("axml", Bytes(axml.begin(), axml.end()))
                        .data(Bytes(3, 0))
                        .write(temp / "a.wav");
  testing::internal::CaptureStderr();
  const auto probe = probe_ok(probe_wav(path));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(probe.programme_start, "00:00:00.00000");
  EXPECT_EQ(probe.is_dynamic, std::nullopt);
  EXPECT_EQ(probe.binaural_source, std::nullopt);
}

// ---- probe::probe_iamf ----

Bytes raw_stream(std::initializer_list<Bytes> obus) {
  // The sequence header goes first in each stream built here, so a case lists just the units that
  // follow it. An empty list gives a stream with that header alone.
  Bytes out = b::obu(iamf::obu_sequence_header, b::sequence_header());
  for (const auto& part : obus)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The configuration takes id 1, which the audio elements below refer to; the two must change
// together. The default roll distance serves the Opus cases, and the LPCM case passes 0.
Bytes codec(std::string_view name, const Bytes& decoder_config, std::int16_t roll_distance = -4) {
  return b::obu(iamf::obu_codec_config,
                b::codec_config(1, name, 960, roll_distance, decoder_config));
}

// The number of substream ids has to fit the layer, and ids must not repeat between elements of
// one stream. That is why the 7.1.4 element uses 0 to 6 and the scene beside it 7 to 10.
Bytes channel_element(std::uint64_t id, b::Layer layer, std::vector<std::uint64_t> substreams) {
  return b::obu(iamf::obu_audio_element, b::audio_element({.id = id,
                                                           .codec_config_id = 1,
                                                           .substream_ids = std::move(substreams),
                                                           .config = b::channel_config({layer})}));
}

Bytes first_order_scene(std::uint64_t id, std::vector<std::uint64_t> substreams) {
  return b::obu(iamf::obu_audio_element, b::audio_element({.id = id,
                                                           .type = 1,
                                                           .codec_config_id = 1,
                                                           .substream_ids = std::move(substreams),
                                                           .config = b::ambisonics_config()}));
}

// Seven substreams, five of them coupled, carry 5 × 2 + 2 = 12 channels, the number 7.1.4 has.
const b::Layer layout_714{
    .loudspeaker_layout = 7, .substream_count = 7, .coupled_substream_count = 5};

TEST(ProbeIamf, DescribesTheStreamFromItsDescriptors) {
  const Bytes opus = codec("Opus", b::opus_decoder_config());
  const Bytes elements_714_foa =
      mp4::concat({channel_element(10, layout_714, {0, 1, 2, 3, 4, 5, 6}),
                   first_order_scene(11, {7, 8, 9, 10})});
  struct Case {
    const char* name;
    Bytes stream;
    const char* format;
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t bits;
  };
  // Channels are summed over the elements: 12 for 7.1.4 and 4 for first-order ambisonics make 16.
  // If one layout is reserved, the total is 0 and not the 4 that could still be counted. Opus
  // reports 0 bits, as it has no fixed sample size, while LPCM reports its own. A codec name of
  // blanks is treated like no codec, so the format has no brackets and the rate is 0.
  const Case cases[] = {
      {"7.1.4 and first-order ambisonics", raw_stream({opus, elements_714_foa}), "IAMF (Opus)", 16,
       48000, 0},
      {"reserved layout",
       raw_stream({opus, channel_element(10, {.loudspeaker_layout = 12}, {0}),
                   first_order_scene(11, {1, 2, 3, 4})}),
       "IAMF (Opus)", 0, 48000, 0},
      {"24-bit LPCM",
       raw_stream({codec("ipcm", b::lpcm_decoder_config({.sample_size = 24}), 0),
                   channel_element(10, {.loudspeaker_layout = 1}, {0})}),
       "IAMF (ipcm)", 2, 48000, 24},
      {"no codec config", raw_stream({}), "IAMF", 0, 0, 0},
      {"a blank codec name", raw_stream({codec("    ", b::opus_decoder_config())}), "IAMF", 0, 0,
       0},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = temp.write("case.iamf", c.stream);
    const auto probe = probe_ok(probe_iamf(path));
    EXPECT_EQ(probe.format, c.format);
    EXPECT_EQ(probe.channels, c.channels);
    EXPECT_EQ(probe.sample_rate, c.sample_rate);
    EXPECT_EQ(probe.bits_per_sample, c.bits);
    EXPECT_EQ(probe.container, ProbeContainer::iamf);
    EXPECT_EQ(probe.file_bytes, c.stream.size());
    ASSERT_TRUE(probe.iamf.has_value());
    EXPECT_TRUE(json::Json::parse(json::to_string(probe)).contains("iamf"));
  }
}

TEST(ProbeIamf, NamesTheMp4Container) {
  const Bytes config = mp4::concat({b::obu(iamf::obu_sequence_header, b::sequence_header()),
                                    codec("Opus", b::opus_decoder_config()),
                                    channel_element(10, {.loudspeaker_layout = 1}, {0})});
  // The same descriptors sit in an iacb box instead of a raw stream. The format text then gains
  // the MP4 prefix, while the codec and the channel count come from the descriptors as before.
  const Bytes file =
      mp4::concat({mp4::ftyp("mp42", 0, {"iamf", "isom"}), b::iamf_moov({b::iacb(config)})});
  const test::TempDir temp;
  const auto probe = probe_ok(probe_iamf(temp.write("a.mp4", file)));
  EXPECT_EQ(probe.format, "MP4 IAMF (Opus)");
  EXPECT_EQ(probe.channels, 2);
}

TEST(ProbeIamf, FailsWithTheReadersError) {
  const test::TempDir temp;
  const auto missing = temp / "missing.iamf";
  const auto probe = probe_iamf(missing);
  ASSERT_FALSE(probe.has_value());
  // The reader's error is passed on unchanged. Asking the parser for the same path keeps the test
  // free of its wording, and context added by the probe would break the match.
  EXPECT_EQ(probe.error(), iamf::parse(missing).error());
}

// ---- probe::probe_mp4 ----

Bytes aac_lc_file() {
  // AudioSpecificConfig: AAC LC, 48 kHz, stereo.
  const Bytes descriptor{0x04, 0x11, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x02, 0x11, 0x90};
  return mp4::audio_track_file(mp4::audio_sample_entry("mp4a", {mp4::esds(descriptor)}));
}

TEST(ProbeMp4, DescribesTheFirstAudioTrack) {
  const test::TempDir temp;
  const auto path = temp.write("a.m4a", aac_lc_file());
  const auto probe = probe_ok(probe_mp4(path));
  EXPECT_EQ(probe.format, "MP4 (aac)");
  EXPECT_EQ(probe.container, ProbeContainer::mp4);
  EXPECT_EQ(probe.channels, 2);
  // Rate and duration stay 0 although the codec configuration names 48 kHz. Zero here means that
  // this probe does not report the value, not that the file is empty.
  EXPECT_EQ(probe.sample_rate, 0u);
  EXPECT_EQ(probe.duration_secs, 0.0);
  EXPECT_EQ(probe.file_bytes, std::filesystem::file_size(path));
  EXPECT_FALSE(probe.has_chna);
  EXPECT_EQ(probe.is_dynamic, std::nullopt);
  EXPECT_TRUE(probe.objects.empty());
  EXPECT_FALSE(json::Json::parse(json::to_string(probe)).contains("iamf"));
}

TEST(ProbeMp4, SaysWhenTheCodecIsNotIdentified) {
  const test::TempDir temp;
  // An MP4 whose box header is fine but whose content describes no audio track.
  const auto no_audio = probe_ok(probe_mp4(temp.write("v.mp4", mp4::ftyp("mp42", 0, {"isom"}))));
  // An unidentified codec is still a successful probe with a fixed format text. Failure is kept
  // for files that do not look like MP4 at all.
  EXPECT_EQ(no_audio.format, "MP4 (codec not identified)");
  EXPECT_EQ(no_audio.channels, 0);
  const auto unknown_code = probe_ok(
      probe_mp4(temp.write("u.mp4", mp4::audio_track_file(mp4::audio_sample_entry("alac", {})))));
  EXPECT_EQ(unknown_code.format, "MP4 (codec not identified)");
}

TEST(ProbeMp4, RefusesFilesWithoutABoxHeader) {
  const std::string not_mp4 =
      "not an MP4 / M4A file: no ISO base-media box header (the extension says MP4, the bytes do "
      "not)";
  const test::TempDir temp;
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string error;
  };
  // The check looks at the leading box type, so a well-formed wide box is refused, and five bytes
  // cannot hold the eight of a box header. A missing file gives the system's own error and not the
  // text about a wrong format, so the two causes stay distinct.
  const Case cases[] = {
      {"a 'wide' box first", temp.write("w.mp4", mp4::box("wide", Bytes{})), not_mp4},
      {"five bytes", temp.write("5.mp4", Bytes{0, 0, 0, 8, 'm'}), not_mp4},
      {"a WAVE file",
       temp.write("r.mp4", WaveBuilder().fmt(test::fmt_plain(1, 2, 48000, 16)).bytes()), not_mp4},
      {"no file", temp / "missing.mp4", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto probe = probe_mp4(c.path);
    ASSERT_FALSE(probe.has_value());
    EXPECT_EQ(probe.error().text(), c.error);
  }
}

TEST(ProbeMp4, AcceptsEachLeadingBoxType) {
  const test::TempDir temp;
  // The type alone decides: four zero bytes are not real content for these boxes, yet the probe
  // succeeds.
  for (const char* type : {"ftyp", "styp", "mdat", "moov", "free", "skip"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(probe_mp4(temp.write("b.mp4", mp4::box(type, Bytes(4, 0)))).has_value());
  }
}

// ---- Reference files ----

// The probe the analysis would choose: IAMF by extension or content, then MP4 by extension,
// else WAVE.
std::expected<QcProbe, Error> probe_by_kind(const std::filesystem::path& path) {
  // IAMF has to be asked first, since an IAMF stream can sit in a file named .mp4, which the next
  // test would send to the plain MP4 probe. The extension comparison is case-sensitive, so .MP4
  // goes on to the WAVE probe.
  if (iamf::is_iamf_path(path)) return probe_iamf(path);
  const auto extension = path.extension().string();
  if (extension == ".mp4" || extension == ".m4a") return probe_mp4(path);
  return probe_wav(path);
}

TEST(ProbeConformance, ReferenceFilesProbeToTheirFacts) {
  const auto root = test::testdata_dir();
  if (root.empty()) GTEST_SKIP() << "reference files not found (../shared/testdata)";
  struct Case {
    const char* file;
    const char* format;  // or the error text
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits = 0;
    double duration_secs = 0.0;
    bool has_adm = false;  // chna and axml
    bool has_dbmd = false;
  };
  // The MP4 rows give just a format and a channel count, because that probe leaves rate, bits and
  // duration at 0. The last three rows hold an error text in place of the format. The RF64 file
  // without a ds64 still gives its full half second.
  const Case cases[] = {
      {"mp4/mp4parse_afconvert-aac-0.5s.mp4", "MP4 (aac)", 1},
      {"mp4/mp4parse_minimal.mp4", "MP4 (aac)", 1},
      {"mp4/mp4parse_opus_audioinit.mp4", "MP4 (opus)", 1},
      {"mp4/mp4parse_sine-3s-xhe-aac-44khz-mono.mp4", "MP4 (codec not identified)", 1},
      {"mp4/mp4parse_no_timescale.mp4", "MP4 (codec not identified)", 0},  // video only
      {"mp4/mp4parse_chunk_out_of_range.mp4", "MP4 (codec not identified)", 0},
      {"iamf/7_1_4_Flac.iamf", "IAMF (fLaC)", 12, 48000, 16, 25.0},
      {"iamf/7_1_4_Opus.iamf", "IAMF (Opus)", 12, 48000, 0, 25.0},
      {"iamf/noise_1024samp_5p1_opus.iamf", "IAMF (Opus)", 6, 48000, 0, 1024.0 / 48000},
      {"iamf/noise_1024samp_stereo_flac.iamf", "IAMF (fLaC)", 2, 48000, 16, 0.096},
      {"iamf/noise_3s_stereo_opus.iamf", "IAMF (Opus)", 2, 48000, 0, 0.213},
      {"iamf/tones_100ms_3OA_stereo_opus.iamf", "IAMF (Opus)", 6, 48000, 0, 0.1},
      {"iamf/tones_256samp_5p1_pcm.iamf", "IAMF (ipcm)", 6, 48000, 16, 0.0},
      {"adm-bwf/ear/test_bwf.wav", "WAV PCM 24-bit", 4, 48000, 24, 0.25, true, false},
      {"adm-bwf/dolby-dbmd/sample_adm_file_0.wav", "WAV PCM 24-bit", 2, 48000, 24, 5.0, true, true},
      {"adm-bwf/dolby-dbmd/sample_adm_file_6.wav", "WAV PCM 24-bit", 2, 48000, 24, 5.0, true, true},
      {"ebu-loudness/seq-3341-1-16bit.wav", "WAV PCM 16-bit", 2, 48000, 16, 20.0},
      {"wav-rf64/ear_rect_24bit_rf64.wav", "RF64 PCM 24-bit", 2, 44100, 24, 0.5},
      {"wav-rf64/ear_rect_24bit_nods64.wav", "RF64 PCM 24-bit", 2, 44100, 24, 0.5},
      {"wav-rf64/ear_rect_32bit.wav", "WAV PCM 32-bit", 2, 44100, 32, 0.5},
      {"wav-rf64/ffmpeg_rf64_always_1s_stereo24.wav", "RF64 PCM 24-bit", 2, 48000, 24, 1.0},
      {"wav-rf64/ear_24bit_missing_padding.wav", "WAV PCM 24-bit", 1, 48000, 24, 1.0 / 48000},
      {"wav-rf64/ear_rect_24bit_noriff.wav",
       "parse WAV container: not a RIFF/RF64 file (magic = [82, 70, 54, 53])"},
      {"wav-rf64/ear_rect_24bit_nowave.wav", "parse WAV container: not a WAVE file"},
      {"wav-rf64/ear_rect_24bit_wrong_fmt_size.wav", "parse WAV container: missing data chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = root / c.file;
    const auto probe = probe_by_kind(path);
    // The column serves both outcomes, so a wrong outcome shows up as a mismatch of text: an
    // unexpected error is compared with a format name, and an unexpected success with an error
    // message.
    if (!probe) {
      EXPECT_EQ(probe.error().text(), c.format);
      continue;
    }
    EXPECT_EQ(probe->format, c.format);
    EXPECT_EQ(probe->channels, c.channels);
    EXPECT_EQ(probe->sample_rate, c.sample_rate);
    EXPECT_EQ(probe->bits_per_sample, c.bits);
    // Allows the last-place rounding that values such as 1 / 48000 or 0.213 can bring.
    EXPECT_DOUBLE_EQ(probe->duration_secs, c.duration_secs);
    EXPECT_EQ(probe->file_bytes, std::filesystem::file_size(path));
    EXPECT_EQ(probe->has_chna && probe->has_axml, c.has_adm);
    // Asks whether the dbmd was decoded, not just whether the chunk is there, which has_dbmd would
    // say.
    EXPECT_EQ(probe->dbmd.has_value(), c.has_dbmd);
    EXPECT_EQ(json::Json::parse(json::to_string(*probe)).contains("iamf"),
              probe->container == ProbeContainer::iamf);
  }
}

TEST(ProbeConformance, AdmMastersGiveTheirAdmFacts) {
  const auto root = test::testdata_dir();
  if (root.empty()) GTEST_SKIP() << "reference files not found (../shared/testdata)";
  // The vendor masters carry no binauralRenderMode in their XML, so the modes come from the
  // dbmd; their printouts name the mode every object shares (or that the objects differ).
  struct Case {
    const char* file;
    std::size_t beds;
    std::size_t objects;
    std::optional<bool> is_dynamic;
    std::optional<std::string> programme_start;
    const char* vendor_modes;  // the printout's words, or nullptr when there is no printout
    std::optional<BinauralSummary> binaural_modes;
  };
  const char* start = "00:00:00.00000";
  const char* not_indicated = "not indicated (all objects have identical value)";
  // The expected modes are backed by a second source, the printout. Its word bypass stands for
  // off, not indicated for no summary, and varied for the row with one off and one far.
  const Case cases[] = {
      {"sample_adm_file_0", 0, 2, false, start, not_indicated, std::nullopt},
      {"sample_adm_file_1", 0, 2, false, start, not_indicated, std::nullopt},
      {"sample_adm_file_2", 0, 2, false, start, "bypass (all objects have identical value)",
       BinauralSummary{.off = 2}},
      {"sample_adm_file_3", 0, 2, false, start, "near (all objects have identical value)",
       BinauralSummary{.near = 2}},
      {"sample_adm_file_4", 0, 2, false, start, "far (all objects have identical value)",
       BinauralSummary{.far = 2}},
      {"sample_adm_file_5", 0, 2, false, start, not_indicated, std::nullopt},
      {"sample_adm_file_6", 0, 2, false, start, "varied (objects have different values)",
       BinauralSummary{.off = 1, .far = 1}},
      // The EBU file's upper-layer bed channel has no 7.1.4 route, so it has no plan; its
      // programme has no start attribute.
      {"../ear/test_bwf", 0, 0, std::nullopt, std::nullopt, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // The names are relative to the vendor folder, which is why the EBU file climbs out of it with
    // two dots.
    const auto stem = root / "adm-bwf/dolby-dbmd" / c.file;
    SCOPED_TRACE(stem.string());
    const auto probe = probe_ok(probe_wav(stem.string() + ".wav"));
    EXPECT_EQ(probe.beds.size(), c.beds);
    EXPECT_EQ(probe.objects.size(), c.objects);
    EXPECT_EQ(probe.is_dynamic, c.is_dynamic);
    EXPECT_TRUE(probe.anomalies.empty());
    EXPECT_EQ(probe.trajectory, std::nullopt);
    EXPECT_EQ(probe.programme_start, c.programme_start);
    // The reason is set exactly when the start is missing. A file with a start must not carry a
    // reason as well.
    EXPECT_EQ(probe.programme_start_missing,
              c.programme_start
                  ? std::nullopt
                  : std::optional<std::string>("audioProgramme element has no start attribute"));
    EXPECT_EQ(probe.binaural_modes, c.binaural_modes);
    EXPECT_EQ(probe.binaural_source,
              c.binaural_modes ? std::optional(BinauralSource::dbmdseg10) : std::nullopt);
    if (c.vendor_modes != nullptr) {
      const auto printout = test::read_file(stem.string() + ".txt");
      const std::string text(printout.begin(), printout.end());
      // Looks for the words anywhere in the printout, so the rest of its layout does not matter.
      EXPECT_NE(text.find(std::string("binaural render mode: ") + c.vendor_modes),
                std::string::npos);
    }
  }
}

// Every media file of the reference folders, well-formed or not, gives a record or an error.
TEST(ProbeConformance, EveryReferenceFileProbesOrFails) {
  const auto root = test::testdata_dir();
  if (root.empty()) GTEST_SKIP() << "reference files not found (../shared/testdata)";
  int probed = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto extension = entry.path().extension().string();
    // Directories and companion files such as the .txt printouts are passed over, so they neither
    // reach a probe nor add to the count.
    if (!entry.is_regular_file() ||
        (extension != ".wav" && extension != ".iamf" && extension != ".mp4")) {
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    const auto probe = probe_by_kind(entry.path());
    // No facts are known for these files, so the test asks for a usable outcome either way: a
    // named format with JSON that parses, or an error that says something.
    if (probe) {
      EXPECT_FALSE(probe->format.empty());
      EXPECT_TRUE(json::Json::accept(json::to_string(*probe)));
    } else {
      EXPECT_FALSE(probe.error().text().empty());
    }
    ++probed;
  }
  // Without a lower bound, an empty or misplaced folder would pass with nothing probed.
  EXPECT_GT(probed, 30);
}

}  // namespace
}  // namespace quelt::probe
