/*
 * Turns the JSON arguments of shipping commands into records, normalises their text fields for a
 * profile, and builds a plan from an analysis that already exists. The decoders report a refusal
 * as text, and a record is handed out only when every member was read without one. The remaining
 * functions form a chain: the profile id is parsed from the record, the fields are normalised with
 * it, and both go with the analysis into the plan inputs. The fields given to plan_from_cache
 * should therefore come from the same ShipArgs.
 */
#include "ship/glue.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dispatch/args.hpp"
#include "text/utf8.hpp"

namespace quelt::ship {
namespace {

// Reads the members of one record object, remembering the first refusal.
class RecordReader {
 public:
  // Keeps a reference, so the JSON object must outlive the reader.
  explicit RecordReader(const json::Json& object) : object_(object) {}

  // On a refusal `out` keeps its old value, which is why callers must ask take_error before using
  // the record. A null member counts as present and is refused for its type.
  void text(std::string_view key, std::string& out) {
    const json::Json* member = required(key);
    if (member == nullptr) return;
    if (!member->is_string()) return refuse(dispatch::invalid_type(*member, "a string"));
    out = member->get<std::string>();
  }

  void optional_text(std::string_view key, std::optional<std::string>& out) {
    const json::Json* member = optional(key);
    if (member == nullptr) return;
    if (!member->is_string()) return refuse(dispatch::invalid_type(*member, "a string"));
    out = member->get<std::string>();
  }

  void u32(std::string_view key, std::uint32_t& out) {
    const json::Json* member = required(key);
    if (member != nullptr) read_u32(*member, out);
  }

  void optional_u32(std::string_view key, std::optional<std::uint32_t>& out) {
    const json::Json* member = optional(key);
    if (member == nullptr) return;
    // Read into a local first, so a refused number leaves `out` as it was rather than set to 0.
    std::uint32_t value = 0;
    if (read_u32(*member, value)) out = value;
  }

  // Moves the text out, so call it once, after the last read.
  std::optional<std::string> take_error() { return std::move(error_); }

 private:
  const json::Json* required(std::string_view key) {
    // After the first refusal every later read does nothing, so callers can list their reads
    // without checking each one.
    if (error_) return nullptr;
    const auto it = object_.find(key);
    if (it == object_.end()) {
      refuse(fmt::format("missing field `{}`", key));
      return nullptr;
    }
    return &*it;
  }

  const json::Json* optional(std::string_view key) {
    if (error_) return nullptr;
    const auto it = object_.find(key);
    // An optional member that is null counts as absent, not as a wrong type.
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }

  // Whole, not negative and within 32 bits; a number written with a fraction or an exponent is
  // refused, as the dispatcher refuses it for top-level arguments.
  bool read_u32(const json::Json& member, std::uint32_t& out) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    // The parser stores non-negative integers as unsigned, so parsed input is accepted here:
    // 4294967295 passes, while 4294967296 exceeds max, fails the signed test too and is refused
    // below as an integer out of range.
    if (member.is_number_unsigned() && member.get<std::uint64_t>() <= max) {
      out = static_cast<std::uint32_t>(member.get<std::uint64_t>());
      return true;
    }
    // JSON built in code from a signed int is stored as signed even when it is not negative. The
    // sign is tested before the cast, as -1 would otherwise turn into a huge unsigned value.
    if (member.is_number_integer() && !member.is_number_unsigned() &&
        member.get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(member.get<std::int64_t>()) <= max) {
      out = static_cast<std::uint32_t>(member.get<std::int64_t>());
      return true;
    }
    // Integers such as -1 are refused for their value; anything else, such as 2.0 or "2", is
    // refused for its type.
    if (member.is_number_integer()) {
      refuse(fmt::format("invalid value: integer `{}`, expected u32", member.dump()));
    } else {
      refuse(dispatch::invalid_type(member, "u32"));
    }
    return false;
  }

  void refuse(std::string description) {
    if (!error_) error_ = std::move(description);
  }

  const json::Json& object_;
  std::optional<std::string> error_;
};

std::unexpected<std::string> not_a_record(const json::Json& value, std::string_view name) {
  return std::unexpected(dispatch::invalid_type(value, fmt::format("struct {}", name)));
}

fields::FieldPair normalised(profile::ProfileId profile, std::string_view text) {
  // Normalisation has no failure of its own; the error type only leaves room for one.
  auto pair = fields::normalise(profile, text);
  if (!pair) internal_error(pair.error().message);
  return std::move(*pair);
}

}  // namespace

// The order of the reads decides which refusal is reported: if `path` is a number and `profile` is
// missing, the caller hears about `path`. Members not read here are ignored.
std::expected<ShipArgs, std::string> decode_ship_args(const json::Json& value) {
  if (!value.is_object()) return not_a_record(value, "ShipArgs");
  ShipArgs args;
  RecordReader r(value);
  r.text("path", args.path);
  r.text("profile", args.profile);
  r.text("artist", args.artist);
  r.text("product_title", args.product_title);
  r.optional_text("product_number", args.product_number);
  r.u32("track_no", args.track_no);
  r.text("track_title", args.track_title);
  r.optional_text("damf_dir", args.damf_dir);
  r.optional_text("stereo_ref", args.stereo_ref);
  r.optional_text("mixer_initials", args.mixer_initials);
  r.optional_text("studio_location", args.studio_location);
  r.optional_text("delivery_date", args.delivery_date);
  r.optional_u32("resubmission", args.resubmission);
  // Must come after all the reads; up to here args may be partly filled.
  if (auto error = r.take_error()) return std::unexpected(std::move(*error));
  return args;
}

std::expected<NormaliseArgs, std::string> decode_normalise_args(const json::Json& value) {
  if (!value.is_object()) return not_a_record(value, "NormaliseArgs");
  NormaliseArgs args;
  RecordReader r(value);
  r.text("profile", args.profile);
  r.text("field", args.field);
  r.text("value", args.value);
  if (auto error = r.take_error()) return std::unexpected(std::move(*error));
  return args;
}

std::expected<profile::ProfileId, std::string> profile_id(const ShipArgs& args) {
  auto id = profile::parse_id(args.profile);
  if (!id) return std::unexpected(id.error().message());
  return *id;
}

// Trimming serves the blank test alone: "  " gives no field, while " AB " goes to normalisation
// with its spaces.
std::optional<fields::FieldPair> normalise_opt(profile::ProfileId profile,
                                               const std::optional<std::string>& text) {
  if (!text || text::trim(*text).empty()) return std::nullopt;
  return normalised(profile, *text);
}

std::expected<NormalisedFields, std::string> normalise_fields(const ShipArgs& args) {
  const auto profile = profile_id(args);
  if (!profile) return std::unexpected(profile.error());
  NormalisedFields out;
  out.artist = normalised(*profile, args.artist);
  out.product_title = normalised(*profile, args.product_title);
  // Tested for presence only, unlike the three fields below: a blank product number is still
  // normalised into a field, whereas blank initials, location or date become absent.
  if (args.product_number) out.product_number = normalised(*profile, *args.product_number);
  out.track_title = normalised(*profile, args.track_title);
  out.mixer_initials = normalise_opt(*profile, args.mixer_initials);
  out.studio_location = normalise_opt(*profile, args.studio_location);
  out.delivery_date = normalise_opt(*profile, args.delivery_date);
  return out;
}

std::expected<fields::FieldPair, std::string> ship_normalise(const NormaliseArgs& args) {
  auto profile = profile::parse_id(args.profile);
  if (!profile) return std::unexpected(profile.error().message());
  return normalised(*profile, args.value);
}

// A reference named in the arguments wins over the one the analysis was synchronised against. The
// result is empty when there is neither.
std::optional<std::string> effective_stereo_ref(const ShipArgs& args,
                                                const analysis::Analysis& analysis) {
  if (args.stereo_ref) return args.stereo_ref;
  if (analysis.sync) return analysis.sync->ref_path;
  return std::nullopt;
}

// Texts for the plan come from the normalised fields, but the paths and numbers are taken from
// args as given. The profile should be the one the fields were normalised with, since nothing here
// compares them.
plan::PlanInputs plan_inputs(const ShipArgs& args, const NormalisedFields& fields,
                             profile::ProfileId profile, const analysis::Analysis& analysis,
                             bool no_stereo_evidence_ack) {
  const auto stereo_ref = effective_stereo_ref(args, analysis);
  return plan::PlanInputs{
      .artist = fields.artist,
      .product_title = fields.product_title,
      .track_title = fields.track_title,
      .source = args.path,
      .product_number = fields.product_number,
      .mixer_initials = fields.mixer_initials,
      .studio_location = fields.studio_location,
      .delivery_date = fields.delivery_date,
      .damf_dir =
          args.damf_dir ? std::optional<std::filesystem::path>(*args.damf_dir) : std::nullopt,
      .stereo_ref = stereo_ref ? std::optional<std::filesystem::path>(*stereo_ref) : std::nullopt,
      .resubmission = args.resubmission,
      .track_no = args.track_no,
      .no_stereo_evidence_ack = no_stereo_evidence_ack,
      .profile = profile,
  };
}

std::expected<PlanWithHint, std::string> plan_from_cache(const ShipArgs& args,
                                                         const NormalisedFields& fields,
                                                         const analysis::Analysis& analysis) {
  const auto profile = profile_id(args);
  if (!profile) return std::unexpected(profile.error());
  // The acknowledgement of missing stereo evidence is passed as false, so a plan built here never
  // claims it.
  const auto inputs = plan_inputs(args, fields, *profile, analysis, false);
  // The plan is built from this single analysis, and nothing is measured again here.
  PlanWithHint out{.plan = plan::build_plan({analysis}, inputs), .hint = std::nullopt};
  // The test uses the effective reference, so one taken from the analysis counts too. The hint is
  // set when a reference is known but the plan has no stereo part; with no reference, or with a
  // stereo part, it stays empty.
  if (inputs.stereo_ref && !out.plan.stereo) out.hint = std::string(stereo_rehint);
  return out;
}

}  // namespace quelt::ship
