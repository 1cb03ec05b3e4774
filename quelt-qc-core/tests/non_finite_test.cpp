#include "non_finite/non_finite.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::non_finite {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(NonFiniteScan, CountsOverBlocksAndKeepsTheEarliestFrameAndItsLowestChannel) {
  // Three channels, blocks of 40 frames (longer than one run of the fast test) and of 1 frame.
  std::vector<float> first(40 * 3, 0.25F);
  std::vector<float> second(40 * 3, 0.25F);
  second[7 * 3 + 2] = -inf;  // frame 47, channel 2
  second[7 * 3 + 1] = nan;   // the same frame, a lower channel: this one is the first
  second[39 * 3] = inf;
  const std::vector<float> last = {std::numeric_limits<float>::max(), -0.0F, 1e-45F};
  Scan scan(3);
  scan.add(first);
  EXPECT_FALSE(scan.any());
  scan.add(second);
  scan.add(last);
  const auto found = scan.found(48000);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (Samples{.count = 3, .first_channel = 1, .first_secs = 47.0 / 48000.0}));
  EXPECT_EQ(text(*found), "3 samples, the first on channel 2 at 0.001 s");

  // Finite values up to the largest, and a partial frame that is not read.
  EXPECT_EQ(non_finite::scan(last, 3, 48000), std::nullopt);
  const std::vector<float> partial = {0.0F, 0.0F, 0.0F, nan};
  EXPECT_EQ(non_finite::scan(partial, 3, 48000), std::nullopt);
  EXPECT_EQ(non_finite::scan(partial, 4, 0), (Samples{.count = 1, .first_channel = 3}));
}

}  // namespace
}  // namespace quelt::non_finite
