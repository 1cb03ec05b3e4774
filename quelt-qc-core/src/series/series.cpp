#include "series/series.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "analysis/analysis.hpp"
#include "fs/fs.hpp"
#include "loudness/loudness.hpp"
#include "paths/paths.hpp"
#include "renderer_reference/renderer_reference.hpp"
#include "text/utf8.hpp"
#include "wav/wav.hpp"

namespace quelt::series {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t format_integer_pcm = 1;
constexpr std::uint16_t surround_channels = 6;

std::unexpected<MeasureError> fail(MeasureError error) {
  return std::unexpected(error);
}

Measurement measurement_of(const fs::path& path, const loudness::LoudnessReport& report,
                           std::string basis) {
  return Measurement{
      .file_name = text::decode_lossy(paths::file_name(path).value_or("")),
      .integrated_lufs = report.integrated_lufs,
      .loudness_range_lu = report.loudness_range_lu,
      .true_peak_dbtp = report.true_peak_dbtp,
      .basis = std::move(basis),
  };
}

bool is_51_layout(std::uint32_t channel_mask, bool confirm_smpte) {
  if (channel_mask == mask_51_back || channel_mask == mask_51_side) return true;
  // A file that names no layout is read in SMPTE order only when the user says it is in it.
  return channel_mask == 0 && confirm_smpte;
}

// Plain interleaved integer PCM whose header agrees with itself and whose data chunk holds
// whole frames, all of them inside the file.
bool is_consistent_integer_pcm(const wav::WavInfo& info, std::uint64_t file_size) {
  if (info.format_code != format_integer_pcm) return false;
  const std::uint16_t bits = info.bits_per_sample;
  if (bits != 16 && bits != 24 && bits != 32) return false;
  if (info.is_extensible && (!info.subformat_pcm || info.valid_bits != bits)) return false;
  const std::uint64_t block = std::uint64_t{surround_channels} * (bits / 8U);
  if (info.block_align != block) return false;
  const std::uint64_t byte_rate = std::uint64_t{info.block_align} * info.sample_rate;
  if (byte_rate > std::numeric_limits<std::uint32_t>::max() || byte_rate != info.byte_rate) {
    return false;
  }
  if (info.data_size == 0 || info.data_size % block != 0) return false;
  if (info.data_size > std::numeric_limits<std::uint64_t>::max() - info.data_offset) return false;
  return info.data_offset + info.data_size <= file_size;
}

std::expected<Measurement, MeasureError> measure_surround(const fs::path& path, Source source,
                                                          bool confirm_smpte) {
  auto file = quelt::fs::File::open_read(path);
  if (!file) return fail(MeasureError::read);
  const auto info = wav::open_file(*file);
  if (!info) return fail(MeasureError::read);
  // An ADM master is not a plain 5.1 mix, whatever its channel count.
  if (info->has_chunk("axml") || info->has_chunk("chna")) return fail(MeasureError::pcm);
  if (info->channels != surround_channels) return fail(MeasureError::layout);
  if (!is_51_layout(info->channel_mask, confirm_smpte)) return fail(MeasureError::layout);
  const auto file_size = file->size();
  if (!file_size || !is_consistent_integer_pcm(*info, *file_size)) return fail(MeasureError::pcm);

  const auto report = loudness::measure(path, *info);
  if (!report) return fail(MeasureError::read);
  return measurement_of(path, *report,
                        source == Source::surround ? "surround-51" : "atmos-rerender-51");
}

// The basis text of an ADM master's loudness; "render" when no render was measured.
std::expected<std::string, MeasureError> adm_basis(const loudness::LoudnessReport& report) {
  switch (report.basis) {
    case loudness::Basis::source_bed:
    case loudness::Basis::unavailable:
      return fail(MeasureError::render);
    case loudness::Basis::dolby_renderer_report:
      if (!report.renderer_reference) return fail(MeasureError::report);
      return fmt::format("renderer:{}:{}", report.renderer_reference->renderer_version,
                         report.renderer_reference->measurement_process_version);
    default:
      break;
  }
  const std::string_view word = loudness::basis_word(report.basis);
  if (word.empty()) return fail(MeasureError::render);
  return std::string(word);
}

std::expected<Measurement, MeasureError> measure_adm(const fs::path& path, Source source,
                                                     const std::optional<fs::path>& report_path) {
  const auto info = wav::open(path);
  if (!info) return fail(MeasureError::read);
  if (!info->has_chunk("axml") || !info->has_chunk("chna")) return fail(MeasureError::adm);

  // No spec is checked, so whether a DAMF set lies beside the master is never asked.
  constexpr auto damf = check::DamfPresence::unreadable;
  auto analysed = analysis::analyze(path, nullptr, /*measure=*/true, /*authenticity=*/false, damf);
  if (!analysed) return fail(MeasureError::render);
  if (source == Source::atmos_report) {
    if (!report_path) return fail(MeasureError::report);
    if (!renderer_reference::apply(path, *report_path, *analysed, nullptr, damf)) {
      return fail(MeasureError::report);
    }
  }
  if (!analysed->loudness) return fail(MeasureError::render);
  auto basis = adm_basis(*analysed->loudness);
  if (!basis) return std::unexpected(basis.error());
  return measurement_of(path, *analysed->loudness, std::move(*basis));
}

}  // namespace

std::string_view source_word(Source source) {
  return source_words[static_cast<std::size_t>(source)];
}

std::optional<Source> source_from_word(std::string_view word) {
  for (std::size_t i = 0; i < source_words.size(); ++i) {
    if (source_words[i] == word) return static_cast<Source>(i);
  }
  return std::nullopt;
}

void write_json(json::Writer& w, const Measurement& measurement) {
  w.begin_object();
  w.field("file_name", measurement.file_name);
  w.field("integrated_lufs", measurement.integrated_lufs);
  w.field("loudness_range_lu", measurement.loudness_range_lu);
  w.field("true_peak_dbtp", measurement.true_peak_dbtp);
  w.field("basis", measurement.basis);
  w.end_object();
}

std::string_view error_word(MeasureError error) {
  switch (error) {
    case MeasureError::read:
      return "read";
    case MeasureError::layout:
      return "layout";
    case MeasureError::pcm:
      return "pcm";
    case MeasureError::adm:
      return "adm";
    case MeasureError::render:
      return "render";
    case MeasureError::report:
      return "report";
  }
  return "read";
}

std::expected<Measurement, MeasureError> measure(const fs::path& path, Source source,
                                                 const std::optional<fs::path>& report_path,
                                                 bool confirm_smpte) {
  switch (source) {
    case Source::surround:
    case Source::atmos_rerender:
      return measure_surround(path, source, confirm_smpte);
    case Source::atmos_adm:
    case Source::atmos_report:
      return measure_adm(path, source, report_path);
  }
  return fail(MeasureError::read);
}

}  // namespace quelt::series
