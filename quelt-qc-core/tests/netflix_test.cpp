/*
 * Tests the check that holds a probed audio file, and optionally its loudness report, against a
 * Netflix delivery and returns a report of named rows. Small builders make a passing ADM master or
 * plain WAVE, and each test changes the few facts it is about. A delivery id is looked up in the
 * catalogue, the check runs on it, and the resulting rows are compared by name, status,
 * requirement text, shown value and note. The tests share no mutable state, so they can run in any
 * order. Together they pin which rows a delivery gets, how limits and unknown facts are judged,
 * when a measured peak counts, and the exact wording.
 */
#include "netflix/netflix.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::netflix {
namespace {

using loudness::Basis;
using loudness::LoudnessReport;
using probe::ProbeContainer;
using probe::QcProbe;
using verdict::CheckItem;
using verdict::CheckReport;
using verdict::Status;

// The catalogue spec of a Netflix delivery.
const spec::Spec& record(std::string_view id) {
  // by_id signals an unknown id with a null pointer, and a catalogue entry may also lack a Netflix
  // delivery. Both cases throw with the id in the message, so a mistyped id ends the test with a
  // readable error instead of a null dereference.
  const spec::Spec* s = spec::by_id(id);
  if (s == nullptr || s->netflix_delivery == nullptr)
    throw std::runtime_error("no delivery " + std::string(id));
  return *s;
}

// The report of a file against the delivery.
CheckReport check_delivery(std::string_view id, const QcProbe& file,
                           const std::optional<LoudnessReport>& loudness) {
  const spec::Spec& s = record(id);
  // Dereferencing netflix_delivery relies on record having thrown already when that pointer is
  // null.
  return check(s, *s.netflix_delivery, file, loudness);
}

// The Netflix deliveries of the catalogue.
std::size_t delivery_count() {
  // Counts the entries that carry a delivery, the same condition record uses to accept an id.
  std::size_t count = 0;
  for (const spec::Spec* s : spec::catalogue())
    count += s->netflix_delivery != nullptr ? 1 : 0;
  return count;
}

// A 24-bit PCM ADM master at 48 kHz with 128 channels.
QcProbe adm_master() {
  // This is the baseline that meets the Atmos format, rate, depth and channel rows. 128 channels
  // is exactly the allowed maximum, so a test needs just one more to cross it. Both has_chna and
  // has_axml are set because one alone does not make a file count as ADM.
  return QcProbe{.format = "WAV PCM 24-bit",
                 .container = ProbeContainer::wav,
                 .channels = 128,
                 .sample_rate = 48000,
                 .bits_per_sample = 24,
                 .has_chna = true,
                 .has_axml = true,
                 .form = riff::Form::riff,
                 .format_code = 1};
}

// A plain 24-bit PCM WAVE file at 48 kHz.
QcProbe plain_wave(std::uint16_t channels) {
  // The chunk flags are left at their defaults, which is what makes the file plain. The channel
  // count is a parameter because 1, 2, 6, 8 and 12 channels are judged differently from one
  // delivery to another.
  return QcProbe{.format = "WAV PCM 24-bit",
                 .container = ProbeContainer::wav,
                 .channels = channels,
                 .sample_rate = 48000,
                 .bits_per_sample = 24,
                 .form = riff::Form::riff,
                 .format_code = 1};
}

// The default of -24.04 is chosen to show rounding: the loudness rows print it as -24.0 LUFS.
// Tests about the peak can leave it out.
LoudnessReport measured(Basis basis, double true_peak, double integrated = -24.04) {
  return LoudnessReport{.integrated_lufs = integrated, .true_peak_dbtp = true_peak, .basis = basis};
}

// Keeps the row order, so comparing the result with an expected list also catches rows that are
// present but out of place.
std::vector<std::string> names(const CheckReport& r) {
  std::vector<std::string> out;
  for (const auto& i : r.items)
    out.push_back(i.name);
  return out;
}

// Returns a reference into the report, so the report must outlive its use. The tests either hold
// the report in a local or read the row within the same full expression. A missing row throws,
// which keeps a renamed row from passing unnoticed.
const CheckItem& find_row(const CheckReport& r, std::string_view name) {
  for (const auto& i : r.items) {
    if (i.name == name) return i;
  }
  throw std::runtime_error("no row " + std::string(name));
}

// Building a std::string makes a comparison with a literal go by content and not by pointer.
std::string status_of(const CheckReport& r, std::string_view name) {
  return std::string(verdict::status_text(find_row(r, name).status));
}

// Pins which rows each delivery gets and their order. All twelve names are listed once in report
// order, and each case picks from them by position.
TEST(NetflixCheck, EachDeliveryGetsItsRows) {
  const std::vector<std::string> all = {"Deliverable format",
                                        "Sample rate",
                                        "Bit depth",
                                        "Channel count",
                                        "True peak",
                                        "Dialogue loudness",
                                        "Programme loudness",
                                        "Atmos production",
                                        "Picture sync and duration",
                                        "Stereo fold-down",
                                        "Loudness range guidance",
                                        "Delivery review"};
  struct Case {
    const char* id;
    std::vector<int> rows;  // 1-based positions in `all`
  };
  // Each case starts with rows 1 to 4 and ends with row 12; the differences lie between. For
  // example, {1, 2, 3, 4, 5, 12} for the theatrical delivery means the four file facts, True peak
  // and Delivery review, with no loudness rows. The film Atmos delivery has no row 5, so no True
  // peak.
  const Case cases[] = {
      {"netflix-film-atmos", {1, 2, 3, 4, 6, 7, 8, 9, 11, 12}},
      {"netflix-branded-me-atmos", {1, 2, 3, 4, 8, 9, 12}},
      {"netflix-branded-original-51", {1, 2, 3, 4, 5, 6, 7, 9, 11, 12}},
      {"netflix-branded-dub-51", {1, 2, 3, 4, 5, 6, 7, 9, 11, 12}},
      {"netflix-branded-original-20", {1, 2, 3, 4, 5, 6, 9, 10, 11, 12}},
      {"netflix-branded-dub-20", {1, 2, 3, 4, 5, 6, 9, 10, 11, 12}},
      {"netflix-branded-dub-atmos", {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12}},
      {"netflix-branded-me-51", {1, 2, 3, 4, 5, 9, 12}},
      {"netflix-branded-stream-51", {1, 2, 3, 4, 5, 9, 12}},
      {"netflix-branded-stream-20", {1, 2, 3, 4, 5, 9, 12}},
      {"netflix-branded-theatrical", {1, 2, 3, 4, 5, 12}},
  };
  // A delivery added to the catalogue without a case here fails the test at once. The comparison
  // is by number alone, so each id must appear in the table once for it to mean full coverage.
  ASSERT_EQ(std::size(cases), delivery_count());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<std::string> expected;
    // Positions start at 1 and the vector at 0: position 12 reads all[11], "Delivery review".
    for (const int n : c.rows)
      expected.push_back(all[n - 1]);
    const spec::Spec& d = record(c.id);
    // The same ADM master goes to every delivery, even to those that reject ADM. The rows depend
    // on the delivery and not on whether the file fits, so a failing file must still get the full
    // list.
    const CheckReport r = check_delivery(c.id, adm_master(), std::nullopt);
    EXPECT_EQ(names(r), expected);
    EXPECT_EQ(r.spec_id, d.id);
    EXPECT_EQ(r.spec_name, d.name);
    // The last row is the delivery review, and it carries the note of the catalogue entry itself.
    EXPECT_EQ(r.items.back().note, d.note);
  }
}

TEST(NetflixCheck, AtmosMasterPassesWhatItCanShowAndRollsUpToSkip) {
  const CheckReport r = check_delivery("netflix-film-atmos", adm_master(), std::nullopt);
  // An assertion and not an expectation, because the loop below judges rows by index and would
  // mislead if the list had another length.
  ASSERT_EQ(r.items.size(), 10u);
  for (std::size_t i = 0; i < r.items.size(); ++i) {
    SCOPED_TRACE(r.items[i].name);
    // Indexes 0 to 3 are format, sample rate, bit depth and channel count, which the probe alone
    // can settle. The other six need a measurement or a person, so they are skipped.
    EXPECT_EQ(r.items[i].status, i < 4 ? Status::pass : Status::skip);
  }
  // One skipped row is enough to keep the overall result from being a pass.
  EXPECT_EQ(r.overall(), Status::skip);
}

// Each case looks at a single row of one report, so a file may be wrong in other ways without
// disturbing the case.
TEST(NetflixCheck, EdgeCases) {
  struct Case {
    const char* what;
    const char* id;
    QcProbe file;
    std::optional<LoudnessReport> loudness;
    const char* row;
    const char* status;
    // This is the requirement text the row displays, and the next field is the value it shows for
    // the file. Neither is the status the test expects, which is the field before them.
    const char* expected;
    const char* actual;
  };
  QcProbe adm129 = adm_master();
  adm129.channels = 129;
  QcProbe adm_1ch = adm_master();
  adm_1ch.channels = 1;
  // With chna but no axml the file is neither ADM nor plain. Its format row fails, and its peak is
  // skipped even though the measurement was taken on the source bed.
  QcProbe chna_only = plain_wave(6);
  chna_only.has_chna = true;
  QcProbe sixteen = plain_wave(2);
  sixteen.bits_per_sample = 16;
  sixteen.format = "WAV PCM 16-bit";
  // The container decides, not the chunk flags a media probe may report.
  const QcProbe mp4{.format = "MP4 (lpcm)",
                    .container = ProbeContainer::mp4,
                    .channels = 2,
                    .sample_rate = 48000,
                    .bits_per_sample = 24,
                    .has_chna = true,
                    .has_axml = true};
  const QcProbe iamf{.format = "IAMF (ipcm)",
                     .container = ProbeContainer::iamf,
                     .channels = 2,
                     .sample_rate = 48000,
                     .bits_per_sample = 24};
  // The header decides, not the text: a record without the header's facts cannot tell.
  QcProbe no_header = plain_wave(2);
  // The format text still reads "WAV PCM 24-bit", yet the row must be skipped: without form and
  // format code the check can neither accept nor reject the file.
  no_header.form.reset();
  no_header.format_code = 0;
  QcProbe float_wave = plain_wave(2);
  float_wave.format = "WAV Float 32-bit";
  // Format code 3 marks IEEE float samples in a WAVE header, where 1 marks integer PCM. The file
  // stays a WAVE container, so this is what turns the format row into a failure.
  float_wave.format_code = 3;
  QcProbe rf64_plain = plain_wave(6);
  rf64_plain.format = "RF64 PCM 24-bit";
  rf64_plain.is_rf64 = true;
  rf64_plain.form = riff::Form::rf64;
  // BW64 has RF64's layout and counts as RF64; Wave64 is a container of its own.
  QcProbe bw64_adm = adm_master();
  bw64_adm.format = "BW64 PCM 24-bit";
  bw64_adm.is_rf64 = true;
  bw64_adm.form = riff::Form::bw64;
  QcProbe w64_adm = adm_master();
  w64_adm.format = "W64 PCM 24-bit";
  // The ADM flags stay set from the master, so the failure this file expects comes from its Wave64
  // form and not from missing metadata.
  w64_adm.form = riff::Form::w64;
  QcProbe w64_plain = plain_wave(2);
  w64_plain.format = "W64 PCM 24-bit";
  w64_plain.form = riff::Form::w64;
  // Zero stands for a fact the probe could not read. The rate and depth rows then show
  // "unavailable" and are skipped, not failed.
  QcProbe unknown = plain_wave(0);
  unknown.sample_rate = 0;
  unknown.bits_per_sample = 0;
  // Combines three misfits, 8 channels, 44100 Hz and 32 bits, so that one file can serve three
  // cases that each read a different row.
  QcProbe odd = plain_wave(8);
  odd.sample_rate = 44100;
  odd.bits_per_sample = 32;
  odd.format = "WAV PCM 32-bit";

  // The peak limit is inclusive and compared before rounding: -2.0 against -2.0 passes, while
  // 0.004 against 0.0 fails although it prints as 0.00. A peak of -1.5 fails a 5.1 mix but merely
  // warns on Atmos, where an internal render was measured. One channel on a 2.0 delivery is
  // skipped, since the two channels may be spread over several files, but eight on 5.1 cannot fit
  // and fail.
  const Case cases[] = {
      {"128 ADM channels",
       "netflix-branded-me-atmos",
       adm_master(),
       {},
       "Channel count",
       "Pass",
       "Up to 128 ADM audio channels; all bed configurations accepted",
       "128 channels"},
      {"129 ADM channels",
       "netflix-film-atmos",
       adm129,
       {},
       "Channel count",
       "Fail",
       "Up to 128 ADM audio channels; all bed configurations accepted",
       "129 channels"},
      {"Atmos count needs an ADM file",
       "netflix-film-atmos",
       plain_wave(12),
       {},
       "Channel count",
       "Skip",
       "Up to 128 ADM audio channels; all bed configurations accepted",
       "12 channels"},
      {"theatrical ADM",
       "netflix-branded-theatrical",
       adm_1ch,
       {},
       "Channel count",
       "Pass",
       "Confirm the mix format against the theatrical delivery list",
       "1 channels"},
      {"5.1 peak over the limit fails", "netflix-branded-original-51", plain_wave(6),
       measured(Basis::source_bed, -1.5), "True peak", "Fail", "≤ -2.0 dBTP", "-1.50 dBTP"},
      {"Atmos peak over the limit warns", "netflix-branded-dub-atmos", adm_master(),
       measured(Basis::render_51_bed, -1.5), "True peak", "Warn", "≤ -2.0 dBTP", "-1.50 dBTP"},
      {"peak at the limit passes", "netflix-branded-original-51", plain_wave(6),
       measured(Basis::source_bed, -2.0), "True peak", "Pass", "≤ -2.0 dBTP", "-2.00 dBTP"},
      {"chna without axml is neither plain nor ADM", "netflix-branded-original-51", chna_only,
       measured(Basis::source_bed, -3.0), "Deliverable format", "Fail",
       "Discrete LPCM WAV/BWAV or permitted interleaved PCM", "WAV PCM 24-bit"},
      {"so its peak is not verified", "netflix-branded-original-51", chna_only,
       measured(Basis::source_bed, -3.0), "True peak", "Skip", "≤ -2.0 dBTP", "not verified"},
      {"16-bit dubbed 2.0",
       "netflix-branded-dub-20",
       sixteen,
       {},
       "Bit depth",
       "Pass",
       "16-bit or 24-bit",
       "16-bit"},
      {"16-bit original 2.0",
       "netflix-branded-original-20",
       sixteen,
       {},
       "Bit depth",
       "Fail",
       "24-bit",
       "16-bit"},
      {"32-bit",
       "netflix-branded-dub-20",
       odd,
       {},
       "Bit depth",
       "Fail",
       "16-bit or 24-bit",
       "32-bit"},
      {"unknown depth",
       "netflix-branded-dub-20",
       unknown,
       {},
       "Bit depth",
       "Skip",
       "16-bit or 24-bit",
       "unavailable"},
      {"unknown rate",
       "netflix-branded-dub-20",
       unknown,
       {},
       "Sample rate",
       "Skip",
       "48 kHz",
       "unavailable"},
      {"44.1 kHz", "netflix-branded-dub-20", odd, {}, "Sample rate", "Fail", "48 kHz", "44100 Hz"},
      {"one channel on 2.0",
       "netflix-branded-original-20",
       plain_wave(1),
       {},
       "Channel count",
       "Skip",
       "2.0 mix (2 channels across the delivery)",
       "1 channels"},
      {"eight channels on 5.1",
       "netflix-branded-stream-51",
       odd,
       {},
       "Channel count",
       "Fail",
       "5.1 mix (6 channels across the delivery)",
       "8 channels"},
      {"MP4",
       "netflix-branded-stream-20",
       mp4,
       {},
       "Deliverable format",
       "Fail",
       "Discrete LPCM WAV/BWAV or permitted interleaved PCM",
       "MP4 (lpcm)"},
      {"MP4 on Atmos",
       "netflix-film-atmos",
       mp4,
       {},
       "Deliverable format",
       "Fail",
       "BWAV ADM, LPCM",
       "MP4 (lpcm)"},
      {"IAMF",
       "netflix-branded-theatrical",
       iamf,
       {},
       "Deliverable format",
       "Fail",
       "LPCM WAV/BWAV (including ADM when applicable)",
       "IAMF (ipcm)"},
      {"WAVE without the header's facts",
       "netflix-branded-stream-20",
       no_header,
       {},
       "Deliverable format",
       "Skip",
       "Discrete LPCM WAV/BWAV or permitted interleaved PCM",
       "WAV PCM 24-bit"},
      {"float WAVE",
       "netflix-branded-stream-20",
       float_wave,
       {},
       "Deliverable format",
       "Fail",
       "Discrete LPCM WAV/BWAV or permitted interleaved PCM",
       "WAV Float 32-bit"},
      {"plain RF64",
       "netflix-branded-me-51",
       rf64_plain,
       {},
       "Deliverable format",
       "Pass",
       "Discrete LPCM WAV/BWAV or permitted interleaved PCM",
       "RF64 PCM 24-bit"},
      {"BW64 ADM master",
       "netflix-film-atmos",
       bw64_adm,
       {},
       "Deliverable format",
       "Pass",
       "BWAV ADM, LPCM",
       "BW64 PCM 24-bit"},
      {"W64 ADM master",
       "netflix-film-atmos",
       w64_adm,
       {},
       "Deliverable format",
       "Fail",
       "BWAV ADM, LPCM",
       "W64 PCM 24-bit"},
      {"plain W64",
       "netflix-branded-stream-20",
       w64_plain,
       {},
       "Deliverable format",
       "Fail",
       "Discrete LPCM WAV/BWAV or permitted interleaved PCM",
       "W64 PCM 24-bit"},
      {"ADM on a 5.1 delivery",
       "netflix-branded-me-51",
       adm_master(),
       {},
       "Deliverable format",
       "Fail",
       "Discrete LPCM WAV/BWAV or permitted interleaved PCM",
       "WAV PCM 24-bit"},
      {"plain file on Atmos",
       "netflix-film-atmos",
       plain_wave(12),
       {},
       "Deliverable format",
       "Fail",
       "BWAV ADM, LPCM",
       "WAV PCM 24-bit"},
      {"theatrical takes plain",
       "netflix-branded-theatrical",
       plain_wave(6),
       {},
       "Deliverable format",
       "Pass",
       "LPCM WAV/BWAV (including ADM when applicable)",
       "WAV PCM 24-bit"},
      {"theatrical takes ADM",
       "netflix-branded-theatrical",
       adm_master(),
       {},
       "Deliverable format",
       "Pass",
       "LPCM WAV/BWAV (including ADM when applicable)",
       "WAV PCM 24-bit"},
      {"theatrical limit 0", "netflix-branded-theatrical", plain_wave(6),
       measured(Basis::source_bed, 0.004), "True peak", "Fail", "≤ 0.0 dBTP", "0.00 dBTP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckReport r = check_delivery(c.id, c.file, c.loudness);
    const CheckItem& row = find_row(r, c.row);
    // These are expectations and not assertions, so one run reports every mismatch in the row and
    // goes on to the remaining cases.
    EXPECT_EQ(verdict::status_text(row.status), c.status);
    EXPECT_EQ(row.expected, c.expected);
    EXPECT_EQ(row.actual, c.actual);
  }
}

TEST(NetflixCheck, NotesOfAChannelCount) {
  // The lambda's deduced return type is a value, not a reference, which matters because the report
  // it reads from is a temporary that ends with the return statement.
  const auto note = [](std::uint16_t channels) {
    return find_row(check_delivery("netflix-branded-original-20", plain_wave(channels), {}),
                    "Channel count")
        .note;
  };
  EXPECT_EQ(note(1),
            "A single discrete channel cannot establish the layout or completeness of the "
            "delivery.");
  // An unread count of 0 gets the same note as a correct count of 2; the warning about a single
  // discrete channel is kept for exactly 1.
  EXPECT_EQ(note(0), "The count does not verify channel order.");
  EXPECT_EQ(note(2), "The count does not verify channel order.");
  // An ADM file on an Atmos delivery gets no note on its count.
  EXPECT_EQ(find_row(check_delivery("netflix-film-atmos", adm_master(), {}), "Channel count").note,
            "");
}

// A peak counts only if it was measured on the right signal: a 5.1 render for Atmos, the supplied
// PCM for a channel-based mix. Otherwise the row is skipped and its note says what to measure.
TEST(NetflixCheck, TruePeakIsVerifiedOnlyOnAFittingBasis) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string atmos_skip =
      "Measure the 5.1 re-render. A 7.1.4 render, source PCM or an unqualified Atmos report "
      "cannot establish the 5.1 peak.";
  const std::string channel_skip =
      "Measure the supplied channel-based mix. For a theatrical ADM, check the theatrical "
      "render.";
  // The basis is unavailable but the peak is finite, so the row can get as far as quoting this
  // error text as its note.
  LoudnessReport failed = measured(Basis::unavailable, -3.0);
  failed.basis_error = "ADM parse failed: no audioProgramme";
  // The 0 is a placeholder that the next line removes; the case needs a fitting basis with no peak
  // at all.
  LoudnessReport no_peak = measured(Basis::source_bed, 0);
  no_peak.true_peak_dbtp.reset();
  struct Case {
    const char* what;
    const char* id;
    QcProbe file;
    std::optional<LoudnessReport> loudness;
    const char* status;
    std::string note;
  };
  // The order of the reasons matters. An infinite peak on an unavailable basis gives the general
  // advice, so the value is judged before the basis error. With a finite -3.0 the error text is
  // shown, or "Measurement unavailable." when there is none. On the dubbed 2.0 delivery -2.5
  // passes with the source bed, so skips there come from the basis or the value, not from the
  // limit.
  const Case cases[] = {
      {"Atmos on every 5.1 render", "netflix-branded-dub-atmos", adm_master(),
       measured(Basis::render_51_motion_96k, -2.5), "Pass",
       "Measured on an internal 5.1 render. Confirm on the actual re-render before delivery."},
      {"channel-based on its own PCM", "netflix-branded-dub-20", plain_wave(2),
       measured(Basis::source_bed, -2.5), "Pass",
       "Measured on the supplied PCM. For split channels, check every delivered channel."},
      {"Atmos without loudness", "netflix-branded-dub-atmos", adm_master(), {}, "Skip", atmos_skip},
      {"Atmos on the 7.1.4 render", "netflix-branded-dub-atmos", adm_master(),
       measured(Basis::render_714, -2.5), "Skip", atmos_skip},
      {"Atmos on an imported renderer report", "netflix-branded-dub-atmos", adm_master(),
       measured(Basis::dolby_renderer_report, -2.5), "Skip", atmos_skip},
      {"channel-based without loudness",
       "netflix-branded-dub-20",
       plain_wave(2),
       {},
       "Skip",
       channel_skip},
      {"non-finite peak", "netflix-branded-dub-20", plain_wave(2), measured(Basis::source_bed, nan),
       "Skip", channel_skip},
      {"infinite peak on a failed basis", "netflix-branded-dub-20", plain_wave(2),
       measured(Basis::unavailable, -inf), "Skip", channel_skip},
      {"failed basis gives its error", "netflix-branded-dub-20", plain_wave(2), failed, "Skip",
       "ADM parse failed: no audioProgramme"},
      {"failed basis without error", "netflix-branded-dub-20", plain_wave(2),
       measured(Basis::unavailable, -3.0), "Skip", "Measurement unavailable."},
      {"absent peak", "netflix-branded-dub-20", plain_wave(2), no_peak, "Skip", channel_skip},
      {"source bed of an ADM theatrical", "netflix-branded-theatrical", adm_master(),
       measured(Basis::source_bed, -2.5), "Skip", channel_skip},
      {"5.1 render on a channel-based mix", "netflix-branded-dub-51", plain_wave(6),
       measured(Basis::render_51_bed, -2.5), "Skip", channel_skip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckReport r = check_delivery(c.id, c.file, c.loudness);
    const CheckItem& row = find_row(r, "True peak");
    EXPECT_EQ(verdict::status_text(row.status), c.status);
    EXPECT_EQ(row.note, c.note);
    // A skipped row must not show the number, even when the report holds a finite peak, or a
    // reader could take it for a verified one.
    if (row.status == Status::skip) {
      EXPECT_EQ(row.actual, "not verified");
    }
  }
}

// Both loudness rows draw on the same integrated value: the programme row shows it directly, the
// dialogue row quotes it in brackets after "not measured", because a full-programme value is not a
// dialogue measurement.
TEST(NetflixCheck, LoudnessRowsShowAMeasuredProgramme) {
  struct Case {
    const char* what;
    std::optional<LoudnessReport> loudness;
    const char* dialogue;
    const char* programme;
  };
  // Carries a plausible -23.0 that must still not be shown, because the basis is unavailable.
  LoudnessReport failed = measured(Basis::unavailable, -3.0, -23.0);
  // Silence has an integrated loudness of minus infinity, which the rows must report as not
  // measured and not print as a number.
  LoudnessReport silent =
      measured(Basis::source_bed, -3.0, -std::numeric_limits<double>::infinity());
  LoudnessReport non_finite{.basis = Basis::source_bed};
  // The local variable has the same name as the namespace. This compiles because a name before ::
  // is looked up among namespaces and types only, so the variable is ignored.
  non_finite.non_finite_samples = non_finite::Samples{.count = 1, .first_secs = 0.5};
  const char* unmeasured = "not measured — non-finite samples";
  // -23.45 has no exact binary form; the nearest double lies slightly closer to zero, so it prints
  // as -23.4. -23.25 is exact and therefore a true tie, which goes to the even digit and gives
  // -23.2. Rounding halves away from zero would print -23.3.
  const Case cases[] = {
      {"measured", measured(Basis::source_bed, -3.0, -23.45),
       "not measured (full programme -23.4 LUFS)", "-23.4 LUFS"},
      {"rounded half to even from the binary value", measured(Basis::source_bed, -3.0, -23.25),
       "not measured (full programme -23.2 LUFS)", "-23.2 LUFS"},
      {"no result", std::nullopt, "not measured", "not measured"},
      {"unavailable basis", failed, "not measured", "not measured"},
      {"silence", silent, "not measured", "not measured"},
      {"NaN or infinite samples", non_finite, unmeasured, unmeasured},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckReport r = check_delivery("netflix-branded-original-51", plain_wave(6), c.loudness);
    EXPECT_EQ(find_row(r, "Dialogue loudness").actual, c.dialogue);
    EXPECT_EQ(find_row(r, "Programme loudness").actual, c.programme);
  }
}

// Every text of the two largest reports, Atmos and 2.0.
TEST(NetflixCheck, WritesTheExactTexts) {
  // Comparing whole items in a vector also catches a missing, extra or moved row. The loudness
  // rows stay skipped although -24.0 lies within the -24 ±2 shown, because the check cannot tell
  // the share of dialogue.
  const std::vector<CheckItem> atmos = {
      {"Deliverable format", Status::pass, "BWAV ADM, LPCM", "WAV PCM 24-bit",
       "QC checks the BWAV ADM file here. IAB in IMF is a separate delivery and supports 23.976 "
       "/ 24 / 25 / 30 fps."},
      {"Sample rate", Status::pass, "48 kHz", "48000 Hz", ""},
      {"Bit depth", Status::pass, "24-bit", "24-bit", ""},
      {"Channel count", Status::pass,
       "Up to 128 ADM audio channels; all bed configurations accepted", "128 channels", ""},
      {"True peak", Status::pass, "≤ -2.0 dBTP", "-2.04 dBTP",
       "Measured on an internal 5.1 render. Confirm on the actual re-render before delivery."},
      {"Dialogue loudness", Status::skip,
       "-27 LKFS ±2 LU, BS.1770-1 dialogue-gated over the full programme",
       "not measured (full programme -24.0 LUFS)",
       "Use an external speech-gated meter on the 5.1 re-render. QC measures full-programme "
       "loudness only."},
      {"Programme loudness", Status::skip,
       "-24 LKFS ±2 LU, BS.1770-3 or -4, only below 15% dialogue", "-24.0 LUFS",
       "Reference only. Verify dialogue percentage and the complete 5.1 mix or re-render before "
       "applying this route."},
      {"Atmos production", Status::skip,
       "At least 7.1.4 near-field room; typical 79 / 82 dB SPL; one composite bed or multiple "
       "beds",
       "requires review",
       "Confirm the bed strategy and D/M/E separation. For original episodic, documentary, "
       "unscripted and comedy content, check approved group labels. Match native picture rate "
       "and timing. Netflix recommends -2.3 dBFS true-peak limiting on beds and objects."},
      {"Picture sync and duration", Status::skip,
       "Match native picture rate and final IMF or ProRes; deliver long-play",
       "requires picture reference",
       "Verify sync, timing and the role-specific leader requirement against the title's "
       "picture and delivery list."},
      {"Loudness range guidance", Status::skip, "5.1/2.0 programme 4–18 LU; dialogue ≤ 10 LU",
       "best practice",
       "Netflix's recommended playback ranges. Review with the appropriate channel-based mix and "
       "a dialogue meter."},
      {"Delivery review", Status::skip, "Netflix Branded OC-1-6 and the title delivery list",
       "requires review",
       "Match the final IMF picture exactly in one long-play file. Remove leader and sync pop, "
       "leave FFOA at default, and verify native Atmos 5.1/2.0 re-renders against loudness and "
       "peak requirements."},
  };
  // The static 5.1 render is accepted as a basis for Atmos just like the bed and motion renders
  // used in the other tests. The peak of -2.04 is shown with two decimals, the loudness with one.
  EXPECT_EQ(check_delivery("netflix-branded-dub-atmos", adm_master(),
                           measured(Basis::render_51_static, -2.04))
                .items,
            atmos);

  // A peak of -1.0 is over the limit, so this report also shows what a failing row does to the
  // texts and to the overall result.
  const CheckReport stereo = check_delivery("netflix-branded-original-20", plain_wave(2),
                                            measured(Basis::source_bed, -1.0));
  EXPECT_EQ(find_row(stereo, "Deliverable format").note,
            "Standard or RF64 WAV. Confirm discrete/muxed packaging against the title delivery "
            "list.");
  // The note tells where the peak was measured, not how it was judged: a passing 2.0 peak carries
  // the same words.
  EXPECT_EQ(find_row(stereo, "True peak").note,
            "Measured on the supplied PCM. For split channels, check every delivered channel.");
  EXPECT_EQ(find_row(stereo, "Dialogue loudness").note,
            "Use an external speech-gated meter on the complete mix. QC measures full-programme "
            "loudness only.");
  const CheckItem fold = {"Stereo fold-down", Status::skip,
                          "If folded from 5.1, confirm coefficients and listen to the result",
                          "requires review",
                          "Center -3 dB to L/R, surrounds at least -3 dB to their own side. If "
                          "included, LFE -8 to -12 dB, low-pass at or below 200 Hz, to both "
                          "sides. Apply adjustments before folding."};
  EXPECT_EQ(find_row(stereo, "Stereo fold-down"), fold);
  EXPECT_EQ(status_of(stereo, "True peak"), "Fail");
  // The report also holds skipped rows, such as the fold-down above, so a failure outranks a skip
  // in the overall result.
  EXPECT_EQ(stereo.overall(), Status::fail);
}

}  // namespace
}  // namespace quelt::netflix
