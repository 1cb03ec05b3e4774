/*
 * Turns the parsed description of an IAMF stream into pass, warn, fail or skip rows for one set of
 * delivery rules. rows() drives the order: bitstream and container first, then profile and the
 * limits that follow from it, then codecs, audio elements, mix presentations, declared loudness
 * and headphone modes. The row builders share no state; each works from the parsed info and, where
 * needed, the rules, and a value that could not be read generally leads to a skipped row instead
 * of a guess. wrong_format_rows() covers a mismatch between file and spec in both directions.
 */
#include "check_iamf/check_iamf.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "riff/riff.hpp"
#include "text/number.hpp"

namespace quelt::check_iamf {
namespace {

using iamf::AudioElement;
using iamf::IamfInfo;
using iamf::LayoutLoudness;
using iamf::MixPresentation;
using verdict::CheckItem;
using verdict::Status;

// What an IAMF v1.x profile allows (IAMF v1.1 §3.4–3.6).
struct ProfileLimits {
  std::uint64_t elements = 0;  // most audio elements in the stream
  std::uint64_t channels = 0;  // most channels in one mix presentation
};

// Only profiles 0 to 2 have limits here. Callers that dereference the result directly must make
// sure the profile is in that range; rows() does so with its primary <= 2 test.
std::optional<ProfileLimits> limits_of(std::uint8_t profile) {
  switch (profile) {
    case 0:
      return ProfileLimits{.elements = 1, .channels = 16};
    case 1:
      return ProfileLimits{.elements = 2, .channels = 18};
    case 2:
      return ProfileLimits{.elements = 28, .channels = 28};
    default:
      return std::nullopt;
  }
}

template <typename Range>
bool holds(const Range& range, const auto& value) {
  return std::ranges::find(range, value) != std::ranges::end(range);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string join_rates(std::vector<std::uint32_t> rates) {
  std::vector<std::string> parts;
  parts.reserve(rates.size());
  for (const std::uint32_t rate : rates)
    parts.push_back(fmt::format("{} Hz", rate));
  return join(parts, " / ");
}

// The channels an element contributes: its top layer's, or its ambisonics channels.
std::optional<std::uint64_t> element_channels(const AudioElement& element) {
  // Layers are not added up: an element with a 2-channel layer followed by a 6-channel one counts
  // as 6, not 8. If the last layer's count is unreadable the result is empty, without falling back
  // to the ambisonics count.
  if (!element.layers.empty()) return element.layers.back().channels;
  return element.ambisonics_channels;
}

struct MixSize {
  std::uint64_t elements = 0;               // distinct audio element ids
  std::optional<std::uint64_t> channels{};  // absent when an id or a count is unknown
};

// Measures one mix across all its sub-mixes. An element used by several sub-mixes counts once, so
// the ids are sorted first, as std::unique drops only neighbouring duplicates: 7, 3, 7 becomes 3,
// 7 and gives two elements.
MixSize size_of(const MixPresentation& mix, const IamfInfo& info) {
  std::vector<std::uint64_t> ids;
  for (const auto& sub_mix : mix.sub_mixes)
    ids.insert(ids.end(), sub_mix.audio_element_ids.begin(), sub_mix.audio_element_ids.end());
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  MixSize size{.elements = ids.size(), .channels = 0};
  for (const std::uint64_t id : ids) {
    const auto element = std::ranges::find(info.audio_elements, id, &AudioElement::id);
    const auto channels =
        element == info.audio_elements.end() ? std::nullopt : element_channels(*element);
    // A partial channel sum could look as if it fits the limit, so one unknown element drops the
    // total; the element count is still valid and is kept.
    if (!channels) return MixSize{.elements = size.elements};
    *size.channels += *channels;
  }
  return size;
}

// The tests run from worst to mildest, and the first match decides the row. A missing sequence
// header therefore outranks other problems, whose text still goes into the note.
CheckItem bitstream_row(const IamfInfo& info) {
  constexpr std::string_view expected = "valid IA Sequence Header and descriptor OBUs";
  std::string problems = join(info.problems, "; ");
  if (!info.has_sequence_header)
    return item("IAMF bitstream", Status::fail, std::string(expected), "no IA Sequence Header",
                std::move(problems));
  if (!info.problems.empty())
    return item("IAMF bitstream", Status::fail, std::string(expected),
                fmt::format("{} problem(s)", info.problem_count()), std::move(problems));
  if (info.later_sequences > 0)
    return item("IAMF bitstream", Status::warn, std::string(expected),
                fmt::format("first IA Sequence parses cleanly; {} later sequence(s) not checked",
                            info.later_sequences),
                "the stream changes configuration mid-way (a new IA Sequence Header); QC reports "
                "the first sequence only");
  return item("IAMF bitstream", Status::pass, std::string(expected), "descriptors parse cleanly",
              "");
}

CheckItem container_row(const spec::IamfRules& rules, const IamfInfo& info) {
  if (info.container == iamf::IamfContainer::mp4)
    return item("Container", Status::pass, rules.mp4_required ? "MP4" : ".iamf or MP4",
                "MP4 ('iamf' track)", "");
  // A raw stream under rules that require MP4 is a warning, not a failure, and the reason comes
  // from the rules.
  if (rules.mp4_required)
    return item("Container", Status::warn, "MP4", "raw .iamf stream",
                std::string(rules.container_note));
  return item("Container", Status::pass, ".iamf or MP4", "raw .iamf stream", "");
}

// Judges the primary profile alone; an additional profile is shown beside it only when it differs.
// The allowed list is searched before the warn list, so a profile in both passes, and one in
// neither fails.
CheckItem profile_row(const spec::IamfRules& rules, const IamfInfo& info, std::uint8_t profile) {
  const std::string name = IamfInfo::profile_label(profile);
  std::string actual = name;
  if (info.additional_profile && *info.additional_profile != profile)
    actual =
        fmt::format("{} (additional: {})", name, IamfInfo::profile_label(*info.additional_profile));
  std::string expected(rules.profiles_text);
  if (holds(rules.allowed_profiles, profile))
    return item("IAMF profile", Status::pass, std::move(expected), std::move(actual), "");
  if (holds(rules.warn_profiles, profile))
    return item("IAMF profile", Status::warn, std::move(expected), std::move(actual),
                std::string(rules.warn_profile_note));
  return item("IAMF profile", Status::fail, std::move(expected), std::move(actual),
              profile >= 3 ? "IAMF v2.0 profile: newer than the IAMF v1.x that Eclipsa Audio "
                             "players decode"
                           : "");
}

// A stream may declare an additional, larger profile for players that have it; its limits apply.
std::uint8_t effective_profile(const IamfInfo& info, std::uint8_t primary) {
  const auto additional = info.additional_profile;
  // Primary 0 with additional 2 gives 2. An additional profile that is lower, or above 2, is
  // ignored. With a primary of at most 2 the result is therefore a profile that limits_of knows,
  // which rows() relies on when it dereferences the limits.
  if (additional && *additional > primary && (*additional == 1 || *additional == 2))
    return *additional;
  return primary;
}

// Counts the elements in the whole stream, whether or not a mix uses them. Under profile 1 the
// range is 1–2, so three elements fail, and so does an empty stream.
CheckItem elements_row(const IamfInfo& info, std::uint8_t effective, ProfileLimits limits) {
  const std::string name = IamfInfo::profile_label(effective);
  std::string expected = effective == 0 ? fmt::format("1 ({} profile)", name)
                                        : fmt::format("1–{} ({} profile)", limits.elements, name);
  const std::uint64_t n = info.audio_elements.size();
  return item("Audio elements", n >= 1 && n <= limits.elements ? Status::pass : Status::fail,
              std::move(expected), fmt::format("{}", n), n == 0 ? "no Audio Element OBU" : "");
}

// The limit applies per mix, so the largest mix decides, not the sum of the mixes. Without any mix
// presentation, the channels of all elements are added as if they played together. primary must be
// at most 2, because its limits are dereferenced below.
CheckItem channels_row(const IamfInfo& info, std::uint8_t primary, std::uint8_t effective,
                       ProfileLimits limits) {
  std::string expected =
      fmt::format("≤ {} per mix ({} profile)", limits.channels, IamfInfo::profile_label(effective));
  std::uint64_t most = 0;
  bool known = true;
  if (!info.mix_presentations.empty()) {
    for (const auto& mix : info.mix_presentations) {
      const auto channels = size_of(mix, info).channels;
      if (!channels) {
        known = false;
        break;
      }
      most = std::max(most, *channels);
    }
  } else {
    for (const auto& element : info.audio_elements) {
      const auto channels = element_channels(element);
      if (!channels) {
        known = false;
        break;
      }
      most += *channels;
    }
  }
  // One unknown count makes the maximum unreliable, and a total of 0 means nothing was measured,
  // so neither case is passed or failed.
  if (!known || most == 0) return skipped("Channel count", std::move(expected), "not analyzed", "");

  std::string actual = fmt::format("{} channels", most);
  if (most > limits.channels)
    return item("Channel count", Status::fail, std::move(expected), std::move(actual), "");
  // The effective profile's limits hold, but a player of the primary profile alone needs at
  // least one presentation it can play.
  const ProfileLimits primary_limits = *limits_of(primary);
  // One mix must meet both primary limits by itself. With primary 0 and effective 2, mixes of 20
  // and 12 channels stay within 28, and the row passes only if the 12-channel mix has a single
  // element, since profile 0 allows 1 element and 16 channels. A stream without mixes is let
  // through here because rows() reports that separately.
  const bool primary_fits =
      info.mix_presentations.empty() ||
      std::ranges::any_of(info.mix_presentations, [&](const MixPresentation& mix) {
        const MixSize size = size_of(mix, info);
        return size.elements <= primary_limits.elements && size.channels &&
               *size.channels <= primary_limits.channels;
      });
  if (!primary_fits)
    return item("Channel count", Status::fail, std::move(expected), std::move(actual),
                fmt::format("no Mix Presentation fits the primary {} profile ({} elements / {} "
                            "channels)",
                            IamfInfo::profile_label(primary), primary_limits.elements,
                            primary_limits.channels));
  return item("Channel count", Status::pass, std::move(expected), std::move(actual), "");
}

// Each config is visited even after a codec is refused, so the row names them all. The rules are
// matched against the raw codec code, not the display name.
CheckItem codec_row(const spec::IamfRules& rules, const IamfInfo& info) {
  std::string expected(rules.codecs_text);
  if (info.codec_configs.empty())
    return item("Codec", Status::fail, std::move(expected), "no Codec Config OBU", "");
  std::vector<std::string> names;
  bool allowed = true;
  for (const auto& config : info.codec_configs) {
    names.push_back(codec_name(config.codec));
    allowed = allowed && holds(rules.codecs, std::string_view(config.codec));
  }
  return item("Codec", allowed ? Status::pass : Status::fail, std::move(expected),
              join(names, ", "), "");
}

CheckItem sample_rate_row(const spec::IamfRules& rules, const IamfInfo& info) {
  std::string expected = rules.sample_rates.empty()
                             ? "any rate the codec allows"
                             : join_rates(std::vector<std::uint32_t>(rules.sample_rates.begin(),
                                                                     rules.sample_rates.end()));
  std::vector<std::uint32_t> rates;
  for (const auto& config : info.codec_configs) {
    // A single unreadable rate empties the list, which leads to the skip below; passing on the
    // readable ones alone would hide the gap.
    if (!config.sample_rate) {
      rates.clear();
      break;
    }
    rates.push_back(*config.sample_rate);
  }
  if (rates.empty()) return skipped("Sample rate", std::move(expected), "not readable", "");
  // Sorting brings equal rates together for std::unique, so 48000, 44100, 48000 prints as 44100 Hz
  // / 48000 Hz.
  std::ranges::sort(rates);
  rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
  const bool accepted =
      rules.sample_rates.empty() || std::ranges::all_of(rates, [&](std::uint32_t rate) {
        return holds(rules.sample_rates, rate);
      });
  return item("Sample rate", accepted ? Status::pass : Status::fail, std::move(expected),
              join_rates(rates), "");
}

// The lowest declared depth decides: 24 and 16 bits against a minimum of 24 fails at 16. Configs
// without a depth are passed over, and the row is skipped when none has one. A minimum of 0 means
// no requirement, so the comparison cannot fail.
CheckItem bit_depth_row(const spec::IamfRules& rules, const IamfInfo& info) {
  std::string expected = rules.min_bit_depth != 0
                             ? fmt::format("≥ {}-bit (LPCM / FLAC)", rules.min_bit_depth)
                             : "informational (no platform minimum)";
  std::optional<std::uint16_t> least;
  for (const auto& config : info.codec_configs) {
    if (config.bit_depth) least = std::min(least.value_or(*config.bit_depth), *config.bit_depth);
  }
  if (!least)
    return skipped("Bit depth", std::move(expected), "n/a", "lossy codec: no PCM word length");
  return item("Bit depth", *least < rules.min_bit_depth ? Status::fail : Status::pass,
              std::move(expected), fmt::format("{}-bit", *least), "");
}

// Layers take precedence over ambisonics. One layer without a channel count fails the element, but
// the loop still collects every label so the whole chain can be shown.
CheckItem element_row(const AudioElement& element) {
  std::string name = fmt::format("Audio element {}", element.id);
  if (!element.layers.empty()) {
    std::vector<std::string> labels;
    bool readable = true;
    for (const auto& layer : element.layers) {
      labels.push_back(layer.label);
      readable = readable && layer.channels.has_value();
    }
    return item(std::move(name), readable ? Status::pass : Status::fail,
                "an IAMF v1.x loudspeaker layout", "channel-based " + join(labels, " → "),
                element.layers.size() > 1
                    ? "scalable: lower layers are embedded for smaller speaker setups"
                    : "");
  }
  if (element.ambisonics_order) {
    // The channel count shown is computed from the order, not read from the element: order 3 gives
    // 4 × 4 = 16.
    const std::uint64_t order = *element.ambisonics_order;
    return item(std::move(name), Status::pass, "ambisonics, (N+1)² channels",
                fmt::format("scene-based, order {} ({} ch)", order, (order + 1) * (order + 1)), "");
  }
  return item(std::move(name), Status::fail, "channel-based or scene-based",
              fmt::format("{} (no readable layout)", element.kind), "");
}

// k is the number shown to the reader and starts at 1, so callers pass their loop index plus one.
std::string sub_mix_name(const MixPresentation& mix, std::size_t k) {
  return fmt::format("mix {} sub-mix {}", mix.id, k);
}

// Stereo (ITU-R BS.2051 sound system A, 0+2+0) is the layout every player can render.
bool is_stereo_layout(const LayoutLoudness& layout) {
  return layout.layout_type == 2 && layout.sound_system == std::uint8_t{0};
}

// Lists each sub-mix that lacks a Stereo layout instead of stopping at the first. A sub-mix with
// no layouts is listed too, since any_of on an empty list is false.
CheckItem mix_row(const IamfInfo& info) {
  std::vector<std::string> missing;
  for (const auto& mix : info.mix_presentations) {
    for (std::size_t k = 0; k < mix.sub_mixes.size(); ++k) {
      if (!std::ranges::any_of(mix.sub_mixes[k].layouts, is_stereo_layout))
        missing.push_back(sub_mix_name(mix, k + 1));
    }
  }
  constexpr std::string_view expected = "every sub-mix declares Stereo (sound system A) loudness";
  constexpr std::string_view note = "IAMF requires it so every player can loudness-normalise";
  if (!missing.empty())
    return item("Mix presentation", Status::fail, std::string(expected),
                "no Stereo loudness in " + join(missing, ", "), std::string(note));
  return item("Mix presentation", Status::pass, std::string(expected),
              fmt::format("{} presentation(s)", info.mix_presentations.size()), std::string(note));
}

constexpr std::string_view declared_note =
    "values the encoder wrote into loudness_info() (BS.1770-4); QC reads them, it does not decode "
    "IAMF audio to re-measure";

// The declared loudness rows of one sub-mix with at least one layout.
void append_declared_rows(std::vector<CheckItem>& rows, const std::vector<LayoutLoudness>& layouts,
                          const std::string& suffix) {
  // A missing true peak counts as 0 here, so it does not hide a placeholder. One non-zero value in
  // any layout is enough to treat the set as measured. all_of is true for an empty list, which is
  // why the caller must pass at least one layout.
  const bool placeholder = std::ranges::all_of(layouts, [](const LayoutLoudness& l) {
    return l.integrated_lkfs == 0 && l.digital_peak_dbfs == 0 && l.true_peak_dbtp.value_or(0) == 0;
  });
  if (placeholder) {
    rows.push_back(item(
        "Declared loudness" + suffix, Status::warn, "measured loudness for each layout",
        "all 0.0 (placeholder)",
        "every loudness_info value is exactly 0.0 LKFS / dBFS: these may be placeholders rather "
        "than measurements (a real programme at 0 LKFS integrated would be near full-scale "
        "noise), and players normalise with them. Re-check the export's loudness measurement "
        "(the Eclipsa plugin and iamf-tools measure)"));
    // Leaves without a peak row, because a 0.0 peak from the same placeholder values would show as
    // a pass.
    return;
  }
  std::vector<std::string> levels;
  for (const auto& layout : layouts)
    levels.push_back(
        fmt::format("{} {} LKFS", layout.label, text::format_fixed(layout.integrated_lkfs, 1)));
  rows.push_back(item("Declared loudness" + suffix, Status::pass,
                      "measured loudness for each layout (no published target)",
                      join(levels, " · "), std::string(declared_note)));

  const LayoutLoudness* loudest = nullptr;
  double peak = 0;
  for (const auto& layout : layouts) {
    // The true peak is preferred and the sample peak is used only for a layout without one, so the
    // two kinds can be compared with each other. The layout that wins decides which unit the row
    // prints.
    const double value = layout.true_peak_dbtp.value_or(layout.digital_peak_dbfs);
    // The null test accepts the first layout whatever its level; comparing with the initial 0
    // alone would miss peaks that are all negative. For -3.0 and -1.2 the result is -1.2.
    if (loudest == nullptr || value > peak) {
      loudest = &layout;
      peak = value;
    }
  }
  std::string actual =
      loudest->true_peak_dbtp
          ? fmt::format("{} dBTP", text::format_fixed(peak, 1))
          : fmt::format("{} dBFS sample peak (no true peak declared)", text::format_fixed(peak, 1));
  // Exactly 0.0 passes; only a peak above full scale warns.
  rows.push_back(item("Declared peak" + suffix, peak > 0.0 ? Status::warn : Status::pass,
                      "≤ 0.0 (above full scale risks clipping unless the player attenuates or "
                      "limits; no platform target)",
                      std::move(actual), std::string(declared_note)));
}

std::string_view headphone_mode_name(std::uint8_t mode) {
  switch (mode) {
    case 0:
      return "stereo";
    case 1:
      return "binaural";
    default:
      return "reserved (IAMF v1.1)";
  }
}

// Gathers the modes of all sub-mixes into one row, and gives no row when no mode is declared.
std::optional<CheckItem> headphone_row(const IamfInfo& info) {
  std::vector<std::string> names;
  std::vector<std::string> reserved_in;
  bool any_mode = false;
  bool binaural_layout = false;
  for (const auto& mix : info.mix_presentations) {
    for (std::size_t k = 0; k < mix.sub_mixes.size(); ++k) {
      const auto& sub_mix = mix.sub_mixes[k];
      for (const std::uint8_t mode : sub_mix.headphones_rendering_modes) {
        any_mode = true;
        const std::string name(headphone_mode_name(mode));
        // Duplicates are removed by label, not by number, so modes 2 and 3 appear as one reserved
        // entry.
        if (!holds(names, name)) names.push_back(name);
        if (mode >= 2) reserved_in.push_back(sub_mix_name(mix, k + 1));
      }
      binaural_layout = binaural_layout || std::ranges::any_of(sub_mix.layouts, [](const auto& l) {
                          return l.layout_type == 3;
                        });
    }
  }
  if (!any_mode) return std::nullopt;
  // A reserved mode decides the row first, so the remark about a Binaural layout appears only when
  // there is none.
  if (!reserved_in.empty())
    return item("Headphone rendering", Status::warn, "informational", join(names, ", "),
                fmt::format("reserved headphones_rendering_mode in {}: Eclipsa (IAMF v1.x) "
                            "players may not render it",
                            join(reserved_in, ", ")));
  return item("Headphone rendering", Status::pass, "informational", join(names, ", "),
              binaural_layout ? "a Binaural layout with its own loudness is also declared" : "");
}

}  // namespace

std::vector<CheckItem> rows(const spec::Spec& spec, const spec::IamfRules& rules,
                            const probe::QcProbe& probe) {
  // Reached with a container marked as IAMF but no parsed description, so there is nothing to
  // build rows from.
  if (!probe.iamf) return wrong_format_rows(spec, probe);
  const IamfInfo& info = *probe.iamf;
  std::vector<CheckItem> out;
  out.push_back(bitstream_row(info));
  out.push_back(container_row(rules, info));

  if (!info.primary_profile) {
    out.push_back(skipped("IAMF profile", std::string(rules.profiles_text), "unreadable", ""));
  } else {
    const std::uint8_t primary = *info.primary_profile;
    out.push_back(profile_row(rules, info, primary));
    if (info.codec_configs.size() > 1)
      out.push_back(item("Codec configs", Status::fail, "1 (IAMF v1.x)",
                         fmt::format("{}", info.codec_configs.size()),
                         "IAMF v1.1 profiles allow only one unique Codec Config OBU"));
    // limits_of has no entry above 2, so for such a profile the element and channel rows are left
    // out, and the profile row alone carries the verdict.
    if (primary <= 2) {
      const std::uint8_t effective = effective_profile(info, primary);
      const ProfileLimits limits = *limits_of(effective);
      out.push_back(elements_row(info, effective, limits));
      out.push_back(channels_row(info, primary, effective, limits));
    }
  }

  out.push_back(codec_row(rules, info));
  out.push_back(sample_rate_row(rules, info));
  out.push_back(bit_depth_row(rules, info));
  for (const auto& element : info.audio_elements)
    out.push_back(element_row(element));

  // The rows after this point describe mixes, so the list ends here with the failure.
  if (info.mix_presentations.empty()) {
    out.push_back(item("Mix presentation", Status::fail, "≥ 1 Mix Presentation OBU", "none", ""));
    return out;
  }
  out.push_back(mix_row(info));
  // The suffix naming mix and sub-mix is left out when there is only one sub-mix in the stream;
  // otherwise it keeps rows with the same title apart.
  const bool single =
      info.mix_presentations.size() == 1 && info.mix_presentations.front().sub_mixes.size() == 1;
  for (const auto& mix : info.mix_presentations) {
    for (std::size_t k = 0; k < mix.sub_mixes.size(); ++k) {
      const auto& layouts = mix.sub_mixes[k].layouts;
      // append_declared_rows needs at least one layout, and mix_row has already reported this
      // sub-mix as lacking Stereo loudness.
      if (layouts.empty()) continue;
      append_declared_rows(out, layouts,
                           single ? std::string() : fmt::format(" ({})", sub_mix_name(mix, k + 1)));
    }
  }
  if (auto headphones = headphone_row(info)) out.push_back(std::move(*headphones));
  return out;
}

// The spec decides the direction: without IAMF rules the file is taken to be IAMF under an ADM BWF
// spec, so call it that way only for an IAMF file. With IAMF rules, the container tells what was
// found instead.
std::vector<CheckItem> wrong_format_rows(const spec::Spec& spec, const probe::QcProbe& probe) {
  if (spec.iamf_rules == nullptr)
    return {item("Deliverable format", Status::fail, "ADM BWF (Dolby Atmos)",
                 "IAMF (Eclipsa Audio)",
                 "this spec checks Dolby Atmos ADM BWF masters; pick an Eclipsa Audio spec for "
                 "this file")};
  std::string actual;
  switch (probe.container) {
    case probe::ProbeContainer::wav:
      // A plain WAVE file is named by its form (WAV, RF64, BW64 or W64).
      actual = probe.has_axml ? "ADM BWF (Dolby Atmos)"
                              : std::string(riff::form_name(probe.form.value_or(riff::Form::riff)));
      break;
    case probe::ProbeContainer::mp4:
      actual = "MP4 without an IAMF track";
      break;
    case probe::ProbeContainer::iamf:
      actual = "IAMF";
      break;
  }
  return {
      item("Deliverable format", Status::fail, "IAMF (.iamf, or MP4 with an 'iamf' track)",
           std::move(actual),
           "this spec checks Eclipsa Audio (IAMF) deliverables; pick a Dolby Atmos spec for ADM "
           "BWF")};
}

// The codes are case-sensitive. An unknown code is quoted in the result, so the row still shows
// what the stream declared.
std::string codec_name(std::string_view code) {
  if (code == "ipcm") return "LPCM";
  if (code == "fLaC") return "FLAC";
  if (code == "Opus") return "Opus";
  if (code == "mp4a") return "AAC-LC";
  return fmt::format("unknown '{}'", code);
}

// Takes its strings by value and moves them into the row, so callers can hand over text they no
// longer need without a copy.
CheckItem item(std::string name, Status status, std::string expected, std::string actual,
               std::string note) {
  return CheckItem{.name = std::move(name),
                   .status = status,
                   .expected = std::move(expected),
                   .actual = std::move(actual),
                   .note = std::move(note)};
}

CheckItem skipped(std::string name, std::string expected, std::string actual, std::string note) {
  return item(std::move(name), Status::skip, std::move(expected), std::move(actual),
              std::move(note));
}

}  // namespace quelt::check_iamf
