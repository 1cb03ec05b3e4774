/*
 * Checks the rows that `run` builds from a spec, a probed file and its optional measurements, down
 * to the exact text of each compared field. The table tests go through expect_row: each case
 * starts from a copy of the spec, the adm_master probe and no measurements, its setup changes what
 * the case is about, the whole check runs, and the one row found by name is compared. Separate
 * tests fix the order of the rows, the choice between rule families and the small text helpers.
 * The probes are filled in by hand, so a case can describe a file that does not exist. The
 * timecode tests also write a small master into a temporary folder, because that row reads the
 * file at the probe's path.
 */
#include "check/check.hpp"

#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_iamf/check_iamf.hpp"
#include "netflix/netflix.hpp"
#include "support/axml.hpp"
#include "support/dbmd.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::verdict {
// Failures show the row's texts (defined once for this test executable, in verdict_test.cpp).
void PrintTo(const CheckItem& item, std::ostream* os);
}  // namespace quelt::verdict

namespace quelt::check {
namespace {

using verdict::CheckItem;
using verdict::CheckReport;
using verdict::Status;

// Negated, this is the level of a track that holds nothing but zeros, as silent_tracks writes it.
constexpr double inf = std::numeric_limits<double>::infinity();
// Goes into the checks as an input. The expected side is written as text such as "NaN" or as a
// status, because a NaN does not compare equal to itself.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
// The check engine.

const spec::Spec& catalogue_spec(std::string_view id) {
  const spec::Spec* spec = spec::by_id(id);
  // A misspelled id throws, which GoogleTest reports as a failure of that test, instead of
  // reaching the dereference below with a null pointer. The reference returned is to the
  // catalogue's own entry, so a test that wants another rule copies the spec first.
  if (spec == nullptr) throw std::runtime_error("no spec " + std::string(id));
  return *spec;
}

// A 7.1.2 bed (tracks 1 to 10) and ten objects (tracks 11 to 20) at 48 kHz, 24-bit, with
// everything the rows read looking right.
probe::QcProbe adm_master() {
  // The path leads nowhere on purpose: a row that opens the file finds no ADM there, which is what
  // the "not an ADM BWF" timecode cases rest on. The size agrees with the other fields: 60 s ×
  // 48000 frames × 3 bytes × 20 channels = 172 800 000 bytes.
  probe::QcProbe p{.path = "/nonexistent/quelt/master.wav",
                   .format = "WAV PCM 24-bit",
                   .container = probe::ProbeContainer::wav,
                   .channels = 20,
                   .sample_rate = 48000,
                   .bits_per_sample = 24,
                   .duration_secs = 60.0,
                   .file_bytes = 172'800'000,
                   .has_chna = true,
                   .has_axml = true,
                   .has_dbmd = true};
  // Tests reach into this order by index. beds[3] is the LFE, beds[4] is relabelled to make a
  // second LFE, and beds[8], which is track 9, is relabelled as a height channel. Moving a label
  // breaks those cases.
  const char* labels[] = {"RC_L",   "RC_R",   "RC_C",   "RC_LFE", "RC_Lss",
                          "RC_Rss", "RC_Lrs", "RC_Rrs", "RC_Ltm", "RC_Rtm"};
  // One counter runs on through both loops and starts at 1. Per-channel statistics are therefore
  // read at track - 1, and a track of 0 is free to stand for an object without a channel.
  std::uint32_t track = 1;
  for (const char* label : labels)
    p.beds.push_back(probe::BedInfo{.track_index = track++, .label = label});
  for (int i = 0; i < 10; ++i)
    p.objects.push_back(probe::ObjectInfo{.track_index = track++, .name = "Obj"});
  p.programme_start = "00:00:00.00000";
  // Eight blocks in three modes, so neither the "all Off" nor the "all Mid" case applies and the
  // row passes. `far` keeps its default and shows as the last figure of 2/5/1/0.
  p.binaural_modes = probe::BinauralSummary{.off = 2, .near = 5, .mid = 1};
  p.binaural_source = probe::BinauralSource::axml;
  return p;
}

// The other inputs of `run`, nothing measured.
struct Inputs {
  // An empty optional means that the measurement was not made. The rows that need it are still
  // listed, as skips reading "not measured" or "not analyzed".
  std::optional<loudness::LoudnessReport> loudness{};
  AuthInput auth = AuthNotRequested{};
  std::optional<lfe::LfeReport> lfe{};
  std::optional<channel_stats::ChannelStats> stats{};
  // Owns its text, since check_with hands `run` no more than a view of it.
  std::optional<std::string> file_name{};
  DamfPresence damf = DamfPresence::absent;
  SyncInput sync = SyncNoReference{};
};

// The default argument gives a check with nothing measured, which is what the dispatch and format
// tests want. Every test that needs a report goes through here, so a change to the parameters of
// `run` is made in one place.
CheckReport check_with(const spec::Spec& spec, const probe::QcProbe& probe, const Inputs& in = {}) {
  std::optional<std::string_view> file_name;
  // The view borrows the string inside `in`, which the caller keeps alive until the call is over.
  if (in.file_name) file_name = *in.file_name;
  return run(spec, probe, in.loudness, in.auth, in.lfe, in.stats, file_name, in.damf, in.sync);
}

// Keeps the order and any repeated name, so comparing the result with a list fixes the order of
// the rows, their presence and that none is doubled.
std::vector<std::string> row_names(const CheckReport& report) {
  std::vector<std::string> names;
  for (const auto& i : report.items)
    names.push_back(i.name);
  return names;
}

// Returns the first row of that name, as a copy, so it can be called on a temporary report. A
// second row with the same name stays hidden: the film test that expects two "Deliverable format"
// rows reads them by index for that reason.
std::optional<CheckItem> find_row(const CheckReport& report, std::string_view name) {
  for (const auto& i : report.items)
    if (i.name == name) return i;
  return std::nullopt;
}

// One case of one row: the inputs start from a spec, the ADM master and no measurements, and
// `setup` changes what the case is about. No `want` means the row must be absent.
struct Given {
  // A copy, so a setup can change a rule, or put in a different spec altogether, without touching
  // the catalogue.
  spec::Spec spec;
  probe::QcProbe probe;
  Inputs in;
};
// The defaults are part of the expectation. A case that gives no note requires the row's note to
// be empty, and so for the other texts.
struct Want {
  Status status = Status::skip;
  std::string expected{};
  std::string actual{};
  std::string note{};
};
struct RowCase {
  const char* name;
  // May be empty: a case written with nullptr checks the starting inputs as they are.
  std::function<void(Given&)> setup;
  std::optional<Want> want;
};

// Each case runs the complete check and not the one row's function, so it also proves that the row
// gets into the report. Cases share nothing; the order of a table does not matter.
void expect_row(std::string_view row, const spec::Spec& spec, std::span<const RowCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so what one setup changes cannot leak into the next.
    Given s{.spec = spec, .probe = adm_master(), .in = {}};
    if (c.setup) c.setup(s);
    const std::optional<CheckItem> got = find_row(check_with(s.spec, s.probe, s.in), row);
    // An unwanted row has nothing more to compare, so the loop goes on to the next case.
    if (!c.want) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    // When the row is missing this leaves the function, which keeps the lines below from reading
    // an empty optional. The rest of this table is then not run, while the calling test carries on
    // with its next table.
    ASSERT_TRUE(got.has_value());
    // Compared as words so that a failure prints names such as "Fail" and not a bare enum value.
    EXPECT_EQ(status_text(got->status), status_text(c.want->status));
    EXPECT_EQ(got->expected, c.want->expected);
    EXPECT_EQ(got->actual, c.want->actual);
    EXPECT_EQ(got->note, c.want->note);
  }
}

constexpr Status P = Status::pass;
constexpr Status W = Status::warn;
constexpr Status F = Status::fail;
constexpr Status S = Status::skip;

TEST(CheckRun, DispatchesNetflixAndIamfSpecsAndFiles) {
  const probe::QcProbe master = adm_master();
  const auto& film_atmos = catalogue_spec("netflix-film-atmos");
  // The expected side is what the Netflix check returns for the same probe, not rows written out
  // here. This fixes which family of rules `run` chooses and that its report comes back unchanged;
  // the rows themselves are not spelled out in this test.
  EXPECT_EQ(check_with(film_atmos, master),
            netflix::check(film_atmos, *film_atmos.netflix_delivery, master, std::nullopt));

  // An ADM master against an IAMF spec, and an IAMF file against a music spec: the one
  // wrong-format row, nothing else.
  const auto& iamf_spec = catalogue_spec("iamf-format");
  const CheckReport on_iamf_spec = check_with(iamf_spec, master);
  EXPECT_EQ(on_iamf_spec.items, check_iamf::wrong_format_rows(iamf_spec, master));
  // Comparing the items says nothing about the head of the report, so the id here and the name
  // below are checked on their own.
  EXPECT_EQ(on_iamf_spec.spec_id, "iamf-format");

  // Sets little more than the container, the field that marks it as IAMF. Both sides of each
  // comparison are built from this same probe, so the unset fields cannot make them differ.
  probe::QcProbe iamf_file{.path = "/nonexistent/quelt/a.iamf",
                           .format = "IAMF",
                           .container = probe::ProbeContainer::iamf};
  const auto& tidal = catalogue_spec("tidal");
  const CheckReport on_music_spec = check_with(tidal, iamf_file);
  EXPECT_EQ(on_music_spec.items, check_iamf::wrong_format_rows(tidal, iamf_file));
  EXPECT_EQ(on_music_spec.spec_name, tidal.name);
  // The matching pair: an IAMF file against an IAMF spec gets the real rows, built from the rules
  // the spec carries.
  EXPECT_EQ(check_with(iamf_spec, iamf_file).items,
            check_iamf::rows(iamf_spec, *iamf_spec.iamf_rules, iamf_file));
}

TEST(CheckRun, AdmBwfRowsInTheirFixedOrder) {
  Inputs in;
  in.lfe = lfe::LfeReport{.hf_ratio_db = -30, .peak_dbfs = -10};
  // No loudness, statistics, stereo comparison or file name is given, yet their rows are in the
  // list. A row that cannot be judged keeps its place as a skip; it goes away when the spec has no
  // such rule or the file gives it no subject.
  EXPECT_EQ(row_names(check_with(catalogue_spec("sony-music"), adm_master(), in)),
            (std::vector<std::string>{"Sample rate",
                                      "Bit depth",
                                      "ADM metadata",
                                      "Bed layout",
                                      "LFE channel",
                                      "LFE band-limit",
                                      "LFE above 400 Hz",
                                      "Object count",
                                      "Object positions",
                                      "Programme start",
                                      "Binaural metadata",
                                      "Channel count",
                                      "File size",
                                      "Silent objects",
                                      "Height content",
                                      "True peak",
                                      "Integrated loudness",
                                      "Stereo alignment",
                                      "Duration match",
                                      "Dialnorm",
                                      "Spatialization authenticity",
                                      "File naming",
                                      "DAMF package",
                                      "Timecode frame rate"}));
  // Without the spec's optional rules (no bed rule, no loudness window), and a file without
  // chna or beds.
  probe::QcProbe plain = adm_master();
  // Six rows fall out of the list against the one above. Without chna there is no "Object
  // positions", and without beds no "LFE channel". "Bed layout", "LFE above 400 Hz", "File size"
  // and "Integrated loudness" are missing because the spec states no rule for them.
  plain.has_chna = false;
  plain.beds.clear();
  spec::Spec fuga = catalogue_spec("fuga-atmos");
  // With this left on, a file without chna would get a failing "Deliverable format" row in front,
  // and the list would no longer start with "Sample rate".
  fuga.adm_bwf_only = false;
  EXPECT_EQ(
      row_names(check_with(fuga, plain)),
      (std::vector<std::string>{
          "Sample rate", "Bit depth", "ADM metadata", "LFE band-limit", "Object count",
          "Programme start", "Binaural metadata", "Channel count", "Silent objects",
          "Height content", "True peak", "Stereo alignment", "Duration match", "Dialnorm",
          "Spatialization authenticity", "File naming", "DAMF package", "Timecode frame rate"}));
}

TEST(CheckRun, FormatRows) {
  spec::Spec spec = catalogue_spec("sony-music");
  // A rate of 0 stands for unknown and skips, with a dash for the value, instead of failing as 0
  // Hz. The advisory flag turns the same 44100 Hz miss from a fail into a warning and adds
  // "(advisory)" to the expected text. An empty list of rates removes the row.
  const RowCase sample_rate[] = {
      {"listed rate", nullptr, Want{P, "48000 / 96000", "48000 Hz"}},
      {"unknown rate", [](Given& s) { s.probe.sample_rate = 0; }, Want{S, "48000 / 96000", "—"}},
      {"other rate", [](Given& s) { s.probe.sample_rate = 44100; },
       Want{F, "48000 / 96000", "44100 Hz"}},
      {"other rate, advisory",
       [](Given& s) {
         s.probe.sample_rate = 44100;
         s.spec.sample_rate_advisory = true;
       },
       Want{W, "48000 / 96000 (advisory)", "44100 Hz"}},
      {"no rates stated", [](Given& s) { s.spec.sample_rates = {}; }, std::nullopt},
  };
  expect_row("Sample rate", spec, sample_rate);

  // The spec's depth is a minimum unless bit_depth_exact is set, so 32 bits pass "≥ 24-bit" and
  // fail "24-bit". As with the rate, 0 means unknown and an advisory rule warns where a binding
  // one fails.
  const RowCase bit_depth[] = {
      {"24 against at least 24", nullptr, Want{P, "≥ 24-bit", "24-bit"}},
      {"32 against at least 24", [](Given& s) { s.probe.bits_per_sample = 32; },
       Want{P, "≥ 24-bit", "32-bit"}},
      {"16 against at least 24", [](Given& s) { s.probe.bits_per_sample = 16; },
       Want{F, "≥ 24-bit", "16-bit"}},
      {"16, advisory",
       [](Given& s) {
         s.probe.bits_per_sample = 16;
         s.spec.bit_depth_advisory = true;
       },
       Want{W, "≥ 24-bit (advisory)", "16-bit"}},
      {"32 against exactly 24",
       [](Given& s) {
         s.probe.bits_per_sample = 32;
         s.spec.bit_depth_exact = true;
       },
       Want{F, "24-bit", "32-bit"}},
      {"unknown depth", [](Given& s) { s.probe.bits_per_sample = 0; }, Want{S, "≥ 24-bit", "—"}},
  };
  expect_row("Bit depth", spec, bit_depth);

  // Both chunks are needed, and one missing is a fail. MP4 carriage is skipped before the chunk
  // flags are looked at: they are still true in that case. The two-byte format "MP" is shorter
  // than the "MP4" that marks such a file and must be read as an ordinary file.
  const RowCase adm_metadata[] = {
      {"both chunks", nullptr, Want{P, "chna + axml present", "chna=yes axml=yes"}},
      {"chna without axml", [](Given& s) { s.probe.has_axml = false; },
       Want{F, "chna + axml present", "chna=yes axml=no", "not a valid ADM BWF deliverable"}},
      {"MP4 carriage",
       [](Given& s) {
         s.probe.format = "MP4 (ec-3)";
         s.probe.container = probe::ProbeContainer::mp4;
       },
       Want{S, "chna + axml present", "MP4/JOC carriage — ADM chunks N/A"}},
      {"format text only two bytes", [](Given& s) { s.probe.format = "MP"; },
       Want{P, "chna + axml present", "chna=yes axml=yes"}},
  };
  expect_row("ADM metadata", spec, adm_metadata);

  // The two ends of the range differ in weight: 129 channels, one over the maximum, give a
  // warning, while 6 channels under a minimum of 8 give a fail. Both limits are inclusive, so 8 of
  // 8 passes. A count of 0 means unknown.
  const RowCase channel_count[] = {
      {"20 channels", nullptr, Want{P, "<= 128 (Dolby Atmos Music master MUST)", "20 channels"}},
      {"129 channels", [](Given& s) { s.probe.channels = 129; },
       Want{W, "<= 128 (Dolby Atmos Music master MUST)", "129 channels (exceeds 128)"}},
      {"unknown", [](Given& s) { s.probe.channels = 0; },
       Want{S, "<= 128 (Dolby Atmos Music master MUST)", "not analyzed"}},
      {"6 below a minimum of 8",
       [](Given& s) {
         // min_channels also changes the expected text from "<= 128" to a range, which is why the
         // case that passes at the minimum repeats the longer wording.
         s.probe.channels = 6;
         s.spec.min_channels = 8;
       },
       Want{F, "8–128 (platform minimum; Dolby Atmos Music master MUST ≤ 128)",
            "6 channels (fewer than 8)"}},
      {"8 at a minimum of 8",
       [](Given& s) {
         s.probe.channels = 8;
         s.spec.min_channels = 8;
       },
       Want{P, "8–128 (platform minimum; Dolby Atmos Music master MUST ≤ 128)", "8 channels"}},
  };
  expect_row("Channel count", spec, channel_count);
}

TEST(CheckRun, BedAndObjectRows) {
  const spec::Spec& spec = catalogue_spec("sony-music");
  // The number of beds decides here; resize(6) just keeps the first six. An empty list means that
  // no layout was read, so it skips rather than counting as 0 of 10. In the spec, bed_channels = 0
  // means no bed rule and removes the row.
  const RowCase bed_layout[] = {
      {"7.1.2 bed", nullptr, Want{P, "10 bed ch (7.1.2) (advisory)", "10 bed ch"}},
      {"5.1 bed", [](Given& s) { s.probe.beds.resize(6); },
       Want{W, "10 bed ch (7.1.2) (advisory)", "6 bed ch"}},
      {"5.1 bed, not advisory",
       [](Given& s) {
         // The spec marks its bed rule as advisory, so the binding form has to be switched on by
         // hand to see the same six channels fail.
         s.probe.beds.resize(6);
         s.spec.bed_advisory = false;
       },
       Want{F, "10 bed ch (7.1.2)", "6 bed ch"}},
      {"no layout", [](Given& s) { s.probe.beds.clear(); },
       Want{S, "10 bed ch (7.1.2) (advisory)", "no ADM layout parsed"}},
      {"no bed rule", [](Given& s) { s.spec.bed_channels = 0; }, std::nullopt},
  };
  expect_row("Bed layout", spec, bed_layout);

  // The LFE is found by its label, in upper or lower case, and not by its position. Renaming
  // beds[3] leaves ten beds and no LFE, which fails; adding a second label gives a warning.
  // Without beds there is nothing to count and the row is absent.
  const RowCase lfe_channel[] = {
      {"one LFE", nullptr, Want{P, "exactly 1", "1 LFE channel"}},
      {"lower-case label counts", [](Given& s) { s.probe.beds[3].label = "lfe1"; },
       Want{P, "exactly 1", "1 LFE channel"}},
      {"no LFE", [](Given& s) { s.probe.beds[3].label = "RC_C2"; },
       Want{F, "exactly 1", "no LFE in bed", "bed has no LFE channel — LFE routing likely wrong"}},
      {"two LFE", [](Given& s) { s.probe.beds[4].label = "RC_LFE2"; },
       Want{W, "exactly 1", "2 LFE channels", "more than one LFE labelled in bed"}},
      {"no bed", [](Given& s) { s.probe.beds.clear(); }, std::nullopt},
  };
  expect_row("LFE channel", spec, lfe_channel);

  // The limit is inclusive at 118, so 119 is the first count that fails. The entries that resize
  // adds are blank, which is enough because the row counts objects and reads nothing from them.
  // Without chna the ten objects are still shown but not judged.
  const RowCase object_count[] = {
      {"10 objects", nullptr, Want{P, "≤ 118", "10 objects"}},
      {"119 objects", [](Given& s) { s.probe.objects.resize(119); },
       Want{F, "≤ 118", "119 objects"}},
      {"119 objects, advisory",
       [](Given& s) {
         s.probe.objects.resize(119);
         s.spec.object_count_advisory = true;
       },
       Want{W, "≤ 118 (advisory)", "119 objects"}},
      {"no chna", [](Given& s) { s.probe.has_chna = false; }, Want{S, "≤ 118", "10 objects"}},
  };
  expect_row("Object count", spec, object_count);

  // Two anomalies, so that the cases can tell the count from the example: the row says "2
  // anomaly(ies)" and its note quotes the first one alone.
  const auto with_anomalies = [](Given& s) {
    s.probe.anomalies = {
        {.track_index = 12, .name = "Vox", .kind = "position out of range", .detail = "x=1.5"},
        {.track_index = 14, .name = "Gtr", .kind = "non-finite position", .detail = "y=NaN"}};
  };
  // Without axml the row skips whether or not anomalies were found, but it still shows what it
  // has. Without chna it is left out altogether.
  const RowCase object_positions[] = {
      {"all in range", nullptr, Want{P, "within ±1.0, finite", "all in range"}},
      {"anomalies", with_anomalies,
       Want{W, "within ±1.0, finite", "2 anomaly(ies)", "e.g. #12 Vox: x=1.5"}},
      {"anomalies without axml",
       [&](Given& s) {
         with_anomalies(s);
         s.probe.has_axml = false;
       },
       Want{S, "within ±1.0, finite", "2 anomaly(ies)", "e.g. #12 Vox: x=1.5"}},
      {"in range without axml", [](Given& s) { s.probe.has_axml = false; },
       Want{S, "within ±1.0, finite", "all in range"}},
      {"no chna", [](Given& s) { s.probe.has_chna = false; }, std::nullopt},
  };
  expect_row("Object positions", spec, object_positions);
}

TEST(CheckRun, RowsThatReadTheLayoutSkipWhenItDidNotParse) {
  // The plan facts of a master whose render plan could not be built stay empty; the rows that
  // read them say that no layout was parsed rather than judging the empty lists.
  const std::string error =
      "Unsupported ADM DirectSpeakers channel 5 (RC_X); cannot determine "
      "bed routing";
  // These are the rows that take their subject from the beds, the objects or the motion, and so
  // have nothing to go on when the plan was not built.
  const std::vector<std::string> rows = {"Bed layout", "Object count", "Object positions",
                                         "Silent objects", "Height content"};
  // Empties the lists but keeps has_chna and has_axml true: the chunks are there, they just could
  // not be turned into a layout. Without the parse error below, empty lists would look like a
  // master with no beds or objects.
  probe::QcProbe unparsed = adm_master();
  unparsed.beds.clear();
  unparsed.objects.clear();
  unparsed.adm_parse_error = error;
  Inputs in;
  // Statistics for all 20 channels, at levels well above the silence limits. If they were missing,
  // "Silent objects" and "Height content" would skip as "not analyzed" anyway, and the test would
  // not show that the layout is the reason.
  in.stats = channel_stats::ChannelStats{.rms_db = std::vector<double>(20, -20.0),
                                         .peak_db = std::vector<double>(20, -6.0)};
  // Two specs with different sets of rules, so the skip is seen not to depend on one platform's
  // rows.
  for (const char* id : {"sony-music", "apple-music"}) {
    SCOPED_TRACE(id);
    // The same check on the readable master supplies the expected text and tells whether this spec
    // has the row at all.
    const CheckReport parsed = check_with(catalogue_spec(id), adm_master(), in);
    const CheckReport report = check_with(catalogue_spec(id), unparsed, in);
    for (const auto& name : rows) {
      SCOPED_TRACE(name);
      const auto before = find_row(parsed, name);
      const auto row = find_row(report, name);
      // A row that the spec does not ask for must not appear just because parsing failed.
      if (!before) {
        EXPECT_FALSE(row.has_value());
        continue;
      }
      ASSERT_TRUE(row.has_value());
      EXPECT_EQ(status_text(row->status), status_text(S));
      EXPECT_EQ(row->expected, before->expected);
      EXPECT_EQ(row->actual, "no ADM layout parsed");
      // The parser's message is passed on word for word, so the user sees which channel stopped
      // it.
      EXPECT_EQ(row->note, error);
    }
  }
  // The film rows' bed count too.
  const spec::Spec* film = nullptr;
  // Any film spec with a bed maximum will do. The loop keeps the last one it meets, so this test
  // does not depend on a particular id.
  for (const spec::Spec* spec : spec::catalogue()) {
    if (spec->film_rules != nullptr && spec->film_rules->max_bed_channels) film = spec;
  }
  // Stops the test when no film spec states a bed maximum, since `film` is dereferenced next.
  ASSERT_NE(film, nullptr);
  const auto bed_channels = find_row(check_with(*film, unparsed, in), "Bed channels");
  ASSERT_TRUE(bed_channels.has_value());
  EXPECT_EQ(status_text(bed_channels->status), status_text(S));
  EXPECT_EQ(bed_channels->actual, "no ADM layout parsed");
}

TEST(CheckRun, LfeRows) {
  const spec::Spec& spec = catalogue_spec("sony-music");
  // Builds a setup from the figures of an LFE report. Leaving out both the ratio and the peak
  // describes a channel without energy, which the rows call silent.
  const auto lfe = [](std::optional<double> hf, std::optional<double> peak,
                      std::optional<double> above = std::nullopt,
                      std::optional<double> above_hz = std::nullopt) {
    // Captures by value because the setup runs later, when the arguments of this call are gone.
    return [=](Given& s) {
      s.in.lfe = lfe::LfeReport{.channel_index = 3,
                                .total_rms_db = -30,
                                .hf_ratio_db = hf,
                                .peak_dbfs = peak,
                                .above_400hz_peak_dbfs = above,
                                .above_400hz_peak_hz = above_hz};
    };
  };
  const std::string band = "HF ratio ≤ -12 dB (advisory)";
  const std::string hf_warning =
      "above -12 dB provisional threshold - Apple: full-frequency content must not be present in "
      "LFE; UMG: low-pass 100-150 Hz";
  // The peak is looked at before the ratio. A ratio of -3 dB would break the -12 dB limit, but
  // with a peak of exactly -60 dBFS the content counts as dither and passes. The limit itself
  // passes too. A NaN ratio ends as a warning, so the test for passing must be one that NaN does
  // not meet. The ratio is shown with one decimal: -30.04 reads "-30.0".
  const RowCase band_limit[] = {
      {"not analysed", nullptr, Want{S, band, "not analyzed"}},
      {"MP4 carriage with a report",
       [&](Given& s) {
         // The report is filled in first and the format changed afterwards, to show that MP4
         // carriage skips the row even when figures are at hand. The container stays WAV, so the
         // format text alone brings this about.
         lfe(-20, -10)(s);
         s.probe.format = "MP4 (ec-3)";
       },
       Want{S, band, "not analyzed"}},
      {"silent", lfe(std::nullopt, std::nullopt),
       Want{P, band, "LFE silent",
            "zero energy on the LFE channel - silent LFE is legal (Atmos LFE is optional)"}},
      {"dither at exactly -60 with a high ratio", lfe(-3, -60),
       Want{P, band, "LFE dither only (peak -60.0 dBFS)",
            "no programme on the LFE: a peak at or below -60 dBFS is dither or noise floor, not "
            "full-band content"}},
      {"full-band content", lfe(-6, -10), Want{W, band, "HF ratio -6.0 dB", hf_warning}},
      {"ratio not a number", lfe(nan, -10), Want{W, band, "HF ratio NaN dB", hf_warning}},
      {"band-limited", lfe(-30.04, -10), Want{P, band, "HF ratio -30.0 dB"}},
      {"exactly at the threshold", lfe(-12, -10), Want{P, band, "HF ratio -12.0 dB"}},
  };
  expect_row("LFE band-limit", spec, band_limit);

  const std::string above = "≤ -60 dBFS at ≥ 400 Hz (Sony QC)";
  const std::string how =
      "peak-hold spectrum, 4096-point Hann at 48 kHz, sine-calibrated, from the analysis bin "
      "that contains 400 Hz (provisional: not calibrated against Sony's analyser)";
  // Silence is decided before the missing spectrum: the silent report has no 400 Hz figure either,
  // but it passes, while a report with programme and no figure skips and asks for a new check. A
  // level of -59.96 gets two decimals, because with one it would read -60.0, the limit it exceeds.
  // At 48 kHz a 4096-point spectrum has bins 11.71875 Hz apart, and 410.15625 Hz is 35 of them,
  // shown as 410 Hz.
  const RowCase above_400[] = {
      {"not analysed", nullptr, Want{S, above, "not analyzed"}},
      {"silent", lfe(std::nullopt, std::nullopt), Want{P, above, "LFE silent"}},
      {"report without the spectrum", lfe(-20, -10),
       Want{S, above, "not analyzed",
            "this report predates the 400 Hz spectrum; check the file again"}},
      {"just above the limit", lfe(-20, -10, -59.96, 410.15625),
       Want{W, above, "-59.96 dBFS @ 410 Hz",
            "Sony QC rejects an active LFE with content louder than -60 dBFS at 400 Hz and above: "
            "steepen or lower the LFE low-pass (an LFE that starts or stops mid-waveform at the "
            "file edge also reads here: that edge is a click); " +
                how}},
      {"exactly at the limit", lfe(-20, -10, -60, 410.15625),
       Want{P, above, "-60.0 dBFS @ 410 Hz", how}},
      {"no limit in the spec", [](Given& s) { s.spec.lfe_above_400hz_max_dbfs = std::nullopt; },
       std::nullopt},
  };
  expect_row("LFE above 400 Hz", spec, above_400);
  EXPECT_EQ(how.size(), 160U);
}

TEST(CheckRun, ProgrammeStartZeroTest) {
  const spec::Spec& spec = catalogue_spec("sony-music");
  const std::string expected = "00:00:00.00000 (no export timeline offset)";
  const std::string non_zero =
      "audioProgramme starts at a non-zero timecode - usually a leftover from exporting the "
      "master at its album-timeline position instead of 00:00:00. Re-export (or trim) so the "
      "track starts at zero, and verify alignment against the stereo master. Note this is not "
      "FFOA: FFOA lives in the DAMF (UMG prohibits it; Dolby requires it unassigned) and is "
      "absent from ADM BWF.";
  // `zero` is the expected outcome. It is false both for a real time other than zero and for text
  // that cannot be read as a time.
  struct Start {
    const char* text;
    bool zero;
  };
  // Accepted as zero are three fields parted by colons, with single digits, a bare trailing point,
  // a leading plus and blanks around the whole. Two or four fields, a minus, a sign without
  // digits, stray characters, a blank inside, a second point and the empty text are not. Text that
  // does not parse gets the same warning as a non-zero time, so it cannot pass for zero.
  const Start starts[] = {
      {"00:00:00.00000", true}, {"00:00:00", true},        {"  0:0:0.000 \t", true},
      {"+0:00:00.", true},      {"00:00:01.00000", false}, {"00:00:00.00001", false},
      {"00:00", false},         {"-0:00:00", false},       {"00:00:00:00", false},
      {"0:+:0", false},         {"0:0:0x", false},         {"", false},
      {"0 0:0:0", false},       {"00:00:00.0.0", false},
  };
  std::vector<RowCase> cases;
  std::vector<std::string> traces;
  for (const auto& start : starts) {
    const std::string text = start.text;
    // `name` keeps a bare pointer, which is fine here because start.text points to a string
    // literal. The setup takes its own copy of the text.
    cases.push_back(
        RowCase{start.text, [text](Given& s) { s.probe.programme_start = text; },
                start.zero ? Want{P, expected, text} : Want{W, expected, text, non_zero}});
  }
  // A missing start is a skip, unlike a start that is present and unreadable.
  cases.push_back(RowCase{"no audioProgramme",
                          [](Given& s) { s.probe.programme_start = std::nullopt; },
                          Want{S, expected, "not analyzed", "no audioProgramme element"}});
  cases.push_back(
      RowCase{"an audioProgramme without start",
              [](Given& s) {
                s.probe.programme_start = std::nullopt;
                // When the probe knows why there is no start, its reason takes the place of the
                // general "no audioProgramme element" note.
                s.probe.programme_start_missing = "audioProgramme element has no start attribute";
              },
              Want{S, expected, "not analyzed", "audioProgramme element has no start attribute"}});
  expect_row("Programme start", spec, cases);
}

TEST(CheckRun, BinauralMetadata) {
  const spec::Spec& stated = catalogue_spec("umg-atmos");
  // The same platform with its rule switched off, so that the two tables differ by this flag
  // alone.
  spec::Spec no_rule = catalogue_spec("umg-atmos");
  no_rule.binaural_rule_stated = false;
  const std::string umg = "Not all Off (UMG Required)";
  const std::string info = "informational (this platform states no binaural rule)";
  const std::string dbmd_source =
      "source: dbmd segment 10 (Dolby-private, per-element mapping pinned 2026-09-04)";
  const std::string no_attribute = "no binauralRenderMode attribute in axml";

  // Fills the summary that the probe would hold after counting blocks, and records where it came
  // from. The source shows in the row: figures from dbmd bring a note about it, figures from axml
  // do not.
  const auto modes = [](std::uint64_t off, std::uint64_t near, std::uint64_t mid, std::uint64_t far,
                        probe::BinauralSource source) {
    return [=](Given& s) {
      s.probe.binaural_modes =
          probe::BinauralSummary{.off = off, .near = near, .mid = mid, .far = far};
      s.probe.binaural_source = source;
    };
  };
  // Describes a file without a summary but with one raw byte for each element in dbmd. Each byte
  // goes through dbmd::binaural_mode, as the shared decoder reads it, so the cases do not carry a
  // table of modes of their own.
  const auto dbmd_bytes = [](std::vector<std::uint8_t> raws) {
    return [=](Given& s) {
      // The summary comes first when there is one. It has to be cleared or the row would never
      // look at the bytes.
      s.probe.binaural_modes = std::nullopt;
      s.probe.binaural_source = std::nullopt;
      dbmd::AtmosBinaural binaural;
      for (std::size_t i = 0; i < raws.size(); ++i)
        binaural.elements.push_back(
            {.index = i, .raw = raws[i], .mode = dbmd::binaural_mode(raws[i])});
      // Creates the dbmd entry before its member is set; the master starts without one, and
      // writing through an empty optional is undefined.
      s.probe.dbmd = dbmd::DbmdInfo{};
      s.probe.dbmd->atmos_binaural = binaural;
    };
  };
  constexpr auto axml = probe::BinauralSource::axml;
  constexpr auto seg10 = probe::BinauralSource::dbmdseg10;
  // All Off and all Mid warn with different notes, while any mixture passes. A summary whose
  // counts are all zero means the attribute was there with unknown values, and dbmd is then left
  // alone. In the eight-byte case 0x08 occurs twice: seven elements are unrecognised but hold six
  // different values, of which four are listed in rising order and the rest become "+2 more". An
  // empty element list reads "0 of 0 unset".
  const RowCase with_rule[] = {
      {"mixed modes", nullptr, Want{P, umg, "off/near/mid/far = 2/5/1/0"}},
      {"mixed modes from dbmd", modes(0, 3, 0, 4, seg10),
       Want{P, umg, "off/near/mid/far = 0/3/0/4", dbmd_source}},
      {"all off", modes(12, 0, 0, 0, axml),
       Want{W, umg, "all Off (12 blocks)", "UMG: prohibited, fails technical QC"}},
      {"all mid from dbmd", modes(0, 0, 7, 0, seg10),
       Want{W, umg, "all Mid (7 blocks)",
            "UMG: flagged for approval (default neglected); " + dbmd_source}},
      {"attribute without a known value", modes(0, 0, 0, 0, axml),
       Want{S, umg, "unrecognised values in axml",
            "binauralRenderMode attribute present in axml but no value is off/near/mid/far; dbmd "
            "segment 10 not consulted (axml takes precedence)"}},
      {"nothing stored",
       [](Given& s) {
         s.probe.binaural_modes = std::nullopt;
         s.probe.dbmd = std::nullopt;
       },
       Want{S, umg, "not stored in ADM BWF",
            no_attribute + " and no per-element bytes in dbmd segment 10"}},
      {"six distinct unknown bytes", dbmd_bytes({0x48, 0x08, 0x01, 0x7F, 0x10, 0x20, 0x08, 0x40}),
       Want{S, umg, "unrecognised bytes in dbmd segment 10",
            no_attribute +
                "; dbmd segment 10 per-element bytes: 7 of 8 unrecognised (0x08, 0x10, 0x20, "
                "0x40, +2 more), so no distribution is reported"}},
      {"known bytes", dbmd_bytes({0x00, 0x81, 0x04}),
       Want{S, umg, "not summarised",
            no_attribute + "; dbmd segment 10 per-element bytes present but not summarised on "
                           "this probe"}},
      {"all unset", dbmd_bytes({0x04, 0x84}),
       Want{S, umg, "not stored in ADM BWF",
            no_attribute + "; dbmd segment 10 per-element bytes: 2 of 2 unset (not indicated)"}},
      {"no elements", dbmd_bytes({}),
       Want{S, umg, "not stored in ADM BWF",
            no_attribute + "; dbmd segment 10 per-element bytes: 0 of 0 unset (not indicated)"}},
  };
  expect_row("Binaural metadata", stated, with_rule);

  // Without a stated rule the outcomes that warned above turn into passes and lose their notes,
  // the source note included. A row that could not be read is still a skip: the missing rule makes
  // the result informational, it does not supply one.
  const RowCase without_rule[] = {
      {"all off is informational", modes(12, 0, 0, 0, axml), Want{P, info, "all Off (12 blocks)"}},
      {"all mid from dbmd is informational", modes(0, 0, 7, 0, seg10),
       Want{P, info, "all Mid (7 blocks)"}},
      {"a skip stays a skip", modes(0, 0, 0, 0, axml),
       Want{S, info, "unrecognised values in axml",
            "binauralRenderMode attribute present in axml but no value is off/near/mid/far; dbmd "
            "segment 10 not consulted (axml takes precedence)"}},
  };
  expect_row("Binaural metadata", no_rule, without_rule);
}

// Every channel of the ADM master at a programme level.
channel_stats::ChannelStats loud_stats() {
  // One value for each of the master's 20 channels. A shorter list would make the later tracks
  // count as unavailable and change what the rows say.
  return channel_stats::ChannelStats{.rms_db = std::vector<double>(20, -20.0),
                                     .peak_db = std::vector<double>(20, -6.0)};
}

// Tracks made silent in the statistics: all zeros, or a quiet noise floor.
auto silent_tracks(std::vector<std::uint32_t> all_zero, std::vector<std::uint32_t> quiet = {}) {
  // The returned setup can be combined with others through `both`. Track numbers are one-based and
  // must lie within the 20 channels, because they index the lists directly.
  return [=](Given& s) {
    // Fills in the loud levels only when an earlier setup has not supplied statistics, so that it
    // adds to them instead of wiping them. Called with an empty list it simply means "measured,
    // and nothing is silent".
    if (!s.in.stats) s.in.stats = loud_stats();
    for (std::uint32_t t : all_zero) {
      s.in.stats->rms_db[t - 1] = -inf;
      s.in.stats->peak_db[t - 1] = -inf;
    }
    for (std::uint32_t t : quiet) {
      // Both figures have to fall below their limits, -80 for RMS and -70 for peak, before a track
      // counts as silent. These do, yet they are finite, which marks the track as quiet and not as
      // all zeros.
      s.in.stats->rms_db[t - 1] = -95;
      s.in.stats->peak_db[t - 1] = -85;
    }
  };
}

TEST(CheckRun, SizeAndContentRows) {
  const spec::Spec& sony = catalogue_spec("sony-music");
  const std::string orchard = orchard_note(2'000'000'000);
  const auto size = [](std::uint64_t bytes) {
    return [=](Given& s) {
      s.probe.file_bytes = bytes;
      s.probe.duration_secs = 600.0;  // 86 400 000 bytes a 24-bit track at 48 kHz
    };
  };
  // Runs two setups on the same inputs, left before right. Later writes win where both touch the
  // same field.
  const auto both = [](auto first, auto second) {
    return [=](Given& s) {
      first(s);
      second(s);
    };
  };
  const std::string size_expected = "< 2.00 GB (The Orchard)";
  // The limit is exclusive: 2 000 000 000 bytes already warn, and one byte less reads "1.99 GB"
  // because sizes are cut and not rounded. Only all-zero objects are counted as removable. Two of
  // them take 172 800 000 bytes off 2 100 000 000, leaving 1 927 200 000 or "1.92"; one leaves 2
  // 013 600 000, "2.01" and still over. The quiet object is mentioned but not subtracted.
  const RowCase file_size[] = {
      {"under the limit", size(1'999'999'999), Want{P, size_expected, "1.99 GB"}},
      {"exactly at the limit", size(2'000'000'000), Want{W, size_expected, "2.00 GB", orchard}},
      {"size unknown", size(0), Want{S, size_expected, "not analyzed"}},
      {"over, with two all-zero and one quiet object",
       both(size(2'100'000'000), silent_tracks({11, 15}, {12})),
       Want{W, size_expected, "2.10 GB",
            orchard +
                "; removing the 2 all-zero silent objects brings it to about 1.92 GB at best; 1 "
                "other flagged objects are quiet, not all zeros, and stay unless removing them "
                "is provably inaudible"}},
      {"still over after removing the all-zero object",
       both(size(2'100'000'000), silent_tracks({11})),
       Want{W, size_expected, "2.10 GB",
            orchard + "; removing the 1 all-zero silent objects brings it to about 2.01 GB at "
                      "best (still over)"}},
      {"over, nothing silent", both(size(2'100'000'000), silent_tracks({})),
       Want{W, size_expected, "2.10 GB", orchard}},
      {"no size limit", [](Given& s) { s.spec.max_file_bytes = std::nullopt; }, std::nullopt},
  };
  expect_row("File size", sony, file_size);

  const std::string silent_expected = "RMS ≥ -80 or peak ≥ -70 dBFS (advisory)";
  const std::string flagged = "UMG flags for approval; Sony: no silent objects";
  // The indexes listed are track numbers, and they follow the order of the objects, so the quiet
  // track 11 comes before the all-zero track 13. Eight are written out and a ninth turns into
  // "...", while the count in front stays complete.
  const RowCase silent[] = {
      {"no statistics", nullptr, Want{S, silent_expected, "not analyzed"}},
      {"all objects heard", silent_tracks({}), Want{P, silent_expected, "0 silent objects"}},
      {"no objects",
       [](Given& s) {
         // Statistics are supplied so that the empty object list is the reason for the skip, not
         // the missing measurement.
         silent_tracks({})(s);
         s.probe.objects.clear();
       },
       Want{S, silent_expected, "no objects"}},
      {"two silent", silent_tracks({13}, {11}),
       Want{W, silent_expected, "2 silent objects (indexes 11, 13)", flagged}},
      {"nine silent: eight listed", silent_tracks({11, 12, 13, 14, 15, 16, 17, 18}, {20}),
       Want{W, silent_expected, "9 silent objects (indexes 11, 12, 13, 14, 15, 16, 17, 18, ...)",
            flagged}},
      {"silent, and track 0 unavailable",
       [](Given& s) {
         silent_tracks({12})(s);
         // Track 11 becomes track 0, for which there are no statistics. The silent object that was
         // found still warns, and the one that could not be checked goes into the note.
         s.probe.objects[0].track_index = 0;
       },
       Want{W, silent_expected, "1 silent objects (indexes 12)",
            flagged + "; 1 object channel(s) unavailable"}},
      {"only unavailable",
       [](Given& s) {
         silent_tracks({})(s);
         // Track 0 lies before the 20 measured channels and track 21 after them. The other eight
         // objects are loud, but with two unchecked the row cannot say that none is silent, so it
         // skips instead of passing.
         s.probe.objects[0].track_index = 0;
         s.probe.objects[1].track_index = 21;
       },
       Want{S, silent_expected, "2 object channel(s) unavailable",
            "could not evaluate every object channel"}},
  };
  expect_row("Silent objects", sony, silent);

  const std::string height_expected =
      "active height bed above -60 dBFS or object Z > 0.1 (advisory)";
  // Turns beds[8] into a height channel at a given level. That bed is track 9, whose level is also
  // at index 8, so the label and the level belong to the same channel.
  const auto height_bed = [](std::string label, double rms) {
    return [=](Given& s) {
      if (!s.in.stats) s.in.stats = loud_stats();
      s.probe.beds[8].label = label;
      s.in.stats->rms_db[8] = rms;
    };
  };
  // Gives an object a highest Z and a level. The track is one-based, hence the - 1, and the motion
  // entry is added to the list, so the setup can be combined with others.
  const auto raised = [](std::uint32_t track, double max_z, double rms) {
    return [=](Given& s) {
      if (!s.in.stats) s.in.stats = loud_stats();
      s.probe.motion.push_back(probe::ObjectMotion{.track_index = track, .max_z = max_z});
      s.in.stats->rms_db[track - 1] = rms;
    };
  };
  const std::string no_height = "Sony: not eligible as Dolby Atmos, deliver as Multi-channel Audio";
  // A bed counts above -60 dBFS, the limit itself not included. An object needs Z above 0.1, again
  // exclusive, and a level of at least -80, so -80 passes and -80.5 does not. Labels are compared
  // after folding, which makes "Top-Front Left" and "RC_Ltf" both height channels. A NaN level
  // matters only on a track that could have counted: with Z at 0.1 the object is out already, and
  // its NaN does not disturb the result of the bed.
  const RowCase height[] = {
      {"no statistics", nullptr, Want{S, height_expected, "not analyzed"}},
      {"no height labels, no motion", silent_tracks({}),
       Want{W, height_expected, "no height content", no_height}},
      {"active top front bed", height_bed("RC_Ltf", -59.9),
       Want{P, height_expected, "height beds"}},
      {"label folded: Top-Front Left", height_bed("Top-Front Left", -30),
       Want{P, height_expected, "height beds"}},
      {"height bed at exactly -60", height_bed("RC_Ltf", -60),
       Want{W, height_expected, "no height content", no_height}},
      {"height bed without statistics",
       [&](Given& s) {
         height_bed("RC_Ltf", -30)(s);
         // Moves the bed to a track beyond the 20 measured ones. A height label without a level is
         // not enough to count as height content.
         s.probe.beds[8].track_index = 40;
       },
       Want{W, height_expected, "no height content", no_height}},
      {"elevated object at -80", raised(15, 0.2, -80),
       Want{P, height_expected, "elevated objects"}},
      {"object too quiet", raised(15, 0.2, -80.5),
       Want{W, height_expected, "no height content", no_height}},
      {"object at z 0.1", raised(15, 0.1, -20),
       Want{W, height_expected, "no height content", no_height}},
      {"both", both(height_bed("Height L", -30), raised(12, 1.0, -20)),
       Want{P, height_expected, "both"}},
      // A track that holds NaN or infinite samples has a NaN level, which is neither above nor
      // below any limit.
      {"the height bed holds NaN or infinity", height_bed("RC_Ltf", nan),
       Want{S, height_expected, "not measured — non-finite samples",
            "track 9 holds NaN or infinite samples; no level is read over them"}},
      {"the elevated object holds NaN or infinity", raised(15, 0.2, nan),
       Want{S, height_expected, "not measured — non-finite samples",
            "track 15 holds NaN or infinite samples; no level is read over them"}},
      {"only a track the row does not weigh holds them",
       both(height_bed("RC_Ltf", -30), raised(15, 0.1, nan)),
       Want{P, height_expected, "height beds"}},
  };
  expect_row("Height content", sony, height);
}

TEST(CheckRun, LoudnessRows) {
  const spec::Spec& sony = catalogue_spec("sony-music");
  // Builds a report with the basis, which is what decides the number of decimals and the note of
  // the rows. A figure left out stays empty and reads "not measured".
  const auto measured = [](loudness::Basis basis, std::optional<double> peak,
                           std::optional<double> integrated = std::nullopt) {
    return [=](Given& s) {
      s.in.loudness = loudness::LoudnessReport{
          .integrated_lufs = integrated, .true_peak_dbtp = peak, .basis = basis};
    };
  };
  // The analysis ran but its basis could not be set up. The error text becomes the note, which
  // sets this case apart from having no report.
  const auto unavailable = [](Given& s) {
    s.in.loudness = loudness::LoudnessReport{.basis = loudness::Basis::unavailable,
                                             .basis_error = "parse_render_plan: no objects"};
  };
  using loudness::Basis;
  // These three notes are taken from the library, so their wording can change without touching
  // this test. What the cases fix is which basis gets which note. The dereference relies on these
  // bases having one.
  const std::string bed_note(*loudness::measurement_note(Basis::render_51_bed));
  const std::string render_note(*loudness::measurement_note(Basis::render_714));
  const std::string source_note(*loudness::measurement_note(Basis::source_bed));
  const std::string incomplete = "analysis incomplete — measurement basis unavailable";
  // The figures of a report over NaN or infinite samples are not taken.
  const auto with_non_finite = [](Given& s) {
    // A count with the first place it was met, on the source bed. No loudness or peak figure is
    // set, as the rows expect when such samples were found.
    s.in.loudness =
        loudness::LoudnessReport{.basis = Basis::source_bed,
                                 .non_finite_samples = non_finite::Samples{
                                     .count = 3, .first_channel = 0, .first_secs = 0.5}};
  };
  const std::string non_finite_note =
      "no loudness or peak figure is taken over NaN or infinite samples";
  // A master whose render met them: the basis is unavailable, and the samples are why.
  const auto render_met_non_finite = [&](Given& s) {
    // Starts from the finite-basis case and then breaks the basis as well, so both reasons are
    // present at once and the test shows which one the row reports.
    with_non_finite(s);
    s.in.loudness->basis = Basis::unavailable;
    s.in.loudness->basis_error = "add frames: nonfinite rendered PCM";
  };
  // Figures on a 5.1 render show one decimal, those on 7.1.4 and on the source bed two. The
  // comparison uses the unrounded value: -0.96 is over -1.0 although it reads "-1.0" on a 5.1
  // render, so that row adds the exact figure to its note. On 7.1.4 "-0.96" already shows it, and
  // at -0.9 the rounded text is clearly over.
  const RowCase true_peak[] = {
      {"no report", nullptr, Want{S, "≤ -1.0 dBTP", "not measured"}},
      {"basis unavailable", unavailable,
       Want{S, "≤ -1.0 dBTP", incomplete, "parse_render_plan: no objects"}},
      {"no true peak", measured(Basis::render_51_bed, std::nullopt),
       Want{S, "≤ -1.0 dBTP", "not measured"}},
      {"-0.96 on a 5.1 render reads -1.0", measured(Basis::render_51_bed, -0.96),
       Want{W, "≤ -1.0 dBTP", "-1.0 dBTP",
            bed_note + " Unrounded true peak: -0.9600 dBTP; exceeds the threshold before display "
                       "rounding."}},
      {"-0.96 on the 7.1.4 render shows two decimals", measured(Basis::render_714, -0.96),
       Want{W, "≤ -1.0 dBTP", "-0.96 dBTP", render_note}},
      {"-0.9 on a 5.1 render", measured(Basis::render_51_motion_96k, -0.9),
       Want{W, "≤ -1.0 dBTP", "-0.9 dBTP",
            std::string(*loudness::measurement_note(Basis::render_51_motion_96k))}},
      {"below the ceiling", measured(Basis::source_bed, -1.5),
       Want{P, "≤ -1.0 dBTP", "-1.50 dBTP", source_note}},
      {"over, not warn-only",
       [&](Given& s) {
         measured(Basis::source_bed, 0.25)(s);
         // This spec limits true peak to a warning, so the flag has to be cleared before the same
         // 0.25 dBTP can fail.
         s.spec.true_peak_warn_only = false;
       },
       Want{F, "≤ -1.0 dBTP", "0.25 dBTP", source_note}},
      {"over, advisory",
       [&](Given& s) {
         measured(Basis::source_bed, 0.25)(s);
         s.spec.true_peak_warn_only = false;
         // The advisory flag alone is enough to bring the fail back down to a warning, and it also
         // marks the expected text.
         s.spec.true_peak_advisory = true;
       },
       Want{W, "≤ -1.0 dBTP (advisory)", "0.25 dBTP", source_note}},
      // A plain file's note says which order placed its channels.
      {"a plain file weighted by its channel mask",
       [&](Given& s) {
         measured(Basis::source_bed, -1.5)(s);
         // For a source-bed measurement the note depends on the channel order found in the file.
         // The bed order gives the same text as the default.
         s.in.loudness->source_channels = {.order = loudness::ChannelOrder::channel_mask};
       },
       Want{P, "≤ -1.0 dBTP", "-1.50 dBTP",
            "Measured on source PCM weighted by the speakers the file's channel mask names "
            "(BS.1770-4); no Dolby Atmos loudness render."}},
      {"a plain file in the 7.1.4 bus order",
       [&](Given& s) {
         measured(Basis::source_bed, -1.5)(s);
         s.in.loudness->source_channels = {.order = loudness::ChannelOrder::bus_714};
       },
       Want{P, "≤ -1.0 dBTP", "-1.50 dBTP",
            "Measured on source PCM in the 7.1.4 bus order (BS.1770-4); no Dolby Atmos loudness "
            "render."}},
      {"a plain file in the bed order",
       [&](Given& s) {
         measured(Basis::source_bed, -1.5)(s);
         s.in.loudness->source_channels = {.order = loudness::ChannelOrder::bed};
       },
       Want{P, "≤ -1.0 dBTP", "-1.50 dBTP", source_note}},
      {"NaN or infinite samples", with_non_finite,
       Want{S, "≤ -1.0 dBTP", "not measured — non-finite samples", non_finite_note}},
      {"a render that met NaN or infinite samples", render_met_non_finite,
       Want{S, "≤ -1.0 dBTP", "not measured — non-finite samples", non_finite_note}},
  };
  expect_row("True peak", sony, true_peak);

  // A value outside the window gives a warning, never a fail, in this table. "(advisory)" belongs
  // to the expected text when there is a figure or an unavailable basis, and is left off in the
  // "not measured" rows. A spec without a window has no row.
  const RowCase integrated[] = {
      {"inside", measured(Basis::render_51_bed, -2, -19.04),
       Want{P, "-20 … -18 LUFS (advisory)", "-19.0 LUFS", bed_note}},
      {"outside warns, never fails", measured(Basis::render_51_bed, -2, -16.5),
       Want{W, "-20 … -18 LUFS (advisory)", "-16.5 LUFS", bed_note}},
      {"basis unavailable", unavailable,
       Want{S, "-20 … -18 LUFS (advisory)", incomplete, "parse_render_plan: no objects"}},
      {"no integrated value", measured(Basis::render_51_bed, -2),
       Want{S, "-20 … -18 LUFS", "not measured"}},
      {"no report", nullptr, Want{S, "-20 … -18 LUFS", "not measured"}},
      {"NaN or infinite samples", with_non_finite,
       Want{S, "-20 … -18 LUFS", "not measured — non-finite samples", non_finite_note}},
      {"a render that met NaN or infinite samples", render_met_non_finite,
       Want{S, "-20 … -18 LUFS", "not measured — non-finite samples", non_finite_note}},
      {"no window", [](Given& s) { s.spec.integrated_window = std::nullopt; }, std::nullopt},
  };
  expect_row("Integrated loudness", sony, integrated);

  // Kept by itself because the one-sample case below reuses its note. Channels are counted from 0
  // in the report and from 1 in the text, so first_channel 0 reads "channel 1", and the time has
  // three decimals.
  const Want non_finite_row{
      F, "no NaN or infinite samples", "3 samples, the first on channel 1 at 0.500 s",
      "a float file that holds NaN or infinity is a broken deliverable; no loudness or peak "
      "figure is taken over these samples"};
  // This row exists only when such samples were found; a finite report and a missing one both
  // leave it out. A single sample is written in the singular, and 61.25 s becomes "61.250 s".
  const RowCase non_finite[] = {
      {"NaN or infinite samples", with_non_finite, non_finite_row},
      {"one sample",
       [&](Given& s) {
         with_non_finite(s);
         s.in.loudness->non_finite_samples = {.count = 1, .first_channel = 4, .first_secs = 61.25};
       },
       Want{F, "no NaN or infinite samples", "1 sample, the first on channel 5 at 61.250 s",
            non_finite_row.note}},
      {"finite samples", measured(Basis::source_bed, -1.5, -19), std::nullopt},
      {"no report", nullptr, std::nullopt},
  };
  expect_row("Non-finite samples", sony, non_finite);
  // Before the rows whose figures it withholds, on the ADM BWF rows and the Netflix rows alike.
  for (const char* id : {"sony-music", "netflix-branded-original-20"}) {
    SCOPED_TRACE(id);
    // Used here just to hold the inputs, so that the with_non_finite setup can be applied outside
    // a table.
    Given s{.spec = catalogue_spec(id), .probe = adm_master(), .in = {}};
    with_non_finite(s);
    const auto names = row_names(check_with(s.spec, s.probe, s.in));
    const auto row = std::ranges::find(names, "Non-finite samples");
    ASSERT_NE(row, names.end());
    // Looks at the neighbours of the row instead of the whole list. What comes before differs
    // because the two families of rows differ: the Netflix rows go from "Channel count" straight
    // to this one.
    EXPECT_EQ(*(row + 1), "True peak");
    EXPECT_EQ(*(row - 1), std::string(id) == "sony-music" ? "Height content" : "Channel count");
  }

  // A window open below, widened by 0.1 LU.
  const RowCase warner[] = {
      {"inside the tolerance", measured(Basis::render_714, -2, -17.95),
       Want{P, "≤ -18 LUFS (±0.1) (advisory)", "-17.95 LUFS", render_note}},
      {"past the tolerance", measured(Basis::render_714, -2, -17.85),
       Want{W, "≤ -18 LUFS (±0.1) (advisory)", "-17.85 LUFS", render_note}},
      {"very quiet", measured(Basis::render_714, -2, -70),
       Want{P, "≤ -18 LUFS (±0.1) (advisory)", "-70.00 LUFS", render_note}},
  };
  expect_row("Integrated loudness", catalogue_spec("warner-music"), warner);
}

TEST(CheckRun, StereoRows) {
  // Ends the note of every stereo row in this test, passing rows included, after the reason where
  // there is one.
  const std::string gapless =
      "gapless album boundaries (half-frame) are a project-level check - align the full album "
      "in your DAW";
  // Chosen for the edges. An offset of -0.04 rounds to "-0.0" and keeps its sign, the correlation
  // is cut to three decimals as 0.912, and a difference of 41.7 ms sits exactly on the tolerance,
  // which must pass.
  sync::SyncReport report{
      .offset_ms = -0.04, .peak_correlation = 0.91249, .duration_delta_ms = 41.7};
  // Inputs with a stereo result and nothing else, since the two rows compared here read no other
  // measurement.
  const auto with = [&](SyncInput input) {
    Inputs in;
    in.sync = input;
    return in;
  };
  // Not a RowCase, because each case compares two rows together and names its spec by id.
  struct Case {
    const char* name;
    const char* spec;
    Inputs in;
    std::vector<CheckItem> want;
  };
  const auto row = [](const char* name, Status status, std::string expected, std::string actual,
                      std::string note) {
    return CheckItem{.name = name,
                     .status = status,
                     .expected = std::move(expected),
                     .actual = std::move(actual),
                     .note = std::move(note)};
  };
  const std::string align = "within 50 ms (advisory)";
  const std::string duration = "within 41.7 ms (advisory)";
  sync::SyncReport off = report;
  // Both figures lie just outside or well outside their limits: 60 against 50 ms, and 41.8 against
  // 41.7 ms. The difference is negative to show that its size counts, not its direction.
  off.offset_ms = 60;
  off.duration_delta_ms = -41.8;
  sync::SyncReport nan_offset = report;
  // Neither figure can be compared with a limit. The rows must warn and print "NaN" instead of
  // passing.
  nan_offset.offset_ms = nan;
  nan_offset.duration_delta_ms = nan;
  const std::string sony_align =
      "Sony: 50ms phase alignment tolerance, may be subject to "
      "rejection; " +
      gapless;
  const std::string dolby_duration =
      "Dolby: duration MUST match stereo deliverable (end silence < 1 frame); " + gapless;
  // Without a usable comparison both rows skip with the same reason, and only the measured cases
  // can pass or warn. The duration limit depends on the spec: 41.7 ms by default, one sample, or a
  // stated 50 ms that loses the "(advisory)" mark. The offset limit stays at 50 ms throughout.
  // Differences are measured in milliseconds but shown in seconds with a sign, so 41.7 becomes
  // "+0.042 s".
  const Case cases[] = {
      {"no reference",
       "sony-music",
       with(SyncNoReference{}),
       {row("Stereo alignment", S, align, "not analyzed",
            "no stereo reference (pass --stereo-ref); " + gapless),
        row("Duration match", S, duration, "not analyzed",
            "no stereo reference (pass --stereo-ref); " + gapless)}},
      {"weak correlation",
       "sony-music",
       with(SyncWeakCorrelation{}),
       {row("Stereo alignment", S, align, "not measured",
            "correlation too weak - is this the right stereo master?; " + gapless),
        row("Duration match", S, duration, "not measured",
            "correlation too weak - is this the right stereo master?; " + gapless)}},
      {"failed",
       "sony-music",
       with(SyncFailed{}),
       {row("Stereo alignment", S, align, "not measured",
            "stereo comparison failed - see warning; " + gapless),
        row("Duration match", S, duration, "not measured",
            "stereo comparison failed - see warning; " + gapless)}},
      {"NaN or infinite samples in the reference",
       "sony-music",
       with(SyncNonFinite{
           {.in_reference = true, .samples = {.count = 2, .first_channel = 1, .first_secs = 0.5}}}),
       {row("Stereo alignment", S, align, "not measured — non-finite samples",
            "the stereo reference holds NaN or infinite samples: 2 samples, the first on channel "
            "2 at 0.500 s; " +
                gapless),
        row("Duration match", S, duration, "not measured — non-finite samples",
            "the stereo reference holds NaN or infinite samples: 2 samples, the first on channel "
            "2 at 0.500 s; " +
                gapless)}},
      {"aligned, negative zero offset",
       "sony-music",
       with(SyncMeasured{report}),
       {row("Stereo alignment", P, align, "-0.0 ms, correlation 0.912", gapless),
        row("Duration match", P, duration, "+0.042 s", gapless)}},
      {"off by 60 ms and 41.8 ms shorter",
       "sony-music",
       with(SyncMeasured{off}),
       {row("Stereo alignment", W, align, "+60.0 ms, correlation 0.912", sony_align),
        row("Duration match", W, duration, "-0.042 s", dolby_duration)}},
      {"not a number",
       "sony-music",
       with(SyncMeasured{nan_offset}),
       {row("Stereo alignment", W, align, "NaN ms, correlation 0.912", sony_align),
        row("Duration match", W, duration, "NaN s", dolby_duration)}},
      {"one sample at 44.1 kHz",
       "distrokid-atmos",
       with(SyncMeasured{off}),
       {row("Stereo alignment", W, align, "+60.0 ms, correlation 0.912", sony_align),
        row("Duration match", W, "same duration (within one sample)", "-0.042 s", dolby_duration)}},
      {"stated tolerance",
       "tunecore-atmos",
       with(SyncMeasured{report}),
       {row("Stereo alignment", P, align, "-0.0 ms, correlation 0.912", gapless),
        row("Duration match", P, "within 50 ms", "+0.042 s", gapless)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckReport got = check_with(catalogue_spec(c.spec), adm_master(), c.in);
    // Collected in report order, so the comparison also fails when a row is missing, doubled or in
    // the wrong order.
    std::vector<CheckItem> rows;
    for (const auto& i : got.items)
      if (i.name == "Stereo alignment" || i.name == "Duration match") rows.push_back(i);
    EXPECT_EQ(rows, c.want);
  }
}

TEST(CheckRun, DialnormAndAuthenticity) {
  const spec::Spec& sony = catalogue_spec("sony-music");
  // The row passes as soon as a value can be read; here -24 is merely shown and not held against a
  // limit. A chunk without the value skips and hands on the probe's own note, which says why.
  const RowCase dialnorm[] = {
      {"no dbmd", nullptr, Want{S, "present & consistent", "no dbmd chunk"}},
      {"dialnorm -24",
       [](Given& s) {
         // The master has no dbmd entry, so one is created before its members are set.
         s.probe.dbmd = dbmd::DbmdInfo{};
         s.probe.dbmd->dialnorm_db = -24;
       },
       Want{P, "present & consistent", "-24 dB"}},
      {"dbmd without dialnorm",
       [](Given& s) {
         s.probe.dbmd = dbmd::DbmdInfo{};
         s.probe.dbmd->note = "segment 7 checksum mismatch";
       },
       Want{S, "present & consistent", "dbmd present", "segment 7 checksum mismatch"}},
  };
  expect_row("Dialnorm", sony, dialnorm);

  // The reports outlive the cases that borrow them.
  static const authenticity::AuthenticityReport discrete{
      .score = 82,
      .verdict = authenticity::AuthenticityVerdict::likely_discrete,
      .height_coherence = 0.125F};
  static const authenticity::AuthenticityReport unsure{
      .score = 50,
      .verdict = authenticity::AuthenticityVerdict::inconclusive,
      .height_coherence = 0.5F};
  static const authenticity::AuthenticityReport synthetic{
      .score = 7,
      .verdict = authenticity::AuthenticityVerdict::likely_synthetic,
      .height_coherence = 0.995F};
  // Wraps one outcome of the authenticity analysis as a setup. The outcome is copied into it; the
  // reports that the measured ones refer to are the static ones above.
  const auto auth = [](AuthInput input) { return [=](Given& s) { s.in.auth = input; }; };
  const std::string e = "discrete height bed";
  // Only a discrete verdict passes. The other two warn and do not fail, as their thresholds are
  // provisional. The coherence has two decimals: 0.125 is an exact tie and goes to the even
  // "0.12", while 0.995 as a float lies slightly above its written value and becomes "1.00". A
  // failure without a message keeps the dash with nothing after it.
  const RowCase authenticity[] = {
      {"not requested", nullptr, Want{S, e, "not requested"}},
      {"failed", auth(AuthFailed{"render: no plan"}),
       Want{S, e, "analysis failed — render: no plan"}},
      {"failed without text", auth(AuthFailed{}), Want{S, e, "analysis failed — "}},
      {"not measured", auth(AuthNotMeasured{}), Want{S, e, "not measured"}},
      {"NaN or infinite samples", auth(AuthNonFinite{}),
       Want{S, e, "not measured — non-finite samples",
            "no authenticity score is taken over NaN or infinite samples"}},
      {"discrete", auth(AuthMeasured{discrete}), Want{P, e, "82/100 · Likely discrete · coh 0.12"}},
      {"inconclusive", auth(AuthMeasured{unsure}),
       Want{W, e, "50/100 · Inconclusive · coh 0.50", "inconclusive (provisional thresholds)"}},
      {"synthetic", auth(AuthMeasured{synthetic}),
       Want{W, e, "7/100 · Likely synthetic · coh 1.00",
            "likely synthetic (provisional thresholds - not auto-Fail)"}},
  };
  expect_row("Spatialization authenticity", sony, authenticity);
}

TEST(CheckRun, FileNamingAndDamf) {
  const spec::Spec& umg = catalogue_spec("umg-atmos");
  const spec::Spec& sony = catalogue_spec("sony-music");
  const std::string umg_mask(umg.label_rules->mask);
  const std::string sony_mask(sony.label_rules->mask);
  const auto named = [](std::string name) { return [=](Given& s) { s.in.file_name = name; }; };
  const std::string umg_expected = "stem [A-Za-z0-9_] + .ext, ≤ 120 chars";
  const std::string umg_note =
      "UMG §3.1: stem [A-Za-z0-9_], no leading underscore, ≤ 120 chars; mask: " + umg_mask;
  const std::string long_name = std::string(117, 'a') + ".wav";  // 121 characters
  // Positions are zero-based byte offsets: in "_é-x.w-v" the é takes two bytes, which puts the
  // last '-' at 7. The length is counted in characters, so 114 letters, "_é" and ".wav" make 120
  // and pass, although they fill 121 bytes. The stem and the extension each report their first bad
  // character, so the '-' in that stem is not listed. A control character is written as an escape,
  // and a missing extension is no fault in itself.
  const RowCase umg_cases[] = {
      {"good name", named("Artist_Title_AtmosMix.wav"),
       Want{P, umg_expected, "Artist_Title_AtmosMix.wav"}},
      {"blank at byte 2", named("my song.wav"),
       Want{W, umg_expected, "my song.wav (invalid char ' ' at position 2)", umg_note}},
      {"every kind of violation", named("_é-x.w-v"),
       Want{W, umg_expected,
            "_é-x.w-v (leading underscore; invalid char 'é' at position 1; invalid char '-' in "
            "extension at position 7)",
            umg_note}},
      {"too long", named(long_name),
       Want{W, umg_expected, long_name + " (length 121 chars exceeds max 120)", umg_note}},
      {"120 characters, multi-byte", named(std::string(114, 'a') + "_\u00E9.wav"),
       Want{W, umg_expected,
            std::string(114, 'a') + "_\u00E9.wav (invalid char '\u00E9' at position 115)",
            umg_note}},
      {"control character, no extension", named("a\tb"),
       Want{W, umg_expected, "a\tb (invalid char '\\t' at position 1)", umg_note}},
      {"no file name", nullptr, Want{S, umg_expected, "not analyzed"}},
  };
  expect_row("File naming", umg, umg_cases);

  spec::Spec other = umg;
  // The wording of the note hangs on the spec's id. An id without a text of its own gets the bare
  // mask, while the rules themselves stay as they were.
  other.id = "test-label";
  const RowCase other_cases[] = {
      {"sony: no underscore rule, no length",
       [&](Given& s) {
         named("_Track-01.w\u00E4v")(s);
         // Replacing the spec inside the setup lets one table cover several labels. It works
         // because the check runs on the copy held in Given.
         s.spec = sony;
       },
       Want{W, "stem [A-Za-z0-9_] + .ext",
            "_Track-01.w\u00E4v (invalid char '-' at position 6; invalid char '\u00E4' in "
            "extension at position 11)",
            "Sony §5.1.1 / §5.2.2: only letters a-z, numbers 0-9, and underscores (CamelCase "
            "replaces spaces); mask: " +
                sony_mask}},
      {"another label: the mask alone", named("a b.wav"),
       Want{W, umg_expected, "a b.wav (invalid char ' ' at position 1)", umg_mask}},
      {"no label rules",
       [&](Given& s) {
         named("a b.wav")(s);
         // Without label rules even a name with a blank is not judged, and the row stays as a
         // skip.
         s.spec = catalogue_spec("tidal");
       },
       Want{S, "stem [A-Za-z0-9_] + .ext", "not analyzed"}},
  };
  expect_row("File naming", other, other_cases);

  const std::string damf_expected = ".atmos file alongside the ADM BWF (96 kHz delivery)";
  // Sets the rate together with the folder result, because the second means nothing to this row
  // until the rate is above 48 kHz.
  const auto at_96k = [](DamfPresence damf) {
    return [=](Given& s) {
      s.probe.sample_rate = 96000;
      s.in.damf = damf;
    };
  };
  // The rate is checked first, so at 48 kHz the row skips even with a package present. A folder
  // that cannot be read is a skip and not a missing package, since nothing is known about its
  // contents. A label without rules skips too, at any rate.
  const RowCase damf[] = {
      {"48 kHz, whatever is beside it", [](Given& s) { s.in.damf = DamfPresence::present; },
       Want{S, damf_expected, "48000 Hz ≤ 48 kHz",
            "Sony does not require a DAMF set for 44.1/48 kHz deliveries (5.2.3.2)"}},
      {"96 kHz, missing", at_96k(DamfPresence::absent),
       Want{W, damf_expected, ".atmos package missing",
            "96 kHz delivery requires DAMF package (UMG: when natively created in 96 kHz; Sony "
            "§5.2.3.2)"}},
      {"96 kHz, folder unreadable", at_96k(DamfPresence::unreadable),
       Want{S, damf_expected, "folder not readable"}},
      {"96 kHz, present", at_96k(DamfPresence::present),
       Want{P, damf_expected, ".atmos package present"}},
      {"no label rules",
       [&](Given& s) {
         at_96k(DamfPresence::present)(s);
         s.spec = catalogue_spec("tidal");
       },
       Want{S, damf_expected, "not analyzed"}},
  };
  expect_row("DAMF package", sony, damf);
}

// A small ADM master on disk with the given programme start and dbmd frame-rate code.
std::filesystem::path write_master(const test::TempDir& temp, std::optional<std::string> start,
                                   std::optional<std::uint8_t> dbmd_rate) {
  // An empty start leaves the programme without one, which the "no start" cases need.
  const std::string axml = test::AxmlBuilder().bed("M+000").programme_start(start).text();
  test::WaveBuilder riff;
  // Just enough of a WAVE file to carry the metadata. No chna is written, and the probe's flags do
  // not come from this file: the tests take them from adm_master and change the path alone.
  riff.chunk("fmt ", test::Bytes(16)).chunk("data", test::Bytes(64));
  riff.chunk("axml", test::Bytes(axml.begin(), axml.end()));
  // No rate means no dbmd chunk at all, which is a different case from a chunk whose rate code is
  // 0.
  if (dbmd_rate) {
    riff.chunk("dbmd",
               test::DbmdBuilder().segment(9, test::dbmd_segment9(*dbmd_rate, 0)).end().bytes());
  }
  // The stem must stay "Song", as the tests put "Song.atmos" beside it. The returned path lies in
  // `temp`, so the folder has to outlive the check.
  return temp.write("Song.wav", riff.bytes());
}

TEST(CheckRun, TimecodeFrameRate) {
  struct Case {
    const char* name;
    std::optional<std::string> start;
    std::optional<std::uint8_t> dbmd_rate;  // 1: 24000/1001, 0x42: 24
    const char* atmos;                      // written beside the master when set
    bool advisory;
    Want want;
  };
  // dbmd is asked first, then a .atmos file beside the master, whose fps counts only if its offset
  // agrees with the programme start: 12 against 10 s is turned away. With neither, the start can
  // still rule the rate out. At 24 fps, 10.02 s is frame 240.48, between frames, which fails; 10 s
  // is frame 240 and leaves a warning. A rate that cannot be read warns here and does not skip.
  const Case cases[] = {
      {"24 from dbmd", "00:00:00.00000", 0x42, nullptr, false,
       Want{P, "24 fps", "24 fps", "source: dbmd"}},
      {"23.976 against 24", "00:00:00.00000", 1, nullptr, false,
       Want{F, "24 fps", "23.976 fps", "source: dbmd"}},
      {"23.976 against 24, advisory", "00:00:00.00000", 1, nullptr, true,
       Want{W, "24 fps (advisory)", "23.976 fps", "source: dbmd"}},
      {"25 from the .atmos master", "00:00:10.00000", std::nullopt, "offset: 10\nfps: 25\n", false,
       Want{F, "24 fps", "25 fps", "source: .atmos master"}},
      {"start on a whole frame of 24", "00:00:10.00000", std::nullopt, nullptr, false,
       Want{W, "24 fps", "unreadable",
            "no .atmos master alongside (adm start 10.00000s, refutes 24 fps)"}},
      {"start between frames of 24", "00:00:10.02000", std::nullopt, nullptr, false,
       Want{F, "24 fps", "unreadable",
            "no .atmos master alongside (adm start 10.02000s, refutes 24 fps)"}},
      {"start between frames, advisory", "00:00:10.02000", std::nullopt, nullptr, true,
       Want{W, "24 fps (advisory)", "unreadable",
            "no .atmos master alongside (adm start 10.02000s, refutes 24 fps)"}},
      {"no start", std::nullopt, std::nullopt, nullptr, false,
       Want{W, "24 fps", "unreadable", "no .atmos master alongside"}},
      {"dbmd without a rate", std::nullopt, 0, nullptr, false,
       Want{W, "24 fps", "unreadable", "dbmd frame rate is unspecified"}},
      {"offset mismatch", "00:00:10.00000", std::nullopt, "offset: 12\nfps: 25\n", false,
       Want{W, "24 fps", "unreadable",
            ".atmos master offset does not match this ADM (adm start 10.00000s, refutes 24 fps)"}},
      {"no fps line", std::nullopt, std::nullopt, "offset: 0\n", false,
       Want{W, "24 fps", "unreadable", ".atmos master has no fps line"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so a .atmos file from one case is not found by the next.
    const test::TempDir temp;
    spec::Spec spec = catalogue_spec("umg-atmos");
    // Set for each case, so the binding and the advisory form are both covered whatever the
    // catalogue says.
    spec.timecode_advisory = c.advisory;
    probe::QcProbe probe = adm_master();
    // Replaces the path that leads nowhere. From here on the row can open a real file, while the
    // other rows still read the hand-made fields.
    probe.path = write_master(temp, c.start, c.dbmd_rate).string();
    if (c.atmos != nullptr) temp.write("Song.atmos", c.atmos);
    const std::optional<CheckItem> got = find_row(check_with(spec, probe), "Timecode frame rate");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (CheckItem{.name = "Timecode frame rate",
                               .status = c.want.status,
                               .expected = c.want.expected,
                               .actual = c.want.actual,
                               .note = c.want.note}));
  }

  // These cases keep the master's nonexistent path, so there is no ADM file to open. The rate in
  // the expected text is still formatted: 24000/1001 is shown with three decimals.
  const RowCase not_adm[] = {
      {"not a readable ADM file", nullptr,
       Want{S, "24 fps", "not an ADM BWF",
            "no timecode concept for non-ADM WAVs (see quelt-engine timecode)"}},
      {"a fractional spec rate", [](Given& s) { s.spec.timecode_fps = 23.976023976023978; },
       Want{S, "23.976 fps", "not an ADM BWF",
            "no timecode concept for non-ADM WAVs (see quelt-engine timecode)"}},
      {"no rate in the spec", [](Given& s) { s.spec.timecode_fps = std::nullopt; }, std::nullopt},
  };
  expect_row("Timecode frame rate", catalogue_spec("umg-atmos"), not_adm);
}

TEST(CheckFilm, RowOrderOfAFilmSpec) {
  // HBO Max: 24-bit, a ceiling, a programme window, a range maximum, IAB container, bed maximum.
  probe::QcProbe mp4 = adm_master();
  // Format, container and both chunk flags are changed together, as a coded file would have them.
  // The beds and objects remain, which is why "LFE channel" is in the list, while "Object
  // positions", "Delivery container" and "Bed channels" are not.
  mp4.format = "MP4 (ec-3)";
  mp4.container = probe::ProbeContainer::mp4;
  mp4.has_chna = false;
  mp4.has_axml = false;
  EXPECT_EQ(row_names(check_with(catalogue_spec("hbo-max-atmos"), mp4)),
            (std::vector<std::string>{
                "Deliverable format", "Sample rate",        "Bit depth",
                "ADM metadata",       "LFE channel",        "LFE band-limit",
                "Object count",       "Programme start",    "Binaural metadata",
                "Channel count",      "Silent objects",     "Height content",
                "True peak",          "Dialnorm",           "Spatialization authenticity",
                "File naming",        "DAMF package",       "Timecode frame rate",
                "Dialogue loudness",  "Programme loudness", "Loudness range"}));

  // A measured stereo comparison keeps its rows; the skipped ones above were dropped.
  const sync::SyncReport sync{.offset_ms = 1, .peak_correlation = 0.9, .duration_delta_ms = 1};
  // The one difference in the measurements against the check above. It brings back "Stereo
  // alignment" and "Duration match" in their usual place between "True peak" and "Dialnorm".
  Inputs measured;
  measured.sync = SyncMeasured{sync};
  EXPECT_EQ(row_names(check_with(catalogue_spec("hbo-max-atmos"), adm_master(), measured)),
            (std::vector<std::string>{"Sample rate",
                                      "Bit depth",
                                      "ADM metadata",
                                      "LFE channel",
                                      "LFE band-limit",
                                      "Object count",
                                      "Object positions",
                                      "Programme start",
                                      "Binaural metadata",
                                      "Channel count",
                                      "Silent objects",
                                      "Height content",
                                      "True peak",
                                      "Stereo alignment",
                                      "Duration match",
                                      "Dialnorm",
                                      "Spatialization authenticity",
                                      "File naming",
                                      "DAMF package",
                                      "Delivery container",
                                      "Bed channels",
                                      "Timecode frame rate",
                                      "Dialogue loudness",
                                      "Programme loudness",
                                      "Loudness range"}));

  // A distributor that takes ADM BWF only, on a film spec: its row goes before the film one.
  spec::Spec both = catalogue_spec("prime-video-atmos");
  both.adm_bwf_only = true;
  probe::QcProbe plain = adm_master();
  // The missing chna is enough for both rows, although has_axml is still true.
  plain.has_chna = false;
  const CheckReport report = check_with(both, plain);
  // Guards the two reads by index below. They are read this way because both rows have the same
  // name and find_row would return the first one twice.
  ASSERT_GE(report.items.size(), 2U);
  EXPECT_EQ(report.items[0], (CheckItem{.name = "Deliverable format",
                                        .status = F,
                                        .expected = "BWF ADM (24-bit LPCM)",
                                        .actual = "WAV without ADM (chna/axml)",
                                        .note = "this platform takes the ADM BWF master only"}));
  EXPECT_EQ(report.items[1],
            (CheckItem{.name = "Deliverable format",
                       .status = F,
                       .expected = "ADM BWF (Dolby Atmos home master)",
                       .actual = "WAV without ADM (chna/axml)",
                       .note = "film/TV platforms take the ADM BWF print master (Netflix also IAB "
                               "in IMF, which QC does not read)"}));
}

TEST(CheckFilm, AdmBwfOnlyDistributor) {
  probe::QcProbe plain = adm_master();
  plain.has_chna = false;
  plain.has_axml = false;
  const CheckReport report = check_with(catalogue_spec("fuga-atmos"), plain);
  // front() on an empty list is undefined, so the test stops here if there are no rows.
  ASSERT_FALSE(report.items.empty());
  EXPECT_EQ(report.items.front(),
            (CheckItem{.name = "Deliverable format",
                       .status = F,
                       .expected = "BWF ADM (24-bit LPCM)",
                       .actual = "WAV without ADM (chna/axml)",
                       .note = "this platform takes the ADM BWF master only"}));
  // One failing row makes the whole report fail.
  EXPECT_EQ(status_text(report.overall()), "Fail");

  probe::QcProbe mp4 = adm_master();
  // Leaves has_chna and has_axml true, to show that the container alone decides that this is no
  // master.
  mp4.container = probe::ProbeContainer::mp4;
  mp4.format = "MP4 (ec-3)";
  EXPECT_EQ(check_with(catalogue_spec("tme-atmos"), mp4).items.front().actual,
            "coded MP4 (not a master)");
  // A proper ADM WAV gets no such row.
  EXPECT_EQ(check_with(catalogue_spec("fuga-atmos"), adm_master()).items.front().name,
            "Sample rate");
}

TEST(CheckFilm, RewrittenRows) {
  using loudness::Basis;
  // A setup with a true peak on a chosen basis. The film rows weigh the same figure differently
  // according to the render it was measured on.
  const auto peak_on = [](Basis basis, double peak) {
    return [=](Given& s) {
      s.in.loudness = loudness::LoudnessReport{.true_peak_dbtp = peak, .basis = basis};
    };
  };
  const std::string render_note(*loudness::measurement_note(Basis::render_714));
  const std::string bed_note(*loudness::measurement_note(Basis::render_51_bed));
  const std::string not_51 =
      "informational: the platform measures true peak on a 5.1 render and this value is not on "
      "one. ";
  // A peak that was not taken on a 5.1 render is shown but not judged, so 0.5 over the ceiling
  // turns into a skip there and stays a warning on a 5.1 render. The renderer's own report counts
  // as 5.1. The basis also sets the decimals: "0.50" on 7.1.4, "0.5" on 5.1.
  const RowCase paramount_peak[] = {
      {"7.1.4 render over the ceiling", peak_on(Basis::render_714, 0.5),
       Want{S, "≤ -0.1 dBTP", "0.50 dBTP", not_51 + render_note}},
      {"5.1 render over the ceiling keeps its status", peak_on(Basis::render_51_bed, 0.5),
       Want{W, "≤ -0.1 dBTP", "0.5 dBTP", bed_note}},
      {"renderer report counts as 5.1", peak_on(Basis::dolby_renderer_report, -0.5),
       Want{P, "≤ -0.1 dBTP", "-0.5 dBTP",
            std::string(*loudness::measurement_note(Basis::dolby_renderer_report))}},
      {"not measured stays as it is", nullptr, Want{S, "≤ -0.1 dBTP", "not measured"}},
  };
  expect_row("True peak", catalogue_spec("paramount-plus-atmos"), paramount_peak);

  const std::string no_ceiling =
      "informational: this platform's film Atmos spec sets no "
      "true-peak limit";
  // Without a ceiling the row stays in the report as a skip, with the measured value for
  // information. The same note is given when there is no value at all.
  const RowCase apple_peak[] = {
      {"over 0 on a 5.1 render", peak_on(Basis::render_51_bed, 0.5),
       Want{S, "no published film true-peak ceiling", "0.5 dBTP", no_ceiling}},
      {"not measured", nullptr,
       Want{S, "no published film true-peak ceiling", "not measured", no_ceiling}},
  };
  expect_row("True peak", catalogue_spec("apple-film-atmos"), apple_peak);

  const spec::Spec& apple = catalogue_spec("apple-film-atmos");
  // Film specs ask for the depth itself, so the expected text has no "≥". An unknown depth still
  // skips.
  const RowCase bit_depth[] = {
      {"16-bit", [](Given& s) { s.probe.bits_per_sample = 16; }, Want{F, "24-bit", "16-bit"}},
      {"24-bit", nullptr, Want{P, "24-bit", "24-bit"}},
      {"unknown", [](Given& s) { s.probe.bits_per_sample = 0; }, Want{S, "24-bit", "—"}},
  };
  expect_row("Bit depth", apple, bit_depth);

  // A bed without an LFE fails on the music specs but is just pointed out here, and the expected
  // text becomes "0 or 1". Two LFE labels keep the original warning together with its "exactly 1".
  const RowCase lfe[] = {
      {"5.0 bed", [](Given& s) { s.probe.beds[3].label = "RC_C2"; },
       Want{S, "0 or 1", "no LFE in bed",
            "informational: an LFE-less bed (5.0, 7.0 ...) is valid for film; confirm it is "
            "intended"}},
      {"two LFE stay a warning", [](Given& s) { s.probe.beds[4].label = "LFE2"; },
       Want{W, "exactly 1", "2 LFE channels", "more than one LFE labelled in bed"}},
  };
  expect_row("LFE channel", apple, lfe);

  const RowCase channels[] = {
      {"any count", nullptr, Want{P, "<= 128 (Dolby Atmos master)", "20 channels"}},
  };
  expect_row("Channel count", apple, channels);

  // The finding and the expected text are those of the music row; the status drops from a warning
  // to a skip and the note is replaced.
  const RowCase silent[] = {
      {"silent objects are informational", silent_tracks({12}),
       Want{S, "RMS ≥ -80 or peak ≥ -70 dBFS (advisory)", "1 silent objects (indexes 12)",
            "informational: no film/TV platform rule on empty objects; listed for cleanup"}},
  };
  expect_row("Silent objects", apple, silent);

  // Statistics are given, so this is a finding of no height content and not a missing measurement.
  // As with silent objects, it ends as a skip.
  const RowCase height[] = {
      {"no height is informational", silent_tracks({}),
       Want{S, "active height bed above -60 dBFS or object Z > 0.1 (advisory)", "no height content",
            "informational: no film/TV platform rule on height content"}},
  };
  expect_row("Height content", apple, height);

  // An hour's offset would warn on a music spec. Here it skips with another expected text, while a
  // start at zero passes and keeps the original wording.
  const RowCase start[] = {
      {"picture timecode", [](Given& s) { s.probe.programme_start = "01:00:00.00000"; },
       Want{S, "starts on the first frame of picture (informational)", "01:00:00.00000",
            "informational: film masters often start at their picture timecode. Apple wants one "
            "long-play file aligned to the first frame of picture with leader and sync pop "
            "removed; check it against the picture."}},
      {"zero", nullptr, Want{P, "00:00:00.00000 (no export timeline offset)", "00:00:00.00000"}},
  };
  expect_row("Programme start", apple, start);

  const std::string optional = "optional for film/TV (headphone and AC-4 immersive stereo renders)";
  // All Off passes here, where a platform with a binaural rule gives a warning. Only this case
  // gets the extra note; a mixture passes without one.
  const RowCase binaural[] = {
      {"all off", [](Given& s) { s.probe.binaural_modes = probe::BinauralSummary{.off = 3}; },
       Want{P, optional, "all Off (3 blocks)",
            "no film/TV platform requires binaural render modes"}},
      {"mixed", nullptr, Want{P, optional, "off/near/mid/far = 2/5/1/0"}},
  };
  expect_row("Binaural metadata", apple, binaural);
}

TEST(CheckFilm, FormatGate) {
  // Disney states no format: no Bit depth row, and missing ADM chunks are informational.
  const spec::Spec& disney = catalogue_spec("disney-plus-atmos");
  probe::QcProbe no_chna = adm_master();
  no_chna.has_chna = false;
  // Would fail a 24-bit rule, so the absent "Bit depth" row below shows that the spec has none,
  // and not that the file happened to meet it.
  no_chna.bits_per_sample = 16;
  const CheckReport report = check_with(disney, no_chna);
  EXPECT_FALSE(find_row(report, "Bit depth").has_value());
  EXPECT_FALSE(find_row(report, "Deliverable format").has_value());
  EXPECT_EQ(find_row(report, "ADM metadata"),
            (CheckItem{.name = "ADM metadata",
                       .status = S,
                       .expected = "chna + axml present",
                       .actual = "chna=no axml=yes",
                       .note = "informational: this platform publishes no format requirement"}));

  // A 24-bit platform: an MP4 gets the failing front row.
  probe::QcProbe mp4 = adm_master();
  mp4.format = "MP4 (ec-3)";
  mp4.container = probe::ProbeContainer::mp4;
  const CheckReport on_apple = check_with(catalogue_spec("apple-film-atmos"), mp4);
  EXPECT_EQ(on_apple.items.front().name, "Deliverable format");
  EXPECT_EQ(on_apple.items.front().actual, "coded MP4 (not a master)");
  EXPECT_EQ(status_text(on_apple.items.front().status), "Fail");
  // The counterpart: a proper master on the same spec has no "Deliverable format" row, so the list
  // begins as usual.
  EXPECT_EQ(check_with(catalogue_spec("apple-film-atmos"), adm_master()).items.front().name,
            "Sample rate");
}

TEST(CheckFilm, ContainerRows) {
  // The ADM BWF can still be used, so the different container is a warning and not a fail. The row
  // is about ADM files, and without axml it is left out. The note is the one stored in the spec.
  const RowCase delivery_container[] = {
      {"ADM BWF on an IAB platform", nullptr,
       Want{W, "IAB in IMF (SMPTE ST 2067-201 Level 0)", "ADM BWF",
            std::string(*catalogue_spec("hbo-max-atmos").film_rules->container_note)}},
      {"without axml", [](Given& s) { s.probe.has_axml = false; }, std::nullopt},
  };
  expect_row("Delivery container", catalogue_spec("hbo-max-atmos"), delivery_container);

  // The limit is inclusive at ten, and the eleventh channel fails. The label of the added bed does
  // not matter, because the row counts beds.
  const RowCase bed_channels[] = {
      {"ten", nullptr, Want{P, "≤ 10", "10 bed ch"}},
      {"eleven",
       [](Given& s) { s.probe.beds.push_back(probe::BedInfo{.track_index = 21, .label = "X"}); },
       Want{F, "≤ 10", "11 bed ch"}},
      {"without axml", [](Given& s) { s.probe.has_axml = false; }, std::nullopt},
  };
  expect_row("Bed channels", catalogue_spec("hbo-max-atmos"), bed_channels);

  // RF64 and BW64 both pass, each under its own name. Wave64 is another format and fails. A plain
  // RIFF file skips instead of failing, since small masters are written that way. An MP4 has no
  // row here.
  const RowCase rf64[] = {
      {"RF64", [](Given& s) { s.probe.is_rf64 = true; }, Want{P, "BWF-RF64 (.wav)", "RF64"}},
      {"BW64, RF64's layout",
       [](Given& s) {
         // is_rf64 speaks of the layout, which BW64 shares; `form` supplies the name shown. Both
         // are needed for this case.
         s.probe.is_rf64 = true;
         s.probe.form = riff::Form::bw64;
       },
       Want{P, "BWF-RF64 (.wav)", "BW64"}},
      {"Wave64", [](Given& s) { s.probe.form = riff::Form::w64; },
       Want{F, "BWF-RF64 (.wav)", "W64",
            "a Wave64 file is neither BWF nor RF64; save the master as WAV/BWF first"}},
      {"plain RIFF", nullptr,
       Want{S, "BWF-RF64 (.wav)", "plain RIFF WAVE",
            "informational: Prime Video's page names RF64, but the Dolby Atmos Renderer writes "
            "files under 4 GB as plain RIFF; confirm with Prime if a delivery is bounced"}},
      {"MP4",
       [](Given& s) {
         s.probe.container = probe::ProbeContainer::mp4;
         s.probe.format = "MP4 (ec-3)";
       },
       std::nullopt},
  };
  expect_row("RF64 container", catalogue_spec("prime-video-atmos"), rf64);
  // A film spec that does not ask for RF64 has no such row. The vector is a temporary that lives
  // until the call returns, which is long enough for the span made from it.
  expect_row("RF64 container", catalogue_spec("hbo-max-atmos"),
             std::vector<RowCase>{{"not required", nullptr, std::nullopt}});
}

TEST(CheckFilm, PictureRate) {
  // Each case names its spec, because what is tested is one rate against different lists: 29.97 is
  // in one and missing from the other.
  struct Case {
    const char* name;
    const char* spec;
    std::optional<std::uint8_t> dbmd_rate;  // 4: 30000/1001, 6: 30
    Want want;
  };
  const std::string apple = "23.976 / 24 / 25 / 29.97 / 30 fps, matching picture (advisory)";
  const std::string hbo = "23.976 / 24 / 25 / 30 fps, matching picture";
  const std::string confirm = "source: dbmd; QC cannot see the picture, so confirm it matches";
  // Film rows compare with a list of rates and not with a single one. A rate outside a binding
  // list fails, and one that cannot be read is a skip here. The note asks for a look at the
  // picture even when the row passes, as the picture is not part of the check.
  const Case cases[] = {
      {"29.97 from dbmd", "apple-film-atmos", 4, Want{P, apple, "29.97 fps", confirm}},
      {"29.97 where IAB has none", "hbo-max-atmos", 4, Want{F, hbo, "29.97 fps", confirm}},
      {"30 on HBO", "hbo-max-atmos", 6, Want{P, hbo, "30 fps", confirm}},
      {"no rate", "hbo-max-atmos", std::nullopt,
       Want{S, hbo, "unreadable",
            "no frame rate in dbmd and no matching .atmos master alongside; confirm it matches "
            "the picture"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Like the timecode test, each case has a folder of its own, so no .atmos file from elsewhere
    // can supply a rate.
    const test::TempDir temp;
    probe::QcProbe probe = adm_master();
    probe.path = write_master(temp, "00:00:00.00000", c.dbmd_rate).string();
    EXPECT_EQ(find_row(check_with(catalogue_spec(c.spec), probe), "Timecode frame rate"),
              (CheckItem{.name = "Timecode frame rate",
                         .status = c.want.status,
                         .expected = c.want.expected,
                         .actual = c.want.actual,
                         .note = c.want.note}));
  }
  // 25.5 fps from a DAMF master against a list without it, advisory.
  const test::TempDir temp;
  probe::QcProbe probe = adm_master();
  probe.path = write_master(temp, "00:00:02.00000", std::nullopt).string();
  // The offset of 2 matches the programme start of 2 s written above; otherwise the fps line would
  // not be used. 25.5 is not one of the usual rates and is shown with three decimals. The list is
  // advisory on this spec, hence the warning.
  temp.write("Song.atmos", "offset: 2\nfps: 25.5\n");
  EXPECT_EQ(find_row(check_with(catalogue_spec("apple-film-atmos"), probe), "Timecode frame rate"),
            (CheckItem{.name = "Timecode frame rate",
                       .status = W,
                       .expected = apple,
                       .actual = "25.500 fps",
                       .note = "source: .atmos master; QC cannot see the picture, so confirm it "
                               "matches"}));
  // No file is written, so the path leads nowhere and the row skips with the list still shown as
  // the expected value.
  const RowCase not_adm[] = {
      {"not ADM", nullptr, Want{S, hbo, "not an ADM BWF"}},
  };
  expect_row("Timecode frame rate", catalogue_spec("hbo-max-atmos"), not_adm);
}

TEST(CheckFilm, LoudnessRows) {
  using loudness::Basis;
  const auto measured = [](Basis basis, std::optional<double> integrated,
                           std::optional<double> range = std::nullopt) {
    return [=](Given& s) {
      s.in.loudness = loudness::LoudnessReport{
          .integrated_lufs = integrated, .loudness_range_lu = range, .basis = basis};
    };
  };
  const auto unavailable = [](Given& s) {
    // The figures are filled in on purpose. The rows must not show -20 LUFS or 8 LU when the basis
    // is unavailable, and a report with empty figures could not prove that.
    s.in.loudness = loudness::LoudnessReport{.integrated_lufs = -20,
                                             .loudness_range_lu = 8,
                                             .basis = Basis::unavailable,
                                             .basis_error = "loudness measurement failed: x"};
  };
  // On a master whose render met them the basis is unavailable too: the samples are the reason.
  const auto non_finite = [](Given& s) {
    s.in.loudness = loudness::LoudnessReport{
        .basis = Basis::unavailable,
        .basis_error = "add frames: nonfinite rendered PCM",
        .non_finite_samples = non_finite::Samples{.count = 1, .first_secs = 0.5}};
  };
  const std::string unmeasured = "not measured — non-finite samples";
  const std::string non_finite_note =
      "no loudness or peak figure is taken over NaN or infinite samples";
  // Refers to the rules inside the catalogue, so the expected texts below are the spec's own
  // wording and not copies of it.
  const spec::FilmRules& hbo_rules = *catalogue_spec("hbo-max-atmos").film_rules;
  const std::string dialogue_note =
      "QC has no speech gate, so it cannot measure dialogue-gated loudness. Measure with Dolby "
      "Media Meter (Dialogue Intelligence) or another speech-gated meter on the 5.1 render. The "
      "full-programme figure is shown for orientation only.";
  const std::string incomplete = "analysis incomplete — measurement basis unavailable";
  const std::string dialogue(hbo_rules.dialogue_rule);
  // This row is a skip in all five cases, since there is no speech gate to measure with. The
  // programme figure is added to the text when there is one, with one decimal even on the 7.1.4
  // render: -23.96 reads "-24.0". The note is the same whatever the reason.
  const RowCase dialogue_cases[] = {
      {"measured", measured(Basis::render_714, -23.96),
       Want{S, dialogue, "not measured (full programme -24.0 LUFS)", dialogue_note}},
      {"no integrated value", measured(Basis::render_51_bed, std::nullopt),
       Want{S, dialogue, "not measured", dialogue_note}},
      {"basis unavailable", unavailable, Want{S, dialogue, incomplete, dialogue_note}},
      {"NaN or infinite samples", non_finite, Want{S, dialogue, unmeasured, dialogue_note}},
      {"no report", nullptr, Want{S, dialogue, "not measured", dialogue_note}},
  };
  expect_row("Dialogue loudness", catalogue_spec("hbo-max-atmos"), dialogue_cases);

  const std::string bed_note(*loudness::measurement_note(Basis::render_51_bed));
  const std::string render_note(*loudness::measurement_note(Basis::render_714));
  const std::string hbo(hbo_rules.programme_rule);
  // Only a figure from a 5.1 render is judged; one from 7.1.4 is shown as informational. The
  // window includes its edge at -22. Outside it the row skips, because this platform can also
  // accept a file on its dialogue loudness, which is not measured here. The basis note follows
  // after the explanation.
  const RowCase hbo_programme[] = {
      {"inside on a 5.1 basis", measured(Basis::render_51_bed, -24),
       Want{P, hbo, "-24.0 LUFS", bed_note}},
      {"at the edge", measured(Basis::render_51_bed, -22), Want{P, hbo, "-22.0 LUFS", bed_note}},
      {"outside, dialogue can still decide", measured(Basis::render_51_bed, -20),
       Want{S, hbo, "-20.0 LUFS",
            "outside this window, but the platform's dialogue-gated route can still decide (QC "
            "cannot measure it), so this is not judged. " +
                bed_note}},
      {"other basis", measured(Basis::render_714, -24),
       Want{S, hbo, "-24.0 LUFS",
            "informational: the platform measures on a 5.1 render and this value is not on "
            "one. " +
                render_note}},
      {"basis unavailable", unavailable,
       Want{S, hbo, incomplete, "loudness measurement failed: x"}},
      {"NaN or infinite samples", non_finite, Want{S, hbo, unmeasured, non_finite_note}},
      {"no report", nullptr, Want{S, hbo, "not measured"}},
  };
  expect_row("Programme loudness", catalogue_spec("hbo-max-atmos"), hbo_programme);

  const std::string paramount(catalogue_spec("paramount-plus-atmos").film_rules->programme_rule);
  // The same miss as in the table above, -20 LUFS on a 5.1 basis, but this platform has no
  // dialogue route to fall back on, so it is judged and warns.
  const RowCase paramount_programme[] = {
      {"outside, the programme decides", measured(Basis::render_51_bed_96k, -20),
       Want{W, paramount, "-20.0 LUFS",
            std::string(*loudness::measurement_note(Basis::render_51_bed_96k))}},
  };
  expect_row("Programme loudness", catalogue_spec("paramount-plus-atmos"), paramount_programme);
  expect_row("Programme loudness", catalogue_spec("prime-video-atmos"),
             std::vector<RowCase>{{"no window", nullptr, std::nullopt}});

  // The comparison uses the unrounded figure: 20.04 warns although it reads "20.0", the text that
  // passes in the line above. A range from 7.1.4 or from the source bed is informational in both
  // directions, so even 5 LU does not pass there.
  const RowCase range[] = {
      {"within on a 5.1 basis", measured(Basis::render_51_static, -24, 20),
       Want{P, "≤ 20 LU", "20.0 LU"}},
      {"over on a 5.1 basis", measured(Basis::render_51_static, -24, 20.04),
       Want{W, "≤ 20 LU", "20.0 LU"}},
      {"7.1.4 render", measured(Basis::render_714, -24, 25),
       Want{S, "≤ 20 LU", "25.0 LU", "informational: not measured on a 5.1 render"}},
      {"source bed", measured(Basis::source_bed, -24, 5),
       Want{S, "≤ 20 LU", "5.0 LU", "informational: not measured on a 5.1 render"}},
      {"no range", measured(Basis::render_51_bed, -24), Want{S, "≤ 20 LU", "not measured"}},
      {"NaN or infinite samples", non_finite, Want{S, "≤ 20 LU", unmeasured, non_finite_note}},
  };
  expect_row("Loudness range", catalogue_spec("hbo-max-atmos"), range);
}

TEST(CheckHelpers, LevelVsLimitNeverShowsTheLimitForAnotherValue) {
  // Starts with one decimal and adds more only while the text would read like the limit. -59.994
  // is "-60.0" and then "-59.99"; -59.996 needs a third decimal. It stops at three, so -59.9996
  // becomes "-60.000", which still differs from the "-60.0" of the limit itself. NaN and infinity
  // are written as words.
  EXPECT_EQ(level_vs_limit(-59.96, -60), "-59.96");
  EXPECT_EQ(level_vs_limit(-60, -60), "-60.0");
  EXPECT_EQ(level_vs_limit(-59.9996, -60), "-60.000");
  EXPECT_EQ(level_vs_limit(-59.5, -60), "-59.5");
  EXPECT_EQ(level_vs_limit(-59.994, -60), "-59.99");
  EXPECT_EQ(level_vs_limit(-59.996, -60), "-59.996");
  EXPECT_EQ(level_vs_limit(nan, -60), "NaN");
  EXPECT_EQ(level_vs_limit(-inf, -60), "-inf");
}

TEST(CheckHelpers, GbFloorAndOrchardNote) {
  // Decimal gigabytes, cut after two decimals. Rounding would turn 1 999 999 999 bytes into
  // "2.00", the limit that the file is under, and would make the last example "123.46".
  EXPECT_EQ(gb_floor(2'000'000'000), "2.00");
  EXPECT_EQ(gb_floor(1'999'999'999), "1.99");
  EXPECT_EQ(gb_floor(0), "0.00");
  EXPECT_EQ(gb_floor(123'456'789'012), "123.45");
  EXPECT_EQ(orchard_note(2'000'000'000),
            "The Orchard (Sony's distributor) rejects an ADM BWF of 2.00 GB or more, whatever its "
            "length");
}

TEST(CheckHelpers, SilentObjectScan) {
  probe::QcProbe p = adm_master();
  // The objects are out of track order and include track 0, so the test can tell object order from
  // track order. Each level below belongs to the track at its index plus one.
  p.objects = {{.track_index = 0}, {.track_index = 2}, {.track_index = 3}, {.track_index = 4},
               {.track_index = 5}, {.track_index = 6}, {.track_index = 1}, {.track_index = 7}};
  // Track 2 is below both limits and silent, as is the all-zero track 1. Track 3 has its RMS
  // exactly at -80 and track 4 its peak exactly at -70, and being at a limit is enough to count as
  // heard. Tracks 5 and 6 each have one NaN, which is not below anything, so they are not called
  // silent either.
  const channel_stats::ChannelStats stats{
      .rms_db = {-inf, -81, -80, -90, nan, -95, -100},
      .peak_db = {-inf, -71, -75, -70, -99, nan},  // shorter: track 7 has no peak
  };
  const SilentScan scan = silent_object_scan(p, stats);
  // In the order of the objects, not sorted: track 2 stands before track 1 in the list above.
  EXPECT_EQ(scan.silent, (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(scan.unavailable, 2U);  // track 0 and track 7
}

TEST(CheckHelpers, FileSizeNoteWithPlan) {
  const spec::Spec& sony = catalogue_spec("sony-music");
  probe::QcProbe p = adm_master();
  p.file_bytes = 2'100'000'000;
  p.duration_secs = 600.0;  // 28 800 000 frames of 3 bytes: 86 400 000 bytes a track
  const std::string orchard = orchard_note(2'000'000'000);
  // The last two arguments are the flagged objects that can be removed and those that must stay. A
  // spec without a size limit has no note to extend and gives nothing back.
  EXPECT_EQ(file_size_note_with_plan(catalogue_spec("tidal"), p, 1, 0), std::nullopt);
  // Two tracks of 86 400 000 bytes come off 2 100 000 000, which leaves 1 927 200 000, cut to
  // "1.92". Unlike the note of the file-size row, this one works from the counts it is given and
  // needs no statistics.
  EXPECT_EQ(file_size_note_with_plan(sony, p, 2, 1),
            orchard +
                "; Remove silent objects can take out 2 of the 3 flagged objects, which brings it "
                "to about 1.92 GB; 1 stay (it says why)");
  EXPECT_EQ(file_size_note_with_plan(sony, p, 1, 0),
            orchard +
                "; Remove silent objects can take out 1 of the 1 flagged objects, which brings it "
                "to about 2.01 GB (still over)");
  // With nothing to remove no new size is worked out, and the note says that removal will not
  // help.
  EXPECT_EQ(file_size_note_with_plan(sony, p, 0, 4),
            orchard +
                "; none of the 4 flagged silent objects can be removed safely, so removing them "
                "does not help here");
  p.duration_secs = 1e30;  // a nonsense duration saves everything, it never wraps
  EXPECT_EQ(file_size_note_with_plan(sony, p, 1, 0),
            orchard +
                "; Remove silent objects can take out 1 of the 1 flagged objects, which brings it "
                "to about 0.00 GB");
}

}  // namespace
}  // namespace quelt::check
