// The ADM gain model: the worst-case gain the metadata can apply to each track of a master, and
// which tracks carry metadata that one gain figure cannot describe.
// Internal to the strip: only src/strip/, its tests, fuzzers and benches include it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "error/error.hpp"
#include "strip/index.hpp"
#include "strip/riff.hpp"
#include "wav/wav.hpp"
#include "xml/xml.hpp"

namespace quelt::strip {

// What the gain scan of the `axml` text finds, keyed by canonical ID.
struct GainScan {
  std::unordered_map<std::string, double> format_gains{};  // channel format → largest block gain
  std::unordered_map<std::string, double> object_gains{};  // object → own worst-case gain
  std::unordered_set<std::string> complex_objects{};       // objects whose metadata is not plain
  std::unordered_set<std::string> complex_formats{};       // channel formats with non-plain blocks
  std::unordered_set<std::string> diffuse_formats{};  // channel formats with a diffuse value > 0
  std::unordered_set<std::string> alternative_objects{};  // objects with an alternativeValueSet
};

std::expected<GainScan, Error> scan_gains_full(std::string_view axml);

// True when every attribute of an audioObject start tag is one a renderer plays the same way
// whatever its value (IDs, names, times, dialogue, importance, ducking, interact off).
std::expected<bool, Error> object_attributes_plain(const xml::Event& tag);

// Marks the current object or channel format complex when a child outside the plain lists of
// audioObject and audioBlockFormat is met.
void allow_list_check(std::string_view child, std::optional<std::string_view> parent,
                      const std::optional<std::string>& object_id,
                      const std::optional<std::string>& channel_format_id,
                      std::unordered_set<std::string>& complex_objects,
                      std::unordered_set<std::string>& complex_formats);

// Per track: the largest linear gain the metadata can apply on the way to an output.
struct GainModel {
  std::map<std::uint32_t, double> gains{};  // may be +∞; a track without `chna` entry is absent
  std::set<std::uint32_t> complex{};        // metadata beyond a plain object gain
  std::set<std::uint32_t> diffuse{};        // plays through a diffuse channel format
};

std::expected<GainModel, Error> track_gain_model(const std::filesystem::path& path,
                                                 const wav::WavInfo& info);

namespace detail {

// The model of `track_gain_model` from what the two scans found in the same text.
std::expected<GainModel, Error> gain_model_of(const AdmMetadata& metadata, const AxmlScan& scan,
                                              const GainScan& gains);

}  // namespace detail

}  // namespace quelt::strip
