#include "atmos/atmos.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "adm/chunks.hpp"
#include "adm/render_plan.hpp"
#include "error/error.hpp"
#include "fs/fs.hpp"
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
  if (!info.has_chna) return info;
  // A plan that cannot be built only leaves the plan facts absent.
  const auto plan = adm::parse_render_plan_impl(path, info.channels, false);
  if (plan && *plan) {
    info.object_count = (*plan)->layout.objects.size();
    info.is_dynamic = (*plan)->dynamic;
  }
  return info;
}

std::expected<bool, std::string> wav_has_chna_chunk(const std::filesystem::path& path) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error().text());
  bool found = false;
  const auto walked = adm::walk_chunks(*file, [&](const adm::WalkedChunk& chunk) {
    found = chunk.id_is("chna");
    // Without a ds64 nothing says where the audio of a `data` chunk declaring 0xFFFFFFFF ends,
    // so nothing after it can be found.
    const bool size_unknown = !chunk.size.has_value();
    return found || size_unknown ? adm::WalkStep::stop : adm::WalkStep::go_on;
  });
  if (!walked) return std::unexpected(walked.error());
  return found;
}

}  // namespace quelt::atmos
