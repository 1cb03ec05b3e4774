/*
 * Checks the two functions that place a point object on the 5.1 speakers. manual_surround_trim
 * snaps a trim in dB to a fixed step, and height_routes pans a position with gain, surround trim
 * and height trim onto five columns. The tests compare gains worked out beforehand, then the
 * speaker corners, the floor and the inputs that must give no routes.
 */
#include "loudness_object51/loudness_object51.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace quelt::loudness_object51 {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Steps lie 0.75 dB apart down to −1.5 and 1.5 dB apart from there to −12. So −2.25 is a tie
// between −1.5 and −3 and gives −1.5, while −2.26 gives −3. Positive trims end at 0 and anything
// below −12 at −12.
TEST(ManualSurroundTrim, SnapsToTheNearestStepAndKeepsTheHigherOneOnATie) {
  const struct {
    float trim_db;
    float step_db;
  } cases[] = {
      {3.0F, 0.0F},      {0.0F, 0.0F},     {-0.3F, 0.0F},    {-0.375F, 0.0F},  {-0.4F, -0.75F},
      {-2.0F, -1.5F},    {-2.25F, -1.5F},  {-2.26F, -3.0F},  {-3.75F, -3.0F},  {-5.25F, -4.5F},
      {-11.25F, -10.5F}, {-11.5F, -12.0F}, {-12.0F, -12.0F}, {-40.0F, -12.0F}, {-3.0e38F, -12.0F},
      {-inf, -12.0F},    {inf, 0.0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trim_db);
    EXPECT_EQ(manual_surround_trim(c.trim_db), c.step_db);
  }
}

// Values from the panner's formulas worked through by hand: a quantised position, the sine and
// cosine pans, the surround trim weighted by depth, and the height trim by height.
TEST(HeightRoutes, PansAPointOntoFiveColumns) {
  // On the ceiling the height trim acts alone: in the −9 dB case the right gain is 0.36362267 ·
  // 10^(−9/20) = 0.1290238, with no trace of the surround trim.
  const struct {
    const char* name;
    float x, y, z, gain, surround_db, height_db;
    std::array<float, 5> gains;  // L, R, C, Ls, Rs
  } cases[] = {
      {"centre front", 0, 1, 0, 1, 0, 0, {0, 0, 1, 0, 0}},
      {"left front", -1, 1, 0, 1, 0, 0, {1, 0, 6.123234e-17F, 0, 0}},
      {"right front", 1, 1, 0, 1, 0, 0, {0, 1, 6.123234e-17F, 0, 0}},
      {"centre back", 0, -1, 0, 1, 0, 0, {0, 0, 6.123234e-17F, 0.70708984F, 0.70712376F}},
      {"centre back, surround −3 dB",
       0,
       -1,
       0,
       1,
       -3,
       0,
       {0, 0, 4.3350547e-17F, 0.5005971F, 0.5006211F}},
      {"right of centre, surround −3 dB",
       0.3F,
       0.2F,
       0,
       1,
       -3,
       0,
       {0, 0.27593622F, 0.5484141F, 0.2340171F, 0.37973064F}},
      {"half height, both trims",
       -0.5F,
       -0.4F,
       0.5F,
       1,
       -3,
       -6,
       {0.18970498F, 0, 0.191606F, 0.48839608F, 0.20373498F}},
      {"half gain, trims between steps",
       -0.5F,
       -0.4F,
       0.5F,
       0.5F,
       -6.2F,
       -1.3F,
       {0.104031295F, 0, 0.10507379F, 0.26782888F, 0.11172513F}},
      {"top, height −9 dB replaces surround −4.5 dB",
       0.3F,
       0.2F,
       1,
       1,
       -4.5F,
       -9,
       {0, 0.1290238F, 0.25643054F, 0.109423034F, 0.17755659F}},
      {"top, height +6 dB counts as 0 dB",
       0.3F,
       0.2F,
       1,
       1,
       0,
       6,
       {0, 0.36362267F, 0.722688F, 0.30838257F, 0.50040066F}},
      {"floor, same point without trims",
       0.3F,
       0.2F,
       0,
       1,
       0,
       0,
       {0, 0.36362267F, 0.722688F, 0.30838257F, 0.50040066F}},
      {"gain 0", 0.3F, 0.2F, 0.5F, 0, -3, -6, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto routes = height_routes(c.x, c.y, c.z, c.gain, c.surround_db, c.height_db);
    ASSERT_TRUE(routes.has_value());
    // Column 3 is the LFE, which a point object does not feed, so the surrounds are columns 4 and
    // 5.
    const unsigned columns[] = {0, 1, 2, 4, 5};
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ((*routes)[i].column, columns[i]);
      // The expected gains are rounded decimals, so they may differ by a few units in the last
      // place; the column numbers may not.
      EXPECT_FLOAT_EQ((*routes)[i].gain, c.gains[i]) << "route " << i;
    }
  }
}

TEST(HeightRoutes, HitsTheSpeakersExactly) {
  const auto centre = height_routes(0, 1, 0, 1, 0, 0);
  ASSERT_TRUE(centre);
  EXPECT_EQ((*centre)[2].gain, 1.0F);
  EXPECT_EQ((*centre)[0].gain + (*centre)[1].gain + (*centre)[3].gain + (*centre)[4].gain, 0.0F);
  const auto left = height_routes(-1, 1, 0, 1, 0, 0);
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)[0].gain, 1.0F);
  // The centre is left out here because the cosine pan leaves about 6e-17 in it, as the table
  // above shows.
  EXPECT_EQ((*left)[1].gain, 0.0F);
}

TEST(HeightRoutes, NegativeZeroHeightIsTheFloor) {
  // −0.0F compares equal to 0 but has its sign bit set; both must give the same five routes,
  // compared exactly.
  EXPECT_EQ(height_routes(0.3F, 0.2F, -0.0F, 1, -3, -6), height_routes(0.3F, 0.2F, 0, 1, -3, -6));
}

TEST(HeightRoutes, RefusesPointsOutsideTheRoom) {
  // Each case takes a valid point and spoils one argument. The limits themselves belong to the
  // room: the table above pans points at x = ±1, y = ±1 and z = 1.
  const struct {
    const char* name;
    float x, y, z, gain, surround_db, height_db;
  } cases[] = {
      {"below the floor", 0, 0, -0.01F, 1, 0, 0},
      {"above the ceiling", 0, 0, 1.01F, 1, 0, 0},
      {"height not a number", 0, 0, nan, 1, 0, 0},
      {"left of the room", -1.01F, 0, 0, 1, 0, 0},
      {"right of the room", 1.01F, 0, 0, 1, 0, 0},
      {"in front of the room", 0, 1.01F, 0, 1, 0, 0},
      {"behind the room", 0, -1.01F, 0, 1, 0, 0},
      {"x not a number", nan, 0, 0, 1, 0, 0},
      {"y infinite", 0, inf, 0, 1, 0, 0},
      {"negative gain", 0, 0, 0, -0.5F, 0, 0},
      {"gain infinite", 0, 0, 0, inf, 0, 0},
      {"surround trim not a number", 0, 0, 0, 1, nan, 0},
      {"height trim infinite", 0, 0, 0, 1, 0, -inf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(height_routes(c.x, c.y, c.z, c.gain, c.surround_db, c.height_db));
  }
}

}  // namespace
}  // namespace quelt::loudness_object51
