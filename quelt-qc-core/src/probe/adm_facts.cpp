#include "probe/adm_facts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "fs/fs.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace quelt::probe {
namespace {

// The shown limit of the out-of-range detail: the allowed space is the unit cube, whatever
// margin the test itself grants.
constexpr int shown_limit = 1;

using Xyz = std::array<float, 3>;

// The position of visual object `o` at keyframe `k`, when the position list holds it.
std::optional<Xyz> position_at(const adm::AdmVisualData& visual, std::size_t k, std::size_t o) {
  // The list is flat: keyframes outermost, then objects, then x, y, z. With 4 objects, object 1 at
  // keyframe 2 starts at (2 * 4 + 1) * 3 = 27 and takes 27 to 29. For a fixed object the index
  // grows with the keyframe, so once one is absent all later ones are too.
  const std::uint64_t at = (static_cast<std::uint64_t>(k) * visual.objects.size() + o) * 3;
  if (at + 2 >= visual.positions.size()) return std::nullopt;
  return Xyz{visual.positions[at], visual.positions[at + 1], visual.positions[at + 2]};
}

bool is_finite(const Xyz& p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Folds A to Z alone, whatever the locale; bytes of multi-byte UTF-8 characters pass through
// unchanged.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the bytes at `at` equal `lower` (lower-case ASCII) with ASCII case ignored.
bool matches_at(std::string_view text, std::size_t at, std::string_view lower) {
  // The first test must come first: sizes are unsigned, so the subtraction would wrap round to a
  // huge length if `at` lay past the end.
  if (at > text.size() || text.size() - at < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (ascii_lower(text[at + i]) != lower[i]) return false;
  }
  return true;
}

// The length test makes this a whole match; matches_at alone would accept "offset" for "off".
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && matches_at(text, 0, lower);
}

}  // namespace

// Appends to the probe's beds and objects, so it is meant to run once per probe; a second run
// would list them twice.
void add_render_plan_facts(QcProbe& probe, const adm::RenderPlanResult& plan) {
  if (!plan) {
    fmt::print(stderr, "warning: ADM parse failed: {}\n", plan.error().text());
    probe.adm_parse_error = plan.error().text();
    return;
  }
  // The plan is an optional inside an expected: no error, yet nothing to show. `adm_parse_error`
  // stays untouched here, and probe_wav_keeping fills it afterwards when it has a reason.
  if (!*plan) return;
  const adm::AdmRenderPlan& p = **plan;
  for (const auto& bed : p.layout.beds)
    probe.beds.push_back({.track_index = bed.track_index, .label = bed.label});
  for (const auto& object : p.layout.objects) {
    probe.objects.push_back({.track_index = object.track_index,
                             .name = object.name,
                             .position = {object.position.x, object.position.y, object.position.z},
                             .gain = object.gain});
  }
  probe.is_dynamic = p.dynamic;
  probe.anomalies = position_anomalies(p.visual);
  probe.trajectory = object_trajectory(p.visual);
  probe.motion = motion_ranges(p.visual);
}

std::vector<ObjectAnomaly> position_anomalies(const adm::AdmVisualData& visual) {
  std::vector<ObjectAnomaly> anomalies;
  for (std::size_t o = 0; o < visual.objects.size(); ++o) {
    struct Excess {
      Xyz position;
      std::size_t keyframe;
      float by;
    };
    bool non_finite = false;
    std::optional<Excess> worst;
    for (std::size_t k = 0; k < visual.times.size(); ++k) {
      const auto p = position_at(visual, k, o);
      if (!p) break;
      // Non-finite positions are left out of the excess search: an infinity would win as the
      // largest excess, and NaN has no meaningful order. One flag per object is enough, as the
      // report gives no keyframe for them.
      if (!is_finite(*p)) {
        non_finite = true;
        continue;
      }
      // The axis furthest from the centre decides. A position of (0.2, -1.05, 0) has 1.05 as its
      // largest magnitude and exceeds the limit by about 0.03; one at 1.01 stays within the
      // margin.
      const float largest = std::max({std::fabs((*p)[0]), std::fabs((*p)[1]), std::fabs((*p)[2])});
      const float by = largest - position_limit;
      // The first keyframe of the largest excess is the one shown.
      if (by > 0.0F && (!worst || by > worst->by))
        worst = Excess{.position = *p, .keyframe = k, .by = by};
    }
    const auto& object = visual.objects[o];
    if (non_finite) {
      anomalies.push_back({.track_index = object.track_index,
                           .name = object.name,
                           .kind = "non-finite position",
                           .detail = "NaN/Inf coordinate in automation"});
    }
    if (worst) {
      anomalies.push_back(
          {.track_index = object.track_index,
           .name = object.name,
           .kind = "position out of range",
           .detail = fmt::format("[{:.2f}, {:.2f}, {:.2f}] at keyframe {} exceeds ±{}",
                                 worst->position[0], worst->position[1], worst->position[2],
                                 worst->keyframe, shown_limit)});
    }
  }
  return anomalies;
}

std::optional<TrajectoryData> object_trajectory(const adm::AdmVisualData& visual) {
  const std::size_t n_t = visual.times.size();
  const std::size_t n_o = visual.objects.size();
  if (!visual.dynamic || n_t < 2 || n_o == 0) return std::nullopt;

  std::vector<std::size_t> chosen;
  if (n_t <= trajectory_points) {
    for (std::size_t k = 0; k < n_t; ++k)
      chosen.push_back(k);
  } else {
    // Every s-th keyframe, with the last one shown in place of the last chosen.
    const std::size_t step = (n_t + trajectory_points - 1) / trajectory_points;
    // For 500 keyframes the step is (500 + 239) / 240 = 3, which picks 0, 3, … 498, or 167 in all.
    // Rounding the step up is what keeps the count within the limit.
    for (std::size_t k = 0; k < n_t; k += step)
      chosen.push_back(k);
    // Replacing instead of appending keeps the count unchanged; in the example above 498 becomes
    // 499.
    chosen.back() = n_t - 1;
  }

  TrajectoryData trajectory;
  trajectory.times.reserve(chosen.size());
  trajectory.positions.reserve(chosen.size() * n_o * 3);
  for (const std::size_t k : chosen) {
    trajectory.times.push_back(static_cast<float>(visual.times[k]));
    for (std::size_t o = 0; o < n_o; ++o) {
      // A missing position becomes the origin so that every time keeps exactly one triple per
      // object; skipping it would shift all the positions after it.
      const Xyz p = position_at(visual, k, o).value_or(Xyz{0.0F, 0.0F, 0.0F});
      trajectory.positions.insert(trajectory.positions.end(), p.begin(), p.end());
    }
  }
  for (const auto& object : visual.objects)
    trajectory.object_track_indices.push_back(object.track_index);
  return trajectory;
}

std::vector<ObjectMotion> motion_ranges(const adm::AdmVisualData& visual) {
  std::vector<ObjectMotion> motion;
  // A plan without times still gets one pass, so a position stored for keyframe 0 is read.
  const std::size_t keyframes = std::max<std::size_t>(visual.times.size(), 1);
  for (std::size_t o = 0; o < visual.objects.size(); ++o) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Starting from the opposite infinities lets the first finite position set both bounds, so an
    // object with a single one has a range of 0 on each axis.
    Xyz low{inf, inf, inf};
    Xyz high{-inf, -inf, -inf};
    bool any_finite = false;
    for (std::size_t k = 0; k < keyframes; ++k) {
      const auto p = position_at(visual, k, o);
      if (!p) break;
      if (!is_finite(*p)) continue;
      any_finite = true;
      for (std::size_t axis = 0; axis < 3; ++axis) {
        low[axis] = std::min(low[axis], (*p)[axis]);
        high[axis] = std::max(high[axis], (*p)[axis]);
      }
    }
    // Every object gets an entry, in order. Without a finite position the ranges keep their
    // defaults, as subtracting the starting infinities would give no usable figure.
    ObjectMotion m{.track_index = visual.objects[o].track_index};
    if (any_finite) {
      m.d_x = high[0] - low[0];
      m.d_y = high[1] - low[1];
      m.d_z = high[2] - low[2];
      m.max_z = high[2];
    }
    motion.push_back(m);
  }
  return motion;
}

AxmlFacts read_axml_facts(const std::filesystem::path& path, const wav::WavInfo& info) {
  // Chunk ids are compared without their trailing padding, and the first match is taken.
  const auto chunk = std::find_if(info.chunks.begin(), info.chunks.end(),
                                  [](const auto& c) { return text::trim_end(c.id) == "axml"; });
  if (chunk == info.chunks.end()) return {};
  auto file = fs::File::open_read(path);
  if (!file) return {};
  if (!file->seek(chunk->offset)) return {};

  // Read in steps so that a declared size the file does not hold allocates nothing for it.
  constexpr std::size_t step = 1 << 20;
  const std::uint64_t wanted = std::min(chunk->size, axml_read_limit);
  std::string text;
  while (text.size() < wanted) {
    const std::size_t at = text.size();
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(step, wanted - at));
    text.resize(at + ask);
    const auto got = file->read(std::as_writable_bytes(std::span(text).subspan(at)));
    // Cuts the text back to the bytes really read, so the scans do not see the zeros that resize
    // added; a failed read counts as none.
    text.resize(at + got.value_or(0));
    if (!got || *got < ask) break;
  }
  ProgrammeStart programme = find_programme_start(text);
  // `missing` is a view, so it is copied into an owning string; an absent reason stays absent.
  return {.programme_start = std::move(programme.start),
          .programme_start_missing = std::optional<std::string>(programme.missing),
          .binaural_modes = scan_binaural_modes(text)};
}

ProgrammeStart find_programme_start(std::string_view axml) {
  constexpr std::string_view element = "<audioprogramme";
  constexpr std::string_view attribute = "start=\"";
  // Each search below only moves forward, and a start attribute is judged once, so the scan
  // stays linear however many programme elements share one unclosed tag.
  constexpr std::size_t none = std::string_view::npos;
  std::size_t tag_end = 0;
  bool tag_end_known = false;
  std::size_t pattern_at = 0;
  bool pattern_known = false;
  std::size_t judged_at = none;
  // What the elements seen gave instead of a start.
  bool element_seen = false;
  bool value_unclosed = false;
  bool value_not_utf8 = false;
  for (std::size_t i = 0; i + element.size() <= axml.size(); ++i) {
    if (!matches_at(axml, i, element)) continue;
    element_seen = true;
    // An end found earlier still serves while it lies at or after this element.
    if (!tag_end_known || tag_end < i) {
      tag_end = axml.find('>', i);
      tag_end_known = true;
    }
    // Ends the scan at once, ahead of any reason an earlier element left: with no '>' from here
    // on, no later tag can close either.
    if (tag_end == none) return {.missing = "audioProgramme tag does not close"};
    if (!pattern_known || (pattern_at != none && pattern_at < i)) {
      pattern_at = text::find_ignoring_ascii_case(axml, attribute, i);
      pattern_known = true;
    }
    // The tag holds no '>' before its end, so a match that ends before it lies inside it, and
    // the tag it lies in is the same for every i that reaches it.
    if (pattern_at == none || pattern_at + attribute.size() > tag_end) continue;
    if (pattern_at == judged_at) continue;
    judged_at = pattern_at;
    const std::size_t value_at = pattern_at + attribute.size();
    // Cutting the text at the tag's end keeps a quote from later markup from closing this value.
    // In `<audioProgramme start="00:00:00.00000">` the value starts at 23, its quote is at 37 and
    // the tag ends at 38.
    const std::size_t close = axml.substr(0, tag_end).find('"', value_at);
    if (close == none) {
      value_unclosed = true;
      continue;
    }
    const std::string_view value = axml.substr(value_at, close - value_at);
    if (text::validate_utf8(value)) return {.start = std::string(value)};
    value_not_utf8 = true;
  }
  if (!element_seen) return {};
  // The reasons are ranked, not given in text order: a value that was complete but unreadable
  // outranks one that did not close.
  if (value_not_utf8) return {.missing = "audioProgramme start is not UTF-8"};
  if (value_unclosed) return {.missing = "audioProgramme start attribute does not close"};
  return {.missing = "audioProgramme element has no start attribute"};
}

std::optional<BinauralSummary> scan_binaural_modes(std::string_view text) {
  constexpr std::string_view attribute = "binauralrendermode=\"";
  if (text.size() < attribute.size()) return std::nullopt;
  BinauralSummary summary;
  bool read_any = false;
  std::size_t from = 0;
  while (true) {
    const std::size_t match = text::find_ignoring_ascii_case(text, attribute, from);
    if (match == std::string_view::npos) break;
    const std::size_t value_at = match + attribute.size();
    const std::size_t close = text.find('"', value_at);
    if (close == std::string_view::npos) break;
    // Set for any closed value, even one outside the four modes. The result is then present with
    // that value uncounted, and the probe does not turn to the dbmd modes.
    read_any = true;
    const std::string_view value = text.substr(value_at, close - value_at);
    if (equals_ignoring_case(value, "off")) {
      ++summary.off;
    } else if (equals_ignoring_case(value, "near")) {
      ++summary.near;
    } else if (equals_ignoring_case(value, "mid")) {
      ++summary.mid;
    } else if (equals_ignoring_case(value, "far")) {
      ++summary.far;
    }
    // Another attribute needs its whole pattern and a closing quote after this one.
    if (close + attribute.size() + 1 > text.size()) break;
    from = close + 1;
  }
  if (!read_any) return std::nullopt;
  return summary;
}

std::optional<BinauralSummary> dbmd_binaural_modes(const dbmd::DbmdInfo& info) {
  if (!info.atmos_binaural) return std::nullopt;
  using Mode = dbmd::BinauralRenderMode;
  BinauralSummary summary;
  bool counted = false;
  for (const auto& element : info.atmos_binaural->elements) {
    switch (element.mode) {
      case Mode::off:
        ++summary.off;
        break;
      case Mode::near:
        ++summary.near;
        break;
      case Mode::mid:
        ++summary.mid;
        break;
      case Mode::far:
        ++summary.far;
        break;
      case Mode::unset:
        // Goes on to the next element and so skips `counted`: modes off, off, near, unset give off
        // 2 and near 1, while a set of unset alone gives nothing.
        continue;
      case Mode::unknown:
        // One byte the decoder does not understand makes the whole set untrustworthy.
        return std::nullopt;
    }
    counted = true;
  }
  if (!counted) return std::nullopt;
  return summary;
}

}  // namespace quelt::probe
