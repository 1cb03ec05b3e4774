/*
 * Turns the interleaved samples of a WAVE file into one RMS and one peak level in dB per channel.
 * Blocks arrive through `stream`, whose operation adds each frame to a running state per channel,
 * so that nothing but these totals outlives a block. The levels are worked out only after the
 * stream has ended without an error; a failed read gives its error and no partial levels.
 */
#include "channel_stats/channel_stats.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quelt::channel_stats {

namespace {

struct Running {
  double sum_of_squares = 0;
  double peak = 0;
  std::uint64_t count = 0;
  bool non_finite = false;  // a NaN or infinite sample was met
};

}  // namespace

std::expected<ChannelStats, Error> analyze_channels(const std::filesystem::path& path,
                                                    const wav::WavInfo& wav) {
  blocks::FileSource source(path, wav);
  return analyze_channels(source, wav);
}

std::expected<ChannelStats, Error> analyze_channels(blocks::Source& source,
                                                    const wav::WavInfo& wav) {
  const std::size_t channels = wav.channels;
  std::vector<Running> running(channels);
  auto streamed = source.stream([&](std::span<const float> block) {
    // Without channels the step of the loop below would be 0 and the loop would never end.
    if (channels == 0) return;
    // The bound admits whole frames only: with 2 channels and 5 samples the last sample is left
    // out.
    for (std::size_t at = 0; at + channels <= block.size(); at += channels) {
      for (std::size_t c = 0; c < channels; ++c) {
        const double x = block[at + c];
        Running& r = running[c];
        if (!std::isfinite(x)) {
          r.non_finite = true;
          continue;
        }
        r.sum_of_squares += x * x;
        r.peak = std::max(r.peak, std::abs(x));
        ++r.count;
      }
    }
  });
  if (!streamed) return std::unexpected(streamed.error());

  constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
  ChannelStats stats;
  stats.rms_db.reserve(channels);
  stats.peak_db.reserve(channels);
  for (const Running& r : running) {
    // No level is read over such a sample: neither a silent one nor any other.
    if (r.non_finite) {
      stats.rms_db.push_back(std::numeric_limits<double>::quiet_NaN());
      stats.peak_db.push_back(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    double rms_db = minus_infinity;
    if (r.count > 0) {
      const double mean = r.sum_of_squares / static_cast<double>(r.count);
      // A channel held at 0.5 has a mean of 0.25 and so an RMS of about −6.02 dB; a mean of 0
      // keeps −∞.
      if (mean > 0) rms_db = 20.0 * std::log10(std::sqrt(mean));
    }
    stats.rms_db.push_back(rms_db);
    stats.peak_db.push_back(r.peak > 0 ? 20.0 * std::log10(r.peak) : minus_infinity);
  }
  return stats;
}

void write_json(json::Writer& w, const ChannelStats& stats) {
  w.begin_object();
  w.field("rms_db", stats.rms_db);
  w.field("peak_db", stats.peak_db);
  w.end_object();
}

}  // namespace quelt::channel_stats
