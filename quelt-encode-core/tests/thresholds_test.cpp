/*
 * Checks the advisory thresholds from the reading of their JSON document to the wording of the
 * advisories. The first tests pin the built-in values and the start of the parser's error texts.
 * The others pass an alignment and channel metrics to evaluate() and compare codes, levels,
 * messages and order. Channel cases start from figures that trip nothing and change a few fields,
 * so an emitted row can be traced to its change. Messages are compared in full, so a change of
 * wording or rounding has to be made here too.
 */
#include "encode/thresholds/thresholds.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::encode::thresholds {
namespace {

TEST(ThresholdsLoad, TheCompiledInDocumentReads) {
  // The cases further down are built around these limits: a new residual or correlation limit in
  // the document also moves their at-the-limit rows.
  const Thresholds t = load();
  EXPECT_EQ(t.version, "1");
  EXPECT_FALSE(t.calibrated);
  EXPECT_NE(t.source.find("calibration"), std::string::npos);
  EXPECT_EQ(t.residual_db_notice, -20.0);
  EXPECT_EQ(t.residual_band_db_notice, -20.0);
  EXPECT_EQ(t.correlation_notice, 0.9);
  EXPECT_EQ(t.lufs_delta_db_notice, 1.0);
  EXPECT_EQ(t.true_peak_delta_db_notice, 1.0);
  EXPECT_EQ(t.lag_dispersion_samples_info, 1);
}

TEST(ThresholdsParse, RequiresEveryFieldOnceAndIgnoresOthers) {
  // The fragment has no braces and leaves out `lag_dispersion_samples_info`, so each parse below
  // adds its own ending: complete, missing, with a repeated key, or with a value of the wrong
  // type.
  const std::string fields =
      R"("version":"2","calibrated":true,"source":"s","residual_db_notice":-30,)"
      R"("residual_band_db_notice":-25.5,"correlation_notice":0.8,"lufs_delta_db_notice":2,)"
      R"("true_peak_delta_db_notice":3)";
  // The unknown `schema` key is skipped, and the whole numbers -30, 2 and 3 are accepted for
  // floating-point fields.
  const auto t = parse("{\"schema\":7," + fields + ",\"lag_dispersion_samples_info\":4}");
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->version, "2");
  EXPECT_TRUE(t->calibrated);
  EXPECT_EQ(t->residual_db_notice, -30.0);
  EXPECT_EQ(t->residual_band_db_notice, -25.5);
  EXPECT_EQ(t->lag_dispersion_samples_info, 4);

  // The comparison stops after "at", so the rest of the error text is left open.
  EXPECT_TRUE(parse("{" + fields + "}")
                  .error()
                  .starts_with("missing field `lag_dispersion_samples_info` at "));
  EXPECT_TRUE(parse("{" + fields + ",\"lag_dispersion_samples_info\":1,\"version\":\"1\"}")
                  .error()
                  .starts_with("duplicate field `version` at "));
  // The reverse is refused: 1.0 has a whole value, but its notation makes it a floating-point
  // number, which an integer field does not take.
  EXPECT_TRUE(parse("{" + fields + ",\"lag_dispersion_samples_info\":1.0}")
                  .error()
                  .starts_with("invalid type: floating point `1.0`, expected i64 at "));
}

// Ordered comparisons with NaN are false in both directions; the cases below expect a NaN figure
// to raise no row.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A channel whose figures raise nothing, for the cases to change one field of.
metrics::ChannelMetrics quiet(std::string label) {
  // The figures keep clear of the built-in limits: deltas of 0 against 1, residuals of -60 against
  // -20, a correlation of 1 against 0.9.
  return metrics::ChannelMetrics{.label = std::move(label),
                                 .lufs_delta = 0.0,
                                 .true_peak_delta_db = 0.0,
                                 .residual_db = -60.0,
                                 .residual_bands_db = {-60.0, -60.0, -60.0, -60.0},
                                 .correlation = 1.0};
}

// The parts of an advisory that a case spells out; channel_part() checks the level itself.
struct Emitted {
  std::string code;
  std::string message;
};

// Evaluates with the built-in limits and keeps the advisories that name a channel, which drops the
// report-wide notes. On the way it checks the level from the code: alignment rows and the
// unverified position are info, other channel rows are notices.
std::vector<Emitted> channel_part(const align::Alignment& a,
                                  const std::vector<metrics::ChannelMetrics>& channels) {
  const auto all = evaluate(load(), a, channels);
  std::vector<Emitted> out;
  for (const auto& advisory : all) {
    if (!advisory.channel) continue;
    EXPECT_EQ(advisory.level,
              advisory.code.starts_with("enc.align.") || advisory.code == "enc.map.unverified"
                  ? AdvisoryLevel::info
                  : AdvisoryLevel::notice)
        << advisory.code;
    out.push_back({advisory.code, advisory.message});
  }
  return out;
}

TEST(ThresholdsEvaluate, OpensEveryReportWithTheThreeReportWideNotes) {
  // lag_ms is set by hand, because evaluate() is given no sample rate; 4800 samples are 100 ms at
  // 48000 Hz.
  align::Alignment a{.lag_samples = 4800, .lag_ms = 100.0, .gain_db = -0.25};
  const auto first = evaluate(load(), a, {});
  // An assertion that ends the test, since the loop below indexes three entries.
  ASSERT_EQ(first.size(), 3u);
  const char* codes[] = {"enc.thresholds.uncalibrated", "enc.align.gain", "enc.align.lag"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(first[i].code, codes[i]);
    EXPECT_EQ(first[i].level, AdvisoryLevel::info);
    EXPECT_EQ(first[i].channel, std::nullopt);
  }
  EXPECT_EQ(first[0].message,
            "Thresholds v1 are provisional and not calibrated against real material; treat every "
            "row below as context, not as a verdict.");
  EXPECT_EQ(first[1].message,
            "Capture level is -0.25 dB relative to the master; the comparison below is "
            "compensated by that amount. Dialnorm is reported, never applied.");
  EXPECT_EQ(first[2].message,
            "Decode lag 4800 samples (100.00 ms); the comparison below is compensated by that "
            "amount.");

  // The limit is 1 sample and a spread has to exceed it: 1 adds nothing, 2 adds a fourth row after
  // the fixed three.
  a.lag_dispersion = 1;
  EXPECT_EQ(evaluate(load(), a, {}).size(), 3u);
  a.lag_dispersion = 2;
  const auto spread = evaluate(load(), a, {});
  ASSERT_EQ(spread.size(), 4u);
  EXPECT_EQ(spread[3].code, "enc.align.per_channel_lag");
  EXPECT_EQ(spread[3].message,
            "Channels do not share one lag (spread 2 samples): the encoder rebuilt the "
            "surround/height channels rather than passing them through. Each channel is "
            "compensated with its own lag; LFE follows the global lag.");

  // Setting the flag removes the leading provisional note, so the gain note moves to the front.
  Thresholds calibrated = load();
  calibrated.calibrated = true;
  EXPECT_EQ(evaluate(calibrated, a, {}).front().code, "enc.align.gain");
}

TEST(ThresholdsEvaluate, EachChannelRowTripsStrictlyBeyondItsLimit) {
  struct Case {
    const char* name;
    metrics::ChannelMetrics channel;
    std::vector<Emitted> emitted;
  };
  // Each change is applied to a fresh quiet channel, so no case sees the change of another.
  auto with = [](auto change) {
    metrics::ChannelMetrics c = quiet("L");
    change(c);
    return c;
  };
  // A value equal to its limit raises nothing: -20.0 passes and -19.9 trips. Loudness counts in
  // both directions, so -1.5 trips a limit of 1. Rows of one channel are listed in the order in
  // which they must be emitted.
  const Case cases[] = {
      {"nothing", quiet("L"), {}},
      {"residual at the limit", with([](auto& c) { c.residual_db = -20.0; }), {}},
      {"residual above it",
       with([](auto& c) { c.residual_db = -19.9; }),
       {{"enc.residual.high", "L: residual -19.9 dB relative to the master."}}},
      {"every band above it, after the residual and before the correlation",
       with([](auto& c) {
         // The four band values differ so that each message can be matched to its band, and -4.04
         // must appear as -4.0.
         c.residual_db = -10.0;
         c.residual_bands_db = {-1.0, -2.0, -3.0, -4.04};
         c.correlation = 0.5;
       }),
       {{"enc.residual.high", "L: residual -10.0 dB relative to the master."},
        {"enc.residual.band", "L: <120 Hz residual -1.0 dB relative to the master in that band."},
        {"enc.residual.band", "L: 120-2k Hz residual -2.0 dB relative to the master in that band."},
        {"enc.residual.band", "L: 2k-8k Hz residual -3.0 dB relative to the master in that band."},
        {"enc.residual.band", "L: >8k Hz residual -4.0 dB relative to the master in that band."},
        {"enc.correlation.low", "L: correlation 0.500."}}},
      {"one band",
       with([](auto& c) { c.residual_bands_db[3] = -12.0; }),
       {{"enc.residual.band", "L: >8k Hz residual -12.0 dB relative to the master in that band."}}},
      {"loudness down 1.5 LU",
       with([](auto& c) { c.lufs_delta = -1.5; }),
       {{"enc.lufs.delta", "L: -1.50 LU after gain compensation."}}},
      {"loudness up exactly 1 LU", with([](auto& c) { c.lufs_delta = 1.0; }), {}},
      {"true peak up",
       with([](auto& c) { c.true_peak_delta_db = 1.25; }),
       {{"enc.true_peak.delta", "L: true peak +1.25 dB."}}},
      {"correlation at the limit", with([](auto& c) { c.correlation = 0.9; }), {}},
      {"correlation not a number", with([](auto& c) { c.correlation = nan; }), {}},
      {"not-a-number figures",
       with([](auto& c) {
         c.residual_db = nan;
         c.residual_bands_db[0] = nan;
         c.lufs_delta = nan;
         c.true_peak_delta_db = nan;
       }),
       {}},
      {"absent figures",
       with([](auto& c) {
         // Absent is not the same as zero: a residual of 0 dB would lie above the limit of -20,
         // while an empty one raises nothing.
         c.residual_db.reset();
         c.residual_bands_db = {};
         c.lufs_delta.reset();
         c.true_peak_delta_db.reset();
       }),
       {}},
      {"a silent master, capture sounding",
       with([](auto& c) {
         // With a capture level set, the message quotes it, -31.27 rounded to -31.3. The next case
         // leaves the level at its default and expects the both-silent wording under the same
         // code.
         c.master_silent = true;
         c.capture_rms_dbfs = -31.27;
       }),
       {{"enc.master.silent",
         "L: the master is silent on this channel while the capture carries -31.3 dBFS of "
         "content; no residual ratio can be formed."}}},
      {"silent on both sides",
       with([](auto& c) { c.master_silent = true; }),
       {{"enc.master.silent",
         "L: both the master and the capture are silent on this channel; no residual ratio can "
         "be formed."}}},
      {"an unreliable lag, an unverified position",
       with([](auto& c) {
         // The alignment row comes before the position row, and 0.4567 is shown with three
         // decimals as 0.457.
         c.lag_unreliable = true;
         c.fine_corr = 0.4567;
         c.map_unverified = true;
       }),
       {{"enc.align.lag_unreliable",
         "No trustworthy sample-level lag for L (fine correlation 0.457); the global lag was used "
         "and this channel is excluded from the spread."},
        {"enc.map.unverified",
         "The channel-identification evidence does not cover L; its position in the capture is "
         "assumed from the device layout."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto emitted = channel_part({}, {c.channel});
    // The size must match before the loop indexes both lists. A mismatch ends the whole test, so
    // the cases after it do not run.
    ASSERT_EQ(emitted.size(), c.emitted.size());
    for (std::size_t i = 0; i < emitted.size(); ++i) {
      EXPECT_EQ(emitted[i].code, c.emitted[i].code);
      EXPECT_EQ(emitted[i].message, c.emitted[i].message);
    }
  }
}

TEST(ThresholdsEvaluate, KeepsEachChannelsAdvisoriesTogetherInListOrder) {
  auto first = quiet("L");
  first.correlation = 0.1;
  first.lufs_delta = 3.0;
  auto second = quiet("C");
  // C follows L in the list although it sorts before it, which tells list order from label order.
  // Within a channel the rows follow a fixed sequence: correlation before loudness for L, position
  // before loudness for C.
  second.lufs_delta = -1.5;
  second.map_unverified = true;
  const auto all = evaluate(load(), {}, std::vector{first, second});
  std::vector<std::string> order;
  // A dash stands for an advisory without a channel, so one string shows both owner and code.
  for (const auto& a : all)
    order.push_back(a.channel.value_or("-") + " " + a.code);
  const std::vector<std::string> expected = {"- enc.thresholds.uncalibrated",
                                             "- enc.align.gain",
                                             "- enc.align.lag",
                                             "L enc.correlation.low",
                                             "L enc.lufs.delta",
                                             "C enc.map.unverified",
                                             "C enc.lufs.delta"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(all.back().message, "C: -1.50 LU after gain compensation.");
}

}  // namespace
}  // namespace quelt::encode::thresholds
