// The renderer report import: the summary's fields, the proofs that it belongs to the master,
// the digests, and the replacement of the loudness figures and rows.

#include "renderer_reference/renderer_reference.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <locale.h>

#include "fs/fs.hpp"
#include "sha256/sha256.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"
#include "wav/wav.hpp"

namespace quelt::renderer_reference {
namespace {

// Frame rates a summary's timecodes may be written in, tried in this order.
constexpr std::array<double, 9> frame_rates = {
    24.0, 25.0, 30.0, 48.0, 50.0, 60.0, 24000.0 / 1001.0, 30000.0 / 1001.0, 60000.0 / 1001.0,
};

// The rows the import refreshes; every other row keeps what the pipeline made of it.
constexpr std::array<std::string_view, 5> loudness_rows = {
    "True peak", "Loudness range", "Dialogue loudness", "Programme loudness", "Integrated loudness",
};

// Calls `visit` with each line, without its line feed and a carriage return before it.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  // Text that ends in a line feed gives no extra empty line, because nothing is left after the
  // last one: "a\r\nb\n" is visited as "a" and "b", and empty text is never visited at all.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a carriage return that stands before a line feed is dropped. On a last line without a
    // line feed, find gave npos and the carriage return stays part of the line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// An unsigned 32-bit decimal integer: an optional '+', then digits only.
std::expected<std::uint32_t, Error> parse_u32(std::string_view text) {
  // At most one sign is removed, and before the empty test, so a lone "+" is refused as empty and
  // "++1" as an invalid digit.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::unexpected(Error("cannot parse integer from empty string"));
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(Error("invalid digit found in string"));
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value within 32 bits before the next multiplication by
    // ten, so the 64-bit sum cannot overflow however many digits the text has. 4294967295 passes
    // and 4294967296 is refused.
    if (value > UINT32_MAX) return std::unexpected(Error("number too large to fit in target type"));
  }
  return static_cast<std::uint32_t>(value);
}

// Empty text gets its own message; other text that the parser turns down is an invalid literal.
// Infinity and NaN are not filtered here, so each caller has to test the range or finiteness of
// the result itself.
std::expected<double, Error> parse_float(std::string_view text) {
  if (text.empty()) return std::unexpected(Error("cannot parse float from empty string"));
  const auto value = text::parse_f64(text);
  if (!value) return std::unexpected(Error("invalid float literal"));
  return *value;
}

// The result has one part more than there are separators, so it is never empty: "" gives one empty
// part and "01:" gives "01" and "". Callers rely on this when they compare the number of parts.
// The parts are views into the given text, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Lets a unique_ptr own the locale, so it is released on every return path of analysis_time. A
// unique_ptr does not call its deleter for a null pointer, so a failed newlocale frees nothing.
struct LocaleFree {
  void operator()(locale_t locale) const { freelocale(locale); }
};
using Locale = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree>;

// The programme start of the master in seconds: the ADM programme start ("HH:MM:SS.sss"), else
// the BWF time reference.
std::expected<double, Error> programme_start(const std::filesystem::path& master,
                                             const analysis::Analysis& analysis,
                                             const wav::WavInfo& wav) {
  // A programme start that is present but malformed is an error; the time reference of the wave
  // file is consulted only when there is no programme start at all.
  if (analysis.probe.programme_start) {
    const auto parts = split(*analysis.probe.programme_start, ':');
    if (parts.size() != 3) return std::unexpected(Error("unsupported ADM programme start"));
    const auto hours = parse_u32(parts[0]);
    if (!hours) return std::unexpected(hours.error());
    const auto minutes = parse_u32(parts[1]);
    if (!minutes) return std::unexpected(minutes.error());
    const auto seconds = parse_float(parts[2]);
    if (!seconds) return std::unexpected(seconds.error());
    // The seconds test is written as a negated range so that NaN, for which both comparisons are
    // false, is refused too. Hours have no upper limit beyond 32 bits.
    if (*minutes > 59 || !(*seconds >= 0.0 && *seconds < 60.0)) {
      return std::unexpected(Error("invalid ADM programme start"));
    }
    // "01:02:10.5" gives 2 * 60 + 1 * 3600 + 10.5 = 3730.5 seconds.
    return static_cast<double>(*minutes) * 60.0 + static_cast<double>(*hours) * 3600.0 + *seconds;
  }
  auto file = fs::File::open_read(master);
  if (!file) return std::unexpected(file.error());
  const auto reference = wav::bwf_time_reference(*file, wav);
  if (!reference) return std::unexpected(reference.error());
  // Two levels are told apart: a failed read was returned above, while an empty optional means
  // that the file was read and holds no time reference. Without either start there is nothing to
  // compare the In timecode with.
  if (!*reference) {
    return std::unexpected(
        Error("ADM has no programme/BWF time reference; cannot verify Entire-master range"));
  }
  // The reference counts samples, so 172800000 at 48000 Hz is 3600 seconds. A sample rate of zero
  // gives no finite result here; full_range refuses such a file before it uses the start.
  return static_cast<double>(**reference) / static_cast<double>(wav.sample_rate);
}

// The file's state by stat(2), links followed, or the OS error that stopped it.
std::expected<fs::Stamp, Error> stamp_of(const std::filesystem::path& path) {
  auto stamp = fs::stamp_of(path);
  // errno has to be read straight after the failed call, before another library call can overwrite
  // it.
  if (!stamp) return std::unexpected(Error::from_errno(errno));
  return *stamp;
}

// Resolves symbolic links and "." and ".." parts, so that two spellings of one location compare
// equal. The path must exist, otherwise the OS error is returned.
std::expected<std::filesystem::path, Error> resolve(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(Error::from_errno(ec.value()));
  return resolved;
}

// The summary's text: at most `max_report_bytes`, read to its real end (the file may grow
// between a size check and the read), and valid UTF-8.
std::expected<std::string, Error> read_summary(const std::filesystem::path& path) {
  auto bytes = fs::read_all(path, max_report_bytes);
  if (!bytes) {
    // An OS error is passed on as it is; any other kind of failure is reported as exceeding the
    // size limit.
    if (bytes.error().kind() == ErrorKind::os) return std::unexpected(bytes.error());
    return std::unexpected(Error("Renderer summary is too large"));
  }
  std::string text(bytes->begin(), bytes->end());
  if (!text::validate_utf8(text)) {
    return std::unexpected(Error("stream did not contain valid UTF-8"));
  }
  return text;
}

}  // namespace

// A key matches only at the very start of a line and with its trailing space, so "Range: " is not
// found inside a longer label. The scan goes on to the end of the text after a hit, since a later
// second hit has to turn the result into an error. A line that holds the key and nothing else
// counts as found and gives an empty string.
std::expected<std::string, Error> field(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  bool duplicate = false;
  for_each_line(text, [&](std::string_view line) {
    if (!line.starts_with(key)) return;
    if (found) duplicate = true;
    if (!found) found = line.substr(key.size());
  });
  if (!found) return std::unexpected(Error(fmt::format("Renderer report missing {}", key)));
  if (duplicate) {
    return std::unexpected(Error(fmt::format("duplicate Renderer report field {}", key)));
  }
  return std::string(text::trim(*found));
}

std::expected<std::optional<double>, Error> number(std::string_view text, std::string_view key,
                                                   std::string_view unit) {
  const auto value = field(text, key);
  if (!value) return std::unexpected(value.error());
  // Tested before the unit, so a bare "---" is accepted without one and becomes an absent value
  // instead of an error.
  if (*value == "---") return std::nullopt;
  if (!value->ends_with(unit)) {
    return std::unexpected(Error(fmt::format("invalid unit for {}", key)));
  }
  // For "-18.2 LKFS" the last four characters go and the space before them is trimmed, which
  // leaves "-18.2". The view points into the string held by `value`, which must stay alive until
  // the digits are parsed.
  const std::string_view digits =
      text::trim(std::string_view(*value).substr(0, value->size() - unit.size()));
  const auto parsed = parse_float(digits);
  if (!parsed) {
    return std::unexpected(parsed.error().with_context(fmt::format("invalid value for {}", key)));
  }
  // Infinity and NaN stop here, so callers can compare the number with limits without a special
  // case.
  if (!std::isfinite(*parsed)) {
    return std::unexpected(Error(fmt::format("nonfinite Renderer report value for {}", key)));
  }
  return *parsed;
}

std::expected<std::int64_t, Error> analysis_time(std::string_view text) {
  // strptime_l reads a C string and would stop at an embedded nul, leaving whatever follows it
  // unchecked.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(
        Error(fmt::format("nul byte found in provided data at position: {}", nul)));
  }
  // Day and month names are English whatever locale the process runs in.
  const Locale c_locale(newlocale(LC_ALL_MASK, "C", nullptr));
  if (!c_locale) return std::unexpected(Error::from_errno(errno));
  const std::string owned(text);
  std::tm broken_down{};
  const char* rest =
      strptime_l(owned.c_str(), "%a %b %e %H:%M:%S %Y", &broken_down, c_locale.get());
  // A null result means the text did not match the format; a pointer to anything but the
  // terminator means that text was left over after the year. Both are refused.
  if (rest == nullptr || *rest != '\0') {
    return std::unexpected(Error("unsupported Renderer analysis timestamp"));
  }
  broken_down.tm_isdst = -1;  // the time zone's rules decide
  // mktime reads the fields in the time zone of the running process, so the same text gives
  // another instant on a machine set to another zone.
  const std::time_t seconds = std::mktime(&broken_down);
  // mktime reports failure as -1, so this one test covers both a failed conversion and a time
  // before the epoch.
  if (seconds < 0) return std::unexpected(Error("invalid Renderer analysis timestamp"));
  return static_cast<std::int64_t>(seconds);
}

std::expected<double, Error> timecode_seconds(std::string_view text, double fps) {
  const auto parts = split(text, ':');
  // A drop-frame timecode such as "01:00:00;00" splits into only three parts at the colons and is
  // refused here.
  if (parts.size() != 4) {
    return std::unexpected(
        Error("unsupported Renderer timecode; use non-drop-frame Entire master"));
  }
  const auto hours = parse_u32(parts[0]);
  if (!hours) return std::unexpected(hours.error());
  const auto minutes = parse_u32(parts[1]);
  if (!minutes) return std::unexpected(minutes.error());
  const auto seconds = parse_u32(parts[2]);
  if (!seconds) return std::unexpected(seconds.error());
  const auto frames = parse_float(parts[3]);
  if (!frames) return std::unexpected(frames.error());
  // Rounding the rate up lets a fractional rate use its full set of frame numbers: at 24000/1001
  // the frame field may go up to, but not reach, 24. The finiteness test comes first because NaN
  // would pass both comparisons after it.
  if (*minutes > 59 || *seconds > 59 || !std::isfinite(*frames) || *frames < 0.0 ||
      *frames >= std::ceil(fps)) {
    return std::unexpected(Error("invalid Renderer timecode"));
  }
  // At 24 frames per second "01:00:10:12" gives 12 / 24 + 10 + 3600 = 3610.5 seconds.
  return *frames / fps + (static_cast<double>(*seconds) + (static_cast<double>(*minutes) * 60.0 +
                                                           static_cast<double>(*hours) * 3600.0));
}

std::expected<void, Error> full_range(const std::filesystem::path& master,
                                      const analysis::Analysis& analysis, std::string_view in,
                                      std::string_view out) {
  const auto wav = wav::open(master);
  if (!wav) return std::unexpected(wav.error());
  const auto start = programme_start(master, analysis, *wav);
  if (!start) return std::unexpected(start.error());

  // One sample for every channel, in bytes: 2 channels of 24 bits make 6.
  const std::uint64_t frame_bytes =
      static_cast<std::uint64_t>(wav->channels) * (wav->bits_per_sample / 8U);
  // The integer division drops an incomplete frame at the end of the data. With 6-byte frames at
  // 48000 Hz, 28800000 bytes are 4800000 frames, or 100 seconds. The zero tests keep the integer
  // division from dividing by zero.
  const double duration =
      frame_bytes == 0 || wav->sample_rate == 0
          ? 0.0
          : static_cast<double>(wav->data_size / frame_bytes) / wav->sample_rate;
  const Error not_covered(
      "Renderer report does not cover this ADM's complete range; export "
      "Entire master");
  // Without a sample rate the two-sample tolerance would be infinite and anything would fit.
  if (wav->sample_rate == 0) return std::unexpected(not_covered);

  for (const double fps : frame_rates) {
    const auto in_secs = timecode_seconds(in, fps);
    const auto out_secs = timecode_seconds(out, fps);
    // A timecode that is not valid at this rate only rules the rate out, as frame 29 does at 24.
    // Text that is malformed at every rate therefore ends in the general range error below, not in
    // the message of timecode_seconds.
    if (!in_secs || !out_secs) continue;
    // At 24 frames per second and 48000 Hz this is 0.005 / 24 + 2 / 48000 = 0.00025 seconds.
    const double tolerance = 0.005 / fps + 2.0 / wav->sample_rate;
    // In is compared with the absolute programme start, but Out only through its distance from In.
    // Both conditions must hold at the same rate, and the first rate that fits ends the search.
    if (std::abs(*in_secs - *start) <= tolerance &&
        std::abs((*out_secs - *in_secs) - duration) <= tolerance) {
      return {};
    }
  }
  return std::unexpected(not_covered);
}

std::expected<std::string, Error> hash(const std::filesystem::path& path) {
  return sha256::of_file(path);
}

std::expected<void, Error> apply(const std::filesystem::path& master,
                                 const std::filesystem::path& report, analysis::Analysis& analysis,
                                 const spec::Spec* spec, check::DamfPresence damf) {
  return apply_at(master, report, analysis, spec, damf, std::chrono::system_clock::now());
}

std::expected<void, Error> apply_at(const std::filesystem::path& master,
                                    const std::filesystem::path& report,
                                    analysis::Analysis& analysis, const spec::Spec* spec,
                                    check::DamfPresence damf,
                                    std::chrono::system_clock::time_point now) {
  // import_at takes the analysis as const and does every check that can fail. Nothing is written
  // until install runs, which is what leaves the analysis untouched on an error.
  auto imported = import_at(master, report, analysis, now);
  if (!imported) return std::unexpected(std::move(imported.error()));
  install(master, std::move(*imported), analysis, spec, damf);
  return {};
}

// Goes from quick refusals to slow ones: the text fields, paths and times are checked before both
// files are hashed in full. The first failure returns at once, so a summary with several problems
// reports only the earliest in this order.
std::expected<loudness::LoudnessReport, Error> import_at(
    const std::filesystem::path& master, const std::filesystem::path& report,
    const analysis::Analysis& analysis, std::chrono::system_clock::time_point now) {
  if (!analysis.probe.has_axml || !analysis.probe.has_chna) {
    return std::unexpected(Error("Renderer reference requires an ADM master"));
  }
  const auto text = read_summary(report);
  if (!text) return std::unexpected(text.error());
  const auto report_canonical = resolve(report);
  if (!report_canonical) return std::unexpected(report_canonical.error());

  auto renderer_version = field(*text, renderer_version_key);
  if (!renderer_version) return std::unexpected(renderer_version.error());
  auto process_version = field(*text, process_version_key);
  if (!process_version) return std::unexpected(process_version.error());
  auto analyzed_at = field(*text, analysis_time_key);
  if (!analyzed_at) return std::unexpected(analyzed_at.error());
  const auto layout = field(*text, layout_key);
  if (!layout) return std::unexpected(layout.error());
  if (*layout != "Dolby Atmos") {
    return std::unexpected(Error("select the Dolby Atmos report, not a Binaural/Stereo report"));
  }

  // The path in the summary is only resolved and compared, never opened.
  const auto analyzed_master = field(*text, master_key);
  if (!analyzed_master) return std::unexpected(analyzed_master.error());
  const auto analyzed_canonical = resolve(std::filesystem::path(*analyzed_master));
  if (!analyzed_canonical) return std::unexpected(analyzed_canonical.error());
  const auto master_canonical = resolve(master);
  if (!master_canonical) return std::unexpected(master_canonical.error());
  // The resolved paths are compared, not the contents, so a copy of the same master at another
  // location is refused.
  if (*analyzed_canonical != *master_canonical) {
    return std::unexpected(Error("Renderer report belongs to another master file"));
  }

  // Taken before the hashes and compared with a second pair after them, so that the digests can be
  // tied to files that stayed the same while they were read.
  const auto master_before = stamp_of(master);
  if (!master_before) return std::unexpected(master_before.error());
  const auto report_before = stamp_of(report);
  if (!report_before) return std::unexpected(report_before.error());
  // Equal modification times pass; only a master newer than its report is refused.
  if (master_before->modified_ns > report_before->modified_ns) {
    return std::unexpected(
        Error("master changed after this report; analyze and export a new Renderer report"));
  }

  const auto analysed_secs = analysis_time(*analyzed_at);
  if (!analysed_secs) return std::unexpected(analysed_secs.error());
  constexpr std::int64_t ns_per_sec = 1'000'000'000;
  const std::int64_t analysed_ns = *analysed_secs * ns_per_sec;
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // A summary analysed in a zone ahead of this machine's can land in the future here, which is why
  // the message asks for the import on the Renderer machine.
  if (analysed_ns > now_ns + 2 * ns_per_sec) {
    return std::unexpected(
        Error("Renderer analysis timestamp is in the future; import on the Renderer machine"));
  }
  // The timestamp holds whole seconds, so one second is allowed for the lost fraction. A master
  // written at 12:00:00.4 and analysed at 12:00:00.9 may carry the time 12:00:00, and would
  // otherwise look newer than its own analysis.
  if (master_before->modified_ns > analysed_ns + ns_per_sec) {
    return std::unexpected(
        Error("master changed after Renderer analysis; analyze and export a new report"));
  }

  const auto range = field(*text, range_key);
  if (!range) return std::unexpected(range.error());
  constexpr std::string_view out_separator = " Out: ";
  const std::size_t split_at = range->find(out_separator);
  if (split_at == std::string::npos) {
    return std::unexpected(Error("invalid Renderer report range"));
  }
  // From "01:00:00:00 Out: 01:01:40:00" the separator is found at 11, so In is the first 11
  // characters and Out starts at 11 + 6 = 17.
  std::string in_timecode = range->substr(0, split_at);
  std::string out_timecode = range->substr(split_at + out_separator.size());
  if (auto covered = full_range(master, analysis, in_timecode, out_timecode); !covered) {
    return std::unexpected(covered.error());
  }

  const auto integrated = number(*text, integrated_key, "LKFS");
  if (!integrated) return std::unexpected(integrated.error());
  const auto true_peak = number(*text, true_peak_key, "dBTP");
  if (!true_peak) return std::unexpected(true_peak.error());
  const auto loudness_range = number(*text, loudness_range_key, "LU");
  if (!loudness_range) return std::unexpected(loudness_range.error());
  // An absent value, written "---", passes the limits, and both limits are inclusive.
  const auto within = [](const std::optional<double>& value, double low, double high) {
    return !value || (*value >= low && *value <= high);
  };
  if (!within(*integrated, -100.0, 20.0) || !within(*true_peak, -160.0, 40.0) ||
      !within(*loudness_range, 0.0, 100.0)) {
    return std::unexpected(Error("Renderer report values outside supported measurement ranges"));
  }

  auto master_sha256 = hash(master);
  if (!master_sha256) return std::unexpected(master_sha256.error());
  auto report_sha256 = hash(report);
  if (!report_sha256) return std::unexpected(report_sha256.error());

  const auto master_after = stamp_of(master);
  if (!master_after) return std::unexpected(master_after.error());
  const auto report_after = stamp_of(report);
  if (!report_after) return std::unexpected(report_after.error());
  // Any difference between the stamps means that a file was touched while it was being hashed, so
  // the digests may describe neither state and the import is given up.
  if (*master_after != *master_before || *report_after != *report_before) {
    return std::unexpected(Error("master/report changed during reference import"));
  }

  if (!analysis.loudness) {
    return std::unexpected(Error("run loudness analysis before importing a Renderer reference"));
  }
  // The reference built below stores the current loudness as the internal measurement. With a
  // second import on top, that would be the figures of the first summary and not the measured
  // ones.
  if (analysis.loudness->renderer_reference) {
    return std::unexpected(Error("rerun internal QC before replacing a Renderer reference"));
  }

  loudness::LoudnessReport imported = *analysis.loudness;
  // An absent value is assigned as well: "---" in the summary clears the measured figure and does
  // not fall back to it.
  imported.integrated_lufs = *integrated;
  imported.true_peak_dbtp = *true_peak;
  imported.loudness_range_lu = *loudness_range;
  imported.basis = loudness::Basis::dolby_renderer_report;
  imported.basis_error.reset();
  // The summary gives a single true peak, so the per-channel peaks of the internal measurement
  // would no longer belong to the figure above.
  imported.rendered_true_peak_per_channel_dbtp.clear();
  // The strings are moved out of their results, which must not be read after this. The internal
  // measurement is copied from the analysis, not from `imported`, whose figures have already been
  // overwritten.
  imported.renderer_reference =
      std::make_shared<const loudness::RendererReference>(loudness::RendererReference{
          .report_path = text::decode_lossy(report_canonical->native()),
          .renderer_version = std::move(*renderer_version),
          .measurement_process_version = std::move(*process_version),
          .analyzed_at_local = std::move(*analyzed_at),
          .master_sha256 = std::move(*master_sha256),
          .report_sha256 = std::move(*report_sha256),
          .in_timecode = std::move(in_timecode),
          .out_timecode = std::move(out_timecode),
          .internal_measurement = *analysis.loudness,
      });
  return imported;
}

void install(const std::filesystem::path& master, loudness::LoudnessReport imported,
             analysis::Analysis& analysis, const spec::Spec* spec, check::DamfPresence damf) {
  // Has to come before check::run, which is given analysis.loudness and would otherwise judge the
  // old figures again.
  analysis.loudness = std::move(imported);
  if (spec == nullptr) return;
  // The sync report is passed by reference, not copied, so analysis.sync must stay in place until
  // the checks have run.
  const check::SyncInput sync_input =
      analysis.sync ? check::SyncInput(check::SyncMeasured{.report = std::cref(*analysis.sync)})
                    : check::SyncInput(check::SyncNoReference{});
  verdict::CheckReport fresh =
      check::run(*spec, analysis.probe, analysis.loudness, analysis.auth_input(), analysis.lfe,
                 analysis.channel_stats, analysis::file_name_of(master), damf, sync_input);
  // Without an earlier report there are no rows to preserve, so the fresh one is taken whole.
  if (!analysis.report) {
    analysis.report = std::move(fresh);
    return;
  }
  // Rows are replaced in place, which keeps their order. A loudness row with no counterpart of the
  // same name in the fresh report stays as it was, and a row found only in the fresh report is not
  // added.
  for (auto& row : analysis.report->items) {
    if (std::ranges::find(loudness_rows, std::string_view(row.name)) == loudness_rows.end()) {
      continue;
    }
    const auto replacement = std::ranges::find_if(
        fresh.items, [&](const verdict::CheckItem& item) { return item.name == row.name; });
    if (replacement != fresh.items.end()) row = *replacement;
  }
}

}  // namespace quelt::renderer_reference
