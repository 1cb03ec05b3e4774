// The delivery executor: turns a ship plan into a delivery folder. Every entry is copied through
// an exclusively created scratch file beside its destination, source and copy are hashed, and
// the copy takes its final name only when both hashes agree; a DAMF `.atmos` master is delivered
// with its pointer lines rewritten to the siblings' new names. A dry run hashes everything and
// writes only the sidecar files. A resume keeps every destination that already holds the right
// content. Masters are only ever read.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "artifacts/artifacts.hpp"
#include "errors/errors.hpp"
#include "plan/plan.hpp"

namespace quelt::ship::executor {

using artifacts::ShipOptions;
using artifacts::ShipOutcome;

// Refuses, before anything is written and in this order: a plan the gate does not let through
// (NotShippable with all its blockers), a plan without entries, a source that is missing or
// changed since planning, foreign files in the sidecar folder, then in the root folder. Then
// removes (unless it is a dry run) the scratch files that runs which died left in those folders,
// copies (or, for a dry run, hashes) every entry and writes the artifacts. With `resume` set it
// continues as `ship_resume_checked` does after the same source checks.
std::expected<ShipOutcome, errors::ShipError> ship_checked(const plan::Plan& plan,
                                                           const std::filesystem::path& out,
                                                           const ShipOptions& options,
                                                           errors::ShipControl& control);

// Resumes over an earlier, possibly interrupted, run of the same plan: a destination whose
// SHA-256 equals its source's (or the rewritten `.atmos` text's) is left untouched, every other
// one is delivered again; then fresh artifacts with `resumed_from` set. The earlier manifest is
// never read.
std::expected<ShipOutcome, errors::ShipError> ship_resume_checked(const plan::Plan& plan,
                                                                  const std::filesystem::path& out,
                                                                  const ShipOptions& options,
                                                                  errors::ShipControl& control);

// The shippability gate: a ready plan without blockers, or any plan whose blockers are all QC
// failures when `allow_fail` is set.
bool passes_gate(const plan::Plan& plan, bool allow_fail);

// Every plan entry's source against the plan: EmptyPlan, SourceMissing (no metadata), or
// SourceChanged (the master by the plan's fingerprint, size and, when recorded, mtime; the
// others by size against their byte count).
std::expected<void, errors::ShipError> check_source_fingerprint(const plan::Plan& plan);

// The files under `folder` that are neither one of the plan's destinations under `out`, compared
// component by component, nor named "manifest.json", "SHA256SUMS" or "DELIVERY_NOTE.md", nor a
// scratch file of a run that died (which a run removes before it writes). No link below `folder`
// is followed: a link is foreign, whatever it names. A folder that does not exist holds none.
// Listing failures are Io "read_dir" or "next_dir_entry" on the folder.
std::expected<std::vector<std::filesystem::path>, errors::ShipError> foreign_files(
    const std::filesystem::path& folder, const std::vector<plan::PlanEntry>& entries,
    const std::filesystem::path& out);

// The rewritten `.atmos` text of an entry that has a pointer rewrite, none for the others. Reads
// at most one byte past the rewrite's size limit; a refusal of the rewrite is DamfPointer.
std::expected<std::optional<std::string>, errors::ShipError> rewritten_atmos(
    const plan::PlanEntry& entry, errors::ShipControl& control);

// Copies `source` to `destination` through a scratch file, hashing both; returns the source's
// SHA-256. The destination is replaced only after the hashes agree.
std::expected<std::string, errors::ShipError> copy_one_with_check(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    errors::ShipControl& control);

}  // namespace quelt::ship::executor
