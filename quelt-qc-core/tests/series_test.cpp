/*
 * Exercises measure, which turns an audio file into a Measurement or a failure with an error word
 * and cause, along with the JSON of its result and the words for sources and errors. Helpers build
 * short WAVE and ADM files in memory from generated noise, a TempDir puts them on disk, and
 * measure reads them by path. outcome_of folds success and failure into one string, so a table can
 * hold both kinds of case. Numbers are checked against the loudness and analysis modules run on
 * the same file. The renderer report test depends on setting file times after the files are
 * written, and the FFmpeg test needs that program on PATH.
 */
#include "series/series.hpp"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "analysis/analysis.hpp"
#include "loudness/loudness.hpp"
#include "support/axml.hpp"
#include "support/programs.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"
#include "wav/wav.hpp"

namespace quelt::series {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::SampleFormat;

// Byte counts in the expected messages below, such as 864000 and 865800, are worked out from this
// rate, so changing it means changing those strings too.
constexpr std::uint32_t rate = 48000;
constexpr std::size_t frames = rate;  // one second: enough for the gated loudness

// Noise on every channel, the fourth (LFE in a 5.1 file) quieter.
std::vector<double> noise(std::uint16_t channels) {
  // One source feeds all the channels in turn, so each plane takes the next stretch of noise and
  // does not restart the sequence.
  test::Noise source(11);
  std::vector<std::vector<double>> planes;
  // Index 3 is the fourth channel, which gets -30 where the others get -20. The test also applies
  // to files that are not 5.1, such as the 8-channel case.
  for (std::uint16_t c = 0; c < channels; ++c)
    planes.push_back(source.samples(frames, c == 3 ? -30 : -20));
  // The planes are built one channel at a time, but WAVE data holds frames, so they are
  // interleaved before encoding.
  return test::interleave(planes);
}

// A WAVE file with the given fmt and `frames` frames of noise in the sample format.
Bytes wave(const test::Fmt& fmt, SampleFormat format) {
  // The header comes from fmt, while the payload depends on format and fmt.channels alone. That
  // lets a case declare a bit depth, block align or byte rate that disagrees with the samples
  // behind it.
  return test::WaveBuilder()
      .fmt(fmt)
      .data(test::encode_samples(format, noise(fmt.channels)))
      .bytes();
}

// 6-channel 24-bit WAVE_FORMAT_EXTENSIBLE with the channel mask.
test::Fmt extensible24(std::uint32_t mask, std::uint16_t channels = 6) {
  // The first argument is format code 1, integer PCM; the float case passes 3 to the same builder.
  return test::fmt_extensible(1, channels, rate, 24, mask);
}

// The extensible 5.1 fmt with one field changed.
template <typename Change>
Bytes changed(Change change) {
  // Starts from a header that measures successfully as it stands, so a refusal comes from the one
  // field that was changed. The change runs before wave reads fmt.channels, so altering the
  // channel count would alter the payload as well.
  test::Fmt fmt = extensible24(mask_51_back);
  change(fmt);
  return wave(fmt, SampleFormat::int24);
}

// A 5.1 bed ADM master: six DirectSpeakers channels of noise.
Bytes adm_51_master() {
  test::AxmlBuilder doc;
  // The order of the beds is the order of the channels in the samples. LFE1 is fourth, which lines
  // it up with the quieter channel from noise.
  doc.bed("M+030").bed("M-030").bed("M+000").bed("LFE1").bed("M+110").bed("M-110");
  return test::adm_master(doc.text(), doc.chna(), SampleFormat::int24, 6, noise(6)).bytes();
}

// An ADM master whose axml plans no render: the analysis falls back to the source channels.
Bytes adm_without_programme() {
  const std::string axml = R"(<?xml version="1.0"?><ebuCoreMain><coreMetadata><format>)"
                           R"(<audioFormatExtended/></format></coreMetadata></ebuCoreMain>)";
  // This builder supplies the chna chunk, and its own axml text goes unused. Both chunks have to
  // be present for the file to count as an ADM master; with one missing, the outcome would be an
  // adm error instead of the render error wanted here.
  test::AxmlBuilder doc;
  doc.bed("M+030").bed("M-030").bed("M+000").bed("LFE1").bed("M+110").bed("M-110");
  return test::adm_master(axml, doc.chna(), SampleFormat::int24, 6, noise(6)).bytes();
}

// "basis {basis}", or "error {word}: {cause}".
std::string outcome_of(const std::expected<Measurement, MeasureFailure>& result) {
  // Only the basis is kept on success, so tests that care about the loudness numbers compare those
  // fields themselves.
  if (result) return "basis " + result->basis;
  return fmt::format("error {}: {}", error_word(result.error().error), result.error().cause);
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves this helper and marks the
// test failed, but does not itself stop the caller.
void set_mtime(const fs::path& path, std::int64_t secs) {
  // utimensat takes the access time first and the modification time second. Both get the same
  // whole second, with zero nanoseconds so that no fraction disturbs a comparison.
  const timespec times[2] = {{.tv_sec = secs, .tv_nsec = 0}, {.tv_sec = secs, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(SeriesMeasure, GivesTheBasisOrTheErrorWordOfEachSource) {
  const test::TempDir temp;
  const auto s51 = extensible24(mask_51_back);
  const auto side = extensible24(mask_51_side);
  const auto unmapped = extensible24(0);
  // Mask and channel count are those of an accepted 5.1 file, which leaves the float format code
  // as the reason for refusal.
  const Bytes float51 =
      wave(test::fmt_extensible(3, 6, rate, 32, mask_51_back), SampleFormat::float32);
  const Bytes plain16 = wave(test::fmt_plain(1, 6, rate, 16), SampleFormat::int16);
  // The chunk header claims 100 frames more than the payload holds: 48000 * 18 + 1800 = 865800
  // bytes, the figure quoted in the expected error.
  const Bytes past_end =
      test::WaveBuilder()
          .fmt(s51)
          .chunk(test::Chunk{.id = "data",
                             .payload = test::encode_samples(SampleFormat::int24, noise(6)),
                             .declared_size = frames * 18 + 18 * 100})
          .bytes();
  // chna_only and axml_only each carry one of the two ADM chunks. Either chunk bars a file from
  // being taken as plain 5.1, while the ADM sources need both, so each file can show which chunk
  // is reported absent.
  const std::string axml = test::AxmlBuilder().bed("M+030").text();
  const Bytes chna_only = test::WaveBuilder()
                              .fmt(s51)
                              .chunk("chna", test::AxmlBuilder().bed("M+030").chna().bytes())
                              .data(test::encode_samples(SampleFormat::int24, noise(6)))
                              .bytes();
  const Bytes axml_only = test::WaveBuilder()
                              .fmt(s51)
                              .chunk("axml", Bytes(axml.begin(), axml.end()))
                              .data(test::encode_samples(SampleFormat::int24, noise(6)))
                              .bytes();

  // This test never writes the report. The path is still passed with every case, so sources that
  // do not use a report must give their usual outcome, and the atmos_report case with a valid
  // master must fail on opening it.
  const auto report = temp / "report.txt";
  const std::string enoent = "No such file or directory (os error 2)";
  // The ADM sources put the operation and path in front of the system error, while the 5.1 sources
  // give the system error alone. The missing-file cases at the end of the table pin both forms.
  const std::string opening = "open " + (temp / "missing.wav").string() + ": " + enoent;
  const std::string too_short = "read RIFF header: failed to fill whole buffer";
  const std::string unconfirmed =
      "no channel mask, and the channels were not confirmed to be in SMPTE order";
  const std::string adm_as_51 = "an ADM master (axml or chna chunk), not a plain 5.1 mix";
  struct Case {
    const char* name;
    Bytes file;  // empty: no file at all
    Source source;
    // Vouches for SMPTE channel order when the file has no mask. It does not override a mask that
    // is present but wrong, as the 0x707 case shows, nor a wrong channel count.
    bool confirm;
    std::string outcome;  // "basis {basis}" or "error {word}: {cause}"
  };
  // One frame is 6 channels of 3 bytes, 18 bytes, so the right byte rate is 48000 * 18 = 864000,
  // and adding 18 gives the 864018 in the message. The partial frame case holds ten frames and a
  // half: 18 * 10 + 9 = 189 bytes. A block align of 24 would suit eight 24-bit channels. Several
  // refused cases set confirm to true, so that a missing confirmation cannot be what stopped them.
  const Case cases[] = {
      {"mask 0x3F", wave(s51, SampleFormat::int24), Source::surround, false, "basis surround-51"},
      {"mask 0x3F re-render", wave(s51, SampleFormat::int24), Source::atmos_rerender, false,
       "basis atmos-rerender-51"},
      {"mask 0x60F", wave(side, SampleFormat::int24), Source::surround, false, "basis surround-51"},
      {"mask 0 unconfirmed", wave(unmapped, SampleFormat::int24), Source::surround, false,
       "error layout: " + unconfirmed},
      {"mask 0 confirmed", wave(unmapped, SampleFormat::int24), Source::atmos_rerender, true,
       "basis atmos-rerender-51"},
      {"plain fmt without a mask, confirmed", plain16, Source::surround, true, "basis surround-51"},
      {"plain fmt without a mask, unconfirmed", plain16, Source::surround, false,
       "error layout: " + unconfirmed},
      {"mask 0x707 even confirmed", wave(extensible24(0x707), SampleFormat::int24),
       Source::surround, true, "error layout: channel mask 0x707 is not a 5.1 layout"},
      {"2 channels", wave(extensible24(0x3, 2), SampleFormat::int24), Source::surround, true,
       "error layout: 2 channels, not 6"},
      {"8 channels", wave(extensible24(0x63F, 8), SampleFormat::int24), Source::atmos_rerender,
       true, "error layout: 8 channels, not 6"},
      {"32-bit float", float51, Source::surround, false,
       "error pcm: format code 3 is not integer PCM"},
      {"8-bit", wave(test::fmt_plain(1, 6, rate, 8), SampleFormat::int16), Source::surround, true,
       "error pcm: 8 bits per sample, not 16, 24 or 32"},
      {"valid bits below the container", changed([](test::Fmt& f) { f.valid_bits = 20; }),
       Source::surround, false, "error pcm: 20 valid bits in 24-bit samples"},
      {"SubFormat that is not the PCM GUID", changed([](test::Fmt& f) { f.subformat[15] = 0; }),
       Source::surround, false, "error pcm: the extensible SubFormat is not PCM"},
      {"block align of another channel count", changed([](test::Fmt& f) { f.block_align = 24; }),
       Source::surround, false, "error pcm: block align 24, not 18"},
      {"byte rate that does not match", changed([](test::Fmt& f) { f.byte_rate += 18; }),
       Source::surround, false, "error pcm: byte rate 864018, not 864000"},
      {"empty data", test::WaveBuilder().fmt(s51).data({}).bytes(), Source::surround, false,
       "error pcm: the data chunk is empty"},
      {"partial frame", test::WaveBuilder().fmt(s51).data(Bytes(18 * 10 + 9, 0)).bytes(),
       Source::surround, false,
       "error pcm: the data chunk's 189 bytes are not whole frames of 18 bytes"},
      {"data size past the end of the file", past_end, Source::surround, false,
       "error pcm: the data chunk's 865800 bytes run past the end of the file"},
      {"ADM master as 5.1", adm_51_master(), Source::surround, true, "error pcm: " + adm_as_51},
      {"chna alone as 5.1", chna_only, Source::atmos_rerender, true, "error pcm: " + adm_as_51},
      {"not a WAVE file", Bytes{'t', 'e', 'x', 't'}, Source::surround, false,
       "error read: " + too_short},
      {"plain 5.1 as ADM", wave(s51, SampleFormat::int24), Source::atmos_adm, false,
       "error adm: not an ADM master: no axml or chna chunk"},
      {"chna without axml", chna_only, Source::atmos_adm, false,
       "error adm: not an ADM master: no axml chunk"},
      {"axml without chna", axml_only, Source::atmos_report, false,
       "error adm: not an ADM master: no chna chunk"},
      {"ADM master", adm_51_master(), Source::atmos_adm, false, "basis render-7.1.4"},
      {"ADM master whose report is missing", adm_51_master(), Source::atmos_report, false,
       "error report: import renderer report " + report.string() + ": " + enoent},
      {"ADM master that plans no render", adm_without_programme(), Source::atmos_adm, false,
       "error render: only the source bed was measured, not a render"},
      {"ADM source that is not a WAVE file", Bytes{'t', 'e', 'x', 't'}, Source::atmos_adm, false,
       "error read: " + too_short},
      {"missing file as surround", {}, Source::surround, true, "error read: " + enoent},
      {"missing file as re-render", {}, Source::atmos_rerender, true, "error read: " + enoent},
      {"missing file as ADM", {}, Source::atmos_adm, false, "error read: " + opening},
      {"missing file, with a report", {}, Source::atmos_report, false, "error read: " + opening},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases with bytes share the name episode.wav, and missing.wav is never created. The "empty
    // data" case still has a header, so its bytes are not empty and it does reach the disk.
    const fs::path path = c.file.empty() ? temp / "missing.wav" : temp.write("episode.wav", c.file);
    EXPECT_EQ(outcome_of(measure(path, c.source, report, c.confirm)), c.outcome);
  }
}

TEST(SeriesMeasure, ReadsTheFileNameAndTheNumbersOfItsLoudnessReport) {
  const test::TempDir temp;
  const auto path =
      temp.write("Show_S01E02.wav", wave(extensible24(mask_51_side), SampleFormat::int24));
  // The expected numbers come from running the loudness module on the same file, so no loudness
  // figure for the noise has to be written into the test.
  const auto info = wav::open(path);
  ASSERT_TRUE(info.has_value());
  const auto direct = loudness::measure(path, *info);
  ASSERT_TRUE(direct.has_value());
  // Without this check the comparison below could pass with both sides absent, proving nothing
  // about the number.
  ASSERT_TRUE(direct->integrated_lufs.has_value());

  const auto surround = measure(path, Source::surround, std::nullopt, false);
  const auto rerender = measure(path, Source::atmos_rerender, std::nullopt, false);
  ASSERT_TRUE(surround.has_value() && rerender.has_value());
  EXPECT_EQ(surround->file_name, "Show_S01E02.wav");
  EXPECT_EQ(surround->integrated_lufs, direct->integrated_lufs);
  EXPECT_EQ(surround->loudness_range_lu, direct->loudness_range_lu);
  EXPECT_EQ(surround->true_peak_dbtp, direct->true_peak_dbtp);
  EXPECT_EQ(rerender->basis, "atmos-rerender-51");
  // With the basis made equal, matching JSON shows that the two 5.1 sources differ in no other
  // written field.
  Measurement same = *rerender;
  same.basis = surround->basis;
  EXPECT_EQ(json::to_string(same), json::to_string(*surround));

  const auto adm_path = temp.write("EP03.wav", adm_51_master());
  const auto adm = measure(adm_path, Source::atmos_adm, std::nullopt, false);
  // The ADM path is held to the full analysis of the same master, including the basis, which is
  // taken from the analysis result instead of being spelled out here.
  const auto analysed =
      analysis::analyze(adm_path, nullptr, true, false, check::DamfPresence::absent);
  ASSERT_TRUE(adm.has_value() && analysed.has_value() && analysed->loudness.has_value());
  EXPECT_EQ(adm->file_name, "EP03.wav");
  EXPECT_EQ(adm->integrated_lufs, analysed->loudness->integrated_lufs);
  EXPECT_EQ(adm->true_peak_dbtp, analysed->loudness->true_peak_dbtp);
  EXPECT_EQ(adm->basis, loudness::basis_word(analysed->loudness->basis));
}

TEST(SeriesMeasure, TakesTheRendererReportInPlaceOfTheMeasurement) {
  const test::TempDir temp;
  const auto master = temp.write("ep01.wav", adm_51_master());
  // The report was written on the renderer machine a minute after its analysis, and the master
  // has not changed since. The analysis time is local time, as the renderer writes it.
  constexpr std::time_t analysed_at = 1'741'082'400;
  // Converting through localtime_r makes the text stand for the same instant as analysed_at in
  // whatever time zone the test runs.
  std::tm local{};
  ASSERT_NE(::localtime_r(&analysed_at, &local), nullptr);
  char analysed_text[64];
  // strftime returns 0 when the text does not fit, and the buffer contents are then unspecified,
  // so the result is checked before the text is used.
  ASSERT_GT(std::strftime(analysed_text, sizeof analysed_text, "%a %b %e %H:%M:%S %Y", &local), 0U);
  // The report names the master by its full path, which ties the two files together. Its loudness
  // figures are exact binary fractions, so they can be compared as printed text further down.
  const std::string text =
      "Dolby Atmos Renderer - Version 5.2.1\n"
      "atmos_loudness_measurement_process_version 1.7\n"
      "Offline loudness analysis, " +
      std::string(analysed_text) +
      "\nLayout analyzed: Dolby Atmos\n"
      "Master file analyzed: " +
      master.string() +
      "\nIn: 00:00:00:00 Out: 00:00:01:00\n"
      "Integrated (level-gated ITU-R BS.1770-4): -24.25 LKFS\n"
      "True peak: -3.5 dBTP\n"
      "Range: 6.5 LU\n";
  const auto report = temp.write("ep01.txt", text);
  // Both times are set after the writes, since writing a file stamps it with the current time. The
  // master ends up at the analysis time and the report 60 seconds later.
  set_mtime(master, analysed_at);
  set_mtime(report, analysed_at + 60);

  const auto measured = measure(master, Source::atmos_report, report, false);
  // Streams the error word and cause on failure; the dereference below needs a value.
  ASSERT_TRUE(measured.has_value()) << outcome_of(measured);
  // The three numbers are the ones in the report text. The basis joins the renderer version,
  // 5.2.1, with the measurement process version, 1.7.
  EXPECT_EQ(json::to_string(*measured),
            R"({"file_name":"ep01.wav","integrated_lufs":-24.25,"loudness_range_lu":6.5,)"
            R"("true_peak_dbtp":-3.5,"basis":"renderer:5.2.1:1.7"})");

  // A report of another master, or none, is refused with the one word and its cause.
  const auto other = temp.write("ep02.wav", adm_51_master());
  // This master gets the same audio and the same time as ep01.wav, so the path named in the report
  // is what tells them apart.
  set_mtime(other, analysed_at);
  EXPECT_EQ(outcome_of(measure(other, Source::atmos_report, report, false)),
            "error report: import renderer report " + report.string() +
                ": Renderer report belongs to another master file");
  EXPECT_EQ(outcome_of(measure(master, Source::atmos_report, std::nullopt, false)),
            "error report: no renderer report was given");
  // A render that cannot be measured says why, down to the sample that stopped it.
  test::AxmlBuilder doc;
  for (const char* label : {"M+030", "M-030", "M+000", "LFE1", "M+110", "M-110"})
    doc.bed(label);
  std::vector<double> samples = noise(6);
  // Samples are interleaved, so 6 * 100 + 1 is frame 100, channel index 1. The message counts
  // channels from one and says channel 2, and 100 / 48000 s rounds to 0.002 s.
  samples[6 * 100 + 1] = std::numeric_limits<double>::infinity();
  // Written as float32 because integer samples cannot hold an infinity.
  const auto broken = temp.write(
      "ep04.wav",
      test::adm_master(doc.text(), doc.chna(), SampleFormat::float32, 6, samples).bytes());
  const auto not_numbers = measure(broken, Source::atmos_adm, std::nullopt, false);
  EXPECT_EQ(outcome_of(not_numbers),
            "error render: add frames: nonfinite rendered PCM; NaN or infinite samples: 1 sample, "
            "the first on channel 2 at 0.002 s");
  // error() may only be called when there is no value, so this stops the test before the next line
  // if the measurement succeeded.
  ASSERT_FALSE(not_numbers.has_value());
  // Unlike the message, the struct counts channels from zero, and it keeps the unrounded time.
  EXPECT_EQ(not_numbers.error().non_finite_samples,
            (non_finite::Samples{.count = 1, .first_channel = 1, .first_secs = 100.0 / 48000.0}));
}

// 5.1 files as FFmpeg writes them: WAVE_FORMAT_EXTENSIBLE with its masks for "5.1" and
// "5.1(side)", and a plain 16-byte fmt when asked to leave the mask out.
TEST(SeriesMeasure, MeasuresFilesWrittenByFfmpeg) {
  const auto ffmpeg = test::find_on_path("ffmpeg");
  // A missing ffmpeg fails the test instead of skipping it.
  ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not on PATH (scripts/install installs it)";
  const test::TempDir temp;
  struct Case {
    // Serves both as the trace label and as the name of the output file, so it has to be unique
    // within the table.
    const char* name;
    const char* layout;
    std::vector<std::string> extra;
    bool confirm;
    const char* outcome;
  };
  // The quad case passes confirm as true to show that the channel count is refused even then.
  const Case cases[] = {
      {"back.wav", "5.1", {}, false, "basis surround-51"},
      {"side.wav", "5.1(side)", {}, false, "basis surround-51"},
      {"s16.wav", "5.1", {"-c:a", "pcm_s16le"}, false, "basis surround-51"},
      {"float.wav",
       "5.1",
       {"-c:a", "pcm_f32le"},
       false,
       "error pcm: format code 3 is not integer PCM"},
      {"quad.wav", "quad", {}, true, "error layout: 4 channels, not 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The noise source is mono, and pan copies its one channel to each output. The quad layout has
    // no c4 or c5, so those two terms are left out for it. Going through run_program with separate
    // arguments, "5.1(side)" needs no quoting here.
    std::vector<std::string> argv = {ffmpeg.string(),
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "anoisesrc=seed=3:amplitude=0.2:duration=1:sample_rate=48000",
                                     "-af",
                                     std::string("pan=") + c.layout + "|c0=c0|c1=c0|c2=c0|c3=c0" +
                                         (std::string(c.layout) == "quad" ? "" : "|c4=c0|c5=c0"),
                                     "-c:a",
                                     "pcm_s24le"};
    // ffmpeg uses the last -c:a given for an output, so an extra codec replaces the pcm_s24le
    // default. The output path has to come after it, because options apply to the file that
    // follows them.
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    argv.push_back((temp / c.name).string());
    ASSERT_EQ(test::run_program(argv), 0);
    EXPECT_EQ(outcome_of(measure(temp / c.name, Source::surround, std::nullopt, c.confirm)),
              c.outcome);
  }
}

TEST(SeriesMeasurement, WritesItsKeysInOrderAndAbsentNumbersAsNull) {
  // The text is compared whole, so key order, spacing and the form of each number are all fixed:
  // -1.0 keeps its decimal, and an absent range is written as null instead of being dropped. The
  // second expectation gives the same null for a negative infinity as for an absent value, and
  // leaves out file_name and basis to show them as empty strings.
  EXPECT_EQ(json::to_string(Measurement{.file_name = "ep01.wav",
                                        .integrated_lufs = -23.5,
                                        .loudness_range_lu = std::nullopt,
                                        .true_peak_dbtp = -1.0,
                                        .basis = "surround-51"}),
            R"({"file_name":"ep01.wav","integrated_lufs":-23.5,"loudness_range_lu":null,)"
            R"("true_peak_dbtp":-1.0,"basis":"surround-51"})");
  // Silence has no loudness; an infinite peak is not a number either.
  EXPECT_EQ(json::to_string(Measurement{.integrated_lufs = -std::numeric_limits<double>::infinity(),
                                        .true_peak_dbtp = std::nullopt}),
            R"({"file_name":"","integrated_lufs":null,"loudness_range_lu":null,)"
            R"("true_peak_dbtp":null,"basis":""})");
}

TEST(SeriesWords, NameEverySourceAndError) {
  // Each word must lead back to its own source, so two sources sharing a word would fail. The list
  // is written by hand, and a new source has to be added to it to be checked.
  for (const auto source :
       {Source::surround, Source::atmos_rerender, Source::atmos_adm, Source::atmos_report}) {
    EXPECT_EQ(source_from_word(source_word(source)), source);
  }
  EXPECT_EQ(source_word(Source::atmos_rerender), "atmos-rerender");
  // Unknown words give no source at all, and matching is case-sensitive, so "Surround" is refused
  // as well.
  EXPECT_EQ(source_from_word("stereo"), std::nullopt);
  EXPECT_EQ(source_from_word("Surround"), std::nullopt);
  // Joining the words lets one comparison cover the spelling of all six errors listed; the space
  // after each word accounts for the one that ends the expected string.
  std::string words;
  for (const auto error : {MeasureError::read, MeasureError::layout, MeasureError::pcm,
                           MeasureError::adm, MeasureError::render, MeasureError::report}) {
    words += std::string(error_word(error)) + " ";
  }
  EXPECT_EQ(words, "read layout pcm adm render report ");
}

}  // namespace
}  // namespace quelt::series
