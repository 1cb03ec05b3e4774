#include "loudness_object51/loudness_object51.hpp"

#include <algorithm>
#include <cmath>

namespace quelt::loudness_object51 {
namespace {

constexpr double log2_of_10 = 3.321928094887362;
constexpr double half_pi = 1.5707963267948966;

// The linear gain of a trim in dB: 2^(dB · log2(10) / 20), the fractional power of two taken
// from the panner's cubic.
double trim_gain(double db) {
  const double b = db * log2_of_10 / 20.0;
  const double whole = std::floor(b);
  const double f = b - whole;
  return std::ldexp(1.0, static_cast<int>(whole)) *
         (((0.05921363390059642 * f + 0.25421788884069396) * f + 0.6865873288420673) * f + 1.0);
}

// A coordinate's place on the 310-step grid the panner works on.
double grid(float unit) {
  return std::floor(static_cast<double>(unit) * 310.0 + 0.5) / 310.0;
}

double quantise(double g) {
  return std::min(std::floor(g * 32768.0), 32767.0);
}

}  // namespace

float manual_surround_trim(float trim_db) {
  const float v = std::min(trim_db, 0.0F);
  // Below the last step every step is farther than it; the walk compares exact distances.
  if (v < trim_steps_db.back()) return trim_steps_db.back();
  std::size_t at = 0;
  while (at + 1 < trim_steps_db.size()) {
    const double here = std::abs(static_cast<double>(v) - trim_steps_db[at]);
    const double next = std::abs(static_cast<double>(v) - trim_steps_db[at + 1]);
    if (!(next < here)) break;
    ++at;
  }
  return trim_steps_db[at];
}

std::optional<Routes51> height_routes(float x, float y, float z, float gain, float surround_trim_db,
                                      float height_trim_db) {
  const bool accepted = std::isfinite(z) && z >= 0.0F && z <= 1.0F &&
                        std::isfinite(height_trim_db) && std::isfinite(x) && std::isfinite(y) &&
                        std::isfinite(gain) && std::isfinite(surround_trim_db) &&
                        std::abs(x) <= 1.0F && y >= -1.0F && y <= 1.0F && gain >= 0.0F;
  if (!accepted) return std::nullopt;

  const double surround_db = manual_surround_trim(surround_trim_db);
  const double qx = quantise(grid((x + 1.0F) * 0.5F));
  const double hy = grid((1.0F - y) * 0.5F);
  const double qy = quantise(hy);

  // The surround trim grows from nothing at the front to full from the middle to the back.
  const double n = std::min(2.0 * hy, 1.0) * surround_db;
  const double s = trim_gain(n);
  const double m = static_cast<double>(gain) * s;

  const double phi = qy / 32767.0 * half_pi;
  const double front = std::cos(phi) * m;
  const double back = std::sin(phi) * m;

  double left = 0;
  double right = 0;
  double centre = 0;
  if (qx < 16384.0) {
    const double theta = (16384.0 - qx) * 0x1p-14 * half_pi;
    left = std::sin(theta) * front;
    centre = std::cos(theta) * front;
  } else {
    const double theta = (qx - 16384.0) / 16383.0 * half_pi;
    right = qx == 16384.0 ? 0.0 : std::sin(theta) * front;
    centre = std::cos(theta) * front;
  }
  const double chi = qx / 32767.0 * half_pi;
  const double left_surround = std::cos(chi) * back;
  const double right_surround = std::sin(chi) * back;

  Routes51 routes = {{{0, static_cast<float>(left)},
                      {1, static_cast<float>(right)},
                      {2, static_cast<float>(centre)},
                      {4, static_cast<float>(left_surround)},
                      {5, static_cast<float>(right_surround)}}};

  if (z != 0.0F) {
    // The height trim takes over from the position's surround trim as the point rises.
    const double height_db = manual_surround_trim(height_trim_db);
    const double zq = std::floor(static_cast<double>(z) * 75.0 + 0.5) / 75.0;
    const double d = zq * height_db + (1.0 - zq) * n;
    const double o = trim_gain(d) / s;
    for (auto& r : routes)
      r.gain = static_cast<float>(static_cast<double>(r.gain) * o);
  }
  return routes;
}

}  // namespace quelt::loudness_object51
