#include "check/check.hpp"

#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_iamf/check_iamf.hpp"
#include "netflix/netflix.hpp"

namespace quelt::check {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

CheckItem item(const char* name, Status status) {
  return CheckItem{.name = name, .status = status, .expected = "x", .actual = "y", .note = ""};
}

TEST(CheckReportOverall, RollsUpByTheFixedOrderOfRules) {
  constexpr Status P = Status::pass;  // short names keep the table readable
  constexpr Status W = Status::warn;
  constexpr Status F = Status::fail;
  constexpr Status S = Status::skip;
  struct Case {
    const char* name;
    std::vector<CheckItem> items;
    Status overall;
  };
  const Case cases[] = {
      {"no rows", {}, S},
      {"file naming and DAMF package alone prove nothing",
       {item("File naming", P), item("DAMF package", P)},
       S},
      {"one content row passes",
       {item("File naming", P), item("DAMF package", P), item("Sample rate", P)},
       P},
      {"skipped channel count leaves the file unjudged",
       {item("Sample rate", P), item("Bit depth", P), item("Channel count", S)},
       S},
      {"skipped delivery review leaves the file unjudged",
       {item("Sample rate", P), item("Delivery review", S)},
       S},
      {"another skipped row does not",
       {item("Bit depth", P), item("Channel count", P), item("Sample rate", S)},
       P},
      {"warn wins over the skip rule", {item("Channel count", S), item("True peak", W)}, W},
      {"fail wins over warn", {item("True peak", W), item("Sample rate", F)}, F},
      {"fail wins over everything",
       {item("Sample rate", P), item("Channel count", S), item("Bit depth", F)},
       F},
      {"names match case-sensitively", {item("Sample rate", P), item("channel count", S)}, P},
      {"names match without trimming", {item("Sample rate", P), item("Channel count ", S)}, P},
      {"all skipped", {item("Sample rate", S), item("Bit depth", S)}, S},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckReport report{.spec_id = "tidal", .spec_name = "TIDAL (Atmos)", .items = c.items};
    EXPECT_EQ(status_text(report.overall()), status_text(c.overall));
  }
}

TEST(CheckRowFilters, DropOnlyTheRowsTheyName) {
  std::vector<CheckItem> items = {
      item("Stereo alignment", Status::skip), item("Stereo alignment", Status::warn),
      item("Duration match", Status::pass),   item("Duration match", Status::skip),
      item("Bit depth", Status::fail),        item("Sample rate", Status::skip),
      item("Bit depth", Status::pass),        item("stereo alignment", Status::skip),
  };
  drop_skipped_stereo_rows(items);
  std::vector<std::string> kept;
  for (const auto& i : items)
    kept.push_back(i.name + "/" + std::string(status_text(i.status)));
  EXPECT_EQ(kept, (std::vector<std::string>{"Stereo alignment/Warn", "Duration match/Pass",
                                            "Bit depth/Fail", "Sample rate/Skip", "Bit depth/Pass",
                                            "stereo alignment/Skip"}));

  drop_bit_depth_rows(items);
  kept.clear();
  for (const auto& i : items)
    kept.push_back(i.name + "/" + std::string(status_text(i.status)));
  EXPECT_EQ(kept, (std::vector<std::string>{"Stereo alignment/Warn", "Duration match/Pass",
                                            "Sample rate/Skip", "stereo alignment/Skip"}));
}

TEST(CheckReportJson, WritesCompactUtf8WithEveryKey) {
  const CheckReport report{.spec_id = "umg-atmos",
                           .spec_name = "UMG Delivery (Atmos)",
                           .items = {CheckItem{.name = "True peak",
                                               .status = Status::warn,
                                               .expected = "≤ -1.0 dBTP",
                                               .actual = "—",
                                               .note = ""},
                                     CheckItem{.name = "Sample rate",
                                               .status = Status::fail,
                                               .expected = "48 kHz \"native\"",
                                               .actual = "44100 Hz",
                                               .note = "±0.1\n"}}};
  const std::string expected =
      R"j({"spec_id":"umg-atmos","spec_name":"UMG Delivery (Atmos)","items":[)j"
      R"j({"name":"True peak","status":"Warn","expected":"≤ -1.0 dBTP","actual":"—","note":""},)j"
      R"j({"name":"Sample rate","status":"Fail","expected":"48 kHz \"native\"",)j"
      R"j("actual":"44100 Hz","note":"±0.1\n"}]})j";
  EXPECT_EQ(json::to_string(report), expected);
  EXPECT_EQ(json::to_string(std::optional<CheckReport>{}), "null");
  EXPECT_EQ(json::to_string(CheckReport{}), R"j({"spec_id":"","spec_name":"","items":[]})j");
}

TEST(CheckStatus, TextIsTheVariantName) {
  EXPECT_EQ(status_text(Status::pass), "Pass");
  EXPECT_EQ(status_text(Status::warn), "Warn");
  EXPECT_EQ(status_text(Status::fail), "Fail");
  EXPECT_EQ(status_text(Status::skip), "Skip");
}

// ---------------------------------------------------------------------------------------------
// The check engine.

const spec::Spec& catalogue_spec(std::string_view id) {
  const spec::Spec* spec = spec::by_id(id);
  if (spec == nullptr) throw std::runtime_error("no spec " + std::string(id));
  return *spec;
}

// A 7.1.2 bed (tracks 1 to 10) and ten objects (tracks 11 to 20) at 48 kHz, 24-bit, with
// everything the rows read looking right.
probe::QcProbe adm_master() {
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
  const char* labels[] = {"RC_L",   "RC_R",   "RC_C",   "RC_LFE", "RC_Lss",
                          "RC_Rss", "RC_Lrs", "RC_Rrs", "RC_Ltm", "RC_Rtm"};
  std::uint32_t track = 1;
  for (const char* label : labels)
    p.beds.push_back(probe::BedInfo{.track_index = track++, .label = label});
  for (int i = 0; i < 10; ++i)
    p.objects.push_back(probe::ObjectInfo{.track_index = track++, .name = "Obj"});
  p.programme_start = "00:00:00.00000";
  p.binaural_modes = probe::BinauralSummary{.off = 2, .near = 5, .mid = 1};
  p.binaural_source = probe::BinauralSource::axml;
  return p;
}

// The other inputs of `run`, nothing measured.
struct Inputs {
  std::optional<loudness::LoudnessReport> loudness{};
  AuthInput auth = AuthNotRequested{};
  std::optional<lfe::LfeReport> lfe{};
  std::optional<channel_stats::ChannelStats> stats{};
  std::optional<std::string> file_name{};
  DamfPresence damf = DamfPresence::absent;
  SyncInput sync = SyncNoReference{};
};

CheckReport check_with(const spec::Spec& spec, const probe::QcProbe& probe, const Inputs& in = {}) {
  std::optional<std::string_view> file_name;
  if (in.file_name) file_name = *in.file_name;
  return run(spec, probe, in.loudness, in.auth, in.lfe, in.stats, file_name, in.damf, in.sync);
}

std::vector<std::string> row_names(const CheckReport& report) {
  std::vector<std::string> names;
  for (const auto& i : report.items)
    names.push_back(i.name);
  return names;
}

std::optional<CheckItem> find_row(const CheckReport& report, std::string_view name) {
  for (const auto& i : report.items)
    if (i.name == name) return i;
  return std::nullopt;
}

// One case of one row: the inputs start from a spec, the ADM master and no measurements, and
// `setup` changes what the case is about. No `want` means the row must be absent.
struct Given {
  spec::Spec spec;
  probe::QcProbe probe;
  Inputs in;
};
struct Want {
  Status status = Status::skip;
  std::string expected{};
  std::string actual{};
  std::string note{};
};
struct RowCase {
  const char* name;
  std::function<void(Given&)> setup;
  std::optional<Want> want;
};

void expect_row(std::string_view row, const spec::Spec& spec, std::span<const RowCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Given s{.spec = spec, .probe = adm_master(), .in = {}};
    if (c.setup) c.setup(s);
    const std::optional<CheckItem> got = find_row(check_with(s.spec, s.probe, s.in), row);
    if (!c.want) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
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
  EXPECT_EQ(check_with(film_atmos, master),
            netflix::delivery("netflix-film-atmos")->check(master, std::nullopt));

  // An ADM master against an IAMF spec, and an IAMF file against a music spec: the one
  // wrong-format row, nothing else.
  const auto& iamf_spec = catalogue_spec("iamf-format");
  const CheckReport on_iamf_spec = check_with(iamf_spec, master);
  EXPECT_EQ(on_iamf_spec.items, check_iamf::wrong_format_rows(iamf_spec, master));
  EXPECT_EQ(on_iamf_spec.spec_id, "iamf-format");

  probe::QcProbe iamf_file{.path = "/nonexistent/quelt/a.iamf",
                           .format = "IAMF",
                           .container = probe::ProbeContainer::iamf};
  const auto& tidal = catalogue_spec("tidal");
  const CheckReport on_music_spec = check_with(tidal, iamf_file);
  EXPECT_EQ(on_music_spec.items, check_iamf::wrong_format_rows(tidal, iamf_file));
  EXPECT_EQ(on_music_spec.spec_name, tidal.name);
  EXPECT_EQ(check_with(iamf_spec, iamf_file).items,
            check_iamf::rows(iamf_spec, *iamf_spec.iamf_rules, iamf_file));
}

TEST(CheckRun, AdmBwfRowsInTheirFixedOrder) {
  Inputs in;
  in.lfe = lfe::LfeReport{.hf_ratio_db = -30, .peak_dbfs = -10};
  EXPECT_EQ(row_names(check_with(catalogue_spec("sony-music"), adm_master(), in)),
            (std::vector<std::string>{"Sample rate", "Bit depth", "ADM metadata", "Bed layout",
                                      "LFE channel", "LFE band-limit", "LFE above 400 Hz",
                                      "Object count", "Object positions", "Programme start",
                                      "Binaural metadata", "Channel count"}));
}

TEST(CheckRun, FormatRows) {
  spec::Spec spec = catalogue_spec("sony-music");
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

  const RowCase channel_count[] = {
      {"20 channels", nullptr, Want{P, "<= 128 (Dolby Atmos Music master MUST)", "20 channels"}},
      {"129 channels", [](Given& s) { s.probe.channels = 129; },
       Want{W, "<= 128 (Dolby Atmos Music master MUST)", "129 channels (exceeds 128)"}},
      {"unknown", [](Given& s) { s.probe.channels = 0; },
       Want{S, "<= 128 (Dolby Atmos Music master MUST)", "not analyzed"}},
      {"6 below a minimum of 8",
       [](Given& s) {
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
  const RowCase bed_layout[] = {
      {"7.1.2 bed", nullptr, Want{P, "10 bed ch (7.1.2) (advisory)", "10 bed ch"}},
      {"5.1 bed", [](Given& s) { s.probe.beds.resize(6); },
       Want{W, "10 bed ch (7.1.2) (advisory)", "6 bed ch"}},
      {"5.1 bed, not advisory",
       [](Given& s) {
         s.probe.beds.resize(6);
         s.spec.bed_advisory = false;
       },
       Want{F, "10 bed ch (7.1.2)", "6 bed ch"}},
      {"no layout", [](Given& s) { s.probe.beds.clear(); },
       Want{S, "10 bed ch (7.1.2) (advisory)", "no ADM layout parsed"}},
      {"no bed rule", [](Given& s) { s.spec.bed_channels = 0; }, std::nullopt},
  };
  expect_row("Bed layout", spec, bed_layout);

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

  const auto with_anomalies = [](Given& s) {
    s.probe.anomalies = {
        {.track_index = 12, .name = "Vox", .kind = "position out of range", .detail = "x=1.5"},
        {.track_index = 14, .name = "Gtr", .kind = "non-finite position", .detail = "y=NaN"}};
  };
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

TEST(CheckRun, LfeRows) {
  const spec::Spec& spec = catalogue_spec("sony-music");
  const auto lfe = [](std::optional<double> hf, std::optional<double> peak,
                      std::optional<double> above = std::nullopt,
                      std::optional<double> above_hz = std::nullopt) {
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
  const RowCase band_limit[] = {
      {"not analysed", nullptr, Want{S, band, "not analyzed"}},
      {"MP4 carriage with a report",
       [&](Given& s) {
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
  struct Start {
    const char* text;
    bool zero;
  };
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
    cases.push_back(
        RowCase{start.text, [text](Given& s) { s.probe.programme_start = text; },
                start.zero ? Want{P, expected, text} : Want{W, expected, text, non_zero}});
  }
  cases.push_back(RowCase{"no audioProgramme",
                          [](Given& s) { s.probe.programme_start = std::nullopt; },
                          Want{S, expected, "not analyzed", "no audioProgramme element"}});
  expect_row("Programme start", spec, cases);
}

TEST(CheckRun, BinauralMetadata) {
  const spec::Spec& stated = catalogue_spec("umg-atmos");
  spec::Spec no_rule = catalogue_spec("umg-atmos");
  no_rule.binaural_rule_stated = false;
  const std::string umg = "Not all Off (UMG Required)";
  const std::string info = "informational (this platform states no binaural rule)";
  const std::string dbmd_source =
      "source: dbmd segment 10 (Dolby-private, per-element mapping pinned 2026-09-04)";
  const std::string no_attribute = "no binauralRenderMode attribute in axml";

  const auto modes = [](std::uint64_t off, std::uint64_t near, std::uint64_t mid, std::uint64_t far,
                        probe::BinauralSource source) {
    return [=](Given& s) {
      s.probe.binaural_modes =
          probe::BinauralSummary{.off = off, .near = near, .mid = mid, .far = far};
      s.probe.binaural_source = source;
    };
  };
  const auto dbmd_bytes = [](std::vector<std::uint8_t> raws) {
    return [=](Given& s) {
      s.probe.binaural_modes = std::nullopt;
      s.probe.binaural_source = std::nullopt;
      dbmd::AtmosBinaural binaural;
      for (std::size_t i = 0; i < raws.size(); ++i)
        binaural.elements.push_back(
            {.index = i, .raw = raws[i], .mode = dbmd::binaural_mode(raws[i])});
      s.probe.dbmd = dbmd::DbmdInfo{};
      s.probe.dbmd->atmos_binaural = binaural;
    };
  };
  constexpr auto axml = probe::BinauralSource::axml;
  constexpr auto seg10 = probe::BinauralSource::dbmdseg10;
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

TEST(CheckHelpers, LevelVsLimitNeverShowsTheLimitForAnotherValue) {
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
  p.objects = {{.track_index = 0}, {.track_index = 2}, {.track_index = 3}, {.track_index = 4},
               {.track_index = 5}, {.track_index = 6}, {.track_index = 1}, {.track_index = 7}};
  const channel_stats::ChannelStats stats{
      .rms_db = {-inf, -81, -80, -90, nan, -95, -100},
      .peak_db = {-inf, -71, -75, -70, -99, nan},  // shorter: track 7 has no peak
  };
  const SilentScan scan = silent_object_scan(p, stats);
  EXPECT_EQ(scan.silent, (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(scan.unavailable, 2U);  // track 0 and track 7
}

TEST(CheckHelpers, FileSizeNoteWithPlan) {
  const spec::Spec& sony = catalogue_spec("sony-music");
  probe::QcProbe p = adm_master();
  p.file_bytes = 2'100'000'000;
  p.duration_secs = 600.0;  // 28 800 000 frames of 3 bytes: 86 400 000 bytes a track
  const std::string orchard = orchard_note(2'000'000'000);
  EXPECT_EQ(file_size_note_with_plan(catalogue_spec("tidal"), p, 1, 0), std::nullopt);
  EXPECT_EQ(file_size_note_with_plan(sony, p, 2, 1),
            orchard +
                "; Remove silent objects can take out 2 of the 3 flagged objects, which brings it "
                "to about 1.92 GB; 1 stay (it says why)");
  EXPECT_EQ(file_size_note_with_plan(sony, p, 1, 0),
            orchard +
                "; Remove silent objects can take out 1 of the 1 flagged objects, which brings it "
                "to about 2.01 GB (still over)");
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
