// The capture side of the encode check: the helper's sidecar and float capture read back, the
// compiled-in tap channel map, the checks that decide whether a capture can be compared at all,
// and the reorder from tap order into the 7.1.4 bus order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encode/types/types.hpp"
#include "error/error.hpp"
#include "strict_json/strict_json.hpp"

namespace quelt::encode::capture {

// The 12 columns of the bus, and their labels in column order. The labels name the channels
// everywhere in the encode check.
inline constexpr std::size_t bus_channels = 12;
inline constexpr std::array<std::string_view, bus_channels> bus_labels = {
    "L", "R", "C", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr"};
inline constexpr std::size_t lfe_column = 3;

// What the comparison takes from the helper's sidecar JSON. Other keys are skipped.
struct CaptureSidecar {
  std::uint64_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint64_t> frames{};
  std::uint64_t dropouts = 0;  // the count, from a number or from the length of a list
  std::optional<std::string> device_uid{};
  std::optional<std::string> device_name{};
  std::optional<std::uint64_t> tap_frames_received{};
  std::optional<std::string> macos{};
};

// Reads the sidecar JSON text. Errors are the reader's: "missing field `channels` at line 1
// column 21", "duplicate field `{}`", "invalid type: floating point `12.0`, expected u64", …
std::expected<CaptureSidecar, std::string> parse_sidecar(std::string_view text);

// Reads the sidecar's `dropouts`: a non-negative integer is the count, a list counts its elements
// (whatever they hold); anything else is "data did not match any variant of untagged enum Raw".
strict_json::Result dropouts_count(strict_json::Reader& r, std::uint64_t& count);

// Which bus column each tap channel carries, and which columns' positions are not verified.
struct ChannelMap {
  std::array<std::size_t, bus_channels> tap_to_render{};  // by 0-based tap channel
  std::uint32_t version = 0;
  std::array<bool, bus_channels> unverified{};  // by bus column
};

// The map of a channel-map document, or the rule it breaks: "channel map must cover all 12 tap
// channels", "tap_index is 1-based in the map file", "channel map label {} is not a
// render-bus label", "channel map is not a permutation", or the reader's error.
std::expected<ChannelMap, std::string> channel_map_from(std::string_view document);
// The map of the compiled-in "channel_map.v1.json". A document that breaks a rule is a build
// defect that stops the program.
ChannelMap channel_map();

// Rearranges whole 12-sample frames from tap order into bus column order where they lie: tap
// channel j of each frame moves to column `tap_to_render[j]`.
void reorder_to_bus(std::span<float> samples, const ChannelMap& map);

// A capture as read: 32-bit samples in tap order and its sidecar.
struct RawCapture {
  std::vector<float> samples{};
  CaptureSidecar sidecar{};
};

// Reads the sidecar (by default the capture path with the extension "json"), then the capture:
// headerless little-endian 32-bit floats, 1 to 3 trailing bytes ignored. Nothing of the capture
// is read when the sidecar fails. A capture larger than `memory_limit_bytes` is refused before
// anything is allocated ("cannot allocate {} samples: more than the {} bytes of memory
// available"). A file that cannot be read fails with the file's path over the OS error; a
// sidecar that does not read fails with the reader's text.
std::expected<RawCapture, Error> load(const std::filesystem::path& capture_path,
                                      const std::optional<std::filesystem::path>& sidecar_path,
                                      std::uint64_t memory_limit_bytes);
// The same, limited by the memory the system has available now.
std::expected<RawCapture, Error> load(const std::filesystem::path& capture_path,
                                      const std::optional<std::filesystem::path>& sidecar_path);

// A capture that can be compared: 12 channels per frame in bus column order.
struct Capture {
  CaptureSidecar sidecar{};  // its dropouts are always 0
  std::vector<float> samples{};
  ChannelMap channel_map{};
  std::uint64_t channels = bus_channels;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
};

// The first check that fails decides: fewer than 12 channels, more than 12, reported dropouts,
// a sample count that is not whole 12-channel frames. Otherwise the samples are reordered from
// tap order into bus order where they lie, so the capture is never held twice.
std::expected<Capture, types::Block> from_raw(std::vector<float> samples, CaptureSidecar sidecar);

}  // namespace quelt::encode::capture
