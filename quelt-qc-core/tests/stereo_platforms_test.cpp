/*
 * Checks the table of eight streaming platforms and the preview of what each would do to a master
 * with a given integrated loudness and true peak. Table tests compare ids, figures and quotes with
 * literals; preview tests feed in measurements and check gain, resulting peak, advice and status;
 * the last test fixes the JSON form. The expected gain is the platform's reference minus the
 * measured loudness, held back where the platform keeps a true-peak ceiling. Figures are compared
 * as exact doubles, so the form of the arithmetic matters.
 */
#include "stereo_platforms/stereo_platforms.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quelt::stereo_platforms {
namespace {

// Fetches a platform that a test cannot do without. An unknown id throws, which GoogleTest reports
// as a failure of that test with the id in the message, so callers can use the reference without a
// null check.
const StereoPlatform& platform(std::string_view id) {
  const StereoPlatform* p = by_id(id);
  if (p == nullptr) throw std::runtime_error("no platform " + std::string(id));
  return *p;
}

// Flattens the rule variant to a word and a number, so one string in a table row checks both which
// alternative is held and its value. get_if returns null for an alternative that is not held, so
// at most one branch applies.
std::string rule_text(const PositiveGainRule& rule) {
  if (const auto* c = std::get_if<TruePeakCeiling>(&rule))
    return "ceiling " + json::format_double(c->ceiling_dbtp);
  if (const auto* l = std::get_if<Limiter>(&rule))
    return "limiter " + json::format_double(l->engage_db);
  return "unpublished";
}

// Works like rule_text. "by -14.0 -1.0 -2.0" gives the threshold, then the advice at or below it,
// then the advice above it: a master at -14 LUFS is advised -1 dBTP, and one at -10 LUFS is
// advised -2 dBTP.
std::string advice_text(const TpAdvice& advice) {
  if (const auto* f = std::get_if<TpFixed>(&advice))
    return "fixed " + json::format_double(f->value_dbtp);
  if (const auto* b = std::get_if<TpByLoudness>(&advice)) {
    return "by " + json::format_double(b->threshold_lufs) + " " +
           json::format_double(b->at_or_below_dbtp) + " " + json::format_double(b->above_dbtp);
  }
  return "none";
}

TEST(StereoPlatformTable, HoldsTheEightPlatformsInOrder) {
  struct Row {
    const char* id;
    const char* name;
    std::optional<double> reference_lufs;
    std::optional<double> tolerance_lu;
    const char* rule;
    const char* advice;
  };
  // Empty braces demand that the table holds no figure. The last four platforms have neither a
  // reference nor a tolerance, and only apple-podcasts has a tolerance.
  const Row rows[] = {
      {"spotify-normal",
       "Spotify (Normal, default)",
       -14,
       {},
       "ceiling -1.0",
       "by -14.0 -1.0 -2.0"},
      {"spotify-loud", "Spotify (Loud)", -11, {}, "limiter -1.0", "by -14.0 -1.0 -2.0"},
      {"spotify-quiet", "Spotify (Quiet)", -19, {}, "unpublished", "by -14.0 -1.0 -2.0"},
      {"apple-podcasts", "Apple Podcasts", -16, 1, "unpublished", "fixed -1.0"},
      {"apple-music", "Apple Music", {}, {}, "unpublished", "none"},
      {"youtube", "YouTube", {}, {}, "unpublished", "none"},
      {"amazon-music", "Amazon Music", {}, {}, "unpublished", "none"},
      {"deezer", "Deezer", {}, {}, "unpublished", "none"},
  };
  const auto table = platforms();
  // Must hold before the loop, which runs over the table's size and would read past the end of
  // rows if the table were longer.
  ASSERT_EQ(table.size(), std::size(rows));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const StereoPlatform& p = table[i];
    const Row& r = rows[i];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(p.id, r.id);
    EXPECT_EQ(p.name, r.name);
    EXPECT_EQ(p.reference_lufs, r.reference_lufs);
    EXPECT_EQ(p.tolerance_lu, r.tolerance_lu);
    EXPECT_EQ(rule_text(p.positive_gain_rule), r.rule);
    EXPECT_EQ(advice_text(p.tp_advice), r.advice);
    EXPECT_EQ(p.verified_on, "2026-11-05");
    EXPECT_TRUE(p.source_url.starts_with("https://"));
    // Comparing addresses shows that by_id returns the table's own element, not a copy.
    EXPECT_EQ(by_id(r.id), &p);
  }
  EXPECT_EQ(by_id("Spotify-normal"), nullptr);
  EXPECT_EQ(by_id("deezer "), nullptr);
}

// The quotation marks belong to the stored text. A quote made of two passages gives each its own
// pair, with one space between them.
TEST(StereoPlatformTable, QuotesCarryTheirOwnQuotationMarks) {
  EXPECT_EQ(platform("spotify-normal").quote,
            "\"We adjust tracks to -14 dB LUFS, according to the ITU 1770 standard.\" \"Positive "
            "gain is applied to softer masters so the loudness level is -14 dB LUFS. We consider "
            "the headroom of the track, and leave 1 dB headroom for lossy encodings to preserve "
            "audio quality.\"");
  // The apostrophe in "limiter’s" is the typographic one. The comparison is by bytes, so a plain '
  // would fail, and the same holds for "doesn’t" below.
  EXPECT_EQ(platform("spotify-loud").quote,
            "\"Loud: -11dB LUFS\" \"Note: We set this level regardless of maximum True Peak. We "
            "apply a limiter to prevent distortion and clipping in soft dynamic tracks. The "
            "limiter’s set to engage at -1 dB (sample values), with a 5 ms attack time and a 100 "
            "ms decay time.\"");
  EXPECT_EQ(platform("spotify-quiet").quote, "\"Quiet: -19dB LUFS\"");
  EXPECT_EQ(platform("apple-podcasts").quote,
            "\"we recommend that the audio signals are preconditioned so the overall loudness "
            "remains around -16 dB LKFS, with a +/- 1 dB tolerance, and that the true-peak value "
            "doesn’t exceed -1 dB FS. The LKFS and true-peak values are calculated according to "
            "the ITU-R BS.1770-5 recommendation.\"");
  EXPECT_EQ(platform("apple-music").quote,
            "\"Our recommendation is to leave at least 1 dB of headroom in order to avoid such "
            "clipping.\"");
  EXPECT_EQ(platform("youtube").quote,
            "\"Stable volume balances the range between quiet and loud, continuously adjusting "
            "volume levels to reduce variations in sound.\"");
  EXPECT_EQ(platform("amazon-music").quote,
            "\"With Loudness Normalization, you can play all songs at the same loudness level "
            "using the Amazon Music apps for Android, iOS, and FireOS.\"");
  EXPECT_EQ(platform("deezer").quote,
            "\"Deezer includes volume normalization feature that adjusts sound to maintain the "
            "same volume when you are listening to different tracks.\"");
}

TEST(StereoPlatformsPreview, PredictsGainPeakAndAdvice) {
  struct Case {
    const char* what;
    const char* id;
    double integrated;
    double true_peak;
    // Empty when the platform publishes no reference, which is not the same as a gain of 0.
    std::optional<double> gain;
    // True only when a ceiling cuts the gain. A limiter does not set it, since the limiter
    // platform applies the full gain.
    bool limited;
    // The master's true peak plus the gain. It stays empty when a limiter platform turns a track
    // up, because the limiter then shapes the peaks and the sum no longer describes them.
    std::optional<double> peak_after;
    std::optional<double> advice;
    // Compares the advice with the master's own peak, not the peak after the gain. In "ceiling
    // platform turning down" the master's -0.5 is over the advised -2, although the gain brings it
    // down to -4.5.
    std::optional<bool> over_advice;
    // Filled only for the platform with a tolerance. The edge counts as inside: -15 lies exactly 1
    // LU from -16 and is within, while -18 lies 2 LU away and is not.
    std::optional<bool> within;
    PreviewStatus status;
  };
  const auto up = PreviewStatus::turned_up;
  const auto down = PreviewStatus::turned_down;
  const auto same = PreviewStatus::unchanged;
  const auto none = PreviewStatus::not_published;
  // The double nearest to 19.05 lies slightly above it, so -19 + 19.05 lands just over 0.05 and
  // counts as turned up. The next double towards zero gives a gain just under 0.05, which counts
  // as unchanged. The two rows pin the edge to a single step.
  const double just_below_band = std::nextafter(-19.05, 0.0);  // gain one step under 0.05
  // The first row wants -14 - (-20) = 6 dB, but a peak of -3 leaves only 2 dB below the -1
  // ceiling, so the gain is 2 and the peak ends at -1. In the second row the peak of -0.5 is
  // already over the ceiling: the gain stops at 0 and does not turn negative. The limiter row gets
  // its full -11 - (-20) = 9 dB.
  const Case cases[] = {
      {"ceiling holds back part of the gain",
       "spotify-normal",
       -20,
       -3,
       2,
       true,
       -1,
       -1,
       false,
       {},
       up},
      {"no headroom left", "spotify-normal", -20, -0.5, 0, true, -0.5, -1, true, {}, same},
      {"headroom covers the gain", "spotify-normal", -16, -6, 2, false, -4, -1, false, {}, up},
      {"ceiling platform turning down",
       "spotify-normal",
       -10,
       -0.5,
       -4,
       false,
       -4.5,
       -2,
       true,
       {},
       down},
      {"limiter takes the whole gain", "spotify-loud", -20, -3, 9, false, {}, -1, false, {}, up},
      {"limiter gain inside the band",
       "spotify-loud",
       -11.049,
       -3,
       -11 + 11.049,
       false,
       {},
       -2,
       false,
       {},
       same},
      {"limiter platform turning down", "spotify-loud", -8, -1, -3, false, -4, -2, true, {}, down},
      {"quiet turns down", "spotify-quiet", -10, -1.5, -9, false, -10.5, -2, true, {}, down},
      {"advice at the threshold", "spotify-quiet", -14, -1, -5, false, -6, -1, false, {}, down},
      {"delivery target met", "apple-podcasts", -16.5, -1.5, 0.5, false, -1, -1, false, true, up},
      {"delivery target missed", "apple-podcasts", -18, -0.5, 2, false, 1.5, -1, true, false, up},
      {"delivery target at its edge", "apple-podcasts", -15, -1, -1, false, -2, -1, false, true,
       down},
      {"gain just over 0.05",
       "spotify-quiet",
       -19.05,
       -3,
       -19 + 19.05,
       false,
       -3 + (-19 + 19.05),
       -1,
       false,
       {},
       up},
      {"gain just under 0.05",
       "spotify-quiet",
       just_below_band,
       -3,
       -19 - just_below_band,
       false,
       -3 + (-19 - just_below_band),
       -1,
       false,
       {},
       same},
      {"gain 0.049",
       "spotify-quiet",
       -19.049,
       -3,
       -19 + 19.049,
       false,
       -3 + (-19 + 19.049),
       -1,
       false,
       {},
       same},
      {"gain just over -0.05",
       "spotify-quiet",
       -18.95,
       -3,
       -19 + 18.95,
       false,
       -3 + (-19 + 18.95),
       -1,
       false,
       {},
       down},
      {"no reference", "apple-music", -20, -3, {}, false, {}, {}, {}, {}, none},
      {"no reference", "youtube", -8, 0.5, {}, false, {}, {}, {}, {}, none},
      {"no reference", "amazon-music", -14, -1, {}, false, {}, {}, {}, {}, none},
      {"no reference", "deezer", -30, -10, {}, false, {}, {}, {}, {}, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + ": " + c.what);
    const StereoPlatform& p = platform(c.id);
    const PlatformPreview v = preview(p, c.integrated, c.true_peak);
    // Compared without any rounding margin. Rows with an uneven gain therefore spell out the
    // subtraction, such as -19 + 19.05, because the literal 0.05 is a different double.
    EXPECT_EQ(v.gain_db, c.gain);
    EXPECT_EQ(v.gain_limited_by_true_peak, c.limited);
    EXPECT_EQ(v.true_peak_after_dbtp, c.peak_after);
    EXPECT_EQ(v.tp_advice_dbtp, c.advice);
    EXPECT_EQ(v.master_tp_over_advice, c.over_advice);
    EXPECT_EQ(v.within_tolerance, c.within);
    // Comparing the words instead of the enum values makes a failure readable.
    EXPECT_EQ(status_word(v.status), status_word(c.status));
    EXPECT_EQ(v.reference_lufs, p.reference_lufs);
    EXPECT_EQ(v.id, p.id);
    EXPECT_EQ(v.name, p.name);
    EXPECT_EQ(v.source_url, p.source_url);
    EXPECT_EQ(v.verified_on, p.verified_on);
    EXPECT_EQ(rule_word(v.positive_gain_rule), rule_word(p.positive_gain_rule));
  }
}

// Either figure missing is enough to stop the prediction, so the three combinations are tried with
// the same expectations.
TEST(StereoPlatformsPreview, WithoutAMeasurementNothingIsPredicted) {
  for (const auto& both : {preview_all(std::nullopt, -1.0), preview_all(-20.0, std::nullopt),
                           preview_all(std::nullopt, std::nullopt)}) {
    ASSERT_EQ(both.size(), 8u);
    for (std::size_t i = 0; i < both.size(); ++i) {
      const PlatformPreview& v = both[i];
      SCOPED_TRACE(v.id);
      EXPECT_EQ(v.id, platforms()[i].id);
      // A missing measurement outranks a missing reference: platforms without a reference report
      // not_measurable here too, and not_published only once both figures are given.
      EXPECT_EQ(v.status, PreviewStatus::not_measurable);
      EXPECT_EQ(v.reference_lufs, platforms()[i].reference_lufs);
      // The optionals are tested for presence, not value, so a within_tolerance that holds false
      // would also fail here.
      EXPECT_FALSE(v.gain_db || v.true_peak_after_dbtp || v.tp_advice_dbtp ||
                   v.master_tp_over_advice || v.within_tolerance);
      EXPECT_FALSE(v.gain_limited_by_true_peak);
    }
  }
  // Names the value outright, since the loop above only compares the preview with the table.
  EXPECT_EQ(preview_all(std::nullopt, -1.0)[0].reference_lufs, -14.0);
  const auto measured = preview_all(-20.0, -3.0);
  ASSERT_EQ(measured.size(), 8u);
  EXPECT_EQ(measured[0].gain_db, 2.0);
  EXPECT_EQ(measured[7].status, PreviewStatus::not_published);
}

// The raw text fixes the key order and the form of the numbers, such as -14.0. A figure that does
// not apply is written as null and its key stays.
TEST(StereoPlatformsPreview, WritesFourteenKeys) {
  EXPECT_EQ(json::to_string(preview(platform("spotify-normal"), -20, -3)),
            "{\"id\":\"spotify-normal\",\"name\":\"Spotify (Normal, default)\",\"kind\":"
            "\"normalization\",\"reference_lufs\":-14.0,\"gain_db\":2.0,"
            "\"gain_limited_by_true_peak\":true,\"positive_gain_rule\":\"true-peak-ceiling\","
            "\"true_peak_after_dbtp\":-1.0,\"tp_advice_dbtp\":-1.0,\"master_tp_over_advice\":false,"
            "\"within_tolerance\":null,\"status\":\"turned-up\",\"source_url\":"
            "\"https://support.spotify.com/us/artists/article/loudness-normalization/\","
            "\"verified_on\":\"2026-11-05\"}");
  const auto podcasts =
      json::Json::parse(json::to_string(preview(platform("apple-podcasts"), -16.5, -1.5)));
  // kind has two shapes: a plain string for a normalizing platform, and an object carrying the
  // tolerance for a delivery target. A reader of this JSON has to handle both.
  EXPECT_EQ(podcasts["kind"].dump(), R"({"delivery_target":{"tolerance_lu":1.0}})");
  EXPECT_EQ(podcasts["within_tolerance"], true);
  const auto loud = json::Json::parse(json::to_string(preview(platform("spotify-loud"), -20, -3)));
  EXPECT_EQ(loud["positive_gain_rule"], "limiter");
  EXPECT_TRUE(loud["true_peak_after_dbtp"].is_null());
  const auto quiet = json::Json::parse(json::to_string(preview_not_measurable(platform("deezer"))));
  EXPECT_EQ(quiet["status"], "not-measurable");
  EXPECT_EQ(quiet["positive_gain_rule"], "unpublished");
  EXPECT_TRUE(quiet["master_tp_over_advice"].is_null());
  EXPECT_TRUE(quiet["reference_lufs"].is_null());
  // A non-finite gain (an infinitely quiet master) is written as null.
  const double inf = std::numeric_limits<double>::infinity();
  const auto endless =
      json::Json::parse(json::to_string(preview(platform("spotify-quiet"), -inf, -90)));
  // The gain is -19 - (-inf) = +inf, and JSON has no number for infinity.
  EXPECT_TRUE(endless["gain_db"].is_null());
}

}  // namespace
}  // namespace quelt::stereo_platforms
