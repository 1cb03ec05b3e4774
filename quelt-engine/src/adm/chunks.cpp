#include "adm/chunks.hpp"

#include <algorithm>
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

bool WalkedChunk::id_is(std::string_view four) const {
  return adm::id_is(id.data(), four);
}

std::expected<bool, std::string> walk_chunks(const fs::File& file, const ChunkVisitor& visit) {
  std::array<std::byte, 12> head{};
  if (auto read = file.read_exact_at(0, head); !read) return std::unexpected(read.error().text());
  if (!(id_is(head.data(), "RIFF") || id_is(head.data(), "RF64")) ||
      !id_is(head.data() + 8, "WAVE")) {
    return false;
  }
  const auto length = file.size();
  if (!length) return std::unexpected(length.error().text());
  if (*length < 20) return false;

  std::uint64_t offset = 12;
  std::optional<std::uint64_t> ds64_data_size;
  while (true) {
    std::array<std::byte, 8> header{};
    if (auto read = file.read_exact_at(offset, header); !read)
      return std::unexpected(read.error().text());
    WalkedChunk chunk{.payload_offset = offset + 8, .file_length = *length};
    std::copy_n(header.begin(), 4, chunk.id.begin());
    const std::uint32_t size = fs::load_u32_le(header.data() + 4);
    if (chunk.id_is("ds64") && size >= 16 && saturating_add(offset, 24) <= *length) {
      std::array<std::byte, 16> body{};
      if (auto read = file.read_exact_at(offset + 8, body); !read)
        return std::unexpected(read.error().text());
      ds64_data_size = fs::load_u64_le(body.data() + 8);
    }
    chunk.size = size;
    // The 0xFFFFFFFF size of `data` means "see ds64" (EBU Tech 3306), whatever the magic says.
    if (chunk.id_is("data") && size == 0xFFFFFFFF) chunk.size = ds64_data_size;

    const auto step = visit(chunk);
    if (!step) return std::unexpected(step.error());
    if (*step == WalkStep::stop) return true;
    const std::uint64_t effective = chunk.size.value_or(0);
    // An odd-sized body is followed by one pad byte.
    const std::uint64_t next =
        saturating_add(saturating_add(offset, 8), saturating_add(effective, effective & 1));
    if (saturating_add(next, 8) > *length) return true;
    offset = next;
  }
}

std::expected<AdmChunks, std::string> read_adm_chunks_inner(const std::filesystem::path& path,
                                                            bool with_dbmd) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error().text());
  AdmChunks chunks;
  const auto walked =
      walk_chunks(*file, [&](const WalkedChunk& chunk) -> std::expected<WalkStep, std::string> {
        std::optional<std::vector<std::byte>>* slot = nullptr;
        if (chunk.id_is("chna")) slot = &chunks.chna;
        if (chunk.id_is("axml")) slot = &chunks.axml;
        if (with_dbmd && chunk.id_is("dbmd")) slot = &chunks.dbmd;
        if (slot == nullptr) return WalkStep::go_on;
        // A size is checked against what the file holds before a buffer is set aside for it.
        const std::uint64_t size = chunk.size.value_or(0);
        if (size > chunk.file_length - chunk.payload_offset)
          return std::unexpected(Error::unexpected_eof().text());
        auto payload = file->read_exact_at(chunk.payload_offset, static_cast<std::size_t>(size));
        if (!payload) return std::unexpected(payload.error().text());
        *slot = std::move(*payload);
        const bool complete = chunks.chna && chunks.axml && (!with_dbmd || chunks.dbmd);
        return complete ? WalkStep::stop : WalkStep::go_on;
      });
  if (!walked) return std::unexpected(walked.error());
  return chunks;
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
