/*
 * Turns bed labels and object positions into gains per output column and adds them to a
 * source-by-column matrix. For an object, object_routes_with_meta splits the gain into images by
 * divergence, source_routes applies channel lock and zone exclusion to each image, object_routes
 * divides it by height, and layer_routes pans it on one ring. Beds skip the panner, as bed_routes
 * looks up fixed columns. The functions share no mutable state; write_routes accumulates, so its
 * matrix must hold its starting values beforehand.
 */
#include "adm/routing.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "error/error.hpp"

namespace quelt::adm {
namespace {

constexpr float half_pi = 1.5707964F;
constexpr float degrees_per_radian = 57.29578F;
constexpr float radians_per_degree = 0.017453292F;
constexpr float minus_3_db = 0.70710677F;  // each half of a top surround bed channel

// Clamps, letting NaN through (it is not below or above anything).
float clamp_keep_nan(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// Brings a finite azimuth into [-180, 180). Non-finite values are returned as they are (no
// number of turns reaches them), and a value past two turns is reduced by an exact remainder
// first, so the loops below end after at most two steps.
float wrap_azimuth(float a) {
  if (!std::isfinite(a)) return a;
  // fmod keeps the sign and leaves less than one turn: 1000 becomes 280 here, and the second loop
  // then makes it -80.
  if (std::fabs(a) > 720.0F) a = std::fmod(a, 360.0F);
  while (a < -180.0F)
    a += 360.0F;
  while (a >= 180.0F)
    a -= 360.0F;
  return a;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// ITU-R BS.2051 speaker codes of the middle layer and the LFE, as bed keys.
struct Code {
  std::string_view code;
  std::string_view key;
};
// Positive azimuths lie to the left in these codes, the opposite of the panning rings: M+030 is
// "l", while ear_ring has column 0 at -30. Each key must also appear in bed_keys, or the label
// finds no route.
constexpr Code bs2051_codes[] = {
    {"LFE1", "lfe"}, {"M+030", "l"},  {"M-030", "r"},  {"M+000", "c"},   {"M+090", "ls"},
    {"M+110", "ls"}, {"M-090", "rs"}, {"M-110", "rs"}, {"M+135", "lrs"}, {"M-135", "rrs"},
};

struct BedKey {
  std::string_view key;
  unsigned column;
  bool top_pair;  // Ltf + Ltr or Rtf + Rtr, each at -3 dB
};
// Names are stored as bed_routes normalises a label: lower case, without spaces, "-" or "_". An
// entry spelt otherwise would never match a label's name.
constexpr BedKey bed_keys[] = {
    {"l", 0, false},
    {"left", 0, false},
    {"roomcentricleft", 0, false},
    {"r", 1, false},
    {"right", 1, false},
    {"roomcentricright", 1, false},
    {"c", 2, false},
    {"centre", 2, false},
    {"center", 2, false},
    {"roomcentriccenter", 2, false},
    {"lfe", 3, false},
    {"roomcentriclfe", 3, false},
    {"ls", 4, false},
    {"lss", 4, false},
    {"leftsurround", 4, false},
    {"leftsidesurround", 4, false},
    {"roomcentricleftsurround", 4, false},
    {"roomcentricleftsidesurround", 4, false},
    {"rs", 5, false},
    {"rss", 5, false},
    {"rightsurround", 5, false},
    {"rightsidesurround", 5, false},
    {"roomcentricrightsurround", 5, false},
    {"roomcentricrightsidesurround", 5, false},
    {"lrs", 6, false},
    {"leftrearsurround", 6, false},
    {"roomcentricleftrearsurround", 6, false},
    {"rrs", 7, false},
    {"rightrearsurround", 7, false},
    {"roomcentricrightrearsurround", 7, false},
    {"lts", 8, true},
    {"lefttopsurround", 8, true},
    {"roomcentriclefttopsurround", 8, true},
    {"rts", 9, true},
    {"righttopsurround", 9, true},
    {"roomcentricrighttopsurround", 9, true},
};

bool is_inside(const Position& s, const Zone& z) {
  // Speakers sit on the edges of the room, where zone bounds often end too, so a bound that
  // rounding left just short of 1 must still cover them.
  constexpr float slack = 1e-6F;
  return z.min_x - slack <= s.x && s.x <= z.max_x + slack && z.min_y - slack <= s.y &&
         s.y <= z.max_y + slack && z.min_z - slack <= s.z && s.z <= z.max_z + slack;
}

float squared_distance(const Position& a, const Position& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

RouteList::RouteList(std::initializer_list<Route> routes) {
  for (const auto& r : routes)
    push_back(r);
}

void RouteList::push_back(Route route) {
  if (size_ == items_.size()) internal_error("route list holds more than 12 routes");
  items_[size_++] = route;
}

bool RouteList::operator==(const RouteList& other) const {
  // The four-iterator form also compares lengths, so slots past size_ play no part. Gains compare
  // as floats: a list holding a NaN differs even from itself.
  return std::equal(begin(), end(), other.begin(), other.end());
}

std::optional<RouteList> bed_routes(std::string_view label) {
  const std::size_t colon = label.rfind(':');
  const std::string_view part = colon == std::string_view::npos ? label : label.substr(colon + 1);
  const std::string upper = ascii_upper(part);
  std::string key;
  // Codes are compared before punctuation is stripped, because the sign carries the side: M-030
  // and M+030 must stay distinct.
  for (const auto& c : bs2051_codes) {
    if (upper == c.code) {
      key = c.key;
      break;
    }
  }
  if (key.empty()) {
    for (const char c : ascii_lower(part))
      if (c != ' ' && c != '-' && c != '_') key += c;
  }
  for (const auto& k : bed_keys) {
    if (k.key != key) continue;
    // The rear speaker of a top pair is two columns after the front one: 8 gives 8 and 10, 9 gives
    // 9 and 11. The two halves together keep the power at 1.
    if (k.top_pair) return RouteList{{k.column, minus_3_db}, {k.column + 2, minus_3_db}};
    return RouteList{{k.column, 1.0F}};
  }
  return std::nullopt;
}

bool is_object_pack(std::string_view pack_ref, const AdmXmlIndex& index) {
  if (ascii_lower(pack_ref).find("ap_0003") != std::string::npos) return true;
  const auto name = index.pack_names.find(std::string(pack_ref));
  if (name == index.pack_names.end()) return false;
  const std::string lower = ascii_lower(name->second);
  return lower.find("object") != std::string::npos || lower.find("atmos_obj") != std::string::npos;
}

BlockRenderMeta block_render_meta(const AdmBlock& block) {
  BlockRenderMeta meta;
  meta.max_distance = block.max_distance;
  meta.divergence = block.divergence;
  meta.azimuth_range = block.azimuth_range;
  meta.channel_lock = block.channel_lock;
  if (block.zones.empty()) return meta;
  for (unsigned c = 0; c < output_columns; ++c) {
    // Skipping LFE keeps its default of true; the assignment below would clear it whenever no zone
    // contains that position.
    if (c == lfe_column) continue;
    meta.excluded[c] = std::any_of(block.zones.begin(), block.zones.end(), [&](const Zone& z) {
      return is_inside(speaker_positions[c], z);
    });
  }
  return meta;
}

RouteList layer_routes(std::span<const RingEntry> ring, float azimuth, float gain) {
  RouteList routes;
  if (ring.empty()) return routes;
  constexpr float slack = 1e-4F;
  const float a = wrap_azimuth(azimuth);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    // The last speaker pairs with the first one turn later, closing the circle. On the ear ring,
    // azimuth -170 becomes 190 and falls between 145 and 215, so t is 45 / 70, about 0.64.
    const bool wraps = i + 1 == ring.size();
    const RingEntry& first = ring[i];
    const RingEntry& second = wraps ? ring[0] : ring[i + 1];
    const float lo = first.azimuth;
    const float hi = wraps ? second.azimuth + 360.0F : second.azimuth;
    const float f = a < lo ? a + 360.0F : a;
    // Written as the negation of "lo <= f + slack and hi >= f - slack" so that a NaN azimuth
    // takes the first pair and carries its NaN into the gains, where the probe reports it.
    if (f + slack < lo || f - slack > hi) continue;
    const float t = clamp_keep_nan((f - lo) / std::fmax(hi - lo, 1e-6F), 0.0F, 1.0F);
    // On a speaker, a single route avoids a minute leftover gain on its neighbour, since the
    // cosine of a rounded half pi is not exactly zero.
    if (t <= 1e-6F) {
      routes.push_back({first.column, gain});
    } else if (t >= 0.999999F) {
      routes.push_back({second.column, gain});
    } else {
      // The squares of cosine and sine add up to 1, so power stays constant along the arc. Azimuth
      // 15 lies halfway between C and R and gives each about 0.707 of the gain.
      routes.push_back({first.column, gain * std::cos(t * half_pi)});
      routes.push_back({second.column, gain * std::sin(t * half_pi)});
    }
    return routes;
  }
  // An infinite azimuth matches no pair and ends here, on the first speaker of the ring.
  routes.push_back({ring[0].column, gain});
  return routes;
}

RouteList object_routes(Position position, float gain) {
  // Heights below the floor count as ear level. At z = 0.6 the ear ring gets 0.8 of the gain and
  // the top ring 0.6, whose squares add up to 1.
  const float z = clamp_keep_nan(position.z, 0.0F, 1.0F);
  const float ear_gain = gain * std::sqrt(std::fmax(1.0F - z * z, 0.0F));
  const float top_gain = gain * z;
  float azimuth = 0;
  // Straight above or at the centre there is no direction, so azimuth stays 0 (front) instead of
  // following the signs of tiny coordinates. The negated test sends NaN coordinates on to atan2.
  if (!(std::fabs(position.x) < 1e-6F && std::fabs(position.y) < 1e-6F))
    azimuth = wrap_azimuth(std::atan2(position.x, position.y) * degrees_per_radian);
  RouteList routes;
  if (ear_gain > 1e-6F) {
    for (const auto& r : layer_routes(ear_ring, azimuth, ear_gain))
      routes.push_back(r);
  }
  if (top_gain > 1e-6F) {
    for (const auto& r : layer_routes(top_ring, azimuth, top_gain))
      routes.push_back(r);
  }
  return routes;
}

RouteList source_routes(Position position, const BlockRenderMeta& meta, float gain) {
  if (meta.channel_lock) {
    std::optional<unsigned> nearest;
    float nearest_squared = 0;
    for (unsigned c = 0; c < output_columns; ++c) {
      if (meta.excluded[c]) continue;
      const float d = squared_distance(speaker_positions[c], position);
      // The strict comparison gives a tie to the lower column: a source midway between L and C
      // locks to L.
      if (!nearest || d < nearest_squared) {
        nearest = c;
        nearest_squared = d;
      }
    }
    // When the nearest allowed speaker is out of reach, the lock is dropped and the source is
    // panned normally below.
    if (nearest && (!meta.max_distance || std::sqrt(nearest_squared) <= *meta.max_distance))
      return RouteList{{*nearest, gain}};
  }
  RouteList routes = object_routes(position, gain);
  const auto excluded = [&](const Route& r) {
    return r.column < output_columns && meta.excluded[r.column];
  };
  if (std::none_of(routes.begin(), routes.end(), excluded)) return routes;

  RouteList kept;
  float kept_power = 0;
  float total_power = 0;
  for (const auto& r : routes) {
    total_power += r.gain * r.gain;
    if (r.column < output_columns && !excluded(r)) {
      kept.push_back(r);
      kept_power += r.gain * r.gain;
    }
  }
  // With nothing left to carry it, the source keeps its excluded routes.
  if (kept.empty() || kept_power < 1e-12F) return routes;
  // Restores the power lost with the dropped routes. If L and C each carry 0.707 and L is
  // excluded, the scale is about 1.414 and C ends at 1.
  const float scale = std::sqrt(total_power / kept_power);
  for (auto& r : kept)
    r.gain *= scale;
  return kept;
}

RouteList object_routes_with_meta(Position position, const BlockRenderMeta& meta, float gain) {
  const float d = clamp_keep_nan(meta.divergence.value_or(0.0F), 0.0F, 1.0F);
  if (d <= 1e-6F) return source_routes(position, meta, gain);
  const float rho = meta.azimuth_range.value_or(45.0F) * radians_per_degree;
  // The three images share the power: a divergence of 0.5 gives the centre 0.707 and each side
  // 0.5, so 0.5 + 0.25 + 0.25 = 1.
  const float centre_gain = std::sqrt(std::fmax(1.0F - d, 0.0F)) * gain;
  const float side_gain = std::sqrt(d * 0.5F) * gain;

  // Images may reach the same speaker, so power is summed per column first; this also keeps each
  // column at most once in the returned list.
  std::array<float, output_columns> power{};
  const auto add = [&](const RouteList& routes) {
    for (const auto& r : routes)
      if (r.column < output_columns) power[r.column] += r.gain * r.gain;
  };
  if (centre_gain > 1e-9F) add(source_routes(position, meta, centre_gain));
  if (side_gain > 1e-9F) {
    const float c = std::cos(rho);
    const float s = std::sin(rho);
    const auto [x, y, z] = position;
    // Rotates about the vertical axis, leaving height alone. For a source at the front (0, 1) and
    // 45 degrees, this image lands at (-0.707, 0.707), to the left, and the next one mirrors it to
    // the right.
    add(source_routes({x * c - y * s, y * c + x * s, z}, meta, side_gain));
    add(source_routes({x * c + y * s, y * c - x * s, z}, meta, side_gain));
  }
  RouteList routes;
  for (unsigned c = 0; c < output_columns; ++c)
    if (power[c] > 1e-12F) routes.push_back({c, std::sqrt(power[c])});
  return routes;
}

void write_routes(std::span<float> matrix, std::uint32_t source_channels, std::uint32_t track_index,
                  std::span<const Route> routes) {
  const std::uint32_t row = track_index - 1U;  // track index 0 wraps past every row
  if (row >= source_channels) return;
  for (const auto& r : routes) {
    if (r.column >= output_columns) continue;
    const std::size_t at = std::size_t{row} * output_columns + r.column;
    // Adding rather than assigning lets several beds or objects on one track sum in the same row.
    if (at < matrix.size()) matrix[at] += r.gain;
  }
}

}  // namespace quelt::adm
