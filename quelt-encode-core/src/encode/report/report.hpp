// The encode report: the one record an encode run ends in, its transport form (a JSON value
// whose objects list their keys in byte order at every level, non-finite numbers as null), the
// report that only says why no comparison was made, the HTML section that the single-file QC
// report appends, and the document and section of a master without an ADM render plan.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "encode/align/align.hpp"
#include "encode/capture/capture.hpp"
#include "encode/metrics/metrics.hpp"
#include "encode/thresholds/thresholds.hpp"
#include "encode/types/types.hpp"
#include "json/json.hpp"

namespace quelt::encode::report {

inline constexpr std::string_view schema_id = "quelt-encode/1";

struct EncodeReport {
  std::string schema{schema_id};
  align::Alignment alignment{};
  align::LagConstancyProbe lag_constancy_probe{};
  std::vector<metrics::ChannelMetrics> channels{};  // 12 in a comparison, in bus column order
  std::vector<types::Block> blocks{};               // empty when the comparison was made
  std::vector<thresholds::Advisory> advisories{};   // in emission order
  std::string thresholds_version{};
  bool thresholds_calibrated = false;
  std::vector<std::string> unverified_channel_map{};  // labels, in column order
};

// The report of a comparison that was not made: a neutral alignment (every lag unreliable), a
// probe "skipped" because "no comparison was made", the one block and nothing else.
EncodeReport blocked(types::Block block, std::string thresholds_version,
                     bool thresholds_calibrated);

// The transport form: every object's keys in byte order ("advisories" … "unverified_channel_map"),
// absent and non-finite numbers as null.
json::Json to_json(const EncodeReport& report);

// "&" → "&amp;", then "<" → "&lt;", then ">" → "&gt;"; quotes stay as they are.
std::string escape(std::string_view text);

// The report as an HTML <section class="encode">: the block list when no comparison was made;
// otherwise the alignment paragraph, the notes, the channel table and the advisories.
std::string render_html_section(const EncodeReport& report);

// "{path} carries no ADM render plan (axml/chna missing or unusable), so there is no master
// render to compare against; Encode does not fall back to a bed comparison (ENC-R008)".
std::string no_render_plan_message(std::string_view master_path);
// The document answered for such a master: no alignment and no probe, one "no_render_plan" block,
// the compiled-in thresholds' version and calibration flag.
json::Json no_render_plan_document(std::string_view master_path);
// Its HTML section: the block list with that one message.
std::string no_render_plan_html_section(std::string_view master_path);

}  // namespace quelt::encode::report
