// Eight streaming-platform loudness settings and the prediction of how each plays a stereo
// master: the normalisation gain, whether a true-peak ceiling or a limiter handles a positive
// gain, the true peak after the gain, the platform's true-peak advice and, for a delivery
// target, whether its tolerance is met. Numbers are carried at full precision.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace quelt::stereo_platforms {

// What a platform does with a positive normalisation gain (a master quieter than its
// reference). The JSON form is the rule's word only; the levels stay in the record.
struct TruePeakCeiling {  // "true-peak-ceiling": gain only as far as the true peak stays ≤ it
  double ceiling_dbtp = 0;
};
struct Limiter {  // "limiter": full gain, a limiter catches the peaks; the peak after it is not
                  // predicted
  double engage_db = 0;  // the level (of sample values) at which the limiter engages
};
struct Unpublished {};  // "unpublished": the platform does not say; the full gain is assumed
using PositiveGainRule = std::variant<TruePeakCeiling, Limiter, Unpublished>;

// The platform's true-peak advice for masters.
struct TpFixed {
  double value_dbtp = 0;
};
struct TpByLoudness {  // at_or_below_dbtp for a master at or below threshold_lufs, else above
  double threshold_lufs = 0;
  double at_or_below_dbtp = 0;
  double above_dbtp = 0;
};
struct TpNotGiven {};
using TpAdvice = std::variant<TpFixed, TpByLoudness, TpNotGiven>;

struct StereoPlatform {
  std::optional<double> tolerance_lu{};    // present: a delivery target with this tolerance
  std::optional<double> reference_lufs{};  // absent: the platform publishes none
  PositiveGainRule positive_gain_rule = Unpublished{};
  TpAdvice tp_advice = TpNotGiven{};
  std::string_view id{};
  std::string_view name{};
  std::string_view source_url{};   // the platform's own page the quote comes from
  std::string_view quote{};        // the cited passage, with its own quotation marks
  std::string_view verified_on{};  // YYYY-MM-DD
};

// The platform normalises playback, or asks masters to meet its reference within a tolerance.
struct Normalization {
  bool operator==(const Normalization&) const = default;
};
struct DeliveryTarget {
  double tolerance_lu = 0;
  bool operator==(const DeliveryTarget&) const = default;
};
using PlatformKind = std::variant<Normalization, DeliveryTarget>;

// Written into saved reports by these words: never rename.
enum class PreviewStatus : std::uint8_t {
  turned_down = 0,
  turned_up = 1,
  unchanged = 2,       // the effective gain is smaller than 0.05 dB either way
  not_published = 3,   // no reference loudness, so no gain can be predicted
  not_measurable = 4,  // the master's integrated loudness or true peak is unknown
};

struct PlatformPreview {
  std::string id{};
  std::string name{};
  PlatformKind kind = Normalization{};
  std::optional<double> reference_lufs{};
  std::optional<double> gain_db{};
  bool gain_limited_by_true_peak = false;
  PositiveGainRule positive_gain_rule = Unpublished{};
  std::optional<double> true_peak_after_dbtp{};
  std::optional<double> tp_advice_dbtp{};
  std::optional<bool> master_tp_over_advice{};
  std::optional<bool> within_tolerance{};
  PreviewStatus status = PreviewStatus::not_measurable;
  std::string source_url{};
  std::string verified_on{};
};

// The eight platforms in the order of every preview list.
std::span<const StereoPlatform> platforms();
const StereoPlatform* by_id(std::string_view id);

PlatformKind kind_of(const StereoPlatform& platform);

// The prediction for a master of integrated loudness `integrated_lufs` and true peak
// `true_peak_dbtp`, both measured.
PlatformPreview preview(const StereoPlatform& platform, double integrated_lufs,
                        double true_peak_dbtp);
// The prediction for a master without a usable measurement.
PlatformPreview preview_not_measurable(const StereoPlatform& platform);
// One preview per platform in table order: measured when both numbers are known, else not
// measurable.
std::vector<PlatformPreview> preview_all(std::optional<double> integrated_lufs,
                                         std::optional<double> true_peak_dbtp);

std::string_view status_word(PreviewStatus status);
std::string_view rule_word(const PositiveGainRule& rule);

void write_json(json::Writer& w, const PlatformKind& kind);
void write_json(json::Writer& w, const PlatformPreview& preview);

}  // namespace quelt::stereo_platforms
