/*
 * Assembles the manifest of a run, derives the checksum list and the Markdown note from that one
 * manifest, and puts the three texts on disk. build_manifest_entry_abs and build_manifest only
 * gather values; write_artifacts does the disk work and calls stage_artifact once per file. The
 * texts are rendered before the folder is created, and the three files are staged before the first
 * one is promoted, so a failure up to that point has replaced no sidecar file. Cancellation and
 * failures come back as ShipError values in the expected result.
 */
#include "artifacts/artifacts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "profile/profile.hpp"
#include "report/report.hpp"

namespace quelt::ship::artifacts {
namespace {

// The span borrows the characters of `text` without copying them, so the text must outlive its
// use.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Returning the bare unexpected, not a full expected, lets the same helper serve stage_artifact
// and write_artifacts, whose value types differ.
std::unexpected<errors::ShipError> cancelled(const std::filesystem::path& path,
                                             errors::ShipStage stage) {
  return std::unexpected<errors::ShipError>(errors::Cancelled{.path = path, .stage = stage});
}

}  // namespace

manifest::Manifest build_manifest(const plan::Plan& plan,
                                  std::vector<manifest::ManifestEntry> entries,
                                  const ShipOptions& options) {
  manifest::Manifest m;
  m.profile_id = std::string(profile::id_text(plan.profile));
  m.profile_version = std::string(profile::profile_for(plan.profile).version);
  m.ship_version = std::string(manifest::ship_version);
  m.created_utc = report::now_utc_string();
  // The inputs come from the plan and not from `entries`, so they are listed in full even when the
  // caller passes no finished entries.
  for (const auto& entry : plan.entries)
    m.inputs.push_back(entry.source);
  m.entries = std::move(entries);
  for (const auto& gate : plan.blocked)
    m.blocked.push_back(plan::gate_text(gate));
  m.overrides.allow_fail = options.allow_fail;
  // Without a resume the field keeps its default, so its presence alone tells a reader that the
  // run was resumed.
  if (options.resume) m.overrides.resumed_from = std::string(resumed_from_manifest);
  m.overrides.no_stereo_evidence_ack = plan.overrides.no_stereo_evidence_ack;
  // The blocked test must come first: a dry run of a blocked plan is recorded as blocked, not as
  // dry_run. allow_fail plays no part here, so a blocker still listed in the plan blocks the
  // manifest whatever the options say.
  if (plan.output != plan::PlanOutput::ready || !plan.blocked.empty()) {
    m.status = manifest::ManifestStatus::blocked;
  } else if (options.dry_run) {
    m.status = manifest::ManifestStatus::dry_run;
  } else {
    m.status = manifest::ManifestStatus::complete;
  }
  m.qc_version = options.qc_version;
  m.engine_version = options.engine_version;
  return m;
}

manifest::ManifestEntry build_manifest_entry_abs(const plan::Plan& plan,
                                                 const plan::PlanEntry& entry, std::string sha256,
                                                 std::uint64_t bytes,
                                                 const std::filesystem::path& out) {
  // QC and stereo results belong to the plan as a whole. Tying them to the admbwf role keeps them
  // from being repeated on the entries of other files.
  const bool master = entry.role == plan::EntryRole::admbwf;
  // The join needs a relative `entry.dest`, because an absolute path on the right of `/` replaces
  // `out` altogether.
  return manifest::ManifestEntry{
      .role = std::string(plan::role_word(entry.role)),
      .source_path = entry.source,
      .dest_path = out / entry.dest,
      .bytes = bytes,
      .sha256 = std::move(sha256),
      .qc = master ? plan.qc : std::nullopt,
      .pairing = entry.pairing,
      .stereo = master ? plan.stereo : std::nullopt,
  };
}

std::string note_seconds(std::optional<double> seconds) {
  if (!seconds) return "None";
  const double x = *seconds;
  // NaN and the infinities must leave before the digit layout below, since to_chars writes them
  // without an exponent and the search for 'e' would find nothing.
  if (std::isnan(x)) return "Some(NaN)";
  if (std::isinf(x)) return x > 0 ? "Some(inf)" : "Some(-inf)";
  // Zero would otherwise fall under the 1e-4 bound and come out as "0e0". Negative zero also
  // equals 0, so only signbit can tell the two apart.
  if (x == 0) return std::signbit(x) ? "Some(-0.0)" : "Some(0.0)";
  // The shortest digits that read back, as "d.ddde±x", laid out again below.
  std::array<char, 64> buffer{};
  // With no precision given, to_chars picks the shortest digits that round-trip. For a double that
  // is at most 24 characters in this form, so the buffer cannot run out and `ec` needs no test.
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::scientific);
  const std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t e_at = sci.find('e');
  const bool negative = sci.front() == '-';
  // Only the digits are kept, without sign and point: -12.5 arrives as "-1.25e+01" and leaves
  // "125" here, with the sign in `negative` and 1 in `exponent`.
  std::string digits;
  for (const char c : sci.substr(0, e_at)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  int exponent = 0;
  const auto exponent_text = sci.substr(e_at + 1);
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over. "+01" gives 1
  // and "-05" gives -5.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(x);
  // The bounds are tested on the absolute value, so both signs change form at the same size.
  // 2.5e-7 has the digits "25" and exponent -7 and becomes "2.5e-7"; a single digit gets no point.
  if (magnitude < 1e-4 || magnitude >= 1e16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}", exponent);
  } else if (exponent < 0) {
    // The first digit stands at place -exponent after the point, hence one zero fewer than that.
    // 0.0025 has the digits "25" and exponent -3, so two zeros go in between.
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    // `whole` is how many digits stand before the point: exponent 1 means two, as in 12.5.
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    // Too few digits for the whole part means an integer, which is padded with zeros: 1200 has the
    // digits "12" and `whole` 4, so two zeros and ".0" follow.
    if (digits.size() <= whole) {
      out += digits + std::string(whole - digits.size(), '0') + ".0";
    } else {
      // More digits than `whole` remain here, so at least one always follows the point: "125" with
      // `whole` 2 gives "12.5".
      out += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return fmt::format("Some({})", out);
}

std::string render_delivery_note(const manifest::Manifest& m) {
  std::string note = "# Delivery note\n\n";
  note += fmt::format("- Profile: `{}` v{}\n", m.profile_id, m.profile_version);
  note += fmt::format("- Ship: `{}`\n", m.ship_version);
  note += fmt::format("- QC: `{}` / Engine: `{}`\n", m.qc_version, m.engine_version);
  note += fmt::format("- Status: `{}`\n\n", manifest::status_note_word(m.status));
  // The manifest carries only the profile's id as text, so the profile is looked up again. An id
  // that does not parse drops the source, zip policy, notes and advisory parts, and the rest of
  // the note is still written.
  if (const auto id = profile::parse_id(m.profile_id)) {
    const auto& p = profile::profile_for(*id);
    note += fmt::format("- Profile source: `{}` ({})\n", p.source_document, p.source_version);
    note += fmt::format("- Zip policy: `{}`\n\n", profile::zip_policy_text(p.zip_policy));
    if (!p.notes.empty()) {
      note += "## Notes\n";
      for (const auto& line : p.notes)
        note += fmt::format("- {}\n", line);
      note += "\n";
    }
    // Looking ahead for one advisory rule avoids a heading with nothing under it.
    if (std::ranges::any_of(p.rules, [](const auto& rule) { return rule.advisory; })) {
      note += "## Advisory rules (not stated by the platform)\n";
      for (const auto& rule : p.rules) {
        if (rule.advisory) note += fmt::format("- {}\n", rule.id);
      }
      note += "\n";
    }
  }
  if (!m.blocked.empty()) {
    note += "## Blocked\n";
    for (const auto& text : m.blocked)
      note += fmt::format("- {}\n", text);
    note += "\n";
  }
  note += "## Files\n";
  for (const auto& entry : m.entries) {
    note += fmt::format("- `{}` ({}): `{}` (sha256: `{}`)\n", entry.role, entry.bytes,
                        paths::display(entry.dest_path), entry.sha256);
    // The two leading spaces make the pairing text a continuation of its file's list item in
    // Markdown, not a paragraph of its own.
    if (entry.pairing) {
      note += fmt::format("  pairing: {} (adm_start={}, damf_offset={})\n",
                          entry.pairing->damf_match, note_seconds(entry.pairing->adm_start_secs),
                          note_seconds(entry.pairing->damf_offset_secs));
    }
  }
  return note;
}

std::expected<scratch::OwnedScratch, errors::ShipError> stage_artifact(
    std::string_view bytes, const std::filesystem::path& final_path, errors::ShipControl& control) {
  // Asking before the scratch file is created means that a stop here has nothing to clean up.
  if (control.check(errors::ShipStage::before_scratch, final_path)) {
    return cancelled(final_path, errors::ShipStage::before_scratch);
  }
  auto staged = scratch::OwnedScratch::create_beside(final_path);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (auto written = staged->write(bytes_of(bytes)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // The scratch file is finished here, so a caller that holds the result has only promote left to
  // call.
  if (auto finished = staged->finish(); !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  // `*staged` names an object inside a local expected, so without the move the return would ask
  // for a copy of the scratch file's owner.
  return std::move(*staged);
}

std::expected<ShipOutcome, errors::ShipError> write_artifacts(manifest::Manifest manifest,
                                                              const std::filesystem::path& sidecar,
                                                              errors::ShipControl& control) {
  using errors::ShipStage;
  // Field by field: g++ 12 warns wrongly about a designated initializer that leaves the
  // manifest's optional text to its default.
  ShipOutcome outcome;
  outcome.manifest_path = sidecar / manifest::manifest_file_name;
  outcome.sha256sums_path = sidecar / manifest::sums_file_name;
  outcome.delivery_note_path = sidecar / manifest::note_file_name;
  // Serialising can fail on the content alone, so it runs before the disk is touched.
  auto json_text = manifest::to_json(manifest);
  if (!json_text) {
    return std::unexpected(errors::Io{.path = outcome.manifest_path,
                                      .detail = std::move(json_text.error()),
                                      .op = errors::IoOp::serde_json});
  }
  const std::string sums = manifest::render_sha256sums(manifest, sidecar);
  const std::string note = render_delivery_note(manifest);

  // This checkpoint names the folder and guards its creation. stage_artifact asks again for each
  // file, so a full run passes before_scratch four times.
  if (control.check(ShipStage::before_scratch, sidecar)) {
    return cancelled(sidecar, ShipStage::before_scratch);
  }
  if (auto made = scratch::create_dir_all(sidecar); !made) {
    return std::unexpected(std::move(made.error()));
  }
  // The three staged files stay owned by locals of this function until it returns, so each early
  // return below also ends the life of those staged so far.
  auto staged_sums = stage_artifact(sums, outcome.sha256sums_path, control);
  if (!staged_sums) return std::unexpected(std::move(staged_sums.error()));
  auto staged_note = stage_artifact(note, outcome.delivery_note_path, control);
  if (!staged_note) return std::unexpected(std::move(staged_note.error()));
  auto staged_manifest = stage_artifact(*json_text, outcome.manifest_path, control);
  if (!staged_manifest) return std::unexpected(std::move(staged_manifest.error()));

  // The order of this table is the order of promotion, and the manifest must stay last. The
  // pointers borrow the locals above and `outcome`, so neither may be moved before the loop ends.
  const std::pair<scratch::OwnedScratch*, const std::filesystem::path*> promotions[] = {
      {&*staged_sums, &outcome.sha256sums_path},
      {&*staged_note, &outcome.delivery_note_path},
      {&*staged_manifest, &outcome.manifest_path},
  };
  for (const auto& [staged, final_path] : promotions) {
    // The manifest is recognised by address, not by text. This works only because the table points
    // at outcome.manifest_path itself; a copy of the path would get the before_promote stage.
    const ShipStage stage = final_path == &outcome.manifest_path ? ShipStage::before_manifest
                                                                 : ShipStage::before_promote;
    // A stop or failure in this loop does not undo earlier promotions: the new checksums and note
    // may be in place while the new manifest is not.
    if (control.check(stage, *final_path)) return cancelled(*final_path, stage);
    if (auto promoted = staged->promote(); !promoted) {
      return std::unexpected(std::move(promoted.error()));
    }
  }
  outcome.manifest = std::move(manifest);
  return outcome;
}

}  // namespace quelt::ship::artifacts
