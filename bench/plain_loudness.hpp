// The reference the loudness benchmarks are measured against: one libebur128 state over a file's
// stream, with the bed channel map and the modes of a programme measurement, every reading taken
// once at the end; and the same meter over samples already in memory.
#pragma once

#include <algorithm>
#include <filesystem>
#include <span>

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include "wav/wav.hpp"

namespace quelt::bench {

inline void BM_PlainLibebur128(benchmark::State& state, const std::filesystem::path& path) {
  const auto info = wav::open(path);
  const int bed[] = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                     EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
  for (auto _ : state) {
    ebur128_state* meter = ebur128_init(info->channels, info->sample_rate,
                                        EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    for (unsigned c = 0; c < info->channels; ++c) {
      ebur128_set_channel(meter, c, c < 6 ? bed[c] : EBUR128_UNUSED);
    }
    auto streamed = wav::stream_f32(path, *info, [&](std::span<const float> block) {
      ebur128_add_frames_float(meter, block.data(), block.size() / info->channels);
    });
    double integrated = 0;
    double range = 0;
    double peak = 0;
    ebur128_loudness_global(meter, &integrated);
    ebur128_loudness_range(meter, &range);
    for (unsigned c = 0; c < info->channels; ++c) {
      ebur128_true_peak(meter, c, &peak);
    }
    ebur128_destroy(&meter);
    if (!streamed) {
      state.SkipWithError(streamed.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(integrated);
  }
}

// One libebur128 state over interleaved samples in memory, in integrated-loudness and true-peak
// mode with the library's default channel map: the integrated loudness and every channel's true
// peak read once at the end.
inline double plain_libebur128_f32(std::span<const float> interleaved, unsigned channels,
                                   unsigned sample_rate) {
  ebur128_state* meter =
      ebur128_init(channels, sample_rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_float(meter, interleaved.data(), interleaved.size() / channels);
  double integrated = 0;
  double peak = 0;
  ebur128_loudness_global(meter, &integrated);
  for (unsigned c = 0; c < channels; ++c) {
    double channel_peak = 0;
    ebur128_true_peak(meter, c, &channel_peak);
    peak = std::max(peak, channel_peak);
  }
  ebur128_destroy(&meter);
  return integrated + peak;
}

}  // namespace quelt::bench
