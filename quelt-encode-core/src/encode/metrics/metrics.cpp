#include "encode/metrics/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

#include "loudness/meter.hpp"
#include "pool/pool.hpp"

namespace quelt::encode::metrics {
namespace {

// 2Q of the two Butterworth pole pairs of a 4th-order response (Q ≈ 0.5412 and 1.3066).
constexpr double first_stage_2q = 1.082392200292394;
constexpr double second_stage_2q = 2.613125929752754;

Butterworth4::Biquad cookbook(Butterworth4::Kind kind, double corner_hz, double sample_rate,
                              double two_q) {
  const double w0 = 2.0 * std::numbers::pi * corner_hz / sample_rate;
  const double cos_w0 = std::cos(w0);
  const double alpha = std::sin(w0) / two_q;
  const double a0 = 1.0 + alpha;
  Butterworth4::Biquad q;
  if (kind == Butterworth4::Kind::low_pass) {
    q.b0 = (1.0 - cos_w0) / 2.0 / a0;
    q.b1 = (1.0 - cos_w0) / a0;
  } else {
    q.b0 = (1.0 + cos_w0) / 2.0 / a0;
    q.b1 = -(1.0 + cos_w0) / a0;
  }
  q.b2 = q.b0;
  q.a1 = -2.0 * cos_w0 / a0;
  q.a2 = (1.0 - alpha) / a0;
  return q;
}

std::vector<double> filtered(std::span<const double> samples, Butterworth4 filter) {
  std::vector<double> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    out[i] = filter.run(samples[i]);
  return out;
}

// The filtered sums of squares of one residual band: the same chain of filters over the residual
// (master − scaled capture) and over the master.
struct BandSquares {
  double residual = 0;
  double master = 0;
};

template <std::size_t Stages>
BandSquares band_squares(std::span<const float> master, std::span<const float> scaled,
                         const std::array<Butterworth4, Stages>& chain) {
  // Local copies, so that the filter states stay in registers.
  std::array<Butterworth4, Stages> residual_chain = chain;
  std::array<Butterworth4, Stages> master_chain = chain;
  BandSquares out;
  for (std::size_t i = 0; i < master.size(); ++i) {
    double m = static_cast<double>(master[i]);
    double r = m - static_cast<double>(scaled[i]);
    for (std::size_t s = 0; s < Stages; ++s) {
      r = residual_chain[s].run(r);
      m = master_chain[s].run(m);
    }
    out.residual += r * r;
    out.master += m * m;
  }
  return out;
}

// Band b of "<120", "120-2k", "2k-8k", ">8k".
BandSquares band_squares(std::size_t band, std::span<const float> master,
                         std::span<const float> scaled, double rate) {
  using enum Butterworth4::Kind;
  switch (band) {
    case 0:
      return band_squares<1>(master, scaled, {Butterworth4(low_pass, 120, rate)});
    case 1:
      return band_squares<2>(
          master, scaled, {Butterworth4(high_pass, 120, rate), Butterworth4(low_pass, 2000, rate)});
    case 2:
      return band_squares<2>(
          master, scaled,
          {Butterworth4(high_pass, 2000, rate), Butterworth4(low_pass, 8000, rate)});
    default:
      return band_squares<1>(master, scaled, {Butterworth4(high_pass, 8000, rate)});
  }
}

// max(20·log10(√mean square), −200) for a non-empty segment whose mean square is not exactly 0.
std::optional<double> rms_level(double squares, std::uint64_t count) {
  if (count == 0) return std::nullopt;
  const double mean_square = squares / static_cast<double>(count);
  if (mean_square == 0) return std::nullopt;
  return std::fmax(20.0 * std::log10(std::sqrt(mean_square)), floor_db);
}

// The residual's RMS relative to the master's, given both sums of squares over `count` samples.
std::optional<double> residual_level(double residual_squares, double master_squares,
                                     std::uint64_t count) {
  if (count == 0) return std::nullopt;
  const double n = static_cast<double>(count);
  const double master_mean_square = master_squares / n;
  if (master_mean_square == 0) return std::nullopt;
  const double r = std::sqrt(residual_squares / n);
  if (r == 0) return floor_db;
  return std::fmax(20.0 * std::log10(r / std::sqrt(master_mean_square)), floor_db);
}

std::optional<double> difference(const std::optional<double>& capture,
                                 const std::optional<double>& master) {
  if (!capture || !master) return std::nullopt;
  return *capture - *master;
}

}  // namespace

Loudness loudness(std::span<const float> samples, std::uint32_t sample_rate) {
  // A NaN drops out of the meter's sums unseen, and an infinity leaves no level to read.
  if (!std::ranges::all_of(samples, [](float s) { return std::isfinite(s); })) return {};
  auto meter = loudness::Meter::create(1, sample_rate, {.integrated = true, .true_peak = true});
  if (!meter || !meter->add_frames(samples)) return {};
  Loudness out;
  if (const auto lufs = meter->integrated_lufs(); lufs && std::isfinite(*lufs)) {
    out.integrated_lufs = *lufs;
  }
  if (const auto peak = meter->true_peak(0); peak && *peak > 0 && std::isfinite(*peak)) {
    out.true_peak_dbtp = 20.0 * std::log10(*peak);
  }
  return out;
}

Butterworth4::Butterworth4(Kind kind, double corner_hz, double sample_rate)
    : first_(cookbook(kind, corner_hz, sample_rate, first_stage_2q)),
      second_(cookbook(kind, corner_hz, sample_rate, second_stage_2q)) {}

std::vector<double> lowpass4(std::span<const double> samples, double corner_hz,
                             double sample_rate) {
  return filtered(samples, Butterworth4(Butterworth4::Kind::low_pass, corner_hz, sample_rate));
}

std::vector<double> highpass4(std::span<const double> samples, double corner_hz,
                              double sample_rate) {
  return filtered(samples, Butterworth4(Butterworth4::Kind::high_pass, corner_hz, sample_rate));
}

namespace {

// The two segments of one column, kept for the next column so that their pages are touched once.
struct Segments {
  std::vector<float> master;
  std::vector<float> scaled;  // the capture times the gain
};

// The sums of squares and the cross sum of one column.
struct Sums {
  double master_squares = 0;
  double capture_squares = 0;
  double residual_squares = 0;
  double cross = 0;
};

// What each of the independent passes over a column's segments gives.
using PassResult = std::variant<Loudness, Sums, BandSquares>;

ChannelMetrics measure_with(const types::MasterPcm& master, const capture::Capture& capture,
                            const align::Alignment& alignment, std::size_t column,
                            Segments& segments) {
  ChannelMetrics out{
      .index = column,
      .label = std::string(capture::bus_labels[column]),
      .map_unverified = capture.channel_map.unverified[column],
      .lag_samples = alignment.per_channel_lag_samples[column],
      .lag_unreliable = alignment.lag_unreliable[column],
      .fine_corr = alignment.fine_corr[column],
      .gain_db = alignment.per_channel_gain_db[column],
  };

  // The stretch of master frames whose capture frame (shifted by the lag) exists.
  const std::int64_t lag = out.lag_samples;
  const auto master_frames = static_cast<std::int64_t>(master.frames);
  const auto capture_frames = static_cast<std::int64_t>(capture.frames);
  const std::int64_t begin = std::max<std::int64_t>(-lag, 0);
  const std::int64_t end = std::min(master_frames, std::max<std::int64_t>(capture_frames - lag, 0));
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(end - begin, 0));

  const double gain_db = column == capture::lfe_column
                             ? alignment.per_channel_gain_db[capture::lfe_column]
                             : alignment.gain_db;
  const double factor = std::pow(10.0, -gain_db / 20.0);
  segments.master.resize(count);
  segments.scaled.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto frame = static_cast<std::size_t>(begin) + i;
    segments.master[i] = master.samples[frame * master.channels + column];
    const auto capture_frame = static_cast<std::size_t>(static_cast<std::int64_t>(frame) + lag);
    segments.scaled[i] = static_cast<float>(
        static_cast<double>(capture.samples[capture_frame * capture.channels + column]) * factor);
  }

  // The loudness of each side, the plain sums and each band are independent passes over the two
  // segments, each in sample order, so they run side by side and give what one pass would.
  const std::span<const float> m_seg = segments.master;
  const std::span<const float> s_seg = segments.scaled;
  const double rate = static_cast<double>(master.sample_rate);
  constexpr std::size_t passes = 3 + band_count;
  auto results = pool::run_indexed(passes, passes, [&](std::size_t pass) -> PassResult {
    if (pass == 0) return loudness(m_seg, master.sample_rate);
    if (pass == 1) return loudness(s_seg, master.sample_rate);
    if (pass == 2) {
      Sums sums;
      for (std::size_t i = 0; i < count; ++i) {
        const auto m = static_cast<double>(m_seg[i]);
        const auto s = static_cast<double>(s_seg[i]);
        const double r = m - s;
        sums.master_squares += m * m;
        sums.capture_squares += s * s;
        sums.residual_squares += r * r;
        sums.cross += m * s;
      }
      return sums;
    }
    return band_squares(pass - 3, m_seg, s_seg, rate);
  });

  const auto& master_loudness = std::get<Loudness>(results[0]);
  const auto& capture_loudness = std::get<Loudness>(results[1]);
  const auto& sums = std::get<Sums>(results[2]);
  out.master_lufs = master_loudness.integrated_lufs;
  out.capture_lufs = capture_loudness.integrated_lufs;
  out.master_true_peak_dbtp = master_loudness.true_peak_dbtp;
  out.capture_true_peak_dbtp = capture_loudness.true_peak_dbtp;
  out.master_rms_dbfs = rms_level(sums.master_squares, count);
  out.capture_rms_dbfs = rms_level(sums.capture_squares, count);
  out.master_silent = !out.master_rms_dbfs;
  out.residual_db = residual_level(sums.residual_squares, sums.master_squares, count);
  for (std::size_t b = 0; b < band_count; ++b) {
    const auto& band = std::get<BandSquares>(results[3 + b]);
    out.residual_bands_db[b] = residual_level(band.residual, band.master, count);
  }
  out.correlation = sums.master_squares == 0 || sums.capture_squares == 0
                        ? 0.0
                        : sums.cross / std::sqrt(sums.master_squares * sums.capture_squares);
  out.lufs_delta = difference(out.capture_lufs, out.master_lufs);
  out.true_peak_delta_db = difference(out.capture_true_peak_dbtp, out.master_true_peak_dbtp);
  out.rms_delta_db = difference(out.capture_rms_dbfs, out.master_rms_dbfs);
  return out;
}

}  // namespace

ChannelMetrics measure_column(const types::MasterPcm& master, const capture::Capture& capture,
                              const align::Alignment& alignment, std::size_t column) {
  Segments segments;
  return measure_with(master, capture, alignment, column, segments);
}

std::vector<ChannelMetrics> measure(const types::MasterPcm& master, const capture::Capture& capture,
                                    const align::Alignment& alignment) {
  std::vector<ChannelMetrics> out;
  out.reserve(capture::bus_channels);
  // One column's segments at a time, the same memory for every column.
  Segments segments;
  for (std::size_t column = 0; column < capture::bus_channels; ++column)
    out.push_back(measure_with(master, capture, alignment, column, segments));
  return out;
}

}  // namespace quelt::encode::metrics
