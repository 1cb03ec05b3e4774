// Pieces shared by the files of the strip module; only files in src/strip/ include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "strip/strip.hpp"
#include "wav/wav.hpp"

namespace quelt::strip::detail {

// A single track may go when its worst-case level is at or below this.
inline constexpr double limit_dbfs = -100.0;
// The quiet tracks together may go when their worst-case amplitudes, added in phase, stay at or
// below this (−100 dBFS).
inline constexpr double sum_limit = 1e-5;

// The four format kinds of the index.
bool is_format_tag(std::string_view tag);

// The `axml` text and `chna` entries of a master, read as the gain model reads them: "missing
// axml" or "missing chna" when the chunk table lacks one, else the errors of reading and of
// `parse_chna`.
struct AdmMetadata {
  std::string axml{};
  std::vector<ChnaEntry> chna{};
};
std::expected<AdmMetadata, Error> read_adm_metadata(const std::filesystem::path& path,
                                                    const wav::WavInfo& info);

// The model of `track_gain_model` from what the two scans found in the same text.
std::expected<GainModel, Error> gain_model_of(const AdmMetadata& metadata, const AxmlScan& scan,
                                              const GainScan& gains);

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

}  // namespace quelt::strip::detail
