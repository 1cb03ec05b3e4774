// What a deliverable file is, without measuring any audio: the `QcProbe` record that every
// screen, check and report shows first, built by one probe per kind of file (WAVE, IAMF, other
// MP4), with its JSON form.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adm/render_plan.hpp"
#include "dbmd/dbmd.hpp"
#include "error/error.hpp"
#include "iamf/iamf.hpp"
#include "json/json.hpp"
#include "riff/riff.hpp"
#include "wav/wav.hpp"

namespace quelt::probe {

// Written as "wav", "mp4" and "iamf": never rename.
enum class ProbeContainer : std::uint8_t { wav, mp4, iamf };

// Where the binaural render modes were read; written as "axml" and "dbmdseg10".
enum class BinauralSource : std::uint8_t { axml, dbmdseg10 };

// One ADM bed channel.
struct BedInfo {
  std::uint32_t track_index = 0;  // the 1-based `chna` track number
  std::string label{};            // the speaker label

  bool operator==(const BedInfo&) const = default;
};

// One ADM object.
struct ObjectInfo {
  std::uint32_t track_index = 0;
  std::string name{};
  std::array<float, 3> position{};  // x, y, z
  float gain = 1.0F;

  bool operator==(const ObjectInfo&) const = default;
};

// An object position problem.
struct ObjectAnomaly {
  std::uint32_t track_index = 0;
  std::string name{};
  std::string kind{};  // "non-finite position" or "position out of range"
  std::string detail{};

  bool operator==(const ObjectAnomaly&) const = default;
};

// How far one object travels on each axis.
struct ObjectMotion {
  std::uint32_t track_index = 0;
  float d_x = 0.0F;
  float d_y = 0.0F;
  float d_z = 0.0F;
  double max_z = 0.0;  // the highest z reached

  bool operator==(const ObjectMotion&) const = default;
};

// The object map's samples.
struct TrajectoryData {
  std::vector<float> times{};  // seconds
  std::vector<std::uint32_t> object_track_indices{};
  // For each time, for each object in the order of `object_track_indices`: x, y, z.
  std::vector<float> positions{};

  bool operator==(const TrajectoryData&) const = default;
};

// How many elements carry each binaural render mode.
struct BinauralSummary {
  std::uint64_t off = 0;
  std::uint64_t near = 0;
  std::uint64_t mid = 0;
  std::uint64_t far = 0;

  bool operator==(const BinauralSummary&) const = default;
};

// The facts of one deliverable file. Field order is the JSON key order.
struct QcProbe {
  std::string path{};  // as passed to the probe
  // One line, such as "WAV PCM 24-bit", "BW64 PCM 24-bit" or "MP4 (aac)".
  std::string format{};
  ProbeContainer container = ProbeContainer::wav;
  bool is_rf64 = false;  // RF64 or BW64
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;      // 0 when unknown
  std::uint16_t bits_per_sample = 0;  // 0 when unknown
  double duration_secs = 0.0;         // 0 when unknown
  std::uint64_t file_bytes = 0;       // 0 when the file system cannot tell
  bool has_chna = false;
  bool has_axml = false;
  bool has_dbmd = false;
  std::vector<BedInfo> beds{};
  std::vector<ObjectInfo> objects{};
  std::optional<bool> is_dynamic{};  // absent when no ADM render plan was built
  // Why the ADM render plan of a file with `chna` and `axml` could not be built: the plan's error,
  // or why no track of the chunks gave a bed channel or an object (such as "no chna track matches
  // the axml"). The layout facts are then empty. The JSON key is left out when absent.
  std::optional<std::string> adm_parse_error{};
  std::vector<ObjectAnomaly> anomalies{};
  std::optional<dbmd::DbmdInfo> dbmd{};
  std::vector<ObjectMotion> motion{};
  std::optional<TrajectoryData> trajectory{};
  std::optional<std::string> programme_start{};  // the audioProgramme's start, as written
  // Why `programme_start` is absent although the axml has an audioProgramme element, such as
  // "audioProgramme element has no start attribute". The JSON key is left out when absent.
  std::optional<std::string> programme_start_missing{};
  std::optional<BinauralSummary> binaural_modes{};
  std::optional<BinauralSource> binaural_source{};
  std::optional<iamf::IamfInfo> iamf{};  // IAMF files only; the JSON key is left out when absent
  // What a WAVE file's header says, for the checks that ask about the container: they decide by
  // these facts, never by the `format` text. Absent for MP4 and IAMF files; written as "riff",
  // "rf64", "bw64" or "w64".
  std::optional<riff::Form> form{};
  std::uint16_t format_code = 0;  // the fmt format code (1 integer PCM, 3 float); 0 when not WAVE
};

// Integer PCM in the RIFF chunk layout: a RIFF file, or an RF64 or BW64 file (RIFF with its
// sizes in `ds64`). Not Wave64, whose chunks are laid out with GUIDs, nor float.
bool is_riff_layout_pcm(const QcProbe& probe);

// A WAVE file in any of its forms (RIFF, RF64, BW64, Wave64; plain PCM, BWF or ADM BWF). Fails only
// when the container cannot be read or its frame layout is refused (`wav::check_frame_layout`),
// with the context "parse WAV container"; every later fact degrades to absent or empty.
std::expected<QcProbe, Error> probe_wav(const std::filesystem::path& path);

// The probe of a WAVE file with what it read on the way, for the passes that follow.
struct WavProbe {
  QcProbe probe{};
  wav::WavInfo info{};
  // The measurement render plan (objects' blocks kept), parsed when the file has both `chna`
  // and `axml`; absent otherwise.
  std::optional<adm::RenderPlanResult> plan{};
};

// `probe_wav`, keeping the header and the render plan it parsed.
std::expected<WavProbe, Error> probe_wav_for_passes(const std::filesystem::path& path);

// A raw IAMF stream or an MP4 file with an IAMF track. Fails with the IAMF reader's error.
std::expected<QcProbe, Error> probe_iamf(const std::filesystem::path& path);

// Any other MP4/M4A file, described by the media-format probe. Fails with the OS error when the
// file cannot be read, "not an MP4 / M4A file: …" when it does not start with an ISO base-media
// box, and "engine MP4 probe: {}" when the media-format probe fails.
std::expected<QcProbe, Error> probe_mp4(const std::filesystem::path& path);

// The binaural render modes named in ADM XML bytes: each binauralRenderMode attribute (its name
// in any ASCII case) counts its value, also in any case, as off, near, mid or far; other values
// count nowhere. Absent when the bytes hold no such attribute with a closing quote.
std::optional<BinauralSummary> scan_binaural_modes(std::string_view text);

void write_json(json::Writer& w, ProbeContainer container);
void write_json(json::Writer& w, BinauralSource source);
void write_json(json::Writer& w, const BedInfo& bed);
void write_json(json::Writer& w, const ObjectInfo& object);
void write_json(json::Writer& w, const ObjectAnomaly& anomaly);
void write_json(json::Writer& w, const ObjectMotion& motion);
void write_json(json::Writer& w, const TrajectoryData& trajectory);
void write_json(json::Writer& w, const BinauralSummary& summary);
void write_json(json::Writer& w, const QcProbe& probe);

}  // namespace quelt::probe
