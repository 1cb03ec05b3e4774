#include "atmos/atmos.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "adm/render_plan.hpp"
#include "error/error.hpp"
#include "fs/fs.hpp"
#include "riff/riff.hpp"
#include "text/utf8.hpp"

namespace quelt::atmos {
namespace {

// A JSON number that is a non-negative integer, cut to its low 32 bits.
std::optional<std::uint32_t> low_u32(const json::Json& value) {
  if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::expected<json::Json, Error> probe_raw_json(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (const auto nul = native.find('\0'); nul != std::string::npos)
    return std::unexpected(Error(fmt::format("path contains a NUL byte at position {}", nul)));
  char* raw = atmos_probe_file_info(native.c_str());
  if (raw == nullptr) return std::unexpected(Error("File probe failed"));
  const std::string text = text::decode_lossy(std::string_view(raw));
  free_audio_devices_json(raw);
  try {
    return json::Json::parse(text);
  } catch (const json::Json::exception& e) {
    return std::unexpected(Error(e.what()).with_context("Invalid probe JSON"));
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

std::expected<AtmosFileInfo, Error> probe_file_info(const std::filesystem::path& path) {
  auto value = probe_raw_json(path);
  if (!value) return std::unexpected(std::move(value.error()));
  AtmosFileInfo info = file_info_from_json(*value);
  // A walk that fails counts as no `chna`: these facts never fail the probe.
  info.has_chna = wav_has_chna_chunk(path).value_or(false);
  if (!info.has_chna) return info;
  // A plan that cannot be built only leaves the plan facts absent.
  const auto plan = adm::parse_render_plan_impl(path, info.channels, false);
  if (plan && *plan) {
    info.object_count = (*plan)->layout.objects.size();
    info.is_dynamic = (*plan)->dynamic;
  }
  return info;
}

std::expected<bool, Error> wav_has_chna_chunk(const std::filesystem::path& path) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto walk = riff::ChunkWalk::start(*file, riff::metadata_rules);
  if (!walk) return std::unexpected(walk.error());
  if (!walk->is_wave()) return false;
  while (true) {
    auto chunk = walk->next();
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return false;
    if ((*chunk)->id_is("chna")) return true;
    // Without a ds64 nothing says where the audio of a `data` chunk declaring 0xFFFFFFFF ends,
    // so nothing after it can be found.
    if (!(*chunk)->size) return false;
  }
}

}  // namespace quelt::atmos
