/*
 * Answers two questions about an ADM master: which video frame rate belongs to it, and whether a
 * given .atmos text starts at the same time. Both entry points load the master's chunks and take
 * the programme start from the axml text. read_frame_rate prefers the rate in dbmd and otherwise
 * goes through the .atmos candidates in order, while damf_matches_adm tests the one file it is
 * given. Either way the .atmos text runs through read_utf8 and parse_damf, and its offset is
 * compared with the ADM start. No state is kept between calls.
 */
#include "timecode/timecode.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include <sys/stat.h>

#include "adm/adm.hpp"
#include "fs/fs.hpp"
#include "paths/paths.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::timecode {
namespace {

// Offsets within one 48 kHz sample period count as equal.
constexpr double offset_tolerance = 1.0 / 48000.0;

std::string_view as_text(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Segment 9 of `dbmd` holds the frame-rate code in the low 4 bits of payload byte 111.
std::optional<double> dbmd_frame_rate(const std::vector<std::byte>& dbmd) {
  std::size_t at = 4;  // after the version
  // Each segment opens with an id byte and a 16-bit little-endian size, so fewer than three bytes
  // left cannot hold another header. Id 0 or a payload running past the end also stops the search
  // without a rate.
  while (at + 3 <= dbmd.size()) {
    const auto id = std::to_integer<unsigned>(dbmd[at]);
    if (id == 0) return std::nullopt;
    const std::size_t size = fs::load_u16_le(dbmd.data() + at + 1);
    if (at + 3 + size > dbmd.size()) return std::nullopt;
    if (id == 9) {
      // Byte 111 counts from zero, so the payload needs at least 112 bytes before it may be read.
      if (size < 112) return std::nullopt;
      // The mask drops the high bits: a byte of 0x23 gives code 3, hence 25 fps.
      switch (std::to_integer<unsigned>(dbmd[at + 3 + 111]) & 0x0F) {
        case 1:
          return 24000.0 / 1001.0;
        case 2:
          return 24.0;
        case 3:
          return 25.0;
        case 4:
        case 5:
          return 30000.0 / 1001.0;
        case 6:
          return 30.0;
        default:
          return std::nullopt;
      }
    }
    // A segment at 4 with a 10-byte payload puts the next one at 18. The step is at least 4 even
    // for size 0, so the loop always advances.
    at += 3 + size + 1;  // header, payload and checksum byte
  }
  return std::nullopt;
}

// The whole file as UTF-8 text; nothing when it cannot be read or is not UTF-8. Only a regular
// file is read: a FIFO or device named like a `.atmos` file would block or never end.
std::optional<std::string> read_utf8(const std::filesystem::path& path) {
  auto file = fs::File::open_read_nonblocking(path);
  if (!file) return std::nullopt;
  struct stat st {};
  // The check uses the open descriptor, not the path, so the file examined is the very one read
  // below.
  if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  std::array<std::byte, 65536> buffer{};
  while (true) {
    const auto got = file->read(buffer);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  // Validation waits for the whole text because a multi-byte character may straddle two reads.
  if (!text::validate_utf8(text)) return std::nullopt;
  return text;
}

std::optional<double> start_of(const std::vector<std::byte>& axml) {
  const std::string_view text = as_text(axml);
  if (!text::validate_utf8(text)) return std::nullopt;
  return adm_start_seconds(text);
}

// The tolerance is about 20.8 µs: 3600.00001 matches 3600, but 3600.0001 does not.
bool matches(double offset, double adm_start) {
  return std::abs(offset - adm_start) <= offset_tolerance;
}

std::optional<double> read_value(std::string_view line, std::size_t prefix) {
  return text::parse_f64(text::trim(line.substr(prefix)));
}

}  // namespace

FrameRateReading read_frame_rate(const std::filesystem::path& master) {
  const auto chunks = adm::read_adm_chunks_for_timecode(master);
  if (!chunks) return NotAdm{};
  const auto dbmd_rate = chunks->dbmd ? dbmd_frame_rate(*chunks->dbmd) : std::nullopt;
  // An axml that is not UTF-8 has no readable start; the dbmd can still give the rate.
  const auto adm_start = start_of(chunks->axml);
  if (dbmd_rate) return Found{.fps = *dbmd_rate, .source = FrameRateSource::dbmd};
  // The first readable candidate decides the answer, even when it yields no rate; a later one is
  // tried only if those before it could not be read.
  for (const auto& candidate : damf_candidates(master)) {
    const auto text = read_utf8(candidate);
    if (!text) continue;
    const auto damf = parse_damf(*text);
    // Tested before the offset, so a text lacking both values reports no_fps_line.
    if (!damf.fps) return Missing{.adm_start = adm_start, .reason = FrameRateGap::no_fps_line};
    if (damf.offset && adm_start && matches(*damf.offset, *adm_start))
      return Found{.fps = *damf.fps, .source = FrameRateSource::damf};
    return Missing{.adm_start = adm_start, .reason = FrameRateGap::offset_mismatch};
  }
  return Missing{.adm_start = adm_start,
                 .reason = chunks->dbmd ? FrameRateGap::dbmd_unspecified : FrameRateGap::no_damf};
}

DamfMatch damf_matches_adm(const std::filesystem::path& master,
                           const std::filesystem::path& atmos) {
  if (!text::validate_utf8(master.native())) return NoAdmStart{};
  const auto chunks = adm::read_adm_chunks_for_timecode(master);
  if (!chunks) return NoAdmStart{};
  const auto adm_start = start_of(chunks->axml);
  if (!adm_start) return NoAdmStart{};
  const auto text = read_utf8(atmos);
  if (!text) return DamfUnusable{.reason = DamfProblem::read_failed};
  const auto damf = parse_damf(*text);
  if (!damf.offset) return DamfUnusable{.reason = DamfProblem::no_offset};
  // The match rests on the offset alone, so fps may be empty here.
  if (matches(*damf.offset, *adm_start)) return Matched{.fps = damf.fps, .adm_start = *adm_start};
  return Mismatch{.adm_start = *adm_start, .damf_offset = *damf.offset};
}

std::optional<double> adm_start_seconds(std::string_view axml) {
  const std::size_t element = axml.find("<audioProgramme");
  if (element == std::string_view::npos) return std::nullopt;
  const std::size_t tag_end = axml.find('>', element);
  if (tag_end == std::string_view::npos) return std::nullopt;
  // Cutting at the closing bracket keeps the search from picking up a start attribute of a later
  // element.
  const std::string_view tag = axml.substr(element, tag_end - element);
  constexpr std::string_view key = "start=\"";
  const std::size_t key_at = tag.find(key);
  if (key_at == std::string_view::npos) return std::nullopt;
  const std::size_t value_at = key_at + key.size();
  const std::size_t close = tag.find('"', value_at);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view value = tag.substr(value_at, close - value_at);
  std::array<double, 3> fields{};
  std::size_t field = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t colon = value.find(':', from);
    // Rejects a fourth field before it could be written past the array.
    if (field == fields.size()) return std::nullopt;
    // For the last field colon is npos, and the oversized count makes substr take the rest of the
    // value.
    const auto number = text::parse_f64(value.substr(from, colon - from));
    if (!number) return std::nullopt;
    fields[field++] = *number;
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  if (field != 3) return std::nullopt;
  // For example, "01:00:10.5" gives 3600 + 0 + 10.5 = 3610.5 seconds.
  return fields[0] * 3600 + fields[1] * 60 + fields[2];
}

DamfTimecode parse_damf(std::string_view text) {
  DamfTimecode result;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    from = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (line.starts_with("offset:")) {
      // A line whose number cannot be parsed leaves the field empty, so a later line with the same
      // key can still fill it.
      if (!result.offset) result.offset = read_value(line, 7);
    } else if (line.starts_with("fps:")) {
      if (!result.fps) result.fps = read_value(line, 4);
    }
  }
  return result;
}

std::vector<std::filesystem::path> damf_candidates(const std::filesystem::path& master) {
  const auto stem = paths::file_stem(master);
  if (!stem) return {};
  std::filesystem::path parent = paths::parent(master).value_or("");
  // A bare file name has no parent folder, so the candidates are looked up in the current
  // directory.
  if (parent.empty()) parent = ".";
  const std::string name = text::decode_lossy(*stem) + ".atmos";
  return {parent / *stem / name, parent / name};
}

}  // namespace quelt::timecode
