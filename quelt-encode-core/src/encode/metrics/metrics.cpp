#include "encode/metrics/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "loudness/meter.hpp"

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

// One residual band: the same chain of filters over the residual and over the master.
struct Band {
  std::vector<Butterworth4> residual_chain;
  std::vector<Butterworth4> master_chain;
  double residual_squares = 0;
  double master_squares = 0;

  void add(double residual, double master) {
    for (auto& f : residual_chain)
      residual = f.run(residual);
    for (auto& f : master_chain)
      master = f.run(master);
    residual_squares += residual * residual;
    master_squares += master * master;
  }
};

Band band(std::initializer_list<Butterworth4> chain) {
  return Band{.residual_chain = chain, .master_chain = chain};
}

std::array<Band, band_count> bands(double rate) {
  using enum Butterworth4::Kind;
  return {band({Butterworth4(low_pass, 120, rate)}),
          band({Butterworth4(high_pass, 120, rate), Butterworth4(low_pass, 2000, rate)}),
          band({Butterworth4(high_pass, 2000, rate), Butterworth4(low_pass, 8000, rate)}),
          band({Butterworth4(high_pass, 8000, rate)})};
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

ChannelMetrics measure_column(const pipeline::MasterPcm& master, const capture::Capture& capture,
                              const align::Alignment& alignment, std::size_t column) {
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
  std::vector<float> master_segment(count);
  std::vector<float> scaled(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto frame = static_cast<std::size_t>(begin) + i;
    master_segment[i] = master.samples[frame * master.channels + column];
    const auto capture_frame = static_cast<std::size_t>(static_cast<std::int64_t>(frame) + lag);
    scaled[i] = static_cast<float>(
        static_cast<double>(capture.samples[capture_frame * capture.channels + column]) * factor);
  }

  const Loudness master_loudness = loudness(master_segment, master.sample_rate);
  const Loudness capture_loudness = loudness(scaled, master.sample_rate);
  out.master_lufs = master_loudness.integrated_lufs;
  out.capture_lufs = capture_loudness.integrated_lufs;
  out.master_true_peak_dbtp = master_loudness.true_peak_dbtp;
  out.capture_true_peak_dbtp = capture_loudness.true_peak_dbtp;

  // Everything else in one pass, in 64-bit floats, without holding the residual or the filter
  // outputs.
  double master_squares = 0;
  double capture_squares = 0;
  double residual_squares = 0;
  double cross = 0;
  auto residual_bands = bands(static_cast<double>(master.sample_rate));
  for (std::size_t i = 0; i < count; ++i) {
    const auto m = static_cast<double>(master_segment[i]);
    const auto s = static_cast<double>(scaled[i]);
    const double r = m - s;
    master_squares += m * m;
    capture_squares += s * s;
    residual_squares += r * r;
    cross += m * s;
    for (Band& b : residual_bands)
      b.add(r, m);
  }

  out.master_rms_dbfs = rms_level(master_squares, count);
  out.capture_rms_dbfs = rms_level(capture_squares, count);
  out.master_silent = !out.master_rms_dbfs;
  out.residual_db = residual_level(residual_squares, master_squares, count);
  for (std::size_t b = 0; b < band_count; ++b) {
    out.residual_bands_db[b] =
        residual_level(residual_bands[b].residual_squares, residual_bands[b].master_squares, count);
  }
  out.correlation = master_squares == 0 || capture_squares == 0
                        ? 0.0
                        : cross / std::sqrt(master_squares * capture_squares);
  out.lufs_delta = difference(out.capture_lufs, out.master_lufs);
  out.true_peak_delta_db = difference(out.capture_true_peak_dbtp, out.master_true_peak_dbtp);
  out.rms_delta_db = difference(out.capture_rms_dbfs, out.master_rms_dbfs);
  return out;
}

std::vector<ChannelMetrics> measure(const pipeline::MasterPcm& master,
                                    const capture::Capture& capture,
                                    const align::Alignment& alignment) {
  std::vector<ChannelMetrics> out;
  out.reserve(capture::bus_channels);
  for (std::size_t column = 0; column < capture::bus_channels; ++column)
    out.push_back(measure_column(master, capture, alignment, column));
  return out;
}

}  // namespace quelt::encode::metrics
