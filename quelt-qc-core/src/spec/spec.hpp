// The compiled-in catalogue of delivery specs: what each label, distributor, streaming service
// or format asks of a deliverable, with the note that says where the values come from. The
// records are static and immutable; everything refers to them by plain reference.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace quelt::spec {

// A loudness window in LKFS; `low` is −∞ where only a maximum is stated.
struct LoudnessWindow {
  double low = 0;
  double high = 0;

  bool operator==(const LoudnessWindow&) const = default;
};

// File-naming rules of a record label.
struct LabelRules {
  std::optional<std::uint64_t> max_name_chars{};  // Unicode scalar values of the whole name
  std::string_view mask{};                        // the label's naming mask, quoted in the note
  bool no_leading_underscore = false;
};

// What an Eclipsa Audio (IAMF) deliverable must be. Profiles: 0 Simple, 1 Base,
// 2 Base-Enhanced.
struct IamfRules {
  std::span<const std::uint8_t> allowed_profiles{};
  std::span<const std::uint8_t> warn_profiles{};  // valid, but Warn with `warn_profile_note`
  std::string_view profiles_text{};
  std::string_view warn_profile_note{};
  std::span<const std::string_view> codecs{};  // four-character codes as the codec config holds
  std::string_view codecs_text{};
  std::span<const std::uint32_t> sample_rates{};  // empty: any
  std::string_view container_note{};              // for a raw stream where an MP4 is required
  std::uint16_t min_bit_depth = 0;                // LPCM and FLAC; 0: none stated
  bool mp4_required = false;
};

// A film and TV platform's rules.
struct FilmRules {
  std::optional<LoudnessWindow> programme_window{};
  std::optional<double> true_peak_max_dbtp{};  // absent: the platform sets no ceiling
  std::optional<double> loudness_range_max_lu{};
  std::span<const double> frame_rates{};
  std::string_view dialogue_rule{};
  std::string_view programme_rule{};                 // may be empty
  std::optional<std::string_view> container_note{};  // the platform takes another container
  std::optional<std::uint16_t> max_bed_channels{};
  bool frame_rate_advisory = false;
  bool rf64_required = false;
  // Full-programme loudness decides: outside the window gives Warn. Without the flag it is
  // reported but not judged, because a dialogue-gated measurement can still decide.
  bool programme_decides = false;
  bool requires_24_bit = false;
};

// Netflix Branded audio deliveries.
enum class NetflixMix : std::uint8_t {
  atmos = 0,        // Dolby Atmos ADM BWF (BWAV ADM)
  surround_51 = 1,  // 5.1 channel-based PCM WAV
  stereo_20 = 2,    // 2.0 PCM WAV
  theatrical = 3,   // PCM WAV, or ADM where the delivery list asks for it
};

// What a Netflix delivery asks beyond its spec's values; the Netflix rows read it.
struct NetflixDelivery {
  std::optional<double> true_peak_max_dbtp{};  // the True peak row exists only with a limit
  bool loudness_targets = false;               // Netflix's programme loudness targets apply
  NetflixMix mix = NetflixMix::atmos;
};

// One catalogue entry. An advisory row keeps its rule but turns Fail into Warn and appends
// " (advisory)" to its expected text.
struct Spec {
  std::optional<LoudnessWindow> integrated_window{};
  std::optional<double> timecode_fps{};
  std::optional<double> lfe_above_400hz_max_dbfs{};
  std::optional<std::uint64_t> max_file_bytes{};
  // One sample period at 44.1 kHz (1000/44100 ms) stands for "the same duration"; absent: the
  // row is advisory with its built-in default.
  std::optional<double> stereo_duration_tolerance_ms{};
  std::string_view id{};  // the stable key the front end, commands and reports use
  std::string_view name{};
  std::span<const std::uint32_t> sample_rates{};  // empty: the spec states none
  std::string_view note{};  // the citation; also the note of the Netflix "Delivery review" row
  std::uint64_t max_objects = 0;
  double true_peak_max_dbtp = 0;
  double loudness_tolerance_lu = 0;  // widens `integrated_window` on both sides
  const LabelRules* label_rules = nullptr;
  const IamfRules* iamf_rules = nullptr;              // set: an IAMF spec
  const FilmRules* film_rules = nullptr;              // set: a film and TV spec
  const NetflixDelivery* netflix_delivery = nullptr;  // set: a Netflix delivery spec
  std::optional<std::uint16_t> min_channels{};
  std::uint16_t bit_depth = 0;     // 0: none stated
  std::uint16_t bed_channels = 0;  // 10 = a 7.1.2 bed; 0: no Bed layout row
  bool sample_rate_advisory = false;
  bool bit_depth_advisory = false;
  bool bed_advisory = false;
  bool object_count_advisory = false;
  bool true_peak_warn_only = false;  // above the maximum gives Warn instead of Fail
  bool true_peak_advisory = false;
  bool timecode_advisory = false;
  bool bit_depth_exact = false;  // else the depth must be at least `bit_depth`
  bool binaural_rule_stated = false;
  bool adm_bwf_only = false;  // adds a Deliverable format row

  // "eclipsa" with IAMF rules, else "film" with film rules or Netflix delivery data, else
  // "music".
  std::string_view group() const;
  // Absent without Netflix delivery data; then whether that delivery is a channel-based PCM mix
  // (5.1, 2.0, theatrical) rather than Atmos.
  std::optional<bool> netflix_accepts_pcm() const;
};

// One-sample tolerance at 44.1 kHz, in milliseconds.
inline constexpr double same_duration_ms = 1000.0 / 44100.0;

// The catalogue in its fixed order (the order of `list_specs`).
std::span<const Spec* const> catalogue();

// The entry whose id equals `id` byte for byte; no case folding, no trimming.
const Spec* by_id(std::string_view id);

// One row of `list_specs`.
struct SpecInfo {
  std::string id{};
  std::string name{};
  std::string note{};
  std::string group{};
  std::optional<bool> netflix_accepts_pcm{};  // written only when present
};

std::vector<SpecInfo> list_specs();

void write_json(json::Writer& w, const SpecInfo& info);
void write_json(json::Writer& w, const std::vector<SpecInfo>& infos);

}  // namespace quelt::spec
