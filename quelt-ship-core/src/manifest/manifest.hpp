// The record of one delivery run, written as "manifest.json" into the delivery's sidecar folder
// beside "SHA256SUMS", and read back strictly by verification; the sidecar folder's place and
// the checksum list.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace quelt::ship::manifest {

// The QC evidence of the master.
struct EntryWarnItem {
  std::string name{};
  std::string interpretation{};  // "expected-by-profile", "defect-under-profile" or "raw"

  bool operator==(const EntryWarnItem&) const = default;
};

struct EntryQc {
  std::string spec_id{};
  std::string overall{};  // "Pass", "Warn", "Fail" or "Skip"
  std::vector<std::string> fail_items{};
  std::vector<EntryWarnItem> warn_items{};

  bool operator==(const EntryQc&) const = default;
};

// The evidence that a DAMF set belongs to the master.
struct EntryPairing {
  std::string damf_match{};                // "matched"
  std::optional<double> adm_start_secs{};  // seconds
  std::optional<double> damf_offset_secs{};

  bool operator==(const EntryPairing&) const = default;
};

// The stereo-reference evidence.
struct EntryStereo {
  double offset_ms = 0.0;
  double peak_correlation = 0.0;
  std::string ref_path{};

  bool operator==(const EntryStereo&) const = default;
};

struct OverridesRecord {
  bool allow_fail = false;
  std::optional<std::string> resumed_from{};  // "manifest.json" for a resumed run
  bool no_stereo_evidence_ack = false;

  bool operator==(const OverridesRecord&) const = default;
};

struct ManifestEntry {
  std::string role{};  // "admbwf", "damf.atmos" or "damf.atmos.dbmd"
  std::filesystem::path source_path{};
  std::filesystem::path dest_path{};
  std::uint64_t bytes = 0;
  std::string sha256{};  // 64 lower-case hexadecimal digits
  std::optional<EntryQc> qc{};
  std::optional<EntryPairing> pairing{};
  std::optional<EntryStereo> stereo{};

  bool operator==(const ManifestEntry&) const = default;
};

// Written as the variant name; never renumber.
enum class ManifestStatus : std::uint8_t { complete = 0, incomplete = 1, blocked = 2, dry_run = 3 };
// "Complete", "Incomplete", "Blocked", "DryRun".
std::string_view status_json_word(ManifestStatus status);
// "complete", "incomplete", "blocked", "dry-run", as the delivery note prints it.
std::string_view status_note_word(ManifestStatus status);

// Field order is the JSON key order.
struct Manifest {
  std::uint32_t schema_version = 1;
  std::string profile_id{};
  std::string profile_version{};
  std::string ship_version{};
  std::string created_utc{};
  std::vector<std::filesystem::path> inputs{};
  std::vector<ManifestEntry> entries{};
  std::vector<std::string> blocked{};
  OverridesRecord overrides{};
  ManifestStatus status = ManifestStatus::complete;
  std::string qc_version{};
  std::string engine_version{};

  bool operator==(const Manifest&) const = default;
};

// The JSON form of the records, as in "manifest.json"; the plan and result views embed these.
// Absent values and non-finite numbers are null.
void write_json(json::Writer& w, const EntryWarnItem& item);
void write_json(json::Writer& w, const EntryQc& qc);
void write_json(json::Writer& w, const EntryPairing& pairing);
void write_json(json::Writer& w, const EntryStereo& stereo);
void write_json(json::Writer& w, const OverridesRecord& overrides);
void write_json(json::Writer& w, const ManifestEntry& entry);

// The version of the shipping code that writes manifests.
inline constexpr std::string_view ship_version = "1.0.15";
// The names of the three files of a sidecar folder.
inline constexpr std::string_view manifest_file_name = "manifest.json";
inline constexpr std::string_view sums_file_name = "SHA256SUMS";
inline constexpr std::string_view note_file_name = "DELIVERY_NOTE.md";

// The destination folder joined with the file stem of the delivery root's last component and
// "__ship": a root "DolbyAtmos/A-B" has its sidecar folder "A-B__ship" beside "DolbyAtmos".
std::filesystem::path sidecar_dir(const std::filesystem::path& out,
                                  const std::filesystem::path& root);

// The text of "manifest.json": every key of every record in declaration order, indented by two
// blanks, absent values and non-finite numbers as null, no line break after the last brace.
// Fails with "path contains invalid UTF-8 characters" when a path is not valid UTF-8.
std::expected<std::string, std::string> to_json(const Manifest& manifest);

// Reads "manifest.json" strictly: exactly one object, unknown keys skipped at every level, a
// repeated key "duplicate field `{}`", a missing required key "missing field `{}`", values of the
// written types only (`resumed_from`, `adm_start_secs`, `damf_offset_secs`, `qc`, `pairing` and
// `stereo` may be missing or null; a missing `no_stereo_evidence_ack` reads as false), nothing
// but white space after it ("trailing characters"). Every error ends " at line {} column {}".
// The text must be valid UTF-8.
std::expected<Manifest, std::string> from_json(std::string_view text);

// The text of "SHA256SUMS": one "{sha256}  {path}\n" line per entry, the path relative to the
// sidecar folder when under it, else "../" and the path under its parent when under that, else
// the full path; bytes that are not UTF-8 become U+FFFD. No entries give "".
std::string render_sha256sums(const Manifest& manifest, const std::filesystem::path& sidecar);

}  // namespace quelt::ship::manifest
