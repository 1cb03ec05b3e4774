/*
 * Turns a path into a loudness report for a two-channel master, or into an error that says why it
 * was refused. measure_stereo drives the work: the extension is judged from the path text before
 * the file is opened, the chunk and channel checks use what opening it returned, and only then are
 * the samples measured. The same loudness figures fill the report and feed the platform previews.
 * The check helpers return plain strings, which measure_stereo wraps in Error.
 */
#include "stereo/stereo.hpp"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "loudness/loudness.hpp"
#include "paths/paths.hpp"
#include "text/utf8.hpp"
#include "wav/wav.hpp"

namespace quelt::stereo {

std::expected<void, std::string> check_extension(std::string_view path) {
  const auto extension = paths::extension(std::filesystem::path(path));
  // An extension that is not valid UTF-8 is handled like a missing one, which keeps such bytes out
  // of the message built at the end.
  if (!extension || !text::validate_utf8(*extension)) {
    return std::unexpected(
        "Stereo mode reads WAV, BWF or W64 files only (this file has no "
        "extension).");
  }
  std::string lower = *extension;
  // Only ASCII letters are folded, so the result does not depend on the locale: "WAV" becomes
  // "wav", and the bytes of a multi-byte character stay as they are.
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
  if (auto accepted = check_extension(path); !accepted)
    return std::unexpected(Error(std::move(accepted.error())));
  const std::filesystem::path file(path);
  const auto wav = wav::open(file);
  if (!wav) return std::unexpected(wav.error());
  // Every chunk is searched for axml before any for chna.
  if (wav->has_chunk("axml") || wav->has_chunk("chna"))
    return std::unexpected(Error(std::string(adm_master_message)));
  // Coming after the chunk test, this gives a multichannel ADM master the message about the QC
  // tab, not one about its channel count.
  if (auto stereo = check_channels(wav->channels); !stereo)
    return std::unexpected(Error(std::move(stereo.error())));

  auto measured = loudness::measure(file, *wav);
  if (!measured) return std::unexpected(std::move(measured.error()));
  if (measured->non_finite_samples) {
    return std::unexpected(Error(fmt::format(
        "This file holds NaN or infinite samples ({}), so no loudness or peak can be measured.",
        non_finite::text(*measured->non_finite_samples))));
  }
  // The loudness and peak figures may be empty; without integrated loudness or true peak,
  // preview_all marks the platforms not measurable. basis and basis_note keep their defaults.
  return StereoReport{.path = std::string(path),
                      .file_name = report_file_name(path),
                      .channels = wav->channels,
                      .sample_rate = wav->sample_rate,
                      .bit_depth = wav->bits_per_sample,
                      .duration_s = duration_s(wav->data_size, wav->bits_per_sample, wav->channels,
                                               wav->sample_rate),
                      .integrated_lufs = measured->integrated_lufs,
                      .loudness_range_lu = measured->loudness_range_lu,
                      .true_peak_dbtp = measured->true_peak_dbtp,
                      .sample_peak_dbfs = measured->sample_peak_dbfs,
                      .platforms = stereo_platforms::preview_all(measured->integrated_lufs,
                                                                 measured->true_peak_dbtp)};
}

double duration_s(std::uint64_t data_size, std::uint16_t bits_per_sample, std::uint16_t channels,
                  std::uint32_t sample_rate) {
  // 24-bit stereo gives 24 / 8 * 2 = 6 bytes a frame. Fewer than 8 bits gives 0, which the next
  // line catches before the division.
  const std::uint64_t frame_bytes = std::uint64_t{bits_per_sample} / 8 * channels;
  if (sample_rate == 0 || frame_bytes == 0) return 0;
  // The integer division drops a partial last frame: at 48000 Hz, 288003 bytes of 6-byte frames
  // count as 48000 frames, or 1 second.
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
