// Every text the capture helper hands to the application: the sidecar JSON, the progress, stall
// and timestamp-dump lines, and the operating-system description that goes into the sidecar.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "playtap/tap.hpp"

namespace quelt::playtap {

inline constexpr std::string_view playtap_version = "0.1.0";

struct SidecarValues {
  std::int32_t channels = 0;
  double sample_rate = 0.0;
  std::int64_t frames = 0;
  std::int64_t tap_frames_received = 0;
  std::int64_t bytes = 0;
  std::string device_uid;
  std::string device_name;
  double duration_src_sec = 0.0;
  std::int32_t timestamp_timescale = 0;
  std::string os_description;
  std::span<const Dropout> dropouts;
};

// One JSON object on one line without white space, members always all present and in order.
std::string sidecar_json(const SidecarValues& values);

// "PROGRESS %.2f/%.2f\n".
std::string progress_line(double position_secs, double duration_secs);

// The stall message, without the "quelt-playtap: " prefix and the line feed.
std::string stall_message(const std::optional<std::string>& item_error, int item_status,
                          int time_control_status);

// One "TS ..." line per stored record, then the truncation line when records were lost.
std::string timestamp_dump(const TapState& state);

// "major.minor.patch", then " (kernel text)" when the kernel text is not empty. The kernel text
// is read as a 64-byte buffer: up to its first zero byte, invalid UTF-8 replaced.
std::string os_description(int major, int minor, int patch, std::span<const char> kernel_text);

// Where the sidecar goes: "{out}.json", then "{out without its extension}.json" when different.
std::vector<std::string> sidecar_paths(const std::string& out);

// frames in a capture file of `bytes` bytes: bytes / channels / 4, each division truncating.
std::int64_t frames_in_file(std::int64_t bytes, std::int32_t channels);

// Every frame the tap received reached the file, or the loss is explained by a stored
// ring_overflow dropout.
bool is_accounted_for(std::int64_t frames, std::int64_t frames_received,
                      std::span<const Dropout> stored_drops);

// The code-6 failure message.
std::string unaccounted_message(std::int64_t frames, std::int64_t frames_received);

}  // namespace quelt::playtap
