// The media-format probe: what the platform's media framework says about the first audio track
// of a file the system does not decode itself (an MP4 deliverable), as one small JSON text from
// a C-callable function, and that text read back into `AtmosFileInfo` together with the ADM
// facts of the same path when it is a WAVE file with a `chna` chunk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "json/json.hpp"

extern "C" {

// The facts of the first audio track of the file at `path` (NUL-terminated UTF-8, may be null)
// as one JSON object with the keys formatID (four characters, the platform audio format code,
// most significant byte first), channels, sampleRate, bitsPerChannel and isFloat, or exactly
// {"formatID":"????","channels":0} when no audio track can be described. Never fails; the text
// is allocated with strdup and released with `free_audio_devices_json`. Opens local files only.
char* atmos_probe_file_info(const char* path);

// Releases a text returned by `atmos_probe_file_info`; a null argument does nothing.
void free_audio_devices_json(char* json);
}

namespace quelt::atmos {

// The JSON text that `atmos_probe_file_info` answers when no audio track can be described.
inline constexpr const char* fallback_json = R"({"formatID":"????","channels":0})";

struct AtmosFileInfo {
  std::string format_id = "????";  // "????" when the key is missing or not a string
  std::uint32_t channels = 0;      // 0 unless a non-negative integer (its low 32 bits)
  std::optional<double> sample_rate{};
  std::optional<std::uint32_t> bits_per_channel{};
  std::optional<bool> is_float{};
  bool has_chna = false;  // the path is a RIFF/RF64 WAVE file with a `chna` chunk
  // From the path's ADM render plan; present only with `has_chna` and a plan.
  std::optional<std::uint64_t> object_count{};
  std::optional<bool> is_dynamic{};

  bool operator==(const AtmosFileInfo&) const = default;
};

// The media probe's JSON text for the path, parsed. Fails with a text for a path holding a NUL
// byte, "File probe failed" when the probe gives no text, and "Invalid probe JSON: {}".
std::expected<json::Json, Error> probe_raw_json(const std::filesystem::path& path);

// The fields of `AtmosFileInfo` read leniently from a parsed probe value (every default for a
// value that is not an object); `has_chna` and the plan facts stay unset.
AtmosFileInfo file_info_from_json(const json::Json& value);

// `probe_raw_json` read into the record, with the `chna` facts of the path added. Fails only
// with the errors of `probe_raw_json`.
std::expected<AtmosFileInfo, Error> probe_file_info(const std::filesystem::path& path);

// Silences the media library's own log lines ("moov atom not found" and the like): the probe
// reports its findings itself. Process-wide; the program calls it once at start-up.
void quiet_media_library_logs();

// Whether the path is a RIFF/RF64 WAVE file with a chunk whose id is exactly "chna". The chunk
// headers are walked from byte 12 without loading any payload; a `data` chunk of size
// 0xFFFFFFFF before any `ds64` ends the walk with false, because where it ends is unknown. Fails
// with the I/O error.
std::expected<bool, Error> wav_has_chna_chunk(const std::filesystem::path& path);

}  // namespace quelt::atmos
