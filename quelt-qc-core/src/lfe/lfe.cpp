#include "lfe/lfe.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

namespace quelt::lfe {

namespace {

// The largest spectrum frame: 2^20 samples (a rate of about 12 MHz). The buffers of a frame take
// 48 bytes per sample, so a header that states an absurd rate cannot make the analysis ask for
// gigabytes.
constexpr std::uint64_t max_frame_len = std::uint64_t{1} << 20;

// Saturating conversion to u64: negative values and NaN give 0.
std::uint64_t saturate_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// One second-order section of the high-pass, transposed direct form II.
struct Biquad {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;

  double run(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// A 200 Hz Butterworth high-pass section (RBJ cookbook form); d is 2Q of its pole pair.
Biquad high_pass_200(double sample_rate, double d) {
  const double w0 = 1256.6370614359173 / sample_rate;  // 2π·200/fs
  const double c = std::cos(w0);
  const double s = std::sin(w0);
  const double alpha = s / d;
  const double a0 = 1 + alpha;
  Biquad q;
  q.b0 = (1 + c) / 2 / a0;
  q.b2 = q.b0;
  q.b1 = -(1 + c) / a0;
  q.a1 = -2 * c / a0;
  q.a2 = (1 - alpha) / a0;
  return q;
}

// The running figures of one analysis.
struct Running {
  Biquad first;
  Biquad second;
  double total_energy = 0;
  double high_pass_energy = 0;
  double peak = 0;
  std::uint64_t count = 0;
};

}  // namespace

std::uint64_t frame_length(double sample_rate) {
  const std::uint64_t v = saturate_u64(std::round(4096.0 * sample_rate / 48000.0));
  if (v < 2) return 1;
  if (v > (std::uint64_t{1} << 63)) return std::numeric_limits<std::uint64_t>::max();
  return std::bit_ceil(v);
}

PeakSpectrum::PeakSpectrum(std::uint64_t frame_len, double sample_rate)
    : window_(frame_len),
      transform_(2 * frame_len),
      frame_len_(frame_len),
      bin_width_hz_(sample_rate / (2.0 * static_cast<double>(frame_len))) {
  const double n = static_cast<double>(frame_len);
  for (std::uint64_t i = 0; i < frame_len; ++i) {
    window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
  }
  pending_.reserve(frame_len);
  pending_.assign(frame_len / 2, 0.0);
  start_bin_ = saturate_u64(std::floor(400.0 / bin_width_hz_));
}

void PeakSpectrum::push(double x) {
  pending_.push_back(x);
  if (pending_.size() != frame_len_) return;
  analyse_frame();
  // Hop N/2 (50 % overlap). A one-sample frame (rates below 18 Hz) moves by one sample so that
  // `pending_` stays bounded; such a frame has no bin at 400 Hz or above to search anyway.
  const std::uint64_t hop = std::max<std::uint64_t>(frame_len_ / 2, 1);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(hop));
}

void PeakSpectrum::analyse_frame() {
  const std::span<double> input = transform_.input();
  double window_sum = 0;
  for (std::uint64_t i = 0; i < frame_len_; ++i) {
    input[i] = pending_[i] * window_[i];
    window_sum += window_[i];
  }
  std::fill(input.begin() + static_cast<std::ptrdiff_t>(frame_len_), input.end(), 0.0);
  transform_.run();
  const auto spectrum = transform_.output();
  for (std::uint64_t k = start_bin_; k <= frame_len_; ++k) {
    const double m = 2.0 * std::abs(spectrum[k]) / window_sum;
    if (m > max_magnitude_) {
      max_magnitude_ = m;
      max_bin_ = k;
    }
  }
}

std::expected<LfeReport, Error> analyze_lfe(const std::filesystem::path& path,
                                            const wav::WavInfo& wav, std::uint64_t channel) {
  blocks::FileSource source(path, wav);
  return analyze_lfe(source, wav, channel);
}

std::expected<LfeReport, Error> analyze_lfe(blocks::Source& source, const wav::WavInfo& wav,
                                            std::uint64_t channel) {
  if (channel >= wav.channels) {
    return std::unexpected(Error(fmt::format(
        "LFE channel index {} out of range (file has {} channels)", channel, wav.channels)));
  }
  const double fs = wav.sample_rate;
  const std::uint64_t frame_len = frame_length(fs);
  if (frame_len > max_frame_len) {
    return std::unexpected(
        Error(fmt::format("sample rate {} Hz is too high for the LFE spectrum", wav.sample_rate)));
  }

  Running r{.first = high_pass_200(fs, 1.0823922), .second = high_pass_200(fs, 2.613126)};
  PeakSpectrum spectrum(frame_len, fs);
  const std::size_t channels = wav.channels;
  auto streamed = source.stream([&](std::span<const float> block) {
    for (std::size_t at = channel; at < block.size(); at += channels) {
      const double x = block[at];
      if (!std::isfinite(x)) continue;
      const double y = r.second.run(r.first.run(x));
      r.total_energy += x * x;
      r.high_pass_energy += y * y;
      r.peak = std::max(r.peak, std::abs(x));
      ++r.count;
      spectrum.push(x);
    }
  });
  if (!streamed) return std::unexpected(streamed.error());

  LfeReport report{.channel_index = channel};
  report.total_rms_db = r.count > 0 && r.total_energy > 0
                            ? 10.0 * std::log10(r.total_energy / static_cast<double>(r.count))
                            : -std::numeric_limits<double>::infinity();
  if (r.total_energy > 0 && r.high_pass_energy > 0) {
    report.hf_ratio_db = 10.0 * std::log10(r.high_pass_energy / r.total_energy);
  }
  if (r.peak > 0) {
    report.peak_dbfs = 20.0 * std::log10(r.peak);
    // N zeros complete every frame that holds one of the last samples.
    for (std::uint64_t i = 0; i < frame_len; ++i) {
      spectrum.push(0.0);
    }
    if (spectrum.max_magnitude() > 0) {
      report.above_400hz_peak_dbfs = 20.0 * std::log10(spectrum.max_magnitude());
      report.above_400hz_peak_hz =
          static_cast<double>(spectrum.max_bin()) * spectrum.bin_width_hz();
    }
  }
  return report;
}

void write_json(json::Writer& w, const LfeReport& report) {
  w.begin_object();
  w.field("channel_index", report.channel_index);
  w.field("total_rms_db", report.total_rms_db);
  w.field("hf_ratio_db", report.hf_ratio_db);
  w.field("peak_dbfs", report.peak_dbfs);
  w.field("above_400hz_peak_dbfs", report.above_400hz_peak_dbfs);
  w.field("above_400hz_peak_hz", report.above_400hz_peak_hz);
  w.end_object();
}

}  // namespace quelt::lfe
