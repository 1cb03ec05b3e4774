// The end of every delivery run: the manifest assembled from the plan and the run's entries, and
// the three sidecar files ("SHA256SUMS", "DELIVERY_NOTE.md", "manifest.json") staged beside their
// final names and moved into place with the manifest last, so a new manifest never stands beside
// the checksums or note of an earlier run.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "manifest/manifest.hpp"
#include "plan/plan.hpp"
#include "scratch/scratch.hpp"

namespace quelt::ship::artifacts {

// How a delivery run is asked for; read only.
struct ShipOptions {
  std::string qc_version{};      // recorded in the manifest and the delivery note
  std::string engine_version{};  // recorded in the manifest and the delivery note
  bool dry_run = false;          // hash and record, write no delivery file
  bool allow_fail = false;       // ship a plan whose only blockers are QC failures
  bool resume = false;           // resume over an existing delivery
};

// A finished run, dry runs included: the manifest as written and the three artifact paths.
struct ShipOutcome {
  manifest::Manifest manifest{};
  std::filesystem::path manifest_path{};
  std::filesystem::path sha256sums_path{};
  std::filesystem::path delivery_note_path{};
};

// The manifest of a run: the plan's profile and version, `created_utc` (the current UTC time),
// the inputs in plan order, the entries as given, the blocker texts, the overrides
// and the status (Blocked when the plan is not ready or has blockers, else DryRun for a dry run,
// else Complete; never Incomplete).
manifest::Manifest build_manifest(const plan::Plan& plan,
                                  std::vector<manifest::ManifestEntry> entries,
                                  const ShipOptions& options);

// One manifest entry: the destination joined to the output folder, the QC and stereo evidence
// on the master's entry only, the pairing from the plan entry.
manifest::ManifestEntry build_manifest_entry_abs(const plan::Plan& plan,
                                                 const plan::PlanEntry& entry, std::string sha256,
                                                 std::uint64_t bytes,
                                                 const std::filesystem::path& out);

// The seconds of a pairing line: "Some(x)" with x the shortest text that reads back, at least
// one digit after the point ("12.0"), in exponent form below 1e-4 (zero excepted) and from 1e16
// ("1e-5", "1.5e16"); "None" when absent.
std::string note_seconds(std::optional<double> seconds);

// The Markdown text of "DELIVERY_NOTE.md", ending with the line feed of its last line.
std::string render_delivery_note(const manifest::Manifest& manifest);

// The bytes staged beside `final_path` (after a before_scratch checkpoint), not yet promoted.
std::expected<scratch::OwnedScratch, errors::ShipError> stage_artifact(
    std::string_view bytes, const std::filesystem::path& final_path, errors::ShipControl& control);

// Serialises the manifest (Io "serde_json" on the manifest path when a path is not UTF-8,
// nothing written), renders the checksums and the note, creates the sidecar folder, stages the
// three files and promotes SHA256SUMS, DELIVERY_NOTE.md and manifest.json in that order, asking
// the control before each step. Staged files not yet promoted are deleted on any failure.
std::expected<ShipOutcome, errors::ShipError> write_artifacts(manifest::Manifest manifest,
                                                              const std::filesystem::path& sidecar,
                                                              errors::ShipControl& control);

// The fixed texts a run records.
inline constexpr std::string_view resumed_from_manifest = "manifest.json";

}  // namespace quelt::ship::artifacts
