// The removal plan's limits, and the plan from the bounded header, probe and channel statistics
// at hand.
// Internal to the strip: only src/strip/, its tests, fuzzers and benches include it.
#pragma once

#include <expected>
#include <filesystem>

#include "channel_stats/channel_stats.hpp"
#include "error/error.hpp"
#include "probe/probe.hpp"
#include "strip/strip.hpp"
#include "wav/wav.hpp"

namespace quelt::strip {

namespace detail {

// A single track may go when its worst-case level is at or below this.
inline constexpr double limit_dbfs = -100.0;
// The quiet tracks together may go when their worst-case amplitudes, added in phase, stay at or
// below this (−100 dBFS).
inline constexpr double sum_limit = 1e-5;

}  // namespace detail

// Which of the silent object tracks of `probe` (flagged by the QC statistics) can be removed, and
// why each other one stays. `info` must be the RIFF-bounded header of `path`. Reads the file,
// writes nothing. Fails with `nothing_to_remove` when no object track is flagged.
std::expected<RemovalPlan, Error> plan_from(const std::filesystem::path& path,
                                            const wav::WavInfo& info, const probe::QcProbe& probe,
                                            const channel_stats::ChannelStats& stats);

}  // namespace quelt::strip
