#include "stereo/stereo.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "text/utf8.hpp"

namespace quelt::stereo {

std::expected<void, std::string> check_extension(std::string_view path) {
  const auto extension = paths::extension(std::filesystem::path(path));
  if (!extension || !text::validate_utf8(*extension)) {
    return std::unexpected(
        "Stereo mode reads WAV, BWF or W64 files only (this file has no "
        "extension).");
  }
  std::string lower = *extension;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "wav" || lower == "bwf" || lower == "w64") return {};
  if (lower == "mp4" || lower == "m4a" || lower == "iamf") {
    return std::unexpected(
        "Stereo mode reads WAV, BWF or W64 files only. This file is a "
        "different container: check it in the QC tab.");
  }
  return std::unexpected(
      fmt::format("Stereo mode reads WAV, BWF or W64 files only (this file is .{}).", lower));
}

std::expected<void, std::string> check_channels(std::uint16_t channels) {
  if (channels == 2) return {};
  return std::unexpected(fmt::format(
      "Stereo mode measures 2-channel files only (this file has {} channels).", channels));
}

std::string report_file_name(std::string_view path) {
  const auto name = paths::file_name(std::filesystem::path(path));
  if (name && text::validate_utf8(*name)) return *name;
  return std::string(path);
}

std::expected<StereoReport, Error> measure_stereo(std::string_view path) {
  (void)path;
  return std::unexpected(Error("stereo measurement is not available"));
}

double duration_s(std::uint64_t data_size, std::uint16_t bits_per_sample, std::uint16_t channels,
                  std::uint32_t sample_rate) {
  const std::uint64_t frame_bytes = std::uint64_t{bits_per_sample} / 8 * channels;
  if (sample_rate == 0 || frame_bytes == 0) return 0;
  return static_cast<double>(data_size / frame_bytes) / sample_rate;
}

void write_json(json::Writer& w, const StereoReport& r) {
  w.begin_object();
  w.field("path", r.path);
  w.field("file_name", r.file_name);
  w.field("channels", r.channels);
  w.field("sample_rate", r.sample_rate);
  w.field("bit_depth", r.bit_depth);
  w.field("duration_s", r.duration_s);
  w.field("integrated_lufs", r.integrated_lufs);
  w.field("loudness_range_lu", r.loudness_range_lu);
  w.field("true_peak_dbtp", r.true_peak_dbtp);
  w.field("sample_peak_dbfs", r.sample_peak_dbfs);
  w.field("basis", r.basis);
  w.field("basis_note", r.basis_note);
  w.key("platforms").begin_array();
  for (const auto& p : r.platforms)
    stereo_platforms::write_json(w, p);
  w.end_array();
  w.end_object();
}

}  // namespace quelt::stereo
