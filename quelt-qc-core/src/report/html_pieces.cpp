// The HTML pieces every report document shares: style sheet, frame, escaping, optional values,
// display names, path stripping, the UTC stamp and the labels of bases, statuses and verdicts.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "paths/paths.hpp"
#include "report/report.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::report {

// A note that opens a table cell (the stereo report's source address) may break anywhere, so a
// long address wraps inside its column instead of widening the table past its section, and its
// column takes about a fifth of the table; the notes under a cell's value keep their words whole.
const std::string_view style_sheet = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { font: 14px/1.5 -apple-system, "Helvetica Neue", Arial, sans-serif; color: #1a1a1a; background: #fff; margin: 0; padding: 2rem; max-width: 900px; }
header h1 { margin: 0 0 .2rem; font-size: 1.6rem; letter-spacing: -.01em; }
.meta { color: #666; margin: 0 0 1.5rem; }
section.file { border: 1px solid #e3e3e3; border-radius: 10px; padding: 1.1rem 1.3rem; margin: 0 0 1.3rem; break-inside: avoid; }
h2 { font-size: 1.05rem; margin: 0 0 .8rem; display: flex; align-items: center; gap: .6rem; word-break: break-all; }
h3 { font-size: .9rem; text-transform: uppercase; letter-spacing: .04em; color: #555; margin: 1.1rem 0 .4rem; }
table { border-collapse: collapse; width: 100%; }
table.facts th { text-align: left; color: #777; font-weight: 500; width: 15%; padding: .18rem .5rem .18rem 0; vertical-align: top; white-space: nowrap; }
table.facts td { padding: .18rem 1rem .18rem 0; }
table.checks { font-variant-numeric: tabular-nums; margin-top: .2rem; }
table.checks th { text-align: left; color: #777; font-weight: 500; border-bottom: 1px solid #eee; padding: .3rem .6rem; font-size: .82rem; }
table.checks td { padding: .3rem .6rem; border-bottom: 1px solid #f2f2f2; }
td.st { font-weight: 700; font-size: .78rem; width: 4.5rem; }
.note { color: #888; font-size: .82rem; font-style: italic; }
td > .note:first-child { overflow-wrap: anywhere; }
td:has(> .note:first-child) { width: 22%; }
.notmaster { border: 2px solid #E74C3C; background: #fdeceb; border-radius: 6px; padding: .55rem .8rem; font-size: .82rem; margin: 0 0 .8rem; color: #E74C3C; font-weight: 600; }
.notmaster strong { text-transform: uppercase; letter-spacing: .04em; }
.notrow td { border-bottom: 1px solid #f2f2f2; padding-top: 0; }
.summary { color: #555; font-size: .85rem; margin: .6rem 0 0; }
.badge { font-size: .72rem; font-weight: 700; padding: .12rem .5rem; border-radius: 999px; color: #fff; letter-spacing: .03em; }
.badge.pass, td.st.pass { color: #0a7a3d; }
.badge.pass { background: #0a7a3d; color:#fff; }
.badge.warn, td.st.warn { color: #9a6a00; }
.badge.warn { background: #b8860b; color:#fff; }
.badge.fail, td.st.fail { color: #b3261e; }
.badge.fail { background: #b3261e; color:#fff; }
.badge.skip, td.st.skip { color: #999; }
.badge.skip { background: #999; color:#fff; }
tr.fail td { background: #fff6f5; }
tr.warn td { background: #fffaf0; }
footer { color: #999; font-size: .78rem; margin-top: 2rem; border-top: 1px solid #eee; padding-top: .8rem; }
@media print { body { padding: 0; } section.file { border-color: #ccc; } }
)";

// The texts reach the page through document, which does not escape them, so a '<' or '&' added
// here would be read as HTML.
const Frame qc_frame = {
    .title = "QUELT QC Report",
    .description = "Immersive deliverable QC",
    .footer =
        "QUELT QC · measurement basis is listed per file above · no encode · the master is "
        "never modified",
};

// Only `generated` is escaped here. The frame texts and `body` go in as they are, so a caller must
// have escaped whatever it took from a file before adding it to `body`.
std::string document(const Frame& frame, std::string_view body, std::string_view generated) {
  std::string out;
  // The 1024 bytes are room for the fixed markup and the frame texts. This only saves
  // reallocations; a longer document still grows the string.
  out.reserve(style_sheet.size() + body.size() + 1024);
  out += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += fmt::format("<title>{}</title>\n", frame.title);
  // The style sheet is passed as an argument, not as part of the format string, because fmt would
  // read its CSS braces as replacement fields.
  out += fmt::format("<style>{}</style>\n", style_sheet);
  out += "</head>\n<body>\n<header>\n";
  out += fmt::format("  <h1>{}</h1>\n", frame.title);
  out +=
      fmt::format("  <p class=\"meta\">{} · generated {}</p>\n", frame.description, esc(generated));
  out += "</header>\n";
  out += body;
  out += '\n';
  out += fmt::format("<footer>{}</footer>\n", frame.footer);
  out += "</body>\n</html>\n";
  return out;
}

// Works in one pass over the source bytes, so the ampersand of an inserted entity is not escaped
// again. Text that is already escaped would be escaped twice, so call it once per value. Bytes of
// multi-byte UTF-8 characters are 0x80 or above, match none of the cases and pass through
// unchanged.
std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string fmt_opt(const std::optional<std::string>& value, std::string_view unit) {
  if (!value) return "—";
  return *value + std::string(unit);
}

// The blank before the unit is added here, so `unit` comes without one, unlike the unit given to
// fmt_opt.
std::string level_text(const std::optional<double>& value, std::string_view unit,
                       bool signed_value) {
  if (!value) return "not measured";
  const std::string number =
      signed_value ? text::format_signed_fixed(*value, 1) : text::format_fixed(*value, 1);
  return fmt::format("{} {}", number, unit);
}

// The result is a view into `path`, so it is valid only as long as the caller's text is.
std::string_view display_name(std::string_view path) {
  const auto last = path.find_last_of("/\\");
  // A separator at the very end would leave an empty name, so "a/b/" comes back whole, while "a/b"
  // gives "b". This is why strip_paths removes trailing slashes before it asks for a folder's
  // name.
  if (last == std::string_view::npos || last + 1 == path.size()) return path;
  return path.substr(last + 1);
}

namespace {

// A letter or digit of any script (Unicode Alphabetic, or general category Nd, Nl or No).
bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_isUAlphabetic(cp)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Replaces from left to right without overlap. The search resumes behind each match in the source,
// so inserted text is not searched again. `from` must not be empty: an empty match would leave
// `at` where it is and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (auto found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

// A slash after any other visible character does not start a path, so "and/or" stays. So does a
// web address: its first slash follows ':', the second follows '/', and later ones follow ordinary
// characters.
constexpr std::string_view path_openers = "\"'(,;=>[{";
// ':' and ',' end a path, so "/a/b.wav: failed" becomes "b.wav: failed". '.' is not in the list
// because it belongs to file names.
constexpr std::string_view path_closers = "\"'(),:;[]{}";

// Every absolute path that starts the text or follows white space or an opener becomes its last
// non-empty component.
std::string shorten_absolute_paths(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto slash = text.find('/', at);
    if (slash == std::string_view::npos) break;
    // `at` is the first source byte not yet handled. Each turn copies the text before the slash
    // and then moves `at` past the slash or past the whole path, so the loop ends.
    out.append(text.substr(at, slash - at));
    bool starts_path = slash == 0;
    if (!starts_path) {
      // Decodes a whole character, since white space may take several bytes in UTF-8. The 0x80
      // test comes before the cast to char, so a larger code point cannot be cut down to one of
      // the openers.
      const char32_t before = text::decode_char_before(text, slash).value;
      starts_path =
          text::is_white_space(before) ||
          (before < 0x80 && path_openers.find(static_cast<char>(before)) != std::string_view::npos);
    }
    if (!starts_path) {
      // Only the slash is copied, because a path can still start later in the same word:
      // "a/b=/c/d" keeps its first slash and ends as "a/b=d".
      out += '/';
      at = slash + 1;
      continue;
    }
    std::size_t end = slash;
    while (end < text.size()) {
      const auto [c, length] = text::decode_char(text, end);
      if (text::is_white_space(c) ||
          (c < 0x80 && path_closers.find(static_cast<char>(c)) != std::string_view::npos)) {
        break;
      }
      end += length;
    }
    const std::string_view path = text.substr(slash, end - slash);
    std::string_view last;
    std::size_t from = 0;
    // Empty components are passed over, so "/a/b//" gives "b". A path made of slashes alone leaves
    // `last` empty and is written unchanged.
    while (from < path.size()) {
      auto next = path.find('/', from);
      if (next == std::string_view::npos) next = path.size();
      if (next > from) last = path.substr(from, next - from);
      from = next + 1;
    }
    out.append(last.empty() ? path : last);
    at = end;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace

std::string remove_folder_mentions(std::string_view text, std::string_view folder,
                                   std::string_view name, bool slash_continues) {
  // This pass has to come first. With the folder "/m/Album", "/m/Album/a.wav" becomes "a.wav"; if
  // the second pass saw it first, the result would be "Album/a.wav".
  const std::string below = replace_all(text, std::string(folder) + "/", "");
  // A view of `below`, which must stay alive and unchanged while the loop runs.
  const std::string_view working = below;
  std::string out;
  std::size_t at = 0;
  for (auto found = working.find(folder); found != std::string_view::npos;
       found = working.find(folder, at)) {
    const std::size_t end = found + folder.size();
    bool continues = false;
    if (end < working.size()) {
      const char32_t next = text::decode_char(working, end).value;
      // With the folder "/m/Album", the start of "/m/Album2" is another name and is kept, while
      // "/m/Album, done" becomes "Album, done". A mention that ends the text has no next character
      // and is replaced.
      continues = next == U'-' || next == U'.' || next == U'_' ||
                  (slash_continues && next == U'/') || is_alphanumeric(next);
    }
    out.append(working.substr(at, found - at));
    out.append(continues ? folder : name);
    at = end;
  }
  out.append(working.substr(at));
  return out;
}

// The base folder is handled before the general pass, because that pass ends a path at white
// space. A folder such as "/My Music" is only recognised as a whole when it is searched for by its
// own text.
std::string strip_paths(std::string_view text,
                        const std::optional<std::filesystem::path>& base_folder) {
  std::string working(text);
  if (base_folder) {
    // A message may carry the folder as it was given or in absolute form, so both are tried, the
    // second on the result of the first. If the absolute form cannot be found, the error code
    // keeps this from throwing and the given form is used alone.
    std::vector<std::string> candidates{paths::display(*base_folder)};
    if (!base_folder->empty()) {
      std::error_code error;
      const auto absolute = std::filesystem::absolute(*base_folder, error);
      if (!error) candidates.push_back(paths::display(absolute));
    }
    for (std::string candidate : candidates) {
      // remove_folder_mentions expects no trailing slash. The root folder "/" becomes empty here
      // and is skipped, as an empty search text would match everywhere.
      while (!candidate.empty() && candidate.back() == '/')
        candidate.pop_back();
      if (candidate.empty()) continue;
      working = remove_folder_mentions(working, candidate, display_name(candidate),
                                       /*slash_continues=*/false);
    }
  }
  return shorten_absolute_paths(working);
}

std::string utc_string(std::uint64_t seconds_since_epoch) {
  // Days to a civil date: H. Hinnant's algorithm, eras of 400 years starting on 1 March.
  const auto days = static_cast<std::int64_t>(seconds_since_epoch / 86'400);
  const std::uint64_t rest = seconds_since_epoch % 86'400;
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years that start in March, the leap day is the
  // last day of its year and does not shift the months before it.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  // Day of the era, 0 to 146,096. For 951,782,400 seconds, days is 11,016, z 730,484, era 4 and
  // doe 146,096.
  const std::int64_t doe = z - era * 146'097;
  // Year of the era, 0 to 399; the divisions take out the leap days before dividing by 365. The
  // example gives 145,999 / 365 = 399, so year is 1999 for now.
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0 to February as 11. In the example doy is 365, mp 11, day 365 -
  // 337 + 1 = 29 and month 2.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began before them, so the civil year
  // is one higher: the example ends as 2000-02-29.
  if (month <= 2) ++year;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", year, month, day, rest / 3'600,
                     rest % 3'600 / 60, rest % 60);
}

std::string now_utc_string() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // A negative count cast to unsigned would wrap to a huge value and print a date far in the
  // future.
  return utc_string(seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
}

std::string_view basis_name(loudness::Basis basis) {
  return loudness::basis_word(basis);
}

std::string_view status_class(verdict::Status status) {
  // Indexed by the enumerator's value, so the order must follow verdict::Status; at throws
  // std::out_of_range for a value past the end. The words are also the class names the style sheet
  // selects on, so both change together.
  constexpr std::array<std::string_view, 4> words = {"pass", "warn", "fail", "skip"};
  return words.at(static_cast<std::size_t>(status));
}

std::string_view badge_label(verdict::Status status) {
  // The fourth status reads INCOMPLETE on a file's badge, while row_label shows a dash for a
  // single check.
  constexpr std::array<std::string_view, 4> labels = {"PASS", "WARN", "FAIL", "INCOMPLETE"};
  return labels.at(static_cast<std::size_t>(status));
}

std::string_view row_label(verdict::Status status) {
  constexpr std::array<std::string_view, 4> labels = {"PASS", "WARN", "FAIL", "—"};
  return labels.at(static_cast<std::size_t>(status));
}

std::string_view verdict_label(authenticity::AuthenticityVerdict verdict) {
  // The order must follow AuthenticityVerdict, whose value is the index.
  constexpr std::array<std::string_view, 3> labels = {
      "likely-discrete", "inconclusive (provisional)", "likely-synthetic (provisional)"};
  return labels.at(static_cast<std::size_t>(verdict));
}

}  // namespace quelt::report
