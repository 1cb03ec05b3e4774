// Whether the height layer of an immersive master carries discrete content or was derived from
// the main layer: a score from 0 to 100 (high means discrete), a verdict and the metrics behind it.
// The four height channels of the 7.1.4 picture are compared with the front channel of their side
// and with each other (Welch magnitude-squared coherence and log-spectrum correlation over
// 4096-sample Hann segments), their spectra are searched for comb-filter ripple (cepstrum), and
// the share of objects that never move is weighed in. 32-bit floats throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "adm/render_plan.hpp"
#include "blocks/blocks.hpp"
#include "error/error.hpp"
#include "fft/fft.hpp"
#include "json/json.hpp"
#include "probe/probe.hpp"
#include "wav/wav.hpp"

namespace quelt::authenticity {

// Words are written into saved reports: never rename.
enum class AuthenticityVerdict : std::uint8_t { likely_discrete, inconclusive, likely_synthetic };

std::string_view verdict_word(AuthenticityVerdict verdict);

struct AuthenticityReport {
  std::uint8_t score = 0;  // 0 … 100
  AuthenticityVerdict verdict = AuthenticityVerdict::inconclusive;
  float height_coherence = 0.0F;
  float overhead_redundancy = 0.0F;
  float envelope_similarity = 0.0F;
  float comb_term = 0.0F;
  float comb_prominence = 0.0F;
  float comb_delay_ms = 0.0F;
  std::optional<float> object_static_ratio{};  // absent when the probe lists no objects
};

void write_json(json::Writer& w, const AuthenticityReport& report);

// The six sample lists of one analysis, by role: front left and right, upper front left and
// right, upper rear left and right.
struct AnalysisChannels {
  std::vector<float> l{};
  std::vector<float> r{};
  std::vector<float> ltf{};
  std::vector<float> rtf{};
  std::vector<float> ltr{};
  std::vector<float> rtr{};
};

// Segments of the analysis and their hop.
inline constexpr std::size_t segment_len = 4096;
inline constexpr std::size_t segment_hop = 2048;

// The band every spectral sum covers, bins of fs / 4096 inclusive: from the bin holding 100 Hz
// (at least bin 1) to the one holding 16 kHz (at most bin 2047). Empty when first > last.
struct Band {
  std::size_t first = 0;
  std::size_t last = 0;
  bool operator==(const Band&) const = default;
};
Band band_for(double sample_rate);

// The comb prominence mapped to 0 … 1: clamp((p − 3) / 12, 0, 1).
float comb_term(float prominence);
// "likely-discrete" from 66, "inconclusive" from 40, else "likely-synthetic".
AuthenticityVerdict verdict_for(std::uint8_t score);

// The share of the probe's objects whose motion entry moves at most 0.001 on every axis; absent
// when the probe lists no objects.
std::optional<float> object_static_ratio(const probe::QcProbe& probe);

// The weighted mean magnitude-squared coherence of x and y over the band, Welch's method on the
// segments where both are active (RMS above 0.001); 0 with fewer than 4 such segments. `transform`
// is a real forward transform of 4096 samples and `window` its 4096-point Hann window.
float welch_coherence(std::span<const float> x, std::span<const float> y,
                      fft::RealForward<float>& transform, std::span<const float> window,
                      std::size_t first_bin, std::size_t last_bin);

// The whole analysis over lists held in memory. Never fails: too little audio, silence or an empty
// band leave the affected metric at 0.
AuthenticityReport analyze_channels(const AnalysisChannels& channels,
                                    std::optional<float> object_static_ratio, double sample_rate);

// The same analysis fed frame by frame, holding a few segments per role instead of the whole
// programme: each role's segment is transformed once and every sum runs in segment order, so the
// figures equal those of `analyze_channels` over the same samples.
class StreamAnalysis {
 public:
  // Roles in frame order: l, r, ltf, rtf, ltr, rtr.
  static constexpr std::size_t roles = 6;

  // The transforms and sums of each batch of segments are shared out over `threads` threads
  // (counting the caller); the figures are the same for any count.
  explicit StreamAnalysis(double sample_rate, std::size_t threads = 1);
  StreamAnalysis(StreamAnalysis&&) noexcept;
  StreamAnalysis& operator=(StreamAnalysis&&) noexcept;
  ~StreamAnalysis();

  // Whole frames of the six roles, interleaved.
  void push_frames(std::span<const float> frames);
  AuthenticityReport finish(std::optional<float> object_static_ratio);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What the analysis of a file gave: the report, or none because the file has no height layer to
// analyse or because its PCM holds NaN or infinite samples, over which no score is taken.
struct FileAnalysis {
  std::optional<AuthenticityReport> report{};
  bool has_non_finite_samples = false;
};

// Analyses a file: its 7.1.4 render when it has an ADM render plan, else the channels 0, 1, 8, 9,
// 10, 11 of a 12-channel file or 0, 1, 6, 7, 8, 9 of a 10-channel file; any other file has no
// height layer to analyse (no report). A read or render failure is returned unchanged.
std::expected<FileAnalysis, Error> analyze_file(const std::filesystem::path& path,
                                                const wav::WavInfo& wav,
                                                const probe::QcProbe& probe);
// The same over the blocks of `source`, which streams the file `wav` describes, with the file's
// render plan as already parsed (with or without the objects' blocks; null when there is none or
// it could not be built).
std::expected<FileAnalysis, Error> analyze_file(blocks::Source& source, const wav::WavInfo& wav,
                                                const probe::QcProbe& probe,
                                                const adm::AdmRenderPlan* plan);

}  // namespace quelt::authenticity
