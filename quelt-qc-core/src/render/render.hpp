// Plays an ADM master through its 7.1.4 render plan: the plan's gain matrix at any time, the
// segment mixer that moves every gain linearly across a segment of at most 1024 frames, and two
// drivers over the whole data chunk (the render collected in memory, or handed over segment by
// segment). Time is the frame index in the data chunk over the sample rate: no BWF time reference
// or programme start is applied. 32-bit float arithmetic throughout.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "adm/render_plan.hpp"
#include "error/error.hpp"
#include "wav/wav.hpp"

namespace quelt::render {

// Output columns of every render, in the 7.1.4 order L, R, C, LFE, Ls, Rs, Lrs, Rrs, Ltf, Rtf,
// Ltr, Rtr.
inline constexpr std::size_t output_channels = 12;
// The longest segment: the span over which gains are interpolated instead of per breakpoint.
inline constexpr std::size_t segment_frames = 1024;

// A whole master rendered to 7.1.4.
struct RenderedPcm {
  std::vector<float> samples{};  // interleaved, output_channels values per frame
  std::uint64_t channels = output_channels;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
};

// A plan moves only when its flag is set and its schedule has at least two breakpoints; any other
// plan plays its static matrix throughout.
bool is_dynamic(const adm::AdmRenderPlan& plan);

// Writes the plan's gains at time `t` (seconds) into `dst`, which must hold at least `n` values
// (normally source channels × 12). Static: the static matrix, cut to `n` values, and zeros up to
// the end of `dst`. Dynamic: the first breakpoint's matrix up to its time, the last one's from
// its time on, and in between the two neighbouring matrices interpolated linearly with a 32-bit
// fraction; `dst` beyond `n` is left alone.
void eval_matrix_at(const adm::AdmRenderPlan& plan, std::size_t n, std::span<float> dst, double t);

// The mixing loop shared by every render. `source` holds whole frames of `channels` samples;
// `start` and `end` are channels × 12 gain matrices (row per source channel); `out` receives 12
// values per frame. Frame i mixes every source sample that is not exactly zero (NaN is mixed)
// with the gains start + (end − start) × f, f = (i + phase) / length as a 32-bit float, the
// columns summed in source channel order. A segment of n frames uses phase 0 and length n; a
// render whose gains move over fixed blocks passes its position in the block as the phase and
// the block length as the length.
void mix_frames(std::span<const float> source, std::size_t channels, std::span<const float> start,
                std::span<const float> end, std::uint64_t phase, std::uint64_t length,
                std::span<float> out);

// The segment renderer of one pass over a master: cuts each decoded block into segments of at
// most 1024 frames and renders them with matrices taken at the segment's start and end time (a
// static plan's matrix once, at time 0). The plan must be built for the file's channel count and
// outlive the renderer, which refers to it.
class SegmentRenderer {
 public:
  SegmentRenderer(const adm::AdmRenderPlan& plan, std::uint32_t channels,
                  std::uint32_t sample_rate);

  // Renders the block's whole frames from the current position on and hands each segment's
  // frames × 12 values to `sink`; they stay valid until the next segment is rendered.
  template <typename Sink>
  void render_block(std::span<const float> block, Sink&& sink) {
    const std::size_t step = segment_frames * channels_;
    if (step == 0) return;
    const std::size_t whole = block.size() - block.size() % channels_;
    for (std::size_t at = 0; at < whole; at += step) {
      sink(render_segment(block.subspan(at, std::min(step, whole - at))));
    }
  }

  // Renders one segment of at most 1024 whole frames at the current position.
  std::span<const float> render_segment(std::span<const float> frames);

  // Frames rendered so far: the absolute position of the next segment.
  std::uint64_t position() const { return position_; }

 private:
  const adm::AdmRenderPlan* plan_;
  std::size_t channels_;
  double sample_rate_;
  bool dynamic_;
  std::vector<float> start_;
  std::vector<float> end_;
  std::vector<float> buffer_;
  std::uint64_t position_ = 0;
};

// Sees each decoded block of the source (interleaved, whole frames) before it is rendered: what a
// caller wants of the master's own samples, taken in the same read.
using SourceBlocks = std::function<void(std::span<const float>)>;

// Renders the whole data chunk once, handing every segment (at most 1024 frames × 12 values) to
// `operation`, and each source block first to `source` when one is given. The stream's error is
// returned unchanged.
std::expected<void, Error> stream_rendered(
    const std::filesystem::path& path, const wav::WavInfo& wav, const adm::AdmRenderPlan& plan,
    const std::function<void(std::span<const float>)>& operation, const SourceBlocks& source = {});

// Renders the whole data chunk into memory, reserved once for the frames the data chunk holds
// (never more than the file holds), handing each source block first to `source` when one is
// given. Fails with "render_to_pcm: frame count too large" when the count does not fit 64 bits,
// and with "render_to_pcm: cannot allocate {} samples: {}" when the buffer would not fit in
// `memory_limit_bytes` or cannot be allocated; the stream's error is returned unchanged and the
// partial render dropped.
std::expected<RenderedPcm, Error> render_to_pcm(const std::filesystem::path& path,
                                                const wav::WavInfo& wav,
                                                const adm::AdmRenderPlan& plan,
                                                std::uint64_t memory_limit_bytes,
                                                const SourceBlocks& source = {});
// The same, limited by the memory the system has available now.
std::expected<RenderedPcm, Error> render_to_pcm(const std::filesystem::path& path,
                                                const wav::WavInfo& wav,
                                                const adm::AdmRenderPlan& plan,
                                                const SourceBlocks& source = {});

}  // namespace quelt::render
