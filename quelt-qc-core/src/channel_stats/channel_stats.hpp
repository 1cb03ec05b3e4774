// Level statistics of every channel of a WAVE file: RMS and sample peak in dB relative to full
// scale, in 64-bit floats; a channel that holds a NaN or infinite sample has none.
#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "blocks/blocks.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "wav/wav.hpp"

namespace quelt::channel_stats {

// One entry per channel, file order. −∞ for a channel of zeros only (or no samples), NaN for one
// that holds a NaN or infinite sample: such a channel is not silent, and no level is read over
// it.
struct ChannelStats {
  std::vector<double> rms_db{};
  std::vector<double> peak_db{};
};

// Reads the file once. Errors come only from opening and reading the file.
std::expected<ChannelStats, Error> analyze_channels(const std::filesystem::path& path,
                                                    const wav::WavInfo& wav);
// The same over the blocks of `source`, which streams the file `wav` describes.
std::expected<ChannelStats, Error> analyze_channels(blocks::Source& source,
                                                    const wav::WavInfo& wav);

// {"rms_db": […], "peak_db": […]}, −∞ and NaN written as null.
void write_json(json::Writer& w, const ChannelStats& stats);

}  // namespace quelt::channel_stats
