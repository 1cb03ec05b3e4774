#include "probe/probe.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "atmos/atmos.hpp"
#include "fs/fs.hpp"
#include "probe/adm_facts.hpp"
#include "riff/riff.hpp"
#include "text/utf8.hpp"
#include "wav/wav.hpp"

namespace quelt::probe {
namespace {

// The size the file system reports; 0 when it cannot tell.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

std::string wav_format(const wav::WavInfo& info) {
  if (info.format_code != 1 && info.format_code != 3)
    return fmt::format("0x{:04x}", info.format_code);
  return fmt::format("{} {} {}-bit", riff::form_name(info.form),
                     info.format_code == 1 ? "PCM" : "Float", info.bits_per_sample);
}

// Whole frames of the data chunk over the sample rate; 0 when either is unknown.
double wav_duration_secs(const wav::WavInfo& info) {
  if (info.sample_rate == 0) return 0.0;
  const std::uint64_t frame_bytes =
      static_cast<std::uint64_t>(info.bits_per_sample / 8) * info.channels;
  if (frame_bytes == 0) return 0.0;
  return static_cast<double>(info.data_size / frame_bytes) / info.sample_rate;
}

// The channels of all audio elements together: each element's last (fullest) layer, or its
// ambisonics channels. 0 when any element's count is unknown.
std::uint16_t iamf_channels(const iamf::IamfInfo& info) {
  std::uint64_t total = 0;
  for (const auto& element : info.audio_elements) {
    const std::optional<std::uint16_t> count =
        element.layers.empty() ? element.ambisonics_channels : element.layers.back().channels;
    if (!count) return 0;
    total += *count;
  }
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(total, 0xFFFF));
}

constexpr std::string_view not_mp4_message =
    "not an MP4 / M4A file: no ISO base-media box header (the extension says MP4, the bytes do "
    "not)";

// The box types an ISO base-media file (ISO/IEC 14496-12) can start with.
bool is_leading_box_type(std::string_view type) {
  constexpr std::array<std::string_view, 6> types = {"ftyp", "styp", "mdat",
                                                     "moov", "free", "skip"};
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Reads the first box header: nothing when the file is too short or the type is not one an
// MP4 file starts with.
std::expected<bool, Error> starts_with_box(const std::filesystem::path& path) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::array<std::byte, 8> header{};
  const auto read = file->read_at(0, header);
  if (!read) return std::unexpected(std::move(read.error()));
  if (*read < header.size()) return false;
  const std::string_view type(reinterpret_cast<const char*>(header.data()) + 4, 4);
  return is_leading_box_type(type);
}

}  // namespace

namespace {

std::expected<WavProbe, Error> probe_wav_keeping(const std::filesystem::path& path,
                                                 bool keep_blocks) {
  auto info = wav::open(path);
  if (!info) return std::unexpected(std::move(info.error()).with_context("parse WAV container"));
  // A header that contradicts itself or claims more channels than any master has is refused
  // here, before any plan or measurement is made for its channels.
  if (auto layout = wav::check_frame_layout(*info); !layout) {
    return std::unexpected(std::move(layout.error()).with_context("parse WAV container"));
  }

  QcProbe probe{
      .path = path.string(),
      .format = wav_format(*info),
      .container = ProbeContainer::wav,
      .is_rf64 = info->is_rf64,
      .channels = info->channels,
      .sample_rate = info->sample_rate,
      .bits_per_sample = info->bits_per_sample,
      .duration_secs = wav_duration_secs(*info),
      .file_bytes = file_size_or_zero(path),
      .has_chna = info->has_chunk("chna"),
      .has_axml = info->has_chunk("axml"),
      .has_dbmd = info->has_chunk("dbmd"),
      .form = info->form,
      .format_code = info->format_code,
  };
  std::optional<adm::RenderPlanResult> plan;
  if (probe.has_chna && probe.has_axml) {
    auto reading = adm::read_render_plan(path, probe.channels, keep_blocks);
    std::string no_plan_reason;
    if (reading) {
      no_plan_reason = std::move(reading->no_plan_reason);
      plan = std::move(reading->plan);
    } else {
      plan = std::unexpected(std::move(reading.error()));
    }
    // Keeping the blocks can fail where the plan alone would not: the facts then come from the
    // plan alone, as they always do.
    if (keep_blocks && !*plan) {
      add_render_plan_facts(probe, adm::parse_render_plan(path, probe.channels));
    } else {
      add_render_plan_facts(probe, *plan);
    }
    // Both chunks are there and no plan came of them: the layout is as unread as one that did
    // not parse.
    if (!no_plan_reason.empty()) probe.adm_parse_error = std::move(no_plan_reason);
  }
  if (probe.has_dbmd) {
    // A `dbmd` that cannot be decoded is only absent: it never fails the probe.
    if (auto decoded = dbmd::parse(path, *info)) probe.dbmd = std::move(*decoded);
  }
  if (probe.has_axml) {
    auto axml = read_axml_facts(path, *info);
    probe.programme_start = std::move(axml.programme_start);
    probe.programme_start_missing = std::move(axml.programme_start_missing);
    if (axml.binaural_modes) {
      probe.binaural_modes = axml.binaural_modes;
      probe.binaural_source = BinauralSource::axml;
    }
  }
  // The authored ADM modes win; the `dbmd` copy is only asked when the XML names none.
  if (!probe.binaural_modes && probe.dbmd) {
    probe.binaural_modes = dbmd_binaural_modes(*probe.dbmd);
    if (probe.binaural_modes) probe.binaural_source = BinauralSource::dbmdseg10;
  }
  return WavProbe{.probe = std::move(probe), .info = std::move(*info), .plan = std::move(plan)};
}

}  // namespace

bool is_riff_layout_pcm(const QcProbe& probe) {
  return probe.container == ProbeContainer::wav && probe.format_code == 1 &&
         (probe.form == riff::Form::riff || probe.form == riff::Form::rf64 ||
          probe.form == riff::Form::bw64);
}

std::expected<QcProbe, Error> probe_wav(const std::filesystem::path& path) {
  auto probed = probe_wav_keeping(path, /*keep_blocks=*/false);
  if (!probed) return std::unexpected(std::move(probed.error()));
  return std::move(probed->probe);
}

std::expected<WavProbe, Error> probe_wav_for_passes(const std::filesystem::path& path) {
  return probe_wav_keeping(path, /*keep_blocks=*/true);
}

std::expected<QcProbe, Error> probe_iamf(const std::filesystem::path& path) {
  auto info = iamf::parse(path);
  if (!info) return std::unexpected(std::move(info.error()));

  const char* kind = info->container == iamf::IamfContainer::mp4 ? "MP4 IAMF" : "IAMF";
  const std::string_view codec =
      info->codec_configs.empty() ? std::string_view() : text::trim(info->codec_configs[0].codec);
  QcProbe probe{
      .path = path.string(),
      .format = codec.empty() ? std::string(kind) : fmt::format("{} ({})", kind, codec),
      .container = ProbeContainer::iamf,
      .channels = iamf_channels(*info),
      .duration_secs = info->duration_secs.value_or(0.0),
      .file_bytes = file_size_or_zero(path),
  };
  if (!info->codec_configs.empty()) {
    probe.sample_rate = info->codec_configs[0].sample_rate.value_or(0);
    probe.bits_per_sample = info->codec_configs[0].bit_depth.value_or(0);
  }
  probe.iamf = std::move(*info);
  return probe;
}

std::expected<QcProbe, Error> probe_mp4(const std::filesystem::path& path) {
  const auto is_mp4 = starts_with_box(path);
  if (!is_mp4) return std::unexpected(is_mp4.error());
  if (!*is_mp4) return std::unexpected(Error(std::string(not_mp4_message)));

  const auto described = atmos::probe_file_info(path);
  if (!described) return std::unexpected(described.error().with_context("engine MP4 probe"));

  const std::string_view format_id = text::trim(described->format_id);
  QcProbe probe{
      .path = path.string(),
      .format = format_id.empty() || format_id == "????" ? "MP4 (codec not identified)"
                                                         : fmt::format("MP4 ({})", format_id),
      .container = ProbeContainer::mp4,
      .channels = static_cast<std::uint16_t>(described->channels & 0xFFFF),
      .file_bytes = file_size_or_zero(path),
      .has_chna = described->has_chna,
      .is_dynamic = described->is_dynamic,
  };
  // Numbered stand-ins for the objects of an ADM plan; their track indices count from 0.
  for (std::uint64_t k = 0; k < described->object_count.value_or(0); ++k) {
    probe.objects.push_back({.track_index = static_cast<std::uint32_t>(k),
                             .name = fmt::format("object {}", k + 1),
                             .position = {0.0F, 0.0F, 0.0F},
                             .gain = 1.0F});
  }
  return probe;
}

}  // namespace quelt::probe
