// Capture-to-master alignment: the decoder's delay and the capture's level. A coarse lag from
// level envelopes (RMS of the mono sum in 5 ms hops) over ±10 s, a sample-exact lag per channel
// by FFT cross-correlation in a window of at most 262,144 samples, the global lag as the median
// over the bed channels, the spread of the channels' lags, and least-squares gains; then the
// lag-constancy probe, which measures the lag again along the programme to find audio lost or
// repeated in the capture.
//
// Sign convention: a lag of +n samples means capture frame i + n holds what master frame i holds
// (the capture is late). Index arithmetic is signed 64-bit throughout, so a capture much shorter
// than the master gives empty overlaps, never negative lengths.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encode/capture/capture.hpp"
#include "encode/types/types.hpp"
#include "fft/fft.hpp"

namespace quelt::encode::align {

inline constexpr std::size_t columns = capture::bus_channels;
// L, R, C, Ls, Rs, Lrs, Rrs: the columns the global lag and the bed gain are taken from.
inline constexpr std::array<std::size_t, 7> bed_columns = {0, 1, 2, 4, 5, 6, 7};
inline constexpr std::int64_t coarse_search_hops = 2000;
inline constexpr double coarse_acceptance = 0.5;
inline constexpr std::int64_t max_fine_window = 262144;
inline constexpr double reliable_correlation = 0.5;
inline constexpr std::int64_t spread_limit = 2;
inline constexpr double epsilon = 2.220446049250313e-16;

struct Alignment {
  std::int64_t lag_samples = 0;  // the global lag
  double lag_ms = 0;
  std::int64_t lag_dispersion = 0;  // largest |own − global| over the reliable columns
  bool per_channel_lag = false;     // lag_dispersion ≥ 2
  std::array<std::int64_t, columns> per_channel_lag_samples{};  // the lag used for each column
  std::array<bool, columns> lag_unreliable{};                   // always true for LFE
  double gain_db = 0;  // capture level relative to the master over the bed, dB
  std::array<double, columns> per_channel_gain_db{};
  double coarse_corr = 0;
  std::array<double, columns> fine_corr{};  // 0 for LFE and where nothing was measured
  std::optional<double> dialnorm_db{};      // never filled here
};

// round(0.005 × rate), halves away from zero: 240 at 48 kHz, 221 at 44.1 kHz.
std::int64_t hop_samples(std::uint32_t sample_rate);

// The alignment, or the "no_alignment" block with the best coarse correlation (0 when the
// envelopes themselves were unusable).
std::expected<Alignment, types::Block> align(const types::MasterPcm& master,
                                             const capture::Capture& capture);

// The RMS per hop of the mono sum of all channels of interleaved samples; a final incomplete hop
// gives one more value over the frames it has.
std::vector<double> envelope(std::span<const float> samples, std::uint64_t channels,
                             std::uint64_t frames, std::uint32_t sample_rate);

struct WindowLag {
  std::int64_t lag = 0;
  double correlation = 0;
};

// The best lag of one column within one hop of `centre_lag` for the master window of `length`
// frames from `start`, with its normalised correlation; nothing when the window does not fit
// either side, the master window is silent, or no lag gives a usable correlation.
std::optional<WindowLag> window_lag(const types::MasterPcm& master, const capture::Capture& capture,
                                    std::size_t column, std::int64_t start, std::int64_t length,
                                    std::int64_t centre_lag);

// window_lag with its transforms and buffers kept from one call to the next, for searches that
// measure many windows of one length. One thread at a time. Move-only.
class LagSearch {
 public:
  std::optional<WindowLag> find(const types::MasterPcm& master, const capture::Capture& capture,
                                std::size_t column, std::int64_t start, std::int64_t length,
                                std::int64_t centre_lag);

 private:
  std::optional<fft::RealForward<double>> master_fft_;
  std::optional<fft::RealForward<double>> capture_fft_;
  std::optional<fft::RealInverse<double>> inverse_;
  std::vector<double> master_window_;
  std::vector<double> capture_window_;
};

// The element at ⌊n/2⌋ of the ascending sort (the upper middle for an even count).
std::optional<std::int64_t> median(std::vector<std::int64_t> lags);

// The factor the capture must be multiplied by to best match the master over the given columns
// together, each at its own lag; nothing unless it is a positive finite number.
std::optional<double> least_squares_gain(const types::MasterPcm& master,
                                         const capture::Capture& capture,
                                         std::span<const std::size_t> gain_columns,
                                         const std::array<std::int64_t, columns>& lags);

// Whether the lag was measured again along the programme, and how.
enum class ProbeStatus : std::uint8_t { probed, skipped };
std::string_view probe_status_word(ProbeStatus status);  // "probed", "skipped"

struct LagConstancyProbe {
  ProbeStatus status = ProbeStatus::skipped;
  std::optional<std::string> reason{};  // absent when all five windows were measured
  std::uint64_t windows_checked = 0;
};

// Measures the lag of column 0 again in five 10-second windows between a 2-second head and tail
// of the master, each searched one hop around the global lag. The first window whose lag differs
// from the global lag by even one sample blocks with a capture dropout at that window's start.
std::expected<LagConstancyProbe, types::Block> check_lag_constancy(const types::MasterPcm& master,
                                                                   const capture::Capture& capture,
                                                                   const Alignment& alignment);

}  // namespace quelt::encode::align
