/*
 * Computes test samples as doubles. `amplitude_of` turns a dBFS level into the factor that scales
 * both tones and noise, and `interleave` joins separately made channels into frames. `Noise` keeps
 * its position in `state_`, so successive calls continue one sequence instead of starting it
 * again.
 */
#include "support/signals.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quelt::test {

// Twenty decibels are a factor of ten, so -20 dBFS gives 0.1.
double amplitude_of(double level_dbfs) {
  return std::pow(10.0, level_dbfs / 20.0);
}

std::vector<double> sine(double frequency_hz, double level_dbfs, std::uint32_t sample_rate,
                         std::size_t frames) {
  const double amplitude = amplitude_of(level_dbfs);
  // Phase advance per sample in radians: 1000 Hz at 48000 Hz gives 2π/48, one period every 48
  // samples.
  const double step = 2.0 * std::numbers::pi * frequency_hz / sample_rate;
  std::vector<double> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = amplitude * std::sin(step * static_cast<double>(i));
  }
  return out;
}

double Noise::next() {
  // SplitMix64 (Steele, Lea and Flood 2014): one add and a mixing function per value.
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 53 bits as a fraction in [0, 1), then mapped to [-1, 1).
  return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

std::vector<double> Noise::samples(std::size_t count, double level_dbfs) {
  const double amplitude = amplitude_of(level_dbfs);
  std::vector<double> out(count);
  for (auto& s : out)
    s = amplitude * next();
  return out;
}

std::vector<double> interleave(std::span<const std::vector<double>> channels) {
  std::size_t frames = 0;
  for (const auto& c : channels)
    frames = std::max(frames, c.size());
  std::vector<double> out(frames * channels.size(), 0.0);
  for (std::size_t ch = 0; ch < channels.size(); ++ch) {
    for (std::size_t i = 0; i < channels[ch].size(); ++i) {
      // With two channels, sample 3 of channel 1 lands at 3 * 2 + 1 = 7.
      out[i * channels.size() + ch] = channels[ch][i];
    }
  }
  return out;
}

}  // namespace quelt::test
