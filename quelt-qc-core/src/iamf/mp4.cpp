/*
 * Finds the IAMF configuration payload and the track duration in an MP4 file by stepping from box
 * header to box header. The search passes over top-level boxes until the first moov, then takes
 * its traks in turn and descends into each recursively. Every level reads its children through one
 * bounds check that keeps a child inside its parent. The duration and the payload travel through
 * the recursion as output arguments and stay untouched where nothing is found. Running out of
 * boxes ends a search quietly, while a box that overruns its parent or a failed read is returned
 * as an error.
 */
#include "iamf/mp4.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace quelt::iamf {
namespace {

// Boxes nest trak > mdia > minf > stbl > stsd > iamf > iacb; anything deeper is not a path
// to an IAMF sample entry, and the limit bounds the walk.
constexpr std::uint32_t max_depth = 8;
// Checked before the payload is read, so a box size taken from the file cannot ask for an
// arbitrarily large buffer.
constexpr std::uint64_t max_iacb_bytes = 0x1000000;  // 16 MiB

bool is(const BoxType& type, std::string_view name) {
  return has_text(type, 0, name);
}

// Folds the bytes most significant first, so 00 00 BB 80 gives 48000. The caller guarantees that
// the bytes exist; more than eight would push the first ones out of the value.
std::uint64_t load_be(const std::byte* p, unsigned bytes) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i)
    value = (value << 8) | std::to_integer<std::uint64_t>(p[i]);
  return value;
}

// 'mdhd' (ISO/IEC 14496-12 §8.4.2): version 1 holds a 64-bit duration, version 0 a 32-bit one.
std::expected<void, Error> read_mdhd(const fs::File& file, const Mp4Box& box,
                                     std::optional<double>& duration) {
  const std::uint64_t payload_at = box.start + box.header_len;
  // 32 bytes reach the end of the duration in both versions: 4 + 8 + 8 + 4 + 8 for version 1, and
  // five 4-byte fields, 20 bytes, for version 0.
  const std::uint64_t length = std::min<std::uint64_t>(box.end - payload_at, 32);
  auto payload = read_at(file, payload_at, length);
  if (!payload) return std::unexpected(payload.error());
  const auto& p = *payload;
  std::uint64_t timescale = 0;
  std::uint64_t ticks = 0;
  if (p.size() >= 32 && std::to_integer<unsigned>(p[0]) == 1) {
    timescale = load_be(&p[20], 4);
    ticks = load_be(&p[24], 8);
  } else if (p.size() >= 20 && std::to_integer<unsigned>(p[0]) == 0) {
    timescale = load_be(&p[12], 4);
    ticks = load_be(&p[16], 4);
  } else {
    // A short box or another version leaves the duration as it was instead of failing the whole
    // walk.
    return {};
  }
  // A duration of all ones means "unknown".
  if (timescale != 0 && ticks != 0 && ticks != 0xFFFFFFFF)
    duration = static_cast<double>(ticks) / static_cast<double>(timescale);
  return {};
}

}  // namespace

bool has_text(std::span<const std::byte> bytes, std::size_t at, std::string_view text) {
  // The offset is tested first so that the subtraction cannot wrap around.
  if (at > bytes.size() || text.size() > bytes.size() - at) return false;
  return std::ranges::equal(bytes.subspan(at, text.size()), text, [](std::byte b, char c) {
    return std::to_integer<unsigned char>(b) == static_cast<unsigned char>(c);
  });
}

std::expected<std::vector<std::byte>, Error> read_at(const fs::File& file, std::uint64_t offset,
                                                     std::uint64_t length) {
  // Nothing is allocated for bytes the file does not have.
  const auto size = file.size();
  if (!size) return std::unexpected(size.error());
  // Comparing with what remains after the offset avoids the overflow that offset + length could
  // have.
  if (offset > *size || length > *size - offset) return std::unexpected(Error::unexpected_eof());
  return file.read_exact_at(offset, static_cast<std::size_t>(length));
}

std::expected<std::optional<Mp4Box>, Error> read_box(const fs::File& file, std::uint64_t offset,
                                                     std::uint64_t parent_end) {
  // A parent end below 8 is tested separately because the subtraction would wrap.
  if (parent_end < 8 || offset > parent_end - 8) return std::nullopt;
  std::array<std::byte, 16> header{};
  const auto got = file.read_at(offset, header);
  if (!got) return std::unexpected(got.error());
  if (*got < 8) return std::nullopt;

  Mp4Box box{.start = offset};
  std::copy_n(header.begin() + 4, 4, box.box_type.begin());
  std::uint64_t size = load_be(header.data(), 4);
  if (size == 0) {  // the box runs to the end of its parent
    size = parent_end - offset;
  } else if (size == 1) {  // a 64-bit size follows the type
    if (*got < 16) return std::nullopt;
    size = load_be(header.data() + 8, 8);
    box.header_len = 16;
  }
  // A size below the header length would let the callers' loops stand still or go backwards, so it
  // is refused together with an overrun, under the same message.
  if (size < box.header_len || size > parent_end - offset) {
    return std::unexpected(Error(fmt::format("MP4 box '{}' at byte {} runs past its parent",
                                             text::decode_lossy(box.box_type), offset)));
  }
  box.end = offset + size;
  return box;
}

std::expected<void, Error> walk_container_at(const fs::File& file, const Mp4Box& box,
                                             std::optional<double>& duration,
                                             std::optional<std::vector<std::byte>>& iacb,
                                             std::uint32_t depth) {
  if (depth > max_depth)
    return std::unexpected(Error("MP4 boxes nest deeper than any IAMF sample entry"));
  std::uint64_t at = box.start + box.header_len;
  if (is(box.box_type, "stsd")) at += 8;  // version, flags, entry_count
  // The fixed fields of an AudioSampleEntry (ISO/IEC 14496-12 §12.2.3) before its boxes.
  if (is(box.box_type, "iamf")) at += 28;

  for (;;) {
    auto child = read_box(file, at, box.end);
    if (!child) return std::unexpected(child.error());
    if (!*child) return {};
    const Mp4Box& c = **child;
    if (is(c.box_type, "mdia") || is(c.box_type, "minf") || is(c.box_type, "stbl") ||
        is(c.box_type, "stsd") || is(c.box_type, "iamf")) {
      if (auto walked = walk_container_at(file, c, duration, iacb, depth + 1); !walked)
        return walked;
    } else if (is(c.box_type, "mdhd")) {
      if (auto read = read_mdhd(file, c, duration); !read) return read;
    } else if (is(c.box_type, "iacb") && is(box.box_type, "iamf")) {
      const std::uint64_t payload_at = c.start + c.header_len;
      const std::uint64_t payload_size = c.end - payload_at;
      if (payload_size > max_iacb_bytes) {
        return std::unexpected(
            Error(fmt::format("iacb box is implausibly large ({} bytes)", payload_size)));
      }
      auto payload = read_at(file, payload_at, payload_size);
      if (!payload) return std::unexpected(payload.error());
      // A later iacb in the same walk replaces an earlier one.
      iacb = std::move(*payload);
    }
    // Going on from this child's end passes over the contents of boxes not handled above.
    at = c.end;
  }
}

std::expected<std::optional<IacbFound>, Error> find_iacb(const std::filesystem::path& path) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  const auto length = file->size();
  if (!length) return std::unexpected(length.error());

  std::optional<Mp4Box> moov;
  for (std::uint64_t at = 0;;) {
    auto box = read_box(*file, at, *length);
    if (!box) return std::unexpected(box.error());
    // Running out of boxes before a moov means that there is no IAMF track, which is not an error.
    if (!*box) return std::nullopt;
    if (is((*box)->box_type, "moov")) {
      moov = **box;
      break;
    }
    at = (*box)->end;
  }

  std::optional<double> duration;
  std::optional<std::vector<std::byte>> iacb;
  for (std::uint64_t at = moov->start + moov->header_len;;) {
    auto box = read_box(*file, at, moov->end);
    if (!box) return std::unexpected(box.error());
    if (!*box) return std::nullopt;
    if (is((*box)->box_type, "trak")) {
      if (auto walked = walk_container_at(*file, **box, duration, iacb, 0); !walked)
        return std::unexpected(walked.error());
      // Only the optional is tested, so an iacb with an empty payload still counts as found, and
      // the traks after it are not walked.
      if (iacb) return IacbFound{.payload = std::move(*iacb), .duration_secs = duration};
    }
    at = (*box)->end;
  }
}

}  // namespace quelt::iamf
