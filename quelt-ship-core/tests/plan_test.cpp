/*
 * Pins what build_plan decides from a list of analyses and a filled form: the gates that block,
 * the warnings, the entries to deliver and the evidence recorded with them. The helpers make an
 * analysis and a form that pass together, and each test then changes what it is about. Sources are
 * real files in a temporary folder, because the plan reads their size, time and header. Results
 * are flattened to strings, so one comparison checks content, order and repeats. The later tests
 * add DAMF sets beside generated masters and end with a profile record made up on the spot.
 */
#include "plan/plan.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "paths/paths.hpp"
#include "support/damf.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::ship::plan {
namespace {

using profile::ProfileId;
using Status = verdict::Status;

// The name matters as much as the status, since a profile reads a warning by the item's name:
// under Sony a warned "Stereo alignment" is a defect and a warned "Programme start" is expected.
verdict::CheckItem item(const char* name, Status status) {
  return verdict::CheckItem{
      .name = name, .status = status, .expected = "", .actual = "", .note = ""};
}

const verdict::CheckItem passing = item("Integrated loudness", Status::pass);

// The path is what ties an analysis to a source. The sample rate is simply stated here and not
// read from the file, so a test with a 96 kHz master has to pass that rate here as well. No
// overall verdict is set; it follows from the items.
analysis::Analysis analysis_of(const std::filesystem::path& path,
                               std::vector<verdict::CheckItem> items,
                               std::uint32_t sample_rate = 48000,
                               std::optional<sync::SyncReport> sync = std::nullopt) {
  analysis::Analysis a;
  a.probe.path = path.string();
  a.probe.sample_rate = sample_rate;
  a.report =
      verdict::CheckReport{.spec_id = "sony-music", .spec_name = "Sony Music", .items = items};
  a.sync = std::move(sync);
  return a;
}

// The result of normalise is dereferenced unchecked, so a value passed here must be one it
// accepts. Blank text is accepted; it turns up later as a missing required field.
fields::FieldPair field(ProfileId profile, std::string_view value) {
  return *fields::normalise(profile, value);
}

// Every field filled, as a complete form under any profile would be.
PlanInputs inputs_for(ProfileId profile, const std::filesystem::path& source) {
  // The acknowledgement is on by default, so a form without a stereo reference still passes the
  // stereo gate. Fields are normalised for the given profile; a test that replaces one should
  // normalise it for the same profile.
  return PlanInputs{
      .artist = field(profile, "MyArtist"),
      .product_title = field(profile, "MyAlbum"),
      .track_title = field(profile, "MySong"),
      .source = source,
      .product_number = std::nullopt,
      .mixer_initials = field(profile, "AB"),
      .studio_location = field(profile, "London"),
      .delivery_date = field(profile, "20240101"),
      .damf_dir = std::nullopt,
      .stereo_ref = std::nullopt,
      .resubmission = std::nullopt,
      .track_no = 1,
      .no_stereo_evidence_ack = true,
      .profile = profile,
  };
}

// Keeps the order of the gates and any repeats, since both are part of what the tests compare.
std::vector<std::string> kinds(const Plan& plan) {
  std::vector<std::string> out;
  for (const auto& gate : plan.blocked)
    out.emplace_back(kind_word(gate.blocker));
  return out;
}

std::vector<std::string> texts(const Plan& plan) {
  std::vector<std::string> out;
  for (const auto& gate : plan.blocked)
    out.push_back(gate_text(gate));
  return out;
}

// Puts the kind before the text, so a warning with the right words but the wrong kind still fails
// the comparison.
std::vector<std::string> warning_texts(const Plan& plan) {
  std::vector<std::string> out;
  for (const auto& w : plan.warnings)
    out.push_back(std::string(kind_word(w)) + " " + warning_text(w));
  return out;
}

TEST(PlanBuild, EarlyGatesStopThePlan) {
  const test::TempDir temp;
  const auto source = temp.write("dir/song.wav", "master bytes");
  // "Dir" and "dir" are one folder on a filesystem that ignores case. The plan must still tell the
  // two spellings apart, so it cannot match an analysis by asking whether both paths lead to the
  // same file.
  std::filesystem::create_directories(temp / "Dir");
  analysis::Analysis no_report = analysis_of(source, {});
  // An analysis without a report is not the same as no analysis: the reason given is the one for
  // an overall Skip.
  no_report.report.reset();
  struct Case {
    const char* name;
    std::filesystem::path source;
    std::vector<analysis::Analysis> analyses;
    const char* blocker;
  };
  // The first row has a passing analysis for a file that does not exist and still reports the
  // source as missing, so that gate comes before the search for evidence. The rows each expect
  // exactly one blocker, because these gates end the plan at once.
  const Case cases[] = {
      {"source missing though an analysis is cached",
       temp / "dir" / "gone.wav",
       {analysis_of(temp / "dir" / "gone.wav", {passing})},
       "source missing under profile sony-music-atmos"},
      {"no analysis",
       source,
       {},
       "no QC evidence (no analysis for this source) under profile "
       "sony-music-atmos"},
      {"letter case counts in the probe path",
       source,
       {analysis_of(temp / "Dir" / "song.wav", {passing})},
       "no QC evidence (no analysis for this source) under profile sony-music-atmos"},
      {"no check report",
       source,
       {no_report},
       "no QC evidence (overall Skip (no --spec or analyse failed)) under profile "
       "sony-music-atmos"},
      {"an overall Skip",
       source,
       {analysis_of(source, {item("Channel count", Status::skip)})},
       "no QC evidence (overall Skip (no --spec or analyse failed)) under profile "
       "sony-music-atmos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = build_plan(c.analyses, inputs_for(ProfileId::sony_music_atmos, c.source));
    EXPECT_EQ(texts(plan), std::vector<std::string>{c.blocker});
    // The parts that later steps would fill stay empty. The fingerprint and the acknowledgement
    // are recorded even so.
    EXPECT_TRUE(plan.root.empty());
    EXPECT_TRUE(plan.entries.empty());
    EXPECT_TRUE(plan.warnings.empty());
    EXPECT_TRUE(plan.fields_snapshot.empty());
    EXPECT_FALSE(plan.qc.has_value());
    EXPECT_FALSE(plan.stereo.has_value());
    EXPECT_EQ(plan.output, PlanOutput::blocked);
    EXPECT_TRUE(plan.fingerprint.has_value());
    EXPECT_TRUE(plan.overrides.no_stereo_evidence_ack);
  }
  // With neither file nor analysis, the missing source is what counts. Such a plan is resumable,
  // unlike the plans in the tests below, and its fingerprint is present but zero.
  const auto missing = build_plan({}, inputs_for(ProfileId::sony_music_atmos, temp / "gone"));
  EXPECT_TRUE(missing.is_resumable());
  EXPECT_EQ(missing.fingerprint, SourceFingerprint{});
}

TEST(PlanBuild, ProbePathIsComparedByComponents) {
  const test::TempDir temp;
  const auto source = temp.write("dir/song.wav", "master bytes");
  // The doubled and the trailing slash must not matter. Comparing strings would fail here, and so
  // would comparing std::filesystem paths directly, since a trailing slash adds an empty last
  // component.
  const auto analysis = analysis_of(temp.path().string() + "/dir//song.wav/", {passing});
  const auto plan = build_plan({analysis}, inputs_for(ProfileId::sony_music_atmos, source));
  // The message is evaluated only when the check fails, and then there is at least one gate for
  // front() to return.
  EXPECT_TRUE(plan.blocked.empty()) << texts(plan).front();
}

TEST(PlanBuild, GatesInOrder) {
  const test::TempDir temp;
  const auto source = temp.write("song.wav", "master bytes");
  const auto sync_of = [](double offset_ms, double correlation) {
    return sync::SyncReport{.offset_ms = offset_ms,
                            .peak_correlation = correlation,
                            .duration_delta_ms = 0,
                            .ref_path = "/refs/stereo.wav"};
  };
  // Defaults describe a 48 kHz source with no stereo reference and the acknowledgement given, so a
  // row names just what differs. Designated initialisers must follow the order of declaration; a
  // new member has to be placed with that in mind.
  struct Case {
    const char* name;
    ProfileId profile;
    std::vector<verdict::CheckItem> items;
    std::uint32_t sample_rate = 48000;
    std::optional<sync::SyncReport> sync{};
    std::optional<std::filesystem::path> stereo_ref{};
    bool ack = true;
    std::function<void(PlanInputs&)> edit{};
    std::vector<std::string> kinds{};
    std::vector<std::string> warnings{};
    // True when a failed check is the sole reason for the block. With another gate beside it,
    // allowing the failure would not free the plan.
    bool overridable = false;
  };
  const std::filesystem::path ref = "/refs/stereo.wav";
  // Limits are inclusive: 50.0 ms and 0.5 pass, while -50.1 ms fails because the size of the
  // offset counts and not its sign. Two warned defects give two blockers, as nothing merges them.
  // "Loudness range" has no reading under Sony, so its warning neither blocks nor shows among the
  // plan's warnings. An acknowledgement covers a missing reference but not a reference left
  // unmeasured. The artist "!" normalises to nothing, which leaves a required field empty and
  // makes the file name start with its separator.
  const Case cases[] = {
      {.name = "a clean pass", .profile = ProfileId::sony_music_atmos, .items = {passing}},
      {.name = "fail and a defect warning",
       .profile = ProfileId::sony_music_atmos,
       .items = {passing, item("True peak", Status::fail), item("Stereo alignment", Status::warn)},
       .kinds = {"qc_fail", "no_qc_evidence"},
       .warnings = {"defect Stereo alignment: defect under this profile"}},
      {.name = "two defect items push two blockers",
       .profile = ProfileId::sony_music_atmos,
       .items = {item("Stereo alignment", Status::warn), item("Stereo alignment", Status::warn)},
       .kinds = {"no_qc_evidence", "no_qc_evidence"},
       .warnings = {"defect Stereo alignment: defect under this profile",
                    "defect Stereo alignment: defect under this profile"}},
      {.name = "an expected warning and a raw one",
       .profile = ProfileId::sony_music_atmos,
       .items = {item("Programme start", Status::warn), item("Loudness range", Status::warn)},
       .warnings = {"expected_by_profile Programme start: expected under this profile"}},
      {.name = "only QC failures can be overridden",
       .profile = ProfileId::umg_atmos,
       .items = {item("True peak", Status::fail)},
       .kinds = {"qc_fail"},
       .overridable = true},
      {.name = "no stereo reference, not acknowledged",
       .profile = ProfileId::dolby_generic,
       .items = {passing},
       .ack = false,
       .kinds = {"no_stereo_evidence"}},
      {.name = "a reference without a measurement, acknowledged",
       .profile = ProfileId::sony_music_atmos,
       .items = {passing},
       .stereo_ref = ref,
       .kinds = {"no_stereo_evidence"}},
      {.name = "offset and correlation at their limits",
       .profile = ProfileId::sony_music_atmos,
       .items = {passing},
       .sync = sync_of(50.0, 0.5),
       .stereo_ref = ref},
      {.name = "offset past the limit",
       .profile = ProfileId::sony_music_atmos,
       .items = {passing},
       .sync = sync_of(-50.1, 0.9),
       .stereo_ref = ref,
       .kinds = {"stereo_out_of_tolerance"}},
      {.name = "correlation under 0.5",
       .profile = ProfileId::sony_music_atmos,
       .items = {passing},
       .sync = sync_of(0.0, 0.49),
       .stereo_ref = ref,
       .kinds = {"stereo_out_of_tolerance"}},
      {.name = "dolby allows no offset",
       .profile = ProfileId::dolby_generic,
       .items = {passing},
       .sync = sync_of(0.1, 0.9),
       .stereo_ref = ref,
       .kinds = {"stereo_out_of_tolerance"}},
      {.name = "NaN fails neither comparison",
       .profile = ProfileId::sony_music_atmos,
       .items = {passing},
       .sync = sync_of(std::nan(""), std::nan("")),
       .stereo_ref = ref},
      {.name = "distributor has no stereo gate",
       .profile = ProfileId::distributor_generic,
       .items = {passing},
       .sync = sync_of(500, 0.1),
       .stereo_ref = ref,
       .ack = false},
      {.name = "umg has no stereo gate",
       .profile = ProfileId::umg_archival,
       .items = {passing},
       .ack = false},
      {.name = "a blank field and an absent one",
       .profile = ProfileId::umg_atmos,
       .items = {passing},
       .edit =
           [](PlanInputs& in) {
             // Three blanks are a present field without text, and the next line removes a field
             // altogether. Both give the same kind of gate, one for each field.
             in.product_title = field(ProfileId::umg_atmos, "   ");
             in.studio_location.reset();
           },
       .kinds = {"missing_required_field", "missing_required_field"}},
      {.name = "sony at 48 kHz without DAMF",
       .profile = ProfileId::sony_music_atmos,
       .items = {passing}},
      {.name = "sony at 96 kHz without DAMF",
       .profile = ProfileId::sony_music_atmos,
       .items = {passing},
       .sample_rate = 96000,
       .kinds = {"damf_missing"}},
      {.name = "dolby at 96 kHz without DAMF",
       .profile = ProfileId::dolby_generic,
       .items = {passing},
       .sample_rate = 96000},
      {.name = "a UMG name beginning with an underscore",
       .profile = ProfileId::umg_atmos,
       .items = {passing},
       .edit = [](PlanInputs& in) { in.artist = field(ProfileId::umg_atmos, "!"); },
       .kinds = {"missing_required_field", "naming_violation"}},
      {.name = "every gate in its order",
       .profile = ProfileId::sony_music_atmos,
       .items = {item("True peak", Status::fail), item("Stereo alignment", Status::warn)},
       .sample_rate = 96000,
       .sync = sync_of(80, 0.9),
       .stereo_ref = ref,
       .edit = [](PlanInputs& in) { in.track_title = field(ProfileId::sony_music_atmos, ""); },
       .kinds = {"qc_fail", "no_qc_evidence", "stereo_out_of_tolerance", "missing_required_field",
                 "damf_missing"},
       .warnings = {"defect Stereo alignment: defect under this profile"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inputs = inputs_for(c.profile, source);
    inputs.stereo_ref = c.stereo_ref;
    inputs.no_stereo_evidence_ack = c.ack;
    // Runs last, so an edit can override whatever the row's other members have set.
    if (c.edit) c.edit(inputs);
    const auto plan = build_plan({analysis_of(source, c.items, c.sample_rate, c.sync)}, inputs);
    EXPECT_EQ(kinds(plan), c.kinds);
    EXPECT_EQ(warning_texts(plan), c.warnings);
    EXPECT_EQ(plan.output, c.kinds.empty() ? PlanOutput::ready : PlanOutput::blocked);
    EXPECT_EQ(plan.overridable_by_allow_fail(), c.overridable);
    EXPECT_FALSE(plan.is_resumable());
    // A measurement is recorded whenever there is one, even under the distributor profile, which
    // does not judge it.
    EXPECT_EQ(plan.stereo.has_value(), c.sync.has_value());
    // These are assertions because the lines after them index into the lists. The snapshot keeps a
    // field as it was given, blank or not.
    ASSERT_EQ(plan.fields_snapshot.size(), 3u);
    EXPECT_EQ(plan.fields_snapshot[0], inputs.artist);
    EXPECT_EQ(plan.fields_snapshot[2], inputs.track_title);
    // Unlike the early gates, these leave the master's entry in place, so a blocked plan still
    // shows what it would deliver.
    ASSERT_EQ(plan.entries.size(), 1u);
    EXPECT_EQ(plan.entries[0].role, EntryRole::admbwf);
    // "master bytes" is 12 characters long.
    EXPECT_EQ(plan.entries[0].bytes, 12u);
  }
}

// Every profile names the master .wav: a Wave64 master is blocked in every plan, whatever else
// holds, and no allowance lets it through. The header decides, not the extension.
TEST(PlanBuild, Wave64MasterIsBlocked) {
  const test::TempDir temp;
  const test::Fmt fmt = test::fmt_plain(1, 2, 48000, 24);
  // Two channels of 24 bits take 6 bytes a frame, so this is four frames of silence; the same 4 is
  // passed to wave_in_form.
  const test::Bytes samples(6 * 4, 0);
  struct Case {
    const char* form;
    std::vector<verdict::CheckItem> items;
    std::vector<std::string> kinds;
    bool overridable;
  };
  // The Wave64 gate comes ahead of qc_fail. The last two rows differ in the container alone: the
  // same failed check can be overridden in a RIFF file and not in a W64 one.
  const Case cases[] = {
      {"RIFF", {passing}, {}, false},
      {"RF64", {passing}, {}, false},
      {"BW64", {passing}, {}, false},
      {"W64", {passing}, {"source_wave64"}, false},
      {"W64", {item("True peak", Status::fail)}, {"source_wave64", "qc_fail"}, false},
      {"RIFF", {item("True peak", Status::fail)}, {"qc_fail"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    // Each row overwrites the same song.wav, so the name tells nothing about the form and the plan
    // has to read the header again.
    const auto source =
        test::wave_in_form(c.form, {{.id = "fmt ", .payload = fmt.payload()}}, samples, 4)
            .write(temp / "song.wav");
    // One profile with a stereo gate and one without, to show that the container rule does not
    // depend on the profile's other rules.
    for (const auto profile : {ProfileId::sony_music_atmos, ProfileId::distributor_generic}) {
      const auto plan = build_plan({analysis_of(source, c.items)}, inputs_for(profile, source));
      EXPECT_EQ(kinds(plan), c.kinds);
      EXPECT_EQ(plan.overridable_by_allow_fail(), c.overridable);
      EXPECT_FALSE(plan.is_resumable());
      EXPECT_EQ(plan.output, c.kinds.empty() ? PlanOutput::ready : PlanOutput::blocked);
    }
  }
}

TEST(PlanBuild, EvidenceEntryAndFingerprint) {
  const test::TempDir temp;
  const auto source = temp.write("song.wav", "master bytes");
  // utimes takes the access time first and the modification time second. The two differ so that
  // reading the wrong one shows, and the half second must be dropped: 1700000123.5 becomes
  // 1700000123.
  const timeval times[2] = {{.tv_sec = 1700000000, .tv_usec = 0},
                            {.tv_sec = 1700000123, .tv_usec = 500000}};
  ASSERT_EQ(::utimes(source.c_str(), times), 0);
  auto inputs = inputs_for(ProfileId::sony_music_atmos, source);
  // Normalising joins the words and raises the first letter, which gives the "Abc123" in the root
  // below.
  inputs.product_number = field(ProfileId::sony_music_atmos, "abc 123");
  inputs.track_no = 3;
  inputs.resubmission = 2;
  inputs.stereo_ref = "/refs/stereo.wav";
  // The failed "True peak" blocks this plan, yet the entry and its evidence are filled in. That
  // lets one plan check passed, warned and failed items together.
  const auto plan = build_plan(
      {analysis_of(source,
                   {item("Stereo alignment", Status::pass), item("Programme start", Status::warn),
                    item("Loudness range", Status::warn), item("True peak", Status::fail)},
                   48000,
                   sync::SyncReport{.offset_ms = 1.5,
                                    .peak_correlation = 0.75,
                                    .duration_delta_ms = 0,
                                    .ref_path = "/refs/stereo.wav"})},
      inputs);
  EXPECT_EQ(plan.fingerprint, (SourceFingerprint{.bytes = 12, .mtime_secs = 1700000123}));
  EXPECT_EQ(plan.root, "MyArtist_MyAlbum_Abc123_Atmos");
  ASSERT_EQ(plan.entries.size(), 1u);
  EXPECT_EQ(plan.entries[0],
            (PlanEntry{.role = EntryRole::admbwf,
                       .source = source,
                       .dest = "MyArtist_MyAlbum_Abc123_Atmos/ADMBWF/03_MySong_ADMBWF_v2.wav",
                       .bytes = 12}));
  // Passed items are left out. A raw warning is kept here with its reading, although the plan's
  // own warnings leave it out, so the record holds more than the user is shown.
  const manifest::EntryQc want_qc{
      .spec_id = "sony-music",
      .overall = "Fail",
      .fail_items = {"True peak"},
      .warn_items = {{"Programme start", "expected-by-profile"}, {"Loudness range", "raw"}}};
  EXPECT_EQ(plan.qc, want_qc);
  EXPECT_EQ(plan.stereo,
            (manifest::EntryStereo{
                .offset_ms = 1.5, .peak_correlation = 0.75, .ref_path = "/refs/stereo.wav"}));
  // Planning records just the acknowledgement; the other two overrides stay at their empty values.
  EXPECT_EQ(plan.overrides,
            (manifest::OverridesRecord{
                .allow_fail = false, .resumed_from = {}, .no_stereo_evidence_ack = true}));
}

TEST(PlanBuild, HostileFieldsStayInsideTheRoot) {
  const test::TempDir temp;
  const auto source = temp.write("song.wav", "master bytes");
  // The length is given because the text holds a NUL: built from the literal alone, the view would
  // end after "../../etc/", at 10 characters instead of 20.
  const std::string_view hostile("../../etc/\0passwd\\..", 20);
  // Walks the profile table itself, so a record added there is tested without a change here.
  for (const auto& record : profile::profiles()) {
    SCOPED_TRACE(profile::id_text(record.id));
    auto inputs = inputs_for(record.id, source);
    for (auto* pair : {&inputs.artist, &inputs.product_title, &inputs.track_title})
      *pair = field(record.id, hostile);
    inputs.product_number = field(record.id, hostile);
    // Pasted in raw, a lone slash would split a name into two folders, and ".." on the next line
    // could become a step upwards.
    inputs.mixer_initials = field(record.id, "/");
    inputs.studio_location = field(record.id, "..");
    const auto plan = build_plan({analysis_of(source, {passing})}, inputs);
    ASSERT_EQ(plan.entries.size(), 1u);
    const auto& dest = plan.entries[0].dest;
    EXPECT_TRUE(paths::strip_prefix(dest, plan.root).has_value());
    // The prefix check is not enough by itself: "root/../x" begins with the root and still leaves
    // it.
    for (const auto& part : dest) {
      EXPECT_NE(part, "..");
      EXPECT_NE(part, ".");
    }
    // System calls end a path at the first NUL, so one left in would name a different file from
    // the one planned.
    EXPECT_EQ(dest.native().find('\0'), std::string::npos);
    EXPECT_FALSE(dest.is_absolute());
    // A slash that survived from a field would add a level without showing up as "..", so the
    // depth is bounded too.
    const auto depth = std::distance(dest.begin(), dest.end());
    EXPECT_LE(depth, 4);  // DolbyAtmos/A-P/ADMBWF/name is the deepest layout
  }
}

TEST(PlanBlockerText, FixedTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Blocker blocker;
    const char* kind;
    const char* text;
  };
  // Numbers are rounded to fixed places: 12.34 ms gives 12.3, a correlation of 0.4 gives 0.40, and
  // seconds have five decimals. Values that are not finite are spelled NaN, inf and -inf, with the
  // unit straight after, hence "infs" and "NaNs". Nothing ties this table to the list of blocker
  // types, so a new type needs a row of its own.
  const Case cases[] = {
      {NoQcEvidence{.why = std::string(why_defect)}, "no_qc_evidence",
       "no QC evidence (warn-interpreted-as-defect)"},
      {NoStereoEvidence{}, "no_stereo_evidence", "no stereo evidence"},
      {QcFail{.fail_items = {"True peak", "Bit depth"}}, "qc_fail",
       "QC Fail: True peak, Bit depth"},
      {StereoOutOfTolerance{.offset_ms = 12.34, .peak_correlation = 0.4}, "stereo_out_of_tolerance",
       "stereo out of tolerance: offset=12.3 ms correlation=0.40"},
      {StereoOutOfTolerance{.offset_ms = nan, .peak_correlation = -inf}, "stereo_out_of_tolerance",
       "stereo out of tolerance: offset=NaN ms correlation=-inf"},
      {DamfMismatch{.adm_start_secs = 10.5, .damf_offset_secs = 10.6}, "damf_mismatch",
       "DAMF mismatch: adm_start=10.50000s damf_offset=10.60000s"},
      {DamfMismatch{.adm_start_secs = inf, .damf_offset_secs = nan}, "damf_mismatch",
       "DAMF mismatch: adm_start=infs damf_offset=NaNs"},
      {DamfUnreadable{.why = std::string(why_no_offset)}, "damf_unreadable",
       "DAMF unreadable (damf file missing offset:)"},
      {DamfMissing{}, "damf_missing", "DAMF missing (required by profile)"},
      {DamfAmbiguous{.count = 2}, "damf_ambiguous",
       "DAMF ambiguous: 2 .atmos files match this ADM by offset; supply a folder with exactly one"},
      {SourceChanged{}, "source_changed", "source changed between plan and ship"},
      {SourceMissing{}, "source_missing", "source missing"},
      {MissingRequiredField{.field = profile::ProfileField::product_title},
       "missing_required_field", "required field missing for this profile: --product-title"},
      {NamingViolation{.name = "_A_01_T_AtmosMix__.wav",
                       .rule = std::string(naming::rule_leading_underscore)},
       "naming_violation",
       "name \"_A_01_T_AtmosMix__.wav\" violates the profile naming rule: file name must not "
       "begin with an underscore"},
      {SourceWave64{}, "source_wave64",
       "source is a Wave64 file (save the master as WAV/BWF first)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kind_word(c.blocker), c.kind);
    EXPECT_EQ(blocker_text(c.blocker), c.text);
  }
  // gate_text is the blocker's text with the profile's id added, the form the plan tests compare.
  EXPECT_EQ(gate_text({.blocker = SourceMissing{}, .profile = ProfileId::umg_archival}),
            "source missing under profile umg-archival");
  EXPECT_EQ(output_word(PlanOutput::dry_run_only), "dry_run_only");
  EXPECT_EQ(role_word(EntryRole::damf_atmos_dbmd), "damf.atmos.dbmd");
}

TEST(PlanFingerprint, MissingFileIsZero) {
  const test::TempDir temp;
  EXPECT_EQ(source_fingerprint(temp / "absent"), SourceFingerprint{});
  const auto file = temp.write("f", "abc");
  // A time before 1970 is recorded as 0 and not as -100. The size of 3 still tells this file from
  // a missing one, whose fingerprint is zero throughout.
  const timeval before_epoch[2] = {{.tv_sec = -100, .tv_usec = 0}, {.tv_sec = -100, .tv_usec = 0}};
  ASSERT_EQ(::utimes(file.c_str(), before_epoch), 0);
  EXPECT_EQ(source_fingerprint(file), (SourceFingerprint{.bytes = 3, .mtime_secs = 0}));
}

// ---- DAMF sets beside generated ADM masters ----

struct DamfFixture {
  // Declared first because the two paths below are built from it, and members are initialised in
  // order of declaration. The folder also lives as long as the fixture.
  test::TempDir temp;
  std::filesystem::path master;
  std::filesystem::path damf;

  // The start is written into the generated master; without a value the master has no readable
  // programme start. The damf folder begins empty, and the test fills it before it calls plan().
  explicit DamfFixture(std::optional<std::string> start = "00:00:10.50000",
                       std::uint32_t sample_rate = 48000)
      : master(temp.write("Song.wav", test::adm_master(std::move(start), sample_rate))),
        damf(temp / "damf") {
    std::filesystem::create_directories(damf);
  }

  // The rate here is the one the analysis reports and is separate from the one given to the
  // constructor, so a 96 kHz test passes it twice. Each call plans afresh, so files added between
  // two calls are seen.
  Plan plan(ProfileId profile = ProfileId::sony_music_atmos,
            std::uint32_t sample_rate = 48000) const {
    auto inputs = inputs_for(profile, master);
    inputs.damf_dir = damf;
    return build_plan({analysis_of(master, {passing}, sample_rate)}, inputs);
  }
};

std::vector<std::string> dests(const Plan& plan) {
  std::vector<std::string> out;
  for (const auto& e : plan.entries)
    out.push_back(std::string(role_word(e.role)) + " " + e.dest.string());
  return out;
}

TEST(PlanDamf, MatchedSetGivesFourEntriesInOrder) {
  const DamfFixture f;
  const auto atmos = test::write_damf_set(f.damf, "Song");
  const auto plan = f.plan();
  EXPECT_TRUE(plan.blocked.empty()) << texts(plan).front();
  EXPECT_TRUE(plan.warnings.empty());
  const std::string d = "MyArtist_MyAlbum_Atmos/DAMF/01_MySong/";
  // The .atmos text comes after the files that belong with it. Only the .dbmd file has a role of
  // its own; the other three share one.
  EXPECT_EQ(dests(plan), (std::vector<std::string>{
                             "admbwf MyArtist_MyAlbum_Atmos/ADMBWF/01_MySong_ADMBWF.wav",
                             "damf.atmos " + d + "01_MySong.atmos.audio",
                             "damf.atmos " + d + "01_MySong.atmos.metadata",
                             "damf.atmos.dbmd " + d + "01_MySong.atmos.dbmd",
                             "damf.atmos " + d + "01_MySong.atmos",
                         }));
  // Entries hold the resolved path, which differs from the one written if the temporary folder is
  // itself reached through a link.
  const auto canonical = std::filesystem::canonical(atmos);
  const auto& master_text = plan.entries[4];
  EXPECT_EQ(master_text.source, canonical);
  EXPECT_EQ(master_text.bytes, std::filesystem::file_size(atmos));
  // Just the audio and metadata files count as siblings, being the two that the .atmos text points
  // at. The .dbmd file is delivered but not listed.
  EXPECT_EQ(master_text.sibling_dests,
            (std::vector<std::filesystem::path>{plan.entries[1].dest, plan.entries[2].dest}));
  // Delivery renames the set from "Song" to "01_MySong", so the names inside the .atmos text have
  // to change with it, or they would point at files that are not there. Each pair holds the old
  // name and the new one.
  EXPECT_EQ(
      master_text.rewrite,
      (damf::AtmosPointerRewrite{.metadata = {"Song.atmos.metadata", "01_MySong.atmos.metadata"},
                                 .audio = {"Song.atmos.audio", "01_MySong.atmos.audio"}}));
  // Starts at 1 because entry 0 is the ADM master, which carries no pairing. The start
  // 00:00:10.50000 and the set's offset both come to 10.5 seconds.
  for (std::size_t i = 1; i < plan.entries.size(); ++i) {
    EXPECT_EQ(plan.entries[i].pairing,
              (manifest::EntryPairing{
                  .damf_match = "matched", .adm_start_secs = 10.5, .damf_offset_secs = 10.5}));
    if (i < 4) {
      EXPECT_TRUE(plan.entries[i].sibling_dests.empty());
      EXPECT_FALSE(plan.entries[i].rewrite.has_value());
    }
  }
  EXPECT_FALSE(plan.entries[0].pairing.has_value());

  const auto dolby = f.plan(ProfileId::dolby_generic);
  EXPECT_EQ(dolby.entries.back().dest,
            "DolbyAtmos/MyArtist-MyAlbum/DAMF/01_MySong/01_MySong.atmos");
}

TEST(PlanDamf, PairingOutcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> master_start;
    // Fills the empty folder before the plan is built. It returns nothing, which the ASSERT_EQ in
    // the FIFO row requires.
    std::function<void(const std::filesystem::path& damf)> make;
    std::vector<std::string> blockers;
    std::vector<std::string> warnings;
    // Counts the DAMF files alone; the master's own entry is added in the check.
    std::size_t damf_entries;
  };
  const std::string stem_warning =
      "rule DAMF package: damf stem differs from source stem (offset matched; verify it is the "
      "same session)";
  // Pairing goes by offset. One sample at 48 kHz lasts about 0.0000208 s, so 10.50002 against 10.5
  // is just close enough, while 10.6 is not. A different stem brings a warning and no block.
  // Opening a FIFO to read waits for a writer, so a plan that did not check the file type first
  // would hang in that row.
  const Case cases[] = {
      {"another stem, same session",
       "00:00:10.50000",
       [](const auto& d) { test::write_damf_set(d, "Take2"); },
       {},
       {stem_warning},
       4},
      {"another frame rate pairs by its offset alone",
       "00:00:10.50000",
       [](const auto& d) {
         // Written by hand without a .dbmd file: three entries and no warning. The row without
         // metadata also has three entries but does warn, because the .atmos text points at that
         // file.
         std::ofstream(d / "Song.atmos") << test::atmos_text("Song", "10.5", "25");
         std::ofstream(d / "Song.atmos.audio") << "a";
         std::ofstream(d / "Song.atmos.metadata") << "m";
       },
       {},
       {},
       3},
      {"within one 48 kHz sample",
       "00:00:10.50000",
       [](const auto& d) { test::write_damf_set(d, "Song", {.offset = "10.50002"}); },
       {},
       {},
       4},
      {"a mismatching start",
       "00:00:10.50000",
       [](const auto& d) { test::write_damf_set(d, "Song", {.offset = "10.6"}); },
       {"DAMF mismatch: adm_start=10.50000s damf_offset=10.60000s under profile "
        "sony-music-atmos"},
       {},
       0},
      {"no offset line",
       "00:00:10.50000",
       [](const auto& d) { test::write_damf_set(d, "Song", {.offset = nullptr}); },
       {"DAMF unreadable (damf file missing offset:) under profile sony-music-atmos"},
       {},
       0},
      {"a master without a programme start",
       std::nullopt,
       [](const auto& d) { test::write_damf_set(d, "Song"); },
       {"DAMF unreadable (adm audioProgramme start unreadable) under profile sony-music-atmos"},
       {},
       0},
      {"a FIFO named like a master text is unreadable, not waited on",
       "00:00:10.50000",
       [](const auto& d) { ASSERT_EQ(::mkfifo((d / "Song.atmos").c_str(), 0600), 0); },
       {"DAMF unreadable (damf file unreadable) under profile sony-music-atmos"},
       {},
       0},
      {"two matching sets are ambiguous",
       "00:00:10.50000",
       [](const auto& d) {
         // The second set lies in a sub-folder, so the search goes down into it. Both sets share a
         // stem and an offset, which leaves nothing to choose by, and neither is planned.
         test::write_damf_set(d, "Song");
         test::write_damf_set(d / "sub", "Song");
       },
       {"DAMF ambiguous: 2 .atmos files match this ADM by offset; supply a folder with exactly "
        "one under profile sony-music-atmos"},
       {},
       0},
      {"one matching, one mismatching",
       "00:00:10.50000",
       [](const auto& d) {
         // The mismatching set blocks the plan, but the matching one is still planned, hence four
         // entries beside a blocker.
         test::write_damf_set(d, "Song");
         test::write_damf_set(d / "old", "Song", {.offset = "3"});
       },
       {"DAMF mismatch: adm_start=10.50000s damf_offset=3.00000s under profile "
        "sony-music-atmos"},
       {},
       4},
      {"a missing sibling is planned around, with a warning",
       "00:00:10.50000",
       [](const auto& d) { test::write_damf_set(d, "Song", {.metadata = false}); },
       {},
       {"rule DAMF package: damf_sibling_missing: Song.atmos.metadata is not beside {d}/"
        "Song.atmos; the delivered .atmos would point at a missing file"},
       3},
      {"a link cycle in the folder",
       "00:00:10.50000",
       [](const auto& d) {
         // The link leads back to its own folder. A search that followed it blindly would not end,
         // or would find the same set again and call it ambiguous; four entries show that it was
         // found once.
         test::write_damf_set(d, "Song");
         std::filesystem::create_symlink(d, d / "loop");
       },
       {},
       {},
       4},
      {"an empty folder at 48 kHz", "00:00:10.50000", [](const auto&) {}, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DamfFixture f(c.master_start);
    c.make(f.damf);
    const auto plan = f.plan();
    EXPECT_EQ(texts(plan), c.blockers);
    std::vector<std::string> want_warnings;
    // Takes a copy, since "{d}" is replaced by the folder's resolved path, which is not known
    // until the test runs.
    for (auto w : c.warnings) {
      if (const auto at = w.find("{d}"); at != std::string::npos)
        w.replace(at, 3, std::filesystem::canonical(f.damf).string());
      want_warnings.push_back(w);
    }
    EXPECT_EQ(warning_texts(plan), want_warnings);
    // The master is planned in every row, whatever becomes of its DAMF set.
    EXPECT_EQ(plan.entries.size(), 1 + c.damf_entries);
  }
}

TEST(PlanDamf, MissingOrNotShippedByProfile) {
  const DamfFixture f("00:00:10.50000", 96000);
  // The folder is given but still empty. At 96 kHz that blocks Sony and not Dolby, and the empty
  // folder at 48 kHz in the test above blocks nothing.
  EXPECT_EQ(kinds(f.plan(ProfileId::sony_music_atmos, 96000)),
            std::vector<std::string>{"damf_missing"});
  EXPECT_TRUE(f.plan(ProfileId::dolby_generic, 96000).blocked.empty());

  // From here a complete set is present, so the profiles below leave it out by their own rule and
  // not for want of files. That is a warning and no block.
  test::write_damf_set(f.damf, "Song");
  struct Case {
    ProfileId profile;
    const char* warning;
  };
  const Case cases[] = {
      {ProfileId::umg_atmos,
       "rule DAMF package: profile states no DAMF placement (UMG §2.2 forbids sub-folders); DAMF "
       "not shipped"},
      {ProfileId::umg_archival,
       "rule DAMF package: profile states no DAMF placement (UMG §2.2 forbids sub-folders); DAMF "
       "not shipped"},
      {ProfileId::distributor_generic,
       "rule DAMF package: profile states no DAMF placement; DAMF not shipped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(profile::id_text(c.profile));
    const auto plan = f.plan(c.profile, 96000);
    EXPECT_TRUE(plan.blocked.empty());
    EXPECT_EQ(warning_texts(plan), std::vector<std::string>{c.warning});
    EXPECT_EQ(plan.entries.size(), 1u);
  }
}

TEST(PlanDamf, LinkedMasterTextIsResolvedToItsTarget) {
  const DamfFixture f;
  // The real set lies outside the damf folder and has another stem; the folder holds nothing but a
  // link named after the master.
  const auto target = test::write_damf_set(f.temp / "session", "Take7");
  std::filesystem::create_symlink(target, f.damf / "Song.atmos");
  const auto plan = f.plan();
  // Five entries mean that the siblings were found beside the link's target, as none lie beside
  // the link. It is an assertion because the lines below read the last entry and its rewrite.
  ASSERT_EQ(plan.entries.size(), 5u);
  EXPECT_EQ(plan.entries.back().source, std::filesystem::canonical(target));
  EXPECT_EQ(plan.entries.back().rewrite->audio.from, "Take7.atmos.audio");
  EXPECT_EQ(warning_texts(plan).size(), 1u);  // the stem differs from the master's
}

// A sixth profile is one record: a made-up row, given in place of the table's, is read field by
// field, though it carries the id of a profile without a stereo gate or DAMF.
TEST(PlanProfileRow, EveryRuleComesFromTheRecord) {
  const DamfFixture f;
  test::write_damf_set(f.damf, "Song");
  // Both lists are declared before the row that uses them, so they outlive it.
  const std::array<profile::WarnReading, 1> readings = {
      {{"Loudness range", profile::WarnInterpretation::expected_by_profile}}};
  const std::array<profile::ProfileField, 1> required = {profile::ProfileField::delivery_date};
  profile::Profile row = profile::profile_for(ProfileId::distributor_generic);
  // The bracketed part goes as a whole when its field is absent. With no product number the root
  // becomes "Immersive/MyArtist_London", without a stray underscore.
  row.root_pattern = "Immersive/{artist}[_{product_number}]_{studio_location}";
  row.warn_interpretations = readings;
  row.required_fields = required;
  // "01_MySong_ADMBWF.wav" is 20 characters long, one over this limit, so the name breaks the
  // rule.
  row.naming = profile::NamingRules{.max_len = 19, .description = {}};
  // Flat puts the master straight into the root, without the ADMBWF folder seen under Sony.
  row.folder_layout = profile::FolderLayout::flat;
  row.stereo_evidence_required = true;
  // Tighter than Sony's limits: the 6.0 ms measured below fails here and would pass there, while
  // the correlation of 0.95 meets the 0.9.
  row.stereo_tolerance = {.max_offset_ms = 5.0, .min_peak_correlation = 0.9};
  // The 48000 Hz source lies above this threshold, so a DAMF set is required, and it goes into a
  // folder named by the record.
  row.damf = {.folder = "Objects", .required_from_hz = 44100, .not_placed_note = {}};

  auto inputs = inputs_for(ProfileId::distributor_generic, f.master);
  // The one field this record requires; the rest of the form stays filled and cannot cause the
  // gate.
  inputs.delivery_date.reset();
  inputs.stereo_ref = "/refs/stereo.wav";
  inputs.damf_dir = f.damf;
  const auto analysis = analysis_of(
      f.master, {passing, item("Loudness range", Status::warn)}, 48000,
      sync::SyncReport{.offset_ms = 6.0, .peak_correlation = 0.95, .ref_path = "/refs/x.wav"});
  // The record passed here is used in place of the table's entry for the same id. Had the table
  // been read, neither the stereo gate nor the naming limit would apply.
  const auto plan = build_plan({analysis}, inputs, row);
  EXPECT_EQ(plan.profile, ProfileId::distributor_generic);
  EXPECT_EQ(kinds(plan), (std::vector<std::string>{"stereo_out_of_tolerance",
                                                   "missing_required_field", "naming_violation"}));
  EXPECT_EQ(warning_texts(plan), std::vector<std::string>{"expected_by_profile Loudness range: "
                                                          "expected under this profile"});
  ASSERT_EQ(plan.entries.size(), 5u);
  EXPECT_EQ(plan.entries.front().dest, "Immersive/MyArtist_London/01_MySong_ADMBWF.wav");
  EXPECT_EQ(plan.entries.back().dest,
            "Immersive/MyArtist_London/Objects/01_MySong/01_MySong.atmos");

  // Without the folder one gate is added, and its place is pinned: after the missing field and
  // before the naming rule.
  inputs.damf_dir.reset();
  EXPECT_EQ(kinds(build_plan({analysis}, inputs, row)),
            (std::vector<std::string>{"stereo_out_of_tolerance", "missing_required_field",
                                      "damf_missing", "naming_violation"}));
  inputs.damf_dir = f.damf;
  // With no folder name the record has no place for a set. The one supplied is then left out, and
  // the record's own note is given as the last warning.
  row.damf = {.folder = {}, .required_from_hz = std::nullopt, .not_placed_note = "not here"};
  EXPECT_EQ(warning_texts(build_plan({analysis}, inputs, row)).back(),
            "rule DAMF package: not here");
}

}  // namespace
}  // namespace quelt::ship::plan
