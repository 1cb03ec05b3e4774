// The stereo loudness check: a plain stereo master measured directly on its own PCM, with the
// preview of how each streaming platform will play it. Nothing is rendered and the file is
// never changed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "json/json.hpp"
#include "stereo_platforms/stereo_platforms.hpp"

namespace quelt::stereo {

inline constexpr std::string_view stereo_basis = "stereo-direct";
inline constexpr std::string_view stereo_basis_note =
    "Measured directly on the stereo PCM: ITU-R BS.1770-4 K-weighting and gating, true peak "
    "with 4x oversampling. No rendering, no gain applied, the file is not modified.";
// A stereo file that carries an axml or chna chunk is an Atmos master for the QC tab.
inline constexpr std::string_view adm_master_message =
    "This is a Dolby Atmos ADM master. Check it in the QC tab.";

struct StereoReport {
  std::string path{};       // as given
  std::string file_name{};  // the last component when it is valid UTF-8, else the whole path
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bit_depth = 0;  // bits per sample of the fmt chunk
  double duration_s = 0;
  std::optional<double> integrated_lufs{};
  std::optional<double> loudness_range_lu{};
  std::optional<double> true_peak_dbtp{};
  std::optional<double> sample_peak_dbfs{};
  std::string basis{stereo_basis};
  std::string basis_note{stereo_basis_note};
  std::vector<stereo_platforms::PlatformPreview> platforms{};  // one per platform, table order
};

// Measures a plain stereo master on its own PCM and previews every platform. Refuses, in this
// order: another extension, a file the WAVE reader cannot open (its error unchanged), an ADM
// master (an axml, then a chna chunk), anything but two channels; loudness errors pass through
// unchanged, and PCM that holds NaN or infinite samples fails with where the first lies. Reads the
// file only.
std::expected<StereoReport, Error> measure_stereo(std::string_view path);

// Stereo mode reads .wav, .bwf and .w64 (any letter case); other extensions are refused with
// a message that sends MP4 and IAMF files to the QC tab.
std::expected<void, std::string> check_extension(std::string_view path);
// Refuses anything but two channels.
std::expected<void, std::string> check_channels(std::uint16_t channels);
// The last component of the path when there is one and it is valid UTF-8, else the path.
std::string report_file_name(std::string_view path);
// Whole frames of the data chunk over the sample rate; 0 when the rate or the frame size is 0.
double duration_s(std::uint64_t data_size, std::uint16_t bits_per_sample, std::uint16_t channels,
                  std::uint32_t sample_rate);

void write_json(json::Writer& w, const StereoReport& report);

}  // namespace quelt::stereo
