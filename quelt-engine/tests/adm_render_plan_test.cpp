/*
 * Checks how ADM metadata in a wave file becomes speaker gains on the 12 columns of a 7.1.4
 * layout. The first tests call the routing functions directly, from bed labels and ring panning up
 * to channel lock, zones and divergence. The later ones build small wave files with chna and axml
 * chunks in a temporary directory, parse them and compare the resulting plan. Many expected rows
 * there come from object_routes itself, so its numbers are pinned by the earlier tests. Matrices
 * are row-major with 12 floats a row, and track index t, counted from 1, owns row t - 1.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "adm/adm.hpp"
#include "support/axml.hpp"
#include "support/chna.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::adm {
namespace {

// These numbers are used both as the column within a matrix row and as the index into the excluded
// flags. Routes built from several images are also expected in this order, so renumbering would
// change the expected lists as well as the names.
constexpr unsigned L = 0, R = 1, C = 2, LFE = 3, Ls = 4, Rs = 5, Lrs = 6, Rrs = 7, Ltf = 8, Rtf = 9,
                   Ltr = 10, Rtr = 11;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Distance in representable floats; the gains that come from libm's cosf, sinf and atan2f may be
// one away from the correctly rounded value.
std::int64_t ulps(float a, float b) {
  // A float's bits are sign and magnitude, so as integers the negative ones run backwards.
  // Subtracting them from the smallest int32 turns them round: -0.0 maps to 0, the same as +0.0,
  // and the smallest negative float maps to -1. Neighbouring floats then differ by exactly 1, also
  // across zero.
  const auto ordered = [](float f) {
    const auto i = std::bit_cast<std::int32_t>(f);
    return i < 0 ? std::int64_t{std::numeric_limits<std::int32_t>::min()} - i : std::int64_t{i};
  };
  // The ordered values are 64-bit because the distance between a large positive and a large
  // negative float does not fit in 32 bits.
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

struct Expected {
  unsigned column;
  double gain;  // the exact value, rounded to f32 for the comparison
};

// Columns in order and exactly; gains within `max_ulps` of the exact value.
void expect_routes(const RouteList& actual, const std::vector<Expected>& expected,
                   std::int64_t max_ulps) {
  // A fatal assertion returns from this helper only, which keeps the loop from reading past a
  // shorter list. The calling test goes on after it.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].column, expected[i].column);
    // The expected value is worked out in double and rounded once, so the allowed distance covers
    // the error of the code under test and not that of the expectation.
    const auto want = static_cast<float>(expected[i].gain);
    EXPECT_LE(ulps(actual[i].gain, want), max_ulps) << actual[i].gain << " vs " << want;
  }
}

// Gain of the first speaker of a pair when the source lies the share t, from 0 to 1, of the way to
// the second; sin_of gives the second speaker's gain. The squares add up to 1, so power stays
// constant over the pair. For t = 15/70 the gains are about 0.944 and 0.330.
double cos_of(double t) {
  return std::cos(t * std::numbers::pi / 2);
}
double sin_of(double t) {
  return std::sin(t * std::numbers::pi / 2);
}
// The gain of each speaker when a source is midway between two, since 0.5 + 0.5 of the power makes
// 1.
const double half_sqrt2 = std::sqrt(0.5);

TEST(AdmBedRoutes, RoutesEveryKeyAndCode) {
  struct Case {
    const char* label;
    std::vector<unsigned> columns;  // each at 1.0, or two top columns at 0.70710677
  };
  // Spellings that differ only in case, spaces, hyphens or underscores are expected to give the
  // same route, and a prefix that ends in a colon is ignored. A top surround has no column of its
  // own here, so it is shared by the front and rear top columns of its side at equal power.
  const Case cases[] = {
      {"l", {L}},
      {"Left", {L}},
      {"RoomCentricLeft", {L}},
      {"R", {R}},
      {"right", {R}},
      {"RoomCentricRight", {R}},
      {"C", {C}},
      {"Centre", {C}},
      {"center", {C}},
      {"RoomCentricCenter", {C}},
      {"LFE", {LFE}},
      {"RoomCentricLFE", {LFE}},
      {"Ls", {Ls}},
      {"Lss", {Ls}},
      {"Left Surround", {Ls}},
      {"left_surround", {Ls}},
      {"Left-Side-Surround", {Ls}},
      {"RoomCentricLeftSurround", {Ls}},
      {"RoomCentricLeftSideSurround", {Ls}},
      {"Rs", {Rs}},
      {"rss", {Rs}},
      {"RightSurround", {Rs}},
      {"right side surround", {Rs}},
      {"RoomCentricRightSurround", {Rs}},
      {"RoomCentricRightSideSurround", {Rs}},
      {"Lrs", {Lrs}},
      {"Left Rear Surround", {Lrs}},
      {"RoomCentricLeftRearSurround", {Lrs}},
      {"Rrs", {Rrs}},
      {"RightRearSurround", {Rrs}},
      {"RoomCentricRightRearSurround", {Rrs}},
      {"Lts", {Ltf, Ltr}},
      {"LeftTopSurround", {Ltf, Ltr}},
      {"RoomCentricLeftTopSurround", {Ltf, Ltr}},
      {"Rts", {Rtf, Rtr}},
      {"Right Top Surround", {Rtf, Rtr}},
      {"RoomCentricRightTopSurround", {Rtf, Rtr}},
      // ITU-R BS.2051 codes, in any case and in URN form.
      {"LFE1", {LFE}},
      {"lfe1", {LFE}},
      {"M+030", {L}},
      {"m+030", {L}},
      {"M-030", {R}},
      {"M+000", {C}},
      {"M+090", {Ls}},
      {"M+110", {Ls}},
      {"M-090", {Rs}},
      {"M-110", {Rs}},
      {"M+135", {Lrs}},
      {"M-135", {Rrs}},
      {"urn:itu:bs:2051:0:speaker:M-110", {Rs}},
      {"prefix:RoomCentricLeft", {L}},
      // No routes.
      {"U+030", {}},
      {"U-030", {}},
      {"M+045", {}},
      {"B+000", {}},
      {"Ltf", {}},
      {"M+030:", {}},
      {"", {}},
      {"leftsurround2", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto routes = bed_routes(c.label);
    // An unknown label must give an empty optional and not an empty list. Leaving the case here
    // also keeps the code below from reading through an empty optional.
    if (c.columns.empty()) {
      EXPECT_FALSE(routes.has_value());
      continue;
    }
    ASSERT_TRUE(routes.has_value());
    RouteList want;
    for (const unsigned column : c.columns)
      want.push_back({column, c.columns.size() == 1 ? 1.0F : 0.70710677F});
    // The comparison is exact, gains included, because bed gains are constants and pass through no
    // trigonometry.
    EXPECT_EQ(*routes, want);
  }
}

TEST(AdmIsObjectPack, ReadsTheIdThenThePackName) {
  // The index lists a name only for some IDs. AP_00031001 is not in it, so its result rests on the
  // ID alone, while the AP_0001 packs can pass only through their names.
  AdmXmlIndex index;
  index.pack_names = {{"AP_00011001", "Atmos_Obj_7"},
                      {"AP_00011002", "My OBJECT"},
                      {"AP_00011003", "Bed"},
                      {"ap_00031004", "Bed"}};
  EXPECT_TRUE(is_object_pack("AP_00031001", index));
  EXPECT_TRUE(is_object_pack("ap_0003", index));
  // The code AP_0003 counts in either case and need not stand at the start of the ID.
  EXPECT_TRUE(is_object_pack("xAP_0003", index));
  EXPECT_TRUE(is_object_pack("AP_00011001", index));
  EXPECT_TRUE(is_object_pack("AP_00011002", index));
  // Neither the ID nor the name Bed marks an object pack. AP_00041001 below has no name in the
  // index at all, and a missing entry must simply give false.
  EXPECT_FALSE(is_object_pack("AP_00011003", index));
  EXPECT_FALSE(is_object_pack("AP_00041001", index));
  EXPECT_FALSE(is_object_pack("ap_00011002", index));  // names are looked up by the exact ID
  EXPECT_FALSE(is_object_pack("", index));
}

// The excluded flags are indexed by column. LFE, index 3, is set even in a default
// BlockRenderMeta, so code that pans or locks an object passes over it without a test of its own.
TEST(AdmBlockRenderMeta, ExcludesLfeAndTheSpeakersInsideAZone) {
  AdmBlock block;
  EXPECT_EQ(block_render_meta(block), BlockRenderMeta{});
  EXPECT_EQ(BlockRenderMeta{}.excluded,
            (std::array<bool, 12>{false, false, false, true, false, false, false, false, false,
                                  false, false, false}));

  block.max_distance = 0.25F;
  block.divergence = 0.5F;
  block.azimuth_range = 20;
  block.channel_lock = true;
  // This zone is the left wall at ear height. It takes in L, Ls and Lrs, columns 0, 4 and 6, while
  // the left tops stay free because they lie at z = 1.
  block.zones = {{.min_x = -1, .max_x = -0.5F, .min_y = -1, .max_y = 1, .min_z = 0, .max_z = 0}};
  const auto meta = block_render_meta(block);
  EXPECT_EQ(meta.max_distance, 0.25F);
  EXPECT_EQ(meta.divergence, 0.5F);
  EXPECT_EQ(meta.azimuth_range, 20.0F);
  EXPECT_TRUE(meta.channel_lock);
  EXPECT_EQ(meta.excluded, (std::array<bool, 12>{true, false, false, true, true, false, true, false,
                                                 false, false, false, false}));

  struct Case {
    const char* name;
    Zone zone;
    std::array<bool, 12> excluded;
  };
  // The zone values are in the order min_x, max_x, min_y, max_y, min_z, max_z. The first two cases
  // aim at Ltf at (-1, 1, 1), column 8: a max_x that misses it by 0.0000005 still holds it, and
  // one that misses it by 0.000002 does not.
  const Case cases[] = {
      // A bound within 1e-6 of a speaker still holds it.
      {"max_x just short of -1",
       {-1, -1.0000005F, 1, 1, 1, 1},
       {false, false, false, true, false, false, false, false, true, false, false, false}},
      {"max_x further short",
       {-1, -1.000002F, 1, 1, 1, 1},
       {false, false, false, true, false, false, false, false, false, false, false, false}},
      {"the whole room",
       {-1, 1, -1, 1, -1, 1},
       {true, true, true, true, true, true, true, true, true, true, true, true}},
      {"NaN bound holds nothing",
       {nan, 1, -1, 1, -1, 1},
       {false, false, false, true, false, false, false, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdmBlock b;
    b.zones = {c.zone};
    EXPECT_EQ(block_render_meta(b).excluded, c.excluded);
  }
  // Any one zone is enough.
  AdmBlock two;
  // The first zone is the single point of L and the second the single point of Rtr, so the flags
  // of both zones must be combined, next to the standing one for LFE.
  two.zones = {{-1, -1, 1, 1, 0, 0}, {1, 1, -1, -1, 1, 1}};
  EXPECT_EQ(block_render_meta(two).excluded,
            (std::array<bool, 12>{true, false, false, true, false, false, false, false, false,
                                  false, false, true}));
}

// A ring is a closed circle of speakers by azimuth in degrees, positive to the right. The layer
// gain passed in scales the result, and a source on a speaker must give one route with exactly
// that gain, not a second one of zero.
TEST(AdmLayerRoutes, GivesOneRouteOnASpeakerAndTwoBetween) {
  for (const auto& e : ear_ring) {
    SCOPED_TRACE(e.azimuth);
    EXPECT_EQ(layer_routes(ear_ring, e.azimuth, 0.5F), (RouteList{{e.column, 0.5F}}));
    // A full turn more must land on the same speaker with the same bits, which covers the wrap
    // into range for each ring entry.
    EXPECT_EQ(layer_routes(ear_ring, e.azimuth + 360, 0.5F), (RouteList{{e.column, 0.5F}}));
  }
  for (const auto& e : top_ring) {
    SCOPED_TRACE(e.azimuth);
    EXPECT_EQ(layer_routes(top_ring, e.azimuth, 1), (RouteList{{e.column, 1}}));
  }
  // 1e-6 of a pair from a speaker counts as on it; the first pair that brackets wins.
  EXPECT_EQ(layer_routes(ear_ring, 0.00002F, 1), (RouteList{{C, 1}}));
  EXPECT_EQ(layer_routes(ear_ring, -0.00002F, 1), (RouteList{{C, 1}}));

  struct Case {
    const char* name;
    std::span<const RingEntry> ring;
    float azimuth;
    std::vector<Expected> routes;
  };
  // Routes come in ring order, not column order: the speaker at the smaller azimuth first, and
  // across the back Rrs before Lrs. That rear pair runs from 145 to 215 degrees, so -160 is 200,
  // which is 55 of its 70 degrees past Rrs.
  const Case cases[] = {
      {"45 between R and Rs", ear_ring, 45, {{R, cos_of(15.0 / 70)}, {Rs, sin_of(15.0 / 70)}}},
      {"-15 between L and C", ear_ring, -15, {{L, half_sqrt2}, {C, half_sqrt2}}},
      {"180 between Rrs and Lrs", ear_ring, 180, {{Rrs, half_sqrt2}, {Lrs, half_sqrt2}}},
      {"-180 likewise", ear_ring, -180, {{Rrs, half_sqrt2}, {Lrs, half_sqrt2}}},
      {"-160 past Lrs", ear_ring, -160, {{Rrs, cos_of(55.0 / 70)}, {Lrs, sin_of(55.0 / 70)}}},
      {"540 is 180", ear_ring, 540, {{Rrs, half_sqrt2}, {Lrs, half_sqrt2}}},
      {"-900 is 180", ear_ring, -900, {{Rrs, half_sqrt2}, {Lrs, half_sqrt2}}},
      {"0 between the front tops", top_ring, 0, {{Ltf, half_sqrt2}, {Rtf, half_sqrt2}}},
      {"180 between the rear tops", top_ring, 180, {{Rtr, half_sqrt2}, {Ltr, half_sqrt2}}},
      {"90 between Rtf and Rtr", top_ring, 90, {{Rtf, half_sqrt2}, {Rtr, half_sqrt2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_routes(layer_routes(c.ring, c.azimuth, 1), c.routes, 1);
  }
}

TEST(AdmLayerRoutes, CarriesANanAzimuthAndEndsOnHugeOnes) {
  // A NaN azimuth takes the first pair and gives NaN gains (the probe reports the position).
  const auto routes = layer_routes(ear_ring, nan, 1);
  // The size must be checked fatally before the two elements are read.
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].column, Lrs);
  EXPECT_EQ(routes[1].column, Ls);
  EXPECT_TRUE(std::isnan(routes[0].gain) && std::isnan(routes[1].gain));
  // Infinite and huge azimuths cannot be brought into range by turns; they end.
  EXPECT_EQ(layer_routes(ear_ring, inf, 1), (RouteList{{Lrs, 1}}));
  EXPECT_EQ(layer_routes(ear_ring, -inf, 1), (RouteList{{Lrs, 1}}));
  // 3.6e9 is 360 times ten million and fits a float exactly, so the remainder is 0 and both sides
  // route to C.
  EXPECT_EQ(layer_routes(ear_ring, 3.6e9F, 1), layer_routes(ear_ring, std::fmod(3.6e9F, 360), 1));
  // At this size a float minus 360 rounds back to itself, so a loop that takes off one turn at a
  // time would never finish. The check asks only that the call returns and gives the same number
  // of routes twice.
  EXPECT_EQ(layer_routes(ear_ring, -1e30F, 1).size(), layer_routes(ear_ring, -1e30F, 1).size());
  // An empty ring has no pair to search and must give no routes instead of reading a first entry.
  EXPECT_TRUE(layer_routes({}, 0, 1).empty());
}

// In a position x runs to the right, y to the front and z up. The azimuth comes from x and y, and
// z shares the power between the ear ring and the top ring.
TEST(AdmObjectRoutes, PansOnTheEarAndTopRings) {
  struct Case {
    const char* name;
    Position position;
    float gain;
    std::vector<Expected> routes;
    std::int64_t max_ulps;
  };
  const double sqrt075 = std::sqrt(0.75);
  // The last number of a case is the allowed error: 0 where one speaker takes the gain unchanged,
  // 1 where the gain passes through sine and cosine. (1, 1) is 45 degrees, not the place of R at
  // 30, so it is shared by R and Rs. The room centre has no direction and counts as straight
  // ahead. Heights are held between 0 and 1, so z = 2 gives the same as z = 1.
  const Case cases[] = {
      {"front", {0, 1, 0}, 1, {{C, 1}}, 0},
      {"front at half gain", {0, 1, 0}, 0.5F, {{C, 0.5}}, 0},
      {"room centre", {0, 0, 0}, 1, {{C, 1}}, 0},
      {"front right corner", {1, 1, 0}, 1, {{R, cos_of(15.0 / 70)}, {Rs, sin_of(15.0 / 70)}}, 1},
      {"straight back", {0, -1, 0}, 1, {{Rrs, half_sqrt2}, {Lrs, half_sqrt2}}, 1},
      {"top", {0, 1, 1}, 1, {{Ltf, half_sqrt2}, {Rtf, half_sqrt2}}, 1},
      {"above the top", {0, 1, 2}, 1, {{Ltf, half_sqrt2}, {Rtf, half_sqrt2}}, 1},
      {"below the floor", {0, 1, -0.5F}, 1, {{C, 1}}, 0},
      {"half height",
       {0, 1, 0.5F},
       1,
       {{C, static_cast<float>(sqrt075)}, {Ltf, 0.5 * half_sqrt2}, {Rtf, 0.5 * half_sqrt2}},
       1},
      {"top right rear", {1, -1, 1}, 1, {{Rtr, 1}}, 0},
      {"silent", {0, 1, 0}, 0, {}, 0},
      {"gain at the threshold", {0, 1, 0}, 1e-6F, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_routes(object_routes(c.position, c.gain), c.routes, c.max_ulps);
  }
  // z = 0.5 exactly: the ear gain is sqrtf(0.75).
  EXPECT_EQ(object_routes({0, 1, 0.5F}, 1)[0].gain, std::sqrt(0.75F));

  // A NaN coordinate: x gives NaN gains on the first ear pair; z gives no route at all.
  const auto nan_x = object_routes({nan, 1, 0}, 1);
  ASSERT_EQ(nan_x.size(), 2u);
  EXPECT_TRUE(std::isnan(nan_x[0].gain));
  EXPECT_TRUE(object_routes({0, 1, nan}, 1).empty());
}

// With channel lock a source goes whole to one speaker instead of being panned. The target is the
// nearest column whose excluded flag is clear, provided it lies within max_distance when one is
// set.
TEST(AdmSourceRoutes, LocksToTheNearestAllowedSpeaker) {
  BlockRenderMeta lock;
  lock.channel_lock = true;
  EXPECT_EQ(source_routes({-0.9F, 0.9F, 0}, lock, 0.5F), (RouteList{{L, 0.5F}}));
  // Equally near C, Ls and Rs: the first in column order wins.
  EXPECT_EQ(source_routes({0, 0, 0}, lock, 1), (RouteList{{C, 1}}));
  // On the LFE position: LFE is never a lock target.
  EXPECT_EQ(source_routes({0, 1, -1}, lock, 1), (RouteList{{C, 1}}));

  lock.max_distance = 0.1F;  // the distance to L is 0.1414
  // Out of reach, the lock is dropped and the source must be panned just as without it, not
  // silenced.
  EXPECT_EQ(source_routes({-0.9F, 0.9F, 0}, lock, 1), object_routes({-0.9F, 0.9F, 0}, 1));
  lock.max_distance = 0.15F;
  EXPECT_EQ(source_routes({-0.9F, 0.9F, 0}, lock, 1), (RouteList{{L, 1}}));

  // Excluded speakers are not lock targets either.
  BlockRenderMeta zoned_lock;
  zoned_lock.channel_lock = true;
  zoned_lock.excluded[L] = true;
  // With L ruled out, C is the answer, about 0.906 away: the square root of 0.81 + 0.01. No
  // max_distance is set on this object, so the longer way does not stop the lock.
  EXPECT_EQ(source_routes({-0.9F, 0.9F, 0}, zoned_lock, 1), (RouteList{{C, 1}}));
  zoned_lock.excluded.fill(true);
  // With no speaker left to lock to, the position is panned. Exclusion would then remove its only
  // route, and since that would leave silence, the route is kept.
  EXPECT_EQ(source_routes({0, 1, 0}, zoned_lock, 1), (RouteList{{C, 1}}));  // pans, keeps all
}

// When exclusion drops some routes of a panned source, their power moves to the ones that stay, so
// the source keeps its loudness. The cases cover nothing dropped, everything dropped, and a kept
// route that can or cannot carry the extra power.
TEST(AdmSourceRoutes, GivesTheExcludedPowerToTheKeptRoutes) {
  AdmBlock block;
  block.zones = {{.min_x = -1, .max_x = -0.5F, .min_y = -1, .max_y = 1, .min_z = 0, .max_z = 0}};
  const BlockRenderMeta meta = block_render_meta(block);  // L, Ls, Lrs (and LFE)

  // Nothing to drop.
  EXPECT_EQ(source_routes({1, 1, 0}, meta, 1), object_routes({1, 1, 0}, 1));
  // Azimuth -45 routes to Ls and L, both excluded: nothing would be left, so both stay.
  EXPECT_EQ(source_routes({-1, 1, 0}, meta, 1), object_routes({-1, 1, 0}, 1));
  // Azimuth -15 routes to L and C at 0.7071: C carries the whole gain.
  const float rad = 15 * 0.017453292F;
  const Position p{-std::sin(rad), std::cos(rad), 0};
  ASSERT_EQ(object_routes(p, 1).size(), 2u);
  expect_routes(source_routes(p, meta, 1), {{C, 1.0}}, 1);
  // A kept route too quiet to carry it (power below 1e-12) leaves the routes as they were.
  const float near_l = -29.9999F * 0.017453292F;
  const Position q{std::sin(near_l), std::cos(near_l), 0};
  // The small object gain is needed for this case. At gain 1 the power of C would be about
  // 2.7e-11, above the limit; at 0.001 it is about 2.7e-17, well below it.
  const auto panned = object_routes(q, 1e-3F);
  ASSERT_EQ(panned.size(), 2u);
  // These two assertions guard the setup: if panning changed so that C were missing or louder, the
  // last check would no longer test the branch it is meant for.
  ASSERT_LT(panned[1].gain * panned[1].gain, 1e-12F);
  EXPECT_EQ(source_routes(q, meta, 1e-3F), panned);
}

// Divergence replaces part of the source by two images turned azimuth_range degrees to the left
// and right. Their routes are added as power, so columns hit by several images take the square
// root of the sum of squares. One meta object is changed step by step below, so each check depends
// on the assignments above it.
TEST(AdmObjectRoutesWithMeta, AddsTheDivergentImagesByPower) {
  BlockRenderMeta meta;
  meta.divergence = 1;
  meta.azimuth_range = 30;
  // Full divergence leaves nothing in the centre. The images at -30 and 30 degrees fall exactly on
  // L and R, each with half the power.
  expect_routes(object_routes_with_meta({0, 1, 0}, meta, 1), {{L, half_sqrt2}, {R, half_sqrt2}}, 1);

  meta.divergence = 0.5F;  // centre sqrt(0.5), sides 0.5 each
  expect_routes(object_routes_with_meta({0, 1, 0}, meta, 1), {{L, 0.5}, {R, 0.5}, {C, half_sqrt2}},
                1);
  // Results come in column order.
  const auto routes = object_routes_with_meta({0, 1, 0}, meta, 1);
  EXPECT_EQ(routes[0].column, L);
  EXPECT_EQ(routes[2].column, C);

  // The default range is 45: the sides sit between L and Ls, and between R and Rs.
  meta.divergence = 1;
  meta.azimuth_range.reset();
  // Four routes are expected because images at -45 and 45 degrees fall on no speaker, so each is
  // shared by two.
  const auto wide = object_routes_with_meta({0, 1, 0}, meta, 1);
  ASSERT_EQ(wide.size(), 4u);
  EXPECT_EQ(wide[0].column, L);
  EXPECT_EQ(wide[1].column, R);
  EXPECT_EQ(wide[2].column, Ls);
  EXPECT_EQ(wide[3].column, Rs);

  // 1e-6 counts as no divergence.
  meta.divergence = 0.000001F;
  EXPECT_EQ(object_routes_with_meta({0, 1, 0}, meta, 1), (RouteList{{C, 1}}));
  // Each image goes through zone exclusion: the left one (L and C) gives its L power to C.
  meta.divergence = 1;
  meta.azimuth_range = 15;
  meta.excluded[L] = true;
  // Each image has power 0.5, midway between C and its side speaker. On the left C takes over the
  // share of L and holds 0.5; on the right C and R get 0.25 each. C adds up to 0.75 and R keeps
  // 0.25, a gain of 0.5.
  expect_routes(object_routes_with_meta({0, 1, 0}, meta, 1), {{R, 0.5}, {C, std::sqrt(0.75)}}, 1);
}

// The arguments after the matrix are the channel count and the track index, counted from 1. Routes
// are added to what the row holds, and a track or column out of range must be skipped without
// touching other cells.
TEST(AdmWriteRoutes, AddsIntoTheTrackRowOnly) {
  std::vector<float> matrix(2 * 12, 0.0F);
  const RouteList routes{{C, 0.5F}, {Rtr, 0.25F}};
  write_routes(matrix, 2, 2, routes);
  // The second identical call proves that gains add up: C goes from 0.5 to 1 and Rtr from 0.25 to
  // 0.5 in the row of track 2.
  write_routes(matrix, 2, 2, routes);
  write_routes(matrix, 2, 0, routes);  // wraps past every row
  write_routes(matrix, 2, 3, routes);
  // Column 12 is one past the end of a row, so for track 1 it would land on L of track 2 if it
  // were written. The valid route after it must still be written.
  const Route past[] = {{12, 1}, {L, 1}};
  write_routes(matrix, 2, 1, past);
  write_routes(matrix, 3, 3, routes);  // a matrix smaller than the channel count says
  std::vector<float> want(2 * 12, 0.0F);
  want[12 + C] = 1.0F;
  want[12 + Rtr] = 0.5F;
  want[L] = 1;
  EXPECT_EQ(matrix, want);
}

// ---- Plans of built files ------------------------------------------------------------------

std::filesystem::path write_master(const test::TempDir& temp, const std::string& axml,
                                   const test::ChnaBuilder& chna, std::uint16_t channels = 2,
                                   const char* name = "master.wav") {
  return test::adm_master(axml, chna, channels).write(temp / name);
}

std::filesystem::path write_master(const test::TempDir& temp, const test::AxmlBuilder& doc,
                                   std::uint16_t channels) {
  // The builder supplies both chunks, so its track UIDs and format IDs agree. Tests that need
  // entries the builder would not write use the overload above with their own chna.
  return write_master(temp, doc.text(), doc.chna(), channels);
}

// Fails the test with the error text, or with a note when the file parsed but gave no plan. A
// fatal assertion cannot be used in a function that returns a value, so both cases record a
// failure and return an empty plan.
AdmRenderPlan plan_ok(const std::filesystem::path& path, std::uint32_t channels) {
  auto plan = parse_render_plan(path, channels);
  if (!plan) {
    ADD_FAILURE() << plan.error().text();
    return {};
  }
  if (!*plan) {
    ADD_FAILURE() << "no plan";
    return {};
  }
  return std::move(**plan);
}

std::vector<float> row(const std::vector<float>& matrix, std::size_t r) {
  return {matrix.begin() + static_cast<std::ptrdiff_t>(r * 12),
          matrix.begin() + static_cast<std::ptrdiff_t>(r * 12 + 12)};
}

// Turns a route list into a full matrix row for comparison, with 0 in the columns it does not
// name. A column that appears twice adds up.
std::vector<float> row_of(const RouteList& routes) {
  std::vector<float> out(12, 0.0F);
  for (const auto& r : routes)
    out[r.column] += r.gain;
  return out;
}

// A block at time zero with Cartesian coordinates and no duration, gain or other metadata. Tests
// start from it and change only what they are about.
test::AxmlBlock at(float x, float y, float z) {
  test::AxmlBlock b;
  b.rtime = "00:00:00.00000";
  b.position = {{x, y, z}};
  return b;
}

TEST(AdmParseRenderPlan, RoutesABedAndStaticObjects) {
  // The builder hands out tracks in the order of the calls. The ten beds take tracks 1 to 10 and
  // the two objects 11 and 12, which the row numbers below rely on.
  test::AxmlBuilder doc;
  for (const char* label :
       {"M+030", "M-030", "M+000", "LFE1", "M+110", "M-110", "M+135", "M-135", "Lts", "Rts"})
    doc.bed(label);
  auto high = at(0, 1, 1);
  high.gain = "0.5";
  doc.object("Dialogue", {at(0, 1, 0)}).object("Air", {high});
  const test::TempDir temp;
  const auto plan = plan_ok(write_master(temp, doc, 12), 12);

  ASSERT_EQ(plan.layout.beds.size(), 10u);
  const unsigned bed_columns[] = {L, R, C, LFE, Ls, Rs, Lrs, Rrs};
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    std::vector<float> want(12, 0.0F);
    want[bed_columns[i]] = 1;
    EXPECT_EQ(row(plan.static_matrix, i), want);
  }
  std::vector<float> lts(12, 0.0F);
  lts[Ltf] = lts[Ltr] = 0.70710677F;
  EXPECT_EQ(row(plan.static_matrix, 8), lts);
  const auto& lfe = plan.layout.beds[3];
  EXPECT_EQ(lfe, (BedChannel{.label = "LFE1",
                             .position = std::nullopt,
                             .gain = std::nullopt,
                             .block_count = 1,
                             .track_index = 4,
                             .unsupported_gain = false}));
  EXPECT_EQ(plan.layout.beds[9].label, "Rts");

  ASSERT_EQ(plan.layout.objects.size(), 2u);
  const auto& dialogue = plan.layout.objects[0];
  EXPECT_EQ(dialogue.name, "Dialogue");
  EXPECT_EQ(dialogue.track_index, 11u);
  EXPECT_EQ(dialogue.position, (Position{0, 1, 0}));
  EXPECT_EQ(dialogue.gain, 1.0F);
  EXPECT_EQ(dialogue.block_count, 1u);
  EXPECT_EQ(dialogue.first_duration, std::nullopt);
  // The plain plan counts the blocks in block_count but does not keep them; the measurement plan
  // tested further down does.
  EXPECT_TRUE(dialogue.blocks.empty());
  EXPECT_FALSE(dialogue.complex);
  std::vector<float> centre(12, 0.0F);
  centre[C] = 1;
  EXPECT_EQ(row(plan.static_matrix, 10), centre);
  EXPECT_EQ(plan.layout.objects[1].gain, 0.5F);
  EXPECT_EQ(row(plan.static_matrix, 11), row_of(object_routes({0, 1, 1}, 0.5F)));

  // A plan in which nothing moves carries only the static matrix. Its visual data still has one
  // time, 0, with three coordinates for each object, and beds get no coordinates.
  EXPECT_FALSE(plan.dynamic);
  EXPECT_TRUE(plan.times.empty());
  EXPECT_TRUE(plan.matrices.empty());
  EXPECT_EQ(plan.source_channels, 12u);
  EXPECT_EQ(plan.static_matrix.size(), 12u * 12);
  EXPECT_EQ(plan.visual, (AdmVisualData{.objects = {{"Dialogue", 11}, {"Air", 12}},
                                        .bed_labels = {"M+030", "M-030", "M+000", "LFE1", "M+110",
                                                       "M-110", "M+135", "M-135", "Lts", "Rts"},
                                        .times = {0.0},
                                        .positions = {0, 1, 0, 0, 1, 1},
                                        .dynamic = false}));
}

TEST(AdmParseRenderPlan, SchedulesMovingObjects) {
  auto start = at(0, 1, 0);
  start.duration = "00:00:02.00000";
  // The block lasts 1 s, but its interpolation length is 0.5 s, so the object moves from 2 to 2.5
  // s and then holds until the next block at 3 s.
  test::AxmlBlock glide;  // a jump that glides over its interpolation length
  glide.rtime = "00:00:02.00000";
  glide.duration = "00:00:01.00000";
  glide.position = {{1, 1, 0}};
  glide.jump_position = 0.5;
  test::AxmlBlock jump;  // an instant jump
  jump.rtime = "00:00:03.00000";
  jump.duration = "00:00:01.00000";
  jump.position = {{-1, 1, 0}};
  jump.jump_position = 0.0;
  test::AxmlBuilder doc;
  doc.bed("M+000").object("Fly", {start, glide, jump}).object("Still", {at(0, -1, 0)});
  const test::TempDir temp;
  const auto path = write_master(temp, doc, 3);
  const auto plan = plan_ok(path, 3);

  // Keyframes 0, 2, 2.5 (glide), 2.999999, 3 (jump); sub-steps of 0.05 where it glides.
  std::vector<double> want = {0, 2};
  // The times are compared exactly, so they are built by repeated addition; computing i * 0.05
  // could differ in the last bit. The 1e-9 in the bound keeps a sum that lands just below 2.5 from
  // being added as a second 2.5.
  for (double t = 2 + 0.05; t < 2.5 - 1e-9; t += 0.05)
    want.push_back(t);
  want.insert(want.end(), {2.5, 3 - 1e-6, 3});
  // In numbers: 0 and 2, nine sub-steps from 2.05 to 2.45, then 2.5, 2.999999 and 3, which makes
  // 14. The time 1e-6 before 3 repeats the old position, so that the jump stays a step and does
  // not become a glide from 2.5.
  ASSERT_EQ(plan.times, want);
  EXPECT_EQ(want.size(), 14u);
  ASSERT_TRUE(plan.dynamic);
  ASSERT_EQ(plan.matrices.size(), want.size() * 3 * 12);

  // A keyframe holds a whole matrix of 3 tracks by 12 columns, 36 floats, and keyframes follow one
  // another. Here k is the keyframe and r the track's row.
  const auto matrix_row = [&](std::size_t k, std::size_t r) {
    return std::vector<float>(
        plan.matrices.begin() + static_cast<std::ptrdiff_t>(k * 36 + r * 12),
        plan.matrices.begin() + static_cast<std::ptrdiff_t>(k * 36 + r * 12 + 12));
  };
  std::vector<float> centre(12, 0.0F);
  centre[C] = 1;
  const auto still = row_of(object_routes({0, -1, 0}, 1));
  for (std::size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(matrix_row(k, 0), centre);  // the bed
    EXPECT_EQ(matrix_row(k, 2), still);
    // The share of the glide that is done, held at 0 before it and at 1 after it. At 2.25 s it is
    // 0.5, so Fly stands at x = 0.5.
    const float w = static_cast<float>(std::clamp((want[k] - 2) / 0.5, 0.0, 1.0));
    // Up to 2.5 s the position follows the glide. The last two keyframes are the pair around the
    // jump: x is still 1 just before 3 s and -1 at 3 s.
    const Position fly =
        want[k] < 2.9 ? Position{w, 1, 0} : Position{k + 1 == want.size() ? -1.0F : 1.0F, 1, 0};
    // The position is interpolated and then routed anew at each keyframe. Fading the gains between
    // the two end positions would give different rows.
    EXPECT_EQ(matrix_row(k, 1), row_of(object_routes(fly, 1)));
    // Each keyframe has six visual coordinates, three each for Fly and Still. Offset 0 is the x of
    // Fly, and offsets 3 and 4 are the x and y of Still.
    EXPECT_EQ(plan.visual.positions[k * 6], fly.x);
    EXPECT_EQ(plan.visual.positions[k * 6 + 3], 0.0F);
    EXPECT_EQ(plan.visual.positions[k * 6 + 4], -1.0F);
  }
  // For a moving object the static matrix holds the route of its first position, here straight
  // ahead.
  EXPECT_EQ(row(plan.static_matrix, 1), centre);
  EXPECT_EQ(plan.visual.times, plan.times);
  EXPECT_TRUE(plan.visual.dynamic);
  EXPECT_EQ(plan.visual.positions.size(), want.size() * 2 * 3);
  EXPECT_EQ(plan.layout.objects[0].first_duration, 2.0);
  EXPECT_EQ(plan.layout.objects[0].block_count, 3u);

  // The measurement plan is the same plan with the blocks kept.
  auto measured = parse_measurement_render_plan(path, 3);
  ASSERT_TRUE(measured && *measured);
  // This is a copy, so it survives the clearing of the blocks below.
  auto blocks = (*measured)->layout.objects[0].blocks;
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1], (AdmObjectBlock{.rtime = 2.0,
                                       .duration = 1.0,
                                       .interpolation_length = 0.5,
                                       .position = Position{1, 1, 0},
                                       .gain = std::nullopt,
                                       .jump_position = true,
                                       .cartesian = true,
                                       .position_invalid = false,
                                       .axes_set = axis_x | axis_y | axis_z}));
  EXPECT_EQ((*measured)->layout.objects[1].blocks.size(), 1u);
  // The blocks are removed so that the whole plans can be compared, which shows that keeping them
  // changes nothing else.
  for (auto& o : (*measured)->layout.objects)
    o.blocks.clear();
  EXPECT_EQ(**measured, plan);
}

// Runs the metadata of the direct routing tests through axml and back: the tags have to be read,
// turned into render metadata and applied to the static matrix.
TEST(AdmParseRenderPlan, AppliesChannelLockZonesAndDivergence) {
  auto locked = at(-0.9F, 0.9F, 0);
  locked.extra = "<channelLock>1</channelLock>";
  auto far_lock = at(-0.9F, 0.9F, 0);
  // Here the channel lock has a maximum distance of 0.1. L is 0.1414 away, so the object is panned
  // instead of locked.
  far_lock.channel_lock = 0.1F;
  test::AxmlBlock zoned;
  zoned.rtime = "00:00:00.00000";
  // The document counts azimuth positive to the left and the rings count it positive to the right,
  // so this is -15 degrees on the ring. The object lies between L and C, and its zone rules out L.
  zoned.polar = {{15.0F, 0.0F}};  // BS.2076 azimuth: 15 degrees to the left
  zoned.zones = {{.min_x = -1, .max_x = -0.5F, .min_y = -1, .max_y = 1, .min_z = 0, .max_z = 0}};
  auto divergent = at(0, 1, 0);
  divergent.divergence = {{"1", 30.0F}};
  test::AxmlBuilder doc;
  doc.object("Locked", {locked})
      .object("Far", {far_lock})
      .object("Zoned", {zoned})
      .object("Wide", {divergent});
  const test::TempDir temp;
  const auto plan = plan_ok(write_master(temp, doc, 4), 4);

  std::vector<float> left(12, 0.0F);
  left[L] = 1;
  EXPECT_EQ(row(plan.static_matrix, 0), left);
  EXPECT_EQ(row(plan.static_matrix, 1), row_of(object_routes({-0.9F, 0.9F, 0}, 1)));
  const auto z = row(plan.static_matrix, 2);
  EXPECT_EQ(z[L], 0.0F);
  EXPECT_LE(ulps(z[C], 1.0F), 1);
  // Eleven zeros leave a single sounding column, so the share of L went to C and nowhere else.
  EXPECT_EQ(std::count(z.begin(), z.end(), 0.0F), 11);
  const auto w = row(plan.static_matrix, 3);
  EXPECT_LE(ulps(w[L], static_cast<float>(half_sqrt2)), 1);
  EXPECT_LE(ulps(w[R], static_cast<float>(half_sqrt2)), 1);
  EXPECT_EQ(w[C], 0.0F);
  // Each of these carries metadata that the simple 5.1 object renders leave out.
  for (const auto& o : plan.layout.objects)
    EXPECT_TRUE(o.complex) << o.name;
  EXPECT_FALSE(plan.dynamic);
}

// Each case changes one thing in a plain block. A missing start time counts as 0 and keeps the
// object simple, but a first block that starts later does not.
TEST(AdmParseRenderPlan, MarksComplexObjects) {
  struct Case {
    const char* name;
    test::AxmlBlock block;
    bool complex;
  };
  auto late = at(0, 1, 0);
  late.rtime = "00:00:01.00000";
  auto no_rtime = at(0, 1, 0);
  no_rtime.rtime.clear();
  auto db_gain = at(0, 1, 0);
  db_gain.gain = "-6";
  db_gain.gain_unit = "dB";
  auto bad_position = at(0, 1, 0);
  bad_position.extra = "<position coordinate=\"X\">abc</position>";
  test::AxmlBlock polar;
  polar.polar = {{0.0F, 0.0F}};
  auto wide = at(0, 1, 0);
  wide.extra = "<width>10</width>";
  const Case cases[] = {
      {"plain", at(0, 1, 0), false},
      {"first block late", late, true},
      {"no rtime", no_rtime, false},
      {"dB gain", db_gain, true},
      {"unreadable position", bad_position, true},
      {"polar", polar, true},
      {"width", wide, true},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::AxmlBuilder doc;
    doc.object("O", {c.block});
    const auto plan = plan_ok(write_master(temp, doc, 1), 1);
    ASSERT_EQ(plan.layout.objects.size(), 1u);
    EXPECT_EQ(plan.layout.objects[0].complex, c.complex);
  }
}

TEST(AdmParseRenderPlan, SkipsTracksOutsideTheChannelCount) {
  test::AxmlBuilder doc;
  doc.bed("M+030").bed("M-030").object("O", {at(0, 1, 0)});
  // The builder's chna lists the beds on tracks 1 and 2 and the object on track 3, so with a count
  // of 2 the object falls outside.
  auto chna = doc.chna();
  chna.track(0, "ATU_00000001", "AT_00011001_01", "AP_00011000");  // index 0 wraps
  const test::TempDir temp;
  const auto path = write_master(temp, doc.text(), chna, 2);
  const auto plan = plan_ok(path, 2);
  EXPECT_EQ(plan.layout.beds.size(), 2u);
  EXPECT_TRUE(plan.layout.objects.empty());
  EXPECT_EQ(plan.static_matrix.size(), 24u);
  // The entry with index 0 names a real track format. A gain of exactly 1 shows that it was not
  // added to the first row.
  EXPECT_EQ(plan.static_matrix[0], 1.0F);

  // The count is the caller's: 1024 is accepted, 1025 fails before the file is opened.
  const auto wide = plan_ok(path, 1024);
  EXPECT_EQ(wide.static_matrix.size(), 1024u * 12);
  EXPECT_EQ(wide.layout.objects.size(), 1u);
  // The file does not exist, so getting the message about the count and not one about opening
  // proves the order of the two checks.
  const auto refused = parse_render_plan(temp / "missing.wav", 1025);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "ADM source channel count 1025 exceeds the supported maximum of 1024");
  // Nothing to classify within the channel count: no plan.
  const auto none = parse_render_plan(path, 0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(AdmParseRenderPlan, AddsEntriesOnOneTrack) {
  test::AxmlBuilder doc;
  doc.bed("M+030").bed("M-030");
  test::ChnaBuilder chna;
  // The first and third entries share one track format, so L receives 1.0 twice while R gets it
  // once. The layout still lists three beds, one for each entry, and the second channel's row
  // stays empty.
  chna.track(1, "ATU_00000001", "AT_00011001_01", "AP_00011000")
      .track(1, "ATU_00000002", "AT_00011002_01", "AP_00011000")
      .track(1, "ATU_00000003", "AT_00011001_01", "AP_00011000");
  const test::TempDir temp;
  const auto plan = plan_ok(write_master(temp, doc.text(), chna, 2), 2);
  std::vector<float> want(24, 0.0F);
  want[L] = 2;
  want[R] = 1;
  EXPECT_EQ(plan.static_matrix, want);
  ASSERT_EQ(plan.layout.beds.size(), 3u);
  EXPECT_EQ(plan.layout.beds[1].track_index, 1u);
}

// A document of channel formats written as given, each reached from track format AT_n through
// stream format AS_n, with optional pack formats (ID, name).
std::string raw_document(const std::vector<std::string>& channel_formats,
                         const std::vector<std::pair<std::string, std::string>>& packs = {}) {
  std::string out = "<ebuCoreMain><coreMetadata><format><audioFormatExtended>";
  for (const auto& [id, name] : packs)
    out += fmt::format(
        "<audioPackFormat audioPackFormatID=\"{}\" audioPackFormatName=\"{}\"></audioPackFormat>",
        id, name);
  for (std::size_t i = 0; i < channel_formats.size(); ++i) {
    out += channel_formats[i];
    // Reads the channel format's ID out of its own text, from behind the first ID=" up to the next
    // quote. Each string passed in must therefore carry that attribute before any other that ends
    // in ID.
    const auto id_start = channel_formats[i].find("ID=\"") + 4;
    const auto id =
        channel_formats[i].substr(id_start, channel_formats[i].find('"', id_start) - id_start);
    out += fmt::format(
        "<audioStreamFormat audioStreamFormatID=\"AS_{0}\"><audioChannelFormatIDRef>{1}"
        "</audioChannelFormatIDRef></audioStreamFormat>"
        "<audioTrackFormat audioTrackFormatID=\"AT_{0}\"><audioStreamFormatIDRef>AS_{0}"
        "</audioStreamFormatIDRef></audioTrackFormat>",
        i + 1, id);
  }
  return out + "</audioFormatExtended></format></coreMetadata></ebuCoreMain>";
}

// An explicit type decides first. Without one, a label or name that routes makes a bed and a
// position makes an object, and otherwise the pack reference decides.
TEST(AdmParseRenderPlan, ClassifiesByTypeLabelOrPackReference) {
  const std::string untyped_label =
      "<audioChannelFormat audioChannelFormatID=\"CF1\" audioChannelFormatName=\"Up\">"
      "<audioBlockFormat><speakerLabel>U+030</speakerLabel></audioBlockFormat>"
      "</audioChannelFormat>";
  const std::string untyped_position =
      "<audioChannelFormat audioChannelFormatID=\"CF2\" audioChannelFormatName=\"Moving\">"
      "<audioBlockFormat><position coordinate=\"X\">0</position></audioBlockFormat>"
      "</audioChannelFormat>";
  const std::string untyped_named =
      "<audioChannelFormat audioChannelFormatID=\"CF3\" audioChannelFormatName=\"Left\">"
      "<audioBlockFormat><speakerLabel>U+030</speakerLabel></audioBlockFormat>"
      "</audioChannelFormat>";
  const std::string long_label =
      "<audioChannelFormat audioChannelFormatID=\"CF4\" audioChannelFormatName=\"C\" "
      "typeLabel=\"00001\"></audioChannelFormat>";
  const std::string hoa =
      "<audioChannelFormat audioChannelFormatID=\"CF5\" audioChannelFormatName=\"C\" "
      "typeLabel=\"0004\"></audioChannelFormat>";
  const auto doc = raw_document({untyped_label, untyped_position, untyped_named, long_label, hoa},
                                {{"XP_9", "Atmos_Obj_9"}});
  struct Case {
    const char* name;
    std::string track_ref;
    std::string pack_ref;
    std::size_t beds;
    std::size_t objects;
    bool fails = false;
  };
  // AT_1 has a label that routes nowhere, so its result changes with the pack alone: an object
  // pack makes an object, a DirectSpeakers pack an error, and an HOA pack or an unknown one
  // nothing. AT_3 has the same label but the name Left, which is enough for a bed. AT_9 leads to
  // no track format, so its object pack does not help.
  const Case cases[] = {
      {"untyped, object pack by ID", "AT_1", "AP_00031001", 0, 1},
      {"untyped, HOA pack ID", "AT_1", "AP_00041001", 0, 0},
      {"untyped, object pack by name", "AT_1", "XP_9", 0, 1},
      {"untyped, DirectSpeakers pack ID", "AT_1", "AP_0001100", 0, 0, true},
      {"untyped, no pack code", "AT_1", "AP_0", 0, 0},
      {"untyped with a position", "AT_2", "XP_1", 0, 1},
      {"untyped, routed by name", "AT_3", "AP_00011001", 1, 0},
      {"type label of 5 bytes", "AT_4", "AP_00011001", 0, 0},
      {"HOA type label", "AT_5", "AP_00031001", 0, 0},
      {"missing track format", "AT_9", "AP_00031001", 0, 0},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ChnaBuilder chna;
    chna.track(1, "ATU_00000001", c.track_ref, c.pack_ref);
    const auto plan = parse_render_plan(write_master(temp, doc, chna, 1), 1);
    if (c.fails) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().text(),
                "Unsupported ADM DirectSpeakers channel Up (CF1); cannot determine bed routing");
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().text();
    // When nothing can be placed, the result is a success without a plan, which callers must keep
    // apart from an error.
    if (c.beds + c.objects == 0) {
      EXPECT_FALSE(plan->has_value());
      continue;
    }
    ASSERT_TRUE(plan->has_value());
    EXPECT_EQ((*plan)->layout.beds.size(), c.beds);
    EXPECT_EQ((*plan)->layout.objects.size(), c.objects);
  }

  // A typed DirectSpeakers channel that no key routes fails the whole plan.
  test::AxmlBuilder typed;
  typed.bed("M+030").bed("U+030");
  const auto failed = parse_render_plan(write_master(temp, typed, 2), 2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "Unsupported ADM DirectSpeakers channel U+030 (AC_00011002); cannot determine bed "
            "routing");
}

TEST(AdmParseRenderPlan, NamesObjectsByUidThenPackThenChannelFormat) {
  const std::string cf =
      "<audioChannelFormat audioChannelFormatID=\"AC_00031001\" audioChannelFormatName=\"Format\">"
      "<audioBlockFormat><position coordinate=\"X\">0</position></audioBlockFormat>"
      "</audioChannelFormat>";
  std::string doc = raw_document({cf}, {{"AP_00031001", "Pack"}});
  // The audioObject goes in before the first pack format and refers to ATU_00000001 only.
  doc.insert(doc.find("<audioPackFormat"),
             "<audioObject audioObjectName=\"Object\"><audioTrackUIDRef>ATU_00000001"
             "</audioTrackUIDRef></audioObject>");
  const test::TempDir temp;
  // Each pair removes one source of the name. The first UID belongs to the audioObject; the second
  // does not, so the pack names the object; the last pack is not in the document, which leaves the
  // channel format.
  const std::pair<const char*, const char*> refs[] = {{"ATU_00000001", "AP_00031001"},
                                                      {"ATU_00000002", "AP_00031001"},
                                                      {"ATU_00000002", "AP_00031002"}};
  std::vector<std::string> names;
  for (const auto& [uid, pack] : refs) {
    test::ChnaBuilder chna;
    chna.track(1, uid, "AT_1", pack);
    names.push_back(plan_ok(write_master(temp, doc, chna, 1), 1).layout.objects.at(0).name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Object", "Pack", "Format"}));
}

TEST(AdmParseRenderPlan, GivesNoPlanOrTheErrorOfWhatItReads) {
  test::AxmlBuilder doc;
  doc.object("O", {at(0, 1, 0)});
  const std::string text = doc.text();
  const test::Bytes axml(text.begin(), text.end());
  const test::TempDir temp;
  struct Case {
    const char* name;
    test::Bytes file;
    std::optional<std::string> error;  // absent: no plan
    bool error_is_prefix = false;
  };
  const auto with = [&](test::Bytes chna, test::Bytes axml_bytes) {
    return test::WaveBuilder().chunk("chna", std::move(chna)).chunk("axml", std::move(axml_bytes));
  };
  // A file that lacks either chunk or is not RIFF WAVE gives no plan and no error, since it may be
  // ordinary audio. Once both chunks are there, damage in them must be reported.
  const Case cases[] = {
      {"no chna", test::WaveBuilder().chunk("axml", axml).bytes(), std::nullopt},
      {"no axml", test::WaveBuilder().chunk("chna", doc.chna().bytes()).bytes(), std::nullopt},
      {"not WAVE",
       test::WaveBuilder("RIFX").chunk("chna", doc.chna().bytes()).chunk("axml", axml).bytes(),
       std::nullopt},
      {"short chna", with({1, 0}, axml).bytes(), "chna chunk is too small"},
      {"axml not UTF-8", with(doc.chna().bytes(), {'<', 'a', 0xFF, '>'}).bytes(),
       "ADM axml is not UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"broken XML", with(doc.chna().bytes(), {'<', 'a', '>', '<', '/', 'b', '>'}).bytes(),
       "ADM XML parse error: ", true},
      {"axml past the end",
       test::WaveBuilder()
           .chunk("chna", doc.chna().bytes())
           .chunk(test::Chunk{.id = "axml", .payload = axml, .declared_size = 1U << 30})
           .bytes(),
       "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = parse_render_plan(temp.write("f.wav", c.file), 1);
    if (!c.error) {
      ASSERT_TRUE(plan) << plan.error().text();
      EXPECT_FALSE(plan->has_value());
    } else if (c.error_is_prefix) {
      ASSERT_FALSE(plan);
      EXPECT_TRUE(plan.error().text().starts_with(*c.error)) << plan.error().text();
    } else {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().text(), *c.error);
    }
  }
  const auto missing = parse_render_plan(temp / "missing.wav", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

TEST(AdmReadRenderPlan, SaysWhyBothChunksGaveNoPlan) {
  test::AxmlBuilder doc;
  doc.bed("M+030").bed("M-030");
  const std::string hoa =
      raw_document({"<audioChannelFormat audioChannelFormatID=\"CF1\" audioChannelFormatName=\"W\" "
                    "typeLabel=\"0004\"></audioChannelFormat>"});
  const auto one_track = [](std::uint16_t index, std::string_view track_ref) {
    test::ChnaBuilder chna;
    chna.track(index, "ATU_00000001", track_ref, "AP_00011000");
    return chna;
  };
  struct Case {
    const char* name;
    std::string axml;
    test::ChnaBuilder chna;
    std::string_view reason;  // empty: a plan
  };
  // The cases go from nothing in the chunks to tracks that match but cannot be used, and each
  // stage has its own reason.
  const Case cases[] = {
      {"a plan", doc.text(), doc.chna(), ""},
      {"an empty axml", "", doc.chna(), "the axml chunk is empty"},
      {"an axml of padding", std::string("\n \0\0\0", 5), doc.chna(), "the axml chunk is empty"},
      {"no chna entries", doc.text(), test::ChnaBuilder(), "the chna chunk lists no tracks"},
      {"track formats the axml lacks", doc.text(), one_track(1, "AT_00019999_01"),
       "no chna track matches the axml"},
      {"an axml without formats", "<ebuCoreMain/>", doc.chna(), "no chna track matches the axml"},
      {"only an HOA track", hoa, one_track(1, "AT_1"),
       "no chna track is a bed channel or an object the plan can place"},
      {"tracks past the channels", doc.text(), one_track(3, "AT_00011001_01"),
       "every chna track lies past the file's 2 channels"},
  };
  const test::TempDir temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reading = read_render_plan(write_master(temp, c.axml, c.chna, 2), 2, false);
    ASSERT_TRUE(reading) << reading.error().text();
    // A plan and a reason exclude each other: the reason is empty exactly when there is a plan.
    EXPECT_EQ(reading->plan.has_value(), c.reason.empty());
    EXPECT_EQ(reading->no_plan_reason, c.reason);
  }
  // Without both chunks there is no plan and nothing to say.
  const auto plain = read_render_plan(
      test::WaveBuilder().chunk("axml", test::Bytes{'<', 'x', '/', '>'}).write(temp / "plain.wav"),
      2, false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->plan.has_value());
  EXPECT_EQ(plain->no_plan_reason, "");
}

TEST(AdmParseRenderPlan, RefusesBlocksSharedByTooManyTracks) {
  // One channel format of 1,000 blocks named by 20,000 chna entries on one track: 40 million
  // keyframes from a 1 MB file. The plan fails before any of them is made.
  std::vector<test::AxmlBlock> blocks;
  for (int i = 0; i < 1000; ++i) {
    // x alternates between 0 and 1, so neighbouring blocks differ. The start times run from 0.00
    // to 9.99 s in steps of 0.01.
    auto b = at(static_cast<float>(i % 2), 1, 0);
    b.rtime = fmt::format("00:00:{:.2f}", i / 100.0);
    blocks.push_back(b);
  }
  test::AxmlBuilder doc;
  doc.object("Shared", blocks);
  test::ChnaBuilder chna;
  for (int i = 0; i < 20'000; ++i)
    chna.track(1, test::AxmlBuilder::track_uid(1), test::AxmlBuilder::track_format_id(true, 1),
               test::AxmlBuilder::pack_format_id(true, 1));
  const test::TempDir temp;
  const auto path = write_master(temp, doc.text(), chna, 1);
  // Both kinds of plan must hit the limit, since the measurement plan would also keep the blocks
  // for each entry.
  for (const bool measurement : {false, true}) {
    SCOPED_TRACE(measurement);
    const auto plan = parse_render_plan_impl(path, 1, measurement);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().text(), "ADM automation schedule too large");
  }
}

TEST(AdmRenderPlanConformance, PlansTheReferenceMasters) {
  // Without the reference files the test is skipped rather than failed, so the suite also runs
  // where they are not installed.
  const auto dir = test::testdata_dir();
  if (dir.empty())
    GTEST_SKIP() << "reference files not found (../shared/testdata or QUELT_TESTDATA)";
  // The vendor's masters: two static objects each on a 2-channel file.
  for (int i = 0; i < 7; ++i) {
    const auto path = dir / fmt::format("adm-bwf/dolby-dbmd/sample_adm_file_{}.wav", i);
    SCOPED_TRACE(path.string());
    const auto plan = plan_ok(path, 2);
    EXPECT_TRUE(plan.layout.beds.empty());
    ASSERT_EQ(plan.layout.objects.size(), 2u);
    EXPECT_EQ(plan.layout.objects[0].name, "Atmos_Obj_1");
    EXPECT_EQ(plan.layout.objects[1].name, "Atmos_Obj_2");
    EXPECT_EQ(plan.layout.objects[1].position, (Position{1, -0.2258000374F, 1}));
    EXPECT_FALSE(plan.layout.objects[0].complex);
    EXPECT_EQ(plan.layout.objects[0].first_duration, 5.0);
    EXPECT_FALSE(plan.dynamic);
    // The routes are computed from the position values as they read back as floats, which allows
    // an exact comparison of the rows.
    EXPECT_EQ(row(plan.static_matrix, 0), row_of(object_routes({-1, 0.2257999778F, 0}, 1)));
    EXPECT_EQ(row(plan.static_matrix, 1), row_of(object_routes({1, -0.2258000374F, 1}, 1)));
    const auto measured = parse_measurement_render_plan(path, 2);
    ASSERT_TRUE(measured && *measured);
    EXPECT_EQ((*measured)->layout.objects[0].blocks.size(), 1u);
  }

  // The EBU renderer's file: its upper-layer DirectSpeakers channel U-030 on track 3 has no
  // 7.1.4 bed route, so a plan for its 4 channels fails...
  const auto ear = dir / "adm-bwf/ear/test_bwf.wav";
  const auto failed = parse_render_plan(ear, 4);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "Unsupported ADM DirectSpeakers channel unnamed (AC_00011003); cannot determine bed "
            "routing");
  // ...while its first two tracks, the objects, plan: one jumps to 30 degrees right at 0.125 s.
  const auto plan = plan_ok(ear, 2);
  // With a count of 2 the channel on track 3 is never classified, so it cannot fail the plan.
  ASSERT_EQ(plan.layout.objects.size(), 2u);
  EXPECT_TRUE(plan.layout.objects[0].complex);  // polar positions
  ASSERT_TRUE(plan.dynamic);
  // As in the built file above, a jump gets a keyframe 1e-6 s before it that repeats the old
  // position.
  EXPECT_EQ(plan.times, (std::vector<double>{0, 0.125 - 1e-6, 0.125}));
  std::vector<float> centre(12, 0.0F);
  centre[C] = 1;
  std::vector<float> right(12, 0.0F);
  right[R] = 1;
  // With 2 tracks a keyframe takes 24 floats, so offsets 0, 24 and 48 are the first object's row
  // at the three times. The last is R alone, because 30 degrees is exactly its place on the ear
  // ring.
  EXPECT_EQ(std::vector<float>(plan.matrices.begin(), plan.matrices.begin() + 12), centre);
  EXPECT_EQ(std::vector<float>(plan.matrices.begin() + 24, plan.matrices.begin() + 36), centre);
  EXPECT_EQ(std::vector<float>(plan.matrices.begin() + 48, plan.matrices.begin() + 60), right);
  EXPECT_EQ(plan.visual.times, plan.times);
  EXPECT_EQ(plan.visual.positions.size(), 3u * 2 * 3);
}

}  // namespace
}  // namespace quelt::adm
