// From the ship form's request to the planner's input: the request record, the profile id, the
// delivery fields normalised by the profile's rules, the stereo reference in effect, and a plan
// built on the analysis the QC run left in the cache.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "analysis/analysis.hpp"
#include "fields/fields.hpp"
#include "json/json.hpp"
#include "plan/plan.hpp"
#include "profile/profile.hpp"

namespace quelt::ship {

// The `args` record of `ship_plan` and `ship_execute`. Absent and null both mean absent.
struct ShipArgs {
  std::string path{};  // the master; also the analysis cache key, exactly as sent
  std::string profile{};
  std::string artist{};
  std::string product_title{};
  std::optional<std::string> product_number{};
  std::uint32_t track_no = 0;
  std::string track_title{};
  std::optional<std::string> damf_dir{};
  std::optional<std::string> stereo_ref{};
  std::optional<std::string> mixer_initials{};
  std::optional<std::string> studio_location{};
  std::optional<std::string> delivery_date{};
  std::optional<std::uint32_t> resubmission{};
};

// The `args` record of `ship_normalise`; `field` is taken but changes nothing.
struct NormaliseArgs {
  std::string profile{};
  std::string field{};
  std::string value{};
};

// The records from their JSON objects. Unknown keys are ignored; a missing required key, a value
// of the wrong type or a number out of range is refused with the reader's description, such as
// "missing field `track_no`" or "invalid value: integer `-1`, expected u32".
std::expected<ShipArgs, std::string> decode_ship_args(const json::Json& value);
std::expected<NormaliseArgs, std::string> decode_normalise_args(const json::Json& value);

struct NormalisedFields {
  fields::FieldPair artist{};
  fields::FieldPair product_title{};
  fields::FieldPair track_title{};
  std::optional<fields::FieldPair> product_number{};
  std::optional<fields::FieldPair> mixer_initials{};
  std::optional<fields::FieldPair> studio_location{};
  std::optional<fields::FieldPair> delivery_date{};
};

// The profile, or "unknown profile id {} (available: {})".
std::expected<profile::ProfileId, std::string> profile_id(const ShipArgs& args);

// Absent for an absent text or one that is blank after trimming Unicode white space; otherwise
// the untrimmed text normalised, so that `original` keeps its surrounding blanks.
std::optional<fields::FieldPair> normalise_opt(profile::ProfileId profile,
                                               const std::optional<std::string>& text);

// Artist, titles always; the product number whenever present ("" included); initials, location
// and date through `normalise_opt`. Fails only on the profile.
std::expected<NormalisedFields, std::string> normalise_fields(const ShipArgs& args);

// The `ship_normalise` answer: the value under the profile, blank or not.
std::expected<fields::FieldPair, std::string> ship_normalise(const NormaliseArgs& args);

// `stereo_ref` when present ("" included), else the reference the cached analysis was synced
// against, else none.
std::optional<std::string> effective_stereo_ref(const ShipArgs& args,
                                                const analysis::Analysis& analysis);

// The planner's input from the request, its normalised fields and the cached analysis.
plan::PlanInputs plan_inputs(const ShipArgs& args, const NormalisedFields& fields,
                             profile::ProfileId profile, const analysis::Analysis& analysis,
                             bool no_stereo_evidence_ack);

inline constexpr std::string_view stereo_rehint =
    "re-run QC with the stereo reference to populate sync evidence";

// A plan with its hint, ready to be shown.
struct PlanWithHint {
  plan::Plan plan;
  std::optional<std::string> hint;
};

// Plans on the cached analysis without the stereo acknowledgement; the hint is given when a
// stereo reference is in effect but the plan holds no stereo evidence.
std::expected<PlanWithHint, std::string> plan_from_cache(const ShipArgs& args,
                                                         const NormalisedFields& fields,
                                                         const analysis::Analysis& analysis);

}  // namespace quelt::ship
