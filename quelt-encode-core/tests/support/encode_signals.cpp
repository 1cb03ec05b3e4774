/*
 * Builds seeded 12-channel test masters and derives captures from them by shifting and scaling
 * frames. Samples are interleaved, so a column's value in a frame sits at frame * 12 + column
 * throughout. The enveloped noise starts from the steady noise and scales it in place. A capture
 * shaped from a master goes through the same loader step as one built from a bare sample list, so
 * a refused capture is reported in one place.
 */
#include "support/encode_signals.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <gtest/gtest.h>

#include "support/signals.hpp"

namespace quelt::test {

MasterPcm steady_noise_master(std::uint64_t frames, std::uint32_t sample_rate, std::uint64_t seed,
                              double level_dbfs) {
  MasterPcm master{.samples = std::vector<float>(frames * 12),
                   .channels = 12,
                   .frames = frames,
                   .sample_rate = sample_rate};
  for (std::size_t column = 0; column < 12; ++column) {
    // Seed 2 gives the columns 2000 to 2011 and the envelope 2999, so the level draws do not reuse
    // a column's seed.
    Noise noise(seed * 1000 + column);
    set_column(master, column, noise.samples(frames, level_dbfs));
  }
  return master;
}

MasterPcm noise_master(std::uint64_t frames, std::uint32_t sample_rate, std::uint64_t seed,
                       double level_dbfs) {
  MasterPcm master = steady_noise_master(frames, sample_rate, seed, level_dbfs);
  // At 48000 Hz a segment is 2400 frames; the floor of 1 keeps the modulo and the division defined
  // at rates below 20 Hz.
  const std::uint64_t segment = std::max<std::uint64_t>(sample_rate / 20, 1);
  Noise levels(seed * 1000 + 999);
  // A draw of 1 gives 0 dB and a gain of 1, a draw of -1 gives -30 dB and a gain of about 0.032.
  double from = std::pow(10.0, 15.0 * (levels.next() - 1.0) / 20.0);
  double to = std::pow(10.0, 15.0 * (levels.next() - 1.0) / 20.0);
  for (std::uint64_t f = 0; f < frames; ++f) {
    // The old target becomes the new start, so the gain has no jump where segments meet.
    if (f > 0 && f % segment == 0) {
      from = to;
      to = std::pow(10.0, 15.0 * (levels.next() - 1.0) / 20.0);
    }
    const double t = static_cast<double>(f % segment) / static_cast<double>(segment);
    const double gain = from + (to - from) * t;
    for (std::size_t column = 0; column < 12; ++column) {
      float& s = master.samples[f * 12 + column];
      s = static_cast<float>(static_cast<double>(s) * gain);
    }
  }
  return master;
}

void set_column(MasterPcm& master, std::size_t column, const std::vector<double>& samples) {
  for (std::uint64_t f = 0; f < master.frames; ++f) {
    master.samples[f * 12 + column] = f < samples.size() ? static_cast<float>(samples[f]) : 0.0f;
  }
}

std::vector<double> column_of(const MasterPcm& master, std::size_t column) {
  std::vector<double> out(master.frames);
  for (std::uint64_t f = 0; f < master.frames; ++f)
    out[f] = master.samples[f * 12 + column];
  return out;
}

Capture capture_of(const MasterPcm& master, const CaptureShape& shape) {
  const auto master_frames = static_cast<std::int64_t>(master.frames);
  const std::int64_t frames =
      shape.frames >= 0 ? shape.frames : std::max<std::int64_t>(master_frames + shape.lag, 0);
  std::vector<float> samples(static_cast<std::size_t>(frames) * 12, 0.0f);
  for (std::int64_t j = 0; j < frames; ++j) {
    const std::int64_t stepped =
        shape.step_at_frame >= 0 && j >= shape.step_at_frame ? shape.lag_step : 0;
    for (std::size_t column = 0; column < 12; ++column) {
      // Solved for the master frame: with a lag of 5, capture frame 5 reads master frame 0 and
      // frames 0 to 4 stay silent. With no lag and a step of 3 at frame 100, frame 99 reads 99 and
      // frame 100 reads 97.
      const std::int64_t i = j - shape.lag - shape.extra_lag[column] - stepped;
      if (i < 0 || i >= master_frames) continue;
      samples[static_cast<std::size_t>(j) * 12 + column] = static_cast<float>(
          static_cast<double>(master.samples[static_cast<std::size_t>(i) * 12 + column]) *
          shape.gain);
    }
  }
  return capture_from(std::move(samples), master.sample_rate);
}

Capture capture_from(std::vector<float> samples, std::uint32_t sample_rate) {
  auto capture = encode::capture::from_raw(
      std::move(samples),
      encode::capture::CaptureSidecar{.channels = 12, .sample_rate = sample_rate});
  if (!capture) {
    // The failure is recorded without ending the test, which goes on with an empty capture.
    ADD_FAILURE() << "the capture was refused: " << encode::types::block_text(capture.error());
    return {};
  }
  return std::move(*capture);
}

}  // namespace quelt::test
