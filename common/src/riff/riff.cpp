#include "riff/riff.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include <fmt/format.h>

namespace quelt::riff {
namespace {

// A data chunk declaring this size takes its real size from ds64.
constexpr std::uint32_t size_in_ds64 = 0xFFFFFFFF;

constexpr std::uint64_t riff_header_bytes = 12;
constexpr std::uint64_t riff_chunk_header_bytes = 8;
constexpr std::uint64_t w64_header_bytes = 40;  // `riff` GUID, file size, `wave` GUID
constexpr std::uint64_t w64_chunk_header_bytes = 24;

constexpr Guid guid_of(std::array<std::uint8_t, 16> bytes) {
  Guid guid{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    guid[i] = std::byte{bytes[i]};
  return guid;
}

// Sony Wave64: {66666972-912E-11CF-A5D6-28DB04C10000} as stored.
constexpr Guid w64_riff_guid = guid_of({0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                        0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00});
// The last 12 bytes of every GUID that carries a FourCC, `wave` ({65766177-ACF3-11D3-8CD1-
// 00C04F8EDB8A}) and the chunk ids `fmt `, `data` and the rest among them.
constexpr std::array<std::byte, 12> w64_fourcc_suffix = {
    std::byte{0xF3}, std::byte{0xAC}, std::byte{0xD3}, std::byte{0x11},
    std::byte{0x8C}, std::byte{0xD1}, std::byte{0x00}, std::byte{0xC0},
    std::byte{0x4F}, std::byte{0x8E}, std::byte{0xDB}, std::byte{0x8A}};

bool carries_fourcc(std::span<const std::byte, 16> guid) {
  return std::equal(w64_fourcc_suffix.begin(), w64_fourcc_suffix.end(), guid.begin() + 4);
}

}  // namespace

bool is(const FourCc& id, std::string_view four) {
  return four.size() == 4 && std::memcmp(id.data(), four.data(), 4) == 0;
}

std::string_view form_name(Form form) {
  switch (form) {
    case Form::riff:
      return "WAV";
    case Form::rf64:
      return "RF64";
    case Form::bw64:
      return "BW64";
    case Form::w64:
      return "W64";
    case Form::other:
      break;
  }
  return "";
}

std::string guid_text(const Guid& guid) {
  const auto b = [&](std::size_t i) { return std::to_integer<unsigned>(guid[i]); };
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                     fs::load_u32_le(guid.data()), fs::load_u16_le(guid.data() + 4),
                     fs::load_u16_le(guid.data() + 6), b(8), b(9), b(10), b(11), b(12), b(13),
                     b(14), b(15));
}

std::expected<ChunkWalk, Error> ChunkWalk::start(const fs::File& file, WalkRules rules) {
  const auto length = file.size();
  if (!length) return std::unexpected(length.error());
  ChunkWalk walk(file, rules, *length);
  std::array<std::byte, riff_header_bytes> head{};
  if (auto read = file.read_exact_at(0, head); !read) return std::unexpected(read.error());
  std::copy_n(head.begin(), 4, walk.magic_.begin());
  const auto form_type_is_wave = [&] { return std::memcmp(head.data() + 8, "WAVE", 4) == 0; };

  if (is(walk.magic_, "RIFF") || is(walk.magic_, "RF64") || is(walk.magic_, "BW64")) {
    walk.form_ = is(walk.magic_, "RIFF")   ? Form::riff
                 : is(walk.magic_, "RF64") ? Form::rf64
                                           : Form::bw64;
    walk.is_wave_ = form_type_is_wave();
    walk.position_ = riff_header_bytes;
  } else if (is(walk.magic_, "riff")) {
    // Only the `riff` GUID makes a Wave64 file (a file that merely starts with "riff" is none of
    // these forms); one cut short inside its header is a Wave64 file cut short.
    std::array<std::byte, w64_header_bytes> header{};
    const auto read = file.read_at(0, header);
    if (!read) return std::unexpected(read.error());
    const std::size_t compared = std::min(*read, w64_riff_guid.size());
    if (std::equal(header.begin(), header.begin() + compared, w64_riff_guid.begin())) {
      if (*read < header.size()) return std::unexpected(Error::unexpected_eof());
      walk.form_ = Form::w64;
      walk.is_wave_ = std::memcmp(header.data() + 24, "wave", 4) == 0 &&
                      carries_fourcc(std::span(header).subspan<24, 16>());
      walk.position_ = w64_header_bytes;
    }
  }
  return walk;
}

std::expected<std::optional<Chunk>, Error> ChunkWalk::next() {
  if (fault_) return std::unexpected(*fault_);
  const std::uint64_t header_bytes =
      form_ == Form::w64 ? w64_chunk_header_bytes : riff_chunk_header_bytes;
  // The real length bounds the walk, never the size field of the file header (which is often
  // wrong): every header read lies inside the file.
  if (!position_ || length_ < header_bytes || *position_ > length_ - header_bytes) {
    position_.reset();
    return std::nullopt;
  }
  const std::uint64_t at = *position_;
  std::array<std::byte, w64_chunk_header_bytes> buffer{};
  const auto header = std::span(buffer).first(header_bytes);
  if (auto read = file_->read_exact_at(at, header); !read) {
    return std::unexpected(
        read.error().with_context(fmt::format("read chunk header at byte {}", at)));
  }
  if (form_ == Form::w64) return next_w64(at, header);
  return next_riff(at, header);
}

void ChunkWalk::step_to(std::uint64_t at, std::uint64_t size, std::uint64_t pad) {
  std::uint64_t next_at = 0;
  if (__builtin_add_overflow(at, size, &next_at) ||
      __builtin_add_overflow(next_at, pad, &next_at)) {
    if (rules_.overflow_fails) {
      fault_ = Error("WAVE chunk size overflow");
    } else {
      position_.reset();
    }
  } else {
    position_ = next_at;
  }
}

std::expected<std::optional<Chunk>, Error> ChunkWalk::next_riff(std::uint64_t at,
                                                                std::span<const std::byte> header) {
  const std::uint32_t declared = fs::load_u32_le(header.data() + 4);
  Chunk chunk{.payload_offset = at + riff_chunk_header_bytes, .declared_size = declared};
  std::copy_n(header.begin(), 4, chunk.id.begin());
  if (chunk.id_is("ds64") && declared > 0) {
    const std::uint64_t wanted = std::min<std::uint64_t>(declared, 16);
    if (wanted > length_ - chunk.payload_offset) {
      if (rules_.cut_ds64_fails) {
        return std::unexpected(Error::unexpected_eof().with_context("read ds64"));
      }
    } else if (declared >= 16) {
      std::array<std::byte, 16> body{};
      if (auto read = file_->read_exact_at(chunk.payload_offset, body); !read)
        return std::unexpected(read.error().with_context("read ds64"));
      ds64_data_size_ = fs::load_u64_le(body.data() + 8);
    }
  }

  chunk.size = chunk.declared_size;
  if (chunk.id_is("data") && declared == size_in_ds64 &&
      (is_rf64() || rules_.ds64_sizes_riff_data)) {
    chunk.size = ds64_data_size_;
  }

  // An odd-sized payload is followed by one pad byte; a size still unknown steps as 0.
  const std::uint64_t size = chunk.size.value_or(0);
  step_to(chunk.payload_offset, size, size & 1);
  return chunk;
}

std::expected<std::optional<Chunk>, Error> ChunkWalk::next_w64(std::uint64_t at,
                                                               std::span<const std::byte> header) {
  // The size counts the header itself: less than that is no chunk, and stepping by it would
  // walk backwards or stand still.
  const std::uint64_t size = fs::load_u64_le(header.data() + 16);
  if (size < w64_chunk_header_bytes) {
    position_.reset();
    if (!rules_.overflow_fails) return std::nullopt;
    fault_ =
        Error(fmt::format("W64 chunk at byte {}: size {} is below its 24-byte header", at, size));
    return std::unexpected(*fault_);
  }
  Chunk chunk{.payload_offset = at + w64_chunk_header_bytes,
              .declared_size = size - w64_chunk_header_bytes};
  chunk.size = chunk.declared_size;
  const auto guid = header.first<16>();
  if (carries_fourcc(guid)) {
    std::copy_n(guid.begin(), 4, chunk.id.begin());
  } else {
    chunk.guid.emplace();
    std::ranges::copy(guid, chunk.guid->begin());
  }
  // Every chunk starts on an 8-byte boundary.
  step_to(at, size, (8 - size % 8) % 8);
  return chunk;
}

}  // namespace quelt::riff
