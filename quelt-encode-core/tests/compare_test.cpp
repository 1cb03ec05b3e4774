/*
 * Checks the comparison from a master and a capture to either a finished report or a block that
 * says why there is none. The inputs are mostly synthetic: noise masters, and captures derived
 * from them with a known lag, gain or step, so the expected figures follow from the numbers put
 * in. One master goes through a real wave file and its render plan, and one capture is written by
 * the helper binary in a child process. Successful runs go through `analyzed`, and whole advisory
 * lists are compared with `standing_advisories`. Runs that must block call `analyze` directly and
 * check the error's text or type.
 */
#include "encode/compare/compare.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "adm/adm.hpp"
#include "encode/metrics/metrics.hpp"
#include "encode/report/report.hpp"
#include "proc/proc.hpp"
#include "support/axml.hpp"
#include "support/encode_signals.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/wave_builder.hpp"
#include "wav/wav.hpp"

namespace quelt::encode::compare {
namespace {

using types::block_text;
using types::CaptureDropout;
using types::master_pcm;
using types::MasterPcm;

// Frames per second, so `6 * rate` is a frame count of six seconds.
constexpr std::uint32_t rate = 48000;

// The channel and code of every advisory, "-" for the report-wide ones.
std::vector<std::string> advisory_codes(const report::EncodeReport& r) {
  std::vector<std::string> out;
  for (const auto& a : r.advisories)
    out.push_back(a.channel.value_or("-") + " " + a.code);
  return out;
}

// What every comparison reports whatever the programme: the three report-wide notes, LFE's lag
// taken from the bed, and the six positions the channel map does not verify.
std::vector<std::string> standing_advisories() {
  // The order counts, because tests compare the whole list. The three report-wide notes take
  // positions 0 to 2 and the channel advisories follow in column order.
  return {"- enc.thresholds.uncalibrated", "- enc.align.gain",       "- enc.align.lag",
          "LFE enc.align.lag_unreliable",  "Lrs enc.map.unverified", "Rrs enc.map.unverified",
          "Ltf enc.map.unverified",        "Rtf enc.map.unverified", "Ltr enc.map.unverified",
          "Rtr enc.map.unverified"};
}

// A block is recorded as a non-fatal failure and an empty report comes back, so the calling test
// runs on. Callers therefore assert the channel count before they index into `channels`.
report::EncodeReport analyzed(const MasterPcm& master, const capture::Capture& capture) {
  auto r = analyze(master, capture);
  if (!r) {
    ADD_FAILURE() << block_text(r.error());
    return {};
  }
  return std::move(*r);
}

// A 7.1.2 bed master of programme-like noise rendered to 7.1.4 through its own plan.
MasterPcm rendered_master(const test::TempDir& temp, double seconds) {
  test::AxmlBuilder doc;
  for (const char* label :
       {"M+030", "M-030", "M+000", "LFE1", "M+110", "M-110", "M+135", "M-135", "Lts", "Rts"})
    doc.bed(label);
  // 8.0 s at 48000 Hz gives 384000 frames.
  const auto frames = static_cast<std::uint64_t>(seconds * rate);
  const MasterPcm noise = test::noise_master(frames, rate);
  std::vector<std::vector<double>> channels;
  // Only as many noise columns are taken as the document has tracks. The twelve output channels
  // checked below come from the renderer, not from the noise.
  for (std::size_t c = 0; c < doc.tracks(); ++c)
    channels.push_back(test::column_of(noise, c));
  const std::string axml = doc.text();
  const auto path = temp.write(
      "master.wav",
      test::WaveBuilder()
          .fmt(test::fmt_plain(3, static_cast<std::uint16_t>(doc.tracks()), rate, 32))
          .chunk("chna", doc.chna().bytes())
          .chunk("axml", test::Bytes(axml.begin(), axml.end()))
          .data(test::encode_samples(test::SampleFormat::float32, test::interleave(channels)))
          .bytes());
  const auto info = wav::open(path);
  EXPECT_TRUE(info.has_value());
  auto plan = adm::parse_render_plan(path, info->channels);
  EXPECT_TRUE(plan && *plan);
  auto render = render::render_to_pcm(path, *info, **plan);
  EXPECT_TRUE(render.has_value());
  // The address is taken before the move, so that it can be compared with the master's buffer
  // afterwards.
  const float* data = render->samples.data();
  MasterPcm master = master_pcm(std::move(*render));
  EXPECT_EQ(master.samples.data(), data);  // handed over, not copied
  EXPECT_EQ(master.channels, 12u);
  EXPECT_EQ(master.frames, frames);
  EXPECT_EQ(master.sample_rate, rate);
  return master;
}

TEST(CompareAnalyze, ComparesADelayedLouderDecodeOfARenderedMaster) {
  const test::TempDir temp;
  const MasterPcm master = rendered_master(temp, 8.0);
  // 4800 frames at 48000 Hz are 100 ms, and a gain of 2.0 is 20 * log10(2) = 6.0206 dB. Both must
  // be found and taken out again, which leaves a residual near nothing and no loudness difference.
  const auto r = analyzed(master, test::capture_of(master, {.lag = 4800, .gain = 2.0}));
  EXPECT_EQ(r.schema, "quelt-encode/1");
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_EQ(r.alignment.lag_samples, 4800);
  EXPECT_EQ(r.alignment.lag_ms, 100.0);
  EXPECT_NEAR(r.alignment.gain_db, 6.0206, 1e-4);
  EXPECT_EQ(r.lag_constancy_probe.status, align::ProbeStatus::skipped);
  EXPECT_EQ(r.lag_constancy_probe.reason,
            "capture is 8.0 s; the lag-constancy probe needs 54.0 s (2 s head + 5 x 10 s windows "
            "+ 2 s tail), so continuity was NOT checked");
  ASSERT_EQ(r.channels.size(), 12u);
  for (std::size_t column = 0; column < 12; ++column) {
    SCOPED_TRACE(column);
    const auto& c = r.channels[column];
    EXPECT_EQ(c.index, column);
    EXPECT_EQ(c.label, capture::bus_labels[column]);
    // The fallbacks are chosen to fail: a missing residual counts as 0 dB, which is not below
    // -100, and a missing loudness delta counts as 1, which is not near 0.
    EXPECT_LT(c.residual_db.value_or(0), -100.0);
    EXPECT_NEAR(c.lufs_delta.value_or(1), 0.0, 1e-6);
    EXPECT_NEAR(c.correlation, 1.0, 1e-9);
  }
  const std::vector<std::string> unverified = {"Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr"};
  EXPECT_EQ(r.unverified_channel_map, unverified);
  EXPECT_EQ(advisory_codes(r), standing_advisories());
  EXPECT_EQ(r.thresholds_version, "1");
  EXPECT_FALSE(r.thresholds_calibrated);
}

TEST(CompareAnalyze, AChannelThatLostItsTopOctavesRaisesTheHighBandOnly) {
  // R is band-limited programme plus a quiet layer above 12 kHz that the capture lost.
  MasterPcm master = test::noise_master(6 * rate, rate);
  // R's body stays below 4 kHz. The layer above 12 kHz is cut from column 9 and scaled by 0.03,
  // about -30 dB, so it weighs little in the channel as a whole but is nearly the only content of
  // the top band.
  const auto body = metrics::lowpass4(test::column_of(master, 1), 4000, rate);
  auto air = metrics::highpass4(test::column_of(master, 9), 12000, rate);
  std::vector<double> full(body.size());
  for (std::size_t i = 0; i < body.size(); ++i)
    full[i] = body[i] + 0.03 * air[i];
  // Copied before R is replaced, so the two sides differ in column 1 alone.
  MasterPcm decoded = master;
  test::set_column(master, 1, full);
  test::set_column(decoded, 1, body);
  const auto r = analyzed(master, test::capture_of(decoded, {.lag = 2400}));
  ASSERT_EQ(r.channels.size(), 12u);
  const auto& right = r.channels[1];
  // The overall residual stays within -20 dB although the top band does not. The loss would go
  // unseen without the figures per band.
  EXPECT_LE(*right.residual_db, -20.0);
  for (std::size_t b = 0; b < 3; ++b)
    EXPECT_LE(*right.residual_bands_db[b], -20.0) << metrics::band_names[b];
  EXPECT_GT(*right.residual_bands_db[3], -20.0);
  auto expected = standing_advisories();
  // The channel advisory belongs after the three report-wide notes and before LFE's, since R's
  // column comes first.
  expected.insert(expected.begin() + 3, "R enc.residual.band");
  EXPECT_EQ(advisory_codes(r), expected);
  EXPECT_TRUE(r.advisories[3].message.starts_with("R: >8k Hz residual "))
      << r.advisories[3].message;
}

TEST(CompareAnalyze, ASampleRateMismatchBlocksBeforeAlignment) {
  const MasterPcm master = test::noise_master(rate, rate);
  // 44100 * 12 zeros are one second of twelve channels. Silence could not align either, so an
  // error that speaks of the rates shows that they are checked first.
  const auto silent = test::capture_from(std::vector<float>(44100 * 12), 44100);
  const auto r = analyze(master, silent);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(block_text(r.error()),
            "master is 48000 Hz and the capture is 44100 Hz; Encode v0 does no sample-rate "
            "conversion");
}

TEST(CompareAnalyze, ACaptureOfAnotherProgrammeDoesNotAlign) {
  const MasterPcm master = test::noise_master(6 * rate, rate);
  const auto other = test::steady_noise_master(6 * rate, rate, 3);
  const auto unrelated = analyze(master, test::capture_of(other, {.lag = 4800}));
  ASSERT_FALSE(unrelated.has_value());
  EXPECT_EQ(block_kind(unrelated.error()), "no_alignment");
  const std::string text = block_text(unrelated.error());
  // The correlation depends on the noise, so only the text around its decimals is fixed.
  EXPECT_TRUE(text.starts_with("no alignment found (peak envelope correlation 0.")) << text;
  EXPECT_TRUE(text.ends_with("); these two files do not look like the same programme")) << text;

  // A silent capture must give a correlation of exactly 0.000 in the text, not a NaN from an
  // envelope without any variation.
  const auto silent = analyze(master, test::capture_from(std::vector<float>(rate * 12), rate));
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(block_text(silent.error()),
            "no alignment found (peak envelope correlation 0.000); these two files do not look "
            "like the same programme");
}

TEST(CompareAnalyze, ALagThatGrowsMidwayBlocksAtTheFirstProbeWindow) {
  // 120 s at 8 kHz: the probe's windows lie where they lie at any rate, the signals stay small,
  // and the step stays within the 40-sample hop that each window searches.
  constexpr std::uint32_t low_rate = 8000;
  const MasterPcm master = test::noise_master(120 * low_rate, low_rate);
  // The lag is 300 samples up to frame 320000, which is 40 s at 8 kHz, and 300 + 25 = 325 from
  // there on.
  const auto capture =
      test::capture_of(master, {.lag = 300, .step_at_frame = 40 * low_rate, .lag_step = 25});
  const auto r = analyze(master, capture);
  ASSERT_FALSE(r.has_value());
  const auto* dropout = std::get_if<CaptureDropout>(&r.error());
  ASSERT_NE(dropout, nullptr);
  // The middle of the 120 s lies past the step at 40 s, so the global lag is the later one.
  EXPECT_EQ(dropout->global_lag_samples, 325);  // measured around the middle
  // The first window begins at 2.0 s, where the lag is still 300. The message names the time of
  // the window that disagrees with the global lag, not the moment of the step.
  EXPECT_EQ(dropout->window_lag_samples, 300);
  EXPECT_EQ(block_text(r.error()), "capture is not continuous: alignment lag changes at 2.0 s");
}

// The capture helper itself plays a 12-channel file on its null 7.1.4 endpoint; what it wrote
// loads and compares with the file's own samples. Capture is real time: two seconds.
TEST(CompareAnalyze, ComparesWhatTheCaptureHelperWrote) {
  const test::TempDir temp;
  const MasterPcm master = test::noise_master(2 * rate, rate);
  std::vector<double> interleaved(master.samples.begin(), master.samples.end());
  const auto input = temp.write(
      "decode.wav", test::pcm_wave(test::SampleFormat::float32, 12, rate, interleaved).bytes());
  const auto out = temp / "cap.f32";
  auto child = proc::Child::spawn({QUELT_PLAYTAP_BINARY, input.string(), "--device", "null-7.1.4",
                                   "--out", out.string(), "--volume", "0"},
                                  {.stdout_to = proc::StdoutTo::pipe});
  // The streamed text is evaluated only when the check fails, so `error()` is not called on a good
  // result.
  ASSERT_TRUE(child.has_value()) << child.error().text();
  std::string stdout_text;
  std::optional<int> status;
  std::optional<Error> wait_error;
  // The pipe is drained on each turn, because a helper that fills it would block and never exit.
  // The wait ends on an exit status or on a failed wait, whichever comes first.
  const bool ended = test::wait_until([&] {
    child->drain_stdout(stdout_text, 1 << 16);
    auto waited = child->try_wait();
    if (!waited) wait_error = waited.error();
    if (waited) status = *waited;
    return wait_error || status;
  });
  // Checked before `ended`, since a failed wait also ends the loop but leaves `status` empty.
  ASSERT_FALSE(wait_error) << wait_error->text();
  ASSERT_TRUE(ended) << "the capture helper is still running";
  // Picks up what the helper wrote between the last drain and its exit.
  child->drain_stdout(stdout_text, 1 << 16);
  // `status` is the raw wait status, so it has to be taken apart with the wait macros.
  ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << stdout_text;

  auto raw = capture::load(out, temp / "cap.f32.json");
  ASSERT_TRUE(raw.has_value()) << raw.error().text();
  EXPECT_EQ(raw->sidecar.device_uid, "null-7.1.4");
  // The samples are moved out of `raw`, and from here on only its sidecar may be used.
  auto capture = capture::from_raw(std::move(raw->samples), raw->sidecar);
  ASSERT_TRUE(capture.has_value()) << block_text(capture.error());
  const auto r = analyzed(master, *capture);
  EXPECT_EQ(r.alignment.lag_samples, 0);
  ASSERT_EQ(r.channels.size(), 12u);
  for (const auto& c : r.channels)
    EXPECT_GT(c.correlation, 0.999) << c.label;
}

}  // namespace
}  // namespace quelt::encode::compare
