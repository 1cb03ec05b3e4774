/*
 * Pins how blocks of object automation become a schedule of gain matrices, one stage at a time and
 * then end to end. Blocks turn into timed keyframes, the keyframes of several objects merge into
 * breakpoint times, intervals in which an object moves get extra steps, and build_schedule stores
 * matrices and positions for the times it keeps. Expected times are computed with the same
 * floating-point operations as the schedule and compared exactly, so a change in rounding or in
 * the order of operations fails here.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "adm/adm.hpp"

namespace quelt::adm {
namespace {

// Column of a 12-wide matrix row that takes the whole gain of an object at `front`; the expected
// matrices below rely on that.
constexpr unsigned C = 2;
constexpr Position front{0, 1, 0};
constexpr Position front_right{1, 1, 0};

AdmBlock block(std::optional<double> rtime, std::optional<Position> position,
               std::optional<double> duration = std::nullopt) {
  AdmBlock b;
  b.rtime = rtime;
  b.position = position;
  b.duration = duration;
  return b;
}

AdmBlock jump(double rtime, Position position, std::optional<double> interpolation_length) {
  AdmBlock b = block(rtime, position);
  b.jump_position = true;
  b.interpolation_length = interpolation_length;
  return b;
}

std::vector<double> times_of(const std::vector<ObjectKeyframe>& keyframes) {
  std::vector<double> out;
  for (const auto& k : keyframes)
    out.push_back(k.time);
  return out;
}

// a, a + s, a + s + s, … below b - 1e-9: the sub-steps as the schedule accumulates them.
std::vector<double> steps(double a, double b, double s) {
  std::vector<double> out;
  // Repeated addition, not a + k * s, reproduces the schedule's rounding, which the exact
  // comparisons need. The margin of 1e-9 drops a step that lands on the end: steps(2, 3, 0.05)
  // gives 19 values, 2.05 to 2.95, and no twentieth near 3.
  for (double v = a + s; v < b - 1e-9; v += s)
    out.push_back(v);
  return out;
}

Schedule schedule_ok(const std::vector<ScheduleBed>& beds,
                     const std::vector<ScheduleObject>& objects, std::uint32_t channels) {
  auto s = build_schedule(beds, objects, channels);
  // The ASSERT macros cannot be used in a function that returns a value, so an error is recorded
  // with its text and the test goes on with an empty schedule.
  if (!s) {
    ADD_FAILURE() << s.error().text();
    return {};
  }
  return std::move(*s);
}

// Spreads routes over one matrix row. Gains of routes that share a column add up, columns without
// a route stay 0, and a column must be below 12.
std::vector<float> row_of(const RouteList& routes) {
  std::vector<float> out(12, 0.0F);
  for (const auto& r : routes)
    out[r.column] += r.gain;
  return out;
}

// After the first block, a block adds two keyframes: the previous target where its move starts and
// its own target where the move ends. For a block at 2 s lasting 1 s these lie at 2 and 3 s, for
// an instant jump at 2 - 1e-6 and 2 s. Two keyframes at one time form a step, so their order
// matters.
TEST(AdmObjectKeyframes, GlidesJumpsAndHolds) {
  const Position a{-1, 1, 0};
  const Position b{1, 0, 0.5F};
  struct Case {
    const char* name;
    std::vector<AdmBlock> blocks;
    std::vector<double> times;
    std::vector<Position> positions;
  };
  // In the last row the block at 1 s is to reach b at 6 s, but the block at 2 s starts from b, the
  // previous target, not from the place reached by then. Its two keyframes sort between those at 1
  // and 6 s, so the object steps from b to front and then heads for b again.
  const Case cases[] = {
      {"no blocks: the object's own place", {}, {0}, {front}},
      {"one block, its own times unused", {block(5, a, 3)}, {0}, {a}},
      {"a glide over the duration", {block(0, a), block(2, b, 1)}, {0, 2, 3}, {a, a, b}},
      {"no duration: a step", {block(0, a), block(2, b)}, {0, 2, 2}, {a, a, b}},
      {"an instant jump", {block(0, a), jump(2, b, std::nullopt)}, {0, 2 - 1e-6, 2}, {a, a, b}},
      {"a jump of length 0", {block(0, a), jump(2, b, 0.0)}, {0, 2 - 1e-6, 2}, {a, a, b}},
      {"a jump with an interpolation length",
       {block(0, a), jump(2, b, 0.5)},
       {0, 2, 2.5},
       {a, a, b}},
      {"a jump at the start is not prepared before 0",
       {block(0, a), jump(0.0000005, b, std::nullopt)},
       {0, 0, 0.0000005},
       {a, a, b}},
      {"sorted by rtime, none counting as 0",
       {block(3, b), block(std::nullopt, a), block(1, front)},
       {0, 1, 1, 3, 3},
       {a, a, front, front, b}},
      {"no position holds the previous one",
       {block(0, std::nullopt), block(1, a), block(2, std::nullopt, 1)},
       {0, 1, 1, 2, 3},
       {front, front, a, a, a}},
      {"a later block that starts earlier glides past it",
       {block(0, a), block(1, b, 5), block(2, front)},
       {0, 1, 2, 2, 6},
       {a, a, b, front, b}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto keyframes =
        object_keyframes({.track_index = 1, .blocks = c.blocks, .position = front, .gain = 1});
    EXPECT_EQ(times_of(keyframes), c.times);
    std::vector<Position> positions;
    for (const auto& k : keyframes)
      positions.push_back(k.position);
    EXPECT_EQ(positions, c.positions);
  }
}

// Gain glides from the old value to the new one, while a block's flags apply from the start of its
// move. The second block runs from 1 to 2 s, so its lock is on at 1 s, where the gain is still
// 0.5.
TEST(AdmObjectKeyframes, CarriesGainAndMetaOfEachBlock) {
  AdmBlock first = block(0, std::nullopt);
  AdmBlock second = block(1, std::nullopt, 1);
  second.gain = 0.25F;
  second.channel_lock = true;
  const std::vector<AdmBlock> blocks = {first, second};
  const auto keyframes =
      object_keyframes({.track_index = 1, .blocks = blocks, .position = front, .gain = 0.5F});
  ASSERT_EQ(keyframes.size(), 3u);
  EXPECT_EQ(keyframes[0].gain, 0.5F);  // the object's gain
  EXPECT_FALSE(keyframes[0].meta.channel_lock);
  // Both keyframes of a block carry its meta; the old one keeps the previous gain.
  EXPECT_EQ(keyframes[1].gain, 0.5F);
  EXPECT_TRUE(keyframes[1].meta.channel_lock);
  EXPECT_EQ(keyframes[2].gain, 0.25F);
  EXPECT_TRUE(keyframes[2].meta.channel_lock);
  // Without blocks: the default meta.
  const auto none =
      object_keyframes({.track_index = 1, .blocks = {}, .position = front_right, .gain = 0.5F});
  EXPECT_EQ(none, (std::vector<ObjectKeyframe>{
                      {.meta = {}, .time = 0, .position = front_right, .gain = 0.5F}}));
}

TEST(AdmBreakpointTimes, MergesWithinANanosecond) {
  const auto at = [](std::vector<double> times) {
    std::vector<ObjectKeyframe> out;
    for (const double t : times)
      out.push_back({.meta = {}, .time = t, .position = front, .gain = 1});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<ObjectKeyframe>> keyframes;
    std::vector<double> times;
  };
  // No keyframes at all still yield a breakpoint at 0, but no 0 is added to a list that starts
  // later, as the row starting at 1.0 shows. Of two times that merge, the earlier stays.
  const Case cases[] = {
      {"nothing", {}, {0}},
      {"two objects half a nanosecond apart", {at({0, 1.0}), at({0, 1.0000000005})}, {0, 1.0}},
      {"two nanoseconds apart", {at({0, 1.0}), at({0, 1.000000002})}, {0, 1.0, 1.000000002}},
      // Just over 1e-9 apart survives the first walk but not "more than 1e-9 after".
      {"exactly 1e-9 after", {at({1.0, 1.0 + 1e-9})}, {1.0}},
      {"sorted across objects", {at({0, 3}), at({0, 1, 2})}, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(breakpoint_times(c.keyframes), c.times);
  }
}

// Outside the keyframes the nearest end state holds. Between two, position and gain are blended as
// a + (b - a) * w. At 1.5 s, between 1 and 3 s, w is 0.25, which gives the position (0.25, 0.75,
// 0.125) and the gain 0.875.
TEST(AdmEvaluateKeyframes, InterpolatesInF32WithTheEarlierMeta) {
  ObjectKeyframe k0{.meta = {}, .time = 1, .position = {0, 1, 0}, .gain = 1};
  ObjectKeyframe k1 = k0;
  k1.time = 3;
  k1.position = {1, 0, 0.5F};
  k1.gain = 0.5F;
  k1.meta.channel_lock = true;
  const std::vector<ObjectKeyframe> keyframes = {k0, k1};
  const auto at = [&](double t) { return evaluate_keyframes(keyframes, t); };
  EXPECT_EQ(at(0), (ObjectState{k0.meta, k0.position, k0.gain}));
  EXPECT_EQ(at(1), (ObjectState{k0.meta, k0.position, k0.gain}));
  EXPECT_EQ(at(3), (ObjectState{k1.meta, k1.position, k1.gain}));
  EXPECT_EQ(at(9), (ObjectState{k1.meta, k1.position, k1.gain}));
  const auto mid = at(1.5);
  const auto w = static_cast<float>(0.5 / 2);
  EXPECT_EQ(mid.position, (Position{0 + (1 - 0) * w, 1 + (0 - 1) * w, 0 + (0.5F - 0) * w}));
  EXPECT_EQ(mid.gain, 1 + (0.5F - 1) * w);
  EXPECT_FALSE(mid.meta.channel_lock);
  // The weight is taken as f32 after the division in f64.
  const float w3 = static_cast<float>((1.1 - 1) / 2);
  EXPECT_EQ(at(1.1).position.x, w3);

  // Keyframes that share a time: just before it, the glide toward the first of them.
  ObjectKeyframe k2 = k1;
  k2.position = {-1, 0, 0};
  const std::vector<ObjectKeyframe> shared = {k0, k1, k2};
  // At the shared time the last keyframe wins, which turns the pair into a step. At 2 s the weight
  // is 0.5 and the target is k1, so k2 has no influence yet.
  EXPECT_EQ(evaluate_keyframes(shared, 3).position, k2.position);
  EXPECT_EQ(evaluate_keyframes(shared, 2).position, (Position{0.5F, 0.5F, 0.25F}));
  EXPECT_EQ(evaluate_keyframes({}, 1), (ObjectState{{}, {0, 1, 0}, 1}));
}

TEST(AdmSubdividePass, InsertsAccumulatedStepsWhereObjectsMove) {
  const std::vector<double> times = {0, 1, 1.2, 2};
  // One flag per gap between neighbouring times. The gap from 1 to 1.2 does not move and gets
  // nothing, and the steps start afresh at 1.2 instead of continuing the grid from 0, hence 1.5
  // and 1.8.
  const std::vector<bool> moving = {true, false, true};
  std::vector<double> want = {0};
  const auto s = steps(0, 1, 0.3);
  want.insert(want.end(), s.begin(), s.end());
  want.insert(want.end(), {1, 1.2});
  const auto t = steps(1.2, 2, 0.3);
  want.insert(want.end(), t.begin(), t.end());
  want.push_back(2);
  EXPECT_EQ(subdivide_pass(times, moving, 0.3), want);
  EXPECT_EQ(want.size(), 9u);  // 0 .3 .6 .9 1 1.2 1.5 1.8 2

  // No step that is not positive, normal and finite, and none as wide as the interval.
  for (const double step : {0.0, -0.3, std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), 1.0, 5.0}) {
    SCOPED_TRACE(step);
    // A zero or negative step would never reach the end of the interval, a NaN compares false with
    // everything, and 1.0 would land on the end at once.
    EXPECT_EQ(subdivide_pass(std::vector<double>{0, 1}, {true}, step), (std::vector<double>{0, 1}));
  }
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(subdivide_pass(std::vector<double>{0, inf}, {true}, 0.5),
            (std::vector<double>{0, inf}));
  EXPECT_TRUE(subdivide_pass({}, {}, 0.5).empty());
}

TEST(AdmSubdividePass, StopsInsertingAt320000Times) {
  const auto out =
      subdivide_pass(std::vector<double>{0, 1000, 1001, 2000}, {true, false, true}, 0.001);
  // The first interval alone asks for about a million steps. The time 0 and 319,999 inserted ones
  // fill the 320,000 places, so output index 319,999 is step index 319,998. The moving interval
  // from 1001 gets nothing.
  ASSERT_EQ(out.size(), 320'000u + 3);
  EXPECT_EQ(out[319'999], steps(0, 1000, 0.001)[319'998]);
  // The input times are all kept.
  EXPECT_EQ(std::vector<double>(out.end() - 3, out.end()), (std::vector<double>{1000, 1001, 2000}));
}

TEST(AdmMovingIntervals, ComparesEachObjectsPlaceAtBothEnds) {
  const std::vector<std::vector<ObjectKeyframe>> keyframes = {
      {{.meta = {}, .time = 0, .position = front, .gain = 1}},
      {{.meta = {}, .time = 1, .position = front, .gain = 1},
       {.meta = {}, .time = 2, .position = {0, 1, 0.000002F}, .gain = 0}},
      {{.meta = {}, .time = 3, .position = front, .gain = 1},
       {.meta = {}, .time = 4, .position = {0.0000005F, 1, 0}, .gain = 1}},
  };
  // Six times give five flags, and one moving object is enough to set a flag. A shift of 0.000002
  // between 1 and 2 s counts as motion, one of 0.0000005 between 3 and 4 s does not.
  EXPECT_EQ(moving_intervals(std::vector<double>{0, 1, 2, 3, 4, 5}, keyframes),
            (std::vector<bool>{false, true, false, false, false}));
}

TEST(AdmBuildSchedule, RefinesAGlideAndKeepsItsStart) {
  // Blocks at 0 s (A) and at 2 s with a duration of 1 s (B).
  const std::vector<AdmBlock> blocks = {block(0, front), block(2, front_right, 1)};
  const auto s = schedule_ok({}, {{.track_index = 1, .blocks = blocks}}, 1);
  // The object rests until 2 s, so that interval gets no steps, while the glide gets 19 of them
  // 0.05 s apart: 22 times in total.
  std::vector<double> want = {0, 2};
  const auto inserted = steps(2, 3, 0.05);
  EXPECT_EQ(inserted.size(), 19u);
  want.insert(want.end(), inserted.begin(), inserted.end());
  want.push_back(3);
  // 2 is kept: its matrix equals that at 0 but not that at 2.05.
  EXPECT_EQ(s.times, want);
  ASSERT_TRUE(s.dynamic);
  ASSERT_EQ(s.matrices.size(), want.size() * 12);
  std::vector<float> centre(12, 0.0F);
  centre[C] = 1;
  EXPECT_EQ(std::vector<float>(s.matrices.begin(), s.matrices.begin() + 12), centre);
  EXPECT_EQ(std::vector<float>(s.matrices.begin() + 12, s.matrices.begin() + 24), centre);
  EXPECT_EQ(std::vector<float>(s.matrices.end() - 12, s.matrices.end()),
            row_of(object_routes(front_right, 1)));
  ASSERT_EQ(s.positions.size(), want.size() * 3);
  // Positions hold x, y and z per object and time, so 3 * 5 is x at the sixth time, 2.2 s, one
  // fifth of the way through the glide.
  EXPECT_EQ(s.positions[3 * 5], static_cast<float>((want[5] - 2) / 1));  // x glides 0 to 1
}

// The instant jump crosses a whole unit within 1e-6 s, an interval narrower than the 0.05 s step,
// so nothing fits inside. With an interpolation length of 0.5 s the same jump is a glide and gets
// nine steps, 2.05 to 2.45.
TEST(AdmBuildSchedule, InsertsNoStepsIntoAnInstantJump) {
  const std::vector<AdmBlock> blocks = {block(0, front), jump(2, front_right, std::nullopt)};
  const auto s = schedule_ok({}, {{.track_index = 1, .blocks = blocks}}, 1);
  EXPECT_EQ(s.times, (std::vector<double>{0, 2 - 1e-6, 2}));

  const std::vector<AdmBlock> glide = {block(0, front), jump(2, front_right, 0.5)};
  const auto g = schedule_ok({}, {{.track_index = 1, .blocks = glide}}, 1);
  std::vector<double> want = {0, 2};
  const auto inserted = steps(2, 2.5, 0.05);
  want.insert(want.end(), inserted.begin(), inserted.end());
  want.push_back(2.5);
  EXPECT_EQ(g.times, want);
}

TEST(AdmBuildSchedule, DropsBreakpointsThatChangeNothing) {
  // Both places pan to C alone: every inner breakpoint equals its neighbours.
  const std::vector<AdmBlock> same = {block(0, front), block(1, Position{0, 0.5F, 0}, 1)};
  // Redundancy is judged by the gain matrices alone. The object rests until 1 s and then moves
  // along y, yet its positions are stored for 0 and 2 s only, because the inner times go while the
  // first and last stay.
  const auto s = schedule_ok({}, {{.track_index = 1, .blocks = same}}, 1);
  EXPECT_EQ(s.times, (std::vector<double>{0, 2}));
  EXPECT_TRUE(s.dynamic);
  EXPECT_EQ(s.positions, (std::vector<float>{0, 1, 0, 0, 0.5F, 0}));

  // Two blocks at one place: two equal matrices, both kept, and the plan is dynamic.
  const std::vector<AdmBlock> still = {block(0, front), block(1, front)};
  const auto t = schedule_ok({}, {{.track_index = 1, .blocks = still}}, 1);
  EXPECT_EQ(t.times, (std::vector<double>{0, 1}));
  EXPECT_TRUE(t.dynamic);

  // A NaN in a matrix never equals anything: its breakpoints stay.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<AdmBlock> broken = {block(0, Position{nan, 1, 0}),
                                        block(0, Position{nan, 0.5F, 0}, 0.1)};
  const auto u = schedule_ok({}, {{.track_index = 1, .blocks = broken}}, 1);
  // With a real x the same move along y would shrink to its two ends, as in the first case.
  EXPECT_EQ(u.times.size(), 3u);  // 0, 0.05, 0.1
}

// With one breakpoint there is nothing to switch between, so `times` stays empty. Positions are
// still filled: from the single block, whose rtime and duration are unused, or from the object's
// own place when it has no blocks.
TEST(AdmBuildSchedule, IsStaticWithOneBreakpoint) {
  const std::vector<ScheduleBed> beds = {{.track_index = 1, .routes = {{C, 1}}}};
  const auto bed_only = schedule_ok(beds, {}, 1);
  EXPECT_FALSE(bed_only.dynamic);
  EXPECT_TRUE(bed_only.times.empty());
  EXPECT_TRUE(bed_only.matrices.empty());
  EXPECT_TRUE(bed_only.positions.empty());

  const std::vector<AdmBlock> one = {block(4, front_right, 2)};
  const auto single = schedule_ok(beds, {{.track_index = 2, .blocks = one}}, 2);
  EXPECT_FALSE(single.dynamic);
  EXPECT_TRUE(single.times.empty());
  EXPECT_EQ(single.positions, (std::vector<float>{1, 1, 0}));
  const auto none = schedule_ok(beds, {{.track_index = 2, .blocks = {}, .position = {0, 0, 1}}}, 2);
  EXPECT_EQ(none.positions, (std::vector<float>{0, 0, 1}));
}

TEST(AdmBuildSchedule, AddsBedsAndObjectsIntoTheirRows) {
  // track_index counts from 1 and picks the matrix row, so with two channels the tracks 0, 3 and 9
  // add nothing to the matrices. The third object still takes its share of the positions: 2 times,
  // 3 objects, 3 coordinates.
  const std::vector<ScheduleBed> beds = {{.track_index = 1, .routes = {{C, 1}}},
                                         {.track_index = 0, .routes = {{C, 1}}},
                                         {.track_index = 9, .routes = {{C, 1}}}};
  const std::vector<AdmBlock> blocks = {block(0, front), block(1, front, 1)};
  const std::vector<ScheduleObject> objects = {{.track_index = 1, .blocks = blocks},
                                               {.track_index = 2, .blocks = blocks, .gain = 0.5F},
                                               {.track_index = 3, .blocks = blocks}};
  const auto s = schedule_ok(beds, objects, 2);
  ASSERT_EQ(s.times, (std::vector<double>{0, 2}));
  std::vector<float> want(24, 0.0F);
  want[C] = 2;  // the bed and the first object
  want[12 + C] = 0.5F;
  EXPECT_EQ(std::vector<float>(s.matrices.begin(), s.matrices.begin() + 24), want);
  EXPECT_EQ(std::vector<float>(s.matrices.begin() + 24, s.matrices.end()), want);
  EXPECT_EQ(s.positions.size(), 2u * 3 * 3);
}

// One object that holds still through `holds` block times 1 ms apart and then glides for 100 s:
// `holds` + 3 breakpoint times, only the glide moving.
std::vector<AdmBlock> holds_then_glide(int holds) {
  std::vector<AdmBlock> blocks = {block(0, front)};
  for (int k = 1; k <= holds; ++k)
    blocks.push_back(block(k * 0.001, front));
  // A product, not a running sum, so the start of the glide equals the test's own (c.holds + 1) *
  // 0.001 to the last bit.
  blocks.push_back(block((holds + 1) * 0.001, front_right, 100));
  return blocks;
}

TEST(AdmBuildSchedule, CoarsensTheStepToFitTheBudget) {
  // Constant motion for 2,400 s: 48,000 sub-steps at 0.05 s are too many, so the step grows by
  // the overshoot times 1.2 and the second attempt fits.
  const std::vector<AdmBlock> blocks = {block(0, Position{-1, 1, 0}),
                                        block(0, Position{1, 1, 0}, 2400)};
  const auto s = schedule_ok({}, {{.track_index = 1, .blocks = blocks}}, 1);
  const std::size_t first_count = steps(0, 2400, 0.05).size() + 2;
  EXPECT_GT(first_count, 40'000u);
  // first_count is about 48,001, some 1.2 times the budget, so the step becomes about 0.05 * 1.2 *
  // 1.2 = 0.072 s and the second attempt needs about 33,330 times.
  const double step = 0.05 * (static_cast<double>(first_count) / 40000 * 1.2);
  std::vector<double> want = {0};
  const auto inserted = steps(0, 2400, step);
  want.insert(want.end(), inserted.begin(), inserted.end());
  want.push_back(2400);
  EXPECT_LE(want.size(), 40'000u);
  EXPECT_EQ(s.times, want);

  struct Case {
    int holds;
    bool refined;
  };
  // 39,000 times fit on the fourth attempt; 39,999 fail eight attempts; 40,000 are never refined.
  for (const auto& c : {Case{38'997, true}, Case{39'996, false}, Case{39'997, false}}) {
    SCOPED_TRACE(c.holds);
    const auto held = holds_then_glide(c.holds);
    // The holds use up budget although they are dropped later. With 39,000 times taken, the growth
    // above repeats through about 0.0615, 0.075 and 0.0907 to 0.109 s, where 916 sub-steps bring
    // the total to 39,916. With 39,999 taken there is room for a single sub-step, which would need
    // a step of about 50 s, far more than eight growths reach, so the glide stays unrefined.
    const auto h = schedule_ok({}, {{.track_index = 1, .blocks = held}}, 1);
    const double glide = (c.holds + 1) * 0.001;
    if (c.refined) {
      // 916 sub-steps at the fourth step, about 0.109 s; the holds are dropped as redundant.
      EXPECT_EQ(h.times.size(), 3u + 916);
      EXPECT_EQ(h.times[1], glide);
    } else {
      EXPECT_EQ(h.times, (std::vector<double>{0, glide, glide + 100}));
    }
  }
}

TEST(AdmBuildSchedule, RefusesWhatWouldPassTheMemoryBound) {
  // 3 kept frames of 4 channels and 1 object: 3 × (48 + 3) floats, 612 bytes.
  const std::vector<AdmBlock> blocks = {block(0, front), jump(1, front_right, std::nullopt)};
  const std::vector<ScheduleObject> objects = {{.track_index = 1, .blocks = blocks}};
  // The bound is in bytes and inclusive. The middle frame counts because it equals the first but
  // not the last, so it is not redundant.
  const auto fits = build_schedule({}, objects, 4, 612);
  ASSERT_TRUE(fits) << fits.error().text();
  EXPECT_EQ(fits->times.size(), 3u);
  const auto over = build_schedule({}, objects, 4, 611);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "ADM automation schedule too large");

  // The keyframes are counted before any is made: three here.
  const auto keyframes = build_schedule({}, objects, 0, 3 * (sizeof(ObjectKeyframe) + 8) - 1);
  ASSERT_FALSE(keyframes);
  EXPECT_EQ(keyframes.error().text(), "ADM automation schedule too large");
}

}  // namespace
}  // namespace quelt::adm
