/*
 * Builds the texts the application reads, plus the small calculations behind the finish of a run:
 * sidecar names, frame count and the check for lost frames. The functions do no file or console
 * output; they return values that the main flow writes or acts on. Integers go through to_chars,
 * fixed-precision numbers through printf, and free text in the sidecar through the JSON escaper.
 */
#include "playtap/protocol.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "text/utf8_char.hpp"

namespace quelt::playtap {

namespace {

template <typename Int>
void append_int(std::string& out, Int value) {
  // The longest 64-bit value, the lowest signed one, takes 20 characters, so to_chars cannot run
  // out of room here.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// The protocol fixes these numbers as C printf formats; the helper never changes the locale, so
// printf runs in the "C" locale and its rounding is the one the protocol names.
template <typename... Args>
std::string printf_text(const char* format, Args... args) {
  char text[160];
  const int n = std::snprintf(text, sizeof text, format, args...);
  if (n < 0) return {};
  // snprintf returns the full length without the terminating zero, so 159 characters still fit and
  // 160 do not. A longer text, such as 1e300 under "%.6f" with its 308 characters, is formatted
  // again into a string sized for it, with one extra byte for the zero that resize then drops.
  if (static_cast<std::size_t>(n) < sizeof text)
    return std::string(text, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), format, args...);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

// Backslash, double quote and line feed as the protocol names them; the other control
// characters as \u00XX, which the protocol leaves open and which keeps the sidecar valid JSON
// when a device name or the kernel text carries one.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '"') {
      out += "\\\"";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (byte < 0x20) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += ch;
    }
  }
  out += '"';
}

std::string_view kind_word(DropKind kind) {
  switch (kind) {
    case DropKind::gap:
      return "gap";
    case DropKind::overlap:
      return "overlap";
    case DropKind::ring_overflow:
      return "ring_overflow";
  }
  // Reached only by a value that matches no case above, so the sidecar still gets a word.
  return "gap";
}

}  // namespace

std::string sidecar_json(const SidecarValues& values) {
  std::string out = "{\"channels\":";
  append_int(out, values.channels);
  out += ",\"sample_rate\":";
  append_int(out, std::llround(values.sample_rate));
  out += ",\"frames\":";
  append_int(out, values.frames);
  out += ",\"tap_frames_received\":";
  append_int(out, values.tap_frames_received);
  out += ",\"bytes\":";
  append_int(out, values.bytes);
  out += ",\"device_uid\":";
  append_string(out, values.device_uid);
  out += ",\"device_name\":";
  append_string(out, values.device_name);
  out += ",\"duration_src_sec\":";
  out += printf_text("%.6f", values.duration_src_sec);
  out += ",\"timestamp_timescale\":";
  append_int(out, values.timestamp_timescale);
  // The key is fixed by the format and stays the same whatever system the description names.
  out += ",\"macos\":";
  append_string(out, values.os_description);
  out += ",\"playtap_version\":\"";
  // Inserted without escaping, so the version constant must stay free of quotes, backslashes and
  // control characters.
  out += playtap_version;
  out += "\",\"dropouts\":[";
  const std::size_t listed =
      std::min(values.dropouts.size(), static_cast<std::size_t>(max_stored_dropouts));
  for (std::size_t i = 0; i < listed; ++i) {
    const Dropout& drop = values.dropouts[i];
    if (i > 0) out += ',';
    out += "{\"at_frame\":";
    append_int(out, drop.at_frame);
    out += ",\"missing_frames\":";
    append_int(out, drop.missing_frames);
    out += ",\"kind\":\"";
    out += kind_word(drop.kind);
    out += "\"}";
  }
  out += "]}";
  return out;
}

std::string progress_line(double position_secs, double duration_secs) {
  return printf_text("PROGRESS %.2f/%.2f\n", position_secs, duration_secs);
}

std::string stall_message(const std::optional<std::string>& item_error, int item_status,
                          int time_control_status) {
  // The 20 s is plain text here and has to be kept in step with `stall_limit_secs` in run.cpp.
  std::string text = "playback stalled: currentTime did not advance for 20 s";
  if (item_error) {
    text += "; item.error = ";
    text += *item_error;
  }
  text += "; item.status = ";
  append_int(text, item_status);
  text += ", timeControlStatus = ";
  append_int(text, time_control_status);
  return text;
}

std::string timestamp_dump(const TapState& state) {
  std::string text;
  // `ts_count` can exceed the number of records kept, so the loop is capped at the storage limit
  // and the surplus shows only in the closing line. The run calls this after pause, when the audio
  // thread no longer touches the state.
  const std::int64_t stored = std::min(state.ts_count, max_stored_timestamps);
  for (std::int64_t i = 0; i < stored; ++i) {
    const auto k = static_cast<std::size_t>(i);
    text += printf_text("TS %lld %.1f %.1f %d\n", static_cast<long long>(state.ts_frames[k]),
                        state.ts_cur[k], state.ts_drift[k], static_cast<int>(state.ts_n[k]));
  }
  if (state.ts_count > max_stored_timestamps) {
    text += "TS truncated: ";
    append_int(text, state.ts_count);
    text += " events, ";
    append_int(text, max_stored_timestamps);
    text += " recorded\n";
  }
  return text;
}

std::string os_description(int major, int minor, int patch, std::span<const char> kernel_text) {
  std::string text;
  append_int(text, major);
  text += '.';
  append_int(text, minor);
  text += '.';
  append_int(text, patch);
  const std::span<const char> buffer =
      kernel_text.first(std::min<std::size_t>(kernel_text.size(), 64));
  // With no zero byte in the first 64, find returns the end and all 64 are used. The cut may split
  // a character, which the lossy decoding then has to deal with.
  const auto zero = std::find(buffer.begin(), buffer.end(), '\0');
  const std::string kernel = text::decode_lossy(
      std::string_view(buffer.data(), static_cast<std::size_t>(zero - buffer.begin())));
  if (!kernel.empty()) {
    text += " (";
    text += kernel;
    text += ')';
  }
  return text;
}

std::vector<std::string> sidecar_paths(const std::string& out) {
  std::vector<std::string> paths{out + ".json"};
  // "cap.f32" gives "cap.f32.json" and "cap.json"; a plain "cap" gives "cap.json" both ways and so
  // a single path.
  std::string replaced = std::filesystem::path(out).replace_extension(".json").string();
  if (replaced != paths.front()) paths.push_back(std::move(replaced));
  return paths;
}

std::int64_t frames_in_file(std::int64_t bytes, std::int32_t channels) {
  // `channels` must not be 0; the run leaves with code 4 before calling this in that case. A
  // partial last frame is not counted: 8003 bytes in 2 channels give 4001, then 1000 frames.
  return bytes / channels / 4;
}

bool is_accounted_for(std::int64_t frames, std::int64_t frames_received,
                      std::span<const Dropout> stored_drops) {
  if (frames == frames_received) return true;
  // One stored overflow explains a difference of any size, as its `missing_frames` is not
  // compared; gaps and overlaps explain none.
  return std::any_of(stored_drops.begin(), stored_drops.end(),
                     [](const Dropout& drop) { return drop.kind == DropKind::ring_overflow; });
}

std::string unaccounted_message(std::int64_t frames, std::int64_t frames_received) {
  std::string text = "frames from file (";
  append_int(text, frames);
  text += ") != frames received by the tap (";
  append_int(text, frames_received);
  text += ") and no ring_overflow was recorded - the capture is not accounted for";
  return text;
}

}  // namespace quelt::playtap
