/*
 * Reads the ADM chunks of a master into memory and turns the `chna` payload into track entries.
 * The chunk walk hands over raw bytes, read_chna_table cuts them into fixed-width fields, and
 * decode_chna trims those fields for callers that want ready strings. Failures reach the caller as
 * errors, except in the timecode variant, which folds them into an absent result.
 */
#include "adm/chunks.hpp"

#include <algorithm>

#include "fs/fs.hpp"
#include "riff/riff.hpp"
#include "text/utf8.hpp"

namespace quelt::adm {
namespace {

// Two bytes of track index, then 12 for the UID, 14 for the track reference and 11 for the pack
// reference; the 40th byte is not read.
constexpr std::size_t chna_entry_size = 40;

}  // namespace

std::expected<AdmChunks, Error> read_adm_chunks_inner(const std::filesystem::path& path,
                                                      bool with_dbmd) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto walk = riff::ChunkWalk::start(*file, riff::metadata_rules);
  if (!walk) return std::unexpected(walk.error());
  AdmChunks chunks;
  if (!walk->is_wave()) return chunks;
  while (true) {
    auto chunk = walk->next();
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return chunks;
    std::optional<std::vector<std::byte>>* slot = nullptr;
    if ((*chunk)->id_is("chna")) slot = &chunks.chna;
    if ((*chunk)->id_is("axml")) slot = &chunks.axml;
    if (with_dbmd && (*chunk)->id_is("dbmd")) slot = &chunks.dbmd;
    if (slot == nullptr) continue;
    // A size is checked against what the file holds before a buffer is set aside for it.
    const std::uint64_t size = (*chunk)->size.value_or(0);
    // Comparing with the bytes left, instead of adding size to the offset, keeps a huge declared
    // size from wrapping the sum. A chunk without a size counts as 0 bytes.
    if (size > walk->file_length() - (*chunk)->payload_offset)
      return std::unexpected(Error::unexpected_eof());
    auto payload = file->read_exact_at((*chunk)->payload_offset, static_cast<std::size_t>(size));
    if (!payload) return std::unexpected(payload.error());
    *slot = std::move(*payload);
    // Without this the walk would go on to the end of the file, as it does when a wanted chunk is
    // missing.
    if (chunks.chna && chunks.axml && (!with_dbmd || chunks.dbmd)) return chunks;
  }
}

std::optional<TimecodeChunks> read_adm_chunks_for_timecode(const std::filesystem::path& path) {
  auto chunks = read_adm_chunks_inner(path, true);
  if (!chunks || !chunks->axml) return std::nullopt;
  return TimecodeChunks{.axml = std::move(*chunks->axml), .dbmd = std::move(chunks->dbmd)};
}

std::string fixed_text(std::span<const std::byte> field) {
  // A field without a NUL is taken at full width, since find then returns its end.
  const auto nul = std::ranges::find(field, std::byte{0});
  return text::decode_lossy(field.first(static_cast<std::size_t>(nul - field.begin())));
}

std::string clean_fixed(std::span<const std::byte> field) {
  return std::string(text::trim(fixed_text(field)));
}

std::optional<ChnaTable> read_chna_table(std::span<const std::byte> payload) {
  if (payload.size() < 4) return std::nullopt;
  // The count is the second 16-bit word; the first is skipped.
  ChnaTable table{.declared = fs::load_u16_le(payload.data() + 2)};
  // Bounds the loop by what is really there: a 100-byte payload declaring 5 entries has (100 - 4)
  // / 40 = 2 whole ones, so 2 are read while declared stays 5.
  const std::size_t fits = (payload.size() - 4) / chna_entry_size;
  table.entries.reserve(std::min<std::size_t>(table.declared, fits));
  for (std::size_t i = 0; i < table.declared && i < fits; ++i) {
    const auto entry = payload.subspan(4 + chna_entry_size * i, chna_entry_size);
    table.entries.push_back(ChnaFields{.track_index = fs::load_u16_le(entry.data()),
                                       .uid = fixed_text(entry.subspan(2, 12)),
                                       .track_ref = fixed_text(entry.subspan(14, 14)),
                                       .pack_ref = fixed_text(entry.subspan(28, 11))});
  }
  return table;
}

std::expected<std::vector<ChnaEntry>, Error> decode_chna(std::span<const std::byte> payload) {
  const auto table = read_chna_table(payload);
  if (!table) return std::unexpected(Error("chna chunk is too small"));
  std::vector<ChnaEntry> entries;
  entries.reserve(table->entries.size());
  for (const ChnaFields& fields : table->entries) {
    entries.push_back(ChnaEntry{.track_index = fields.track_index,
                                .uid = std::string(text::trim(fields.uid)),
                                .track_ref = std::string(text::trim(fields.track_ref)),
                                .pack_ref = std::string(text::trim(fields.pack_ref))});
  }
  return entries;
}

}  // namespace quelt::adm
