/*
 * Checks how a Dolby Atmos Renderer loudness summary is read and imported into the analysis of an
 * ADM wave master. The first tests cover the parts alone: field lookup, numbers with units, local
 * timestamps, timecodes, file hashing and the range check. The later ones run the whole import
 * through `apply_at`, with a `Master` that writes and analyses a real wave file and then writes a
 * matching summary beside it. File times are set by hand and the current time is passed in, so the
 * ordering rules do not depend on when the tests run. The time zone is process-wide state, so the
 * import tests fix it to UTC before they call `apply_at`.
 */
#include "renderer_reference/renderer_reference.hpp"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/axml.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::renderer_reference {
namespace {

using test::SampleFormat;

// Dates in these tests are read in a fixed time zone, whatever the machine's.
class TimeZone {
 public:
  // Takes effect for the whole process until the object is destroyed, so it has to be a named
  // local that outlives the calls that read local time.
  explicit TimeZone(const char* zone) {
    // Copied before `setenv`, which may invalidate the pointer that `getenv` returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A copy would restore the zone a second time, possibly after another object had changed it.
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;
  // An unset TZ is told apart from an empty one, because the two can select different zones. The
  // second `tzset` makes the C library take up the restored value. This also runs when an ASSERT
  // leaves the test early.
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Tue Mar  4 10:00:00 2025 UTC.
constexpr std::int64_t analysed_at = 1'741'082'400;
// The day is padded with a space to two columns, hence the two spaces before the 4. It denotes
// `analysed_at` only while the zone is UTC.
constexpr const char* analysed_text = "Tue Mar  4 10:00:00 2025";

// Sets the access time along with the modification time. `nanos` lets a test step past a limit by
// less than a second. A failed ASSERT returns from this helper only, so the calling test carries
// on.
void set_mtime(const std::filesystem::path& path, std::int64_t secs, long nanos = 0) {
  const timespec times[2] = {{.tv_sec = secs, .tv_nsec = nanos},
                             {.tv_sec = secs, .tv_nsec = nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::chrono::system_clock::time_point at(std::int64_t secs) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
}

// The lines of a summary in the renderer's order; a value of nullopt leaves the line out.
using Lines = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Key and value are joined with nothing between them, since the keys already end in a colon and a
// space. Lines end in CRLF, so each import also proves that the carriage return is dropped from
// the values.
std::string summary_text(const Lines& lines) {
  std::string text = "Dolby Atmos Renderer loudness summary\r\n\r\n";
  for (const auto& [key, value] : lines) {
    if (value) text += key + *value + "\r\n";
  }
  return text;
}

// A stereo ADM master of `frames` frames at 48 kHz, 24-bit, and its analysis against a spec.
struct Master {
  test::TempDir temp;
  std::filesystem::path path;
  analysis::Analysis analysis;

  // The default of 48000 frames lasts exactly one second, which is the range that `lines()`
  // states. A test with another length has to supply its own range. `time_reference` counts
  // samples since midnight, not seconds.
  explicit Master(std::size_t frames = 48000,
                  std::optional<std::string> programme_start = "00:00:00.00000",
                  std::optional<std::uint64_t> time_reference = std::nullopt) {
    test::AxmlBuilder doc;
    doc.bed("M+030").bed("M-030").programme_start(std::move(programme_start));
    const std::string axml = doc.text();
    test::Noise noise(7);
    test::WaveBuilder wave;
    wave.fmt(test::fmt_plain(1, 2, 48000, 24));
    // Without a time reference the file has no bext chunk at all, so the programme start in the
    // axml is then the sole source for the start.
    if (time_reference) wave.chunk("bext", test::bext_payload(*time_reference));
    wave.chunk("chna", doc.chna().bytes())
        .chunk("axml", test::Bytes(axml.begin(), axml.end()))
        .data(test::encode_samples(SampleFormat::int24, noise.samples(frames * 2, -20)));
    path = temp.write("master.wav", wave.bytes());
    auto analysed = analysis::analyze(path, spec::by_id("apple-music"), true, false,
                                      check::DamfPresence::absent);
    // EXPECT is used because an ASSERT cannot return from a constructor. The error text is
    // evaluated only on failure, when `analysed` really holds an error.
    EXPECT_TRUE(analysed.has_value()) << analysed.error().text();
    if (analysed) analysis = std::move(*analysed);
    // Has to follow the write, which stamps the file with the current time. A master newer than
    // the stated analysis time would be refused by the import.
    set_mtime(path, analysed_at);
  }

  // A summary that the import accepts for the default master in UTC. The refusal tests change one
  // line of it at a time, so the error they get can be traced to that line.
  Lines lines() const {
    return {
        {std::string(renderer_version_key), "5.2.1"},
        {std::string(process_version_key), "1.7"},
        {std::string(analysis_time_key), analysed_text},
        {std::string(layout_key), "Dolby Atmos"},
        {std::string(master_key), path.string()},
        {std::string(range_key), "00:00:00:00 Out: 00:00:01:00"},
        {std::string(integrated_key), "-18.25 LKFS"},
        {std::string(true_peak_key), "-1.5 dBTP"},
        {std::string(loudness_range_key), "4.3 LU"},
    };
  }

  // Writes the summary, modified a minute after the analysis.
  std::filesystem::path write(const std::string& text, const char* name = "summary.txt") const {
    // Calls that leave out the name share `summary.txt`, so a test should finish with one summary
    // before writing the next.
    const auto written = temp.write(name, text);
    set_mtime(written, analysed_at + 60);
    return written;
  }

  std::filesystem::path write(const Lines& lines) const { return write(summary_text(lines)); }
};

// Works on its own copy and returns it, so calls can be nested and the caller's lines stay intact.
// The value is moved into the matching line, so the key must occur once at most; an unknown key
// changes nothing.
Lines with(Lines lines, std::string_view key, std::optional<std::string> value) {
  for (auto& line : lines) {
    if (line.first == key) line.second = std::move(value);
  }
  return lines;
}

// Gives success a text of its own, so a single EXPECT_EQ covers both outcomes and a failure prints
// the actual error.
std::string error_of(const std::expected<void, Error>& result) {
  return result ? "(no error)" : result.error().text();
}

// ---- The summary's fields ----

TEST(RendererReferenceField, TakesTheOneLineThatStartsWithTheKey) {
  // Just the first line counts: the others have a letter before the key, a different case, or an
  // indent. If one of them matched, the result would be the duplicate error and not a value. Tab,
  // spaces and carriage return around `4.3 LU` are trimmed.
  const std::string text = "Range: \t 4.3 LU  \r\nxRange: 1\nrange: 2\n  Range: 3";
  const auto value = field(text, "Range: ");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, "4.3 LU");

  // The message ends with the key as it was passed in, including its colon and trailing space.
  const auto missing = field(text, "True peak: ");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "Renderer report missing True peak: ");
  // A repeated key is an error even with another line between the two; neither value is preferred.
  const auto duplicate = field("Range: 1 LU\nOther\nRange: 2 LU\n", "Range: ");
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().text(), "duplicate Renderer report field Range: ");
}

TEST(RendererReferenceNumber, ReadsTheValueInItsUnit) {
  const std::string key(integrated_key);
  // With a null `error` the read must succeed, and an empty `value` then means that the summary
  // states no measurement, written as `---`.
  struct Case {
    const char* line;
    std::optional<double> value;
    const char* error;
  };
  // The unit is matched exactly, in upper case, and what precedes it is parsed as a float. So
  // `LKFS` alone leaves an empty string and `- 18 LKFS` leaves text with an inner space, and both
  // fail as values. Infinity and NaN do parse, and are then refused as nonfinite.
  const Case cases[] = {
      {"-18.25 LKFS", -18.25, nullptr},
      {"-18.25LKFS", -18.25, nullptr},
      {"+1e1 LKFS", 10, nullptr},
      {"---", std::nullopt, nullptr},
      {"-18.25 LUFS", std::nullopt, "invalid unit for Integrated (level-gated ITU-R BS.1770-4): "},
      {"-18.25 lkfs", std::nullopt, "invalid unit for Integrated (level-gated ITU-R BS.1770-4): "},
      {"- 18 LKFS", std::nullopt,
       "invalid value for Integrated (level-gated ITU-R BS.1770-4): : invalid float literal"},
      {"LKFS", std::nullopt,
       "invalid value for Integrated (level-gated ITU-R BS.1770-4): : cannot parse float from "
       "empty string"},
      {"inf LKFS", std::nullopt,
       "nonfinite Renderer report value for Integrated (level-gated ITU-R BS.1770-4): "},
      {"NaN LKFS", std::nullopt,
       "nonfinite Renderer report value for Integrated (level-gated ITU-R BS.1770-4): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto value = number(key + c.line + "\n", key, "LKFS");
    if (c.error) {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error().text(), c.error);
    } else {
      ASSERT_TRUE(value.has_value()) << value.error().text();
      // Compares two optionals, so the `---` case demands an empty result, not zero.
      EXPECT_EQ(*value, c.value);
    }
  }
}

TEST(RendererReferenceAnalysisTime, ReadsEnglishLocalTimeInTheTimeZone) {
  struct Case {
    const char* zone;
    const char* text;
    std::optional<std::int64_t> secs;
    const char* error;
  };
  // Noon in New York is 17:00 UTC in January and 16:00 UTC in July, so the two summer and winter
  // cases fail if one fixed offset is used. Text of the wrong shape, including anything left over
  // after the year, is `unsupported`. A well-formed date before 1970 is `invalid`.
  const Case cases[] = {
      {"UTC", analysed_text, analysed_at, nullptr},
      {"UTC", "Thu Jan  1 00:00:00 1970", 0, nullptr},
      {"UTC", "Thu Jan 1 00:00:00 1970", 0, nullptr},
      // Standard time in winter, daylight saving in summer.
      {"EST5EDT,M3.2.0,M11.1.0", "Wed Jan 15 12:00:00 2025", 1'736'960'400, nullptr},
      {"EST5EDT,M3.2.0,M11.1.0", "Tue Jul 15 12:00:00 2025", 1'752'595'200, nullptr},
      {"UTC", "Wed Dec 31 23:59:59 1969", std::nullopt, "invalid Renderer analysis timestamp"},
      {"UTC", "Tue Mar  4 10:00:00 2025 UTC", std::nullopt,
       "unsupported Renderer analysis timestamp"},
      {"UTC", "2025-03-04 10:00:00", std::nullopt, "unsupported Renderer analysis timestamp"},
      {"UTC", "Di Mär  4 10:00:00 2025", std::nullopt, "unsupported Renderer analysis timestamp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Made anew for each case and undone at the end of the iteration, so no case sees the zone of
    // the one before.
    const TimeZone zone(c.zone);
    const auto secs = analysis_time(c.text);
    if (c.error) {
      ASSERT_FALSE(secs.has_value());
      EXPECT_EQ(secs.error().text(), c.error);
    } else {
      ASSERT_TRUE(secs.has_value()) << secs.error().text();
      EXPECT_EQ(*secs, *c.secs);
    }
  }
  // The explicit length of 25 keeps the text after the NUL; a view made from the bare pointer
  // would end at the NUL. Ten characters precede it, which gives the zero-based position 10.
  const auto nul = analysis_time(std::string_view("Tue Mar  4\0 10:00:00 2025", 25));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().text(), "nul byte found in provided data at position: 10");
}

// Hours, minutes and seconds are read as unsigned integers, the frame as a float. That is why `-1`
// hours is an invalid digit, while a frame of `-1` or `inf` parses and then fails the range check.
TEST(RendererReferenceTimecodeSeconds, ReadsNonDropFrameTimecodes) {
  const char* unsupported = "unsupported Renderer timecode; use non-drop-frame Entire master";
  const char* invalid = "invalid Renderer timecode";
  struct Case {
    const char* text;
    double fps;
    std::optional<double> secs;
    const char* error;
  };
  // `01:02:03:12` at 24 fps is 3600 + 120 + 3 + 12/24 = 3723.5 s. The frame must be below the rate
  // itself: at 30000/1001, about 29.97, frame 29 passes and 30 does not. A semicolon or a number
  // of parts other than four is unsupported. 4294967296 is 2^32, one more than 32 unsigned bits
  // can hold.
  const Case cases[] = {
      {"01:02:03:12", 24, 3723.5, nullptr},
      {"00:00:00:23.5", 24, 23.5 / 24, nullptr},
      {"00:00:00:24", 25, 0.96, nullptr},
      {"00:00:00:24", 24, std::nullopt, invalid},
      {"00:00:00:29", 30000.0 / 1001, 29 / (30000.0 / 1001), nullptr},
      {"00:00:00:30", 30000.0 / 1001, std::nullopt, invalid},
      {"00:60:00:00", 24, std::nullopt, invalid},
      {"00:00:60:00", 24, std::nullopt, invalid},
      {"00:00:00:-1", 24, std::nullopt, invalid},
      {"00:00:00:inf", 24, std::nullopt, invalid},
      {"00:00:00;00", 30, std::nullopt, unsupported},
      {"00:00:00", 30, std::nullopt, unsupported},
      {"00:00:00:00:00", 30, std::nullopt, unsupported},
      {"x:00:00:00", 30, std::nullopt, "invalid digit found in string"},
      {"-1:00:00:00", 30, std::nullopt, "invalid digit found in string"},
      {"4294967296:00:00:00", 30, std::nullopt, "number too large to fit in target type"},
      {"00::00:00", 30, std::nullopt, "cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto secs = timecode_seconds(c.text, c.fps);
    if (c.error) {
      ASSERT_FALSE(secs.has_value());
      EXPECT_EQ(secs.error().text(), c.error);
    } else {
      ASSERT_TRUE(secs.has_value()) << secs.error().text();
      EXPECT_DOUBLE_EQ(*secs, *c.secs);
    }
  }
}

// Digests are lower-case hex. An empty file has a digest like any other, whereas a missing one
// gives the system's error.
TEST(RendererReferenceHash, IsTheSha256OfTheWholeFile) {
  const test::TempDir temp;
  struct Case {
    std::string content;
    const char* digest;
  };
  // The 100,000-byte case leaves 34,464 bytes after the first 65,536, so a hash that stopped after
  // one read would differ.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one 64 KiB read.
      {std::string(100'000, 'a'),
       "6d1cf22d7cc09b085dfc25ee1a1f3ae0265804c607bc2074ad253bcc82fd81ee"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    const auto digest = hash(temp.write("file.bin", c.content));
    ASSERT_TRUE(digest.has_value()) << digest.error().text();
    EXPECT_EQ(*digest, c.digest);
  }
  const auto missing = hash(temp / "missing.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

// ---- The range check ----

TEST(RendererReferenceFullRange, InAndOutCoverTheWholeProgramme) {
  // 46080 / 48000 = 0.96 s, a length that tells the frame rates apart: it is 24 frames at 25 fps
  // but 23.04 at 24 fps.
  const Master master(46080);  // 0.96 s
  const auto& analysis = master.analysis;
  const char* not_covered =
      "Renderer report does not cover this ADM's complete range; export Entire master";
  struct Case {
    const char* in;
    const char* out;
    const char* error;
  };
  // No frame rate is passed in; the range is accepted if both ends fit at one of the supported
  // rates. `00:00:01:00` is a full second at any rate, 0.04 s too long. A timecode that cannot be
  // read gives the same message as one that does not fit, not the parse error.
  const Case cases[] = {
      {"00:00:00:00", "00:00:00:24", nullptr},  // 24 frames fit at 25 fps only
      {"00:00:00:00", "00:00:00:23.04", nullptr},  {"00:00:00:00", "00:00:01:00", not_covered},
      {"00:00:00:01", "00:00:00:25", not_covered},  // In is not the programme start
      {"00:00:00;00", "00:00:00;24", not_covered},  // drop-frame is never read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " " + c.out);
    const auto covered = full_range(master.path, analysis, c.in, c.out);
    EXPECT_EQ(error_of(covered), c.error ? c.error : "(no error)");
  }
}

TEST(RendererReferenceFullRange, NothingFitsWithoutASampleRate) {
  // Two samples at 0 Hz would make the tolerance infinite, so that any range would fit.
  const test::TempDir temp;
  // A frame takes 6 bytes, two channels of 3 bytes, so the data holds 480 frames and only the
  // sample rate is zero.
  const auto path = temp.write(
      "norate.wav",
      test::WaveBuilder().fmt(test::fmt_plain(1, 2, 0, 24)).data(test::Bytes(6 * 480, 0)).bytes());
  // Filled by hand, without running the analysis. The start matches In, so the refusal has to come
  // from the length, for which Out claims ten hours.
  analysis::Analysis analysis;
  analysis.probe.programme_start = "00:00:00.00000";
  EXPECT_EQ(error_of(full_range(path, analysis, "00:00:00:00", "10:00:00:00")),
            "Renderer report does not cover this ADM's complete range; export Entire master");
}

TEST(RendererReferenceFullRange, TakesTheStartFromTheAdmOrElseTheBwfTimeReference) {
  const char* no_reference =
      "ADM has no programme/BWF time reference; cannot verify Entire-master range";
  // One hour after midnight in the BWF time reference.
  const Master bwf(48000, std::nullopt, 48000ULL * 3600);
  // The file lasts one second, so In and Out are both shifted by the hour that the time reference
  // gives.
  EXPECT_EQ(error_of(full_range(bwf.path, bwf.analysis, "01:00:00:00", "01:00:01:00")),
            "(no error)");
  const Master neither(48000, std::nullopt);
  EXPECT_EQ(error_of(full_range(neither.path, neither.analysis, "00:00:00:00", "00:00:01:00")),
            no_reference);

  struct Case {
    const char* start;
    const char* in;
    const char* error;
  };
  // The master still carries its time reference of one hour, yet starts near zero match an In of
  // zero: the ADM start takes precedence. At 24 fps the tolerance is 0.005/24 + 2/48000, about
  // 0.00025 s, so 0.00004 s passes and 0.001 s does not. A start needs exactly three parts, with
  // minutes and seconds below 60.
  const Case cases[] = {
      {"01:00:00.00000", "01:00:00:00", nullptr},
      {"00:00:00.00004", "00:00:00:00", nullptr},  // within 0.005 frame plus two samples
      {"00:00:00.001", "00:00:00:00",
       "Renderer report does not cover this ADM's complete range; export Entire master"},
      {"00:00", "00:00:00:00", "unsupported ADM programme start"},
      {"00:00:00:00.0", "00:00:00:00", "unsupported ADM programme start"},
      {"00:60:00.0", "00:00:00:00", "invalid ADM programme start"},
      {"00:00:60.0", "00:00:00:00", "invalid ADM programme start"},
      {"00:00:-1.0", "00:00:00:00", "invalid ADM programme start"},
      {"00:00:nan", "00:00:00:00", "invalid ADM programme start"},
      {"00:00:00.0S48000", "00:00:00:00", "invalid float literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    auto analysis = bwf.analysis;
    analysis.probe.programme_start = c.start;
    // Characters 6 and 7 are the seconds, so Out falls one second after In, the length of the
    // master: `01:00:00:00` becomes `01:00:01:00`.
    const auto out = std::string(c.in).replace(6, 2, "01");
    EXPECT_EQ(error_of(full_range(bwf.path, analysis, c.in, out)),
              c.error ? c.error : "(no error)");
  }
}

// ---- The import ----

TEST(RendererReferenceApply, ReplacesTheLoudnessAndKeepsTheMeasurement) {
  const TimeZone zone("UTC");
  Master master;
  const auto report = master.write(master.lines());
  // A copy, because `apply_at` changes the analysis in place and the old measurement is needed for
  // comparison below.
  const auto before = master.analysis;
  ASSERT_TRUE(before.loudness.has_value());

  auto& analysis = master.analysis;
  ASSERT_TRUE(analysis.report.has_value());
  // A row the pipeline made that the import must leave alone, and old loudness rows.
  auto& items = analysis.report->items;
  // The appended rows repeat names of loudness rows, so the import has to update every row with
  // such a name and not just the first.
  items.insert(items.begin(), {.name = "Stereo alignment", .note = "pipeline note"});
  items.push_back({.name = "Integrated loudness", .note = "old"});
  items.push_back({.name = "True peak", .note = "old"});
  // Taken after the extra rows are in, so that old and new rows can be compared index by index.
  const auto old_rows = analysis.report->items;

  const auto imported = apply_at(master.path, report, analysis, spec::by_id("apple-music"),
                                 check::DamfPresence::absent, at(analysed_at + 3600));
  ASSERT_TRUE(imported.has_value()) << imported.error().text();

  ASSERT_TRUE(analysis.loudness.has_value());
  const auto& loudness = *analysis.loudness;
  EXPECT_EQ(loudness.integrated_lufs, -18.25);
  EXPECT_EQ(loudness.true_peak_dbtp, -1.5);
  EXPECT_EQ(loudness.loudness_range_lu, 4.3);
  EXPECT_EQ(loudness.basis, loudness::Basis::dolby_renderer_report);
  EXPECT_FALSE(loudness.basis_error.has_value());
  // The summary gives one true peak for the whole programme, so no rendered peaks per channel may
  // remain beside it.
  EXPECT_TRUE(loudness.rendered_true_peak_per_channel_dbtp.empty());
  // These values are not in the summary and stay as the internal analysis measured them.
  EXPECT_EQ(loudness.sample_peak_dbfs, before.loudness->sample_peak_dbfs);
  EXPECT_EQ(loudness.true_peak_per_channel_dbtp, before.loudness->true_peak_per_channel_dbtp);
  EXPECT_EQ(loudness.excluded_channels, before.loudness->excluded_channels);

  ASSERT_TRUE(loudness.renderer_reference);
  const auto& reference = *loudness.renderer_reference;
  EXPECT_EQ(reference.report_path, std::filesystem::canonical(report).string());
  EXPECT_EQ(reference.renderer_version, "5.2.1");
  EXPECT_EQ(reference.measurement_process_version, "1.7");
  EXPECT_EQ(reference.analyzed_at_local, analysed_text);
  // Both files are recorded by digest, which ties the imported values to the exact bytes of master
  // and summary.
  EXPECT_EQ(reference.master_sha256, hash(master.path).value());
  EXPECT_EQ(reference.report_sha256, hash(report).value());
  EXPECT_EQ(reference.in_timecode, "00:00:00:00");
  EXPECT_EQ(reference.out_timecode, "00:00:01:00");
  // The measurement that was replaced is kept whole inside the reference, so the import loses
  // nothing. JSON text is used to compare all its fields at once.
  EXPECT_EQ(json::to_string(reference.internal_measurement), json::to_string(*before.loudness));

  // Only the loudness rows changed, each to the first row of its name in a fresh report.
  const auto fresh =
      check::run(*spec::by_id("apple-music"), analysis.probe, analysis.loudness,
                 analysis.auth_input(), analysis.lfe, analysis.channel_stats, "master.wav",
                 check::DamfPresence::absent, check::SyncNoReference{});
  // `fresh` was computed from the loudness after the import, so its rows with these names already
  // reflect the imported values.
  const std::vector<std::string> loudness_rows = {"True peak", "Loudness range",
                                                  "Dialogue loudness", "Programme loudness",
                                                  "Integrated loudness"};
  // Rows are replaced in place, neither added nor removed. The ASSERT also keeps the index in the
  // loop below within bounds.
  ASSERT_EQ(analysis.report->items.size(), old_rows.size());
  for (std::size_t i = 0; i < old_rows.size(); ++i) {
    const auto& row = analysis.report->items[i];
    SCOPED_TRACE(row.name);
    const bool is_loudness =
        std::find(loudness_rows.begin(), loudness_rows.end(), row.name) != loudness_rows.end();
    const auto first =
        std::find_if(fresh.items.begin(), fresh.items.end(),
                     [&](const verdict::CheckItem& item) { return item.name == row.name; });
    // A loudness row with no counterpart in the fresh report has nothing to take over and keeps
    // its old content.
    if (is_loudness && first != fresh.items.end()) {
      EXPECT_EQ(row, *first);
    } else {
      EXPECT_EQ(row, old_rows[i]);
    }
  }
  EXPECT_EQ(analysis.report->items.front().note, "pipeline note");

  // A second import is refused and changes nothing.
  const auto again = json::to_string(analysis);
  // The refusal protects the stored internal measurement: a second import would otherwise record
  // the imported values as if they had been measured here.
  EXPECT_EQ(error_of(apply_at(master.path, report, analysis, spec::by_id("apple-music"),
                              check::DamfPresence::absent, at(analysed_at + 3600))),
            "rerun internal QC before replacing a Renderer reference");
  EXPECT_EQ(json::to_string(analysis), again);
}

TEST(RendererReferenceApply, AnAbsentTruePeakEmptiesTheTruePeak) {
  const TimeZone zone("UTC");
  Master master;
  const auto report = master.write(with(master.lines(), true_peak_key, "---"));
  // Makes sure there was a true peak to begin with; otherwise an empty one after the import would
  // prove nothing.
  ASSERT_TRUE(master.analysis.loudness && master.analysis.loudness->true_peak_dbtp);
  master.analysis.report.reset();
  const auto imported = apply_at(master.path, report, master.analysis, spec::by_id("apple-music"),
                                 check::DamfPresence::present, at(analysed_at + 3600));
  ASSERT_TRUE(imported.has_value()) << imported.error().text();
  EXPECT_FALSE(master.analysis.loudness->true_peak_dbtp.has_value());
  // Without a report of its own the analysis takes the fresh one whole.
  ASSERT_TRUE(master.analysis.report.has_value());
  // The arguments must match those of the import, above all `present` for the DAMF and the bare
  // file name in place of the full path.
  EXPECT_EQ(
      *master.analysis.report,
      check::run(*spec::by_id("apple-music"), master.analysis.probe, master.analysis.loudness,
                 master.analysis.auth_input(), master.analysis.lfe, master.analysis.channel_stats,
                 "master.wav", check::DamfPresence::present, check::SyncNoReference{}));
}

// Without a spec there is nothing to check against, so the loudness is replaced while the rows are
// left alone.
TEST(RendererReferenceApply, WithoutASpecTheReportStaysAsItWas) {
  const TimeZone zone("UTC");
  Master master;
  const auto report = master.write(master.lines());
  const auto rows = master.analysis.report;
  ASSERT_TRUE(apply_at(master.path, report, master.analysis, nullptr, check::DamfPresence::absent,
                       at(analysed_at + 3600))
                  .has_value());
  EXPECT_EQ(master.analysis.report, rows);
  EXPECT_EQ(master.analysis.loudness->basis, loudness::Basis::dolby_renderer_report);
}

TEST(RendererReferenceApply, RefusesSummariesThatDoNotProveTheMaster) {
  const TimeZone zone("UTC");
  Master master;
  const auto lines = master.lines();
  // A real file in a directory of its own, so its path can be resolved and is refused for being a
  // different master, not for being absent.
  const Master other;
  const std::string key_int(integrated_key);
  struct Case {
    const char* name;
    Lines lines;
    std::string error;
  };
  // A master path that does not exist gives the system's error, since the path has to be resolved
  // before it can be compared. The drop-frame range splits correctly at `Out:` and is refused only
  // by the range check.
  const Case cases[] = {
      {"missing layout", with(lines, layout_key, std::nullopt),
       "Renderer report missing Layout analyzed: "},
      {"binaural layout", with(lines, layout_key, "Binaural"),
       "select the Dolby Atmos report, not a Binaural/Stereo report"},
      {"another master", with(lines, master_key, other.path.string()),
       "Renderer report belongs to another master file"},
      {"a master not on this machine", with(lines, master_key, "/Volumes/Mix/master.wav"),
       "No such file or directory (os error 2)"},
      {"bad timestamp", with(lines, analysis_time_key, "yesterday"),
       "unsupported Renderer analysis timestamp"},
      {"no Out", with(lines, range_key, "00:00:00:00 - 00:00:01:00"),
       "invalid Renderer report range"},
      {"drop-frame", with(lines, range_key, "00:00:00;00 Out: 00:00:01;00"),
       "Renderer report does not cover this ADM's complete range; export Entire master"},
      {"LUFS", with(lines, integrated_key, "-18 LUFS"),
       "invalid unit for Integrated (level-gated ITU-R BS.1770-4): "},
      {"integrated above 20", with(lines, integrated_key, "20.5 LKFS"),
       "Renderer report values outside supported measurement ranges"},
      {"true peak below -160", with(lines, true_peak_key, "-160.5 dBTP"),
       "Renderer report values outside supported measurement ranges"},
      {"negative range", with(lines, loudness_range_key, "-0.1 LU"),
       "Renderer report values outside supported measurement ranges"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case, compared with the untouched analysis below: a refused import must
    // leave no partial change.
    auto analysis = master.analysis;
    const auto report = master.write(c.lines);
    EXPECT_EQ(error_of(apply_at(master.path, report, analysis, spec::by_id("apple-music"),
                                check::DamfPresence::absent, at(analysed_at + 3600))),
              c.error);
    EXPECT_EQ(json::to_string(analysis), json::to_string(master.analysis));
  }

  // The bounds themselves are supported.
  auto bounds = with(with(with(lines, integrated_key, "20 LKFS"), true_peak_key, "-160 dBTP"),
                     loudness_range_key, "100 LU");
  auto analysis = master.analysis;
  // Together with the refusals of 20.5 and -160.5 above, this shows that those two limits are
  // inclusive.
  EXPECT_EQ(error_of(apply_at(master.path, master.write(bounds), analysis, nullptr,
                              check::DamfPresence::absent, at(analysed_at + 3600))),
            "(no error)");
}

TEST(RendererReferenceApply, ChecksTheTimesOfTheMasterAndTheSummary) {
  const TimeZone zone("UTC");
  Master master;
  const auto report = master.write(master.lines());
  // Each call imports into a new copy. After one success the same analysis would be refused for
  // already having a reference, whatever the times were.
  const auto import_at = [&](std::int64_t now_secs) {
    auto analysis = master.analysis;
    return error_of(apply_at(master.path, report, analysis, nullptr, check::DamfPresence::absent,
                             at(now_secs)));
  };
  // The analysis may lie up to 2 s after the clock of the importing machine.
  EXPECT_EQ(import_at(analysed_at - 2), "(no error)");
  // One second later than the allowance: the stated analysis time is then 3 s ahead of the clock.
  EXPECT_EQ(import_at(analysed_at - 3),
            "Renderer analysis timestamp is in the future; import on the Renderer machine");

  // The master may be touched up to 1 s after the analysis, never after the summary.
  set_mtime(master.path, analysed_at + 1);
  EXPECT_EQ(import_at(analysed_at + 3600), "(no error)");
  // A single nanosecond past the limit is refused, so the times must not be cut to whole seconds
  // before they are compared.
  set_mtime(master.path, analysed_at + 1, 1);
  EXPECT_EQ(import_at(analysed_at + 3600),
            "master changed after Renderer analysis; analyze and export a new report");
  // The summary is dated 60 s after the analysis, so 61 s breaks both limits. The message shows
  // that the summary's time is checked first.
  set_mtime(master.path, analysed_at + 61);
  EXPECT_EQ(import_at(analysed_at + 3600),
            "master changed after this report; analyze and export a new Renderer report");
}

TEST(RendererReferenceApply, ReadsAtMostTheLargestSummary) {
  const TimeZone zone("UTC");
  Master master;
  const std::string text = summary_text(master.lines());
  // Lines without a key are ignored, so filler brings the summary to the size wanted.
  const auto padded = [&](std::size_t size) {
    // One byte is kept for the final newline, so the result has exactly `size` bytes. `size` must
    // be larger than the text, or the unsigned subtraction wraps round.
    std::string filler(size - text.size() - 1, 'x');
    return text + filler + "\n";
  };
  auto analysis = master.analysis;
  EXPECT_EQ(error_of(apply_at(master.path, master.write(padded(max_report_bytes)), analysis,
                              nullptr, check::DamfPresence::absent, at(analysed_at + 3600))),
            "(no error)");
  // The import before this succeeded and left a reference, so a clean copy is needed. The refusals
  // that follow can share it, as they change nothing.
  analysis = master.analysis;
  EXPECT_EQ(error_of(apply_at(master.path, master.write(padded(max_report_bytes + 1)), analysis,
                              nullptr, check::DamfPresence::absent, at(analysed_at + 3600))),
            "Renderer summary is too large");
  // The byte 0xFF cannot occur in UTF-8. The whole summary is refused for it, even though it
  // stands on a line that no key matches.
  EXPECT_EQ(error_of(apply_at(master.path, master.write(text + "\xFF\n"), analysis, nullptr,
                              check::DamfPresence::absent, at(analysed_at + 3600))),
            "stream did not contain valid UTF-8");
  EXPECT_EQ(error_of(apply_at(master.path, master.temp / "missing.txt", analysis, nullptr,
                              check::DamfPresence::absent, at(analysed_at + 3600))),
            "No such file or directory (os error 2)");
}

TEST(RendererReferenceApply, ComparesThePathsInCanonicalForm) {
  const TimeZone zone("UTC");
  Master master;
  const auto link = master.temp / "link.wav";
  std::filesystem::create_symlink(master.path, link);
  // The summary names the link while `apply_at` gets the real path. Comparing the two strings
  // would refuse the import although both lead to the same file.
  const auto through_link = master.write(with(master.lines(), master_key, link.string()));
  EXPECT_EQ(error_of(apply_at(master.path, through_link, master.analysis, nullptr,
                              check::DamfPresence::absent, at(analysed_at + 3600))),
            "(no error)");
}

TEST(RendererReferenceApply, NeedsAMeasuredAdmMaster) {
  const TimeZone zone("UTC");
  Master master;
  const auto report = master.write(master.lines());

  // The summary is valid and only the flag in the copy is changed, so the refusal comes from the
  // analysis and not from reading the file again.
  auto not_adm = master.analysis;
  not_adm.probe.has_axml = false;
  EXPECT_EQ(error_of(apply_at(master.path, report, not_adm, nullptr, check::DamfPresence::absent,
                              at(analysed_at + 3600))),
            "Renderer reference requires an ADM master");

  // The import needs an internal measurement to keep in the reference and to supply the values
  // that the summary lacks, such as the sample peak.
  auto unmeasured = master.analysis;
  unmeasured.loudness.reset();
  EXPECT_EQ(error_of(apply_at(master.path, report, unmeasured, nullptr, check::DamfPresence::absent,
                              at(analysed_at + 3600))),
            "run loudness analysis before importing a Renderer reference");
}

}  // namespace
}  // namespace quelt::renderer_reference
