#include "fft/fft.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "pool/pool.hpp"

namespace quelt::fft {
namespace {

// A cosine on bin 5 of 64 samples: X[5] = 32·A, every other bin nearly 0.
template <typename T>
void expect_cosine_on_bin(RealForward<T>& transform) {
  const std::size_t n = transform.length();
  for (std::size_t i = 0; i < n; ++i) {
    transform.input()[i] = static_cast<T>(0.5 * std::cos(2 * std::numbers::pi * 5 * i / n));
  }
  transform.run();
  const auto out = transform.output();
  ASSERT_EQ(out.size(), n / 2 + 1);
  for (std::size_t k = 0; k < out.size(); ++k) {
    EXPECT_NEAR(std::abs(out[k]), k == 5 ? 0.25 * n : 0.0, 1e-4) << "bin " << k;
  }
}

TEST(FftRealForward, GivesTheUnnormalisedNonNegativeBinsInBothPrecisions) {
  RealForward<double> f64(64);
  expect_cosine_on_bin(f64);
  RealForward<float> f32(64);
  expect_cosine_on_bin(f32);
}

TEST(FftRealForward, MovesItsPlanAndPlansFromManyThreads) {
  RealForward<double> first(64);
  RealForward<double> moved(std::move(first));
  expect_cosine_on_bin(moved);
  // Plans made and dropped on several threads at once share the planner's lock.
  const auto results = pool::run_indexed(16, 4, [](std::size_t i) {
    RealForward<float> transform(2048 << (i % 3));
    transform.input()[0] = 1.0f;
    for (std::size_t k = 1; k < transform.length(); ++k)
      transform.input()[k] = 0.0f;
    transform.run();
    return transform.output().back().real();
  });
  for (float r : results)
    EXPECT_EQ(r, 1.0f);
}

TEST(FftRealInverse, UndoesTheForwardTransformTimesItsLength) {
  // An odd length too: its last bin has an imaginary part that the inverse must use.
  for (const std::size_t n : {std::size_t{64}, std::size_t{45}}) {
    SCOPED_TRACE(n);
    RealForward<double> forward(n);
    RealInverse<double> inverse(n);
    for (std::size_t i = 0; i < n; ++i)
      forward.input()[i] = std::sin(0.3 * static_cast<double>(i * i)) + 0.25;
    const std::vector<double> signal(forward.input().begin(), forward.input().end());
    forward.run();
    std::copy(forward.output().begin(), forward.output().end(), inverse.input().begin());
    inverse.run();
    ASSERT_EQ(inverse.output().size(), n);
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_NEAR(inverse.output()[i], signal[i] * static_cast<double>(n), 1e-9) << i;
  }
  // One bin alone: a DC bin of 1 gives 1 in every sample, in float as well.
  RealInverse<float> dc(8);
  std::fill(dc.input().begin(), dc.input().end(), std::complex<float>{});
  dc.input()[0] = 1.0f;
  dc.run();
  for (const float x : dc.output())
    EXPECT_EQ(x, 1.0f);
}

}  // namespace
}  // namespace quelt::fft
