// Exact sample peaks: each sample's magnitude read from its own bytes, never through a decoded
// float.
// Internal to the strip: only src/strip/, its tests, fuzzers and benches include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "error/error.hpp"
#include "wav/wav.hpp"

namespace quelt::strip {

// The magnitude of one sample as a fraction of full scale: integers × 2^-(bits-1) (the most
// negative code reads exactly 1.0), floats as they are (NaN and infinities included).
double i16s(const std::byte* sample);
double i24s(const std::byte* sample);
double i32s(const std::byte* sample);
double f32s(const std::byte* sample);
double f64s(const std::byte* sample);

using SampleReader = double (*)(const std::byte*);

// The reader of a format code (the extensible format's sub-format code) and sample size; others
// fail with "unsupported PCM format for object removal (tag 0x…, … bits)".
std::expected<SampleReader, Error> sample_reader(std::uint16_t format_code,
                                                 std::uint16_t bits_per_sample);

// The largest sample magnitude of each listed 1-based track, in list order: 0 for a track of
// zeros, +∞ once a sample is not a number. Reads the data chunk once, in blocks of whole frames;
// a partial frame at its end is not read.
std::expected<std::vector<double>, Error> exact_peaks(const std::filesystem::path& path,
                                                      const wav::WavInfo& info,
                                                      std::span<const std::uint32_t> tracks);

// 20·log10(peak) for a peak above 0, else −∞.
double peak_dbfs(double peak);

namespace detail {

// The largest sample magnitude of chosen tracks over blocks of frames, each sample read from its
// own bytes (24-bit integers eight channels at a time where the processor can): the search of
// `exact_peaks`, and of the writer over the tracks it removes.
class PeakScanner {
 public:
  // Bytes after the last frame of a block that `scan` may load without using them.
  static constexpr std::size_t overread = 32;

  // Refuses a sample format `sample_reader` refuses, a file without channels and a track that is
  // not one of its channels.
  static std::expected<PeakScanner, Error> create(const wav::WavInfo& info,
                                                  std::span<const std::uint32_t> tracks);

  // `frames` holds `count` whole frames, followed by `overread` more readable bytes.
  void scan(const std::byte* frames, std::size_t count);
  // Per track, in the order given: the peak in full-scale units; 0 for zeros, +∞ after a NaN.
  std::vector<double> peaks() const;

 private:
  PeakScanner() = default;

  SampleReader reader_ = nullptr;
  std::vector<std::uint32_t> tracks_;
  unsigned bytes_ = 0;
  unsigned bits_ = 0;
  std::size_t frame_bytes_ = 0;
  bool is_float_ = false;
  std::size_t vector_channels_ = 0;         // channels below this go the vector path
  std::vector<std::size_t> vector_groups_;  // groups of eight channels holding a listed track
  std::vector<std::uint32_t> vector_best_;  // per channel of the vector path
  std::vector<std::uint32_t> code_best_;    // per track, integer codes
  std::vector<double> float_best_;          // per track, floats
};

}  // namespace detail

}  // namespace quelt::strip
