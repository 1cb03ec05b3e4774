// The Dolby metadata chunk (`dbmd`, EBU Tech 3285 Supplement 6) of an ADM BWF master: dialnorm
// and downmix levels from segment 7, the Atmos downmix of segment 9, the Atmos trims, trim
// bypass and binaural render modes of segment 10, and whether the chunk is complete enough to
// drive measurement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "json/json.hpp"
#include "wav/wav.hpp"

namespace quelt::dbmd {

enum class TrimMode { manual, automatic, unknown };  // written as words: never rename

struct LayoutTrim {
  std::optional<std::string> layout;
  TrimMode mode = TrimMode::unknown;
  std::optional<float> center_db;  // the five values only for manual records
  std::optional<float> surround_db;
  std::optional<float> height_db;
  std::optional<std::int16_t> overhead_balance;
  std::optional<std::int16_t> listener_balance;
  bool operator==(const LayoutTrim&) const = default;
};

struct AtmosTrims {
  std::vector<LayoutTrim> blocks;  // always nine, in stored order
  bool all_automatic = false;
  bool operator==(const AtmosTrims&) const = default;
};

enum class DownmixMode { direct, direct_room_balance, pro_logic_i_ix, lo_ro };

struct AtmosDownmix {
  DownmixMode mode = DownmixMode::direct;
  std::uint8_t bed_distribution = 0;
  bool operator==(const AtmosDownmix&) const = default;
};

enum class BinauralRenderMode { off, near, mid, far, unset, unknown };

struct BinauralElement {
  std::uint64_t index = 0;
  std::uint8_t raw = 0;
  BinauralRenderMode mode = BinauralRenderMode::unset;
  bool operator==(const BinauralElement&) const = default;
};

struct AtmosBinaural {
  std::vector<BinauralElement> elements;
  bool operator==(const AtmosBinaural&) const = default;
};

struct DbmdInfo {
  std::uint64_t raw_len = 0;  // the declared payload size, not the bytes read
  std::optional<std::int32_t> dialnorm_db;
  std::optional<std::string> downmix_mode;
  bool fields_parsed = false;
  std::string note;
  std::optional<AtmosTrims> atmos_trims;
  std::optional<AtmosBinaural> atmos_binaural;
  std::optional<AtmosDownmix> atmos_downmix;
  bool measurement_metadata_valid = false;
  std::optional<std::vector<std::uint8_t>> trim_bypass;
  bool operator==(const DbmdInfo&) const = default;
};

// Decodes the first chunk of the file whose id, without trailing white space, is "dbmd" (at most
// its first 65,536 bytes). Fails with "no dbmd chunk", or with the OS error of opening the file
// or seeking; a read that stops early decodes what it got.
std::expected<DbmdInfo, Error> parse(const std::filesystem::path& path, const wav::WavInfo& info);

// Decodes payload bytes; `raw_len` is the declared size to report.
DbmdInfo decode(std::span<const std::byte> payload, std::uint64_t raw_len);

// The nine trim records after the first segment 10 sync word in the bytes, when 142 bytes
// start there.
std::optional<AtmosTrims> decode_seg10(std::span<const std::byte> bytes);

// Meaning of one stored binaural render mode byte.
BinauralRenderMode binaural_mode(std::uint8_t raw);

void write_json(json::Writer& w, const DbmdInfo& info);

}  // namespace quelt::dbmd
