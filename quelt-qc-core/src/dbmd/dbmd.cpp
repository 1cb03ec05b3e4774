/*
 * Turns the bytes of a `dbmd` chunk into a DbmdInfo and writes that as JSON. `parse` finds the
 * chunk, reads its start into memory and hands it to `decode`, which first searches the whole
 * buffer for trims and binaural modes, then walks the segments one by one and lets a well-formed
 * segment 10 replace those first results. Damaged content does not make `decode` fail: what could
 * not be read stays empty, and `note` and `measurement_metadata_valid` tell the caller how much to
 * rely on.
 */
#include "dbmd/dbmd.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include <fmt/format.h>

#include "fs/fs.hpp"
#include "text/utf8.hpp"

namespace quelt::dbmd {
namespace {

// The declared chunk size comes from the file, so this cap bounds the allocation in `parse`.
constexpr std::size_t max_read = 65536;
// Compared with the first four payload bytes read as little-endian, so they are stored as 06 00 00
// 01.
constexpr std::uint32_t measurement_version = 0x01000006;
constexpr std::array<std::byte, 4> sync_word = {std::byte{0xBD}, std::byte{0x6F}, std::byte{0x72},
                                                std::byte{0xF8}};
// Segment 10: sync word, element count, one unread byte, then nine records of 15 bytes.
constexpr std::size_t trim_records_at = 7;
// Nine records from byte 7 end at 7 + 9 × 15 = 142, which is `elements_at`, so one size check
// against `elements_at` covers them all.
constexpr std::size_t trim_record_size = 15;
// Two lists of one byte per element start here: first the trim bypass bytes, then the binaural
// mode bytes.
constexpr std::size_t elements_at = 142;
// Segment 9: the Atmos downmix byte.
constexpr std::size_t downmix_at = 152;

std::uint8_t byte_at(std::span<const std::byte> bytes, std::size_t at) {
  return std::to_integer<std::uint8_t>(bytes[at]);
}

// Gives the offset of the first match; callers cut the span there, so the segment 10 offsets count
// from the sync word.
std::optional<std::size_t> find_sync(std::span<const std::byte> bytes) {
  const auto hit = std::search(bytes.begin(), bytes.end(), sync_word.begin(), sync_word.end());
  if (hit == bytes.end()) return std::nullopt;
  return static_cast<std::size_t>(hit - bytes.begin());
}

// Bit 7 is the sign, bits 0 to 6 the magnitude.
std::int16_t sign_magnitude(std::uint8_t b) {
  // 0x05 gives 5, 0x85 gives -5, and 0x80 gives 0.
  const auto magnitude = static_cast<std::int16_t>(b & 0x7F);
  return (b & 0x80) != 0 ? static_cast<std::int16_t>(-magnitude) : magnitude;
}

// Positions without a name keep their record in the list, just with an empty layout.
std::optional<std::string> layout_name(std::size_t position) {
  switch (position) {
    case 0:
      return "2.0 Direct";
    case 1:
      return "5.1 and 2.0 downmix";
    case 2:
      return "7.1";
    case 4:
      return "5.1.2";
    case 7:
      return "5.1.4";
    default:
      return std::nullopt;
  }
}

// The binaural bytes after the first sync word: present when the element count is not 0 and
// the block holds both per-element lists.
std::optional<AtmosBinaural> decode_binaural(std::span<const std::byte> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const auto sync = find_sync(bytes);
  if (!sync) return std::nullopt;
  const auto block = bytes.subspan(*sync);
  // Must come before the count is read from bytes 4 and 5 of the block.
  if (block.size() < elements_at) return std::nullopt;
  const std::size_t count = fs::load_u16_le(block.data() + 4);
  // With 10 elements the block must hold 142 + 20 = 162 bytes, and the modes are bytes 152 to 161.
  if (count == 0 || block.size() < elements_at + 2 * count) return std::nullopt;
  AtmosBinaural binaural;
  binaural.elements.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t raw = byte_at(block, elements_at + count + i);
    binaural.elements.push_back({.index = i, .raw = raw, .mode = binaural_mode(raw)});
  }
  return binaural;
}

// The size bytes, the payload and the checksum byte sum to 0 modulo 256.
bool checksum_good(std::span<const std::byte> segment) {
  // Starts at 1 to leave out the id byte. A segment with size bytes 02 00 and payload 10 20 sums
  // to 0x32, so its checksum byte must be 0xCE.
  unsigned sum = 0;
  for (std::size_t i = 1; i < segment.size(); ++i)
    sum += byte_at(segment, i);
  return (sum & 0xFF) == 0;
}

// The mask drops higher bits, so callers may pass a shifted byte as it is.
const char* centre_level(unsigned bits) {
  constexpr std::array<const char*, 4> levels = {"-3.0", "-4.5", "-6.0", "reserved"};
  return levels[bits & 3];
}

const char* surround_level(unsigned bits) {
  constexpr std::array<const char*, 4> levels = {"-3.0", "-6.0", "0.0", "reserved"};
  return levels[bits & 3];
}

// The words written into JSON, in enumeration order: never rename.
const char* trim_mode_name(TrimMode m) {
  // Indexed by the enumerator's value, so a new TrimMode needs its word at the same position; `at`
  // throws if the value is past the table.
  constexpr std::array<const char*, 3> names = {"manual", "automatic", "unknown"};
  return names.at(static_cast<std::size_t>(m));
}

const char* downmix_mode_name(DownmixMode m) {
  constexpr std::array<const char*, 4> names = {"direct", "direct-room-balance", "pro-logic-i-ix",
                                                "lo-ro"};
  return names.at(static_cast<std::size_t>(m));
}

const char* binaural_mode_name(BinauralRenderMode m) {
  constexpr std::array<const char*, 6> names = {"off", "near", "mid", "far", "unset", "unknown"};
  return names.at(static_cast<std::size_t>(m));
}

}  // namespace

// The low bits carry the mode as the mastering tools write it: 0 bypass (off), 1 near, 2 far,
// 3 mid, 4 not indicated (unset). Bit 7 marks headphone metadata the tool did not author and does
// not change the mode; a byte with any of bits 3 to 6 set, or another value, is unknown.
BinauralRenderMode binaural_mode(std::uint8_t raw) {
  // 0x83 passes this test and is mid, while 0x0B has bit 3 set and is unknown.
  if ((raw & 0x78) != 0) return BinauralRenderMode::unknown;
  switch (raw & 0x07) {
    case 0:
      return BinauralRenderMode::off;
    case 1:
      return BinauralRenderMode::near;
    case 2:
      return BinauralRenderMode::far;
    case 3:
      return BinauralRenderMode::mid;
    case 4:
      return BinauralRenderMode::unset;
    default:
      return BinauralRenderMode::unknown;
  }
}

std::optional<AtmosTrims> decode_seg10(std::span<const std::byte> bytes) {
  const auto sync = find_sync(bytes);
  if (!sync) return std::nullopt;
  const auto block = bytes.subspan(*sync);
  if (block.size() < elements_at) return std::nullopt;
  // Starts true and is cleared by the first record that is not automatic, an unknown mode
  // included.
  AtmosTrims trims{.blocks = {}, .all_automatic = true};
  trims.blocks.reserve(9);
  for (std::size_t i = 0; i < 9; ++i) {
    // The second record, for example, covers bytes 22 to 36 of the block.
    const auto record = block.subspan(trim_records_at + trim_record_size * i, trim_record_size);
    LayoutTrim trim;
    trim.layout = layout_name(i);
    const std::uint8_t mode = byte_at(record, 0);
    // A manual record holds three little-endian floats at bytes 1, 5 and 9, whose bits are taken
    // over unconverted, then two sign-magnitude bytes. For other modes the five values stay empty.
    if (mode == 0) {
      trim.mode = TrimMode::manual;
      trim.center_db = std::bit_cast<float>(fs::load_u32_le(record.data() + 1));
      trim.surround_db = std::bit_cast<float>(fs::load_u32_le(record.data() + 5));
      trim.height_db = std::bit_cast<float>(fs::load_u32_le(record.data() + 9));
      trim.overhead_balance = sign_magnitude(byte_at(record, 13));
      trim.listener_balance = sign_magnitude(byte_at(record, 14));
    } else {
      trim.mode = mode == 1 ? TrimMode::automatic : TrimMode::unknown;
    }
    if (trim.mode != TrimMode::automatic) trims.all_automatic = false;
    trims.blocks.push_back(std::move(trim));
  }
  return trims;
}

DbmdInfo decode(std::span<const std::byte> payload, std::uint64_t raw_len) {
  DbmdInfo info;
  info.raw_len = raw_len;
  // The whole-buffer search comes first: a segment 10 whose checksum fails still shows its
  // trims and binaural modes this way.
  info.atmos_trims = decode_seg10(payload);
  info.atmos_binaural = decode_binaural(payload);

  std::optional<std::span<const std::byte>> segment7;
  bool ended_properly = false;
  int segment9_count = 0;
  int segment10_count = 0;
  bool large_segment9_good = false;
  bool large_segment10_good = false;
  // Four version bytes come first, so a segment id needs at least a fifth byte.
  if (payload.size() >= 5) {
    std::size_t at = 4;
    while (true) {
      // `at` is inside the payload here: the size test above covers the first round and the test
      // at the loop's end the later ones.
      const std::uint8_t id = byte_at(payload, at);
      if (id == 0) {
        ended_properly = true;
        break;
      }
      // The id and the two size bytes must fit before the size can be read.
      if (at + 3 > payload.size()) break;
      const std::size_t size = fs::load_u16_le(payload.data() + at + 1);
      if (at + 3 + size >= payload.size()) break;  // no room for the checksum byte
      const auto body = payload.subspan(at + 3, size);
      // A segment takes size + 4 bytes: id, two size bytes, payload and checksum.
      const bool good = checksum_good(payload.subspan(at, size + 4));
      if (id == 7) {
        // A later segment 7 replaces an earlier one, and its checksum result is not consulted.
        segment7 = body;
      } else if (id == 9) {
        ++segment9_count;
        if (size > downmix_at) {
          large_segment9_good = good;
          const std::uint8_t downmix = byte_at(body, downmix_at);
          // Bits 3 to 5 must be clear. 0x42 gives mode 2, pro_logic_i_ix, and bed distribution 1.
          if (good && (downmix & 0x38) == 0) {
            const unsigned mode = downmix & 0x07;
            if (mode <= 3) {
              info.atmos_downmix =
                  AtmosDownmix{.mode = static_cast<DownmixMode>(mode),
                               .bed_distribution = static_cast<std::uint8_t>(downmix >> 6)};
            } else {
              // Modes 4 to 7 have no enumerator, so they also drop a value taken from an earlier
              // segment 9.
              info.atmos_downmix.reset();
            }
          }
        }
      } else if (id == 10) {
        ++segment10_count;
        if (size >= elements_at) {
          // Here the sync word must open the segment, whereas the search over the whole buffer
          // accepts it at any offset.
          const bool starts_with_sync =
              std::equal(sync_word.begin(), sync_word.end(), body.begin());
          large_segment10_good = starts_with_sync && good;
          if (large_segment10_good) {
            // Both results are replaced even when the new one is empty, so a segment with an
            // element count of 0 clears modes found by the first search.
            info.atmos_trims = decode_seg10(body);
            info.atmos_binaural = decode_binaural(body);
            const std::size_t count = fs::load_u16_le(body.data() + 4);
            // The same size condition as in `decode_binaural`. The bypass list is filled in here
            // alone, so it exists just for a segment 10 whose checksum holds.
            if (count != 0 && size >= elements_at + 2 * count) {
              const auto bypass = body.subspan(elements_at, count);
              info.trim_bypass.emplace();
              for (const auto b : bypass)
                info.trim_bypass->push_back(std::to_integer<std::uint8_t>(b));
            }
          }
        }
      }
      at += size + 4;
      // Running out of bytes without meeting an id of 0 leaves `ended_properly` false.
      if (at >= payload.size()) break;
    }
  }

  if (!segment7) {
    info.note = "no DD+ segment (id 7) in dbmd";
  } else if (segment7->size() >= 6) {
    // Bits 4 and 5 are the centre level, bits 2 and 3 the surround level: 0x14 gives Center -4.5
    // dB and Surround -6.0 dB.
    const std::uint8_t levels = byte_at(*segment7, 4);
    const int dialnorm = byte_at(*segment7, 5) & 0x1F;
    // A stored 27 means -27 dB; a stored 0 is read as -31.
    info.dialnorm_db = dialnorm == 0 ? -31 : -dialnorm;
    info.downmix_mode = fmt::format("Center {} dB, Surround {} dB", centre_level(levels >> 4),
                                    surround_level(levels >> 2));
    info.note = "dialnorm + surround downmix from dbmd segment 7 (EBU Tech 3285 s6)";
    info.fields_parsed = true;
  } else {
    info.note = fmt::format("dbmd segment 7 payload too short ({} bytes)", segment7->size());
  }

  // The good flags hold the result of the last large segment of each kind; the counts of exactly
  // one make sure no other segment stands beside it.
  info.measurement_metadata_valid = payload.size() >= 4 &&
                                    fs::load_u32_le(payload.data()) == measurement_version &&
                                    ended_properly && segment9_count == 1 && segment10_count == 1 &&
                                    large_segment9_good && large_segment10_good;
  return info;
}

std::expected<DbmdInfo, Error> parse(const std::filesystem::path& path, const wav::WavInfo& info) {
  const auto chunk = std::find_if(info.chunks.begin(), info.chunks.end(),
                                  [](const auto& c) { return text::trim_end(c.id) == "dbmd"; });
  if (chunk == info.chunks.end()) return std::unexpected(Error("no dbmd chunk"));
  const std::uint64_t payload_offset = chunk->offset;
  const std::uint64_t declared_size = chunk->size;
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  if (auto sought = file->seek(payload_offset); !sought) return std::unexpected(sought.error());
  // The minimum is taken in 64 bits, before the cast, so a huge declared size is not truncated
  // first.
  std::vector<std::byte> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(declared_size, max_read)));
  // A read error or the end of the file only cuts the buffer short.
  std::size_t filled = 0;
  // A read may return fewer bytes than asked, so it is repeated until the buffer is full.
  while (filled < buffer.size()) {
    const auto got = file->read(std::span(buffer).subspan(filled));
    if (!got || *got == 0) break;
    filled += *got;
  }
  // The unread tail is zero bytes, and `decode` would take a zero there as the end of the segment
  // list.
  buffer.resize(filled);
  return decode(buffer, declared_size);
}

// The three Atmos keys are written in either case, with null for a missing part, so readers can
// count on finding them.
void write_json(json::Writer& w, const DbmdInfo& info) {
  w.begin_object();
  w.field("raw_len", info.raw_len);
  w.field("dialnorm_db", info.dialnorm_db);
  w.field("downmix_mode", info.downmix_mode);
  w.field("fields_parsed", info.fields_parsed);
  w.field("note", info.note);
  w.key("atmos_trims");
  if (info.atmos_trims) {
    w.begin_object().key("blocks").begin_array();
    for (const auto& t : info.atmos_trims->blocks) {
      w.begin_object();
      w.field("layout", t.layout);
      w.field("mode", trim_mode_name(t.mode));
      w.field("center_db", t.center_db);
      w.field("surround_db", t.surround_db);
      w.field("height_db", t.height_db);
      w.field("overhead_balance", t.overhead_balance);
      w.field("listener_balance", t.listener_balance);
      w.end_object();
    }
    w.end_array().field("all_automatic", info.atmos_trims->all_automatic).end_object();
  } else {
    w.null();
  }
  w.key("atmos_binaural");
  if (info.atmos_binaural) {
    w.begin_object().key("elements").begin_array();
    for (const auto& e : info.atmos_binaural->elements) {
      w.begin_object();
      w.field("index", e.index);
      w.field("raw", e.raw);
      w.field("mode", binaural_mode_name(e.mode));
      w.end_object();
    }
    w.end_array().end_object();
  } else {
    w.null();
  }
  w.key("atmos_downmix");
  if (info.atmos_downmix) {
    w.begin_object()
        .field("mode", downmix_mode_name(info.atmos_downmix->mode))
        .field("bed_distribution", info.atmos_downmix->bed_distribution)
        .end_object();
  } else {
    w.null();
  }
  w.field("measurement_metadata_valid", info.measurement_metadata_valid);
  w.field("trim_bypass", info.trim_bypass);
  w.end_object();
}

}  // namespace quelt::dbmd
