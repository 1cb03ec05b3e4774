// The header walk: only the file header, each chunk header and the first bytes of fmt and ds64
// are read, so opening a multi-gigabyte master costs a few dozen small reads.
// The walk follows the strict rules of `riff::header_rules`: every fault of the container fails.
#include "wav/wav.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "adm/render_plan.hpp"
#include "paths/paths.hpp"
#include "riff/riff.hpp"
#include "text/utf8.hpp"

namespace quelt::wav {
namespace {

using fs::load_u16_le;
using fs::load_u32_le;
using fs::load_u64_le;

// KSDATAFORMAT_SUBTYPE_PCM as stored in the file.
constexpr std::array<std::byte, 16> pcm_subformat = {
    std::byte{0x01}, std::byte{0x00}, std::byte{0x00}, std::byte{0x00},
    std::byte{0x00}, std::byte{0x00}, std::byte{0x10}, std::byte{0x00},
    std::byte{0x80}, std::byte{0x00}, std::byte{0x00}, std::byte{0xAA},
    std::byte{0x00}, std::byte{0x38}, std::byte{0x9B}, std::byte{0x71}};

constexpr std::uint16_t extensible_tag = 0xFFFE;

// Fills the fmt fields of `info` from the first `bytes.size()` (16 to 40) bytes of a chunk
// that declares `declared` bytes.
void decode_fmt(std::span<const std::byte> bytes, std::uint64_t declared, WavInfo& info) {
  const std::byte* p = bytes.data();
  const std::uint16_t tag = load_u16_le(p);
  info.channels = load_u16_le(p + 2);
  info.sample_rate = load_u32_le(p + 4);
  info.byte_rate = load_u32_le(p + 8);
  info.block_align = load_u16_le(p + 12);
  info.bits_per_sample = load_u16_le(p + 14);
  info.is_extensible = tag == extensible_tag;
  info.format_code = tag;
  info.valid_bits = 0;
  info.channel_mask = 0;
  info.subformat_pcm = false;
  if (tag != extensible_tag || declared < 26) return;
  // WAVE_FORMAT_EXTENSIBLE: the SubFormat GUID starts at offset 24 and begins with the code.
  info.format_code = load_u16_le(p + 24);
  if (declared < 40) return;
  const std::uint16_t cb_size = load_u16_le(p + 16);
  if (cb_size < 22 || cb_size + 18u > declared) return;
  info.valid_bits = load_u16_le(p + 18);
  info.channel_mask = load_u32_le(p + 20);
  info.subformat_pcm = std::equal(pcm_subformat.begin(), pcm_subformat.end(), p + 24);
}

// Bytes of one sample as the WAVE format defines them: the bits rounded up to whole bytes.
std::uint64_t sample_bytes(const WavInfo& info) {
  return (std::uint64_t{info.bits_per_sample} + 7) / 8;
}

}  // namespace

bool WavInfo::has_chunk(std::string_view id) const {
  const std::string_view wanted = text::trim_end(id);
  return std::any_of(chunks.begin(), chunks.end(),
                     [&](const ChunkRef& c) { return text::trim_end(c.id) == wanted; });
}

std::expected<WavInfo, Error> open(const std::filesystem::path& path) {
  auto file = fs::File::open_read(path);
  if (!file)
    return std::unexpected(file.error().with_context(fmt::format("open {}", paths::display(path))));
  return open_file(*file);
}

std::expected<WavInfo, Error> open_file(fs::File& file) {
  auto walk = riff::ChunkWalk::start(file, riff::header_rules);
  if (!walk) return std::unexpected(walk.error().with_context("read RIFF header"));
  if (walk->form() == riff::Form::other) {
    const riff::FourCc& magic = walk->magic();
    return std::unexpected(
        Error(fmt::format("not a RIFF/RF64 file (magic = [{}, {}, {}, {}])",
                          std::to_integer<int>(magic[0]), std::to_integer<int>(magic[1]),
                          std::to_integer<int>(magic[2]), std::to_integer<int>(magic[3]))));
  }
  if (!walk->is_wave()) return std::unexpected(Error("not a WAVE file"));
  WavInfo info{.is_rf64 = walk->is_rf64(), .form = walk->form()};

  bool has_fmt = false;
  bool has_data = false;
  while (true) {
    auto chunk = walk->next();
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) break;
    // A data chunk whose size ds64 should give but does not is taken as empty.
    const std::uint64_t size = (*chunk)->size.value_or(0);
    if ((*chunk)->id_is("fmt ")) {
      if (size < 16) return std::unexpected(Error("truncated fmt chunk"));
      std::array<std::byte, 40> fmt{};
      const auto wanted = std::span(fmt).first(std::min<std::uint64_t>(size, 40));
      if (auto ok = file.read_exact_at((*chunk)->payload_offset, wanted); !ok)
        return std::unexpected(ok.error());
      decode_fmt(wanted, size, info);
      has_fmt = true;
    } else if ((*chunk)->id_is("data")) {
      info.data_offset = (*chunk)->payload_offset;
      info.data_size = size;
      has_data = true;
    }
    info.chunks.push_back(ChunkRef{
        .id = (*chunk)->guid ? riff::guid_text(*(*chunk)->guid) : text::decode_lossy((*chunk)->id),
        .offset = (*chunk)->payload_offset,
        .size = size});
  }

  if (!has_fmt) return std::unexpected(Error("missing fmt chunk"));
  if (!has_data) return std::unexpected(Error("missing data chunk"));
  return info;
}

std::expected<void, Error> check_frame_layout(const WavInfo& info) {
  const bool pcm = info.format_code == 1 || info.format_code == 3;
  const std::uint64_t frame_bytes = std::uint64_t{info.channels} * sample_bytes(info);
  if (pcm && info.block_align != frame_bytes) {
    return std::unexpected(
        Error(fmt::format("fmt block align {} is not {} channels × {} bytes per sample ({})",
                          info.block_align, info.channels, sample_bytes(info), frame_bytes)));
  }
  if (info.channels > adm::max_source_channels) {
    return std::unexpected(
        Error(fmt::format("WAVE channel count {} exceeds the supported maximum of {}",
                          info.channels, adm::max_source_channels)));
  }
  return {};
}

std::expected<void, Error> check_measurable(const std::filesystem::path& path,
                                            const WavInfo& info) {
  if (auto layout = check_frame_layout(info); !layout) return layout;
  auto file = fs::File::open_read(path);
  if (!file)
    return std::unexpected(file.error().with_context(fmt::format("open {}", paths::display(path))));
  const auto length = file->size();
  if (!length) return std::unexpected(length.error());
  // What the file holds of the data chunk, however long the header says it is.
  const std::uint64_t after_offset = *length > info.data_offset ? *length - info.data_offset : 0;
  const std::uint64_t present = std::min(info.data_size, after_offset);
  const std::uint64_t bytes = std::max<std::uint64_t>(sample_bytes(info), 1);
  const std::uint64_t frame_bytes = std::uint64_t{info.channels} * bytes;
  if (present < frame_bytes) {
    return std::unexpected(Error(
        fmt::format("the file holds {} bytes of audio data, not one whole frame of {} channels × "
                    "{} bytes ({})",
                    present, info.channels, bytes, frame_bytes)));
  }
  return {};
}

std::expected<std::optional<std::uint64_t>, Error> bwf_time_reference(fs::File& file,
                                                                      const WavInfo& info) {
  // EBU Tech 3285: TimeReference follows 338 bytes of text fields.
  constexpr std::uint64_t time_reference_at = 338;
  const auto bext = std::find_if(info.chunks.begin(), info.chunks.end(), [](const ChunkRef& c) {
    return c.size >= time_reference_at + 8 && text::trim_end(c.id) == "bext";
  });
  if (bext == info.chunks.end()) return std::nullopt;
  std::uint64_t position = 0;
  if (__builtin_add_overflow(bext->offset, time_reference_at, &position)) {
    return std::unexpected(Error::from_errno(EINVAL));  // what lseek says of such a position
  }
  if (auto at = file.seek(position); !at) return std::unexpected(at.error());
  std::array<std::byte, 8> bytes{};
  if (auto ok = file.read_exact(bytes); !ok) {
    return std::unexpected(ok.error().with_context("read BWF time reference"));
  }
  return load_u64_le(bytes.data());
}

}  // namespace quelt::wav
