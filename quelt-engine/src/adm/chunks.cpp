#include "adm/chunks.hpp"

#include <array>
#include <limits>
#include <string_view>

#include "fs/fs.hpp"
#include "text/utf8.hpp"

namespace quelt::adm {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

bool id_is(const std::byte* id, std::string_view want) {
  for (std::size_t i = 0; i < 4; ++i)
    if (id[i] != static_cast<std::byte>(want[i])) return false;
  return true;
}

constexpr std::size_t chna_entry_size = 40;

}  // namespace

std::expected<AdmChunks, std::string> read_adm_chunks_inner(const std::filesystem::path& path,
                                                            bool with_dbmd) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error().text());
  std::array<std::byte, 12> head{};
  if (auto read = file->read_exact_at(0, head); !read) return std::unexpected(read.error().text());
  AdmChunks chunks;
  if (!(id_is(head.data(), "RIFF") || id_is(head.data(), "RF64")) ||
      !id_is(head.data() + 8, "WAVE")) {
    return chunks;
  }
  const auto length = file->size();
  if (!length) return std::unexpected(length.error().text());
  if (*length < 20) return chunks;

  std::uint64_t offset = 12;
  std::optional<std::uint64_t> ds64_data_size;
  while (true) {
    std::array<std::byte, 8> header{};
    if (auto read = file->read_exact_at(offset, header); !read)
      return std::unexpected(read.error().text());
    const std::byte* id = header.data();
    const std::uint32_t size = fs::load_u32_le(header.data() + 4);
    if (id_is(id, "ds64") && size >= 16 && saturating_add(offset, 24) <= *length) {
      std::array<std::byte, 16> body{};
      if (auto read = file->read_exact_at(offset + 8, body); !read)
        return std::unexpected(read.error().text());
      ds64_data_size = fs::load_u64_le(body.data() + 8);
    }
    std::uint64_t effective = size;
    // The 0xFFFFFFFF size of `data` means "see ds64" (EBU Tech 3306), whatever the magic says.
    if (id_is(id, "data") && size == 0xFFFFFFFF) effective = ds64_data_size.value_or(0);

    std::optional<std::vector<std::byte>>* slot = nullptr;
    if (id_is(id, "chna")) slot = &chunks.chna;
    if (id_is(id, "axml")) slot = &chunks.axml;
    if (with_dbmd && id_is(id, "dbmd")) slot = &chunks.dbmd;
    if (slot != nullptr) {
      // A size is checked against what the file holds before a buffer is set aside for it.
      if (effective > *length - (offset + 8))
        return std::unexpected(Error::unexpected_eof().text());
      auto payload = file->read_exact_at(offset + 8, static_cast<std::size_t>(effective));
      if (!payload) return std::unexpected(payload.error().text());
      *slot = std::move(*payload);
      if (chunks.chna && chunks.axml && (!with_dbmd || chunks.dbmd)) return chunks;
    }
    // An odd-sized body is followed by one pad byte.
    const std::uint64_t next =
        saturating_add(saturating_add(offset, 8), saturating_add(effective, effective & 1));
    if (saturating_add(next, 8) > *length) return chunks;
    offset = next;
  }
}

std::optional<TimecodeChunks> read_adm_chunks_for_timecode(const std::filesystem::path& path) {
  auto chunks = read_adm_chunks_inner(path, true);
  if (!chunks || !chunks->axml) return std::nullopt;
  return TimecodeChunks{.axml = std::move(*chunks->axml), .dbmd = std::move(chunks->dbmd)};
}

std::string clean_fixed(std::span<const std::byte> field) {
  std::size_t length = 0;
  while (length < field.size() && field[length] != std::byte{0})
    ++length;
  const std::string text = text::decode_lossy(field.first(length));
  return std::string(text::trim(text));
}

std::expected<std::vector<ChnaEntry>, std::string> decode_chna(std::span<const std::byte> payload) {
  if (payload.size() < 4) return std::unexpected("chna chunk is too small");
  const std::size_t count = fs::load_u16_le(payload.data() + 2);
  const std::size_t fits = (payload.size() - 4) / chna_entry_size;
  std::vector<ChnaEntry> entries;
  entries.reserve(std::min(count, fits));
  for (std::size_t i = 0; i < count && i < fits; ++i) {
    const auto entry = payload.subspan(4 + chna_entry_size * i, chna_entry_size);
    entries.push_back(ChnaEntry{.track_index = fs::load_u16_le(entry.data()),
                                .uid = clean_fixed(entry.subspan(2, 12)),
                                .track_ref = clean_fixed(entry.subspan(14, 14)),
                                .pack_ref = clean_fixed(entry.subspan(28, 11))});
  }
  return entries;
}

}  // namespace quelt::adm
