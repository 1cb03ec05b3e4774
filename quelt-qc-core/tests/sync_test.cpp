/*
 * Checks how the time shift between a master and its stereo or mono reference is measured, first
 * on whole files, then on bare envelopes. The signals are seeded noise bursts; helpers shift, cut
 * or fold them, write them as WAVE files into a temporary folder and keep what wav::open says of
 * them. The file tests pass a ready-made render plan to compare_with_render_plan, or let
 * compare_with_stereo take the plan from the master's ADM chunks. A comparison ends in an error or
 * in a value (a report, no match or non-finite input), and the tests keep these outcomes apart.
 */
#include "sync/sync.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/axml.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::sync {
namespace {

using test::SampleFormat;
using Channels = std::vector<std::vector<double>>;

// Noise bursts whose level changes every 20 to 200 ms. The schedule depends only on the seed,
// not on the rate, so the same seed gives the same programme at any rate.
std::vector<double> bursts(double secs, std::uint32_t rate, std::uint64_t seed) {
  // Two generators, because the number of noise samples drawn grows with the rate. From a single
  // one, those draws would shift the lengths and levels that follow, and the same seed would give
  // another programme at 44.1 kHz than at 48 kHz.
  test::Noise schedule(seed);
  test::Noise noise(seed + 1000);
  const auto frames = static_cast<std::size_t>(secs * rate);
  std::vector<double> out;
  out.reserve(frames);
  while (out.size() < frames) {
    // A draw of 0 gives 0.02 + 0.09 = 0.11 s, which is 5280 frames at 48 kHz, and a level of 0.25.
    const double length_secs = 0.02 + 0.09 * (schedule.next() + 1);
    const double level = 0.25 * (schedule.next() + 1);
    // The last burst is cut short, so the channel ends at exactly the frames asked for.
    const auto n = std::min(frames - out.size(), static_cast<std::size_t>(length_secs * rate));
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(level * noise.next());
  }
  return out;
}

// A stereo programme of bursts, 4 s by default.
Channels programme(std::uint32_t rate = 48000, double secs = 4.0) {
  // Different seeds keep left and right independent in both schedule and noise.
  return {bursts(secs, rate, 1), bursts(secs, rate, 2)};
}

// Puts silence in front without dropping the tail, so the file also grows: 4800 frames at 48 kHz
// move the content by 100 ms and lengthen the file by 100 ms. That is why the delayed cases expect
// a duration difference as well as an offset.
Channels delayed(Channels channels, std::size_t frames) {
  for (auto& c : channels)
    c.insert(c.begin(), frames, 0.0);
  return channels;
}

// Because resize also lengthens, an empty channel becomes silence of the given length. The silent
// master is made this way.
Channels cut(Channels channels, std::size_t frames) {
  for (auto& c : channels)
    c.resize(frames);
  return channels;
}

// Sums without halving. The correlation does not depend on the scale, so the mono case can still
// expect 1. Needs two channels of equal length.
Channels mono(const Channels& stereo) {
  std::vector<double> sum(stereo[0].size());
  for (std::size_t i = 0; i < sum.size(); ++i)
    sum[i] = stereo[0][i] + stereo[1][i];
  return {sum};
}

struct File {
  std::filesystem::path path;
  wav::WavInfo info;
};
// The function returns a value, so it can only use EXPECT: ASSERT needs a void function. If the
// file does not open, the caller gets an empty WavInfo along with the recorded failure.
File write(const test::TempDir& temp, const char* name, const Channels& channels,
           std::uint32_t rate = 48000, SampleFormat format = SampleFormat::float32) {
  const auto path =
      temp.write(name, test::pcm_wave(format, static_cast<std::uint16_t>(channels.size()), rate,
                                      test::interleave(channels))
                           .bytes());
  auto info = wav::open(path);
  EXPECT_TRUE(info.has_value());
  return {path, info.value_or(wav::WavInfo{})};
}

// The render plan of a stereo bed: source 0 on L, source 1 on R.
adm::AdmRenderPlan stereo_plan() {
  adm::AdmRenderPlan plan;
  plan.source_channels = 2;
  // Two rows of 12 gains, one row for each source: the gain of source s to output o is at s * 12 +
  // o.
  plan.static_matrix.assign(24, 0.0F);
  plan.static_matrix[0] = 1.0F;
  plan.static_matrix[12 + 1] = 1.0F;
  return plan;
}

// Copies the report out of the result. An error or non-finite input records a failure here, but a
// NoMatch only comes back as nullopt, so the caller must assert that there is a value.
std::optional<SyncReport> compare_ok(const File& master, const File& reference) {
  auto compared = compare_with_render_plan(master.path, master.info, reference.path, stereo_plan());
  if (!compared) {
    ADD_FAILURE() << compared.error().text();
    return std::nullopt;
  }
  EXPECT_FALSE(std::holds_alternative<NonFiniteInput>(*compared));
  const auto* report = std::get_if<SyncReport>(&*compared);
  return report == nullptr ? std::nullopt : std::optional<SyncReport>(*report);
}

// Offset and duration difference are both master minus reference. A reference 4800 frames late
// puts the match 20 hops of 5 ms on the negative side: -100 ms. Cutting the reference from 4 s to
// 1.5 s leaves the start aligned and gives +2500 ms.
TEST(SyncCompareWithRenderPlan, FindsTheOffsetWithItsSignAndTheDurationDifference) {
  const Channels content = programme();
  struct Case {
    const char* name;
    Channels master;
    std::uint32_t master_rate;
    Channels reference;
    double offset_ms;
    double duration_delta_ms;
    double min_correlation;
  };
  const Case cases[] = {
      {"equal content", content, 48000, content, 0, 0, 1 - 1e-12},
      // The master's content comes earlier: negative.
      {"reference 100 ms late", content, 48000, delayed(content, 4800), -100, -100, 0.85},
      {"master 100 ms late", delayed(content, 4800), 48000, content, 100, 100, 0.85},
      {"reference 2.5 s shorter", content, 48000, cut(content, 72000), 0, 2500, 0.5},
      {"mono reference", content, 48000, mono(content), 0, 0, 1 - 1e-12},
      // Hops of 221 and 240 frames, both counted as 5 ms. A 221-frame hop is 5.011 ms, so the
      // master's envelope drifts by a hop every 2.3 s: a short programme stays at lag 0.
      {"master at 44.1 kHz", programme(44100, 1.5), 44100, programme(48000, 1.5), 0, 0, 0.9},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto master = write(temp, "master.wav", c.master, c.master_rate);
    const auto reference = write(temp, "reference.wav", c.reference);
    const auto report = compare_ok(master, reference);
    ASSERT_TRUE(report.has_value());
    // The offset is a whole number of hops times 5 ms, so it can be compared exactly.
    EXPECT_EQ(report->offset_ms, c.offset_ms);
    // The difference of two durations in seconds, scaled: exact only to rounding.
    EXPECT_NEAR(report->duration_delta_ms, c.duration_delta_ms, 1e-9);
    EXPECT_GE(report->peak_correlation, c.min_correlation);
    EXPECT_LE(report->peak_correlation, 1 + 1e-12);
    EXPECT_EQ(report->ref_path, reference.path.string());
  }
}

// Having no match is a valid result, not an error: the call succeeds and holds NoMatch. The tests
// look at the variant directly, since compare_ok would return the same nullopt for NoMatch and
// NonFiniteInput.
TEST(SyncCompareWithRenderPlan, GivesNoReportWithoutATrustworthyMatch) {
  const Channels content = programme();
  struct Case {
    const char* name;
    Channels master;
    Channels reference;
  };
  const Case cases[] = {
      {"silent reference", content, {std::vector<double>(192000, 0.0)}},
      // Every hop of a constant signal has the same RMS: flat once the mean is gone.
      {"constant reference", content, {std::vector<double>(192000, 0.5)}},
      {"silent master", cut({{}, {}}, 192000), content},
      // The true lag of 6 s lies beyond ±5 s and no other lag reaches 0.5.
      {"content 6 s apart", programme(48000, 10.0), delayed(programme(48000, 10.0), 288000)},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto master = write(temp, "master.wav", c.master);
    const auto reference = write(temp, "reference.wav", c.reference);
    auto report = compare_with_render_plan(master.path, master.info, reference.path, stereo_plan());
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_TRUE(std::holds_alternative<NoMatch>(*report));
  }
}

TEST(SyncCompareWithRenderPlan, CountsAFinalPartialHop) {
  // 240 frames at 0.5 and 10 at 0.25: two envelope values, so the shape can be matched. Were the
  // last 10 frames dropped, a single value would be flat and give no report.
  std::vector<double> left(250, 0.5);
  std::fill(left.begin() + 240, left.end(), 0.25);
  // The right channel is silent, so the render of the master has the same shape as the mono
  // reference.
  const Channels master_content = {left, std::vector<double>(250, 0.0)};
  const test::TempDir temp;
  const auto report =
      compare_ok(write(temp, "master.wav", master_content), write(temp, "reference.wav", {left}));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->offset_ms, 0);
  // With their mean removed, two values are d and -d. Both files share that shape, so the
  // correlation is exactly 1.
  EXPECT_EQ(report->peak_correlation, 1.0);
}

TEST(SyncCompareWithRenderPlan, RefusesReferencesAndRatesItCannotMeasure) {
  const test::TempDir temp;
  const auto master = write(temp, "master.wav", programme());
  // A hop of 5 ms at 60 Hz is 0.3 of a frame, less than the half frame it has at 100 Hz. Only the
  // rate matters here, not the samples.
  const auto slow_master = write(temp, "slow.wav", cut(programme(), 200), 60);
  const auto three = write(temp, "three.wav", {bursts(1, 48000, 3), bursts(1, 48000, 4), {}});
  const auto slow_reference = write(temp, "slow-ref.wav", {bursts(1, 50, 5)}, 50);
  const auto good_reference = write(temp, "ref.wav", programme());
  struct Case {
    const char* name;
    const File& master;
    std::filesystem::path reference;
    std::string error;
  };
  const Case cases[] = {
      {"three channels", master, three.path, "stereo reference must have 1 or 2 channels, got 3"},
      {"master below 100 Hz", slow_master, good_reference.path,
       "invalid sample rate for sync envelope: 60"},
      // The master is checked first, the reference only after the master has been read.
      {"both below 100 Hz", slow_master, slow_reference.path,
       "invalid sample rate for sync envelope: 60"},
      {"reference below 100 Hz", master, slow_reference.path,
       "invalid sample rate for sync envelope: 50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto report =
        compare_with_render_plan(c.master.path, c.master.info, c.reference, stereo_plan());
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().text(), c.error);
  }

  const auto missing = temp / "missing.wav";
  auto report = compare_with_render_plan(master.path, master.info, missing, stereo_plan());
  ASSERT_FALSE(report.has_value());
  // The error of opening the reference is passed on as it is, without added text.
  EXPECT_EQ(report.error(), wav::open(missing).error());
}

// A stereo ADM master: a bed of M+030 and M-030 (or the labels given).
File write_adm_master(const test::TempDir& temp, const Channels& channels,
                      std::initializer_list<const char*> labels = {"M+030", "M-030"}) {
  // Both chunks come from one builder, so the chna entries and the elements in the XML refer to
  // the same beds. The channels must match the labels in number and order.
  test::AxmlBuilder doc;
  for (const char* label : labels)
    doc.bed(label);
  const std::string axml = doc.text();
  const auto path = temp.write(
      "adm.wav",
      test::WaveBuilder()
          .fmt(test::fmt_plain(3, static_cast<std::uint16_t>(channels.size()), 48000, 32))
          .chunk("chna", doc.chna().bytes())
          .chunk("axml", test::Bytes(axml.begin(), axml.end()))
          .data(test::encode_samples(SampleFormat::float32, test::interleave(channels)))
          .bytes());
  auto info = wav::open(path);
  EXPECT_TRUE(info.has_value());
  return {path, info.value_or(wav::WavInfo{})};
}

// No plan is passed in: the offset can only be found if the plan is built from the chna and axml
// chunks of the master.
TEST(SyncCompareWithStereo, RendersTheMastersOwnPlan) {
  const Channels content = programme();
  const test::TempDir temp;
  const auto master = write_adm_master(temp, content);
  const auto reference = write(temp, "reference.wav", delayed(content, 4800));
  auto compared = compare_with_stereo(master.path, master.info, reference.path);
  ASSERT_TRUE(compared.has_value()) << compared.error().text();
  const auto* report = std::get_if<SyncReport>(&*compared);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->offset_ms, -100);
}

// The two failures have different texts. A master without ADM chunks has no plan at all, while an
// ADM master with a label that cannot be routed gives the parser's own message, which names the
// second bed, the one labelled U+030.
TEST(SyncCompareWithStereo, FailsWithoutAPlan) {
  const Channels content = programme(48000, 1.0);
  const test::TempDir temp;
  const auto reference = write(temp, "reference.wav", content);
  const auto plain = write(temp, "plain.wav", content);
  auto no_plan = compare_with_stereo(plain.path, plain.info, reference.path);
  ASSERT_FALSE(no_plan.has_value());
  EXPECT_EQ(no_plan.error().text(), "no ADM render plan available");

  const auto broken = write_adm_master(temp, content, {"M+030", "U+030"});
  auto failed = compare_with_stereo(broken.path, broken.info, reference.path);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(),
            "parse_render_plan: Unsupported ADM DirectSpeakers channel U+030 (AC_00011002); "
            "cannot determine bed routing");
}

// JSON has no infinity, so such a value becomes null. A whole double keeps its decimal point:
// -100.0.
TEST(SyncJson, WritesTheKeysInFieldOrder) {
  const SyncReport report{.offset_ms = -100,
                          .peak_correlation = 0.875,
                          .duration_delta_ms = std::numeric_limits<double>::infinity(),
                          .ref_path = "/a/ref.wav"};
  EXPECT_EQ(json::to_string(report),
            R"({"offset_ms":-100.0,"peak_correlation":0.875,"duration_delta_ms":null,)"
            R"("ref_path":"/a/ref.wav"})");
}

// The lag is the index in the master minus the index in the reference. In the tie case both
// envelopes are ±0.5 once the mean is gone, each with an energy of 1. At lag -1 three pairs
// overlap with a product of 0.25 each, which gives 0.75. The divisor is the energy of the whole
// envelopes, not of the overlap, so a small overlap cannot reach a high score.
TEST(SyncMatchEnvelopes, KeepsTheFirstOfEqualPeaksAndRefusesNonFiniteEnvelopes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> master;
    std::vector<double> reference;
    std::optional<std::int64_t> lag;
    double correlation;
  };
  const Case cases[] = {
      // Lags −1 and +1 both reach 3/4: the first wins.
      {"tie", {0, 1, 0, 1}, {1, 0, 1, 0}, -1, 0.75},
      // Lags −2 and +2 reach exactly 0.5, which is enough.
      {"at the threshold", {0, 0, 1, 1}, {1, 1, 0, 0}, -2, 0.5},
      {"master one hop later", {0, 0, 1, 0, 1, 0}, {0, 1, 0, 1, 0, 0}, 1, 11.0 / 12.0},
      {"NaN in the master", {1, nan, 2}, {1, 0, 2}, std::nullopt, 0},
      {"NaN in the reference", {1, 0, 2}, {1, nan, 2}, std::nullopt, 0},
      {"empty master", {}, {1, 0, 2}, std::nullopt, 0},
      {"flat reference", {1, 0, 2}, {0.25, 0.25, 0.25}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto match = match_envelopes(c.master, c.reference);
    ASSERT_EQ(match.has_value(), c.lag.has_value());
    if (!match) continue;
    EXPECT_EQ(match->lag_hops, *c.lag);
    // 11/12 has no exact double, so this allows for a few units of rounding.
    EXPECT_DOUBLE_EQ(match->correlation, c.correlation);
  }
}

}  // namespace
}  // namespace quelt::sync
