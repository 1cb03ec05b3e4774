/*
 * Checks how an object that jumps between positions is prepared for the 5.1 loudness render and
 * then followed block by block. MotionObject::prepare turns the ADM blocks into start frames and
 * positions, or refuses the object when its blocks break the rules. Motion51 takes prepared
 * objects and a static 12-column matrix, and matrices() fills in the gains at the start and end of
 * the block that holds a given frame. It keeps a smoothed position between calls, so the tests ask
 * for blocks in rising order. Expected object rows come from loudness_object51::height_routes.
 */
#include "loudness_motion51/loudness_motion51.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "loudness_object51/loudness_object51.hpp"

namespace quelt::loudness_motion51 {
namespace {

constexpr double interpolation = 1.0 / 192.0;
constexpr double sample48 = 1.0 / 48000.0;

// Builds a block that prepare accepts, so that a refusal case below can spoil one property of it.
// The block at time 0 gets no interpolation and later ones get 1/192 s, 250 frames at 48 kHz, as
// prepare demands.
adm::AdmObjectBlock block(double rtime, double duration, adm::Position p) {
  return {.rtime = rtime,
          .duration = duration,
          .interpolation_length = rtime == 0.0 ? 0.0 : interpolation,
          .position = p,
          .gain = std::nullopt,
          .jump_position = true,
          .cartesian = true,
          .position_invalid = false,
          .axes_set = adm::axis_x | adm::axis_y | adm::axis_z};
}

// Three jumps over 0.1 s (4800 frames at 48 kHz): left front, right front, centre back.
adm::AdmObject three_jumps() {
  adm::AdmObject o;
  o.blocks = {block(0.0, 0.03, {-1, 1, 0}), block(0.03, 0.03, {1, 1, 0}),
              block(0.06, 0.04, {0, -1, 0.5F})};
  o.block_count = 3;
  // Track numbers count from 1: track 4 becomes row 3 of the matrix, and 0 is refused below.
  o.track_index = 4;
  o.position = {-1, 1, 0};
  o.gain = 1;
  return o;
}

TEST(MotionObjectPrepare, TurnsBlocksIntoJumps) {
  const auto m = MotionObject::prepare(three_jumps(), 4800, 48000);
  ASSERT_TRUE(m);
  const std::vector<MotionEvent> want = {{0, -1, 1, 0}, {1440, 1, 1, 0}, {2880, 0, -1, 0.5}};
  EXPECT_EQ(m->events, want);
  EXPECT_EQ(m->row, 3u);
  EXPECT_EQ(m->cursor, 0u);
  // The smoother starts on the first event's position, so the object does not glide in at the
  // start of the file.
  EXPECT_EQ(m->smoothed, (SmoothedPosition{-1, 1, 0}));
  EXPECT_EQ(m->gain, 1.0F);

  const auto at96 = MotionObject::prepare(three_jumps(), 9600, 96000);
  ASSERT_TRUE(at96);
  EXPECT_EQ(at96->events[1].start_frame, 2880u);
}

TEST(MotionObjectPrepare, RoundsStartFramesHalfAwayFromZero) {
  // 1/256 is exact in binary, so 48000 / 256 is a true tie at 187.5; cutting off the fraction
  // would give 187.
  adm::AdmObject o = three_jumps();
  // 1/256 s is 187.5 frames at 48 kHz.
  o.blocks = {block(0.0, 0.00390625, {-1, 1, 0}), block(0.00390625, 0.1 - 0.00390625, {1, 1, 0})};
  const auto m = MotionObject::prepare(o, 4800, 48000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->events[1].start_frame, 188u);
}

TEST(MotionObjectPrepare, ToleratesOneSampleOfSlack) {
  adm::AdmObject o = three_jumps();
  // Moving block 1 by 0.9 of a sample opens a gap after block 0 and an overlap with block 2 at
  // once, both within the slack.
  o.blocks[1].rtime = 0.03 + 0.9 * sample48;
  o.blocks[1].interpolation_length = interpolation - 0.9 * sample48;
  // The last block now ends at frame 4800.9 of a 4800-frame file.
  o.blocks[2].duration = 0.04 + 0.9 * sample48;
  EXPECT_TRUE(MotionObject::prepare(o, 4800, 48000));
}

TEST(MotionObjectPrepare, RefusesBlocksItCannotFollow) {
  using Edit = std::function<void(adm::AdmObject&)>;
  const struct {
    const char* name;
    Edit edit;
    std::uint32_t rate = 48000;
  } cases[] = {
      {"rate 44.1 kHz", [](adm::AdmObject&) {}, 44100},
      {"complex object", [](adm::AdmObject& o) { o.complex = true; }},
      {"one block", [](adm::AdmObject& o) { o.blocks.resize(1); }},
      {"object gain 0.5", [](adm::AdmObject& o) { o.gain = 0.5F; }},
      {"no rtime", [](adm::AdmObject& o) { o.blocks[1].rtime.reset(); }},
      {"no duration", [](adm::AdmObject& o) { o.blocks[2].duration.reset(); }},
      {"no interpolation length",
       [](adm::AdmObject& o) { o.blocks[0].interpolation_length.reset(); }},
      {"no position", [](adm::AdmObject& o) { o.blocks[1].position.reset(); }},
      {"polar block", [](adm::AdmObject& o) { o.blocks[1].cartesian = false; }},
      {"no y value", [](adm::AdmObject& o) { o.blocks[1].axes_set = adm::axis_x | adm::axis_z; }},
      {"invalid position", [](adm::AdmObject& o) { o.blocks[2].position_invalid = true; }},
      {"no jump position", [](adm::AdmObject& o) { o.blocks[0].jump_position = false; }},
      {"block gain differs", [](adm::AdmObject& o) { o.blocks[1].gain = 0.0F; }},
      {"rtime not a number",
       [](adm::AdmObject& o) { o.blocks[1].rtime = std::numeric_limits<double>::quiet_NaN(); }},
      {"zero duration", [](adm::AdmObject& o) { o.blocks[0].duration = 0.0; }},
      {"position below the floor", [](adm::AdmObject& o) { o.blocks[2].position->z = -0.5F; }},
      {"first block starts late", [](adm::AdmObject& o) { o.blocks[0].rtime = 2 * sample48; }},
      {"first block interpolates",
       [](adm::AdmObject& o) { o.blocks[0].interpolation_length = interpolation; }},
      {"later block without interpolation",
       [](adm::AdmObject& o) { o.blocks[2].interpolation_length = 0.0; }},
      {"gap of two samples", [](adm::AdmObject& o) { o.blocks[1].rtime = 0.03 + 2 * sample48; }},
      {"overlap of two samples",
       [](adm::AdmObject& o) { o.blocks[1].rtime = 0.03 - 2 * sample48; }},
      {"ends two samples early",
       [](adm::AdmObject& o) { o.blocks[2].duration = 0.04 - 2 * sample48; }},
      {"ends two samples late",
       [](adm::AdmObject& o) { o.blocks[2].duration = 0.04 + 2 * sample48; }},
      {"two blocks on one frame",
       [](adm::AdmObject& o) {
         // 1 µs is 0.048 of a frame, so blocks 0 and 1 both round to frame 0. Block 1's duration
         // is set so that it still ends at 0.06 s, which leaves the shared frame as the reason to
         // refuse.
         o.blocks[0].duration = 1e-6;
         o.blocks[1].rtime = 1e-6;
         o.blocks[1].duration = 0.06 - 1e-6;
       }},
      {"track index 0", [](adm::AdmObject& o) { o.track_index = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    adm::AdmObject o = three_jumps();
    c.edit(o);
    EXPECT_FALSE(MotionObject::prepare(o, 4800 * (c.rate / 48000), c.rate));
  }
}

TEST(MotionObjectPrepare, RefusesABlockStartingAtTheEndOfTheFile) {
  // The block ends at frame 2880.5, within one sample of the file's end, so the refusal rests on
  // its start at frame 2880 and not on its length.
  adm::AdmObject o = three_jumps();
  // The file holds 2880 frames, so the last block starts on the frame after the end.
  o.blocks[2].duration = sample48 / 2;
  EXPECT_FALSE(MotionObject::prepare(o, 2880, 48000));
}

// Source channel 3 carries the object, channel 0 a left bed channel.
std::vector<float> matrix_51() {
  // One row of 12 output columns per source channel: the gain of channel r into column c lies at r
  // * 12 + c.
  std::vector<float> m(5 * 12, 0.0F);
  m[0] = 1.0F;
  m[3 * 12 + 0] = 1.0F;  // the object's first position: left front
  return m;
}

std::vector<float> row(const std::vector<float>& m, std::size_t r) {
  return {m.begin() + static_cast<std::ptrdiff_t>(r * 12),
          m.begin() + static_cast<std::ptrdiff_t>(r * 12 + 12)};
}

std::vector<float> routes_row(double x, double y, double z) {
  std::vector<float> r(12, 0.0F);
  // The trims of −3 and −6 dB must match those given to Motion51::create in the tests that compare
  // with this row.
  const auto routes = loudness_object51::height_routes(static_cast<float>(x), static_cast<float>(y),
                                                       static_cast<float>(z), 1, -3, -6);
  EXPECT_TRUE(routes);
  for (const auto& route : *routes)
    r[route.column] = route.gain;
  return r;
}

TEST(Motion51Create, NeedsAnObjectAndARenderRate) {
  const auto object = *MotionObject::prepare(three_jumps(), 4800, 48000);
  EXPECT_FALSE(Motion51::create({}, matrix_51(), 48000, 0, 0));
  EXPECT_FALSE(Motion51::create({object}, matrix_51(), 44100, 0, 0));
  // A matrix of three rows ends at row 2, but the object sits in row 3.
  EXPECT_FALSE(Motion51::create({object}, std::vector<float>(3 * 12), 48000, 0, 0));
  const auto m48 = Motion51::create({object}, matrix_51(), 48000, 0, 0);
  ASSERT_TRUE(m48);
  // 512 frames at 48 kHz and 1024 at 96 kHz last the same 10.67 ms, so the smoother takes the same
  // step at both rates.
  EXPECT_EQ(m48->block_length(), 512u);
  const auto m96 = Motion51::create({object}, matrix_51(), 96000, 0, 0);
  ASSERT_TRUE(m96);
  EXPECT_EQ(m96->block_length(), 1024u);
}

TEST(Motion51Matrices, FollowsTheJumpsThroughA25msSmoother) {
  auto motion = Motion51::create({*MotionObject::prepare(three_jumps(), 4800, 48000)}, matrix_51(),
                                 48000, -3, -6);
  ASSERT_TRUE(motion);
  // exp(−512 / 1200): a block of 512 frames against a time constant of 1200 frames.
  const double e = 0.6526810763306461;
  std::vector<float> start(5 * 12);
  std::vector<float> end(5 * 12);

  // Block 0: from the 5.1 matrix to the first position, where the object already is.
  motion->matrices(0, start, end);
  EXPECT_EQ(start, matrix_51());
  EXPECT_EQ(row(end, 3), routes_row(-1, 1, 0));
  EXPECT_EQ(row(end, 0), row(matrix_51(), 0));

  // Block 2 (frames 1024 to 1535) holds the jump at frame 1440: the smoother moves off left.
  motion->matrices(700, start, end);  // block 1: still left
  const std::vector<float> block1_end = end;
  motion->matrices(1024, start, end);
  EXPECT_EQ(start, block1_end);
  // Each step is target + (previous − target) · e. From −1 towards 1 that gives 1 − 2 · 0.65268 =
  // −0.30536; the step counts for the whole block although the jump falls 416 frames into it.
  const double x2 = 1 + (-1 - 1) * e;
  EXPECT_DOUBLE_EQ(motion->objects()[0].smoothed.x, x2);
  EXPECT_EQ(row(end, 3), routes_row(x2, 1, 0));

  // Positions inside the same block change nothing.
  const std::vector<float> block2_end = end;
  // Frame 1535 is the last of block 2. A second step here would move x on to 0.148.
  motion->matrices(1535, start, end);
  EXPECT_EQ(end, block2_end);
  EXPECT_DOUBLE_EQ(motion->objects()[0].smoothed.x, x2);

  // Block 3 closes in again by the same factor.
  motion->matrices(1536, start, end);
  EXPECT_EQ(start, block2_end);
  const double x3 = 1 + (x2 - 1) * e;
  EXPECT_DOUBLE_EQ(motion->objects()[0].smoothed.x, x3);
  EXPECT_EQ(row(end, 3), routes_row(x3, 1, 0));
  EXPECT_EQ(row(end, 0), row(matrix_51(), 0));

  // Block 5 (frames 2560 to 3071) reaches the third event, at frame 2880: y and z move too.
  motion->matrices(2048, start, end);
  motion->matrices(2560, start, end);
  const auto& p = motion->objects()[0].smoothed;
  EXPECT_EQ(motion->objects()[0].cursor, 2u);
  const double x4 = 1 + (x3 - 1) * e;
  EXPECT_DOUBLE_EQ(p.x, 0 + (x4 - 0) * e);
  EXPECT_DOUBLE_EQ(p.y, -1 + (1 - -1) * e);
  EXPECT_DOUBLE_EQ(p.z, 0.5 + (0 - 0.5) * e);
  EXPECT_EQ(row(end, 3), routes_row(p.x, p.y, p.z));
}

TEST(Motion51Matrices, SmoothsOverBlocksOf1024FramesAt96kHz) {
  auto motion = Motion51::create({*MotionObject::prepare(three_jumps(), 9600, 96000)}, matrix_51(),
                                 96000, -3, -6);
  ASSERT_TRUE(motion);
  std::vector<float> start(5 * 12);
  std::vector<float> end(5 * 12);
  // The jump at frame 2880 lies in block 2 (frames 2048 to 3071).
  motion->matrices(1024, start, end);
  EXPECT_EQ(motion->objects()[0].smoothed.x, -1.0);
  motion->matrices(2048, start, end);
  // 1024 frames against 2400, which is 25 ms at 96 kHz, give the same factor as 512 against 1200.
  EXPECT_DOUBLE_EQ(motion->objects()[0].smoothed.x, 1 + (-1 - 1) * 0.6526810763306461);
}

}  // namespace
}  // namespace quelt::loudness_motion51
