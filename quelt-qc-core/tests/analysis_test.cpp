/*
 * Checks how an audio file on disk becomes an Analysis: which passes run for which kind of file,
 * what stays behind when a pass fails, and which lines go to standard error. Helpers synthesise
 * small WAVE, ADM and MP4 files in a temporary folder, and the tests run them through analyze,
 * analyze_with_stereo, or measure_file followed by check_measured. Expected values mostly come
 * from calling the lower layer directly (check::run, loudness::measure_auto, the probes) or from a
 * second run on a twin file or in another reading mode, so few measured numbers are written out.
 * Several tests take differences of the running counter wav::pcm_bytes_read to prove how often the
 * audio was read. The last group walks the reference folder and is skipped when that folder is
 * absent.
 */
#include "analysis/analysis.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "atmos/atmos.hpp"
#include "batch/batch.hpp"
#include "blocks/blocks.hpp"
#include "iamf/iamf.hpp"
#include "iamf/obu.hpp"
#include "support/axml.hpp"
#include "support/dbmd.hpp"
#include "support/iamf_builder.hpp"
#include "support/mp4_builder.hpp"
#include "support/programs.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"
#include "wav/wav.hpp"

namespace quelt::analysis {
namespace {

using test::SampleFormat;
using Channels = std::vector<std::vector<double>>;

// Dereferences the lookup directly, so the id must stay in the catalogue: by_id gives a pointer,
// and the conformance test below treats null as a possible answer.
const spec::Spec& music_spec() {
  return *spec::by_id("apple-music");
}

// Noise bursts whose level changes every 20 to 200 ms, so that an envelope has something to
// align on.
std::vector<double> bursts(double secs, std::uint64_t seed) {
  // Two generators keep the schedule of lengths and levels apart from the sample noise. Callers
  // pass small seeds, and the offset of 1000 keeps one call's noise seed from being another call's
  // schedule seed.
  test::Noise schedule(seed);
  test::Noise noise(seed + 1000);
  const auto frames = static_cast<std::size_t>(secs * 48000);
  std::vector<double> out;
  out.reserve(frames);
  while (out.size() < frames) {
    // With next() between -1 and 1 the length runs from 0.02 to 0.20 s and the level from 0 to
    // 0.5; a draw of 0, for instance, gives 0.11 s at level 0.25.
    const double length_secs = 0.02 + 0.09 * (schedule.next() + 1);
    const double level = 0.25 * (schedule.next() + 1);
    // The last burst is cut to the frames that remain, so the result has exactly `frames` samples.
    // An uncut burst has at least about 960 frames, so the loop always moves on.
    const auto n = std::min(frames - out.size(), static_cast<std::size_t>(length_secs * 48000));
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(level * noise.next());
  }
  return out;
}

// Writes 24-bit PCM at 48 kHz with no ADM chunks. The channel count is the size of the outer
// vector, and the inner vectors are interleaved into frames, so they should be equally long.
std::filesystem::path write_plain(const test::TempDir& temp, std::string_view name,
                                  const Channels& channels) {
  return temp.write(
      name, test::pcm_wave(SampleFormat::int24, static_cast<std::uint16_t>(channels.size()), 48000,
                           test::interleave(channels))
                .bytes());
}

// An ADM master whose bed holds the labels given, one track each, carrying `channels`.
std::filesystem::path write_adm(const test::TempDir& temp, std::string_view name,
                                std::initializer_list<const char*> labels,
                                const Channels& channels) {
  // The bed gets its tracks in the order of the labels, so the label at position n describes
  // channels[n]. The fmt chunk takes its channel count from `channels`, not from the labels;
  // callers pass as many of one as of the other.
  test::AxmlBuilder doc;
  for (const char* label : labels)
    doc.bed(label);
  // The text is kept in a variable because the axml payload is built from a begin and an end
  // iterator, which must belong to the same string.
  const std::string axml = doc.text();
  return temp.write(
      name, test::WaveBuilder()
                .fmt(test::fmt_plain(1, static_cast<std::uint16_t>(channels.size()), 48000, 24))
                .chunk("chna", doc.chna().bytes())
                .chunk("axml", test::Bytes(axml.begin(), axml.end()))
                .data(test::encode_samples(SampleFormat::int24, test::interleave(channels)))
                .bytes());
}

// An MP4 file with an IAMF track (a sequence header only).
test::Bytes iamf_mp4() {
  namespace b = test::obu;
  return test::mp4::concat(
      {test::mp4::ftyp("mp42", 0, {"iamf", "isom"}),
       b::iamf_moov({b::iacb(b::obu(iamf::obu_sequence_header, b::sequence_header(0, 0)))})});
}

// An MP4 file with one AAC LC stereo track and no IAMF.
test::Bytes aac_mp4() {
  const test::Bytes descriptor{0x04, 0x11, 0x40, 0x15, 0,    0,    0,    0,   0,
                               0,    0,    0,    0,    0x05, 0x02, 0x11, 0x90};
  return test::mp4::audio_track_file(
      test::mp4::audio_sample_entry("mp4a", {test::mp4::esds(descriptor)}));
}

// Runs `body` and returns what it printed on standard error.
template <typename Body>
std::string stderr_of(Body body) {
  // GoogleTest allows one capture of standard error at a time, so calls of this helper must not be
  // nested. A failed ASSERT inside `body` returns from that lambda alone, which means the capture
  // is still ended here and the test goes on; callers therefore check their result again
  // afterwards.
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// Analyses with no DAMF present. A failure is recorded with its error text and a default Analysis
// is returned, so that the calling test continues to its own checks instead of reading an empty
// result.
Analysis analyze_ok(const std::filesystem::path& path, const spec::Spec* spec, bool measure,
                    bool authenticity) {
  auto analysis = analyze(path, spec, measure, authenticity, check::DamfPresence::absent);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a result that holds a value.
  EXPECT_TRUE(analysis.has_value()) << analysis.error().text();
  return analysis.value_or(Analysis{});
}

// Goes through the serialised text rather than the struct, so it sees the keys that were really
// written. The expected lists are not alphabetical, so the comparison depends on json::Json
// keeping keys in the order they were parsed.
std::vector<std::string> keys_of(const Analysis& analysis) {
  std::vector<std::string> keys;
  const auto parsed = json::Json::parse(json::to_string(analysis));
  for (const auto& item : parsed.items())
    keys.push_back(item.key());
  return keys;
}

// ---- JSON and the authenticity view ----

TEST(AnalysisJson, WritesKeysInOrderAndLeavesOutAnAbsentError) {
  Analysis analysis;
  // A default record writes its absent parts as null but omits authenticity_error altogether; a
  // reader can rely on every other key being there.
  EXPECT_EQ(keys_of(analysis),
            (std::vector<std::string>{"probe", "channel_stats", "loudness", "authenticity",
                                      "authenticity_status", "lfe", "sync", "report"}));
  const auto plain = json::Json::parse(json::to_string(analysis));
  for (const char* key : {"channel_stats", "loudness", "authenticity", "lfe", "sync", "report"})
    EXPECT_TRUE(plain[key].is_null()) << key;
  EXPECT_EQ(plain["authenticity_status"], "not_requested");

  analysis.authenticity_status = AuthenticityStatus::failed;
  analysis.authenticity_error = "failed to fill whole buffer";
  EXPECT_EQ(keys_of(analysis),
            (std::vector<std::string>{"probe", "channel_stats", "loudness", "authenticity",
                                      "authenticity_status", "authenticity_error", "lfe", "sync",
                                      "report"}));
  // Searches the raw text, which also fixes that the error comes straight after the status and
  // that no white space is written between them.
  EXPECT_NE(
      json::to_string(analysis).find(
          R"("authenticity_status":"failed","authenticity_error":"failed to fill whole buffer")"),
      std::string::npos);

  // The expected words carry their quotation marks because a status serialises to a complete JSON
  // string, not to a bare word.
  const std::pair<AuthenticityStatus, const char*> words[] = {
      {AuthenticityStatus::not_requested, "\"not_requested\""},
      {AuthenticityStatus::failed, "\"failed\""},
      {AuthenticityStatus::not_measured, "\"not_measured\""},
      {AuthenticityStatus::measured, "\"measured\""},
  };
  for (const auto& [status, word] : words)
    EXPECT_EQ(json::to_string(status), word);
}

// auth_input turns the status, the error text and the optional report into one variant for the
// checks. Each step below changes one field and looks at which alternative comes out.
TEST(AnalysisAuthInput, ViewsTheStatusWithItsRecord) {
  Analysis analysis;
  EXPECT_TRUE(std::holds_alternative<check::AuthNotRequested>(analysis.auth_input()));

  analysis.authenticity_status = AuthenticityStatus::failed;
  ASSERT_TRUE(std::holds_alternative<check::AuthFailed>(analysis.auth_input()));
  // A failed status without a stored error still counts as failed and yields an empty message.
  EXPECT_EQ(std::get<check::AuthFailed>(analysis.auth_input()).message, "");
  analysis.authenticity_error = "boom";
  EXPECT_EQ(std::get<check::AuthFailed>(analysis.auth_input()).message, "boom");

  analysis.authenticity_status = AuthenticityStatus::not_measured;
  EXPECT_TRUE(std::holds_alternative<check::AuthNotMeasured>(analysis.auth_input()));

  // Measured without a report cannot be shown as measured.
  analysis.authenticity_status = AuthenticityStatus::measured;
  EXPECT_TRUE(std::holds_alternative<check::AuthNotMeasured>(analysis.auth_input()));
  analysis.authenticity = authenticity::AuthenticityReport{.score = 71};
  const auto view = analysis.auth_input();
  ASSERT_TRUE(std::holds_alternative<check::AuthMeasured>(view));
  // Comparing addresses shows that the view refers to the record's own report and holds no copy,
  // so the Analysis must outlive the view and its report must not be replaced meanwhile.
  EXPECT_EQ(&std::get<check::AuthMeasured>(view).report.get(), &*analysis.authenticity);
}

// ---- analyze ----

TEST(AnalysisAnalyze, ChoosesTheKindBeforeAnyPass) {
  const test::TempDir temp;
  const auto iamf_path = temp.write("X.MP4", iamf_mp4());
  const auto mp4_path = temp.write("X.M4A", aac_mp4());
  // Both files are MP4 containers with upper-case extensions, and is_iamf_path has to tell them
  // apart. If it gave one answer for both, the two cases below would exercise the same branch.
  ASSERT_TRUE(iamf::is_iamf_path(iamf_path));
  ASSERT_FALSE(iamf::is_iamf_path(mp4_path));

  struct Case {
    std::filesystem::path path;
    probe::ProbeContainer container;
  };
  for (const Case& c :
       {Case{iamf_path, probe::ProbeContainer::iamf}, Case{mp4_path, probe::ProbeContainer::mp4}}) {
    SCOPED_TRACE(c.path.filename().string());
    Analysis analysis;
    // Measuring and authenticity are both asked for, yet no pass runs for these containers:
    // nothing is printed and the status stays not_requested, not failed or not_measured.
    const std::string printed =
        stderr_of([&] { analysis = analyze_ok(c.path, &music_spec(), true, true); });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(analysis.probe.container, c.container);
    EXPECT_FALSE(analysis.channel_stats || analysis.loudness || analysis.lfe || analysis.sync);
    EXPECT_EQ(analysis.authenticity_status, AuthenticityStatus::not_requested);
    ASSERT_TRUE(analysis.report.has_value());
    // A report is still made because a spec was given. It must equal a direct run of the checks
    // with every measurement absent and no stereo reference, labelled with the file name without
    // its folder.
    EXPECT_EQ(*analysis.report,
              check::run(music_spec(), analysis.probe, std::nullopt, check::AuthNotRequested{},
                         std::nullopt, std::nullopt, c.path.filename().string(),
                         check::DamfPresence::absent, check::SyncNoReference{}));
  }

  // Any other extension is read as WAVE.
  const auto odd = write_plain(temp, "take.bin", {bursts(0.5, 1), bursts(0.5, 2)});
  // The loudness result proves that the fallback to WAVE goes beyond the probe: the audio of a
  // file named .bin is measured too.
  const auto analysis = analyze_ok(odd, nullptr, true, false);
  EXPECT_EQ(analysis.probe.container, probe::ProbeContainer::wav);
  EXPECT_TRUE(analysis.loudness.has_value());
}

// Covers a WAVE file without ADM chunks, first with measuring and no spec, then with a spec and
// authenticity but no measuring. Channel statistics and the LFE pass stay absent even though
// measuring was requested.
TEST(AnalysisAnalyze, PlainWaveGetsLoudnessOnly) {
  const test::TempDir temp;
  const auto path = write_plain(temp, "stereo.wav", {bursts(1, 1), bursts(1, 2)});
  Analysis analysis;
  const std::string printed = stderr_of([&] { analysis = analyze_ok(path, nullptr, true, false); });
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(analysis.channel_stats.has_value());
  EXPECT_FALSE(analysis.lfe.has_value());
  ASSERT_TRUE(analysis.loudness.has_value());
  const auto wav = wav::open(path);
  ASSERT_TRUE(wav.has_value());
  // The expected loudness comes from calling the measurement directly on the same file, so the
  // test checks that analyze passes the result through unaltered and does not depend on particular
  // levels.
  const auto expected = loudness::measure_auto(path, *wav);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(json::to_string(*analysis.loudness), json::to_string(*expected));
  EXPECT_FALSE(analysis.report.has_value());  // no spec
  EXPECT_FALSE(analysis.sync.has_value());
  EXPECT_EQ(analysis.authenticity_status, AuthenticityStatus::not_requested);
  EXPECT_FALSE(json::Json::parse(json::to_string(analysis)).contains("authenticity_error"));

  // A stereo file has no height layer: the detector gives no result.
  const auto checked = analyze_ok(path, &music_spec(), false, true);
  // Authenticity was requested and ran without error, so the status is not_measured: distinct from
  // not_requested, which means nobody asked, and from failed, which would bring an
  // authenticity_error key.
  EXPECT_EQ(checked.authenticity_status, AuthenticityStatus::not_measured);
  EXPECT_FALSE(checked.authenticity.has_value());
  EXPECT_FALSE(checked.loudness.has_value());
  EXPECT_TRUE(checked.report.has_value());
  EXPECT_FALSE(json::Json::parse(json::to_string(checked)).contains("authenticity_error"));
}

TEST(AnalysisAnalyze, MeasuresTheSingleLfeBedChannel) {
  // The LFE label in lower case on track 4 is source channel 3.
  const test::TempDir temp;
  // 24000 frames at 48 kHz last 0.5 s, which is 25 whole cycles of the 50 Hz tone. The other three
  // channels are silent, so a pass that picked the wrong channel could not report a peak near -20
  // dBFS.
  const std::vector<double> quiet(24000, 0.0);
  const auto path = write_adm(temp, "lfe.wav", {"M+030", "M-030", "M+000", "lfe"},
                              {quiet, quiet, quiet, test::sine(50, -20, 48000, 24000)});
  Analysis analysis;
  const std::string printed =
      stderr_of([&] { analysis = analyze_ok(path, &music_spec(), true, false); });
  EXPECT_EQ(printed, "");
  ASSERT_TRUE(analysis.lfe.has_value());
  // The index counts from zero, so the fourth track is 3.
  EXPECT_EQ(analysis.lfe->channel_index, 3U);
  ASSERT_TRUE(analysis.lfe->peak_dbfs.has_value());
  EXPECT_NEAR(*analysis.lfe->peak_dbfs, -20, 0.01);
  ASSERT_TRUE(analysis.channel_stats.has_value());
  EXPECT_EQ(analysis.channel_stats->peak_db.size(), 4U);
  EXPECT_TRUE(analysis.loudness.has_value());
  EXPECT_TRUE(analysis.report.has_value());
}

// With two LFE channels there is no single one to measure, so that pass is left out with a warning
// while the channel statistics, the loudness and the report are still produced. The labels LFE1
// and RoomCentricLFE both count as LFE.
TEST(AnalysisAnalyze, SkipsTheLfePassWithTwoLfeChannels) {
  const test::TempDir temp;
  const auto noise = bursts(0.5, 3);
  const auto path = write_adm(temp, "two.wav", {"M+030", "M-030", "LFE1", "RoomCentricLFE"},
                              {noise, noise, noise, noise});
  Analysis analysis;
  const std::string printed =
      stderr_of([&] { analysis = analyze_ok(path, &music_spec(), true, false); });
  EXPECT_EQ(printed,
            "warning: 2 LFE channels in bed - skipping LFE band-limit (routing row will flag the "
            "count)\n");
  EXPECT_FALSE(analysis.lfe.has_value());
  EXPECT_TRUE(analysis.channel_stats.has_value());
  EXPECT_TRUE(analysis.loudness.has_value());
  EXPECT_TRUE(analysis.report.has_value());
}

TEST(AnalysisAnalyze, FailedPassesWarnAndLeaveTheirFallbacks) {
  // The data chunk claims far more frames than the file holds: every pass that reads the audio
  // fails after the file was opened.
  const test::TempDir temp;
  // 12 channels of 10 frames are 120 samples, or 360 bytes at 3 bytes each. The declared 36000
  // bytes stand for 1000 such frames, so the header is consistent in itself and the shortfall
  // shows only when the audio is read.
  test::Bytes samples = test::encode_samples(SampleFormat::int24, std::vector<double>(12 * 10));
  const auto path = temp.write(
      "short.wav", test::WaveBuilder()
                       .fmt(test::fmt_plain(1, 12, 48000, 24))
                       .chunk(test::Chunk{.id = "data", .payload = samples, .declared_size = 36000})
                       .bytes());

  Analysis analysis;
  const std::string printed =
      stderr_of([&] { analysis = analyze_ok(path, &music_spec(), true, true); });
  // The order is fixed: loudness first, then authenticity. There is no line about channel
  // statistics or LFE because the file has no ADM chunks and those passes are not started.
  EXPECT_EQ(printed,
            "warning: loudness measurement failed: failed to fill whole buffer\n"
            "warning: authenticity analysis failed: failed to fill whole buffer\n");
  ASSERT_TRUE(analysis.loudness.has_value());
  // A failed loudness pass leaves a record, not an absent value: the numbers are null, the lists
  // empty, the basis is unavailable and the reason is kept, so a reader can tell a failure from a
  // measurement that was not requested.
  EXPECT_EQ(json::to_string(*analysis.loudness),
            R"({"integrated_lufs":null,"loudness_range_lu":null,"true_peak_dbtp":null,)"
            R"("sample_peak_dbfs":null,"true_peak_per_channel_dbtp":[],"excluded_channels":[],)"
            R"("basis":"unavailable","basis_error":"loudness measurement failed: failed to fill )"
            R"(whole buffer","rendered_true_peak_per_channel_dbtp":[]})");
  // Authenticity handles failure differently from loudness: the report stays absent, and the
  // status and error text carry the outcome. The stored text lacks the prefix that the printed
  // warning has.
  EXPECT_EQ(analysis.authenticity_status, AuthenticityStatus::failed);
  EXPECT_EQ(analysis.authenticity_error, "failed to fill whole buffer");
  EXPECT_FALSE(analysis.authenticity.has_value());
  EXPECT_TRUE(analysis.report.has_value());
}

TEST(AnalysisAnalyze, AFileOfMoreChannelsThanItsDataHoldsGetsNoPass) {
  // An ADM master whose fmt states 1024 channels over 48 bytes of audio: the probe takes it, but
  // no pass runs, so nothing is made for its channels; each pass fails with the refusal.
  const test::TempDir temp;
  test::AxmlBuilder doc;
  // Four labels are enough to make the file an ADM master with one LFE channel, so that the
  // channel statistics and the LFE pass are due as well and all four warnings can be expected.
  for (const char* label : {"M+030", "M-030", "M+000", "LFE1"})
    doc.bed(label);
  const std::string axml = doc.text();
  const auto path = temp.write("wide.wav", test::WaveBuilder()
                                               .fmt(test::fmt_plain(1, 1024, 48000, 24))
                                               .chunk("chna", doc.chna().bytes())
                                               .chunk("axml", test::Bytes(axml.begin(), axml.end()))
                                               .data(test::Bytes(48, 0))
                                               .bytes());
  // One frame would need 1024 × 3 = 3072 bytes and the data chunk holds 48, so not even a single
  // frame is present.
  const std::string refusal =
      "the file holds 48 bytes of audio data, not one whole frame of 1024 channels × 3 bytes "
      "(3072)";
  // The counter runs on across the whole process, so the value before the call is kept and
  // compared; an absolute expectation would depend on which tests ran earlier.
  const std::uint64_t read_before = wav::pcm_bytes_read();
  Analysis analysis;
  const std::string printed =
      stderr_of([&] { analysis = analyze_ok(path, &music_spec(), true, true); });
  // The four passes report in a fixed order: channels, LFE, loudness, authenticity. Each repeats
  // the same refusal after its own prefix.
  EXPECT_EQ(printed, "warning: channel analysis failed: " + refusal +
                         "\nwarning: LFE band-limit analysis failed: " + refusal +
                         "\nwarning: loudness measurement failed: " + refusal +
                         "\nwarning: authenticity analysis failed: " + refusal + "\n");
  // An unchanged counter proves that the refusal came before any audio was read, not after a read
  // that fell short.
  EXPECT_EQ(wav::pcm_bytes_read(), read_before);
  EXPECT_EQ(analysis.probe.channels, 1024);
  EXPECT_FALSE(analysis.channel_stats.has_value());
  EXPECT_FALSE(analysis.lfe.has_value());
  ASSERT_TRUE(analysis.loudness.has_value());
  EXPECT_EQ(analysis.loudness->basis, loudness::Basis::unavailable);
  // The loudness reason is stored with its prefix, while the authenticity error below is the bare
  // refusal. Code that shows these texts must not add the loudness prefix a second time.
  EXPECT_EQ(analysis.loudness->basis_error, "loudness measurement failed: " + refusal);
  EXPECT_TRUE(analysis.loudness->true_peak_per_channel_dbtp.empty());
  EXPECT_EQ(analysis.authenticity_status, AuthenticityStatus::failed);
  EXPECT_EQ(analysis.authenticity_error, refusal);
  EXPECT_TRUE(analysis.report.has_value());
}

// A 32-bit float ADM master whose bed channels carry these speaker labels and samples.
std::filesystem::path float_bed_master(const test::TempDir& temp,
                                       const std::vector<const char*>& labels,
                                       const Channels& channels) {
  // The channel count of the file is the number of labels here, so `labels` and `channels` must
  // have the same size. The file name is fixed: a second call in the same temporary folder would
  // write to the same path.
  test::AxmlBuilder doc;
  for (const char* label : labels)
    doc.bed(label);
  return temp.write("master.wav", test::adm_master(doc.text(), doc.chna(), SampleFormat::float32,
                                                   static_cast<std::uint16_t>(labels.size()),
                                                   test::interleave(channels))
                                      .bytes());
}

// The stored reason and the warning keep every layer of the failure, down to its cause.
TEST(AnalysisAnalyze, AFailedLoudnessKeepsTheWholeErrorChain) {
  // Two finite samples near the float limit on the channels of one speaker: their render is not
  // finite, while the source PCM is.
  const test::TempDir temp;
  Channels channels(6, bursts(0.5, 5));
  // The largest 32-bit float is about 3.4e38, so 3e38 can be stored on its own, but the sum of two
  // such samples, 6e38, cannot. Channels 0 and 1 both carry the label M+030 and therefore meet in
  // one speaker.
  channels[0][100] = 3e38;
  channels[1][100] = 3e38;
  const auto path =
      float_bed_master(temp, {"M+030", "M+030", "M+000", "LFE1", "M+110", "M-110"}, channels);
  Analysis analysis;
  const std::string printed = stderr_of([&] { analysis = analyze_ok(path, nullptr, true, false); });
  EXPECT_EQ(printed, "warning: loudness measurement failed: add frames: nonfinite rendered PCM\n");
  ASSERT_TRUE(analysis.loudness.has_value());
  EXPECT_EQ(analysis.loudness->basis, loudness::Basis::unavailable);
  EXPECT_EQ(analysis.loudness->basis_error,
            "loudness measurement failed: add frames: nonfinite rendered PCM");
  // Nothing in the source is non-finite, so there is no position to report; the overflow arises in
  // the render alone.
  EXPECT_FALSE(analysis.loudness->non_finite_samples.has_value());
}

// A render that meets a non-finite sample keeps its error as the reason no render basis was
// available, and the source PCM says where the sample lies.
TEST(AnalysisAnalyze, ANonFiniteMasterKeepsTheRenderErrorAndWhereTheSampleLies) {
  const test::TempDir temp;
  Channels channels(6, bursts(0.5, 5));
  // One infinite sample on channel 1 is already in the source, unlike the overflow of the previous
  // test, which the render itself produced.
  channels[1][100] = std::numeric_limits<double>::infinity();
  const auto path =
      float_bed_master(temp, {"M+030", "M-030", "M+000", "LFE1", "M+110", "M-110"}, channels);
  Analysis analysis;
  const std::string printed = stderr_of([&] { analysis = analyze_ok(path, nullptr, true, false); });
  // No warning is expected: the measurement returns a record with an unavailable basis instead of
  // failing. For the same reason basis_error has no "loudness measurement failed" prefix here.
  EXPECT_EQ(printed, "");
  ASSERT_TRUE(analysis.loudness.has_value());
  EXPECT_EQ(analysis.loudness->basis, loudness::Basis::unavailable);
  EXPECT_EQ(analysis.loudness->basis_error, "add frames: nonfinite rendered PCM");
  ASSERT_TRUE(analysis.loudness->non_finite_samples.has_value());
  EXPECT_EQ(analysis.loudness->non_finite_samples->first_channel, 1);
}

// Neither file is written, so the probe fails. That error must come back as analyze's own error,
// with no prefix and no partly filled record.
TEST(AnalysisAnalyze, ReturnsTheProbeErrorUnchanged) {
  const test::TempDir temp;
  for (const char* name : {"missing.wav", "missing.m4a"}) {
    SCOPED_TRACE(name);
    const auto path = temp / name;
    const auto analysis = analyze(path, &music_spec(), true, true, check::DamfPresence::absent);
    ASSERT_FALSE(analysis.has_value());
    // Follows the same rule as analyze, choosing the probe by the extension, so the errors of the
    // two paths can be compared as equal.
    const auto probed =
        std::string_view(name).ends_with(".wav") ? probe::probe_wav(path) : probe::probe_mp4(path);
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(analysis.error(), probed.error());
  }
}

// ---- analyze_with_stereo ----

TEST(AnalysisAnalyzeWithStereo, StoresTheSyncAndRebuildsTheReport) {
  const test::TempDir temp;
  // Master and reference are written from the same samples, so the right offset is exactly 0 ms.
  // The changing burst levels give the comparison something to lock on to.
  const Channels content = {bursts(4, 1), bursts(4, 2)};
  const auto master = write_adm(temp, "adm.wav", {"M+030", "M-030"}, content);
  const auto reference = write_plain(temp, "reference.wav", content);

  // Without a spec the sync is kept and no report is made.
  Analysis bare;
  EXPECT_EQ(stderr_of([&] {
              // Should this fail, only the lambda is left and `bare` keeps its defaults; the check
              // for a sync value after the capture then stops the test.
              auto analysis = analyze_with_stereo(master, nullptr, false, false,
                                                  check::DamfPresence::absent, reference);
              ASSERT_TRUE(analysis.has_value());
              bare = *analysis;
            }),
            "");
  ASSERT_TRUE(bare.sync.has_value());
  EXPECT_EQ(bare.sync->offset_ms, 0);
  EXPECT_FALSE(bare.report.has_value());

  auto checked = analyze_with_stereo(master, &music_spec(), true, false,
                                     check::DamfPresence::present, reference);
  ASSERT_TRUE(checked.has_value());
  ASSERT_TRUE(checked->sync.has_value());
  ASSERT_TRUE(checked->report.has_value());
  // The expected report is built from the record's own measurements plus the sync. It would differ
  // if the report had been made before the comparison and not rebuilt, or if the DAMF presence had
  // been lost on the way.
  EXPECT_EQ(*checked->report,
            check::run(music_spec(), checked->probe, checked->loudness, checked->auth_input(),
                       checked->lfe, checked->channel_stats, "adm.wav",
                       check::DamfPresence::present, check::SyncMeasured{*checked->sync}));

  // Without a reference it is exactly `analyze`.
  auto alone = analyze_with_stereo(master, &music_spec(), true, false, check::DamfPresence::present,
                                   std::nullopt);
  auto plain = analyze(master, &music_spec(), true, false, check::DamfPresence::present);
  ASSERT_TRUE(alone && plain);
  EXPECT_EQ(json::to_string(*alone), json::to_string(*plain));
}

// A comparison that cannot be made does not fail the analysis: one warning is printed, the sync
// stays absent, and the report is built with SyncFailed, so the checks know that a reference was
// given.
TEST(AnalysisAnalyzeWithStereo, WarnsAndCountsAFailedComparison) {
  const test::TempDir temp;
  const Channels content = {bursts(1, 1), bursts(1, 2)};
  const auto master = write_adm(temp, "adm.wav", {"M+030", "M-030"}, content);
  const auto plain = write_plain(temp, "plain.wav", content);
  // The mixed-case extension shows that the choice of container ignores case on this path as well.
  const auto mp4_path = temp.write("deliverable.Mp4", aac_mp4());
  const auto reference = write_plain(temp, "reference.wav", content);
  const auto missing = temp / "missing.wav";
  // The text for a missing file is taken from wav::open itself, so the expected warning holds
  // whatever wording the system uses.
  const auto missing_open = wav::open(missing);
  ASSERT_FALSE(missing_open.has_value());

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::filesystem::path reference;
    std::string warning;
  };
  const Case cases[] = {
      {"MP4", mp4_path, reference,
       "warning: --stereo-ref is not supported for MP4 (no PCM pass)\n"},
      {"no render plan", plain, reference,
       "warning: stereo comparison failed: no ADM render plan available\n"},
      {"reference missing", master, missing,
       "warning: stereo comparison failed: " + missing_open.error().text() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Analysis> analysis;
    EXPECT_EQ(stderr_of([&] {
                auto result = analyze_with_stereo(c.path, &music_spec(), false, false,
                                                  check::DamfPresence::absent, c.reference);
                if (result) analysis = std::move(*result);
              }),
              c.warning);
    ASSERT_TRUE(analysis.has_value());
    EXPECT_FALSE(analysis->sync.has_value());
    ASSERT_TRUE(analysis->report.has_value());
    // Built with SyncFailed, not SyncNoReference: a failed comparison and one that nobody
    // requested are different inputs to the checks.
    EXPECT_EQ(*analysis->report,
              check::run(music_spec(), analysis->probe, analysis->loudness, analysis->auth_input(),
                         analysis->lfe, analysis->channel_stats, c.path.filename().string(),
                         check::DamfPresence::absent, check::SyncFailed{}));
  }
}

// Compares how much audio is read in three runs on one master: measuring alone, measuring with a
// reference, and a reference without measuring. When the loudness pass has already found the
// non-finite samples, the comparison must reuse that finding.
TEST(AnalysisMeasureFile, AMastersNonFiniteSamplesTheLoudnessPassFoundAreNotReadForAgain) {
  const test::TempDir temp;
  Channels channels(2, bursts(1, 5));
  // With 48000 frames per second the NaN lies at 0.5 s on channel 1 and the infinity at 0.75 s on
  // channel 0. First therefore means earliest in time, not lowest channel, and the expected answer
  // is channel 1 at 0.5 s with a count of 2.
  channels[1][24000] = std::numeric_limits<double>::quiet_NaN();
  channels[0][36000] = std::numeric_limits<double>::infinity();
  const auto master = float_bed_master(temp, {"M+030", "M-030"}, channels);
  const auto reference = write_plain(temp, "reference.wav", {bursts(1, 1), bursts(1, 2)});
  // Gives the bytes of audio read by one call together with its result. Each call takes its own
  // difference of the running counter, so earlier calls do not matter.
  const auto pcm_read_by = [&](bool measure, const std::optional<std::filesystem::path>& ref) {
    const std::uint64_t before = wav::pcm_bytes_read();
    std::optional<Measured> measured;
    // The captured text is dropped; the capture keeps expected warnings out of the test log. A
    // failed ASSERT inside leaves `measured` empty, which the check after the three calls catches.
    stderr_of([&] {
      auto result = measure_file(master, measure, false, ref);
      ASSERT_TRUE(result.has_value()) << result.error().text();
      measured = std::move(*result);
    });
    return std::pair(wav::pcm_bytes_read() - before, measured);
  };
  const auto [alone_bytes, alone] = pcm_read_by(true, std::nullopt);
  const auto [measured_bytes, measured] = pcm_read_by(true, reference);
  const auto [unmeasured_bytes, unmeasured] = pcm_read_by(false, reference);
  ASSERT_TRUE(alone && measured && unmeasured);
  // Without measuring the comparison reads the master itself; with it, nothing more is read.
  EXPECT_GT(unmeasured_bytes, 0U);
  // Equal byte counts mean that neither the master nor the reference was read for the comparison
  // once the bad samples were known.
  EXPECT_EQ(measured_bytes, alone_bytes);
  const sync::NonFiniteInput want{.in_reference = false,
                                  .samples = {.count = 2, .first_channel = 1, .first_secs = 0.5}};
  // Both routes must describe the samples alike, whether the finding came from the loudness pass
  // or from the comparison's own reading of the master. The pointers are valid because all three
  // results were checked above.
  for (const Measured* m : {&*measured, &*unmeasured}) {
    EXPECT_EQ(m->sync, SyncOutcome::non_finite_samples);
    ASSERT_TRUE(m->sync_non_finite.has_value());
    EXPECT_EQ(m->sync_non_finite->in_reference, want.in_reference);
    EXPECT_EQ(m->sync_non_finite->samples, want.samples);
  }
}

// An IAMF file given a reference gets a warning and nothing else changes: its report equals the
// one made without a reference. The MP4 case above differs, since its report counts the comparison
// as failed.
TEST(AnalysisAnalyzeWithStereo, LeavesAnIamfFileAsAnalyzeMadeIt) {
  const test::TempDir temp;
  const auto path = temp.write("immersive.iamf.mp4", iamf_mp4());
  const auto reference = write_plain(temp, "reference.wav", {bursts(1, 1), bursts(1, 2)});
  std::optional<Analysis> analysis;
  EXPECT_EQ(stderr_of([&] {
              auto result = analyze_with_stereo(path, &music_spec(), true, true,
                                                check::DamfPresence::absent, reference);
              if (result) analysis = std::move(*result);
            }),
            "warning: --stereo-ref is not supported for IAMF (no PCM pass)\n");
  ASSERT_TRUE(analysis.has_value());
  EXPECT_FALSE(analysis->sync.has_value());
  const auto plain = analyze_ok(path, &music_spec(), true, true);
  EXPECT_EQ(analysis->report, plain.report);
}

// ---- refine_file_size_note ----

// Noise on every channel, `secs` long, a different seed per channel.
Channels noise_channels(std::size_t count, double secs) {
  // The seeds depend on the channel number alone, so two calls with the same arguments give the
  // same samples, and no two channels of one file are alike.
  Channels channels;
  for (std::size_t c = 0; c < count; ++c) {
    test::Noise noise(100 + c);
    channels.push_back(noise.samples(static_cast<std::size_t>(secs * 48000), -18));
  }
  return channels;
}

// ---- One file in every form of WAVE ----

// The fmt and the chunks of one file, then its data, in `form` (see test::wave_in_form).
test::Bytes in_form(std::string_view form, const test::Fmt& fmt,
                    const std::vector<test::Chunk>& chunks, const test::Bytes& samples) {
  // The fmt chunk comes first and the given chunks follow in their order. The frame count is the
  // data size divided by the frame size: 288000 bytes of 24-bit stereo, at 6 bytes a frame, are
  // 48000 frames. Samples must fill whole frames, as the division drops a remainder.
  std::vector<test::Chunk> before{{.id = "fmt ", .payload = fmt.payload()}};
  before.insert(before.end(), chunks.begin(), chunks.end());
  return test::wave_in_form(form, before, samples, samples.size() / fmt.block_align).bytes();
}

// The analysis as JSON, its path and file name replaced by one text, its format text and form
// and (with `other_size`) its file size left out: what one audio file must share with its twin in
// another form.
std::string twin_json(const Analysis& analysis, bool other_size) {
  json::Json parsed = json::Json::parse(json::to_string(analysis));
  // The format text and the form name the container and so must differ between twins; they are
  // blanked here, and expect_twins compares the format text separately.
  parsed["probe"]["format"] = "";
  parsed["probe"]["form"] = "";
  if (other_size) parsed["probe"]["file_bytes"] = 0;
  std::string text = parsed.dump();
  const std::filesystem::path path(analysis.probe.path);
  // The full path is replaced before the file name. The other way round, the path would lose its
  // last part, no longer be found, and leave its folder in the text.
  for (const std::string& name : {path.string(), path.filename().string()}) {
    // The search resumes at the start of the text just inserted, so it ends only if the name does
    // not occur within PATH itself; the names used here carry an extension and cannot.
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at))
      text.replace(at, name.size(), "PATH");
  }
  return text;
}

// Analyses `twin` and `file` and compares them: the same record but for the path, the format
// text and the size, and the format text each form names. Gives the file's record.
Analysis expect_twins(const std::filesystem::path& twin, const std::filesystem::path& file,
                      const char* twin_format, const char* format, bool other_size) {
  const Analysis a = analyze_ok(twin, &music_spec(), true, true);
  const Analysis b = analyze_ok(file, &music_spec(), true, true);
  EXPECT_EQ(a.probe.format, twin_format);
  EXPECT_EQ(b.probe.format, format);
  // Compares whole records as text, so a field added to the JSON later is covered without a change
  // here, unless it legitimately depends on the container; such a field has to be blanked in
  // twin_json.
  EXPECT_EQ(twin_json(b, other_size), twin_json(a, other_size));
  // Guards against an empty agreement: two files on which no pass had run would also compare
  // equal.
  EXPECT_TRUE(b.loudness.has_value());
  return b;
}

// The chunks of an ADM master before its data: a 5.1 bed and two moving objects, with bext and
// dbmd beside chna and axml. Its data is 8 channels.
std::vector<test::Chunk> adm_master_chunks() {
  test::AxmlBuilder doc;
  for (const char* label : {"M+030", "M-030", "M+000", "LFE1", "M+110", "M-110"})
    doc.bed(label);
  // Each object has two blocks of 0.5 s, which cover the one second of audio the callers supply.
  // The first object goes from (-1, 1, 0) to (0.5, -1, 1) and the second from (0, 1, 0) to (0.5,
  // 0, 1).
  for (int o = 0; o < 2; ++o) {
    test::AxmlBlock from;
    from.rtime = "00:00:00.00000";
    from.duration = "00:00:00.50000";
    from.position = {{-1.0F + static_cast<float>(o), 1.0F, 0.0F}};
    // Copies the first block to keep its duration; only the start and the position are changed.
    test::AxmlBlock to = from;
    to.rtime = "00:00:00.50000";
    to.position = {{0.5F, -1.0F + static_cast<float>(o), 1.0F}};
    doc.object(fmt::format("Object {}", o + 1), {from, to});
  }
  const std::string axml = doc.text();
  test::Segment10 seg10;
  // One entry for each of the 8 tracks, six of the bed and two objects. The binaural values run 0,
  // 1, 2, 3 and repeat, so neighbouring tracks differ and a shifted reading would show.
  for (int c = 0; c < 8; ++c) {
    seg10.bypass.push_back(0);
    seg10.binaural.push_back(static_cast<std::uint8_t>(c % 4));
  }
  return {{.id = "bext", .payload = test::bext_payload(48000 * 10)},
          {.id = "chna", .payload = doc.chna().bytes()},
          {.id = "axml", .payload = test::Bytes(axml.begin(), axml.end())},
          {.id = "dbmd",
           .payload = test::DbmdBuilder()
                          .segment(7, test::dbmd_segment7(0x14, 24))
                          .segment(10, test::dbmd_segment10(seg10))
                          .end()
                          .bytes()}};
}

// Writes the same chunks and samples in two containers at a time and demands equal records. W64 is
// held against RIFF, and BW64 against RF64, because those pairs differ in nothing but the
// container.
TEST(AnalysisAnalyze, EveryFormOfAFileAnalysesAsItsRiffTwin) {
  const test::TempDir temp;
  const auto int24 = [](const Channels& channels) {
    return test::encode_samples(SampleFormat::int24, test::interleave(channels));
  };
  const std::vector<test::Chunk> adm_chunks = adm_master_chunks();
  struct Case {
    const char* name;
    test::Fmt fmt;
    std::vector<test::Chunk> chunks;
    test::Bytes samples;
  };
  const Case cases[] = {
      {"stereo",
       test::fmt_extensible(1, 2, 48000, 24, 0x3),
       {},
       int24({bursts(1, 1), bursts(1, 2)})},
      {"12 channels",
       test::fmt_extensible(1, 12, 48000, 24, 0x2D63F),
       {},
       int24(noise_channels(12, 1))},
      {"ADM master with objects", test::fmt_plain(1, 8, 48000, 24), adm_chunks,
       int24(noise_channels(8, 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto write = [&](std::string_view form, const char* name) {
      return temp.write(name, in_form(form, c.fmt, c.chunks, c.samples));
    };
    {
      SCOPED_TRACE("W64");
      // The file size is left out of this comparison, since the same content takes a different
      // number of bytes in Wave64 than in RIFF.
      const Analysis w64 = expect_twins(write("RIFF", "Song.wav"), write("W64", "Song.w64"),
                                        "WAV PCM 24-bit", "W64 PCM 24-bit", true);
      // The ADM chunks were found and read, not merely missed alike.
      EXPECT_EQ(w64.probe.objects.size(), c.chunks.empty() ? 0u : 2u);
      EXPECT_EQ(w64.probe.dbmd.has_value(), !c.chunks.empty());
    }
    {
      SCOPED_TRACE("BW64");
      // Song.wav is written again, now as RF64; the RIFF file of that name is no longer needed.
      // Here the sizes must agree too, so they stay in the comparison.
      expect_twins(write("RF64", "Song.wav"), write("BW64", "Song.bwf"), "RF64 PCM 24-bit",
                   "BW64 PCM 24-bit", false);
    }
  }
}

// As users make them: FFmpeg copies a WAVE file into Wave64 (`-c copy out.w64`) and into RF64
// (`-rf64 always`), and a BW64 file is that RF64 file with "BW64" as its first four bytes.
TEST(AnalysisAnalyze, FfmpegWave64AndBw64FilesAnalyseAsTheirTwins) {
  // A missing ffmpeg fails this test rather than skipping it, so a machine without the tool cannot
  // report success.
  ASSERT_FALSE(test::find_on_path("ffmpeg").empty())
      << "ffmpeg is not on PATH (scripts/install installs it)";
  const test::TempDir temp;
  const auto copy = [&](const std::filesystem::path& in, const std::string& out,
                        const std::vector<std::string>& options) {
    EXPECT_EQ(test::ffmpeg_copy(in, temp / out, options), 0);
    return temp / out;
  };
  struct Case {
    const char* name;
    test::Fmt fmt;
    Channels channels;
  };
  const Case cases[] = {
      {"stereo", test::fmt_extensible(1, 2, 48000, 24, 0x3), {bursts(1, 1), bursts(1, 2)}},
      {"12 channels", test::fmt_extensible(1, 12, 48000, 24, 0x2D63F), noise_channels(12, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = temp.write(
        "in.wav", in_form("RIFF", c.fmt, {},
                          test::encode_samples(SampleFormat::int24, test::interleave(c.channels))));
    // Even the RIFF twin is a copy made by ffmpeg, not the source itself, so both sides of each
    // comparison were written by the same program.
    const auto wav = copy(source, "Song.wav", {});
    const auto w64 = copy(source, "Song.w64", {});
    const auto rf64 = copy(source, "Song-rf64.wav", {"-rf64", "always"});
    // Starts as a second, identical RF64 copy under its own name because the next step rewrites
    // the file in place, and the untouched RF64 copy is still needed as its twin.
    const auto bw64 = copy(source, "Song-bw64.wav", {"-rf64", "always"});
    test::rewrite_as_bw64(bw64);
    {
      SCOPED_TRACE("W64");
      expect_twins(wav, w64, "WAV PCM 24-bit", "W64 PCM 24-bit", true);
    }
    {
      SCOPED_TRACE("BW64");
      expect_twins(rf64, bw64, "RF64 PCM 24-bit", "BW64 PCM 24-bit", false);
    }
  }
}

// One ADM master in each form, checked against every spec of the catalogue: the container is
// judged by its header, so only the rows about the container itself differ from the RIFF
// master's. BW64 counts as RF64 wherever a spec asks for RF64; Wave64 is neither RIFF nor RF64.
TEST(AnalysisCheckMeasured, EveryFormOfAnAdmMasterGetsTheSameRowsFromEverySpec) {
  // RIFF must stay first: the loops below take the first report as the baseline, and the statuses
  // of each container row are listed in this order.
  const std::vector<std::string> forms = {"RIFF", "RF64", "BW64", "W64"};
  struct ContainerRow {
    std::string spec;
    std::string row;
    std::vector<std::string> statuses;  // in the order of `forms`
  };
  const std::vector<std::string> lpcm_wav = {"Pass", "Pass", "Pass", "Fail"};
  const ContainerRow container_rows[] = {
      {"netflix-film-atmos", "Deliverable format", lpcm_wav},
      {"netflix-branded-dub-atmos", "Deliverable format", lpcm_wav},
      {"netflix-branded-me-atmos", "Deliverable format", lpcm_wav},
      {"netflix-branded-theatrical", "Deliverable format", lpcm_wav},
      {"prime-video-atmos", "RF64 container", {"Skip", "Pass", "Pass", "Fail"}},
  };

  const test::TempDir temp;
  const test::Bytes samples =
      test::encode_samples(SampleFormat::int24, test::interleave(noise_channels(8, 1)));
  // The same name in a folder of each form, so that nothing but the form differs.
  std::vector<std::pair<std::filesystem::path, Measured>> masters;
  for (const std::string& form : forms) {
    const auto path = temp.write(form + "/Song.wav", in_form(form, test::fmt_plain(1, 8, 48000, 24),
                                                             adm_master_chunks(), samples));
    // Each file is measured once, and the result is then checked against every spec.
    // check_measured works from that record, so the catalogue can grow without adding a pass over
    // the audio.
    auto measured = measure_file(path, true, true, std::nullopt);
    ASSERT_TRUE(measured.has_value()) << measured.error().text();
    masters.emplace_back(path, std::move(*measured));
  }
  std::size_t container_rows_met = 0;
  for (const spec::Spec* spec : spec::catalogue()) {
    SCOPED_TRACE(spec->id);
    std::vector<std::vector<verdict::CheckItem>> reports;
    for (const auto& [path, measured] : masters) {
      const Analysis checked = check_measured(measured, path, spec, check::DamfPresence::absent);
      ASSERT_TRUE(checked.report.has_value());
      reports.push_back(checked.report->items);
    }
    const auto& riff_rows = reports.front();
    for (std::size_t i = 0; i < riff_rows.size(); ++i) {
      SCOPED_TRACE(riff_rows[i].name);
      std::vector<std::string> statuses;
      for (const auto& rows : reports) {
        // Must hold before the rows are indexed: the loop runs over the RIFF rows, and a shorter
        // report would be read past its end.
        ASSERT_EQ(rows.size(), riff_rows.size());
        EXPECT_EQ(rows[i].name, riff_rows[i].name);
        statuses.emplace_back(verdict::status_text(rows[i].status));
      }
      const auto container = std::ranges::find_if(container_rows, [&](const ContainerRow& c) {
        return c.spec == spec->id && c.row == riff_rows[i].name;
      });
      if (container != std::end(container_rows)) {
        ++container_rows_met;
        EXPECT_EQ(statuses, container->statuses);
      } else {
        // All forms must have the status of the RIFF master. The expected list repeats the first
        // status once per form, so a failure shows all of them side by side.
        EXPECT_EQ(statuses, std::vector<std::string>(forms.size(), statuses.front()));
      }
    }
  }
  // A listed row that no spec produces would otherwise go unnoticed, for instance after a spec or
  // a row was renamed. A row met twice would break the count as well.
  EXPECT_EQ(container_rows_met, std::size(container_rows));
}

// The note of the File size row is replaced only if the file reaches the limit, statistics exist,
// an object is silent, the planner succeeds and the row is present. Each case but the first takes
// away one of these conditions and expects the rows unchanged.
TEST(AnalysisRefineFileSizeNote, ReplacesTheNoteOnlyWhenAStripPlanHelps) {
  // A copy, so that the smaller limit set below does not reach the shared catalogue entry that
  // other tests read.
  spec::Spec spec = *spec::by_id("sony-music");
  ASSERT_TRUE(spec.max_file_bytes.has_value());
  const std::uint64_t limit = 1'000'000;
  spec.max_file_bytes = limit;
  const probe::QcProbe base{.channels = 3,
                            .sample_rate = 48000,
                            .bits_per_sample = 24,
                            .duration_secs = 10,
                            .file_bytes = limit,
                            .has_chna = true,
                            .has_axml = true,
                            .objects = {{.track_index = 2}, {.track_index = 3}}};
  // Complete silence is minus infinity in decibels, so a merely quiet channel with a finite level
  // does not count.
  const double silent = -std::numeric_limits<double>::infinity();
  const channel_stats::ChannelStats one_silent{.rms_db = {-20, -20, silent},
                                               .peak_db = {-3, -3, silent}};
  const channel_stats::ChannelStats none_silent{.rms_db = {-20, -20, -20}, .peak_db = {-3, -3, -3}};
  // Two rows share the name File size to show that only the first is refined. Its estimate text
  // and fail status also let the test see that the note changes and the status does not.
  const std::vector<verdict::CheckItem> rows = {
      {.name = "Sample rate", .note = "kept"},
      {.name = "File size", .status = verdict::Status::fail, .note = "engine estimate"},
      {.name = "File size", .note = "second row"},
  };
  // Makes a planner with a fixed answer. The counts are captured by value because the returned
  // function is called after this one has ended.
  const auto planned = [](std::size_t removable, std::size_t kept) {
    return [=](const std::filesystem::path&, const probe::QcProbe&,
               const channel_stats::ChannelStats&) -> std::expected<RemovalCounts, Error> {
      return RemovalCounts{.removable = removable, .kept = kept};
    };
  };
  const RemovalPlanner failing =
      [](const std::filesystem::path&, const probe::QcProbe&,
         const channel_stats::ChannelStats&) -> std::expected<RemovalCounts, Error> {
    return std::unexpected(Error("layout fault"));
  };

  auto under = base;
  under.file_bytes = limit - 1;
  const std::vector<verdict::CheckItem> no_size_row = {rows[0]};
  struct Case {
    const char* name;
    probe::QcProbe probe;
    std::optional<channel_stats::ChannelStats> stats;
    std::vector<verdict::CheckItem> items;
    RemovalPlanner planner;
    bool refined;
  };
  const Case cases[] = {
      {"exactly at the limit", base, one_silent, rows, planned(1, 0), true},
      {"one byte under", under, one_silent, rows, planned(1, 0), false},
      {"no statistics", base, std::nullopt, rows, planned(1, 0), false},
      {"no silent object", base, none_silent, rows, planned(1, 0), false},
      {"planner error", base, one_silent, rows, failing, false},
      {"the default planner", base, one_silent, rows, plan_silent_removal, false},
      {"no File size row", base, one_silent, no_size_row, planned(1, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = c.items;
    // Nothing is printed even when the planner fails: the refinement is optional, and the estimate
    // already in the row remains as the answer.
    EXPECT_EQ(stderr_of([&] {
                refine_file_size_note("/m.wav", spec, c.probe, c.stats, items, c.planner);
              }),
              "");
    auto expected = c.items;
    if (c.refined) expected[1].note = check::file_size_note_with_plan(spec, c.probe, 1, 0).value();
    // Compares the complete list, so a change to another row or to a status would be caught along
    // with a wrong note.
    EXPECT_EQ(items, expected);
  }

  // The counts of the plan reach the note.
  auto items = rows;
  // The counts are swapped to 0 removable and 1 kept, which shows that both travel from the plan
  // into the note and in the right order.
  refine_file_size_note("/m.wav", spec, base, one_silent, items, planned(0, 1));
  EXPECT_EQ(items[1].note, check::file_size_note_with_plan(spec, base, 0, 1).value());
  EXPECT_EQ(items[1].status, verdict::Status::fail);
  EXPECT_EQ(items[2].note, "second row");
}

// ---- One read shared by the passes ----

// The record checked against a spec as JSON, and the warning lines printed on the way.
struct Outcome {
  std::string json;
  std::string warnings;
};

// Measures and checks in one step with a chosen reading mode, capturing the warnings of both. A
// measuring error is stored in place of the JSON, behind the prefix "error: ", so two modes can be
// compared even when they fail.
Outcome outcome_of(const std::filesystem::path& path, const spec::Spec* spec, Reading reading) {
  Outcome outcome;
  outcome.warnings = stderr_of([&] {
    auto measured = measure_file(path, true, true, std::nullopt, reading);
    if (!measured) {
      outcome.json = "error: " + measured.error().text();
      return;
    }
    outcome.json =
        json::to_string(check_measured(*measured, path, spec, batch::damf_sibling_for(path)));
  });
  return outcome;
}

// A 5.1.4 bed and two objects that move every second.
std::filesystem::path write_moving_master(const test::TempDir& temp, double secs) {
  test::AxmlBuilder doc;
  for (const char* label :
       {"M+030", "M-030", "M+000", "LFE1", "M+110", "M-110", "U+030", "U-030", "U+110", "U-110"})
    doc.bed(label);
  for (int o = 0; o < 2; ++o) {
    std::vector<test::AxmlBlock> blocks;
    // One block per whole second, any fraction being cut off. The first object moves in x (-1,
    // -0.5, 0 for three seconds) and the second in y (1, 0.5, 0). Beyond five blocks the positions
    // would leave the range -1 to 1.
    for (int b = 0; b < static_cast<int>(secs); ++b) {
      test::AxmlBlock block;
      block.rtime = fmt::format("00:00:{:02}.00000", b);
      block.duration = "00:00:01.00000";
      block.position = {{o == 0 ? -1.0F + 0.5F * static_cast<float>(b) : 0.5F,
                         o == 0 ? 1.0F : 1.0F - 0.5F * static_cast<float>(b), 0.0F}};
      blocks.push_back(std::move(block));
    }
    doc.object(fmt::format("Object {}", o + 1), std::move(blocks));
  }
  const std::string axml = doc.text();
  return temp.write("moving.wav",
                    test::WaveBuilder()
                        .fmt(test::fmt_plain(1, 12, 48000, 24))
                        .chunk("chna", doc.chna().bytes())
                        .chunk("axml", test::Bytes(axml.begin(), axml.end()))
                        .data(test::encode_samples(SampleFormat::int24,
                                                   test::interleave(noise_channels(12, secs))))
                        .bytes());
}

// Counts the bytes of audio read by one measurement. Reading::shared feeds all passes from a
// single read, while Reading::serial lets each pass read the file for itself.
TEST(AnalysisReading, ThePassesReadEachByteOfThePcmOnce) {
  // An ADM master with one LFE channel gets all four passes: channel statistics, LFE band
  // limit, loudness on its render and authenticity on its render.
  const test::TempDir temp;
  const auto path =
      write_adm(temp, "master.wav", {"M+030", "M-030", "M+000", "LFE1", "M+110", "M-110"},
                noise_channels(6, 3.5));
  // 3.5 s at 48 kHz are 168000 frames; with 6 channels of 3 bytes that makes 3024000 bytes. The
  // serial mode reads this four times, 12096000 bytes in all.
  const std::uint64_t data_bytes = 168000ULL * 6 * 3;
  const std::pair<Reading, std::uint64_t> cases[] = {{Reading::shared, 1}, {Reading::serial, 4}};
  for (const auto& [reading, reads] : cases) {
    SCOPED_TRACE(reads);
    const std::uint64_t before = wav::pcm_bytes_read();
    const auto measured = measure_file(path, true, true, std::nullopt, reading);
    ASSERT_TRUE(measured.has_value());
    EXPECT_EQ(wav::pcm_bytes_read() - before, reads * data_bytes);
    // Makes the byte count meaningful: a pass that was skipped would also lower the number of
    // reads.
    EXPECT_TRUE(measured->analysis.channel_stats && measured->analysis.lfe &&
                measured->analysis.loudness && measured->analysis.authenticity);
  }
}

TEST(AnalysisReading, AWideFileQueuesNoMoreThanTheBudgetOfOneRead) {
  // 128 channels: a block of decoded frames is 32 MiB, so four of them in the shared queue and
  // four more in the loudness pass's own would pass the budget many times over. Three blocks
  // of silence, 16-bit.
  const test::TempDir temp;
  // The length is stated in blocks, so the file still spans three of them if the block size
  // changes.
  const std::uint64_t frames = 3 * wav::block_frames;
  const auto path = temp.write(
      "wide.wav", test::WaveBuilder()
                      .fmt(test::fmt_plain(1, 128, 48000, 16))
                      .chunk(test::Chunk{.id = "data", .payload = test::Bytes(frames * 128 * 2, 0)})
                      .bytes());
  // The peak is kept across calls, so it has to be cleared right before the measurement; otherwise
  // the result of an earlier test could be the one that is checked.
  blocks::reset_queued_bytes_peak();
  const auto measured = measure_file(path, true, true, std::nullopt, Reading::shared);
  ASSERT_TRUE(measured.has_value()) << measured.error().text();
  ASSERT_TRUE(measured->analysis.loudness.has_value());
  // Shows that the queues were really used. Without it, a counter that never moved would satisfy
  // the upper bound.
  EXPECT_GT(blocks::queued_bytes_peak(), 0U);
  EXPECT_LE(blocks::queued_bytes_peak(), blocks::queue_budget_bytes);
}

// The serial mode is the baseline. The cases cover a plain file, one and two LFE channels, moving
// objects and data that ends early, so both the results and the warnings of skipped or failed
// passes are compared.
TEST(AnalysisReading, SharedAndSerialReadingsGiveTheSameRecordAndWarnings) {
  const test::TempDir temp;
  // 1.5 s of 12 channels at 3 bytes are 2592000 bytes, and the header below declares twice as
  // many. The audio therefore runs out halfway, after 72000 of the 144000 stated frames, when the
  // passes are already at work.
  test::Bytes truncated =
      test::encode_samples(SampleFormat::int24, test::interleave(noise_channels(12, 1.5)));
  struct Case {
    const char* name;
    std::filesystem::path path;
  };
  const Case cases[] = {
      {"plain 12 channels", write_plain(temp, "plain.wav", noise_channels(12, 3.0))},
      {"master with one LFE",
       write_adm(temp, "lfe.wav", {"M+030", "M-030", "M+000", "LFE1", "M+110", "M-110"},
                 noise_channels(6, 3.0))},
      {"master with two LFE",
       write_adm(temp, "two-lfe.wav", {"M+030", "M-030", "LFE1", "LFE2"}, noise_channels(4, 2.0))},
      {"moving objects", write_moving_master(temp, 3.0)},
      {"data cut short",
       temp.write("short.wav", test::WaveBuilder()
                                   .fmt(test::fmt_plain(1, 12, 48000, 24))
                                   .chunk(test::Chunk{.id = "data",
                                                      .payload = truncated,
                                                      .declared_size = static_cast<std::uint32_t>(
                                                          truncated.size() * 2)})
                                   .bytes())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome serial = outcome_of(c.path, &music_spec(), Reading::serial);
    const Outcome shared = outcome_of(c.path, &music_spec(), Reading::shared);
    EXPECT_EQ(shared.json, serial.json);
    EXPECT_EQ(shared.warnings, serial.warnings);
    // Two equal errors would satisfy the comparisons above. This demands that a record was made,
    // and since the shared text equals the serial one it holds for both.
    EXPECT_EQ(serial.json.find("error: "), std::string::npos);
  }
}

// Every reference WAVE file, the EBU loudness set and the ADM masters included, gives the same
// record and warnings read once as read by each pass.
TEST(AnalysisReadingConformance, SharedAndSerialReadingsAgreeOnEveryReferenceWave) {
  const auto root = test::testdata_dir();
  if (root.empty()) GTEST_SKIP() << "reference files not found (../shared/testdata)";
  std::size_t compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // IAMF files are left out because they have no PCM pass, so the two reading modes would have
    // nothing to differ in.
    if (!entry.is_regular_file() || iamf::is_iamf_path(entry.path())) continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".wav" && extension != ".WAV") continue;
    SCOPED_TRACE(entry.path().string());
    const Outcome serial = outcome_of(entry.path(), &music_spec(), Reading::serial);
    const Outcome shared = outcome_of(entry.path(), &music_spec(), Reading::shared);
    EXPECT_EQ(shared.json, serial.json);
    EXPECT_EQ(shared.warnings, serial.warnings);
    ++compared;
  }
  // A lower bound rather than an exact number, so files can be added to the folder; it fails if
  // the walk finds next to nothing to compare.
  EXPECT_GT(compared, 10U);
}

// ---- Reference files ----

// Every file of the reference folders, media or not, gives an analysis whose JSON parses or a
// clear error, against a music, a film and an IAMF spec.
TEST(AnalysisConformance, EveryReferenceFileAnalysesOrFails) {
  const auto root = test::testdata_dir();
  if (root.empty()) GTEST_SKIP() << "reference files not found (../shared/testdata)";
  atmos::quiet_media_library_logs();  // as the application does at start-up
  std::size_t analysed = 0;
  std::size_t refused = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    for (const char* id : {"apple-music", "apple-film-atmos", "eclipsa-youtube"}) {
      SCOPED_TRACE(entry.path().string() + " against " + id);
      const spec::Spec* spec = spec::by_id(id);
      ASSERT_NE(spec, nullptr);
      // The capture ends before any check below. An ASSERT or the `continue` would otherwise leave
      // it running, and GoogleTest does not allow a second capture to begin while one is active.
      testing::internal::CaptureStderr();
      const auto analysis =
          analyze(entry.path(), spec, true, true, batch::damf_sibling_for(entry.path()));
      const std::string warnings = testing::internal::GetCapturedStderr();
      // Each pass that failed says so on one line of its own.
      for (std::size_t at = 0; at < warnings.size();) {
        const std::size_t end = warnings.find('\n', at);
        // Every line must end in a line break, the last one included. The next line is looked for
        // just after it, and the loop stops when that position is the end of the text.
        ASSERT_NE(end, std::string::npos) << warnings;
        EXPECT_TRUE(std::string_view(warnings).substr(at).starts_with("warning: ")) << warnings;
        at = end + 1;
      }
      if (!analysis) {
        // A refusal is an accepted outcome for files that are not media, provided that it gives a
        // reason.
        EXPECT_FALSE(analysis.error().text().empty());
        ++refused;
        continue;
      }
      // With exceptions turned off, invalid JSON yields a discarded value instead of a throw, so
      // the failure is reported under the trace of its file and spec.
      const auto parsed = json::Json::parse(json::to_string(*analysis), nullptr, false);
      ASSERT_FALSE(parsed.is_discarded());
      ASSERT_TRUE(parsed["report"].is_object());
      EXPECT_EQ(parsed["report"]["spec_id"], id);
      ++analysed;
    }
  }
  // These totals count pairs of file and spec, so one file can add up to three to either. The
  // second bound makes sure that the error path was taken at least once.
  EXPECT_GT(analysed, 60U);
  EXPECT_GT(refused, 0U);
}

}  // namespace
}  // namespace quelt::analysis
