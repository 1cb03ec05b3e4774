// The RIFF bounds of a master (RIFF, RF64 or BW64), exact byte ranges of it, its `chna` table
// (ITU-R BS.2076) read and written, and the `dbmd` chunk (EBU Tech 3285 Supplement 6) rewritten for
// fewer channels.
#include "strip/riff.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "adm/adm.hpp"
#include "fs/fs.hpp"
#include "memory/memory.hpp"
#include "text/debug.hpp"
#include "text/utf8.hpp"

namespace quelt::strip {
namespace {

// The chunks that decide how the audio reads: a second copy of one after the RIFF end leaves it
// open which one a reader takes.
bool is_essential(std::string_view id) {
  // Identifiers are four bytes long, so the blank in "fmt " is part of the comparison.
  return id == "fmt " || id == "data" || id == "chna" || id == "axml" || id == "dbmd" ||
         id == "ds64";
}

}  // namespace

std::expected<std::vector<std::byte>, Error> read_range(const std::filesystem::path& path,
                                                        std::uint64_t offset,
                                                        std::uint64_t length) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  if (auto at = file->seek(offset); !at) return std::unexpected(at.error());
  const auto context = [&] { return fmt::format("read {} bytes at {}", length, offset); };
  // The length comes from the file's own chunk table: it is held against what the file has
  // before anything is allocated for it.
  auto size = file->size();
  if (!size) return std::unexpected(size.error().with_context(context()));
  // Written as a subtraction because `offset + length` could wrap around. The first test
  // guarantees that the subtraction does not go below zero. With a size of 100, offset 90 and
  // length 20, 20 is more than the 10 left and the read fails.
  if (offset > *size || length > *size - offset) {
    return std::unexpected(Error::unexpected_eof().with_context(context()));
  }
  if (length > memory::available_bytes()) {
    return std::unexpected(
        Error(fmt::format("not enough memory for {} bytes", length)).with_context(context()));
  }
  std::vector<std::byte> bytes(static_cast<std::size_t>(length));
  if (auto ok = file->read_exact(bytes); !ok) {
    return std::unexpected(ok.error().with_context(context()));
  }
  return bytes;
}

std::expected<void, Error> refuse_wave64(const wav::WavInfo& info) {
  // Looks only at the form already parsed, so callers can ask before they read anything more.
  if (info.form != riff::Form::w64) return {};
  return std::unexpected(Error(fmt::format(
      "this master is a Wave64 (.w64) file, which the strip cannot rewrite; {} and strip that file",
      wav::wave64_remedy)));
}

std::expected<BoundedWav, Error> riff_bounded_info(const std::filesystem::path& path) {
  auto info = wav::open(path);
  if (!info) return std::unexpected(info.error());
  // Must come before the size field is read below: Wave64 does not lay out its header like RIFF.
  if (auto rewritable = refuse_wave64(*info); !rewritable) {
    return std::unexpected(rewritable.error());
  }
  std::uint64_t length = 0;
  {
    // The block limits this handle to the size query; `read_range` opens the path by itself.
    auto file = fs::File::open_read(path);
    if (!file) return std::unexpected(file.error());
    auto size = file->size();
    if (!size) return std::unexpected(size.error());
    length = *size;
  }
  auto header = read_range(path, 0, 8);
  if (!header) return std::unexpected(header.error());

  std::uint64_t riff_size = 0;
  // In this form the 32-bit size in the header is not the real one; the 64-bit RIFF size is the
  // first field of the `ds64` payload.
  if (info->is_rf64) {
    const auto ds64 =
        std::ranges::find_if(info->chunks, [](const wav::ChunkRef& c) { return c.id == "ds64"; });
    if (ds64 == info->chunks.end()) return std::unexpected(Error("RF64 without ds64"));
    auto size = read_range(path, ds64->offset, 8);
    if (!size) return std::unexpected(size.error());
    riff_size = fs::load_u64_le(size->data());
  } else {
    riff_size = fs::load_u32_le(header->data() + 4);
  }
  // The stored size leaves out the 8 bytes of identifier and size, so 1000 means an end at 1008. A
  // size too large for the addition leaves the end at the maximum, and the length check then
  // refuses the file.
  std::uint64_t riff_end = std::numeric_limits<std::uint64_t>::max();
  if (riff_size <= riff_end - 8) riff_end = riff_size + 8;
  // One byte short is the final pad byte a writer left out.
  if (riff_end > length && riff_end - length > 1) {
    // With an end at 1008, a file of 1007 bytes passes and one of 1006 is refused here.
    return std::unexpected(Error(fmt::format(
        "the file is shorter than its RIFF header says ({} of {} bytes); refusing to rewrite",
        length, riff_end)));
  }

  std::vector<wav::ChunkRef> inside;
  std::vector<wav::ChunkRef> after;
  // A chunk's `offset` points at its payload, and its header starts 8 bytes earlier. A chunk that
  // starts before the end counts as inside even if it runs past it, so the next loop refuses it
  // instead of letting it drop out unnoticed.
  for (const wav::ChunkRef& chunk : info->chunks) {
    (chunk.offset - 8 < riff_end ? inside : after).push_back(chunk);
  }
  // The two differ when the final pad byte is absent; no chunk may then claim that byte.
  const std::uint64_t bound = std::min(length, riff_end);
  for (const wav::ChunkRef& chunk : inside) {
    if (chunk.offset > bound || chunk.size > bound - chunk.offset) {
      return std::unexpected(Error(fmt::format(
          "chunk {} runs past the RIFF end; refusing to rewrite", text::debug_quote(chunk.id))));
    }
  }
  // Other chunks after the end are tolerated: they leave the chunk table and are only counted in
  // `bytes_after_riff`.
  for (const wav::ChunkRef& chunk : after) {
    if (is_essential(chunk.id)) {
      return std::unexpected(Error(
          fmt::format("a {} chunk sits after the RIFF end; refusing to guess which one counts",
                      text::debug_quote(chunk.id))));
    }
  }
  if (std::ranges::none_of(inside, [](const wav::ChunkRef& c) { return c.id == "data"; })) {
    return std::unexpected(Error("the data chunk is not inside the RIFF"));
  }
  BoundedWav bounded{.info = std::move(*info),
                     .bytes_after_riff = riff_end <= length ? length - riff_end : 0};
  // From here on, every lookup in this record finds only chunks inside the RIFF.
  bounded.info.chunks = std::move(inside);
  return bounded;
}

std::expected<std::vector<ChnaEntry>, Error> parse_chna(std::span<const std::byte> payload,
                                                        std::uint16_t channels) {
  const auto table = adm::read_chna_table(payload);
  if (!table) return std::unexpected(Error("chna too short"));
  // A table with more slots than declared passes; one with fewer has been cut short.
  if (table->entries.size() < table->declared) {
    return std::unexpected(Error(fmt::format("chna declares {} entries but holds {} bytes",
                                             table->declared, payload.size())));
  }
  std::vector<ChnaEntry> entries;
  for (const adm::ChnaFields& fields : table->entries) {
    const std::uint16_t track = fields.track_index;
    // Skipped before the UID check, because an unused slot need not hold a UID.
    if (track == 0) continue;
    if (track > channels) {
      return std::unexpected(
          Error(fmt::format("chna track {} exceeds the file's {} channels", track, channels)));
    }
    std::string uid(text::trim_end(fields.uid));
    // Checked after trimming. Only the prefix and the length are tested, not the 8 characters that
    // follow.
    if (uid.size() != 12 || !uid.starts_with("ATU_")) {
      return std::unexpected(Error(fmt::format("unexpected chna UID {}", text::debug_quote(uid))));
    }
    entries.push_back(ChnaEntry{.uid = std::move(uid),
                                .track_ref = std::string(text::trim_end(fields.track_ref)),
                                .pack_ref = std::string(text::trim_end(fields.pack_ref)),
                                .track_index = track});
  }
  return entries;
}

namespace {

void put_u16_le(std::vector<std::byte>& out, std::uint16_t value) {
  // Low byte first whatever the host's byte order: 0x0102 is written as 02 01.
  out.push_back(static_cast<std::byte>(value & 0xFF));
  out.push_back(static_cast<std::byte>(value >> 8));
}

// A text field of `width` bytes: the text cut to it, or filled with zero bytes.
void put_field(std::vector<std::byte>& out, std::string_view text, std::size_t width) {
  // A text that fills the field gets no closing zero; a 12-byte UID takes up its whole field.
  const std::size_t used = std::min(text.size(), width);
  for (std::size_t i = 0; i < used; ++i)
    out.push_back(static_cast<std::byte>(text[i]));
  out.insert(out.end(), width - used, std::byte{0});
}

// The low byte of the two size bytes and the payload added up, plus the checksum, is zero.
std::uint8_t segment_sum(std::span<const std::byte> size_and_payload) {
  // Wraps at 256 on purpose. Over a segment with its checksum the result must be 0; over one
  // without, its negative is the checksum, so a sum of 0x70 calls for 0x90.
  std::uint8_t sum = 0;
  for (const std::byte b : size_and_payload)
    sum = static_cast<std::uint8_t>(sum + std::to_integer<std::uint8_t>(b));
  return sum;
}

// The fixed part of segment 10. Two tables follow, each with one byte per channel, so 10 channels
// make 142 + 20 = 162 bytes.
constexpr std::size_t seg10_header = 142;
constexpr std::uint32_t seg10_sync = 0xF8726FBD;

}  // namespace

std::vector<std::byte> write_chna(std::span<const ChnaEntry> entries) {
  std::vector<std::uint16_t> tracks;
  for (const ChnaEntry& entry : entries)
    tracks.push_back(entry.track_index);
  // `unique` only joins neighbours, so the tracks are sorted first. Tracks 3, 5, 3 give 2 distinct
  // tracks for 3 entries.
  std::ranges::sort(tracks);
  const auto distinct =
      static_cast<std::size_t>(std::ranges::unique(tracks).begin() - tracks.begin());
  std::vector<std::byte> out;
  // Each entry takes 2 + 12 + 14 + 11 bytes and one pad byte, 40 in all.
  out.reserve(4 + 40 * entries.size());
  put_u16_le(out, static_cast<std::uint16_t>(distinct));
  put_u16_le(out, static_cast<std::uint16_t>(entries.size()));
  for (const ChnaEntry& entry : entries) {
    put_u16_le(out, entry.track_index);
    put_field(out, entry.uid, 12);
    put_field(out, entry.track_ref, 14);
    put_field(out, entry.pack_ref, 11);
    out.push_back(std::byte{0});
  }
  return out;
}

// Walks the segments, each an id byte, two size bytes, the payload and a checksum byte, and copies
// all but segment 10 as they are. Any doubt about the structure ends in an error, not in a partly
// edited chunk.
std::expected<DbmdRewrite, Error> rewrite_dbmd(std::span<const std::byte> payload,
                                               std::uint16_t channels,
                                               std::span<const std::size_t> kept) {
  if (payload.size() < 4) return std::unexpected(Error("dbmd too short"));
  DbmdRewrite out;
  out.payload.assign(payload.begin(), payload.begin() + 4);
  const std::size_t length = payload.size();
  // Ensures that the first `payload[p]` below is within the chunk; the check at the loop's end
  // does the same for later rounds.
  if (length == 4) return std::unexpected(Error("dbmd has no segment terminator"));
  std::size_t p = 4;
  for (;;) {
    const auto id = std::to_integer<std::uint8_t>(payload[p]);
    if (id == 0) {
      // The terminator and whatever follows it belong to the chunk as they are.
      out.payload.insert(out.payload.end(), payload.begin() + static_cast<std::ptrdiff_t>(p),
                         payload.end());
      return out;
    }
    if (p + 3 > length) return std::unexpected(Error("dbmd segment header truncated"));
    const std::uint16_t size = fs::load_u16_le(payload.data() + p + 1);
    // `p + 3 + size` is the position of the checksum byte, which must lie within the chunk. With a
    // length of 20 and `p` at 4, a size of 12 puts it at 19 and fits; 13 does not.
    if (p + 3 + size >= length) {
      return std::unexpected(Error(fmt::format("dbmd segment {} overruns the chunk", id)));
    }
    if (id == 10) {
      if (out.segment10_rewritten) {
        return std::unexpected(Error("dbmd carries more than one segment 10"));
      }
      const auto checked = payload.subspan(p + 1, std::size_t{2} + size + 1);
      // Verified before editing, because the new checksum written below would otherwise hide
      // damage in the old data.
      if (segment_sum(checked) != 0) {
        return std::unexpected(Error("dbmd segment 10 checksum mismatch; refusing to rewrite it"));
      }
      const auto body = payload.subspan(p + 3, size);
      // The size is tested first, so the four bytes are there to load.
      if (size < seg10_header || fs::load_u32_le(body.data()) != seg10_sync) {
        return std::unexpected(Error("dbmd segment 10 layout not recognised"));
      }
      const std::uint16_t elements = fs::load_u16_le(body.data() + 4);
      // Count and size must both agree with the file's channels; the table positions used below
      // rest on that.
      if (elements != channels || size != seg10_header + std::size_t{2} * channels) {
        return std::unexpected(Error(
            fmt::format("dbmd segment 10 element table ({} elements, {} bytes) does not match the "
                        "{}-channel layout this tool knows how to edit",
                        elements, size, channels)));
      }
      std::vector<std::byte> segment;
      const std::size_t new_size = seg10_header + 2 * kept.size();
      put_u16_le(segment, static_cast<std::uint16_t>(new_size));
      segment.insert(segment.end(), body.begin(), body.begin() + seg10_header);
      // `segment` starts with its two size bytes, so the element count at byte 4 of the body sits
      // at 6 here, low byte first.
      segment[2 + 4] = static_cast<std::byte>(kept.size() & 0xFF);
      segment[2 + 5] = static_cast<std::byte>((kept.size() >> 8) & 0xFF);
      // The two tables lie one after the other and are thinned separately, in the order of `kept`.
      // With 10 channels, position 3 is taken from bytes 145 and 155 of the body. Each position
      // must be below `channels`; it is not checked here.
      for (const std::size_t k : kept)
        segment.push_back(body[seg10_header + k]);
      for (const std::size_t k : kept)
        segment.push_back(body[seg10_header + channels + k]);
      // The sum is taken before the checksum is appended, so it covers just the new size bytes and
      // payload.
      segment.push_back(
          static_cast<std::byte>(static_cast<std::uint8_t>(0U - segment_sum(segment))));
      // Added to the output separately, since the id byte is not part of the checksum.
      out.payload.push_back(std::byte{10});
      out.payload.insert(out.payload.end(), segment.begin(), segment.end());
      out.segment10_rewritten = true;
    } else {
      out.payload.insert(out.payload.end(), payload.begin() + static_cast<std::ptrdiff_t>(p),
                         payload.begin() + static_cast<std::ptrdiff_t>(p + 4 + size));
    }
    // Moves on by the old size even if the segment has become shorter, because `p` walks the
    // input.
    p += std::size_t{4} + size;
    if (p >= length) return std::unexpected(Error("dbmd has no segment terminator"));
  }
}

namespace detail {

std::expected<AdmMetadata, Error> read_adm_metadata(const std::filesystem::path& path,
                                                    const wav::WavInfo& info) {
  const auto payload = [&](std::string_view id) -> std::expected<std::vector<std::byte>, Error> {
    // If an identifier occurs more than once, the first chunk in the table is taken.
    const auto chunk =
        std::ranges::find_if(info.chunks, [&](const wav::ChunkRef& c) { return c.id == id; });
    if (chunk == info.chunks.end()) return std::unexpected(Error(fmt::format("missing {}", id)));
    return read_range(path, chunk->offset, chunk->size);
  };
  auto axml = payload("axml");
  if (!axml) return std::unexpected(axml.error());
  auto chna_bytes = payload("chna");
  if (!chna_bytes) return std::unexpected(chna_bytes.error());
  auto chna = parse_chna(*chna_bytes, info.channels);
  if (!chna) return std::unexpected(chna.error());
  // Built with an explicit length, so a zero byte in the chunk does not cut the text short.
  return AdmMetadata{.axml = std::string(reinterpret_cast<const char*>(axml->data()), axml->size()),
                     .chna = std::move(*chna)};
}

}  // namespace detail
}  // namespace quelt::strip
