/*
 * Tests the loudness measurement from the meter up to whole ADM masters. write_wave and
 * write_master put made-up samples into a temporary file and open its header; the tests hand path
 * and header to measure for source PCM, to measure_planned for a given planning result, to
 * measure_rendered_basis for a chosen render, or to measure_auto, which picks the basis itself.
 * Expected figures come from BS.1770 arithmetic, from libebur128 run directly, or from a second
 * measurement of the same signal. The last groups compare reports across thread counts and with
 * the EBU Tech 3341 signals where those are on disk.
 */
#include "loudness/loudness.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <ebur128.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "blocks/blocks.hpp"
#include "support/axml.hpp"
#include "support/dbmd.hpp"
#include "support/programs.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::loudness {
namespace {

using test::SampleFormat;

// The level of a channel whose peak is zero. Reports hold it as a number, and the JSON writer
// turns it into null.
constexpr double minus_infinity = -std::numeric_limits<double>::infinity();

// Writes a plain WAVE file of the channels (each a list of samples), with a WAVE_FORMAT_EXTENSIBLE
// channel mask when one is given, and opens its header.
struct Fixture {
  // Path and header travel together because the measuring functions take both and do not open the
  // header themselves.
  std::filesystem::path path;
  wav::WavInfo info;
};
Fixture write_wave(const test::TempDir& temp, const std::vector<std::vector<double>>& channels,
                   std::uint32_t sample_rate = 48000, SampleFormat format = SampleFormat::int24,
                   std::optional<std::uint32_t> channel_mask = std::nullopt) {
  static int written = 0;  // every file of a test keeps its own name
  const auto samples = test::interleave(channels);
  const auto count = static_cast<std::uint16_t>(channels.size());
  // The plain header has no room for a channel mask, so a file with a mask is built again from
  // scratch below instead of being patched.
  test::WaveBuilder wave = test::pcm_wave(format, count, sample_rate, samples);
  if (channel_mask) {
    wave = test::WaveBuilder()
               .fmt(test::fmt_extensible(test::format_code(format), count, sample_rate,
                                         test::bits_per_sample(format), *channel_mask))
               .data(test::encode_samples(format, samples));
  }
  const auto path = temp.write("in-" + std::to_string(++written) + ".wav", wave.bytes());
  auto info = wav::open(path);
  // An ASSERT macro cannot be used in a function that returns a value, so a failed open is
  // recorded here and an empty header is handed on to the caller.
  EXPECT_TRUE(info.has_value());
  return {path, info.value_or(wav::WavInfo{})};
}

// An ADM master: fmt, `chna` and `axml` of the document, an optional `dbmd`, then the samples.
Fixture write_master(const test::TempDir& temp, const test::AxmlBuilder& doc,
                     const std::vector<std::vector<double>>& channels,
                     std::uint32_t sample_rate = 48000,
                     const std::optional<std::vector<std::uint8_t>>& dbmd = std::nullopt,
                     SampleFormat format = SampleFormat::int24) {
  const auto count = static_cast<std::uint16_t>(channels.size());
  const auto text = doc.text();
  test::WaveBuilder master;
  master
      .fmt(test::fmt_plain(test::format_code(format), count, sample_rate,
                           test::bits_per_sample(format)))
      .chunk("chna", doc.chna().bytes())
      .chunk("axml", test::Bytes(text.begin(), text.end()));
  // Without this chunk a master can still be rendered to 7.1.4; the 5.1 bases in the tests below
  // are reached with it.
  if (dbmd) master.chunk("dbmd", *dbmd);
  master.data(test::encode_samples(format, test::interleave(channels)));
  // This counter is separate from the one in write_wave; the different file name prefix keeps the
  // two from overwriting each other in one directory.
  static int written = 0;
  const auto path = temp.write("master-" + std::to_string(++written) + ".wav", master.bytes());
  auto info = wav::open(path);
  EXPECT_TRUE(info.has_value());
  return {path, info.value_or(wav::WavInfo{})};
}

std::vector<double> silence(std::size_t frames) {
  return std::vector<double>(frames, 0.0);
}

TEST(LoudnessBasis, HasAWordForEveryValueAndANoteForAllButUnavailable) {
  // The order must follow the numeric values of Basis, since the loop below turns an index into
  // the enum value.
  const char* words[] = {"render-7.1.4",
                         "render-5.1-bed",
                         "render-5.1-bed-96k",
                         "render-5.1-bed-fold",
                         "render-5.1-bed-fold-96k",
                         "render-5.1-bed-prologic",
                         "render-5.1-bed-prologic-96k",
                         "render-5.1-static",
                         "render-5.1-static-96k",
                         "render-5.1-motion",
                         "render-5.1-motion-96k",
                         "dolby-renderer-report",
                         "source-bed",
                         "unavailable"};
  // A basis added without a word here stops the build, before the loop could read past the array.
  static_assert(std::size(words) == basis_count);
  for (std::size_t value = 0; value < basis_count; ++value) {
    const auto basis = static_cast<Basis>(value);
    SCOPED_TRACE(words[value]);
    EXPECT_EQ(basis_word(basis), words[value]);
    const auto note = measurement_note(basis);
    // The optional is empty for unavailable alone, because nothing was rendered or chosen that a
    // note could describe.
    EXPECT_EQ(note.has_value(), basis != Basis::unavailable);
    if (note) {
      EXPECT_TRUE(note->starts_with("Measured on ") || note->starts_with("Imported from "));
      EXPECT_TRUE(note->ends_with("."));
    }
  }
  EXPECT_EQ(measurement_note(Basis::source_bed),
            "Measured on source PCM using the bed channel map (BS.1770-4); no Dolby Atmos loudness "
            "render.");
  // A plain file's note names the order that placed its channels; the bed order keeps the bed
  // map's note, and a report without a placement its basis' note.
  const auto placed_by = [](ChannelOrder order) {
    // Only the basis and the placement are set, so the note cannot depend on any measured figure.
    return measurement_note(LoudnessReport{.basis = Basis::source_bed,
                                           .source_channels = SourceChannels{.order = order}});
  };
  EXPECT_EQ(placed_by(ChannelOrder::channel_mask),
            "Measured on source PCM weighted by the speakers the file's channel mask names "
            "(BS.1770-4); no Dolby Atmos loudness render.");
  EXPECT_EQ(placed_by(ChannelOrder::bus_714),
            "Measured on source PCM in the 7.1.4 bus order (BS.1770-4); no Dolby Atmos loudness "
            "render.");
  EXPECT_EQ(placed_by(ChannelOrder::bed), measurement_note(Basis::source_bed));
  EXPECT_EQ(measurement_note(LoudnessReport{.basis = Basis::render_714}),
            measurement_note(Basis::render_714));
  EXPECT_EQ(measurement_note(LoudnessReport{.basis = Basis::unavailable}), std::nullopt);
  // The 48 kHz and 96 kHz forms of a basis differ in their word but share one note.
  EXPECT_EQ(measurement_note(Basis::render_51_bed_prologic),
            measurement_note(Basis::render_51_bed_prologic_96k));
  EXPECT_TRUE(measurement_note(Basis::render_51_bed_96k)
                  ->ends_with("Not a certified "
                              "Dolby-equivalent "
                              "measurement."));
}

TEST(LoudnessReportJson, WritesKeysInOrderNullsForNonFiniteAndLeavesOutAbsentExtras) {
  // The report mixes the cases that must become null: absent optionals, minus infinity and NaN.
  // Finite neighbours in the same list keep their value, so positions in the array still match
  // channel numbers.
  LoudnessReport report{
      .integrated_lufs = -23.5,
      .loudness_range_lu = std::nullopt,
      .true_peak_dbtp = -1.0,
      .sample_peak_dbfs = std::nullopt,
      .true_peak_per_channel_dbtp = {-1.0, minus_infinity,
                                     std::numeric_limits<double>::quiet_NaN()},
      .excluded_channels = {3},
      .basis = Basis::source_bed,
  };
  EXPECT_EQ(json::to_string(report),
            R"({"integrated_lufs":-23.5,"loudness_range_lu":null,"true_peak_dbtp":-1.0,)"
            R"("sample_peak_dbfs":null,"true_peak_per_channel_dbtp":[-1.0,null,null],)"
            R"("excluded_channels":[3],"basis":"source-bed",)"
            R"("rendered_true_peak_per_channel_dbtp":[]})");

  // The same report is changed rather than rebuilt, so the second text differs by the new parts
  // alone: basis_error comes straight after basis, and renderer_reference at the end.
  report.basis = Basis::unavailable;
  report.basis_error = "bad axml";
  report.rendered_true_peak_per_channel_dbtp = {minus_infinity};
  // The inner measurement is a full report and goes through the same writer, so its absent figures
  // become null and its empty lists stay as empty arrays.
  auto reference = std::make_shared<RendererReference>(RendererReference{
      .report_path = "/r.txt",
      .renderer_version = "5.5",
      .measurement_process_version = "2",
      .analyzed_at_local = "Mon Jan  1 10:00:00 2024",
      .master_sha256 = "aa",
      .report_sha256 = "bb",
      .in_timecode = "00:00:00:00",
      .out_timecode = "00:01:00:00",
      .internal_measurement = LoudnessReport{.basis = Basis::render_714},
  });
  report.renderer_reference = reference;
  EXPECT_EQ(json::to_string(report),
            R"({"integrated_lufs":-23.5,"loudness_range_lu":null,"true_peak_dbtp":-1.0,)"
            R"("sample_peak_dbfs":null,"true_peak_per_channel_dbtp":[-1.0,null,null],)"
            R"("excluded_channels":[3],"basis":"unavailable","basis_error":"bad axml",)"
            R"("rendered_true_peak_per_channel_dbtp":[null],)"
            R"("renderer_reference":{"report_path":"/r.txt","renderer_version":"5.5",)"
            R"("measurement_process_version":"2","analyzed_at_local":"Mon Jan  1 10:00:00 2024",)"
            R"("master_sha256":"aa","report_sha256":"bb","in_timecode":"00:00:00:00",)"
            R"("out_timecode":"00:01:00:00","internal_measurement":{"integrated_lufs":null,)"
            R"("loudness_range_lu":null,"true_peak_dbtp":null,"sample_peak_dbfs":null,)"
            R"("true_peak_per_channel_dbtp":[],"excluded_channels":[],"basis":"render-7.1.4",)"
            R"("rendered_true_peak_per_channel_dbtp":[]}}})");

  // A plain file's placement comes last, after the keys every report has.
  const LoudnessReport plain{
      .excluded_channels = {2, 3},
      .source_channels =
          SourceChannels{.order = ChannelOrder::channel_mask, .lfe = {2}, .no_speaker = {3}},
  };
  // No basis was set for this report, so the text also shows that source-bed is the default. The
  // excluded channels are the LFE and the channels without a speaker taken together.
  EXPECT_EQ(json::to_string(plain),
            R"({"integrated_lufs":null,"loudness_range_lu":null,"true_peak_dbtp":null,)"
            R"("sample_peak_dbfs":null,"true_peak_per_channel_dbtp":[],"excluded_channels":[2,3],)"
            R"("basis":"source-bed","rendered_true_peak_per_channel_dbtp":[],)"
            R"("source_channels":{"order":"channel-mask","lfe":[2],"no_speaker":[3]}})");
  // Where NaN or infinite samples lie comes after it.
  LoudnessReport broken = plain;
  broken.non_finite_samples =
      non_finite::Samples{.count = 2, .first_channel = 1, .first_secs = 0.5};
  // Only the tail is compared, because the keys before it were checked in full just above.
  EXPECT_TRUE(json::to_string(broken).ends_with(
      R"("source_channels":{"order":"channel-mask","lfe":[2],"no_speaker":[3]},)"
      R"("non_finite_samples":{"count":2,"first_channel":1,"first_secs":0.5}})"));
  EXPECT_EQ(channel_order_word(ChannelOrder::bed), "bed");
  EXPECT_EQ(channel_order_word(ChannelOrder::bus_714), "bus-7.1.4");
}

// ---- the meter and the source peak meters ----

TEST(LoudnessMeter, RefusesWhatLibebur128CannotHoldWithTheCause) {
  // The meter takes 1 to 64 channels. Counts outside that range come back as a channel index
  // error, the same value that a wrong index gives in set_channel.
  EXPECT_EQ(Meter::create(0, 48000, {.integrated = true}).error(),
            MeterError::invalid_channel_index);
  EXPECT_EQ(Meter::create(65, 48000, {.integrated = true}).error(),
            MeterError::invalid_channel_index);
  EXPECT_EQ(Meter::create(2, 8, {.integrated = true}).error(), MeterError::invalid_sample_rate);
  // The mode is fixed when the meter is created. Asking a momentary meter for the integrated
  // loudness must give an error and not a figure that was never gathered.
  auto meter = Meter::create(2, 48000, {.momentary = true});
  ASSERT_TRUE(meter.has_value());
  EXPECT_EQ(meter->integrated_lufs().error(), MeterError::invalid_mode);
  // With two channels the valid indices are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(meter->set_channel(2, Designation::left).error(), MeterError::invalid_channel_index);
  EXPECT_EQ(meter_error_text(MeterError::out_of_memory), "out of memory");
  EXPECT_EQ(meter_error_text(MeterError::invalid_mode), "invalid mode");
  EXPECT_EQ(meter_error_text(MeterError::invalid_channel_index), "invalid channel index");
}

TEST(LoudnessFlushTruePeakTail, LetsTheLastSamplesReachTheTruePeak) {
  // Two full-scale samples at the very end: the peak between them only leaves the
  // interpolation filter once silence follows.
  std::vector<float> block(4800, 0.0f);
  // Between two neighbouring samples of 1.0 the band-limited curve rises above both; an ideal
  // interpolator would reach 4/π, about 1.27, halfway between them.
  block[block.size() - 1] = 1.0f;
  block[block.size() - 2] = 1.0f;
  auto meter = Meter::create(1, 48000, {.true_peak = true});
  ASSERT_TRUE(meter.has_value());
  ASSERT_TRUE(meter->add_frames(block).has_value());
  // The peak has to be read before the flush, since the meter keeps its maximum and the lower
  // value would be gone afterwards.
  const double before = meter->true_peak(0).value();
  ASSERT_TRUE(flush_true_peak_tail(*meter, 1).has_value());
  const double after = meter->true_peak(0).value();
  EXPECT_EQ(before, 1.0);  // the sample peak
  // The bound lies well below the ideal 1.27 because a real interpolation filter is short and
  // falls somewhat short of it.
  EXPECT_GT(after, 1.1);
}

// ---- measure ----

class LoudnessMeasure : public ::testing::Test {
 protected:
  test::TempDir temp_;
};

TEST_F(LoudnessMeasure, StereoSineAtMinus18ReadsMinus18Lufs) {
  // A 1 kHz sine in one front channel reads about 3 LU below its peak level. The same sine in two
  // channels doubles the power and wins the 3 LU back, so −18 dBFS reads −18 LUFS.
  const auto tone = test::sine(1000, -18, 48000, 48000 * 10);
  const auto file = write_wave(temp_, {tone, tone});
  const auto report = measure(file.path, file.info);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  ASSERT_TRUE(report->integrated_lufs.has_value());
  EXPECT_NEAR(*report->integrated_lufs, -18.0, 0.05);
  EXPECT_TRUE(report->excluded_channels.empty());
  EXPECT_EQ(report->basis, Basis::source_bed);
  EXPECT_TRUE(report->rendered_true_peak_per_channel_dbtp.empty());
  ASSERT_EQ(report->true_peak_per_channel_dbtp.size(), 2u);
  EXPECT_NEAR(report->true_peak_per_channel_dbtp[0], -18.0, 0.05);
  EXPECT_NEAR(*report->sample_peak_dbfs, -18.0, 0.01);
  EXPECT_NEAR(*report->true_peak_dbtp, -18.0, 0.05);

  // Without an ADM plan the automatic choice measures the same way.
  const auto automatic = measure_auto(file.path, file.info);
  ASSERT_TRUE(automatic.has_value());
  // Comparing the JSON text covers every key of both reports at once, including those that should
  // be absent.
  EXPECT_EQ(json::to_string(*automatic), json::to_string(*report));
  EXPECT_EQ(json::to_string(*report).find("basis_error"), std::string::npos);
}

TEST_F(LoudnessMeasure, SumsTheBedMapOnlyAndPeaksEveryChannel) {
  // L/R at −28, C at −24, silent LFE, Ls/Rs at −30 dBFS (weighted 1.41) sum to −23.0 LUFS; in
  // the 10-channel file, whose layout names no speakers, loud tones on channels 6 to 9 must not
  // change that.
  constexpr std::size_t frames = 48000 * 10;
  const auto sine_at = [](double level) { return test::sine(1000, level, 48000, frames); };
  // Weighted powers: 2 · 10^(−2.8) + 10^(−2.4) + 2 · 1.41 · 10^(−3) = 0.00997, or −20.0 dB. Taking
  // off the 3 dB between a sine's peak level and its loudness gives −23.0 LUFS.
  std::vector<std::vector<double>> bed = {sine_at(-28),    sine_at(-28), sine_at(-24),
                                          silence(frames), sine_at(-30), sine_at(-30)};
  // The ten-channel file holds the same first six channels, so one expected loudness serves both
  // cases. Tones at −3 dBFS would swamp −23 LUFS if even one of them were summed.
  auto wide = bed;
  for (int c = 6; c < 10; ++c)
    wide.push_back(sine_at(-3));

  struct Case {
    const char* name;
    std::vector<std::vector<double>> channels;
    std::vector<std::uint16_t> excluded;
  };
  const Case cases[] = {
      {"5.1", bed, {3}},
      {"10 channels without a channel mask", wide, {3, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = write_wave(temp_, c.channels);
    const auto report = measure(file.path, file.info);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_NEAR(report->integrated_lufs.value(), -23.0, 0.05);
    EXPECT_EQ(report->excluded_channels, c.excluded);
    ASSERT_EQ(report->true_peak_per_channel_dbtp.size(), c.channels.size());
    // The LFE is silent, so its entry is minus infinity; it still has an entry, which keeps the
    // list in step with the channel numbers.
    EXPECT_EQ(report->true_peak_per_channel_dbtp[3], minus_infinity);
    EXPECT_NEAR(report->true_peak_per_channel_dbtp[2], -24.0, 0.05);
    // Leaving a channel out of the loudness sum does not leave it out of the peaks: the file's
    // sample peak is that of the excluded tones.
    if (c.channels.size() == 10) {
      EXPECT_NEAR(report->true_peak_per_channel_dbtp[9], -3.0, 0.05);
      EXPECT_NEAR(report->sample_peak_dbfs.value(), -3.0, 0.05);
    }
  }
}

// Masks of the layouts below, as FFmpeg writes them: 7.1 (FL FR FC LFE BL BR SL SR), 5.1.4 (5.1
// and TFL TFR TBL TBR) and 7.1.4 (7.1 and the same four).
constexpr std::uint32_t mask_71 = 0x63F;
// The four top speakers add 0x2D000 to the mask of the floor layout. Channels take the set bits
// from the lowest up, so in 7.1.4 the backs (0x30) are channels 4 and 5 and the sides (0x600)
// channels 6 and 7.
constexpr std::uint32_t mask_514 = 0x2D03F;
constexpr std::uint32_t mask_714 = 0x2D63F;

TEST_F(LoudnessMeasure, SumsEverySpeakerAPlainLayoutNames) {
  // One −20 dBFS tone on one channel of a file otherwise silent, against the same tone on the
  // left: a speaker of weight 1.0 reads the same, a ±90° or ±110° one 10·log10(1.41) dB more,
  // and one left out of the sum reads no integrated loudness at all.
  constexpr std::size_t frames = 48000;
  // Count and position vary while the tone stays the same, so any difference between two files
  // comes from the speaker's weight.
  const auto tone_on = [&](std::size_t count, std::size_t channel) {
    std::vector<std::vector<double>> channels(count, silence(frames));
    channels[channel] = test::sine(1000, -20, 48000, frames);
    return channels;
  };
  // The reference is the tone on the left of a stereo file, a speaker of weight 1.0.
  const auto front = write_wave(temp_, tone_on(2, 0));
  const double front_lufs = measure(front.path, front.info).value().integrated_lufs.value();
  // This comes to about 1.49 dB, the rise that the surround weight of 1.41 causes.
  const double surround_db = 10 * std::log10(1.41);

  struct Case {
    const char* name;
    std::size_t channels;
    std::optional<std::uint32_t> mask;
    std::size_t active;
    std::optional<double> above_front_db;  // absent: left out of the sum
    ChannelOrder order;
    std::vector<std::uint16_t> lfe;         // left out as the LFE
    std::vector<std::uint16_t> no_speaker;  // left out without a speaker
  };
  const std::vector<std::uint16_t> lfe{3};
  const std::vector<std::uint16_t> none{};
  const ChannelOrder by_mask = ChannelOrder::channel_mask;
  const ChannelOrder bed = ChannelOrder::bed;
  const ChannelOrder bus = ChannelOrder::bus_714;
  // The side left speaker is channel 6 when a mask places it but channel 4 in the bus order used
  // without a mask. Backs weigh 1.0 next to sides and 1.41 where the layout has no sides. The mask
  // 0x9FF sets bits 0 to 8 and 11, ten speakers, the last of them top centre. The bits 0xC0000 lie
  // above the 18 defined positions and so name none.
  const Case cases[] = {
      {"7.1.4: top front left", 12, mask_714, 8, 0.0, by_mask, lfe, none},
      {"7.1.4: top back right", 12, mask_714, 11, 0.0, by_mask, lfe, none},
      {"7.1.4: side left", 12, mask_714, 6, surround_db, by_mask, lfe, none},
      {"7.1.4: back left beside the sides is a rear", 12, mask_714, 4, 0.0, by_mask, lfe, none},
      {"7.1.4: the LFE", 12, mask_714, 3, std::nullopt, by_mask, lfe, none},
      {"7.1: side right", 8, mask_71, 7, surround_db, by_mask, lfe, none},
      {"5.1.4: back left without sides is a surround", 10, mask_514, 4, surround_db, by_mask, lfe,
       none},
      {"5.1.4: top back left", 10, mask_514, 8, 0.0, by_mask, lfe, none},
      {"front left of centre, back centre and top centre are named", 10, 0x9FF, 9, 0.0, by_mask,
       lfe, none},
      {"quad: back right is a surround", 4, 0x33, 3, surround_db, by_mask, none, none},
      {"2.1: front right", 3, 0xB, 1, 0.0, by_mask, {2}, none},
      {"2.1: the LFE", 3, 0xB, 2, std::nullopt, by_mask, {2}, none},
      {"mono named by its centre", 1, 0x4, 0, 0.0, by_mask, none, none},
      {"16 channels named 7.1.4: top back right",
       16,
       mask_714,
       11,
       0.0,
       by_mask,
       lfe,
       {12, 13, 14, 15}},
      {"16 channels named 7.1.4: a channel past them",
       16,
       mask_714,
       12,
       std::nullopt,
       by_mask,
       lfe,
       {12, 13, 14, 15}},
      {"a mask naming fewer channels than the file has",
       8,
       0x3F,
       6,
       std::nullopt,
       by_mask,
       lfe,
       {6, 7}},
      {"a mask bit that names no position",
       8,
       0x3F | 0xC0000,
       6,
       std::nullopt,
       by_mask,
       lfe,
       {6, 7}},
      {"a mask naming more speakers than channels gives the lowest", 2, 0x3F, 1, 0.0, by_mask, none,
       none},
      {"12 channels without a mask, in the 7.1.4 bus order: Ltf", 12, std::nullopt, 8, 0.0, bus,
       lfe, none},
      {"12 channels without a mask: Lss", 12, std::nullopt, 4, surround_db, bus, lfe, none},
      {"12 channels whose mask names no position: Lss", 12, 0xC0000, 4, surround_db, bus, lfe,
       none},
      {"10 channels without a mask name no speakers",
       10,
       std::nullopt,
       8,
       std::nullopt,
       bed,
       lfe,
       {6, 7, 8, 9}},
      {"4 channels without a mask: the LFE", 4, std::nullopt, 3, std::nullopt, bed, lfe, none},
      {"3 channels without a mask: the centre", 3, std::nullopt, 2, 0.0, bed, none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file =
        write_wave(temp_, tone_on(c.channels, c.active), 48000, SampleFormat::int24, c.mask);
    // Confirms that the header carries the mask the case is about; a plain header reads as 0.
    ASSERT_EQ(file.info.channel_mask, c.mask.value_or(0));
    const auto report = measure(file.path, file.info);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    ASSERT_TRUE(report->source_channels.has_value());
    EXPECT_EQ(report->source_channels->order, c.order);
    EXPECT_EQ(report->source_channels->lfe, c.lfe);
    EXPECT_EQ(report->source_channels->no_speaker, c.no_speaker);
    // The excluded list must be the union of the two reasons for leaving a channel out, in rising
    // order.
    std::vector<std::uint16_t> excluded = c.lfe;
    excluded.insert(excluded.end(), c.no_speaker.begin(), c.no_speaker.end());
    std::ranges::sort(excluded);
    EXPECT_EQ(report->excluded_channels, excluded);
    // The one channel with signal was left out, so the sum is silent and there is no level. The
    // placement was already checked above; the loop moves on before an absent value could be read.
    if (!c.above_front_db) {
      EXPECT_FALSE(report->integrated_lufs.has_value());
      continue;
    }
    ASSERT_TRUE(report->integrated_lufs.has_value());
    // At weight 1.0 the same samples pass through the same arithmetic, so the figure must match
    // exactly. The weighted case goes through a further product and a logarithm and gets a small
    // tolerance.
    if (*c.above_front_db == 0.0) {
      EXPECT_EQ(*report->integrated_lufs, front_lufs);
    } else {
      EXPECT_NEAR(*report->integrated_lufs - front_lufs, *c.above_front_db, 1e-6);
    }
  }
}

// The integrated loudness libebur128 gives interleaved float frames with these channel types.
std::optional<double> libebur128_integrated(std::span<const float> frames,
                                            const std::vector<int>& channel_types,
                                            std::uint32_t sample_rate) {
  // The reference uses the library directly, without the meter class or the channel placement
  // under test; the caller names each channel's type.
  ebur128_state* state =
      ebur128_init(static_cast<unsigned>(channel_types.size()), sample_rate, EBUR128_MODE_I);
  if (state == nullptr) return std::nullopt;
  // The types are set before any frames go in, since the library applies the channel weights when
  // it works out a gating block.
  for (std::size_t c = 0; c < channel_types.size(); ++c)
    ebur128_set_channel(state, static_cast<unsigned>(c), channel_types[c]);
  // The library counts frames, not samples, hence the division by the channel count.
  ebur128_add_frames_float(state, frames.data(), frames.size() / channel_types.size());
  double lufs = 0;
  const int status = ebur128_loudness_global(state, &lufs);
  // The state is released before the status is looked at, so both ways out free it.
  ebur128_destroy(&state);
  if (status != EBUR128_SUCCESS) return std::nullopt;
  return lufs;
}

// A tone of its own on every channel, the later ones louder, so that a channel given the wrong
// place or left out changes the figure.
std::vector<std::string> channel_tones(std::size_t channels) {
  std::vector<std::string> tones;
  for (std::size_t k = 0; k < channels; ++k) {
    // Channel 0 gets amplitude 0.02 at 200 Hz and channel 11 gets 0.24 at 1850 Hz. The sox
    // commands below use the same levels and frequencies, so both writers make the same programme.
    tones.push_back(
        fmt::format("{}*sin(2*PI*{}*t)", 0.02 * static_cast<double>(k + 1), 200 + 150 * k));
  }
  return tones;
}

TEST_F(LoudnessMeasure, MeasuresFfmpegAndSoxLayoutsAsLibebur128WithTheirSpeakers) {
  const auto ffmpeg = test::find_on_path("ffmpeg");
  // A missing program fails the test instead of skipping it, so these layouts cannot go unchecked
  // unnoticed.
  ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not on PATH (scripts/install installs it)";
  const auto sox = test::find_on_path("sox");
  ASSERT_FALSE(sox.empty()) << "sox is not on PATH (scripts/install installs it)";
  // libebur128's channel types by the speaker names of the layouts below.
  constexpr int fl = EBUR128_Mp030;
  constexpr int fr = EBUR128_Mm030;
  constexpr int fc = EBUR128_Mp000;
  constexpr int off = EBUR128_UNUSED;
  // libebur128 weighs the ±110° and ±90° types by 1.41 and the rears, the back centre and the
  // upper types here by 1.0. This is why 5.1 and 5.1(side) share one pinned figure.
  constexpr int ls = EBUR128_Mp110;
  constexpr int rs = EBUR128_Mm110;
  constexpr int lss = EBUR128_Mp090;
  constexpr int rss = EBUR128_Mm090;
  constexpr int lrs = EBUR128_Mp135;
  constexpr int rrs = EBUR128_Mm135;
  constexpr int cs = EBUR128_Mp180;
  constexpr int ltf = EBUR128_Up045;
  constexpr int rtf = EBUR128_Um045;
  constexpr int ltr = EBUR128_Up135;
  constexpr int rtr = EBUR128_Um135;
  const std::vector<int> bed_51 = {fl, fr, fc, off, ls, rs};
  // A mask puts the rears on channels 4 and 5 and the sides on 6 and 7; the bus order turns the
  // two pairs round. Since later channels are louder, the two orders read apart, at about −7.39
  // and −7.52 LUFS.
  const std::vector<int> mask_714_order = {fl, fr, fc, off, lrs, rrs, lss, rss, ltf, rtf, ltr, rtr};
  const std::vector<int> bus_714_order = {fl, fr, fc, off, lss, rss, lrs, rrs, ltf, rtf, ltr, rtr};
  // Fills a layout up with channels of one type, used for files with more channels than named
  // speakers.
  const auto followed_by = [](std::vector<int> types, std::size_t count, int type) {
    types.insert(types.end(), count, type);
    return types;
  };

  enum class Writer : std::uint8_t {
    ffmpeg_24,             // FFmpeg, 24-bit
    ffmpeg_16,             // FFmpeg, 16-bit: plain PCM without a mask for mono and stereo
    ffmpeg_24_unofficial,  // FFmpeg, 24-bit, writing the 32 low bits of any layout's mask
    sox_24,                // sox, 24-bit, its own mask for the channel count
    sox_16,
  };
  const ChannelOrder mask = ChannelOrder::channel_mask;
  const ChannelOrder bed = ChannelOrder::bed;
  struct Case {
    const char* name;
    Writer writer;
    const char* layout;          // FFmpeg's channel layout; sox's channel count
    std::uint32_t channel_mask;  // the written file's
    ChannelOrder order;
    std::vector<int> channel_types;
    std::vector<std::uint16_t> excluded;
    // The figure the layout has always read, to the last digit; absent for the layouts whose
    // speakers the bed map did not give their places.
    std::optional<double> pinned;
  };
  // Files from the two programs differ slightly even for one layout: 5.1 reads −17.260930036 from
  // FFmpeg and −17.260930106 from sox. Each therefore has its own pinned figure, and the 16-bit
  // stereo files have theirs.
  const Case cases[] = {
      {"mono", Writer::ffmpeg_24, "mono", 0x4, mask, {fc}, {}, -37.9467962037996},
      {"stereo", Writer::ffmpeg_24, "stereo", 0x3, mask, {fl, fr}, {}, -30.78132619067532},
      {"stereo, plain PCM", Writer::ffmpeg_16, "stereo", 0, bed, {fl, fr}, {}, -30.78135121551587},
      {"5.1", Writer::ffmpeg_24, "5.1", 0x3F, mask, bed_51, {3}, -17.260930036332738},
      {"5.1(side)",
       Writer::ffmpeg_24,
       "5.1(side)",
       0x60F,
       mask,
       {fl, fr, fc, off, lss, rss},
       {3},
       -17.260930036332738},
      {"sox mono", Writer::sox_24, "1", 0x4, mask, {fc}, {}, -37.94679426898665},
      {"sox stereo, plain PCM", Writer::sox_16, "2", 0, bed, {fl, fr}, {}, -30.78135121551587},
      {"sox 5.1", Writer::sox_24, "6", 0x3F, mask, bed_51, {3}, -17.26093010588229},
      {"2.1", Writer::ffmpeg_24, "2.1", 0xB, mask, {fl, fr, off}, {2}, std::nullopt},
      {"quad", Writer::ffmpeg_24, "quad", 0x33, mask, {fl, fr, ls, rs}, {}, std::nullopt},
      {"sox quad", Writer::sox_24, "4", 0x33, mask, {fl, fr, ls, rs}, {}, std::nullopt},
      {"5.0(side)",
       Writer::ffmpeg_24,
       "5.0(side)",
       0x607,
       mask,
       {fl, fr, fc, lss, rss},
       {},
       std::nullopt},
      {"6.0 with a back centre",
       Writer::ffmpeg_24,
       "FL+FR+FC+BL+BR+BC",
       0x137,
       mask,
       {fl, fr, fc, ls, rs, cs},
       {},
       std::nullopt},
      {"LCRS", Writer::ffmpeg_24, "4.0", 0x107, mask, {fl, fr, fc, cs}, {}, std::nullopt},
      {"7.1",
       Writer::ffmpeg_24,
       "7.1",
       0x63F,
       mask,
       {fl, fr, fc, off, lrs, rrs, lss, rss},
       {3},
       -13.044418771665404},
      {"5.1.4",
       Writer::ffmpeg_24,
       "FL+FR+FC+LFE+BL+BR+TFL+TFR+TBL+TBR",
       0x2D03F,
       mask,
       {fl, fr, fc, off, ls, rs, ltf, rtf, ltr, rtr},
       {3},
       -10.322103927439185},
      {"7.1.4",
       Writer::ffmpeg_24,
       "FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR+TBL+TBR",
       mask_714,
       mask,
       mask_714_order,
       {3},
       -7.389781339932238},
      // The wide and surround-direct speakers lie past the 32 bits of a WAVE mask, but for the
      // wide left's bit 31, which names no position: twelve speakers for sixteen channels.
      {"16 channels whose mask names 12 speakers",
       Writer::ffmpeg_24_unofficial,
       "FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR+TBL+TBR+WL+WR+SDL+SDR",
       0x8002D63F,
       mask,
       followed_by(mask_714_order, 4, off),
       {3, 12, 13, 14, 15},
       std::nullopt},
      {"sox 3 channels", Writer::sox_24, "3", 0, bed, {fl, fr, fc}, {}, -26.22403433014121},
      {"sox 12 channels",
       Writer::sox_24,
       "12",
       0,
       ChannelOrder::bus_714,
       bus_714_order,
       {3},
       -7.524688832019545},
      {"sox 16 channels",
       Writer::sox_24,
       "16",
       0,
       bed,
       followed_by(bed_51, 10, off),
       {3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       -17.26093010588229},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list of types doubles as the channel count, so it needs an entry for an unused channel
    // too.
    const std::size_t channels = c.channel_types.size();
    const auto wave = temp_ / fmt::format("{}.wav", c.name);
    const auto raw = temp_ / fmt::format("{}.f32", c.name);
    std::vector<std::string> write;
    if (c.writer == Writer::sox_24 || c.writer == Writer::sox_16) {
      // The same samples on every run (-R), undithered (-D).
      const char* bits = c.writer == Writer::sox_16 ? "16" : "24";
      // sox reads no input (-n) and makes one second of sound with synth, which takes one sine per
      // channel from the arguments added below.
      write = {sox.string(), "-R", "-D", "-n",          "-r",    "48000", "-c",
               c.layout,     "-b", bits, wave.string(), "synth", "1"};
      for (std::size_t k = 0; k < channels; ++k) {
        write.insert(write.end(), {"sine", std::to_string(200 + 150 * k)});
      }
      write.emplace_back("remix");
      for (std::size_t k = 0; k < channels; ++k) {
        // remix takes input channel k + 1 at a volume, so the third argument is 3v0.06. It keeps
        // the channel order and sets the rising levels.
        write.push_back(fmt::format("{}v{}", k + 1, 0.02 * static_cast<double>(k + 1)));
      }
    } else {
      // aevalsrc wants one expression per channel, separated by bars, and gives them the named
      // layout.
      const auto source = fmt::format("aevalsrc=exprs={}:c={}:s=48000:d=1",
                                      fmt::join(channel_tones(channels), "|"), c.layout);
      // The 16-bit case tests a file without a mask, which FFmpeg writes for plain mono or stereo
      // PCM; the 24-bit files carry one.
      const char* codec = c.writer == Writer::ffmpeg_16 ? "pcm_s16le" : "pcm_s24le";
      write = {ffmpeg.string(), "-nostdin",        "-v",     "error", "-y", "-f", "lavfi", "-i",
               source,          "-channel_layout", c.layout, "-c:a",  codec};
      if (c.writer == Writer::ffmpeg_24_unofficial) {
        write.insert(write.end(), {"-strict", "unofficial"});
      }
      write.push_back(wave.string());
    }
    ASSERT_EQ(test::run_program(write), 0);
    // FFmpeg's own decoding of the file is what the reference meter reads.
    ASSERT_EQ(test::run_program({ffmpeg.string(), "-nostdin", "-v", "error", "-y", "-i",
                                 wave.string(), "-f", "f32le", raw.string()}),
              0);
    // The raw file is bare little-endian 32-bit floats with the channels interleaved. The bytes
    // are copied into floats as they stand, which relies on a little-endian host.
    const test::Bytes bytes = test::read_file(raw);
    std::vector<float> frames(bytes.size() / sizeof(float));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(float));
    const auto expected = libebur128_integrated(frames, c.channel_types, 48000);
    ASSERT_TRUE(expected.has_value());

    const auto info = wav::open(wave);
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(info->channels, channels);
    // If a program wrote another mask, the case would no longer test the layout it names, so the
    // test stops here rather than compare the wrong thing.
    ASSERT_EQ(info->channel_mask, c.channel_mask);
    const auto report = measure(wave, *info);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->excluded_channels, c.excluded);
    ASSERT_TRUE(report->source_channels.has_value());
    EXPECT_EQ(report->source_channels->order, c.order);
    ASSERT_TRUE(report->integrated_lufs.has_value());
    // The reference reads samples that FFmpeg decoded and measure reads the file itself, so
    // agreement covers the decoding as well as the placement.
    EXPECT_NEAR(*report->integrated_lufs, *expected, 1e-6);
    // Pinned figures are compared as exact doubles. A change in the order of additions or in the
    // conversion of samples would show here while staying far inside the tolerance above.
    if (c.pinned) {
      EXPECT_EQ(*report->integrated_lufs, *c.pinned);
    }
  }
}

TEST_F(LoudnessMeasure, CountsNanAndInfinityInFloatFilesAndTakesNoFigureOverThem) {
  const auto sox = test::find_on_path("sox");
  ASSERT_FALSE(sox.empty()) << "sox is not on PATH (scripts/install installs it)";
  ASSERT_FALSE(test::find_on_path("ffmpeg").empty()) << "ffmpeg is not on PATH";
  constexpr std::size_t channels = 6;
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  enum class Writer : std::uint8_t { ffmpeg_f32, ffmpeg_f64, sox_f32 };
  // A value to be written over one sample of a finished file. Neither program would produce NaN or
  // infinity from these tones, so the test puts them in by hand.
  struct Plant {
    std::uint64_t frame;
    std::size_t channel;
    double value;
  };
  struct Case {
    const char* name;
    Writer writer;
    std::vector<Plant> plants;
    std::uint16_t first_channel;
    double first_secs;
  };
  // The expected time is the frame over the rate, so 24000 / 48000 is 0.5 s. The case with two
  // channels lists the later sample first, which shows that the answer does not follow the order
  // of planting or the channel number.
  const Case cases[] = {
      {"FFmpeg 32-bit, NaN on L at 0.5 s", Writer::ffmpeg_f32, {{24000, 0, nan}}, 0, 0.5},
      {"FFmpeg 32-bit, +inf", Writer::ffmpeg_f32, {{24000, 0, inf}}, 0, 0.5},
      {"FFmpeg 32-bit, -inf on the LFE", Writer::ffmpeg_f32, {{36000, 3, -inf}}, 3, 0.75},
      {"FFmpeg 64-bit, NaN", Writer::ffmpeg_f64, {{24000, 0, nan}}, 0, 0.5},
      {"FFmpeg 64-bit, +inf", Writer::ffmpeg_f64, {{24000, 1, inf}}, 1, 0.5},
      {"sox 32-bit, NaN", Writer::sox_f32, {{24000, 0, nan}}, 0, 0.5},
      {"sox 32-bit, +inf", Writer::sox_f32, {{24000, 4, inf}}, 4, 0.5},
      {"sox 32-bit, -inf", Writer::sox_f32, {{24000, 5, -inf}}, 5, 0.5},
      // The earliest sample is the first, whatever its channel; in one frame the lowest channel.
      {"two channels, the later channel earlier",
       Writer::ffmpeg_f32,
       {{30000, 0, nan}, {12000, 4, inf}},
       4,
       0.25},
      {"two channels of one frame", Writer::sox_f32, {{12000, 2, nan}, {12000, 1, -inf}}, 1, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wave = temp_ / "float.wav";
    if (c.writer == Writer::sox_f32) {
      std::vector<std::string> write = {
          sox.string(),     "-R", "-D", "-n",          "-r",    "48000", "-c", "6", "-e",
          "floating-point", "-b", "32", wave.string(), "synth", "1"};
      for (std::size_t k = 0; k < channels; ++k)
        write.insert(write.end(), {"sine", std::to_string(200 + 150 * k)});
      ASSERT_EQ(test::run_program(write), 0);
    } else {
      ASSERT_EQ(
          test::ffmpeg_float_tones(wave, "5.1", channels,
                                   c.writer == Writer::ffmpeg_f64 ? "pcm_f64le" : "pcm_f32le", 1),
          0);
    }
    const auto info = wav::open(wave);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    // Format code 3 is IEEE float in a WAVE header. An integer format could not hold the values
    // planted below.
    ASSERT_EQ(info->format_code, 3);
    // The file has to be measured before anything is planted, because the planting changes it in
    // place. This report also supplies the peaks expected of the untouched channels.
    const auto clean = measure(wave, *info);
    ASSERT_TRUE(clean.has_value()) << clean.error().text();
    EXPECT_FALSE(clean->non_finite_samples.has_value());
    ASSERT_TRUE(clean->integrated_lufs.has_value());

    // The sample width is 4 or 8 bytes, read from the header because the cases use both 32-bit and
    // 64-bit files.
    const std::size_t bytes = info->bits_per_sample / 8;
    for (const Plant& plant : c.plants)
      test::plant_float_sample(wave, channels, bytes, plant.frame, plant.channel, plant.value);
    // With several threads a later block may be finished first; the sample reported must still be
    // the earliest in the file.
    for (const std::size_t workers : {1, 4}) {
      SCOPED_TRACE(testing::Message() << workers << " threads");
      // Each run gets a new source, so no reading position is carried from one thread count to the
      // next.
      blocks::FileSource source(wave, *info);
      const auto report = measure(source, *info, workers);
      ASSERT_TRUE(report.has_value()) << report.error().text();
      ASSERT_TRUE(report->non_finite_samples.has_value());
      EXPECT_EQ(report->non_finite_samples->count, c.plants.size());
      EXPECT_EQ(report->non_finite_samples->first_channel, c.first_channel);
      // The quotients 0.25, 0.5 and 0.75 are exact in binary, so plain equality will do.
      EXPECT_EQ(report->non_finite_samples->first_secs, c.first_secs);
      // One bad sample anywhere takes away all four overall figures, even when it lies on the LFE,
      // which the loudness sum leaves out.
      EXPECT_FALSE(report->integrated_lufs.has_value());
      EXPECT_FALSE(report->loudness_range_lu.has_value());
      EXPECT_FALSE(report->true_peak_dbtp.has_value());
      EXPECT_FALSE(report->sample_peak_dbfs.has_value());
      // The channels that hold such a sample have no peak; the others keep theirs.
      ASSERT_EQ(report->true_peak_per_channel_dbtp.size(), channels);
      for (std::size_t ch = 0; ch < channels; ++ch) {
        // The other channels must match the earlier report exactly, so a NaN on one channel must
        // not spread to its neighbours.
        const bool planted =
            std::ranges::any_of(c.plants, [&](const Plant& plant) { return plant.channel == ch; });
        EXPECT_EQ(report->true_peak_per_channel_dbtp[ch],
                  planted ? -std::numeric_limits<double>::infinity()
                          : clean->true_peak_per_channel_dbtp[ch])
            << "channel " << ch;
      }
    }
  }
}

TEST_F(LoudnessMeasure, AnAdmMasterWhosePlanFailedKeepsTheBedMap) {
  // Its channels are what its metadata says, not a bus order: the diagnostic numbers of a master
  // without a render plan stay those of the bed map.
  constexpr std::size_t frames = 48000;
  std::vector<std::vector<double>> channels(12, silence(frames));
  // In a plain file of twelve channels without a mask this channel would be a top speaker and
  // would be summed. Under the bed map it is left out, so the only tone in the file gives no
  // loudness.
  channels[8] = test::sine(1000, -20, 48000, frames);
  const auto samples = test::interleave(channels);
  const auto path =
      temp_.write("master.wav", test::WaveBuilder()
                                    .fmt(test::fmt_plain(1, 12, 48000, 24))
                                    .chunk("chna", test::Bytes(4, 0))
                                    .chunk("axml", test::Bytes{'<', 'x', '/', '>'})
                                    .data(test::encode_samples(SampleFormat::int24, samples))
                                    .bytes());
  const auto info = wav::open(path);
  ASSERT_TRUE(info.has_value());
  // The failure is passed in by hand, so the content of the axml chunk plays no part in the choice
  // of basis.
  const auto report =
      measure_planned(path, *info, RenderPlanFailure{.message = "axml: no programme"});
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->excluded_channels, (std::vector<std::uint16_t>{3, 6, 7, 8, 9, 10, 11}));
  EXPECT_FALSE(report->integrated_lufs.has_value());
  // A placement describes a plain file; for a master it stays absent although the bed map was
  // used.
  EXPECT_FALSE(report->source_channels.has_value());
}

TEST_F(LoudnessMeasure, DigitalSilenceGivesNullsNotALevel) {
  const auto file = write_wave(temp_, {silence(48000 * 5), silence(48000 * 5)});
  const auto report = measure(file.path, file.info);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  // The levels of silence are minus infinity and become null, but the loudness range of silence is
  // a true 0.0, so the two must not be treated alike.
  EXPECT_EQ(json::to_string(*report),
            R"({"integrated_lufs":null,"loudness_range_lu":0.0,"true_peak_dbtp":null,)"
            R"("sample_peak_dbfs":null,"true_peak_per_channel_dbtp":[null,null],)"
            R"("excluded_channels":[],"basis":"source-bed",)"
            R"("rendered_true_peak_per_channel_dbtp":[],)"
            R"("source_channels":{"order":"bed","lfe":[],"no_speaker":[]}})");
}

TEST_F(LoudnessMeasure, MetersPeaksAtNominal48kWhateverTheFileRate) {
  // At 96 kHz a tone just below a quarter of the rate with its peaks between samples: the
  // 4× oversampling of a 48 kHz meter and the 2× of a 96 kHz one read it differently.
  std::vector<double> tone(96000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    // The frequency is 10 Hz below a quarter of the rate, about four samples to a cycle, where the
    // reading depends on how finely the meter interpolates.
    tone[i] = 0.5 * std::sin(2 * 3.141592653589793 * 23990.0 * i / 96000.0 + 0.7);
  }
  const auto file = write_wave(temp_, {tone}, 96000, SampleFormat::float32);
  const auto report = measure(file.path, file.info);
  ASSERT_TRUE(report.has_value()) << report.error().text();

  // Meters the same samples under a stated rate. The rate chooses the oversampling inside
  // libebur128, 4× at 48 kHz and 2× at 96 kHz, so the same data can give two peaks.
  const auto peak_at = [&](std::uint32_t nominal) {
    std::vector<float> samples(tone.begin(), tone.end());
    auto meter = Meter::create(1, nominal, {.true_peak = true});
    EXPECT_TRUE(meter->add_frames(samples).has_value());
    EXPECT_TRUE(flush_true_peak_tail(*meter, 1).has_value());
    return 20 * std::log10(meter->true_peak(0).value());
  };
  // If both rates read the same, the equality below would hold whichever rate was used and would
  // prove nothing.
  ASSERT_GT(std::abs(peak_at(48000) - peak_at(96000)), 0.01);
  EXPECT_EQ(report->true_peak_per_channel_dbtp[0], peak_at(48000));
}

TEST_F(LoudnessMeasure, SeventyChannelsSumTheFirst64AndPeakAllInTwoGroups) {
  constexpr std::size_t frames = 48000 * 4;
  // 70 channels are more than the 64 that one libebur128 state can hold, so the peaks need a
  // second meter.
  std::vector<std::vector<double>> channels(70, silence(frames));
  channels[0] = test::sine(1000, -20, 48000, frames);
  // The tones mark the edges: channel 63 is the last of the first group, 64 the first of the
  // second and 69 the last of the file. A wrong offset in the second group would move their peaks.
  channels[63] = test::sine(1000, -12, 48000, frames);
  channels[64] = test::sine(1000, -6, 48000, frames);
  channels[69] = test::sine(1000, -9, 48000, frames);
  const auto file = write_wave(temp_, channels);
  const auto report = measure(file.path, file.info);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  ASSERT_EQ(report->true_peak_per_channel_dbtp.size(), 70u);
  EXPECT_NEAR(report->true_peak_per_channel_dbtp[63], -12.0, 0.05);
  EXPECT_NEAR(report->true_peak_per_channel_dbtp[64], -6.0, 0.05);
  EXPECT_NEAR(report->true_peak_per_channel_dbtp[69], -9.0, 0.05);
  // A silent channel between the loud ones shows that peaks of the second group do not land on
  // their neighbours.
  EXPECT_EQ(report->true_peak_per_channel_dbtp[68], minus_infinity);
  // Five of the 70 channels are summed (0, 1, 2, 4 and 5), which leaves 65.
  EXPECT_EQ(report->excluded_channels.size(), 65u);  // 3 and 6 … 69
  // A mono −20 dBFS sine on the left alone reads −23 LUFS.
  EXPECT_NEAR(report->integrated_lufs.value(), -23.0, 0.05);
}

TEST_F(LoudnessMeasure, NamesTheFailingStepAndPassesReadErrorsOn) {
  const auto tone = test::sine(1000, -18, 48000, 4800);
  {
    SCOPED_TRACE("a rate the meter cannot take");
    // The header can state 8 Hz and still be opened; the rate is turned down when the meter is
    // made, and the message names that step.
    const auto file = write_wave(temp_, {tone}, 8);
    EXPECT_EQ(measure(file.path, file.info).error().text(),
              "create loudness meter: invalid sample rate");
  }
  {
    SCOPED_TRACE("a data chunk cut short");
    // 4800 samples of 16 bits fill 9600 bytes, but the chunk claims 200000. The header still
    // opens, so the error has to come from reading the samples.
    const auto path = temp_.write(
        "short.wav",
        test::WaveBuilder()
            .fmt(test::fmt_plain(1, 1, 48000, 16))
            .chunk(test::Chunk{.id = "data",
                               .payload = test::encode_samples(SampleFormat::int16, tone),
                               .declared_size = 200000})
            .bytes());
    const auto info = wav::open(path);
    ASSERT_TRUE(info.has_value());
    // A read error is passed on in its own words, without the name of a measuring step in front.
    EXPECT_EQ(measure(path, *info).error().text(), "failed to fill whole buffer");
  }
}

TEST_F(LoudnessMeasure, PlanningFailureKeepsSourceNumbersUnderBasisUnavailable) {
  const auto tone = test::sine(1000, -18, 48000, 48000 * 5);
  const auto file = write_wave(temp_, {tone, tone});
  // Measured without any plan, this report gives the figures that a failed plan must leave
  // unchanged.
  const auto source = measure(file.path, file.info);
  const auto report =
      measure_planned(file.path, file.info, RenderPlanFailure{.message = "axml: no programme"});
  ASSERT_TRUE(source.has_value() && report.has_value());
  EXPECT_EQ(report->basis, Basis::unavailable);
  EXPECT_EQ(report->basis_error, "axml: no programme");
  // The figures must match exactly: the failure changes the basis and adds its message, and the
  // PCM is measured as before.
  EXPECT_EQ(report->integrated_lufs, source->integrated_lufs);
  EXPECT_EQ(report->true_peak_per_channel_dbtp, source->true_peak_per_channel_dbtp);
  const auto text = json::to_string(*report);
  EXPECT_NE(text.find(R"("basis":"unavailable","basis_error":"axml: no programme",)"),
            std::string::npos);

  // A file that has no plan is not a failure, so its report must equal that of measure, with no
  // basis_error.
  EXPECT_EQ(json::to_string(measure_planned(file.path, file.info, NoRenderPlan{}).value()),
            json::to_string(*source));
}

// ---- rendered bases ----

// A plan that sends source channel c to output column columns[c] at gain 1 (a negative column
// leaves the channel unrouted).
adm::AdmRenderPlan routing_plan(const std::vector<int>& columns) {
  adm::AdmRenderPlan plan;
  plan.source_channels = static_cast<std::uint32_t>(columns.size());
  // One row of 12 columns per source channel, as the renderer reads it. A 7.1.4 render uses all
  // twelve; in the 5.1 renders below the first six are reported.
  plan.static_matrix.assign(columns.size() * 12, 0.0F);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c] >= 0) plan.static_matrix[c * 12 + static_cast<std::size_t>(columns[c])] = 1.0F;
  }
  return plan;
}

// L, R, C at −26, LFE at −10, Ls, Rs at −30 dBFS: nothing near the limiter's ceiling.
std::vector<std::vector<double>> quiet_bed(std::size_t frames, std::uint32_t rate = 48000) {
  const auto at = [&](double level) { return test::sine(1000, level, rate, frames); };
  // The LFE is 16 dB louder than the fronts, so a test can tell whether it was counted: it must
  // show in the peaks and must not show in the loudness.
  return {at(-26), at(-26), at(-26), at(-10), at(-30), at(-30)};
}

class LoudnessRenderedBasis : public ::testing::Test {
 protected:
  // Calls the renderer with a basis picked by the test, past the planning that measure_auto does.
  // The silent list names source channels that must hold no signal, and the objects list those
  // whose signal turns a bed basis into a static one.
  std::expected<LoudnessReport, Error> measured(const Fixture& file, const adm::AdmRenderPlan& plan,
                                                Basis basis,
                                                const std::vector<std::uint64_t>& silent = {},
                                                const std::vector<std::uint64_t>& objects = {}) {
    return measure_rendered_basis(file.path, file.info, plan, basis, silent, objects, nullptr);
  }
  test::TempDir temp_;
};

TEST_F(LoudnessRenderedBasis, ReportsSixRenderedColumnsOnThe51BasesAndTwelveOn714) {
  const auto file = write_wave(temp_, quiet_bed(48000 * 10));
  const auto source = measure(file.path, file.info);
  ASSERT_TRUE(source.has_value());
  // The plan sends each channel to the column of the same number, so the render holds the source
  // samples unchanged.
  const auto plan = routing_plan({0, 1, 2, 3, 4, 5});

  const auto r714 = measured(file, plan, Basis::render_714);
  ASSERT_TRUE(r714.has_value()) << r714.error().text();
  EXPECT_EQ(r714->basis, Basis::render_714);
  EXPECT_TRUE(r714->excluded_channels.empty());
  ASSERT_EQ(r714->rendered_true_peak_per_channel_dbtp.size(), 12u);
  // No channel is routed to column 11, yet it is reported, as silence. The list always covers the
  // full width of the render on this basis.
  EXPECT_EQ(r714->rendered_true_peak_per_channel_dbtp[11], minus_infinity);
  // The render is the source itself: the sides weigh 1.41 like the bed map's surrounds.
  EXPECT_EQ(r714->integrated_lufs, source->integrated_lufs);
  EXPECT_EQ(r714->true_peak_per_channel_dbtp, source->true_peak_per_channel_dbtp);
  EXPECT_EQ(r714->sample_peak_dbfs, source->sample_peak_dbfs);

  const auto r51 = measured(file, plan, Basis::render_51_bed);
  ASSERT_TRUE(r51.has_value()) << r51.error().text();
  EXPECT_EQ(r51->basis, Basis::render_51_bed);
  EXPECT_EQ(r51->excluded_channels, std::vector<std::uint16_t>{3});
  ASSERT_EQ(r51->rendered_true_peak_per_channel_dbtp.size(), 6u);
  // The source keeps one peak per source channel next to the list for the render; with six of
  // each, the two lists must not be mixed up.
  EXPECT_EQ(r51->true_peak_per_channel_dbtp, source->true_peak_per_channel_dbtp);
  // The true peak covers every rendered column, the LFE included.
  EXPECT_NEAR(r51->true_peak_dbtp.value(), -10.0, 0.05);
  EXPECT_NEAR(r51->rendered_true_peak_per_channel_dbtp[4], -30.0, 0.05);
  // The renderer-compatible meter reads about a hundredth above BS.1770.
  EXPECT_NEAR(r51->integrated_lufs.value() - source->integrated_lufs.value(), 0.01, 0.04);
  EXPECT_EQ(r51->loudness_range_lu, 0.0);
  EXPECT_FALSE(json::to_string(*r51).contains("basis_error"));
}

TEST_F(LoudnessRenderedBasis, SignalOnASilentChannelFailsOnlyThe51Basis) {
  auto channels = quiet_bed(48000 * 2);
  channels.push_back(silence(48000 * 2));
  // The sample is only −60 dBFS and stands on the last frame. A check with a level threshold, or
  // one that skipped the final partial segment, would miss it.
  channels[6].back() = 0.001;  // one sample, in the very last segment
  const auto file = write_wave(temp_, channels);
  // Column −1 leaves channel 6 unrouted, so its signal would be lost from the render without a
  // word. The check exists to catch that.
  const auto plan = routing_plan({0, 1, 2, 3, 4, 5, -1});
  const auto failed = measured(file, plan, Basis::render_51_bed, {6});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(),
            "add frames: active source channel outside validated bed matrix");
  // No silent channels are named in this call, so the same file and plan can be measured on 7.1.4.
  EXPECT_TRUE(measured(file, plan, Basis::render_714).has_value());
}

TEST_F(LoudnessRenderedBasis, NonFiniteRenderedSampleFailsTheMeasurement) {
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    auto channels = quiet_bed(48000);
    // The sample lies on a routed channel, so it reaches the render. The file must be 32-bit
    // float, since integer PCM cannot hold these values.
    channels[1][30000] = bad;
    const auto file = write_wave(temp_, channels, 48000, SampleFormat::float32);
    // Both kinds of basis must stop with the same message and not return a report with absent
    // figures, which measure does for source PCM.
    for (const auto basis : {Basis::render_714, Basis::render_51_bed}) {
      const auto report = measured(file, routing_plan({0, 1, 2, 3, 4, 5}), basis);
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error().text(), "add frames: nonfinite rendered PCM");
    }
  }
}

TEST_F(LoudnessRenderedBasis, NinetySixKilohertz51BasesMeterHalfTheFramesRoundedUp) {
  // The first gating block needs four whole hops, 19200 frames at 48 kHz: 38399 source frames
  // give ⌈38399 / 2⌉ = 19200 of them, 38397 only 19199.
  struct Case {
    std::size_t frames;
    bool has_block;
  };
  for (const auto& c : {Case{38397, false}, Case{38399, true}}) {
    SCOPED_TRACE(c.frames);
    // These files last less than half a second, so a single frame lost in the halving decides
    // whether there is any gating block.
    const auto file = write_wave(temp_, quiet_bed(c.frames, 96000), 96000);
    const auto report = measured(file, routing_plan({0, 1, 2, 3, 4, 5}), Basis::render_51_bed_96k);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    // Too few frames is not an error: the report comes back, with its integrated loudness absent.
    EXPECT_EQ(report->integrated_lufs.has_value(), c.has_block);
  }

  // The decimated render reads like the same programme made at 48 kHz.
  const auto at48 = write_wave(temp_, quiet_bed(48000 * 10));
  const auto at96 = write_wave(temp_, quiet_bed(96000 * 10, 96000), 96000);
  const auto plan = routing_plan({0, 1, 2, 3, 4, 5});
  const auto r48 = measured(at48, plan, Basis::render_51_bed);
  const auto r96 = measured(at96, plan, Basis::render_51_bed_96k);
  ASSERT_TRUE(r48.has_value() && r96.has_value());
  EXPECT_EQ(r96->basis, Basis::render_51_bed_96k);
  // The tones are the same at both rates, so the small tolerance covers what the decimation filter
  // does to 1 kHz and to the ends of the file.
  EXPECT_NEAR(r96->integrated_lufs.value(), r48->integrated_lufs.value(), 0.01);
  ASSERT_EQ(r96->rendered_true_peak_per_channel_dbtp.size(), 6u);
  EXPECT_NEAR(r96->rendered_true_peak_per_channel_dbtp[0], -26.0, 0.05);
}

TEST_F(LoudnessRenderedBasis, OnlyThe51BasesLimitTheRender) {
  // A float master whose left channel carries a 1 kHz tone at +6 dBFS.
  // It starts after 300 silent blocks of 32 frames, so the limiter has ramped down before it.
  auto channels = quiet_bed(96000 * 3, 96000);
  // 9600 frames are the 300 blocks of 32. The loud tone then fills the rest, which keeps this
  // channel as long as the others.
  channels[0] = silence(9600);
  // +6 dBFS is an amplitude of about 2.0, beyond what integer PCM can store, so the file is
  // written as float.
  const auto hot = test::sine(1000, 6, 96000, 96000 * 3 - 9600);
  channels[0].insert(channels[0].end(), hot.begin(), hot.end());
  const auto file = write_wave(temp_, channels, 96000, SampleFormat::float32);
  const auto plan = routing_plan({0, 1, 2, 3, 4, 5});

  const auto r714 = measured(file, plan, Basis::render_714);
  ASSERT_TRUE(r714.has_value()) << r714.error().text();
  // The 7.1.4 render passes the overshoot through, which shows that the 0 dB read below is the
  // work of the limiter and not of the file format.
  EXPECT_NEAR(r714->rendered_true_peak_per_channel_dbtp[0], 6.0, 0.05);
  const auto r51 = measured(file, plan, Basis::render_51_bed_96k);
  ASSERT_TRUE(r51.has_value()) << r51.error().text();
  EXPECT_NEAR(r51->rendered_true_peak_per_channel_dbtp[0], 0.0, 0.05);
  // The source keeps its own peaks.
  EXPECT_NEAR(r51->true_peak_per_channel_dbtp[0], 6.0, 0.05);
  EXPECT_NEAR(r51->sample_peak_dbfs.value(), 6.0, 0.01);
}

TEST_F(LoudnessRenderedBasis, PeaksOfA96kMasterAreMeteredAtTheirNominalRates) {
  // A tone just below a quarter of 96 kHz with its peaks between samples reads differently with
  // the 4× oversampling of a nominal 48 kHz meter and the 2× of a 96 kHz one.
  std::vector<double> tone(96000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5 * std::sin(2 * 3.141592653589793 * 23990.0 * i / 96000.0 + 0.7);
  }
  auto channels = quiet_bed(96000, 96000);
  // The tone replaces one channel of the quiet bed and keeps its length, so the peak of channel 0
  // depends on this signal alone.
  channels[0] = tone;
  const auto file = write_wave(temp_, channels, 96000, SampleFormat::float32);
  // Gives the peak the tone must show at a stated rate, flushed at the end so that the last
  // samples count too.
  const auto peak_at = [&](std::uint32_t nominal) {
    const std::vector<float> samples(tone.begin(), tone.end());
    auto meter = Meter::create(1, nominal, {.true_peak = true});
    EXPECT_TRUE(meter->add_frames(samples).has_value());
    EXPECT_TRUE(flush_true_peak_tail(*meter, 1).has_value());
    return 20 * std::log10(meter->true_peak(0).value());
  };
  // The two readings must differ, or the equalities below could not tell one nominal rate from the
  // other.
  ASSERT_GT(std::abs(peak_at(48000) - peak_at(96000)), 0.01);
  const auto plan = routing_plan({0, 1, 2, 3, 4, 5});

  // 7.1.4: the render is the source; both are metered at a nominal 48 kHz.
  const auto r714 = measured(file, plan, Basis::render_714);
  ASSERT_TRUE(r714.has_value()) << r714.error().text();
  // Exact equality with the separate meter shows the rate used, since the other rate reads more
  // than 0.01 dB away.
  EXPECT_EQ(r714->rendered_true_peak_per_channel_dbtp[0], peak_at(48000));
  EXPECT_EQ(r714->true_peak_per_channel_dbtp[0], peak_at(48000));
  // 5.1 from 96 kHz: the source keeps its rate.
  const auto r51 = measured(file, plan, Basis::render_51_bed_96k);
  ASSERT_TRUE(r51.has_value()) << r51.error().text();
  // On this basis the source is metered as 96 kHz, so the same channel of the same file reads
  // differently from the 7.1.4 report.
  EXPECT_EQ(r51->true_peak_per_channel_dbtp[0], peak_at(96000));
}

TEST_F(LoudnessRenderedBasis, ObjectsThatCarrySignalTurnTheBasisStatic) {
  // Channel 6 is a point object in the centre.
  const std::size_t frames = 48000 * 3;
  auto quiet = quiet_bed(frames);
  quiet.push_back(silence(frames));
  auto active = quiet;
  active[6] = test::sine(500, -30, 48000, frames);
  // Source channel 6 goes to column 2, on top of the bed's own centre.
  const auto plan = routing_plan({0, 1, 2, 3, 4, 5, 2});
  // The baseline is the same silent channel without calling it an object; the last check compares
  // against it.
  const auto without_objects = measured(write_wave(temp_, quiet), plan, Basis::render_51_bed);
  ASSERT_TRUE(without_objects.has_value());

  struct Case {
    const char* name;
    std::vector<std::vector<double>> channels;
    std::uint32_t rate;
    Basis basis;
    Basis expected;
  };
  const Case cases[] = {
      {"silent object", quiet, 48000, Basis::render_51_bed, Basis::render_51_bed},
      {"object with signal", active, 48000, Basis::render_51_bed, Basis::render_51_static},
      {"object with signal at 96 kHz", active, 96000, Basis::render_51_bed_96k,
       Basis::render_51_static_96k},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = write_wave(temp_, c.channels, c.rate);
    // The objects list is the same for every case, so the signal on channel 6 alone decides
    // whether the basis changes.
    const auto report = measured(file, plan, c.basis, {}, {6});
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->basis, c.expected);
  }
  // Silent objects leave the floor controller off: the linked law gives the same numbers.
  const auto silent_objects =
      measured(write_wave(temp_, quiet), plan, Basis::render_51_bed, {}, {6});
  // Comparing the whole text shows that naming a silent object changes neither the figures nor the
  // basis.
  EXPECT_EQ(json::to_string(*silent_objects), json::to_string(*without_objects));
}

TEST_F(LoudnessRenderedBasis, ProLogicBasesLimitWithTheFloorControllerFromTheFirstBlock) {
  // Half a second at +3.5 dBFS, then 2.5 s at −10 dBFS: the floor controller's slow gain holds
  // the quiet part down for a while, the linked law lets it go at once.
  auto left = test::sine(1000, 3.5, 48000, 24000);
  const auto quiet = test::sine(1000, -10, 48000, 120000);
  // 24000 loud and 120000 quiet frames make three seconds. The other channels are built to this
  // length so that the file stays rectangular.
  left.insert(left.end(), quiet.begin(), quiet.end());
  auto channels = quiet_bed(left.size());
  channels[0] = left;
  const auto file = write_wave(temp_, channels, 48000, SampleFormat::float32);
  const auto plan = routing_plan({0, 1, 2, 3, 4, 5});
  // The basis itself switches the floor controller on, with no object involved.
  const auto pro_logic = measured(file, plan, Basis::render_51_bed_prologic);
  // An object channel with signal from the first frame switches the controller on before the
  // first block too.
  const auto floor = measured(file, plan, Basis::render_51_bed, {}, {0});
  const auto linked = measured(file, plan, Basis::render_51_bed_fold);
  ASSERT_TRUE(pro_logic.has_value() && floor.has_value() && linked.has_value());
  EXPECT_EQ(pro_logic->basis, Basis::render_51_bed_prologic);
  EXPECT_EQ(floor->basis, Basis::render_51_static);
  // Two ways of switching the controller on must lead to the same samples, so the figures match
  // exactly even though the names of the bases differ.
  EXPECT_EQ(pro_logic->integrated_lufs, floor->integrated_lufs);
  EXPECT_EQ(pro_logic->rendered_true_peak_per_channel_dbtp,
            floor->rendered_true_peak_per_channel_dbtp);
  // The margin of 0.05 LU keeps a rounding difference from passing as the effect of the slow gain.
  EXPECT_LT(pro_logic->integrated_lufs.value(), linked->integrated_lufs.value() - 0.05);
}

TEST_F(LoudnessRenderedBasis, ASevenOneTwoMasterWithoutDolbyMetadataIsMeasuredOn714) {
  test::AxmlBuilder doc;
  for (const char* label : {"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs", "Lts", "Rts"}) {
    doc.bed(label);
  }
  std::vector<std::vector<double>> channels(10, silence(48000 * 5));
  // Signal stands on the left and on the right top surround alone, so the two upper right columns
  // can be read without other channels mixing in.
  channels[0] = test::sine(1000, -20, 48000, 48000 * 5);
  channels[9] = test::sine(1000, -12, 48000, 48000 * 5);
  const auto file = write_master(temp_, doc, channels);
  const auto report = measure_auto(file.path, file.info);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->basis, Basis::render_714);
  ASSERT_EQ(report->rendered_true_peak_per_channel_dbtp.size(), 12u);
  // A top surround plays from the upper front and upper rear speakers at −3 dB each.
  EXPECT_NEAR(report->rendered_true_peak_per_channel_dbtp[9], -15.0, 0.05);
  EXPECT_NEAR(report->rendered_true_peak_per_channel_dbtp[11], -15.0, 0.05);
  // The overall true peak is that of the render, −15, and not the −12 found in the source channel.
  EXPECT_NEAR(report->true_peak_dbtp.value(), -15.0, 0.05);
  EXPECT_EQ(report->true_peak_per_channel_dbtp.size(), 10u);
  // −20 dBFS on L alone (−23 LUFS) and −12 dBFS shared by two upper speakers (−15 LUFS).
  EXPECT_NEAR(report->integrated_lufs.value(),
              10 * std::log10(std::pow(10, -2.3) + std::pow(10, -1.5)), 0.05);
}

// ---- the automatic basis of ADM masters ----

// A 5.1.2 bed on tracks 1 to 8: L, R, C, LFE, Ls, Rs, Lts, Rts at their room positions.
test::AxmlBuilder bed_512() {
  test::AxmlBuilder doc;
  // The order of the calls gives the track order, so tests can address channel 0 as the left, 4 as
  // the left surround and 6 as the left top surround.
  doc.bed("Left", std::array<float, 3>{-1, 1, 0})
      .bed("Right", std::array<float, 3>{1, 1, 0})
      .bed("Center", std::array<float, 3>{0, 1, 0})
      .bed("LFE", std::array<float, 3>{-1, 1, -1})
      .bed("Left Surround", std::array<float, 3>{-1, -1, 0})
      .bed("Right Surround", std::array<float, 3>{1, -1, 0})
      .bed("Lts", std::array<float, 3>{-1, 0, 1})
      .bed("Rts", std::array<float, 3>{1, 0, 1});
  return doc;
}

// Dolby metadata with the downmix byte (mode in bits 0–2, bed distribution 2 in bits 6–7), the
// 5.1 trim record and no trim bypass on any of the channels.
std::vector<std::uint8_t> dolby_metadata(std::size_t channels, std::uint8_t mode = 0,
                                         test::TrimRecord trims = {.mode = 0}) {
  test::Segment10 s10;
  // Index 1 is the record for the 5.1 output; the other records keep their defaults.
  s10.trims[1] = trims;
  // The bypass and binaural lists need one entry per channel, so the count given here must be that
  // of the file.
  s10.bypass.assign(channels, 0);
  s10.binaural.assign(channels, 4);
  // The value 0x80 is 2 shifted up by six bits, the bed distribution. Mode 3 therefore gives the
  // byte 0x83.
  return test::DbmdBuilder()
      .segment(7, test::dbmd_segment7(0x14, 24))
      .segment(9, test::dbmd_segment9(2, static_cast<std::uint8_t>(0x80 | mode)))
      .segment(10, test::dbmd_segment10(s10))
      .end()
      .bytes();
}

test::AxmlBlock object_block(const char* rtime, const char* duration, std::array<float, 3> at,
                             std::optional<double> jump = std::nullopt) {
  // An absent jump value leaves the block without a jump. A value of 0.0 is not the same: it asks
  // for a jump with no interpolation.
  test::AxmlBlock block;
  block.rtime = rtime;
  block.duration = duration;
  block.position = at;
  block.jump_position = jump;
  return block;
}

class LoudnessMeasureAuto : public ::testing::Test {
 protected:
  test::TempDir temp_;
};

TEST_F(LoudnessMeasureAuto, MeasuresA512BedOnThe51RenderWithItsManualTrims) {
  // L carries 1 kHz at −20 dBFS and Lts 500 Hz at −20 dBFS; the 5.1 render folds Lts into L and
  // Ls at 0.70710677 × h, h = 10^(−6/20).
  const std::size_t frames = 48000 * 5;
  std::vector<std::vector<double>> channels(8, silence(frames));
  channels[0] = test::sine(1000, -20, 48000, frames);
  channels[6] = test::sine(500, -20, 48000, frames);
  // The centre channel holds no signal, so its −3 dB cannot show in the figures; the height trim
  // is what this test measures.
  const test::TrimRecord trims{.mode = 0, .center_db = -3, .surround_db = 0, .height_db = -6};
  const auto file = write_master(temp_, bed_512(), channels, 48000, dolby_metadata(8, 0, trims));
  const auto report = measure_auto(file.path, file.info);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->basis, Basis::render_51_bed);
  EXPECT_EQ(report->excluded_channels, std::vector<std::uint16_t>{3});
  EXPECT_EQ(report->rendered_true_peak_per_channel_dbtp.size(), 6u);
  EXPECT_EQ(report->true_peak_per_channel_dbtp.size(), 8u);

  // The same render written out by hand and measured on BS.1770: about 0.01 LU below.
  const double top = 0.70710677 * std::pow(10.0, -6.0 / 20.0);
  std::vector<std::vector<double>> render(6, silence(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    // The left column holds its own tone plus the folded one. The two have different frequencies,
    // so their powers add with no cancelling.
    render[0][i] = channels[0][i] + top * channels[6][i];
    render[4][i] = top * channels[6][i];
  }
  const auto written = write_wave(temp_, render);
  const auto reference = measure(written.path, written.info);
  ASSERT_TRUE(reference.has_value());
  // The offset is that between the renderer-compatible meter and BS.1770. A wrong trim would move
  // the figure much further than the tolerance allows.
  EXPECT_NEAR(report->integrated_lufs.value() - reference->integrated_lufs.value(), 0.01, 0.04);
}

TEST_F(LoudnessMeasureAuto, SurroundTrimLowersTheSurroundsByItsSnappedStep) {
  // Signal on the left surround alone; −2.25 dB snaps to −1.5 dB and −3.2 dB to −3 dB.
  const std::size_t frames = 48000 * 3;
  std::vector<std::vector<double>> channels(8, silence(frames));
  // With a single channel carrying signal, a trim on it moves the integrated loudness dB for dB,
  // so the step can be read off directly.
  channels[4] = test::sine(1000, -20, 48000, frames);
  // Writes a new master for each trim; the samples stay the same and just the metadata changes.
  const auto loudness_at = [&](float surround_db) {
    const auto file =
        write_master(temp_, bed_512(), channels, 48000,
                     dolby_metadata(8, 0, {.mode = 0, .surround_db = surround_db, .height_db = 0}));
    const auto report = measure_auto(file.path, file.info);
    EXPECT_TRUE(report.has_value());
    EXPECT_EQ(report->basis, Basis::render_51_bed);
    return report->integrated_lufs.value_or(0.0);
  };
  const double neutral = loudness_at(0);
  // −2.25 lies midway between −1.5 and −3, and the tie goes to the higher step. Differences from
  // the neutral reading cancel the meter's own offset.
  EXPECT_NEAR(loudness_at(-2.25F) - neutral, -1.5, 0.01);
  EXPECT_NEAR(loudness_at(-3.2F) - neutral, -3.0, 0.01);
  // A positive trim snaps to 0 dB, so this render holds the same samples as the neutral one.
  EXPECT_NEAR(loudness_at(3) - neutral, 0.0, 1e-9);
}

TEST_F(LoudnessMeasureAuto, ObjectsWithSignalChooseTheStaticOrMotionBasis) {
  // A 5.1.2 bed, a static object on track 9 and an object that jumps at 0.5 s on track 10, over
  // one second. Only the channels given signal carry any.
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::vector<std::size_t> with_signal;
    Basis expected;
  };
  // The indices are channels: 0 is the left of the bed, 8 the still object and 9 the jumping one.
  // Every file contains both objects, so what decides the basis is signal and not presence in the
  // metadata.
  const Case cases[] = {
      {"bed only", 48000, {0}, Basis::render_51_bed},
      {"bed only at 96 kHz", 96000, {0}, Basis::render_51_bed_96k},
      {"static object", 48000, {0, 8}, Basis::render_51_static},
      {"static object at 96 kHz", 96000, {8}, Basis::render_51_static_96k},
      {"moving object", 48000, {9}, Basis::render_51_motion},
      {"moving object at 96 kHz", 96000, {0, 9}, Basis::render_51_motion_96k},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = bed_512();
    doc.object("Still", {object_block("00:00:00.00000", "00:00:01.00000", {0, 0, 0})});
    // The first block has zero interpolation and the second 1/192 s, they meet at 0.5 s and end
    // with the file. These are the conditions for an object to be followed through its jumps.
    doc.object("Jump",
               {object_block("00:00:00.00000", "00:00:00.50000", {-1, 1, 0}, 0.0),
                object_block("00:00:00.50000", "00:00:00.50000", {1, -1, 0.5F}, 1.0 / 192)});
    // The rate serves as the number of frames, which makes the file one second long at both rates,
    // as the object blocks require.
    std::vector<std::vector<double>> channels(10, silence(c.rate));
    for (const std::size_t ch : c.with_signal)
      channels[ch] = test::sine(1000, -20, c.rate, c.rate);
    const auto file = write_master(temp_, doc, channels, c.rate, dolby_metadata(10));
    const auto report = measure_auto(file.path, file.info);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->basis, c.expected);
    EXPECT_EQ(report->rendered_true_peak_per_channel_dbtp.size(), 6u);
    EXPECT_TRUE(report->integrated_lufs.has_value());
  }
}

TEST_F(LoudnessMeasureAuto, ACleanFiveOneBedTakesTheFoldAndProLogicBases) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::uint32_t rate;
    Basis expected;
  };
  // The mode goes into the downmix byte of the metadata. Modes 1 and 3 lead to the fold basis and
  // mode 2 to the Pro Logic basis, each with a 96 kHz form.
  const Case cases[] = {
      {"direct-room-balance", 1, 48000, Basis::render_51_bed_fold},
      {"lo-ro at 96 kHz", 3, 96000, Basis::render_51_bed_fold_96k},
      {"pro-logic-i-ix", 2, 48000, Basis::render_51_bed_prologic},
      {"pro-logic-i-ix at 96 kHz", 2, 96000, Basis::render_51_bed_prologic_96k},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::AxmlBuilder doc = bed_512();
    auto five_one = test::AxmlBuilder();
    five_one.bed("Left", std::array<float, 3>{-1, 1, 0})
        .bed("Right", std::array<float, 3>{1, 1, 0})
        .bed("Center", std::array<float, 3>{0, 1, 0})
        .bed("LFE", std::array<float, 3>{-1, 1, -1})
        .bed("Left Surround", std::array<float, 3>{-1, -1, 0})
        .bed("Right Surround", std::array<float, 3>{1, -1, 0});
    std::vector<std::vector<double>> channels(6, test::sine(1000, -30, c.rate, c.rate));
    // The metadata is built for six channels to match this bed; the wider master below gets its
    // own for eight.
    const auto file = write_master(temp_, five_one, channels, c.rate, dolby_metadata(6, c.mode));
    const auto report = measure_auto(file.path, file.info);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->basis, c.expected);

    // The same modes take no 5.1.2 bed: the 7.1.4 render measures it.
    std::vector<std::vector<double>> eight(8, test::sine(1000, -30, c.rate, c.rate));
    const auto wider = write_master(temp_, doc, eight, c.rate, dolby_metadata(8, c.mode));
    // This shows that the width of the bed counts as well as the mode: the same modes with two top
    // channels lead to the 7.1.4 render.
    EXPECT_EQ(measure_auto(wider.path, wider.info).value().basis, Basis::render_714);
  }
}

TEST_F(LoudnessMeasureAuto, AFailed51MeasurementFallsBackTo714WithoutATrace) {
  // An object whose block does not cover the file is skipped, so its channel must stay silent.
  auto doc = bed_512();
  // The block ends at 0.5 s in a file of one second, so the object cannot be placed for the second
  // half.
  doc.object("Short", {object_block("00:00:00.00000", "00:00:00.50000", {0, 0, 0})});
  std::vector<std::vector<double>> channels(9, silence(48000));
  channels[0] = test::sine(1000, -20, 48000, 48000);
  const auto quiet = write_master(temp_, doc, channels, 48000, dolby_metadata(9));
  // As long as the skipped object's channel is silent, leaving it out loses nothing and the 5.1
  // render stands.
  EXPECT_EQ(measure_auto(quiet.path, quiet.info).value().basis, Basis::render_51_bed);

  // A single sample near the end is enough. The 5.1 attempt gets that far before it fails, and the
  // 7.1.4 render must then start again from the beginning of the file.
  channels[8][47000] = 0.25;
  const auto active = write_master(temp_, doc, channels, 48000, dolby_metadata(9));
  const auto report = measure_auto(active.path, active.info);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->basis, Basis::render_714);
  EXPECT_TRUE(report->excluded_channels.empty());
  EXPECT_EQ(report->rendered_true_peak_per_channel_dbtp.size(), 12u);
  // Falling back is a normal outcome, so the report must not carry the error of the first attempt.
  EXPECT_FALSE(json::to_string(*report).contains("basis_error"));

  // A non-finite sample fails both renders; the source PCM then says where it lies, with the
  // 7.1.4 error as the reason no render basis was available, and no figure.
  channels[8][47000] = 0;
  // The infinity sits on the left channel, which both renders use, so there is no basis left to
  // fall back to.
  channels[0][100] = std::numeric_limits<double>::infinity();
  const auto broken =
      write_master(temp_, doc, channels, 48000, dolby_metadata(9), SampleFormat::float32);
  const auto failed = measure_auto(broken.path, broken.info);
  // The call still returns a report and not an error, because the source PCM can be read and can
  // tell where the bad sample is.
  ASSERT_TRUE(failed.has_value()) << failed.error().text();
  EXPECT_EQ(failed->basis, Basis::unavailable);
  EXPECT_EQ(failed->basis_error, "add frames: nonfinite rendered PCM");
  ASSERT_TRUE(failed->non_finite_samples.has_value());
  EXPECT_EQ(failed->non_finite_samples->count, 1u);
  EXPECT_EQ(failed->non_finite_samples->first_channel, 0);
  EXPECT_EQ(failed->non_finite_samples->first_secs, 100.0 / 48000.0);
  EXPECT_FALSE(failed->integrated_lufs.has_value());
  EXPECT_FALSE(failed->true_peak_dbtp.has_value());
}

// ---- metering across the cores ----

// Every figure of two reports, compared bit for bit.
void expect_same_bits(const LoudnessReport& a, const LoudnessReport& b) {
  // Comparing the bits is stricter than comparing doubles: 0.0 and −0.0 count as different, and a
  // NaN equals the same NaN. Absent stays apart from any value.
  const auto bits = [](std::optional<double> v) {
    return v ? std::optional(std::bit_cast<std::uint64_t>(*v)) : std::nullopt;
  };
  const auto all_bits = [](const std::vector<double>& values) {
    std::vector<std::uint64_t> out;
    for (const double v : values)
      out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
  };
  EXPECT_EQ(bits(a.integrated_lufs), bits(b.integrated_lufs));
  EXPECT_EQ(bits(a.loudness_range_lu), bits(b.loudness_range_lu));
  EXPECT_EQ(bits(a.true_peak_dbtp), bits(b.true_peak_dbtp));
  EXPECT_EQ(bits(a.sample_peak_dbfs), bits(b.sample_peak_dbfs));
  EXPECT_EQ(all_bits(a.true_peak_per_channel_dbtp), all_bits(b.true_peak_per_channel_dbtp));
  EXPECT_EQ(all_bits(a.rendered_true_peak_per_channel_dbtp),
            all_bits(b.rendered_true_peak_per_channel_dbtp));
  EXPECT_EQ(a.excluded_channels, b.excluded_channels);
  EXPECT_EQ(a.basis, b.basis);
}

class LoudnessAcrossCores : public ::testing::Test {
 protected:
  // The measurement of the file on one thread, against the same on 2 and on 8.
  void expect_same_on_every_count(const Fixture& file, Basis basis) {
    // The metadata is parsed once and the result shared by all runs, so the thread count is the
    // one thing that changes.
    const auto planning =
        measurement_planning(adm::parse_measurement_render_plan(file.path, file.info.channels));
    const auto on = [&](std::size_t workers) {
      // A new source per run makes each measurement read the file from its start.
      blocks::FileSource source(file.path, file.info);
      return measure_planned(file.path, source, file.info, planning, workers);
    };
    const auto serial = on(1);
    ASSERT_TRUE(serial.has_value()) << serial.error().text();
    EXPECT_EQ(serial->basis, basis);
    // Without this check two reports with absent figures would compare equal and the test would
    // pass on nothing.
    ASSERT_TRUE(serial->integrated_lufs.has_value());
    for (const std::size_t workers : {2, 8}) {
      SCOPED_TRACE(testing::Message() << workers << " threads");
      const auto parallel = on(workers);
      ASSERT_TRUE(parallel.has_value()) << parallel.error().text();
      expect_same_bits(*serial, *parallel);
    }
  }

  // Noise on every channel, each at its own level, in bursts: 7 s, five 65536-frame blocks and
  // a part.
  static std::vector<std::vector<double>> bursts(std::size_t channels) {
    // 336000 frames are five blocks of 65536, or 327680, and a rest of 8320. The rest makes the
    // last block shorter than the others, which the split across threads has to handle.
    constexpr std::size_t frames = 7 * 48000;
    test::Noise noise(channels);
    std::vector<std::vector<double>> out(channels, silence(frames));
    for (std::size_t c = 0; c < channels; ++c) {
      // Channel 0 plays at −12 dB and channel 11 at −28.5 dB, so channels that changed places
      // would change the figures.
      const double level = -12.0 - 1.5 * static_cast<double>(c);
      for (std::size_t i = 0; i < frames; ++i) {
        // A burst lasts 60000 of every 96000 frames and starts 9000 frames earlier on each further
        // channel. The bursts therefore do not line up with the 65536-frame blocks or with each
        // other.
        const bool loud = (i + 9000 * c) % 96000 < 60000;
        // The quiet stretches are 30 dB lower and not silent, which gives the gates and the
        // loudness range two levels to tell apart.
        out[c][i] = noise.next() * test::amplitude_of(loud ? level : level - 30);
      }
    }
    return out;
  }

  test::TempDir temp_;
};

TEST_F(LoudnessAcrossCores, APlainTwelveChannelFileReadsTheSameOnAnyNumberOfThreads) {
  // A plain file has no plan, so this run covers the source meters alone.
  expect_same_on_every_count(write_wave(temp_, bursts(12)), Basis::source_bed);
}

TEST_F(LoudnessAcrossCores, AnAdmMasterReadsTheSameOnAnyNumberOfThreads) {
  // A 5.1.2 bed and an object that jumps at 3 s, its blocks covering the 7 s: without Dolby
  // metadata the 7.1.4 render; with it the 5.1 render, its limiter and the renderer-compatible
  // meter.
  auto doc = bed_512();
  doc.object("Jump", {object_block("00:00:00.00000", "00:00:03.00000", {-1, 1, 0}, 0.0),
                      object_block("00:00:03.00000", "00:00:04.00000", {1, -1, 0.5F}, 1.0 / 192)});
  // Nine channels: eight of the bed and the object on the last.
  auto channels = bursts(9);
  expect_same_on_every_count(write_master(temp_, doc, channels), Basis::render_714);
  // Louder, so that the limiter works.
  for (auto& channel : channels) {
    // A factor of 8 is about +18 dB. The clamp keeps the samples within full scale for the 24-bit
    // file, and summing them into the 5.1 columns can then go beyond it.
    for (double& x : channel)
      x = std::clamp(x * 8.0, -1.0, 1.0);
  }
  // A limiter carries its gain from block to block, so this case checks that the threads hand the
  // render on in order and that no state depends on their number.
  expect_same_on_every_count(write_master(temp_, doc, channels, 48000, dolby_metadata(9)),
                             Basis::render_51_motion);
}

// ---- EBU Tech 3341 reference signals ----

class LoudnessConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto root = test::testdata_dir();
    // An empty root stays empty; joined with the folder name it would turn into a relative path
    // and could match a folder in the working directory.
    dir_ = root.empty() ? root : root / "ebu-loudness";
    if (dir_.empty() || !std::filesystem::is_directory(dir_)) {
      // The reference signals are optional, so their absence skips these tests, unlike a missing
      // ffmpeg or sox, which fails the tests that need it.
      GTEST_SKIP() << "reference folder ebu-loudness not found (../shared/testdata or "
                      "QUELT_TESTDATA)";
    }
  }
  LoudnessReport measured(const std::string& name) const {
    const auto path = dir_ / name;
    const auto info = wav::open(path);
    EXPECT_TRUE(info.has_value()) << name;
    // The helper returns a value and so cannot use ASSERT. A file that fails to open leaves an
    // empty header here, and the empty report in the end has no figures, which the callers check
    // for.
    auto report = measure(path, info.value_or(wav::WavInfo{}));
    EXPECT_TRUE(report.has_value()) << name << ": " << report.error().text();
    return report.value_or(LoudnessReport{});
  }

  std::filesystem::path dir_;
};

TEST_F(LoudnessConformance, Case1ReadsMinus23Lufs) {
  const auto report = measured("seq-3341-1-16bit.wav");
  ASSERT_TRUE(report.integrated_lufs.has_value());
  // The tolerance of 0.1 LU is the one Tech 3341 allows for integrated loudness.
  EXPECT_NEAR(*report.integrated_lufs, -23.0, 0.1);
}

TEST_F(LoudnessConformance, TruePeakCasesReadWithinTheTech3341Tolerance) {
  // EBU Tech 3341 cases 15 to 23: the expected maximum true-peak level, +0.2/−0.4 dB.
  const std::pair<int, double> cases[] = {{15, -6.0}, {16, -6.0}, {17, -6.0}, {18, -6.0}, {19, 3.0},
                                          {20, 0.0},  {21, 0.0},  {22, 0.0},  {23, 0.0}};
  for (const auto& [number, expected] : cases) {
    // The doubled extension is part of the names that the files in the folder are looked up by.
    const auto name = "seq-3341-" + std::to_string(number) + "-24bit.wav.wav";
    SCOPED_TRACE(name);
    const auto report = measured(name);
    ASSERT_TRUE(report.true_peak_dbtp.has_value());
    // The limits are not symmetric, because an oversampling meter can miss part of a peak between
    // its points. For case 19 a reading from 2.6 to 3.2 passes.
    EXPECT_LE(*report.true_peak_dbtp, expected + 0.2);
    EXPECT_GE(*report.true_peak_dbtp, expected - 0.4);
  }
}

}  // namespace
}  // namespace quelt::loudness
