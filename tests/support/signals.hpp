// Test signals: sine tones at a level and deterministic noise, as samples in ±1 full scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quelt::test {

// The linear amplitude of a peak level in dBFS (0 dBFS = 1.0).
double amplitude_of(double level_dbfs);

// `frames` samples of a sine of `frequency_hz` whose peak is `level_dbfs`, starting at phase 0.
std::vector<double> sine(double frequency_hz, double level_dbfs, std::uint32_t sample_rate,
                         std::size_t frames);

// White noise, uniform between -amplitude and +amplitude, the same sequence for the same seed
// on every machine (SplitMix64, so no standard-library distribution is involved).
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed) {}
  // Uniform in [-1, 1).
  double next();
  std::vector<double> samples(std::size_t count, double level_dbfs);

 private:
  std::uint64_t state_;
};

// Interleaves channels into as many frames as the longest channel has samples; a shorter
// channel is padded with silence.
std::vector<double> interleave(std::span<const std::vector<double>> channels);

}  // namespace quelt::test
