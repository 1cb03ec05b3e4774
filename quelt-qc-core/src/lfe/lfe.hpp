// The LFE band limit: how much of one channel's content lies above the LFE band. Overall RMS,
// the share of energy above a 200 Hz high-pass, the sample peak, and the highest level that a
// sine-calibrated peak-hold spectrum finds from 400 Hz up. 64-bit floats throughout.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "blocks/blocks.hpp"
#include "error/error.hpp"
#include "fft/fft.hpp"
#include "json/json.hpp"
#include "wav/wav.hpp"

namespace quelt::lfe {

struct LfeReport {
  std::uint64_t channel_index = 0;
  double total_rms_db = 0;                        // −∞ when nothing finite and non-zero
  std::optional<double> hf_ratio_db{};            // high-passed energy over total energy
  std::optional<double> peak_dbfs{};              // absent for a silent channel
  std::optional<double> above_400hz_peak_dbfs{};  // largest spectrum level from 400 Hz up
  std::optional<double> above_400hz_peak_hz{};    // where it was found (bin × bin width)
};

// All six keys always; absent or non-finite numbers as null.
void write_json(json::Writer& w, const LfeReport& report);

// Measures channel `channel` (0-based) of the file in one pass. Non-finite samples are skipped.
// Fails with "LFE channel index {} out of range (file has {} channels)" before reading.
std::expected<LfeReport, Error> analyze_lfe(const std::filesystem::path& path,
                                            const wav::WavInfo& wav, std::uint64_t channel);
// The same over the blocks of `source`, which streams the file `wav` describes.
std::expected<LfeReport, Error> analyze_lfe(blocks::Source& source, const wav::WavInfo& wav,
                                            std::uint64_t channel);

// The spectrum frame length N for a sample rate: 4096·fs/48000 rounded half away from zero,
// then the next power of two (1 below 2). 4096 at 32 to 48 kHz, 8192 at 88.2 and 96 kHz.
std::uint64_t frame_length(double sample_rate);

// A peak-hold spectrum: frames of N samples with a periodic Hann window, 50 % overlap starting
// at sample −N/2, each zero-padded to 2N and transformed; every bin from the one holding 400 Hz
// up to N is scaled by 2/Σw (a full-scale sine on a bin centre reads 1.0) and the largest is
// kept, the earliest bin and frame winning ties.
class PeakSpectrum {
 public:
  PeakSpectrum(std::uint64_t frame_len, double sample_rate);

  // Appends one sample; analyses a frame whenever N samples are pending.
  void push(double x);

  std::uint64_t frame_len() const { return frame_len_; }
  std::uint64_t start_bin() const { return start_bin_; }
  double bin_width_hz() const { return bin_width_hz_; }
  double max_magnitude() const { return max_magnitude_; }
  std::uint64_t max_bin() const { return max_bin_; }

 private:
  void analyse_frame();

  std::vector<double> window_;
  std::vector<double> pending_;         // never more than N samples
  fft::RealForward<double> transform_;  // length 2N: holds the input and the spectrum
  std::uint64_t frame_len_ = 0;
  std::uint64_t start_bin_ = 0;
  double bin_width_hz_ = 0;
  double max_magnitude_ = 0;
  std::uint64_t max_bin_ = 0;
};

}  // namespace quelt::lfe
