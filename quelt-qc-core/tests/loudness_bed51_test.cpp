/*
 * Checks the plan that turns a master's source channels into a 5.1 render: one row of 12 column
 * gains per channel, with moving objects handed to a separate motion plan. The in-memory tests
 * build Dolby metadata, a render plan and a WAV description from small helpers and pass them to
 * prepare_with. The last three tests write a real WAV, parse its plan and call prepare, which
 * depends on the metadata chunk in the file. An empty result refuses the whole master, while
 * silent_channels lists single channels left unrouted. Tracks count from 1 but rows and channel
 * lists count from 0, so track 7 is row 6. Gains are compared for exact equality, so even
 * reordered float arithmetic can fail a test.
 */
#include "loudness_bed51/loudness_bed51.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adm/render_plan.hpp"
#include "loudness_object51/loudness_object51.hpp"
#include "support/axml.hpp"
#include "support/dbmd.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"
#include "wav/wav.hpp"

namespace quelt::loudness_bed51 {
namespace {

using dbmd::DownmixMode;

constexpr float side = 0.70710677F;  // the float nearest to 1/√2

// Surround gains of the snapped trims, worked through the bed's cubic by hand.
constexpr float s_minus_1_5 = 0.841947F;
constexpr float s_minus_3 = 0.707947F;
// The cubic only approximates decibels: 10^(−12/20) is 0.2511886, not 0.25117707. Swapping these
// constants for the exact formula would break the equality checks below.
constexpr float s_minus_12 = 0.25117707F;

// Normalising lowercases the label and drops spaces, hyphens and underscores, but keeps a
// "roomcentric" prefix and trailing digits. The lookup therefore has to accept the prefixed forms
// itself, and "LFE 1" normalises to "lfe1" yet has no role.
TEST(BedRole, NormalisesTheLabelBeforeLookingItUp) {
  EXPECT_EQ(normalise_bed_name("Room Centric_Left-Top Surround"), "roomcentriclefttopsurround");
  EXPECT_EQ(normalise_bed_name("LFE 1"), "lfe1");
  const struct {
    const char* label;
    std::optional<BedRole> role;
  } cases[] = {
      {"L", BedRole::left},
      {"Left", BedRole::left},
      {"RoomCentricLeft", BedRole::left},
      {"R", BedRole::right},
      {"room_centric-right", BedRole::right},
      {"C", BedRole::centre},
      {"Center", BedRole::centre},
      {"LFE", BedRole::lfe},
      {"Room Centric LFE", BedRole::lfe},
      {"Left Surround", BedRole::left_surround},
      {"RoomCentricRightSurround", BedRole::right_surround},
      {"Lss", BedRole::left_side_surround},
      {"Right Side Surround", BedRole::right_side_surround},
      {"LRS", BedRole::left_rear_surround},
      {"Right_Rear_Surround", BedRole::right_rear_surround},
      {"Lts", BedRole::left_top_surround},
      {"RoomCentricRightTopSurround", BedRole::right_top_surround},
      {"Ls", std::nullopt},
      {"Centre", std::nullopt},
      {"LFE1", std::nullopt},
      {"M+030", std::nullopt},
      {"Ltf", std::nullopt},
      {"", std::nullopt},
  };
  // The labels that must give nullopt matter as much as the matches: "Ls" stands in later tests as
  // the bed name with no role, so giving it one would change what those tests check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(bed_role(c.label), c.role);
  }
}

struct Bed {
  std::string label;
  adm::Position position;
};

// Each position is the exact place the plan demands for that label, so changing one here makes
// every master built from the list fail to qualify. List order sets the track order, and with it
// the matrix row: "Left Surround" is fifth, so it sits on track 5 and row 4.
const std::vector<Bed> bed_512 = {{"Left", {-1, 1, 0}},           {"Right", {1, 1, 0}},
                                  {"Center", {0, 1, 0}},          {"LFE", {-1, 1, -1}},
                                  {"Left Surround", {-1, -1, 0}}, {"Right Surround", {1, -1, 0}}};
// Rows 4 and 5 are the side surrounds, 6 and 7 the rears, 8 and 9 the tops. The tests address
// these rows by number.
const std::vector<Bed> bed_712 = {{"L", {-1, 1, 0}},    {"R", {1, 1, 0}},    {"C", {0, 1, 0}},
                                  {"LFE", {-1, 1, -1}}, {"Lss", {-1, 0, 0}}, {"Rss", {1, 0, 0}},
                                  {"Lrs", {-1, -1, 0}}, {"Rrs", {1, -1, 0}}, {"Lts", {-1, 0, 1}},
                                  {"Rts", {1, 0, 1}}};
// Copied from bed_512, which has to be defined earlier in this file: namespace-scope objects are
// initialised in order of definition, and copying from a vector not yet built would be undefined.
const std::vector<Bed> bed_51 = {bed_512.begin(), bed_512.end()};

// A measurement plan of `channels` sources: the beds on tracks 1, 2, … and the objects on the
// tracks they name. The plan's own matrices are placeholders the 5.1 plan must replace.
adm::AdmRenderPlan plan_of(std::uint32_t channels, const std::vector<Bed>& beds,
                           std::vector<adm::AdmObject> objects = {}) {
  adm::AdmRenderPlan plan;
  plan.source_channels = channels;
  for (std::size_t i = 0; i < beds.size(); ++i) {
    // Tracks are 1-based, so the bed at index i takes track i + 1. Objects passed alongside must
    // name tracks above beds.size() unless a collision is what the test wants.
    plan.layout.beds.push_back({.label = beds[i].label,
                                .position = beds[i].position,
                                .gain = std::nullopt,
                                .block_count = 1,
                                .track_index = static_cast<std::uint32_t>(i + 1),
                                .unsupported_gain = false});
  }
  plan.layout.objects = std::move(objects);
  plan.static_matrix.assign(std::size_t{channels} * 12, 0.5F);
  plan.times = {0.0, 1.0};
  // Two key times of 12 columns per channel make 24 values per channel. The schedule is filled in
  // and marked dynamic so that a plan which failed to clear it would show up.
  plan.matrices.assign(std::size_t{channels} * 24, 0.25F);
  plan.dynamic = true;
  return plan;
}

// A point that stays at (x, y, z) for the whole file of `secs` seconds.
adm::AdmObject static_object(std::uint32_t track, adm::Position p, double secs = 1.0) {
  adm::AdmObject o;
  // The duration has to match the length of the file to within one sample, or the object is
  // skipped. The default of 1 s fits wav_of, which describes one second of audio.
  o.first_duration = secs;
  o.name = "point";
  o.blocks = {adm::AdmObjectBlock{.rtime = 0.0,
                                  .duration = secs,
                                  .interpolation_length = std::nullopt,
                                  .position = p,
                                  .gain = std::nullopt,
                                  .jump_position = false,
                                  .cartesian = true,
                                  .position_invalid = false,
                                  .axes_set = 7}};
  o.block_count = 1;
  o.track_index = track;
  // The position is held twice, in the block and on the object. A test that edits one of them
  // leaves the other as it was.
  o.position = p;
  return o;
}

adm::AdmObjectBlock jump(double rtime, double duration, adm::Position p) {
  // The first block starts with no ramp, and a later one ramps over 1/192 s, which is 250 samples
  // at 48 kHz. A moving object with another ramp length, such as 0.01 s, is not rendered.
  return {.rtime = rtime,
          .duration = duration,
          .interpolation_length = rtime == 0.0 ? 0.0 : 1.0 / 192.0,
          .position = p,
          .gain = std::nullopt,
          .jump_position = true,
          .cartesian = true,
          .position_invalid = false,
          .axes_set = 7};
}

// A point that jumps from the left front to the back at 0.5 s of a 1 s file.
adm::AdmObject moving_object(std::uint32_t track) {
  adm::AdmObject o = static_object(track, {-1, 1, 0});
  // Built on a static object, so the fields that describe a single block must be rewritten
  // together: the first duration becomes 0.5 s, and block_count must agree with the two entries in
  // blocks.
  o.first_duration = 0.5;
  o.blocks = {jump(0.0, 0.5, {-1, 1, 0}), jump(0.5, 0.5, {0.5F, -1, 0.25F})};
  o.block_count = 2;
  return o;
}

// Complete Dolby metadata for a 5.1 render: the given downmix mode with bed distribution 2, no
// trim bypassed, and manual 5.1 trims.
dbmd::DbmdInfo metadata(std::uint32_t channels, DownmixMode mode = DownmixMode::direct,
                        float surround_db = 0, float height_db = 0) {
  dbmd::DbmdInfo d;
  d.atmos_downmix = dbmd::AtmosDownmix{.mode = mode, .bed_distribution = 2};
  d.measurement_metadata_valid = true;
  // One flag per channel of the file, all zero. The length must equal the channel count, as a list
  // one entry short refuses the master.
  d.trim_bypass = std::vector<std::uint8_t>(channels, 0);
  dbmd::AtmosTrims trims;
  dbmd::LayoutTrim automatic;
  automatic.mode = dbmd::TrimMode::automatic;
  // Record 1 holds the 5.1 trims and the other eight stay automatic. Code that read the wrong
  // record would find no manual trims there.
  trims.blocks.assign(9, automatic);
  trims.blocks[1] = {.layout = "5.1 and 2.0 downmix",
                     .mode = dbmd::TrimMode::manual,
                     .center_db = 0,
                     .surround_db = surround_db,
                     .height_db = height_db,
                     .overhead_balance = 0,
                     .listener_balance = 0};
  d.atmos_trims = trims;
  return d;
}

// One second of 24-bit PCM.
wav::WavInfo wav_of(std::uint32_t channels, std::uint32_t rate = 48000) {
  // 24 bits are 3 bytes a sample, so rate × channels × 3 is exactly one second: 48000 × 6 × 3 =
  // 864000 bytes for a 5.1 file. The object checks compare durations with this length.
  return {.data_size = std::uint64_t{rate} * channels * 3,
          .sample_rate = rate,
          .channels = static_cast<std::uint16_t>(channels),
          .bits_per_sample = 24};
}

using Row = std::array<float, 12>;
// The matrix is row-major with 12 columns, so row r starts at element r × 12. The caller must keep
// r below the source channel count, since nothing here checks it.
Row row(const Bed51Plan& p, std::size_t r) {
  Row out{};
  std::copy_n(p.plan.static_matrix.begin() + static_cast<std::ptrdiff_t>(r * 12), 12, out.begin());
  return out;
}
// Columns not named stay 0, so comparing with a whole Row also proves that nothing leaked into
// another output. Columns 0 to 5 are left, right, centre, LFE, left surround and right surround.
Row routes(std::initializer_list<std::pair<unsigned, float>> gains) {
  Row out{};
  for (const auto& [column, gain] : gains)
    out.at(column) = gain;
  return out;
}

// Both trims are 0 dB, so the bare routing shows. Side and top surrounds are split between the
// front and the surround of their own side at 1/√2 each, which keeps the power at 0.5 + 0.5 = 1,
// while the rears go to the surrounds at unity.
TEST(Bed51Prepare, FoldsA712BedInDirectMode) {
  const auto p = prepare_with(metadata(10), plan_of(10, bed_712), wav_of(10));
  ASSERT_TRUE(p);
  const Row want[] = {
      routes({{0, 1}}),
      routes({{1, 1}}),
      routes({{2, 1}}),
      routes({{3, 1}}),
      routes({{0, side}, {4, side}}),
      routes({{1, side}, {5, side}}),
      routes({{4, 1}}),
      routes({{5, 1}}),
      routes({{0, side}, {4, side}}),
      routes({{1, side}, {5, side}}),
  };
  for (std::size_t r = 0; r < 10; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(row(*p, r), want[r]);
  }
  EXPECT_FALSE(p->fold_down);
  EXPECT_FALSE(p->pro_logic);
  EXPECT_TRUE(p->silent_channels.empty());
  EXPECT_TRUE(p->object_channels.empty());
  EXPECT_FALSE(p->motion);
}

// Direct mode puts part of each surround into the front of its side. The three fold-down modes
// keep it out of the fronts, and Pro Logic also sends a smaller share to the opposite surround.
// Front left and LFE are checked in every mode to show that the trim leaves them at unity.
TEST(Bed51Prepare, RoutesTheSurroundsByDownmixMode) {
  const struct {
    const char* name;
    DownmixMode mode;
    Row left_surround;
    Row right_surround;
    bool fold_down;
    bool pro_logic;
  } cases[] = {
      {"direct", DownmixMode::direct, routes({{0, 0.35439348F}, {4, 0.8555816F}}),
       routes({{1, 0.35439348F}, {5, 0.8555816F}}), false, false},
      {"lo-ro", DownmixMode::lo_ro, routes({{4, 1.0023762F}}), routes({{5, 1.0023762F}}), true,
       false},
      {"direct-room-balance", DownmixMode::direct_room_balance, routes({{4, 1.0023762F}}),
       routes({{5, 1.0023762F}}), true, false},
      {"pro-logic-i-ix", DownmixMode::pro_logic_i_ix, routes({{4, 0.9352297F}, {5, 0.25059405F}}),
       routes({{5, 0.9352297F}, {4, 0.25059405F}}), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A surround trim of −3 dB: s = 0.707947, so lo-ro gives 1.4158915 × s and so on.
    const auto p = prepare_with(metadata(6, c.mode, -3), plan_of(6, bed_51), wav_of(6));
    ASSERT_TRUE(p);
    EXPECT_EQ(row(*p, 0), routes({{0, 1}}));
    EXPECT_EQ(row(*p, 3), routes({{3, 1}}));
    EXPECT_EQ(row(*p, 4), c.left_surround);
    EXPECT_EQ(row(*p, 5), c.right_surround);
    EXPECT_EQ(p->fold_down, c.fold_down);
    EXPECT_EQ(p->pro_logic, c.pro_logic);
  }
  // With the trim at 0 dB, s is 1 and the bare lo-ro gain appears; times 0.707947 it gives the
  // 1.0023762 in the table above.
  const auto unity = prepare_with(metadata(6, DownmixMode::lo_ro), plan_of(6, bed_51), wav_of(6));
  ASSERT_TRUE(unity);
  EXPECT_EQ(row(*unity, 4), routes({{4, 1.4158915F}}));
}

// The trim moves to a step before it becomes a gain. −2.25 dB lies exactly between −1.5 and −3 and
// goes to −1.5, −11.5 goes to −12, and a positive value counts as 0 dB, so +3 still gives a gain
// of 1.
TEST(Bed51Prepare, SnapsTheSurroundTrim) {
  const struct {
    float surround_db;
    float s;
  } cases[] = {{3, 1},
               {0, 1},
               {-2, s_minus_1_5},
               {-2.25F, s_minus_1_5},
               {-3, s_minus_3},
               {-11.5F, s_minus_12},
               {-12, s_minus_12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.surround_db);
    const auto p = prepare_with(metadata(10, DownmixMode::direct, c.surround_db),
                                plan_of(10, bed_712), wav_of(10));
    ASSERT_TRUE(p);
    EXPECT_EQ(row(*p, 6), routes({{4, c.s}}));  // the rear surround carries s itself
    EXPECT_EQ(row(*p, 4), routes({{0, side * c.s}, {4, side * c.s}}));
    EXPECT_EQ(row(*p, 8), routes({{0, side}, {4, side}}));  // the height trim is 0 dB
  }
}

// The object sits at the ceiling, z = 1, where a height trim would be most likely to show. Its row
// must be the same for +6 dB and 0 dB, while the top bed rises by the full 6 dB.
TEST(Bed51Prepare, RaisesTheTopBedsButNotTheObjectsByAPositiveHeightTrim) {
  const auto plan = plan_of(11, bed_712, {static_object(11, {0.3F, 0.2F, 1})});
  const auto raised = prepare_with(metadata(11, DownmixMode::direct, 0, 6), plan, wav_of(11));
  const auto flat = prepare_with(metadata(11, DownmixMode::direct, 0, 0), plan, wav_of(11));
  ASSERT_TRUE(raised && flat);
  // h = 10^(6/20) = 1.9952623; 0.70710677 × h = 1.4108634.
  EXPECT_EQ(row(*raised, 8), routes({{0, 1.4108634F}, {4, 1.4108634F}}));
  EXPECT_EQ(row(*raised, 10), row(*flat, 10));
  EXPECT_EQ(row(*raised, 10),
            routes({{1, 0.36362267F}, {2, 0.722688F}, {4, 0.30838257F}, {5, 0.50040066F}}));
}

TEST(Bed51Prepare, RoutesStaticObjectsThroughThePanner) {
  adm::AdmObject silent = static_object(9, {0.5F, 0.5F, 0});
  // Gain 0 is a rendered object with an all-zero row, so channel 8 is listed in object_channels
  // and not in silent_channels. A gain of 0.5, in contrast, makes the plan skip the object.
  silent.gain = 0;
  const auto p = prepare_with(
      metadata(9),
      plan_of(9, bed_51, {static_object(7, {0, 1, 0}), static_object(8, {-1, 1, 0}), silent}),
      wav_of(9));
  ASSERT_TRUE(p);
  EXPECT_EQ(row(*p, 6), routes({{2, 1}}));
  EXPECT_EQ(row(*p, 7)[0], 1.0F);
  EXPECT_EQ(row(*p, 7)[1], 0.0F);
  EXPECT_EQ(row(*p, 8), Row{});
  EXPECT_EQ(p->object_channels, (std::vector<std::uint64_t>{6, 7, 8}));
  EXPECT_TRUE(p->silent_channels.empty());
  EXPECT_FALSE(p->motion);
}

// A skipped object does not refuse the master: its row stays zero and its channel is reported as
// silent. The good object on track 8 is there to show that its neighbour is still rendered.
TEST(Bed51Prepare, SkipsObjectsItCannotRenderAndKeepsTheirChannelsSilent) {
  using Edit = std::function<void(adm::AdmObject&)>;
  const struct {
    const char* name;
    Edit edit;
  } cases[] = {
      {"complex", [](adm::AdmObject& o) { o.complex = true; }},
      {"gain 0.5", [](adm::AdmObject& o) { o.gain = 0.5F; }},
      {"no block", [](adm::AdmObject& o) { o.block_count = 0; }},
      {"no duration", [](adm::AdmObject& o) { o.first_duration.reset(); }},
      {"shorter than the file by two samples",
       [](adm::AdmObject& o) { o.first_duration = 1.0 - 2.0 / 48000; }},
      {"position above the ceiling", [](adm::AdmObject& o) { o.position.z = 1.5F; }},
      {"moving with a wrong interpolation length",
       [](adm::AdmObject& o) {
         // Replaces the whole object, so the track has to be given again. The ramp of 0.01 s
         // instead of 1/192 s is then the one thing that differs from a moving object the plan
         // accepts.
         o = moving_object(7);
         o.blocks[1].interpolation_length = 0.01;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    adm::AdmObject o = static_object(7, {0, 0, 0});
    c.edit(o);
    const auto p =
        prepare_with(metadata(8), plan_of(8, bed_51, {o, static_object(8, {0, 0, 0})}), wav_of(8));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->silent_channels, (std::vector<std::uint64_t>{6}));
    EXPECT_EQ(p->object_channels, (std::vector<std::uint64_t>{7}));
    EXPECT_EQ(row(*p, 6), Row{});
    EXPECT_FALSE(p->motion);
  }
  // Within one sample of the file's length still counts as the whole file.
  adm::AdmObject close = static_object(7, {0, 1, 0}, 1.0 - 0.9 / 48000);
  // 0.9 of a sample short is accepted, while the two-sample case in the table is skipped; together
  // they bracket the tolerance.
  const auto p = prepare_with(metadata(7), plan_of(7, bed_51, {close}), wav_of(7));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->object_channels, (std::vector<std::uint64_t>{6}));
}

// Track 7 carries neither a bed nor an object, so its channel 6 must be reported as silent. The
// static object stays out of the motion plan, which therefore holds one object, on row 8.
TEST(Bed51Prepare, HandsMovingObjectsToTheMotionPlan) {
  const auto p =
      prepare_with(metadata(9, DownmixMode::direct, -3, -6),
                   plan_of(9, bed_51, {static_object(8, {0, -1, 0}), moving_object(9)}), wav_of(9));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->object_channels, (std::vector<std::uint64_t>{7, 8}));
  EXPECT_EQ(p->silent_channels, (std::vector<std::uint64_t>{6}));
  ASSERT_TRUE(p->motion);
  ASSERT_EQ(p->motion->objects().size(), 1u);
  EXPECT_EQ(p->motion->objects()[0].row, 8u);
  // The second block starts at 0.5 s, and 0.5 × 48000 = 24000.
  EXPECT_EQ(p->motion->objects()[0].events[1].start_frame, 24000u);
  EXPECT_EQ(p->motion->block_length(), 512u);
  // The moving object starts at its first position, in the 5.1 matrix and in the motion plan.
  EXPECT_EQ(row(*p, 8)[0], 1.0F);
  std::vector<float> start(9 * 12);
  std::vector<float> end(9 * 12);
  auto motion = *p->motion;
  // Working on a copy leaves the plan inside p as prepared. The first block covers frames 0 to
  // 511, far ahead of the jump at frame 24000, so its start and end matrices must both equal the
  // static one.
  motion.matrices(0, start, end);
  EXPECT_EQ(start, p->plan.static_matrix);
  EXPECT_EQ(end, p->plan.static_matrix);
}

// The input carries a schedule and placeholder gains. The result keeps the layout and channel
// count but must come out with no times, no timed matrices and dynamic off.
TEST(Bed51Prepare, CopiesThePlanWithoutItsSchedule) {
  const auto plan = plan_of(7, bed_51, {static_object(7, {0, 1, 0})});
  const auto p = prepare_with(metadata(7), plan, wav_of(7));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->plan.layout, plan.layout);
  EXPECT_EQ(p->plan.source_channels, 7u);
  EXPECT_EQ(p->plan.static_matrix.size(), 7u * 12);
  EXPECT_TRUE(p->plan.times.empty());
  EXPECT_TRUE(p->plan.matrices.empty());
  EXPECT_FALSE(p->plan.dynamic);
}

// The same unknown label, "Ls", has two outcomes by sample rate: at 96 kHz its channel stays
// silent and the rest is planned, at 48 kHz the whole master is refused.
TEST(Bed51Prepare, LeavesAnUnknownBedChannelUnroutedAt96kHzOnly) {
  std::vector<Bed> beds = bed_51;
  beds.push_back({"Ls", {-1, 0, 0}});
  const auto at96 = prepare_with(metadata(7), plan_of(7, beds), wav_of(7, 96000));
  ASSERT_TRUE(at96);
  EXPECT_EQ(at96->silent_channels, (std::vector<std::uint64_t>{6}));
  EXPECT_EQ(row(*at96, 6), Row{});
  EXPECT_FALSE(prepare_with(metadata(7), plan_of(7, beds), wav_of(7, 48000)));
}

// All three coordinates are off by 5e-7 at once, so the tolerance holds for each axis. The table
// below refuses an offset of 2e-6.
TEST(Bed51Prepare, AcceptsABedPositionWithinAMillionth) {
  std::vector<Bed> beds = bed_51;
  beds[0].position = {-1.0F + 5e-7F, 1.0F - 5e-7F, 5e-7F};
  EXPECT_TRUE(prepare_with(metadata(6), plan_of(6, beds), wav_of(6)));
}

// Each unmet condition on its own, starting from a master that qualifies: a 5.1 bed on tracks 1
// to 6 and a static object on track 7, direct mode, 48 kHz.
TEST(Bed51Prepare, DisqualifiesTheMaster) {
  struct Master {
    dbmd::DbmdInfo dbmd = metadata(7);
    adm::AdmRenderPlan plan = plan_of(7, bed_51, {static_object(7, {0, 0, 0})});
    wav::WavInfo wav = wav_of(7);
  };
  using Edit = std::function<void(Master&)>;
  const auto trims = [](Master& m) -> dbmd::LayoutTrim& { return m.dbmd.atmos_trims->blocks[1]; };
  // Builds an edit that swaps in a six-channel master without objects, as the fold-down modes
  // accept nothing beyond a plain 5.1 bed. The mode and beds are captured by value because the
  // returned edit runs after this call has ended.
  const auto fold = [](DownmixMode mode, std::vector<Bed> beds) {
    return [mode, beds](Master& m) {
      m.dbmd = metadata(6, mode);
      m.plan = plan_of(6, beds);
      m.wav = wav_of(6);
    };
  };
  auto with_side_surround = bed_51;
  // The label and position agree with each other, so what the case tests is the side surround
  // itself and not a misplaced bed.
  with_side_surround[4] = {"Lss", {-1, 0, 0}};
  auto left_twice = bed_51;
  // The second left channel takes the centre's place on track 3, so the role is repeated while the
  // track is not. Two beds on one track is a separate case.
  left_twice[2] = {"L", {-1, 1, 0}};
  const float nan = std::numeric_limits<float>::quiet_NaN();

  const struct {
    const char* name;
    Edit edit;
  } cases[] = {
      {"44.1 kHz", [](Master& m) { m.wav = wav_of(7, 44100); }},
      {"no downmix record", [](Master& m) { m.dbmd.atmos_downmix.reset(); }},
      {"bed distribution 1", [](Master& m) { m.dbmd.atmos_downmix->bed_distribution = 1; }},
      {"metadata not valid for measurement",
       [](Master& m) { m.dbmd.measurement_metadata_valid = false; }},
      {"lo-ro with an object", [](Master& m) { m.dbmd.atmos_downmix->mode = DownmixMode::lo_ro; }},
      {"lo-ro with a 7.1.2 bed",
       [](Master& m) {
         m.dbmd = metadata(10, DownmixMode::lo_ro);
         m.plan = plan_of(10, bed_712);
         m.wav = wav_of(10);
       }},
      {"lo-ro on a sixth channel without a bed",
       [&](Master& m) {
         fold(DownmixMode::lo_ro, bed_51)(m);
         m.plan.layout.beds.pop_back();
       }},
      {"pro logic with a side surround", fold(DownmixMode::pro_logic_i_ix, with_side_surround)},
      {"direct-room-balance with the left channel twice",
       fold(DownmixMode::direct_room_balance, left_twice)},
      {"no trim bypass", [](Master& m) { m.dbmd.trim_bypass.reset(); }},
      {"trim bypass one short", [](Master& m) { m.dbmd.trim_bypass->pop_back(); }},
      {"trim bypassed on a channel", [](Master& m) { m.dbmd.trim_bypass->at(3) = 1; }},
      {"no trims", [](Master& m) { m.dbmd.atmos_trims.reset(); }},
      {"one trim record", [](Master& m) { m.dbmd.atmos_trims->blocks.resize(1); }},
      {"automatic 5.1 trims",
       [&](Master& m) {
         // Clearing the record first drops the manual values too, so the case is a truly automatic
         // record and not a manual one with its mode switched.
         trims(m) = {};
         trims(m).mode = dbmd::TrimMode::automatic;
       }},
      {"overhead balance 1", [&](Master& m) { trims(m).overhead_balance = 1; }},
      {"listener balance -1", [&](Master& m) { trims(m).listener_balance = -1; }},
      {"no overhead balance", [&](Master& m) { trims(m).overhead_balance.reset(); }},
      {"centre -13 dB", [&](Master& m) { trims(m).center_db = -13; }},
      {"surround +7 dB", [&](Master& m) { trims(m).surround_db = 7; }},
      {"height not a number", [&](Master& m) { trims(m).height_db = nan; }},
      {"no surround trim", [&](Master& m) { trims(m).surround_db.reset(); }},
      {"neither beds nor objects",
       [](Master& m) {
         m.plan.layout.beds.clear();
         m.plan.layout.objects.clear();
       }},
      {"bed gain the plan cannot apply",
       [](Master& m) { m.plan.layout.beds[1].unsupported_gain = true; }},
      {"bed with two blocks", [](Master& m) { m.plan.layout.beds[1].block_count = 2; }},
      {"bed gain 0.5", [](Master& m) { m.plan.layout.beds[1].gain = 0.5F; }},
      {"unknown bed name at 48 kHz", [](Master& m) { m.plan.layout.beds[4].label = "Ls"; }},
      {"bed position off by 2e-6",
       [](Master& m) { m.plan.layout.beds[2].position->y = 1.0F + 2e-6F; }},
      {"bed position at another role's place",
       [](Master& m) {
         // This is the place of the left side surround, while the label still says Left Surround.
         // A position that is valid for some role is not enough; it must be the one for the bed's
         // own role.
         m.plan.layout.beds[4].position = adm::Position{-1, 0, 0};
       }},
      {"bed without a position", [](Master& m) { m.plan.layout.beds[0].position.reset(); }},
      {"bed position not finite", [=](Master& m) { m.plan.layout.beds[0].position->z = nan; }},
      {"bed on track 0", [](Master& m) { m.plan.layout.beds[0].track_index = 0; }},
      {"bed past the last track", [](Master& m) { m.plan.layout.beds[0].track_index = 8; }},
      {"two beds on one track", [](Master& m) { m.plan.layout.beds[1].track_index = 1; }},
      {"two objects on one track",
       [](Master& m) {
         m.plan.layout.objects.push_back(static_object(7, {0, 1, 0}));
       }},
      {"object on a bed's track", [](Master& m) { m.plan.layout.objects[0].track_index = 3; }},
      {"object on track 0", [](Master& m) { m.plan.layout.objects[0].track_index = 0; }},
      {"object past the last track", [](Master& m) { m.plan.layout.objects[0].track_index = 8; }},
  };
  {
    SCOPED_TRACE("the unchanged master");
    // The control: if the untouched master were refused, every case below would pass without
    // testing its condition.
    const Master m;
    ASSERT_TRUE(prepare_with(m.dbmd, m.plan, m.wav));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh master for each case keeps one edit from carrying over into the next.
    Master m;
    c.edit(m);
    EXPECT_FALSE(prepare_with(m.dbmd, m.plan, m.wav));
  }
}

// Files: an ADM BWF master written with its chunks, its plan parsed as the measurement reads it.

std::array<float, 3> xyz(const adm::Position& p) {
  return {p.x, p.y, p.z};
}

// The downmix byte picks the mode: the tests below get direct routing from 0x80 and Pro Logic from
// 0x80 | 2. The bypass list must match the channel count of the file that will hold the chunk, or
// prepare refuses it.
std::vector<std::uint8_t> dbmd_chunk(std::uint8_t downmix, std::size_t channels,
                                     const test::TrimRecord& trims_51) {
  test::Segment10 s10;
  s10.trims[1] = trims_51;
  s10.bypass.assign(channels, 0);
  s10.binaural.assign(channels, 4);
  return test::DbmdBuilder()
      .segment(7, test::dbmd_segment7(0x14, 24))
      .segment(9, test::dbmd_segment9(2, downmix))
      .segment(10, test::dbmd_segment10(s10))
      .end()
      .bytes();
}

test::AxmlBlock object_block(std::string rtime, std::string duration, std::array<float, 3> p,
                             std::optional<double> jump_position = std::nullopt) {
  test::AxmlBlock b;
  b.rtime = std::move(rtime);
  b.duration = std::move(duration);
  b.position = p;
  b.jump_position = jump_position;
  return b;
}

// A 5.1.2 bed, a static object at the centre of the room and an object that jumps once, 0.5 s.
struct MasterFile {
  std::filesystem::path path;
  wav::WavInfo wav;
  adm::AdmRenderPlan plan;
};

// Beds take tracks 1 to 8 and the two objects tracks 9 and 10, which gives the ten channels
// declared below. Adding a bed or object means changing that count as well.
MasterFile write_master(const test::TempDir& temp, std::uint32_t rate,
                        std::optional<std::vector<std::uint8_t>> dbmd) {
  test::AxmlBuilder doc;
  for (const auto& b : bed_51)
    doc.bed(b.label, xyz(b.position));
  doc.bed("Lts", std::array<float, 3>{-1, 0, 1}).bed("Rts", std::array<float, 3>{1, 0, 1});
  doc.object("Static", {object_block("00:00:00.00000", "00:00:00.50000", {0, 0, 0})});
  doc.object("Moving",
             {object_block("00:00:00.00000", "00:00:00.25000", {-1, 1, 0}, 0.0),
              object_block("00:00:00.25000", "00:00:00.25000", {1, -1, 0.5F}, 1.0 / 192)});
  constexpr std::uint16_t channels = 10;
  const std::string axml = doc.text();
  test::WaveBuilder w;
  w.fmt(test::fmt_plain(1, channels, rate, 24))
      .chunk("chna", doc.chna().bytes())
      .chunk("axml", test::Bytes(axml.begin(), axml.end()));
  // Without metadata the chunk is left out altogether, which is how a test gets a master that
  // prepare must refuse.
  if (dbmd) w.chunk("dbmd", *dbmd);
  // Half a second of silence: rate / 2 frames of 3 bytes per channel. It has to match the 0.5 s
  // the object blocks add up to, or the static object would be skipped as shorter than the file.
  w.data(test::Bytes(std::size_t{rate} / 2 * channels * 3, 0));
  MasterFile m;
  m.path = w.write(temp / "master.wav");
  auto info = wav::open(m.path);
  EXPECT_TRUE(info) << info.error().text();
  m.wav = *info;
  auto plan = adm::parse_measurement_render_plan(m.path, m.wav.channels);
  // The parse has two layers, an outcome and a plan that may be absent, so both are tested and two
  // dereferences reach the plan.
  EXPECT_TRUE(plan && *plan);
  m.plan = **plan;
  return m;
}

TEST(Bed51Prepare, PlansA48kHzMasterFromItsDolbyMetadata) {
  const test::TempDir temp;
  const test::TrimRecord trims{.mode = 0, .center_db = -3, .surround_db = -2.25F, .height_db = -6};
  const auto m = write_master(temp, 48000, dbmd_chunk(0x80, 10, trims));
  const auto p = prepare(m.path, m.wav, m.plan);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->fold_down);
  // The −2.25 dB surround trim snaps to −1.5 dB here too, now read from the file. The two leading
  // factors are the direct-mode gains of a 5.1 surround before any trim.
  EXPECT_EQ(row(*p, 4), routes({{0, 0.50059325F * s_minus_1_5}, {4, 1.208539F * s_minus_1_5}}));
  // h = 10^(−6/20) = 0.5011872; 0.70710677 × h = 0.35439286.
  EXPECT_EQ(row(*p, 6), routes({{0, 0.35439286F}, {4, 0.35439286F}}));
  // The static object's expected row comes from the object panner itself, given the trims as
  // stored in the file, so this checks that prepare passes them through and not the panner's own
  // figures.
  const auto centre = loudness_object51::height_routes(0, 0, 0, 1, -2.25F, -6);
  ASSERT_TRUE(centre);
  Row want{};
  for (const auto& r : *centre)
    want.at(r.column) = r.gain;
  EXPECT_EQ(row(*p, 8), want);
  EXPECT_EQ(p->object_channels, (std::vector<std::uint64_t>{8, 9}));
  EXPECT_TRUE(p->silent_channels.empty());
  ASSERT_TRUE(p->motion);
  // The jump is at 0.25 s, and 0.25 × 48000 = 12000.
  EXPECT_EQ(p->motion->objects()[0].events[1].start_frame, 12000u);
}

TEST(Bed51Prepare, PlansA96kHzFoldDownMaster) {
  const test::TempDir temp;
  const test::TrimRecord trims{.mode = 0, .center_db = 0, .surround_db = -3, .height_db = 0};
  // The top beds and the objects are what disqualify this master; the plain 5.1 file built next
  // carries the same mode and trims and is accepted.
  const auto m = write_master(temp, 96000, dbmd_chunk(0x80 | 2, 10, trims));
  // Pro Logic takes nothing but a plain 5.1 bed.
  EXPECT_FALSE(prepare(m.path, m.wav, m.plan));

  test::AxmlBuilder doc;
  for (const auto& b : bed_51)
    doc.bed(b.label, xyz(b.position));
  const std::string axml = doc.text();
  test::WaveBuilder w;
  w.fmt(test::fmt_plain(1, 6, 96000, 24))
      .chunk("chna", doc.chna().bytes())
      .chunk("axml", test::Bytes(axml.begin(), axml.end()))
      .chunk("dbmd", dbmd_chunk(0x80 | 2, 6, trims))
      .data(test::Bytes(96000 * 6 * 3, 0));
  const auto path = w.write(temp / "bed51.wav");
  const auto info = wav::open(path);
  ASSERT_TRUE(info);
  const auto plan = adm::parse_measurement_render_plan(path, info->channels);
  ASSERT_TRUE(plan && *plan);
  const auto p = prepare(path, *info, **plan);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->fold_down);
  EXPECT_TRUE(p->pro_logic);
  // The right surround keeps the larger gain on its own side, column 5, and sends the smaller one
  // to the left. Both include the −3 dB trim: 0.707947 times the untrimmed gain.
  EXPECT_EQ(row(*p, 5), routes({{5, 0.9352297F}, {4, 0.25059405F}}));
  EXPECT_FALSE(p->motion);
}

TEST(Bed51Prepare, NeedsReadableDolbyMetadata) {
  const test::TempDir temp;
  const auto without = write_master(temp, 48000, std::nullopt);
  EXPECT_FALSE(prepare(without.path, without.wav, without.plan));

  // Segment 9 with a broken checksum: no downmix record.
  const test::TrimRecord trims{.mode = 0};
  test::Segment10 s10;
  s10.trims[1] = trims;
  s10.bypass.assign(10, 0);
  s10.binaural.assign(10, 4);
  const auto broken = test::DbmdBuilder()
                          .segment(7, test::dbmd_segment7(0x14, 24))
                          .segment(9, test::dbmd_segment9(2, 0x80), false)
                          .segment(10, test::dbmd_segment10(s10))
                          .end()
                          .bytes();
  // write_master uses the same file name each time, so each master gets its own directory and none
  // overwrites another.
  const test::TempDir other;
  const auto m = write_master(other, 48000, broken);
  EXPECT_FALSE(prepare(m.path, m.wav, m.plan));
  const test::TempDir good;
  // The control for the broken chunk: the same trims, channels and downmix byte with an intact
  // segment 9 are accepted, so the refusal above comes from the checksum.
  const auto ok = write_master(good, 48000, dbmd_chunk(0x80, 10, trims));
  EXPECT_TRUE(prepare(ok.path, ok.wav, ok.plan));
}

}  // namespace
}  // namespace quelt::loudness_bed51
