/*
 * Checks how a plan becomes a manifest, how the manifest becomes a delivery note, and how the
 * artifacts reach the sidecar folder. The tests start from one_entry_plan and add blockers,
 * pairings or entries where needed; manifest_of runs a plan through the entry builder and then the
 * manifest builder. The write tests hand write_artifacts a RecordingControl, which logs the stages
 * it is asked about and can stop at a chosen one, so that order and cancellation can be compared
 * with what is left on disk.
 */
#include "artifacts/artifacts.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "profile/profile.hpp"
#include "recording_control.hpp"
#include "support/temp_dir.hpp"

namespace quelt::ship::artifacts {
namespace {

using errors::ShipStage;

// As long as a SHA-256 digest in hex, 64 characters, so entries can be built without hashing a
// file.
const std::string hex_a(64, 'a');

std::string read_text(const std::filesystem::path& path) {
  const auto bytes = test::read_file(path);
  return {bytes.begin(), bytes.end()};
}

// The QC result is set on the plan and not on the entry; the entry builder decides which entries
// receive it.
plan::Plan one_entry_plan(profile::ProfileId profile = profile::ProfileId::sony_music_atmos) {
  plan::Plan plan;
  plan.profile = profile;
  plan.root = "A_B_Atmos";
  plan.entries.push_back(plan::PlanEntry{.role = plan::EntryRole::admbwf,
                                         .source = "/masters/song.wav",
                                         .dest = "A_B_Atmos/ADMBWF/01_T_ADMBWF.wav",
                                         .bytes = 1234});
  plan.qc = manifest::EntryQc{.spec_id = "sony-music", .overall = "Pass"};
  return plan;
}

ShipOptions options(bool dry_run = false) {
  return ShipOptions{.qc_version = "1.0.4",
                     .engine_version = "quelt-engine",
                     .dry_run = dry_run,
                     .allow_fail = false,
                     .resume = false};
}

// The plan's dest is relative and is joined to "/out", giving
// "/out/A_B_Atmos/ADMBWF/01_T_ADMBWF.wav". Entries take their size from the plan and share the
// digest hex_a.
manifest::Manifest manifest_of(const plan::Plan& plan, const ShipOptions& opts) {
  std::vector<manifest::ManifestEntry> entries;
  for (const auto& entry : plan.entries)
    entries.push_back(build_manifest_entry_abs(plan, entry, hex_a, entry.bytes, "/out"));
  return build_manifest(plan, std::move(entries), opts);
}

TEST(BuildManifest, FillsEveryValueAndTheStatus) {
  const auto plan = one_entry_plan();
  const auto m = manifest_of(plan, options());
  EXPECT_EQ(m.schema_version, 1u);
  EXPECT_EQ(m.profile_id, "sony-music-atmos");
  EXPECT_EQ(m.profile_version, "0.2");
  EXPECT_EQ(m.ship_version, "1.0.15");
  // "YYYY-MM-DD hh:mm:ss UTC", digits where the pattern has 9.
  constexpr std::string_view shape = "9999-99-99 99:99:99 UTC";
  // An assertion and not an expectation, as the loop below indexes created_utc by the length of
  // shape.
  ASSERT_EQ(m.created_utc.size(), shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = m.created_utc[i];
    // Only the form of the time is tested: a 9 in shape accepts any digit, and other characters
    // must match exactly.
    EXPECT_TRUE(shape[i] == '9' ? c >= '0' && c <= '9' : c == shape[i]) << m.created_utc;
  }
  EXPECT_EQ(m.inputs, std::vector<std::filesystem::path>{"/masters/song.wav"});
  ASSERT_EQ(m.entries.size(), 1u);
  EXPECT_EQ(m.entries[0].dest_path, "/out/A_B_Atmos/ADMBWF/01_T_ADMBWF.wav");
  EXPECT_EQ(m.entries[0].qc, plan.qc);
  EXPECT_EQ(m.overrides, manifest::OverridesRecord{});
  EXPECT_EQ(m.qc_version, "1.0.4");
  EXPECT_EQ(m.engine_version, "quelt-engine");

  plan::Plan qc_failed = plan;
  qc_failed.blocked.push_back(
      plan::GateBlocked{.blocker = plan::QcFail{.fail_items = {"True peak"}}});
  qc_failed.output = plan::PlanOutput::blocked;
  plan::Plan not_ready = plan;
  not_ready.output = plan::PlanOutput::dry_run_only;
  ShipOptions resumed = options();
  resumed.resume = true;
  resumed.allow_fail = true;
  struct Case {
    const char* name;
    // A reference, so the plans above must outlive the table; the options are held by value
    // because the cases pass temporaries.
    const plan::Plan& plan;
    ShipOptions options;
    manifest::ManifestStatus status;
  };
  // Blocked outranks the other two: allow_fail lets the run go on but does not clear the status,
  // and not_ready stays blocked although its options ask for a dry run.
  const Case cases[] = {
      {"a real run", plan, options(), manifest::ManifestStatus::complete},
      {"a dry run", plan, options(true), manifest::ManifestStatus::dry_run},
      {"blockers let through by allow fail", qc_failed, resumed, manifest::ManifestStatus::blocked},
      {"not ready without blockers", not_ready, options(true), manifest::ManifestStatus::blocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manifest_of(c.plan, c.options).status, c.status);
  }
  // The blocker is flattened to one line made of the failed item and the profile id.
  const auto allowed = manifest_of(qc_failed, resumed);
  EXPECT_EQ(allowed.blocked,
            std::vector<std::string>{"QC Fail: True peak under profile sony-music-atmos"});
  EXPECT_EQ(allowed.overrides.resumed_from, "manifest.json");
  EXPECT_TRUE(allowed.overrides.allow_fail);
}

// QC and stereo results belong to the plan and must land on the admbwf entry but not on the dbmd
// one, while pairing belongs to the plan entry and is copied from it.
TEST(BuildManifestEntry, EvidenceOnlyOnTheMaster) {
  plan::Plan plan = one_entry_plan();
  plan.stereo = manifest::EntryStereo{.offset_ms = 1.5, .peak_correlation = 0.9, .ref_path = "r"};
  const manifest::EntryPairing pairing{
      .damf_match = "matched", .adm_start_secs = 10.5, .damf_offset_secs = 10.5};
  const plan::PlanEntry sibling{.role = plan::EntryRole::damf_atmos_dbmd,
                                .source = "/d/x.atmos.dbmd",
                                .dest = "R/DAMF/x/y.atmos.dbmd",
                                .bytes = 9,
                                .pairing = pairing};
  const auto master = build_manifest_entry_abs(plan, plan.entries[0], hex_a, 1234, "/out");
  EXPECT_EQ(master.qc, plan.qc);
  EXPECT_EQ(master.stereo, plan.stereo);
  EXPECT_EQ(master.pairing, std::nullopt);
  const auto dbmd = build_manifest_entry_abs(plan, sibling, hex_a, 9, "/out");
  EXPECT_EQ(dbmd.role, "damf.atmos.dbmd");
  EXPECT_EQ(dbmd.qc, std::nullopt);
  EXPECT_EQ(dbmd.stereo, std::nullopt);
  EXPECT_EQ(dbmd.pairing, pairing);
}

TEST(NoteSeconds, ShortestWithAPointAndExponentsAtTheEnds) {
  struct Case {
    std::optional<double> value;
    const char* text;
  };
  // The cases bracket the switch to exponent form: 0.0001 stays plain while 0.00001 becomes 1e-5,
  // and 1e15 is written out while 1.5e16 is not. Whole numbers written out keep a ".0".
  const Case cases[] = {
      {12.0, "Some(12.0)"},
      {0.0001, "Some(0.0001)"},
      {0.00001, "Some(1e-5)"},
      {1.5e16, "Some(1.5e16)"},
      {1e15, "Some(1000000000000000.0)"},
      {0.0, "Some(0.0)"},
      {-0.5, "Some(-0.5)"},
      {10.5, "Some(10.5)"},
      {0.1, "Some(0.1)"},
      {-2.5e-7, "Some(-2.5e-7)"},
      {123.456, "Some(123.456)"},
      {std::nullopt, "None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(note_seconds(c.value), c.text);
  }
}

TEST(DeliveryNote, OneEntrySonyRun) {
  const auto m = manifest_of(one_entry_plan(), options());
  const auto& sony = profile::profile_for(profile::ProfileId::sony_music_atmos);
  // The whole text is compared, so a moved section or a lost blank line fails. The source version
  // comes from the profile and the digest from hex_a; the rest is literal.
  const std::string expected = fmt::format(
      "# Delivery note\n"
      "\n"
      "- Profile: `sony-music-atmos` v0.2\n"
      "- Ship: `1.0.15`\n"
      "- QC: `1.0.4` / Engine: `quelt-engine`\n"
      "- Status: `complete`\n"
      "\n"
      "- Profile source: `docs/platform-specs/sony-submission-guidelines.txt` ({})\n"
      "- Zip policy: `Allowed`\n"
      "\n"
      "## Advisory rules (not stated by the platform)\n"
      "- matched-to-stereo\n"
      "- dbmd-optional\n"
      "- track-no-zero-padded\n"
      "- non-zero-programme-start-expected\n"
      "\n"
      "## Files\n"
      "- `admbwf` (1234): `/out/A_B_Atmos/ADMBWF/01_T_ADMBWF.wav` (sha256: `{}`)\n",
      sony.source_version, hex_a);
  EXPECT_EQ(render_delivery_note(m), expected);
  // The note above was built from this same value and would follow a change in it, so its ending
  // is pinned here by itself.
  EXPECT_TRUE(sony.source_version.ends_with("(Wayback 2025-10-03 snapshot)"));
}

TEST(DeliveryNote, BlockedSectionNotesAndPairing) {
  plan::Plan plan = one_entry_plan(profile::ProfileId::dolby_generic);
  plan.blocked.push_back(plan::GateBlocked{.blocker = plan::QcFail{.fail_items = {"True peak"}},
                                           .profile = profile::ProfileId::dolby_generic});
  // Added last, so the note must end with this entry's line and its pairing line. The empty offset
  // tests the None form beside Some(10.5).
  plan.entries.push_back(plan::PlanEntry{
      .role = plan::EntryRole::damf_atmos,
      .source = "/d/x.atmos",
      .dest = "R/DAMF/x/y.atmos",
      .bytes = 20,
      .pairing = manifest::EntryPairing{
          .damf_match = "matched", .adm_start_secs = 10.5, .damf_offset_secs = std::nullopt}});
  ShipOptions allow = options(true);
  allow.allow_fail = true;
  const std::string note = render_delivery_note(manifest_of(plan, allow));
  const auto& dolby = profile::profile_for(profile::ProfileId::dolby_generic);
  // Built from the profile's own list, so the test checks placement and form rather than wording.
  std::string notes = "## Notes\n";
  for (const auto& line : dolby.notes)
    notes += fmt::format("- {}\n", line);
  EXPECT_NE(note.find("- Status: `blocked`\n"), std::string::npos);
  EXPECT_NE(note.find("\n\n" + notes + "\n"), std::string::npos) << note;
  EXPECT_NE(note.find("\n\n## Blocked\n- QC Fail: True peak under profile dolby-generic\n\n## "
                      "Files\n"),
            std::string::npos)
      << note;
  EXPECT_TRUE(
      note.ends_with(fmt::format("- `damf.atmos` (20): `/out/R/DAMF/x/y.atmos` (sha256: `{}`)\n"
                                 "  pairing: matched (adm_start=Some(10.5), damf_offset=None)\n",
                                 hex_a)))
      << note;
}

// Every scratch file is staged before the first one is promoted, so a failure while staging leaves
// the old files alone. The manifest is promoted last, so a new manifest implies that the sums and
// the note are in place.
TEST(WriteArtifacts, StagesAllThenPromotesTheManifestLast) {
  const test::TempDir temp;
  const auto sidecar = temp / "A_B_Atmos__ship";
  const auto m = manifest_of(one_entry_plan(), options());
  test::RecordingControl control;
  const auto outcome = write_artifacts(m, sidecar, control);
  ASSERT_TRUE(outcome.has_value()) << errors::display(outcome.error());
  const auto at = [&](const char* name) { return (sidecar / name).string(); };
  // The list must match exactly: an extra, absent or reordered question to the control fails the
  // test. The first line is for the sidecar folder itself, ahead of the files in it.
  EXPECT_EQ(control.lines(),
            (std::vector<std::string>{
                "before_scratch " + sidecar.string(), "before_scratch " + at("SHA256SUMS"),
                "before_scratch " + at("DELIVERY_NOTE.md"), "before_scratch " + at("manifest.json"),
                "before_promote " + at("SHA256SUMS"), "before_promote " + at("DELIVERY_NOTE.md"),
                "before_manifest " + at("manifest.json")}));
  EXPECT_EQ(outcome->manifest_path, sidecar / "manifest.json");
  EXPECT_EQ(read_text(outcome->manifest_path), *manifest::to_json(m));
  EXPECT_EQ(read_text(outcome->sha256sums_path), manifest::render_sha256sums(m, sidecar));
  EXPECT_EQ(read_text(outcome->delivery_note_path), render_delivery_note(m));
  EXPECT_EQ(outcome->manifest, m);
}

// Shows the state a late cancel leaves: the sums and the note are already promoted and stay new,
// while the manifest is still the old one. The two are not rolled back.
TEST(WriteArtifacts, AStopBeforeTheManifestLeavesTheOldOneAndNoScratch) {
  const test::TempDir temp;
  const auto sidecar = temp / "A_B_Atmos__ship";
  temp.write("A_B_Atmos__ship/manifest.json", "old manifest");
  temp.write("A_B_Atmos__ship/SHA256SUMS", "old sums");
  const auto m = manifest_of(one_entry_plan(), options());
  test::RecordingControl control(ShipStage::before_manifest, 1);
  const auto stopped = write_artifacts(m, sidecar, control);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(errors::display(stopped.error()), "cancelled by caller at stage before_manifest on " +
                                                  (sidecar / "manifest.json").string());
  EXPECT_EQ(read_text(sidecar / "manifest.json"), "old manifest");
  EXPECT_EQ(read_text(sidecar / "SHA256SUMS"), manifest::render_sha256sums(m, sidecar));
  EXPECT_EQ(read_text(sidecar / "DELIVERY_NOTE.md"), render_delivery_note(m));
  // There was no old note, so the two old names plus the new note make three; a fourth file would
  // be a leftover scratch file.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(sidecar))
    ++files;
  EXPECT_EQ(files, 3u);
}

TEST(WriteArtifacts, AManifestThatCannotBeWrittenTouchesNothing) {
  const test::TempDir temp;
  const auto sidecar = temp / "R__ship";
  auto m = manifest_of(one_entry_plan(), options());
  // The byte 0xFF cannot occur in UTF-8, so this manifest cannot be turned into JSON.
  m.entries[0].source_path = "/masters/bad\xFF.wav";
  test::RecordingControl control;
  const auto refused = write_artifacts(m, sidecar, control);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(errors::display(refused.error()),
            "io error on " + (sidecar / "manifest.json").string() +
                " (serde_json): path contains invalid UTF-8 characters");
  // The refusal has to come before any disk work: the sidecar folder was not even created and the
  // control was asked nothing.
  EXPECT_FALSE(std::filesystem::exists(sidecar));
  EXPECT_TRUE(control.seen.empty());
}

}  // namespace
}  // namespace quelt::ship::artifacts
