// The JSON answers of the ship commands, made for display: keys in declared order, paths as
// text (invalid UTF-8 replaced), blockers and warnings as kind words with ready-made texts, and
// the evidence records and blocker contexts with their keys in ascending byte order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "artifacts/artifacts.hpp"
#include "fields/fields.hpp"
#include "plan/plan.hpp"
#include "verify/verify.hpp"

namespace quelt::ship {

// `PlanView`: the plan with its hint; `stereo_rehint` only when there is one.
std::string plan_view_json(const plan::Plan& plan, const std::optional<std::string>& hint);

// `ShipView` of a finished run: `wrote` when `write` was asked and the manifest is Complete.
std::string ship_view_json(const artifacts::ShipOutcome& outcome, bool write);
// `ShipView` of a delivery left incomplete (a source changed or missing, an I/O failure): no
// paths, "blocked" / "incomplete", default overrides, resumable, and after these an `error` key
// with the executor's text of why (the file and the system's reason).
std::string incomplete_ship_view_json(std::string_view error);

// `VerifyView`.
std::string verify_view_json(const verify::VerifyOutcome& outcome);

// The five `ProfileRow`s in id order.
std::string profile_rows_json();

// {original, normalised}.
std::string field_pair_json(const fields::FieldPair& pair);

}  // namespace quelt::ship
