/*
 * Checks how heights derived from the front channels are told from discrete ones, first through
 * the small scoring functions and then through whole analyses. Noise of different seeds plays
 * independent channels, and copies or combs of it play derived heights. The signals reach the code
 * as lists in memory, as interleaved pieces pushed into a StreamAnalysis, or as a WAVE file in a
 * temporary folder. The list result of analyze_channels is the reference that the file and ADM
 * render paths must equal exactly, so a change to the arithmetic of one path must be matched in
 * the other.
 */
#include "authenticity/authenticity.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/render.hpp"
#include "support/axml.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::authenticity {
namespace {

using test::SampleFormat;
using Signal = std::vector<double>;

// Numbers further down are tied to this rate: a delay of 240 samples is 5 ms, and the bins 8 to
// 1365 passed to welch_coherence are band_for(48000).
constexpr std::uint32_t rate = 48000;

Signal noise(std::uint64_t seed, std::size_t frames = 2 * rate, double level_dbfs = -12) {
  return test::Noise(seed).samples(frames, level_dbfs);
}

Signal silence(std::size_t frames = 2 * rate) {
  return Signal(frames, 0.0);
}

// Also lengthens: when frames exceeds x.size(), resize appends zeros, which the file test below
// uses to get a silent tail.
Signal head(Signal x, std::size_t frames) {
  x.resize(frames);
  return x;
}

// x plus its own copy `delay` samples later: a comb filter with teeth rate / delay Hz apart.
Signal comb(const Signal& x, std::size_t delay) {
  // The factor 0.5 keeps the sum within the peak of x. The first `delay` samples have no earlier
  // partner, so they are x at half level.
  Signal out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    out[i] = 0.5 * (x[i] + (i >= delay ? x[i - delay] : 0.0));
  return out;
}

std::vector<float> floats(const Signal& x) {
  return {x.begin(), x.end()};
}

// The six lists fill AnalysisChannels by position and share one type, so swapped arguments would
// compile unnoticed.
AnalysisChannels roles(const Signal& l, const Signal& r, const Signal& ltf, const Signal& rtf,
                       const Signal& ltr, const Signal& rtr) {
  return {floats(l), floats(r), floats(ltf), floats(rtf), floats(ltr), floats(rtr)};
}

TEST(AuthenticityBand, CoversTheBinsFrom100HzTo16kHz) {
  // Both edges round down. A bin is 48000 / 4096 = 11.72 Hz wide, so 100 Hz falls at 8.53 and 16
  // kHz at 1365.33, giving 8 and 1365.
  EXPECT_EQ(band_for(48000), (Band{8, 1365}));
  EXPECT_EQ(band_for(96000), (Band{4, 682}));
  EXPECT_EQ(band_for(44100), (Band{9, 1486}));
  // Bin 0 is never in the band; at 8 kHz the top is bin 2047.
  EXPECT_EQ(band_for(300), (Band{1365, 2047}));
  // 100 Hz lies at bin 81.92 here, so rounding to nearest would give 82 and fail.
  EXPECT_EQ(band_for(5000).first, 81u);
  // Bins are about 977 Hz wide, so 100 Hz rounds down to bin 0 and the lower edge is raised to 1.
  EXPECT_EQ(band_for(4000000).first, 1u);
  // A rate of zero must give an empty band, with first above last, so that a loop from first to
  // last does nothing.
  const Band none = band_for(0);
  EXPECT_GT(none.first, none.last);
}

TEST(AuthenticityScoreParts, MapCombProminenceAndScoreAsFixed) {
  // The term is 0 up to a prominence of 3, rises linearly to 1 at 15 and stays there: 9 gives (9 -
  // 3) / 12 = 0.5.
  const std::pair<float, float> terms[] = {{0, 0}, {3, 0}, {9, 0.5F}, {15, 1}, {40, 1}};
  for (const auto& [prominence, term] : terms)
    EXPECT_EQ(comb_term(prominence), term) << prominence;
  // The pairs sit on both sides of each threshold: 66 is the lowest discrete score and 40 the
  // lowest inconclusive one.
  const std::pair<int, AuthenticityVerdict> verdicts[] = {
      {100, AuthenticityVerdict::likely_discrete}, {66, AuthenticityVerdict::likely_discrete},
      {65, AuthenticityVerdict::inconclusive},     {40, AuthenticityVerdict::inconclusive},
      {39, AuthenticityVerdict::likely_synthetic}, {0, AuthenticityVerdict::likely_synthetic},
  };
  for (const auto& [score, verdict] : verdicts)
    EXPECT_EQ(verdict_for(static_cast<std::uint8_t>(score)), verdict) << score;
}

TEST(AuthenticityObjectStaticRatio, CountsObjectsThatStayPut) {
  probe::QcProbe probe;
  // No objects means no ratio at all, which differs from a ratio of 0 because the score then
  // leaves the object share out.
  EXPECT_EQ(object_static_ratio(probe), std::nullopt);

  probe.objects.resize(4);
  EXPECT_EQ(object_static_ratio(probe), 0.0F);  // objects without motion entries

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // An object is static when each axis moves by at most 0.001, limit included. The first two
  // entries pass, 0.0011 is too far and NaN does not count as static, so the ratio is 2 / 4.
  probe.motion = {{.d_x = 0, .d_y = 0, .d_z = 0},
                  {.d_x = 0.001F, .d_y = 0.001F, .d_z = 0.001F},
                  {.d_x = 0, .d_y = 0.0011F, .d_z = 0},
                  {.d_x = nan, .d_y = 0, .d_z = 0}};
  EXPECT_EQ(object_static_ratio(probe), 0.5F);
}

TEST(AuthenticityWelchCoherence, NeedsFourSegmentsWhereBothAreActive) {
  // The transform and the window belong to the caller and must both have segment_len entries; they
  // are reused across the calls below.
  fft::RealForward<float> transform(segment_len);
  std::vector<float> window(segment_len);
  for (std::size_t i = 0; i < segment_len; ++i)
    window[i] = 0.5F * (1.0F - std::cos(static_cast<float>(i) * 6.2831855F / 4096.0F));
  // Two seconds give 45 half-overlapping segments. Averaging over that many brings the chance
  // coherence of unrelated noise to roughly 1 / 45, under the 0.05 asked for below.
  const auto x = floats(noise(1));
  EXPECT_FLOAT_EQ(welch_coherence(x, x, transform, window, 8, 1365), 1.0F);
  EXPECT_LT(welch_coherence(x, floats(noise(2)), transform, window, 8, 1365), 0.05F);

  // 4096 + 3 × 2048 samples make 4 segments; one sample less makes 3.
  const std::vector<float> four(x.begin(), x.begin() + 4096 + 3 * 2048);
  // The shorter list sets the number of segments, so pairing these three with four valid ones
  // still reads 0 rather than an estimate from too little data.
  const std::vector<float> three(x.begin(), x.begin() + 4096 + 3 * 2048 - 1);
  EXPECT_GT(welch_coherence(four, four, transform, window, 8, 1365), 0.99F);
  EXPECT_EQ(welch_coherence(three, four, transform, window, 8, 1365), 0.0F);
  // Silence in one list leaves no segment where both are active.
  const std::vector<float> quiet(x.size(), 0.0005F);
  EXPECT_EQ(welch_coherence(x, quiet, transform, window, 8, 1365), 0.0F);
}

TEST(AuthenticityAnalyzeChannels, TellsCopiedHeightsFromDiscreteOnes) {
  const Signal l = noise(1);
  const Signal r = noise(2);
  const Signal l_short = head(l, 4095);
  const Signal r_short = head(r, 4095);
  struct Case {
    const char* name;
    AnalysisChannels channels;
    std::optional<float> ratio;
    int min_score;
    int max_score;
    AuthenticityVerdict verdict;
  };
  // Without a ratio the audio evidence carries the whole score, which is how copied heights can
  // fall to 10 or less. At its 0.6 share alone they could not drop below 40.
  const Case cases[] = {
      {"heights copy the fronts", roles(l, r, l, r, l, r), std::nullopt, 0, 10,
       AuthenticityVerdict::likely_synthetic},
      {"independent heights", roles(l, r, noise(3), noise(4), noise(5), noise(6)), std::nullopt, 80,
       100, AuthenticityVerdict::likely_discrete},
      {"silent heights", roles(l, r, silence(), silence(), silence(), silence()), std::nullopt, 100,
       100, AuthenticityVerdict::likely_discrete},
      // Too short for one segment: only the ratio speaks, 100 · (1 − 0.4).
      {"shorter than a segment", roles(l_short, r_short, l_short, r_short, l_short, r_short), 1.0F,
       60, 60, AuthenticityVerdict::inconclusive},
      {"static objects and silent heights", roles(l, r, silence(), silence(), silence(), silence()),
       0.0F, 100, 100, AuthenticityVerdict::likely_discrete},
  };
  // The score bounds are inclusive, so equal bounds demand an exact score. The ratio must come
  // back unchanged, an absent one included.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = analyze_channels(c.channels, c.ratio, rate);
    EXPECT_GE(report.score, c.min_score);
    EXPECT_LE(report.score, c.max_score);
    EXPECT_EQ(report.verdict, c.verdict);
    EXPECT_EQ(report.object_static_ratio, c.ratio);
  }

  // With exact copies each of these measures reaches its upper bound of 1.
  const auto copies = analyze_channels(roles(l, r, l, r, l, r), std::nullopt, rate);
  EXPECT_FLOAT_EQ(copies.height_coherence, 1.0F);
  EXPECT_FLOAT_EQ(copies.overhead_redundancy, 1.0F);
  EXPECT_FLOAT_EQ(copies.envelope_similarity, 1.0F);

  // Silent heights must give plain zeros, not NaN from a division by zero energy. The static
  // objects then account for the whole deduction.
  const auto silent =
      analyze_channels(roles(l, r, silence(), silence(), silence(), silence()), 1.0F, rate);
  EXPECT_EQ(silent.height_coherence, 0.0F);
  EXPECT_EQ(silent.overhead_redundancy, 0.0F);
  EXPECT_EQ(silent.envelope_similarity, 0.0F);
  EXPECT_EQ(silent.comb_prominence, 0.0F);
  EXPECT_EQ(silent.comb_delay_ms, 0.0F);
  EXPECT_EQ(silent.score, 60);  // x = 0.6 · 0 + 0.4 · 1
}

TEST(AuthenticityAnalyzeChannels, FindsTheDelayOfACombOnTheHeights) {
  const Signal l = noise(1);
  const Signal r = noise(2);
  // Heights that are the fronts plus a copy 5 ms (or 2 ms) later.
  for (const auto& [delay, delay_ms] : {std::pair{240u, 5.0F}, std::pair{96u, 2.0F}}) {
    SCOPED_TRACE(delay);
    // The rear heights are combs of noise unrelated to the fronts, so they share only the delay
    // with the front heights.
    const auto report = analyze_channels(
        roles(l, r, comb(l, delay), comb(r, delay), comb(noise(7), delay), comb(noise(8), delay)),
        std::nullopt, rate);
    EXPECT_GT(report.comb_prominence, 15.0F);
    EXPECT_EQ(report.comb_term, 1.0F);
    // One quefrency step is 2000 / 48000 ms.
    EXPECT_NEAR(report.comb_delay_ms, delay_ms, 0.042F);
    EXPECT_LT(report.score, 66);
  }
}

// Writes a WAVE file of the channels and opens its header.
struct File {
  std::filesystem::path path;
  wav::WavInfo info;
};
// Each call writes the same file name, so a File from an earlier call in the same folder no longer
// describes what is on disk. Analyse one before writing the next.
File write_wave(const test::TempDir& temp, const std::vector<Signal>& channels,
                const std::string& axml = {}, const test::Bytes& chna = {}) {
  test::WaveBuilder builder;
  // Format tag 3 is IEEE float. The samples are stored as 32-bit floats, the type the analysis
  // lists use, so the file path can match the list path without rounding to integers.
  builder.fmt(test::fmt_plain(3, static_cast<std::uint16_t>(channels.size()), rate, 32));
  if (!axml.empty()) {
    builder.chunk("chna", chna).chunk("axml", test::Bytes(axml.begin(), axml.end()));
  }
  const auto path = temp.write(
      "master.wav",
      builder.data(test::encode_samples(SampleFormat::float32, test::interleave(channels)))
          .bytes());
  // A failed open is recorded but does not stop the test, as ASSERT cannot be used in a function
  // that returns a value; an empty WavInfo goes on instead.
  auto info = wav::open(path);
  EXPECT_TRUE(info.has_value());
  return {path, info.value_or(wav::WavInfo{})};
}

// The report, or none when the file has no height layer; an error fails the test.
std::optional<AuthenticityReport> analyze_ok(const File& file, const probe::QcProbe& probe = {}) {
  auto analysed = analyze_file(file.path, file.info, probe);
  if (!analysed) {
    ADD_FAILURE() << analysed.error().text();
    return std::nullopt;
  }
  EXPECT_FALSE(analysed->has_non_finite_samples);
  return std::move(analysed->report);
}

// Compares floats with ==, not within a tolerance, so even a different order of summation shows up
// as a failure.
void expect_same(const AuthenticityReport& a, const AuthenticityReport& b) {
  EXPECT_EQ(a.score, b.score);
  EXPECT_EQ(a.verdict, b.verdict);
  EXPECT_EQ(a.height_coherence, b.height_coherence);
  EXPECT_EQ(a.overhead_redundancy, b.overhead_redundancy);
  EXPECT_EQ(a.envelope_similarity, b.envelope_similarity);
  EXPECT_EQ(a.comb_term, b.comb_term);
  EXPECT_EQ(a.comb_prominence, b.comb_prominence);
  EXPECT_EQ(a.comb_delay_ms, b.comb_delay_ms);
  EXPECT_EQ(a.object_static_ratio, b.object_static_ratio);
}

TEST(AuthenticityAnalyzeFile, ReadsTheHeightsOfTenAndTwelveChannelFilesOnly) {
  const Signal l = noise(1);
  const Signal r = noise(2);
  // Heights partly derived from the fronts (a delayed, filtered copy) and partly their own, so
  // that every figure is away from its bounds; 2.3 s, so the last segment is cut short.
  const Signal ltf = comb(l, 240);
  const Signal rtf = comb(r, 96);
  Signal ltr = noise(3);
  for (std::size_t i = 0; i < ltr.size(); ++i)
    ltr[i] = 0.5 * ltr[i] + 0.5 * ltf[i];
  const Signal rtr = noise(4);
  // The signals last 96000 samples, so this pads each with 15400 zeros to 111400, leaving a silent
  // end as well as an incomplete segment.
  const auto trim = [](const Signal& s) { return head(s, 110400 + 1000); };
  const AnalysisChannels lists =
      roles(trim(l), trim(r), trim(ltf), trim(rtf), trim(ltr), trim(rtr));
  probe::QcProbe probe;
  probe.objects.resize(2);
  probe.motion = {{.d_x = 0.5F}, {}};  // one moves, one stays
  // The ratio 0.5 is what the probe above must yield: one static object of two.
  const auto expected = analyze_channels(lists, 0.5F, rate);
  EXPECT_GT(expected.height_coherence, 0.1F);
  EXPECT_LT(expected.height_coherence, 0.9F);
  EXPECT_GT(expected.comb_prominence, 3.0F);

  // Fills the channels that are neither fronts nor heights. Were one of them read as a height, the
  // figures would differ from the expected ones.
  const Signal other = noise(9);
  const test::TempDir temp;
  // The streamed analysis holds one segment per role, yet gives exactly the figures of the
  // whole-list analysis.
  const auto twelve =
      analyze_ok(write_wave(temp, {trim(l), trim(r), other, other, other, other, other, other,
                                   trim(ltf), trim(rtf), trim(ltr), trim(rtr)}),
                 probe);
  ASSERT_TRUE(twelve.has_value());
  expect_same(*twelve, expected);

  // With ten channels the heights start at index 6 instead of 8, and the result must not change.
  const auto ten = analyze_ok(write_wave(temp, {trim(l), trim(r), other, other, other, other,
                                                trim(ltf), trim(rtf), trim(ltr), trim(rtr)}),
                              probe);
  ASSERT_TRUE(ten.has_value());
  expect_same(*ten, expected);

  for (const std::size_t channels : {6u, 8u}) {
    SCOPED_TRACE(channels);
    EXPECT_FALSE(analyze_ok(write_wave(temp, std::vector<Signal>(channels, l))).has_value());
  }
}

TEST(AuthenticityStreamAnalysis, ReadsTheSameOnAnyNumberOfThreads) {
  // Six roles of 5.3 s, three batches of segments and a part, fed in pieces of odd sizes.
  const std::size_t frames = 254400;
  const Signal l = noise(1, frames);
  const Signal r = noise(2, frames);
  const Signal ltf = comb(l, 240);
  const Signal rtr = comb(r, 96);
  // The order is left and right front, then the front height pair, then the rear pair, which
  // reuses the same two signals.
  const std::array<const Signal*, StreamAnalysis::roles> signals = {&l, &r, &ltf, &rtr, &ltf, &rtr};
  std::vector<float> interleaved(frames * StreamAnalysis::roles);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t role = 0; role < StreamAnalysis::roles; ++role)
      interleaved[f * StreamAnalysis::roles + role] = static_cast<float>((*signals[role])[f]);
  }
  const auto analysed = [&](std::size_t threads) {
    StreamAnalysis analysis(rate, threads);
    // 7777 is no multiple of the 2048-sample hop, so segments straddle the pieces. The last piece
    // has 254400 - 32 × 7777 = 5536 frames.
    for (std::size_t at = 0; at < frames; at += 7777) {
      const std::size_t n = std::min<std::size_t>(7777, frames - at);
      analysis.push_frames(
          std::span(interleaved).subspan(at * StreamAnalysis::roles, n * StreamAnalysis::roles));
    }
    return analysis.finish(0.25F);
  };
  const auto one = analysed(1);
  // Guards against a comparison of reports that are equal merely because they are all zero.
  EXPECT_GT(one.height_coherence, 0.1F);
  expect_same(analysed(3), one);
  expect_same(analysed(8), one);
}

TEST(AuthenticityAnalyzeFile, AnalysesTheRenderOfAnAdmMaster) {
  // A bed whose top surrounds carry copies of the fronts: the render spreads each over its
  // upper front and rear column.
  test::AxmlBuilder doc;
  for (const char* label : {"M+030", "M-030", "Lts", "Rts"})
    doc.bed(label);
  const Signal l = noise(1);
  const Signal r = noise(2);
  const test::TempDir temp;
  const auto master = write_wave(temp, {l, r, l, r}, doc.text(), doc.chna().bytes());
  const auto report = analyze_ok(master);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->verdict, AuthenticityVerdict::likely_synthetic);

  // The same figures from the whole render held in memory.
  auto plan = adm::parse_render_plan(master.path, 4);
  ASSERT_TRUE(plan && *plan);
  auto pcm = render::render_to_pcm(master.path, master.info, **plan);
  ASSERT_TRUE(pcm.has_value());
  AnalysisChannels lists;
  for (std::size_t f = 0; f < pcm->frames; ++f) {
    // A rendered frame holds 12 interleaved floats, with the fronts at 0 and 1 and the four
    // heights at 8 to 11, as in the twelve-channel file above.
    const float* frame = pcm->samples.data() + f * 12;
    lists.l.push_back(frame[0]);
    lists.r.push_back(frame[1]);
    lists.ltf.push_back(frame[8]);
    lists.rtf.push_back(frame[9]);
    lists.ltr.push_back(frame[10]);
    lists.rtr.push_back(frame[11]);
  }
  expect_same(*report, analyze_channels(lists, std::nullopt, rate));
}

TEST(AuthenticityAnalyzeFile, ReturnsTheReadError) {
  const test::TempDir temp;
  auto file = write_wave(temp, std::vector<Signal>(12, noise(1, 10000)));
  // At 48 bytes a frame this claims 110000 frames where 10000 exist. The header on disk stays
  // correct, so the test relies on analyze_file using the info it is handed.
  file.info.data_size += 12 * 4 * 100000;  // claims more frames than the file holds
  auto report = analyze_file(file.path, file.info, {});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().text(), "failed to fill whole buffer");
}

}  // namespace
}  // namespace quelt::authenticity
