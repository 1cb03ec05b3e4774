// Routing of ADM sources onto the 12 columns of a 7.1.4 render: the bed key table for
// DirectSpeakers channels (ITU-R BS.2051 codes and the names mastering tools write), and the
// object panner (pairwise constant-power panning on an ear ring and a top ring, with channel
// lock, zone exclusion and divergence as ITU-R BS.2076 defines them). All arithmetic is f32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "adm/axml.hpp"

namespace quelt::adm {

// The 7.1.4 output: columns 0 to 11 in this order; 5.1 renders use the first six.
inline constexpr std::size_t output_columns = 12;
inline constexpr std::array<std::string_view, output_columns> column_names = {
    "L", "R", "C", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr"};
inline constexpr unsigned lfe_column = 3;

// Speaker positions in ADM Cartesian units (x right, y front, z up), for channel lock and zone
// exclusion. LFE, below the floor, is excluded from every object whatever its zones.
inline constexpr std::array<Position, output_columns> speaker_positions = {{
    {-1, 1, 0},   // L
    {1, 1, 0},    // R
    {0, 1, 0},    // C
    {0, 1, -1},   // LFE
    {-1, 0, 0},   // Ls
    {1, 0, 0},    // Rs
    {-1, -1, 0},  // Lrs
    {1, -1, 0},   // Rrs
    {-1, 1, 1},   // Ltf
    {1, 1, 1},    // Rtf
    {-1, -1, 1},  // Ltr
    {1, -1, 1},   // Rtr
}};

// One speaker of a panning ring; azimuth in degrees, positive to the right.
struct RingEntry {
  unsigned column = 0;
  float azimuth = 0;
};

// Both rings sorted by azimuth.
inline constexpr std::array<RingEntry, 7> ear_ring = {
    {{6, -145}, {4, -100}, {0, -30}, {2, 0}, {1, 30}, {5, 100}, {7, 145}}};
inline constexpr std::array<RingEntry, 4> top_ring = {{{10, -135}, {8, -45}, {9, 45}, {11, 135}}};

// One contribution of a source to an output column: a linear amplitude gain.
struct Route {
  unsigned column = 0;
  float gain = 0;
  bool operator==(const Route&) const = default;
};

// A route list: each column at most once, so it never holds more than 12 routes. It lives
// inline because the panner builds several per object at every schedule breakpoint.
class RouteList {
 public:
  RouteList() = default;
  RouteList(std::initializer_list<Route> routes);

  void push_back(Route route);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Route& operator[](std::size_t i) { return items_[i]; }
  const Route& operator[](std::size_t i) const { return items_[i]; }
  Route* begin() { return items_.data(); }
  Route* end() { return items_.data() + size_; }
  const Route* begin() const { return items_.data(); }
  const Route* end() const { return items_.data() + size_; }
  operator std::span<const Route>() const { return {items_.data(), size_}; }

  bool operator==(const RouteList& other) const;

 private:
  std::array<Route, output_columns> items_{};
  std::size_t size_ = 0;
};

// What one block contributes to routing besides position and gain.
struct BlockRenderMeta {
  std::optional<float> max_distance;   // channel lock reach
  std::optional<float> divergence;     // 0 to 1
  std::optional<float> azimuth_range;  // degrees
  // Columns the source must not use: LFE always, and every speaker inside an excluded zone.
  std::array<bool, output_columns> excluded = {false, false, false, true,  false, false,
                                               false, false, false, false, false, false};
  bool channel_lock = false;
  bool operator==(const BlockRenderMeta&) const = default;
};
// A default-constructed BlockRenderMeta is the meta of a channel format without blocks.

// The routes of a DirectSpeakers label: the part after its last ":" (a BS.2051 URN gives its
// short code), matched as a BS.2051 code ("M+030", "LFE1"…) or as a name with case, spaces, "-"
// and "_" ignored ("Left Surround", "RoomCentricLeftTopSurround"…). Absent for anything else,
// the upper-layer codes (U+030…) included.
std::optional<RouteList> bed_routes(std::string_view label);

// A pack that holds objects: its ID names type 0003, or its name says object.
bool is_object_pack(std::string_view pack_ref, const AdmXmlIndex& index);

BlockRenderMeta block_render_meta(const AdmBlock& block);

// Pairwise constant-power panning between the two ring speakers around `azimuth`: one route on
// a speaker, two (sine/cosine law) between speakers. A NaN azimuth gives NaN gains.
RouteList layer_routes(std::span<const RingEntry> ring, float azimuth, float gain);

// A point source: its height splits the gain by power between the ear and top rings, its
// azimuth atan2(x, y) pans within each. No route reaches LFE.
RouteList object_routes(Position position, float gain);

// object_routes with channel lock (to the nearest allowed speaker within max_distance) and zone
// exclusion (excluded speakers dropped, their power given to the others).
RouteList source_routes(Position position, const BlockRenderMeta& meta, float gain);

// source_routes of a divergent object: a centre image and two images rotated by the azimuth
// range to either side, added by power. The router of every object evaluation.
RouteList object_routes_with_meta(Position position, const BlockRenderMeta& meta, float gain);

// Adds the routes into row track_index - 1 of a source_channels × 12 matrix; a track index of 0
// or past the channel count, and a column past 11, add nothing.
void write_routes(std::span<float> matrix, std::uint32_t source_channels, std::uint32_t track_index,
                  std::span<const Route> routes);

}  // namespace quelt::adm
