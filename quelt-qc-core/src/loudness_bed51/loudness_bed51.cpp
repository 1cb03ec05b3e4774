/*
 * Decides whether a master fits the supported 5.1 render and, if so, builds the gain matrix for
 * it, with one row per source channel and one column per output. The downmix metadata is checked
 * first and turned into surround and height gains; then objects and bed channels each claim a
 * source channel and fill its row. Channels that nobody claims are listed as silent. An empty
 * result means the master is outside the supported profile, not that reading it went wrong in some
 * particular way.
 */
#include "loudness_bed51/loudness_bed51.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "adm/routing.hpp"
#include "loudness_object51/loudness_object51.hpp"

namespace quelt::loudness_bed51 {
namespace {

using loudness_motion51::Motion51;
using loudness_motion51::MotionObject;

// Applied to each axis on its own. Against a table value of 1, a coordinate of 0.9999995 passes
// and 0.99999 does not.
constexpr double position_tolerance = 1e-6;
// The float nearest to 1/√2.
constexpr float minus_3_db = 0.70710677F;

// The names must be written as normalise_bed_name returns them, in lower case without spaces,
// underscores or hyphens, or they can never match.
struct RoleEntry {
  BedRole role;
  std::array<std::string_view, 3> names;  // empty past the last name
  std::array<double, 3> position;         // x, y, z
};

// Left surround and left rear surround share one position, as do the right pair, so the label
// alone decides the role and the position only confirms it.
constexpr std::array<RoleEntry, 12> role_table = {{
    {BedRole::left, {"l", "left", "roomcentricleft"}, {-1, 1, 0}},
    {BedRole::right, {"r", "right", "roomcentricright"}, {1, 1, 0}},
    {BedRole::centre, {"c", "center", "roomcentriccenter"}, {0, 1, 0}},
    {BedRole::lfe, {"lfe", "roomcentriclfe", ""}, {-1, 1, -1}},
    {BedRole::left_surround, {"leftsurround", "roomcentricleftsurround", ""}, {-1, -1, 0}},
    {BedRole::right_surround, {"rightsurround", "roomcentricrightsurround", ""}, {1, -1, 0}},
    {BedRole::left_side_surround,
     {"lss", "leftsidesurround", "roomcentricleftsidesurround"},
     {-1, 0, 0}},
    {BedRole::right_side_surround,
     {"rss", "rightsidesurround", "roomcentricrightsidesurround"},
     {1, 0, 0}},
    {BedRole::left_rear_surround,
     {"lrs", "leftrearsurround", "roomcentricleftrearsurround"},
     {-1, -1, 0}},
    {BedRole::right_rear_surround,
     {"rrs", "rightrearsurround", "roomcentricrightrearsurround"},
     {1, -1, 0}},
    {BedRole::left_top_surround,
     {"lts", "lefttopsurround", "roomcentriclefttopsurround"},
     {-1, 0, 1}},
    {BedRole::right_top_surround,
     {"rts", "righttopsurround", "roomcentricrighttopsurround"},
     {1, 0, 1}},
}};

// entry_of looks a role up by its place in the table.
constexpr bool table_in_role_order() {
  for (std::size_t i = 0; i < role_table.size(); ++i) {
    if (static_cast<std::size_t>(role_table.at(i).role) != i) return false;
  }
  return true;
}
static_assert(table_in_role_order());

const RoleEntry& entry_of(BedRole role) {
  return role_table.at(static_cast<std::size_t>(role));
}

// The six roles of a plain 5.1 bed, the only bed the fold-down modes take.
constexpr std::array<BedRole, 6> roles_51 = {BedRole::left,          BedRole::right,
                                             BedRole::centre,        BedRole::lfe,
                                             BedRole::left_surround, BedRole::right_surround};

// The bed channel's routes into the 5.1 columns; `s` is the surround gain, `h` the height gain.
adm::RouteList role_routes(BedRole role, dbmd::DownmixMode mode, float s, float h) {
  // The two 5.1 surrounds: routes of the left one; the right one mirrors columns 0 ↔ 1, 4 ↔ 5.
  const auto surround = [&](unsigned front, unsigned own, unsigned opposite) -> adm::RouteList {
    switch (mode) {
      // These gains agree with feeding the side and rear routes below at -3 dB each. The side part
      // gives 0.70795 × 0.70711 = 0.50059 to the front and the same to the surround; the rear part
      // adds 0.70795 to the surround, which makes 1.20854.
      case dbmd::DownmixMode::direct:
        return {{front, 0.50059325F * s}, {own, 1.208539F * s}};
      case dbmd::DownmixMode::direct_room_balance:
      case dbmd::DownmixMode::lo_ro:
        return {{own, 1.4158915F * s}};
      // The crossfeed is symmetric. With s = 1 a left surround sample of 1.0 puts about 1.321 into
      // column 4 and 0.354 into column 5, and the right surround does the reverse.
      case dbmd::DownmixMode::pro_logic_i_ix:
        return {{own, 1.3210448F * s}, {opposite, 0.35397288F * s}};
    }
    return {};
  };
  switch (role) {
    case BedRole::left:
      return {{0, 1.0F}};
    case BedRole::right:
      return {{1, 1.0F}};
    case BedRole::centre:
      return {{2, 1.0F}};
    case BedRole::lfe:
      return {{3, 1.0F}};
    case BedRole::left_surround:
      return surround(0, 4, 5);
    case BedRole::right_surround:
      return surround(1, 5, 4);
    // Split evenly between front and surround at 1/√2, so the squared gains add up to s².
    case BedRole::left_side_surround:
      return {{0, minus_3_db * s}, {4, minus_3_db * s}};
    case BedRole::right_side_surround:
      return {{1, minus_3_db * s}, {5, minus_3_db * s}};
    case BedRole::left_rear_surround:
      return {{4, s}};
    case BedRole::right_rear_surround:
      return {{5, s}};
    // The top channels take the height gain h where the side channels take s; the columns are the
    // same.
    case BedRole::left_top_surround:
      return {{0, minus_3_db * h}, {4, minus_3_db * h}};
    case BedRole::right_top_surround:
      return {{1, minus_3_db * h}, {5, minus_3_db * h}};
  }
  return {};
}

bool is_render_rate(std::uint32_t rate) {
  return rate == 48000 || rate == 96000;
}

// A fold-down mode takes nothing but a plain six-channel 5.1 bed: each of its roles once.
bool is_plain_51(const adm::AdmRenderPlan& plan) {
  if (plan.source_channels != 6 || plan.layout.beds.size() != 6 || !plan.layout.objects.empty())
    return false;
  // Six beds, each with one of six roles and none repeated, must cover all six, so no separate
  // test for a missing role is needed.
  std::array<bool, roles_51.size()> seen{};
  for (const auto& bed : plan.layout.beds) {
    const auto role = bed_role(bed.label);
    const auto at = role ? std::find(roles_51.begin(), roles_51.end(), *role) : roles_51.end();
    if (at == roles_51.end()) return false;
    bool& taken = seen.at(static_cast<std::size_t>(at - roles_51.begin()));
    if (taken) return false;
    taken = true;
  }
  return true;
}

bool in_trim_range(const std::optional<float>& db) {
  return db && std::isfinite(*db) && *db >= -12.0F && *db <= 6.0F;
}

// The manual trims of the "5.1 and 2.0 downmix" layout, the second trim record.
const dbmd::LayoutTrim* manual_51_trims(const dbmd::DbmdInfo& dbmd) {
  if (!dbmd.atmos_trims || dbmd.atmos_trims->blocks.size() < 2) return nullptr;
  const dbmd::LayoutTrim& t = dbmd.atmos_trims->blocks[1];
  if (t.mode != dbmd::TrimMode::manual) return nullptr;
  if (t.overhead_balance != 0 || t.listener_balance != 0) return nullptr;
  // This also establishes that the values are present, which prepare_with relies on when it
  // dereferences the surround and height trims.
  if (!in_trim_range(t.center_db) || !in_trim_range(t.surround_db) || !in_trim_range(t.height_db))
    return nullptr;
  // Points into dbmd, so the result must not outlive it.
  return &t;
}

// The surround gain of the bed: the snapped trim through the bed's own cubic for the fractional
// power of two.
float surround_gain(float surround_trim_db) {
  // Turns decibels into a power of two: 3.3219 is log2(10), so 2^a equals 10^(dB / 20). For a
  // snapped trim of -6 dB, a is -0.9966, whole is -1 and f is 0.0034; the cubic gives 1.0024 and
  // the gain is 0.5012.
  const double a = static_cast<double>(loudness_object51::manual_surround_trim(surround_trim_db)) *
                   3.321928094887362 / 20.0;
  // Floor and not truncation, so that f lies from 0 up to 1 for negative trims as well.
  const double whole = std::floor(a);
  const double f = a - whole;
  // The cubic is 1 at f = 0 and its coefficients sum to exactly 2 for f = 1, so the curve meets
  // the next power of two without a jump.
  return static_cast<float>(
      std::ldexp(1.0, static_cast<int>(whole)) *
      (((0.05889892578125 * f + 0.25482177734375) * f + 0.686279296875) * f + 1.0));
}

std::uint64_t total_frames(const wav::WavInfo& wav) {
  // Widened to 64 bits before multiplying. An incomplete last frame is dropped by the division
  // below, and a frame size of zero gives no frames.
  const std::uint64_t frame_bytes = std::uint64_t{wav.bits_per_sample} / 8 * wav.channels;
  return frame_bytes == 0 ? 0 : wav.data_size / frame_bytes;
}

// A point that keeps its first position for the whole file.
bool is_static_candidate(const adm::AdmObject& object, std::uint64_t frames, double rate) {
  if (object.complex || object.block_count != 1) return false;
  if (object.gain != 0.0F && object.gain != 1.0F) return false;
  // The single block must last as long as the file to within one sample: 480000 frames at 48 kHz
  // need 10 s, give or take about 21 µs.
  return object.first_duration &&
         std::abs(*object.first_duration - static_cast<double>(frames) / rate) <= 1.0 / rate;
}

bool at_role_position(const std::optional<adm::Position>& p, const RoleEntry& entry) {
  if (!p) return false;
  const std::array<float, 3> xyz = {p->x, p->y, p->z};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!std::isfinite(xyz[i])) return false;
    if (!(std::abs(static_cast<double>(xyz[i]) - entry.position[i]) <= position_tolerance))
      return false;
  }
  return true;
}

}  // namespace

// Only ASCII capitals are lowered and other bytes are kept, whatever the locale: "Left_Side
// Surround" becomes "leftsidesurround".
std::string normalise_bed_name(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (const char c : label) {
    if (c == ' ' || c == '_' || c == '-') continue;
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Matches the whole normalised name, never a part of it, so "Left Surround" is not taken for
// "left".
std::optional<BedRole> bed_role(std::string_view label) {
  const std::string name = normalise_bed_name(label);
  for (const auto& entry : role_table) {
    for (const auto n : entry.names) {
      if (!n.empty() && n == name) return entry.role;
    }
  }
  return std::nullopt;
}

std::optional<Bed51Plan> prepare(const std::filesystem::path& path, const wav::WavInfo& wav,
                                 const adm::AdmRenderPlan& plan) {
  // Tested before parsing, so a file at another rate is not read for its metadata. prepare_with
  // repeats the test because it can be called on its own.
  if (!is_render_rate(wav.sample_rate)) return std::nullopt;
  const auto dbmd = dbmd::parse(path, wav);
  if (!dbmd) return std::nullopt;
  return prepare_with(*dbmd, plan, wav);
}

std::optional<Bed51Plan> prepare_with(const dbmd::DbmdInfo& dbmd, const adm::AdmRenderPlan& plan,
                                      const wav::WavInfo& wav) {
  const std::uint32_t rate = wav.sample_rate;
  if (!is_render_rate(rate)) return std::nullopt;
  if (!dbmd.atmos_downmix) return std::nullopt;
  if (dbmd.atmos_downmix->bed_distribution != 2 || !dbmd.measurement_metadata_valid)
    return std::nullopt;
  const dbmd::DownmixMode mode = dbmd.atmos_downmix->mode;
  // A fold-down mode thus implies a plan without objects, and the object loop below does work only
  // in direct mode.
  if (mode != dbmd::DownmixMode::direct && !is_plain_51(plan)) return std::nullopt;

  const std::uint32_t channels = plan.source_channels;
  // There must be one bypass flag per source channel, all of them zero, because the trims are
  // built into the gains of every routed surround and height channel.
  if (!dbmd.trim_bypass || dbmd.trim_bypass->size() != channels) return std::nullopt;
  if (std::any_of(dbmd.trim_bypass->begin(), dbmd.trim_bypass->end(),
                  [](std::uint8_t b) { return b != 0; }))
    return std::nullopt;

  // The centre trim is checked with the others but the 5.1 render does not apply it.
  const dbmd::LayoutTrim* trims = manual_51_trims(dbmd);
  if (trims == nullptr) return std::nullopt;
  // A surround boost is capped at 0 dB while a height boost is kept: with both trims at +3, the
  // surround trim becomes 0 and h is about 1.413.
  const float surround_trim_db = std::min(*trims->surround_db, 0.0F);
  const float height_trim_db = *trims->height_db;
  const float s = surround_gain(surround_trim_db);
  const auto h = static_cast<float>(std::pow(10.0, static_cast<double>(height_trim_db) / 20.0));

  if (plan.layout.beds.empty() && plan.layout.objects.empty()) return std::nullopt;
  std::vector<float> matrix(std::size_t{channels} * adm::output_columns, 0.0F);
  std::vector<bool> routed(channels, false);
  // Claims the channel of a 1-based track index; false when it is out of range or taken.
  const auto claim = [&](std::uint32_t track_index) {
    // The lower bound is tested first, since subtracting 1 from an unsigned 0 would wrap around.
    if (track_index < 1 || track_index > channels || routed[track_index - 1]) return false;
    routed[track_index - 1] = true;
    return true;
  };
  const auto row_of = [&](std::uint32_t track_index) {
    return std::span<float>(matrix).subspan(std::size_t{track_index - 1} * adm::output_columns,
                                            adm::output_columns);
  };

  Bed51Plan result;
  std::vector<MotionObject> moving;
  const std::uint64_t frames = total_frames(wav);
  for (const auto& object : plan.layout.objects) {
    std::optional<MotionObject> motion;
    // An object that cannot be rendered is skipped, not refused. Its channel stays unclaimed and
    // ends up among the silent channels, whereas an unsuitable bed channel usually ends the whole
    // preparation.
    if (object.blocks.size() > 1) {
      motion = MotionObject::prepare(object, frames, rate);
      if (!motion) continue;
    } else if (!is_static_candidate(object, frames, rate)) {
      continue;
    }
    const adm::Position p = object.position;
    const auto routes = loudness_object51::height_routes(p.x, p.y, p.z, object.gain,
                                                         surround_trim_db, height_trim_db);
    if (!routes) continue;
    // Claimed only after the object has proved usable, so a skipped one does not block its
    // channel. Two usable entries on the same track reject the master.
    if (!claim(object.track_index)) return std::nullopt;
    result.object_channels.push_back(object.track_index - 1);
    if (motion) moving.push_back(std::move(*motion));
    const auto row = row_of(object.track_index);
    for (const auto& r : *routes)
      row[r.column] = r.gain;
  }

  for (const auto& bed : plan.layout.beds) {
    if (bed.unsupported_gain || bed.block_count != 1 || (bed.gain && *bed.gain != 1.0F))
      return std::nullopt;
    const auto role = bed_role(bed.label);
    if (!role) {
      if (rate == 96000) continue;  // left unrouted: it must then stay silent
      return std::nullopt;
    }
    if (!at_role_position(bed.position, entry_of(*role))) return std::nullopt;
    if (!claim(bed.track_index)) return std::nullopt;
    const auto row = row_of(bed.track_index);
    // Assignment is enough because the routes of a role name different columns and the claim above
    // gives the row a single owner.
    for (const auto& r : role_routes(*role, mode, s, h))
      row[r.column] = r.gain;
  }

  for (std::uint32_t c = 0; c < channels; ++c) {
    if (!routed[c]) result.silent_channels.push_back(c);
  }
  // Must run before the matrix is moved into the plan below, or it would be given an emptied one.
  result.motion =
      Motion51::create(std::move(moving), matrix, rate, surround_trim_db, height_trim_db);
  result.plan = plan;
  result.plan.static_matrix = std::move(matrix);
  // The copied plan may carry matrices that change over time. They are dropped so that the static
  // matrix built here is the one the plan describes; movement is held in result.motion.
  result.plan.times.clear();
  result.plan.matrices.clear();
  result.plan.dynamic = false;
  // Pro Logic counts as a fold-down too, so both flags are set for it.
  result.fold_down = mode != dbmd::DownmixMode::direct;
  result.pro_logic = mode == dbmd::DownmixMode::pro_logic_i_ix;
  return result;
}

}  // namespace quelt::loudness_bed51
