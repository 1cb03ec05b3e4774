/*
 * Renders an encode report as a JSON value or an HTML section, and builds the results for runs
 * without a comparison. The JSON side fills sorted objects through one helper per record, where
 * absent and non-finite numbers become null, and converts the finished tree at the end. The HTML
 * side branches on the report's blocks: with at least one, the section holds just the block list;
 * otherwise it writes the paragraph, notes, table and advisories. A master without a render plan
 * gets its own document and section, which share one message text.
 */
#include "encode/report/report.hpp"

#include <cmath>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "report/report.hpp"
#include "text/number.hpp"

namespace quelt::encode::report {
namespace {

// nlohmann's plain json keeps object keys in a std::map, so every object of the tree lists them
// in byte order.
using Sorted = nlohmann::json;
using text::format_fixed;
using text::format_signed_fixed;

// JSON has no form for NaN or infinity, so the null is put into the tree itself instead of being
// left to whoever writes it out. 0.0 stays a number.
Sorted number(double v) {
  return std::isfinite(v) ? Sorted(v) : Sorted(nullptr);
}

// An absent value and a non-finite one both end as null, so a reader of the JSON cannot tell them
// apart.
Sorted number(const std::optional<double>& v) {
  return v ? number(*v) : Sorted(nullptr);
}

// Tests presence, not value: a lag of 0 is written as 0, and null means that no lag was given.
template <typename T>
Sorted integer(const std::optional<T>& v) {
  return v ? Sorted(*v) : Sorted(nullptr);
}

// Serves float, integer and bool arrays alike. Only floating-point elements need the null rule;
// the others are pushed as they are, so flags stay true or false. Positions are kept, since a null
// still takes its slot.
template <typename T, std::size_t N>
Sorted numbers(const std::array<T, N>& values) {
  Sorted out = Sorted::array();
  for (const auto& v : values) {
    if constexpr (std::is_floating_point_v<T>) {
      out.push_back(number(v));
    } else {
      out.push_back(v);
    }
  }
  return out;
}

// The keys are part of the transport form, while the order of these assignments has no effect on
// the output because the map sorts them.
Sorted alignment_json(const align::Alignment& a) {
  Sorted out = Sorted::object();
  out["lag_samples"] = a.lag_samples;
  out["lag_ms"] = number(a.lag_ms);
  out["lag_dispersion"] = a.lag_dispersion;
  out["per_channel_lag"] = a.per_channel_lag;
  out["per_channel_lag_samples"] = numbers(a.per_channel_lag_samples);
  out["lag_unreliable"] = numbers(a.lag_unreliable);
  out["gain_db"] = number(a.gain_db);
  out["per_channel_gain_db"] = numbers(a.per_channel_gain_db);
  out["coarse_corr"] = number(a.coarse_corr);
  out["fine_corr"] = numbers(a.fine_corr);
  out["dialnorm_db"] = number(a.dialnorm_db);
  return out;
}

// The status goes out as its word, not as the enum's number, so reordering the enum would not
// change stored reports.
Sorted probe_json(const align::LagConstancyProbe& p) {
  Sorted out = Sorted::object();
  out["status"] = std::string(align::probe_status_word(p.status));
  out["reason"] = p.reason ? Sorted(*p.reason) : Sorted(nullptr);
  out["windows_checked"] = p.windows_checked;
  return out;
}

Sorted channel_json(const metrics::ChannelMetrics& c) {
  Sorted out = Sorted::object();
  out["index"] = c.index;
  out["label"] = c.label;
  out["map_unverified"] = c.map_unverified;
  out["lag_samples"] = c.lag_samples;
  out["lag_unreliable"] = c.lag_unreliable;
  out["fine_corr"] = number(c.fine_corr);
  out["gain_db"] = number(c.gain_db);
  out["master_lufs"] = number(c.master_lufs);
  out["capture_lufs"] = number(c.capture_lufs);
  out["lufs_delta"] = number(c.lufs_delta);
  out["master_true_peak_dbtp"] = number(c.master_true_peak_dbtp);
  out["capture_true_peak_dbtp"] = number(c.capture_true_peak_dbtp);
  out["true_peak_delta_db"] = number(c.true_peak_delta_db);
  out["master_rms_dbfs"] = number(c.master_rms_dbfs);
  out["capture_rms_dbfs"] = number(c.capture_rms_dbfs);
  out["rms_delta_db"] = number(c.rms_delta_db);
  out["master_silent"] = c.master_silent;
  out["residual_db"] = number(c.residual_db);
  Sorted bands = Sorted::array();
  // Bands are told apart by position alone, in the order of metrics::band_names. A band without a
  // value therefore has to push null; skipping it would shift the bands after it.
  for (const auto& band : c.residual_bands_db)
    bands.push_back(number(band));
  out["residual_bands_db"] = std::move(bands);
  out["correlation"] = number(c.correlation);
  return out;
}

Sorted block_json(const types::Block& block) {
  Sorted out = Sorted::object();
  out["kind"] = std::string(types::block_kind(block));
  // The fields of the block sit beside "kind" in the same object, so a reader picks the keys to
  // expect from the kind.
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, types::EndpointNotSpatialised> ||
                      std::is_same_v<T, types::UnsupportedLayout>) {
          out["channels"] = b.channels;
        } else if constexpr (std::is_same_v<T, types::CaptureDropout>) {
          // All four keys are written for either source of a dropout. A count from the helper, say
          // 3, comes with null for the window time and both lags; a dropout found by the probe has
          // 0 here and the other three filled.
          out["sidecar_dropouts"] = b.sidecar_dropouts;
          out["at_window_seconds"] = number(b.at_window_seconds);
          out["window_lag_samples"] = integer(b.window_lag_samples);
          out["global_lag_samples"] = integer(b.global_lag_samples);
        } else if constexpr (std::is_same_v<T, types::CaptureLengthNotFrameAligned>) {
          out["samples"] = b.samples;
          out["channels"] = b.channels;
        } else if constexpr (std::is_same_v<T, types::SampleRateMismatch>) {
          out["master"] = b.master;
          out["capture"] = b.capture;
        } else if constexpr (std::is_same_v<T, types::NonFiniteCapture>) {
          out["count"] = b.count;
          out["first_channel"] = b.first_channel;
          out["first_seconds"] = number(b.first_seconds);
        } else {
          // Reached by the types not named above, in practice NoAlignment. A new alternative needs
          // its own branch: without a coarse_correlation field it fails to compile here, and with
          // one it would be written in this shape.
          out["coarse_correlation"] = number(b.coarse_correlation);
        }
      },
      block);
  return out;
}

Sorted advisory_json(const thresholds::Advisory& a) {
  Sorted out = Sorted::object();
  out["level"] = std::string(thresholds::level_word(a.level));
  out["code"] = a.code;
  // null marks an advisory about the whole comparison, such as the overall gain or lag.
  out["channel"] = a.channel ? Sorted(*a.channel) : Sorted(nullptr);
  out["message"] = a.message;
  return out;
}

// Opens a section and lists block texts, which are escaped here.
std::string blocks_section(const std::vector<std::string>& texts) {
  std::string out =
      "<section class=\"encode\">\n<h2>Encode</h2>\n"
      "<p class=\"block\">No comparison was made:</p>\n<ul class=\"blocks\">\n";
  // Callers hand over raw text. Text that was already escaped would be escaped twice, turning "&"
  // into "&amp;amp;".
  for (const auto& text : texts)
    out += fmt::format("<li>{}</li>\n", escape(text));
  out += "</ul>\n</section>\n";
  return out;
}

// Two decimals when present and finite, else the em dash.
std::string delta_cell(const std::optional<double>& v) {
  // The first test asks for presence, not for a value other than zero: a delta of 0.0 prints as
  // "0.00".
  return v && std::isfinite(*v) ? format_fixed(*v, 2) : "\u2014";
}

// One decimal when present and finite, else "master silent".
std::string residual_cell(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? format_fixed(*v, 1) : "master silent";
}

// The cells must follow the header row in render_html_section: seven fixed columns, one per band,
// then r. A channel Ls with an unverified position and a fallback lag of 480 starts with the cells
// "Ls *" and "480 (global)".
std::string channel_row(const metrics::ChannelMetrics& c) {
  std::string out = fmt::format(
      "<tr><td>{}{}</td><td>{}{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td>",
      c.label, c.map_unverified ? " *" : "", c.lag_samples, c.lag_unreliable ? " (global)" : "",
      format_signed_fixed(c.gain_db, 2), delta_cell(c.lufs_delta), delta_cell(c.true_peak_delta_db),
      delta_cell(c.rms_delta_db), residual_cell(c.residual_db));
  for (const auto& band : c.residual_bands_db)
    out += fmt::format("<td>{}</td>", residual_cell(band));
  out += fmt::format("<td>{}</td></tr>\n", format_fixed(c.correlation, 3));
  return out;
}

}  // namespace

EncodeReport blocked(types::Block block, std::string thresholds_version,
                     bool thresholds_calibrated) {
  // Members not named here keep their defaults: the schema id is set, and channels, advisories and
  // the unverified map are empty.
  EncodeReport report{
      .lag_constancy_probe = {.status = align::ProbeStatus::skipped,
                              .reason = "no comparison was made",
                              .windows_checked = 0},
      .thresholds_version = std::move(thresholds_version),
      .thresholds_calibrated = thresholds_calibrated,
  };
  // No lag was measured, so the flags say so for all channels; a reader then does not take the
  // default lags for results.
  report.alignment.lag_unreliable.fill(true);
  // This entry makes render_html_section choose the block list over the table.
  report.blocks.push_back(std::move(block));
  return report;
}

json::Json to_json(const EncodeReport& report) {
  Sorted out = Sorted::object();
  out["schema"] = report.schema;
  out["alignment"] = alignment_json(report.alignment);
  out["lag_constancy_probe"] = probe_json(report.lag_constancy_probe);
  // Starting from an explicit array makes an empty list come out as []; a default-constructed
  // value would be null. The same holds for blocks and advisories below.
  Sorted channels = Sorted::array();
  for (const auto& c : report.channels)
    channels.push_back(channel_json(c));
  out["channels"] = std::move(channels);
  Sorted blocks = Sorted::array();
  for (const auto& b : report.blocks)
    blocks.push_back(block_json(b));
  out["blocks"] = std::move(blocks);
  Sorted advisories = Sorted::array();
  for (const auto& a : report.advisories)
    advisories.push_back(advisory_json(a));
  out["advisories"] = std::move(advisories);
  out["thresholds_version"] = report.thresholds_version;
  out["thresholds_calibrated"] = report.thresholds_calibrated;
  out["unverified_channel_map"] = report.unverified_channel_map;
  // The ordered value keeps the byte order it is built in.
  return json::Json(out);
}

// Forwards to the QC report's function, so this section and the report it is appended to escape by
// the same rules.
std::string escape(std::string_view text) {
  return quelt::report::esc(text);
}

std::string render_html_section(const EncodeReport& report) {
  // The alignment and channels of a blocked report are placeholders, so this returns before any of
  // them is printed.
  if (!report.blocks.empty()) {
    std::vector<std::string> texts;
    for (const auto& block : report.blocks)
      texts.push_back(types::block_text(block));
    return blocks_section(texts);
  }
  const auto& a = report.alignment;
  std::string out = "<section class=\"encode\">\n<h2>Encode</h2>\n";
  // The clause about rebuilt channels depends on the per_channel_lag flag, not on the spread
  // printed before it.
  out += fmt::format(
      "<p class=\"alignment\">Decode lag <strong>{} samples</strong> ({} ms), capture level "
      "<strong>{} dB</strong> relative to the master. Lag spread {} samples{}. Coarse correlation "
      "{}. Measured before compensation; the table below is compensated.</p>\n",
      a.lag_samples, format_fixed(a.lag_ms, 2), format_signed_fixed(a.gain_db, 2), a.lag_dispersion,
      a.per_channel_lag ? " \u2014 the encoder rebuilt the surround/height channels, so each "
                          "channel carries its own lag (LFE follows the global lag)"
                        : "",
      format_fixed(a.coarse_corr, 3));
  if (!report.thresholds_calibrated) {
    out += fmt::format(
        "<p class=\"provisional\">Thresholds v{} are provisional (not calibrated against real "
        "material). Encode measures and advises; it gives no grade.</p>\n",
        escape(report.thresholds_version));
  }
  // A probe that ran adds no line, since a changed lag would have ended as a block. Otherwise the
  // reason is shown, with a general sentence when none was given.
  const auto& probe = report.lag_constancy_probe;
  if (probe.status != align::ProbeStatus::probed) {
    out += fmt::format("<p class=\"probe\">Continuity not verified: {}</p>\n",
                       escape(probe.reason.value_or("the lag-constancy probe did not run")));
  }
  // Names the channels that the table marks with " *". The labels are joined first and then
  // escaped as one string.
  if (!report.unverified_channel_map.empty()) {
    out += fmt::format("<p class=\"unverified\">Channel mapping unverified for: {}.</p>\n",
                       escape(fmt::format("{}", fmt::join(report.unverified_channel_map, ", "))));
  }
  // Seven fixed headings, then one per band and r. A column added here needs its cell at the same
  // place in channel_row.
  out +=
      "<table class=\"encode-channels\">\n<thead><tr><th>Channel</th><th>Lag</th><th>Gain "
      "dB</th><th>LUFS \u0394</th><th>True peak \u0394</th><th>RMS \u0394</th><th>Residual "
      "dB</th>";
  // Fixed words of our own, written as they stand.
  for (const auto band : metrics::band_names)
    out += fmt::format("<th>{}</th>", band);
  out += "<th>r</th></tr></thead>\n<tbody>\n";
  for (const auto& channel : report.channels)
    out += channel_row(channel);
  out += "</tbody>\n</table>\n";
  // Leaves out an empty list. A report from a comparison has at least the gain and lag entries
  // that evaluate adds without a condition.
  if (!report.advisories.empty()) {
    out += "<ul class=\"advisories\">\n";
    for (const auto& advisory : report.advisories) {
      // The level word doubles as the CSS class. It is one of two fixed words and needs no
      // escaping, unlike the message.
      out += fmt::format("<li class=\"{}\">{}</li>\n", thresholds::level_word(advisory.level),
                         escape(advisory.message));
    }
    out += "</ul>\n";
  }
  out += "</section>\n";
  return out;
}

// The path goes in as it is: the JSON document stores this text unchanged, and the HTML section
// escapes it in blocks_section.
std::string no_render_plan_message(std::string_view master_path) {
  return fmt::format(
      "{} carries no ADM render plan (axml/chna missing or unusable), so there is no master "
      "render to compare against; Encode does not fall back to a bed comparison (ENC-R008)",
      master_path);
}

// Built by hand, not through to_json, because its block carries a "message" in place of the typed
// fields that block_json writes. The remaining keys must be kept in step with to_json by hand.
json::Json no_render_plan_document(std::string_view master_path) {
  const thresholds::Thresholds t = thresholds::load();
  Sorted block = Sorted::object();
  block["kind"] = "no_render_plan";
  block["message"] = no_render_plan_message(master_path);
  Sorted out = Sorted::object();
  out["advisories"] = Sorted::array();
  // Sorted::array fixes the result as a list with one object in it; a bare brace list leaves
  // nlohmann to infer the type.
  out["blocks"] = Sorted::array({block});
  out["channels"] = Sorted::array();
  out["schema"] = std::string(schema_id);
  out["thresholds_calibrated"] = t.calibrated;
  out["thresholds_version"] = t.version;
  out["unverified_channel_map"] = Sorted::array();
  return json::Json(out);
}

std::string no_render_plan_html_section(std::string_view master_path) {
  return blocks_section({no_render_plan_message(master_path)});
}

}  // namespace quelt::encode::report
