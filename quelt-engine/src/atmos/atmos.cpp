#include "atmos/atmos.hpp"

#include <array>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "error/error.hpp"
#include "fs/fs.hpp"
#include "text/utf8.hpp"

namespace quelt::atmos {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

bool id_is(const std::byte* id, std::string_view want) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (id[i] != static_cast<std::byte>(want[i])) return false;
  }
  return true;
}

// A JSON number that is a non-negative integer, cut to its low 32 bits.
std::optional<std::uint32_t> low_u32(const json::Json& value) {
  if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::expected<json::Json, std::string> probe_raw_json(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (const auto nul = native.find('\0'); nul != std::string::npos)
    return std::unexpected(fmt::format("path contains a NUL byte at position {}", nul));
  char* raw = atmos_probe_file_info(native.c_str());
  if (raw == nullptr) return std::unexpected(std::string("File probe failed"));
  const std::string text = text::decode_lossy(std::string_view(raw));
  free_audio_devices_json(raw);
  try {
    return json::Json::parse(text);
  } catch (const json::Json::exception& e) {
    return std::unexpected(fmt::format("Invalid probe JSON: {}", e.what()));
  }
}

AtmosFileInfo file_info_from_json(const json::Json& value) {
  AtmosFileInfo info;
  if (!value.is_object()) return info;
  if (const auto it = value.find("formatID"); it != value.end() && it->is_string())
    info.format_id = it->get<std::string>();
  if (const auto it = value.find("channels"); it != value.end())
    info.channels = low_u32(*it).value_or(0);
  if (const auto it = value.find("sampleRate"); it != value.end() && it->is_number())
    info.sample_rate = it->get<double>();
  if (const auto it = value.find("bitsPerChannel"); it != value.end())
    info.bits_per_channel = low_u32(*it);
  if (const auto it = value.find("isFloat"); it != value.end() && it->is_boolean())
    info.is_float = it->get<bool>();
  return info;
}

std::expected<AtmosFileInfo, std::string> probe_file_info(const std::filesystem::path& path) {
  auto value = probe_raw_json(path);
  if (!value) return std::unexpected(std::move(value.error()));
  AtmosFileInfo info = file_info_from_json(*value);
  // A walk that fails counts as no `chna`: these facts never fail the probe.
  info.has_chna = wav_has_chna_chunk(path).value_or(false);
  // The object count and dynamic flag come from the path's ADM render plan. Until the engine
  // builds render plans they stay absent, as they do for a file whose plan cannot be built.
  return info;
}

std::expected<bool, std::string> wav_has_chna_chunk(const std::filesystem::path& path) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error().text());
  std::array<std::byte, 12> head{};
  if (auto read = file->read_exact_at(0, head); !read) return std::unexpected(read.error().text());
  if (!(id_is(head.data(), "RIFF") || id_is(head.data(), "RF64")) ||
      !id_is(head.data() + 8, "WAVE")) {
    return false;
  }
  const auto length = file->size();
  if (!length) return std::unexpected(length.error().text());
  if (*length < 20) return false;

  std::uint64_t offset = 12;
  std::optional<std::uint64_t> ds64_data_size;
  while (true) {
    std::array<std::byte, 8> header{};
    if (auto read = file->read_exact_at(offset, header); !read)
      return std::unexpected(read.error().text());
    const std::byte* id = header.data();
    if (id_is(id, "chna")) return true;
    const std::uint32_t size = fs::load_u32_le(header.data() + 4);
    if (id_is(id, "ds64") && size >= 16 && saturating_add(offset, 24) <= *length) {
      std::array<std::byte, 16> body{};
      if (auto read = file->read_exact_at(offset + 8, body); !read)
        return std::unexpected(read.error().text());
      ds64_data_size = fs::load_u64_le(body.data() + 8);
    }
    std::uint64_t effective = size;
    // The 0xFFFFFFFF size of `data` means "see ds64" (EBU Tech 3306); without a ds64 before it
    // nothing says where the audio ends, so nothing after it can be found.
    if (id_is(id, "data") && size == 0xFFFFFFFF) {
      if (!ds64_data_size) return false;
      effective = *ds64_data_size;
    }
    // An odd-sized body is followed by one pad byte.
    const std::uint64_t next =
        saturating_add(saturating_add(offset, 8), saturating_add(effective, effective & 1));
    if (saturating_add(next, 8) > *length) return false;
    offset = next;
  }
}

}  // namespace quelt::atmos
