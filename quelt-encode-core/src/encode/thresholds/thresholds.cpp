/*
 * Reads the compiled-in limits and turns measured values into a list of advisories. parse fills a
 * Thresholds from a JSON document, load does so for the built-in one, and evaluate compares those
 * limits with the alignment and the channel metrics. The result is advice in plain text with a
 * level and a code; nothing here stops or fails a comparison. The order of the list is the order
 * in which reports show it.
 */
#include "encode/thresholds/thresholds.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "error/error.hpp"
#include "strict_json/strict_json.hpp"
#include "text/number.hpp"

namespace quelt::encode::documents {
// A const at namespace scope is private to its source file by default; extern makes this name
// refer to the definition in another one.
extern const std::string_view thresholds_v1;
}

namespace quelt::encode::thresholds {
namespace {

using strict_json::Reader;
using text::format_fixed;
using text::format_signed_fixed;

// Used for how the comparison was set up: calibration, gain, lag and channel mapping.
Advisory info(std::string code, std::optional<std::string> channel, std::string message) {
  return {.level = AdvisoryLevel::info,
          .code = std::move(code),
          .channel = std::move(channel),
          .message = std::move(message)};
}

// Used for findings about a channel's content: silence, residual, correlation, loudness and true
// peak.
Advisory notice(std::string code, std::optional<std::string> channel, std::string message) {
  return {.level = AdvisoryLevel::notice,
          .code = std::move(code),
          .channel = std::move(channel),
          .message = std::move(message)};
}

// Strictly above the limit; absent values and NaN never are.
bool above(const std::optional<double>& value, double limit) {
  // With a limit of -30, a residual of -30.0 raises nothing and one of -29.9 does.
  return value && *value > limit;
}

// The checks are independent, so one channel can add several advisories, in the order written
// here. The messages are raw text; the HTML section escapes them later.
void channel_advisories(const Thresholds& t, const metrics::ChannelMetrics& ch,
                        std::vector<Advisory>& out) {
  const std::string& label = ch.label;
  if (ch.lag_unreliable) {
    out.push_back(info("enc.align.lag_unreliable", label,
                       fmt::format("No trustworthy sample-level lag for {} (fine correlation {}); "
                                   "the global lag was used and this channel is excluded from the "
                                   "spread.",
                                   label, format_fixed(ch.fine_corr, 3))));
  }
  if (ch.map_unverified) {
    out.push_back(info("enc.map.unverified", label,
                       fmt::format("The channel-identification evidence does not cover {}; its "
                                   "position in the capture is assumed from the device layout.",
                                   label)));
  }
  if (ch.master_silent) {
    // An absent capture RMS is read as a silent capture. This picks between "content where the
    // master has none" and "both silent", and guards the dereference.
    out.push_back(notice(
        "enc.master.silent", label,
        ch.capture_rms_dbfs
            ? fmt::format("{}: the master is silent on this channel while the capture carries {} "
                          "dBFS of content; no residual ratio can be formed.",
                          label, format_fixed(*ch.capture_rms_dbfs, 1))
            : fmt::format("{}: both the master and the capture are silent on this channel; no "
                          "residual ratio can be formed.",
                          label)));
  }
  // above is true only for a present value, which is what makes the dereference in the message
  // valid.
  if (above(ch.residual_db, t.residual_db_notice)) {
    out.push_back(notice("enc.residual.high", label,
                         fmt::format("{}: residual {} dB relative to the master.", label,
                                     format_fixed(*ch.residual_db, 1))));
  }
  // Several bands can be over the limit, and each gets its own advisory under the same code; the
  // band is named in the message alone. The index serves both arrays, so band_names and
  // residual_bands_db must share one order.
  for (std::size_t b = 0; b < metrics::band_count; ++b) {
    const auto& value = ch.residual_bands_db[b];
    if (!above(value, t.residual_band_db_notice)) continue;
    out.push_back(
        notice("enc.residual.band", label,
               fmt::format("{}: {} Hz residual {} dB relative to the master in that band.", label,
                           metrics::band_names[b], format_fixed(*value, 1))));
  }
  // Here the low side is the poor one, so the test is reversed: a value equal to the limit raises
  // nothing, one below it does.
  if (ch.correlation < t.correlation_notice) {
    out.push_back(
        notice("enc.correlation.low", label,
               fmt::format("{}: correlation {}.", label, format_fixed(ch.correlation, 3))));
  }
  // The limit is a magnitude and catches both directions: with 0.5, a delta of -0.7 is reported
  // because 0.7 is larger. The message keeps the sign, so the reader sees which side is louder.
  if (ch.lufs_delta && std::fabs(*ch.lufs_delta) > t.lufs_delta_db_notice) {
    out.push_back(notice("enc.lufs.delta", label,
                         fmt::format("{}: {} LU after gain compensation.", label,
                                     format_signed_fixed(*ch.lufs_delta, 2))));
  }
  if (ch.true_peak_delta_db && std::fabs(*ch.true_peak_delta_db) > t.true_peak_delta_db_notice) {
    out.push_back(notice("enc.true_peak.delta", label,
                         fmt::format("{}: true peak {} dB.", label,
                                     format_signed_fixed(*ch.true_peak_delta_db, 2))));
  }
}

}  // namespace

std::expected<Thresholds, std::string> parse(std::string_view document) {
  Thresholds t;
  // Makes a field reader for one member. The inner lambda refers to the member of t itself, not to
  // the parameter, so it stays usable after number has returned, for as long as t lives.
  const auto number = [](double& out) {
    return [&out](Reader& in) { return strict_json::read_f64(in, out); };
  };
  // Ties each JSON key to the member it fills. A new limit needs a row here as well as a member,
  // or it keeps its default. The lag limit is read as a whole number because it is compared with a
  // count of samples.
  const strict_json::Field fields[] = {
      {"version", true, [&](Reader& in) { return strict_json::read_string(in, t.version); }},
      {"calibrated", true, [&](Reader& in) { return strict_json::read_bool(in, t.calibrated); }},
      {"source", true, [&](Reader& in) { return strict_json::read_string(in, t.source); }},
      {"residual_db_notice", true, number(t.residual_db_notice)},
      {"residual_band_db_notice", true, number(t.residual_band_db_notice)},
      {"correlation_notice", true, number(t.correlation_notice)},
      {"lufs_delta_db_notice", true, number(t.lufs_delta_db_notice)},
      {"true_peak_delta_db_notice", true, number(t.true_peak_delta_db_notice)},
      {"lag_dispersion_samples_info", true,
       [&](Reader& in) { return strict_json::read_signed(in, t.lag_dispersion_samples_info); }},
  };
  // On failure the partly filled t is dropped and the reader's message is returned, so a caller
  // never sees half a set of limits.
  if (auto read = strict_json::read_whole_record(document, "struct Thresholds", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return t;
}

// Parses anew on each call and returns an own copy, so a caller may move parts out of it.
Thresholds load() {
  auto t = parse(documents::thresholds_v1);
  // The document is part of the program, so a parse error is a defect of the build and not
  // something to report to the user. The dereference below relies on internal_error not returning.
  if (!t) internal_error(fmt::format("compiled-in thresholds.v1.json is valid: {}", t.error()));
  return std::move(*t);
}

// The word goes into the JSON and into the HTML class, so changing it affects both.
std::string_view level_word(AdvisoryLevel level) {
  return level == AdvisoryLevel::notice ? "notice" : "info";
}

std::vector<Advisory> evaluate(const Thresholds& t, const align::Alignment& alignment,
                               std::span<const metrics::ChannelMetrics> channels) {
  std::vector<Advisory> out;
  // Comes first because its text speaks of "every row below".
  if (!t.calibrated) {
    out.push_back(info("enc.thresholds.uncalibrated", std::nullopt,
                       fmt::format("Thresholds v{} are provisional and not calibrated against real "
                                   "material; treat every row below as context, not as a verdict.",
                                   t.version)));
  }
  // Gain and lag are added whatever their values, so the list is never empty, even without
  // channels.
  out.push_back(info("enc.align.gain", std::nullopt,
                     fmt::format("Capture level is {} dB relative to the master; the comparison "
                                 "below is compensated by that amount. Dialnorm is reported, never "
                                 "applied.",
                                 format_signed_fixed(alignment.gain_db, 2))));
  out.push_back(info("enc.align.lag", std::nullopt,
                     fmt::format("Decode lag {} samples ({} ms); the comparison below is "
                                 "compensated by that amount.",
                                 alignment.lag_samples, format_fixed(alignment.lag_ms, 2))));
  // Compares the spread with the limit: at a limit of 8, a spread of 8 adds nothing and 9 does.
  if (alignment.lag_dispersion > t.lag_dispersion_samples_info) {
    out.push_back(info("enc.align.per_channel_lag", std::nullopt,
                       fmt::format("Channels do not share one lag (spread {} samples): the encoder "
                                   "rebuilt the surround/height channels rather than passing them "
                                   "through. Each channel is compensated with its own lag; LFE "
                                   "follows the global lag.",
                                   alignment.lag_dispersion)));
  }
  // Channel advisories follow the general ones, grouped by channel in the order the caller passed
  // them.
  for (const auto& channel : channels)
    channel_advisories(t, channel, out);
  return out;
}

}  // namespace quelt::encode::thresholds
