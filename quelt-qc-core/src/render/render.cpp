/*
 * Turns interleaved source samples into 12-column output through gain matrices that move linearly
 * across each segment. Both drivers stream the data chunk and pass every decoded block to one
 * `SegmentRenderer`, which evaluates the plan at the segment's two edge times and gives both
 * matrices to the mixer. The mixer chooses a vector or a portable loop at run time, and the two
 * must agree to the last bit. The renderer's frame position is its only clock, so blocks have to
 * arrive in file order, each once. Broken size contracts go to `internal_error`, while read and
 * allocation failures are returned as errors.
 */
#include "render/render.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <system_error>

#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cpu/cpu.hpp"
#include "memory/memory.hpp"

namespace quelt::render {

bool is_dynamic(const adm::AdmRenderPlan& plan) {
  // Interpolation needs an interval, hence two breakpoints. `eval_matrix_at` also relies on this
  // count: it divides by it and clamps an index between 1 and count − 1.
  return plan.dynamic && plan.times.size() >= 2;
}

void eval_matrix_at(const adm::AdmRenderPlan& plan, std::size_t n, std::span<float> dst, double t) {
  if (dst.size() < n) {
    internal_error(fmt::format("render matrix of {} gains into {} places", n, dst.size()));
  }
  if (!is_dynamic(plan)) {
    // A static matrix shorter than `n` is completed with zeros, so source channels without gains
    // are silent: 12 gains for n = 24 leave the second channel mute.
    const std::size_t k = std::min(n, plan.static_matrix.size());
    std::copy_n(plan.static_matrix.begin(), k, dst.begin());
    std::fill(dst.begin() + static_cast<std::ptrdiff_t>(k), dst.end(), 0.0F);
    return;
  }
  const std::vector<double>& times = plan.times;
  const std::size_t count = times.size();
  // Guards the raw pointer reads below. Dividing instead of multiplying cannot overflow, and it
  // rounds down: 47 gains over 3 breakpoints count as 15 each, too few for n = 16.
  if (plan.matrices.size() / count < n) {
    internal_error(fmt::format("render schedule of {} breakpoints holds {} gains, not {} each",
                               count, plan.matrices.size(), n));
  }
  const float* matrices = plan.matrices.data();
  // Returning here also means that the search below never yields the first breakpoint for an
  // ordinary time, so there is a matrix before it to start from.
  if (t <= times.front()) {
    std::copy_n(matrices, n, dst.begin());
    return;
  }
  if (t >= times.back()) {
    std::copy_n(matrices + (count - 1) * n, n, dst.begin());
    return;
  }
  // times[c − 1] ≤ t < times[c]; the clamp only matters for a NaN time.
  const auto after = std::upper_bound(times.begin(), times.end(), t);
  // `upper_bound` finds the first breakpoint after `t`: with times 0, 1, 3 and t = 2 it gives c =
  // 2, and the fraction is (2 − 1) / 2 = 0.5. Equal times make a jump: with 0, 1, 1, 2 and t = 1
  // it gives c = 3, so the later of the two equal breakpoints plays.
  const std::size_t c =
      std::clamp<std::size_t>(static_cast<std::size_t>(after - times.begin()), 1, count - 1);
  const double interval = times[c] - times[c - 1];
  // The subtraction and division run in double and only the fraction is narrowed, so late times in
  // a long file keep their precision.
  const float f = interval > 0 ? static_cast<float>((t - times[c - 1]) / interval) : 0.0F;
  // `n` is also the stride of the schedule: the matrix of breakpoint k starts at k × n.
  const float* a = matrices + (c - 1) * n;
  const float* b = a + n;
  for (std::size_t i = 0; i < n; ++i) {
    dst[i] = a[i] + (b[i] - a[i]) * f;
  }
}

namespace {

static_assert(output_channels == 12, "the vector mix holds the columns in 8 + 4 lanes");

// The portable mixing loop; `mix_frames` says what it computes.
void mix_portable(const float* source, std::size_t frames, std::size_t channels, const float* start,
                  const float* end, std::uint64_t phase, std::uint64_t length, float* out) {
  const float denominator = static_cast<float>(length);
  for (std::size_t i = 0; i < frames; ++i) {
    // The fraction never reaches 1 within a segment of phase 0: 4 frames get 0, 0.25, 0.5 and
    // 0.75, and the end gains fall on the next segment's first frame. A length of 0 holds the
    // start gains.
    const float f = length > 0 ? static_cast<float>(i + phase) / denominator : 0.0F;
    const float* x = source + i * channels;
    // The columns are summed in a frame of their own, which nothing else can alias, so that
    // they are summed side by side in vector registers (each column in the same order).
    std::array<float, output_channels> y{};
    for (std::size_t j = 0; j < channels; ++j) {
      // Silent tracks cost nothing; a NaN sample is not zero and is mixed.
      const float sample = x[j];
      if (sample == 0.0F) continue;
      const float* s = start + j * output_channels;
      const float* e = end + j * output_channels;
      for (std::size_t c = 0; c < output_channels; ++c) {
        // With equal start and end gains the difference is 0 and the gain is exactly the start
        // value, so static plans need no loop of their own.
        y[c] += (s[c] + (e[c] - s[c]) * f) * sample;
      }
    }
    std::copy(y.begin(), y.end(), out + i * output_channels);
  }
}

#if defined(__x86_64__)
// The same with the 12 columns in one 8-lane and one 4-lane register: every column takes the
// same operations in the same order as in the portable loop, so the output is the same to the
// last bit, at about a third of the time.
[[gnu::target("avx2")]] void mix_avx2(const float* source, std::size_t frames, std::size_t channels,
                                      const float* start, const float* end, std::uint64_t phase,
                                      std::uint64_t length, float* out) {
  const float denominator = static_cast<float>(length);
  for (std::size_t i = 0; i < frames; ++i) {
    const float f = length > 0 ? static_cast<float>(i + phase) / denominator : 0.0F;
    const __m256 f8 = _mm256_set1_ps(f);
    const __m128 f4 = _mm_set1_ps(f);
    const float* x = source + i * channels;
    __m256 y8 = _mm256_setzero_ps();
    __m128 y4 = _mm_setzero_ps();
    for (std::size_t j = 0; j < channels; ++j) {
      const float sample = x[j];
      // The same test as in the portable loop. Without it a zero sample times an infinite or NaN
      // gain would add NaN here and nothing there.
      if (sample == 0.0F) continue;
      const float* s = start + j * output_channels;
      const float* e = end + j * output_channels;
      // Unaligned loads, because a row is 12 floats and successive rows cannot all start on a
      // 32-byte boundary.
      const __m256 s8 = _mm256_loadu_ps(s);
      const __m128 s4 = _mm_loadu_ps(s + 8);
      // Multiply and add stay separate: a fused operation rounds once instead of twice and could
      // change the last bit against the portable loop.
      const __m256 gain8 =
          _mm256_add_ps(s8, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(e), s8), f8));
      const __m128 gain4 = _mm_add_ps(s4, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(e + 8), s4), f4));
      y8 = _mm256_add_ps(y8, _mm256_mul_ps(gain8, _mm256_set1_ps(sample)));
      y4 = _mm_add_ps(y4, _mm_mul_ps(gain4, _mm_set1_ps(sample)));
    }
    // Columns 0 to 7, then 8 to 11: exactly 12 floats, so the last frame does not write past
    // `out`.
    _mm256_storeu_ps(out + i * output_channels, y8);
    _mm_storeu_ps(out + i * output_channels + 8, y4);
  }
}
#endif

}  // namespace

void mix_frames(std::span<const float> source, std::size_t channels, std::span<const float> start,
                std::span<const float> end, std::uint64_t phase, std::uint64_t length,
                std::span<float> out) {
  // Keeps the division below from dividing by zero; `out` is left untouched.
  if (channels == 0) return;
  const std::size_t frames = source.size() / channels;
  const std::size_t gains = channels * output_channels;
  // The loops work on raw pointers and check nothing, so this is their bounds check. For 2
  // channels and 100 frames it asks for 24 gains in each matrix and 1200 places; larger spans pass
  // and their surplus is ignored.
  if (start.size() < gains || end.size() < gains || out.size() < frames * output_channels) {
    internal_error(
        fmt::format("mix {} frames of {} channels with matrices of {} and {} gains "
                    "into {} places",
                    frames, channels, start.size(), end.size(), out.size()));
  }
#if defined(__x86_64__)
  // `mix_avx2` is compiled for AVX2 whatever the rest of the build targets, so it may run only
  // after this test.
  if (cpu::has_avx2()) {
    mix_avx2(source.data(), frames, channels, start.data(), end.data(), phase, length, out.data());
    return;
  }
#endif
  mix_portable(source.data(), frames, channels, start.data(), end.data(), phase, length,
               out.data());
}

// The matrix sizes are computed from `channels_`, so that member must stay declared before
// `start_` and `end_`.
SegmentRenderer::SegmentRenderer(const adm::AdmRenderPlan& plan, std::uint32_t channels,
                                 std::uint32_t sample_rate)
    : plan_(&plan),
      channels_(channels),
      sample_rate_(sample_rate),
      dynamic_(is_dynamic(plan)),
      start_(channels_ * output_channels, 0.0F),
      end_(channels_ * output_channels, 0.0F),
      buffer_(segment_frames * output_channels, 0.0F) {
  // Matrix rows belong to source channels by position, so another channel count would apply gains
  // to the wrong tracks.
  if (plan.source_channels != channels) {
    internal_error(fmt::format("render plan for {} source channels used on a file of {}",
                               plan.source_channels, channels));
  }
  if (!dynamic_) {
    eval_matrix_at(plan, start_.size(), start_, 0.0);
    end_ = start_;
  }
}

std::span<const float> SegmentRenderer::render_segment(std::span<const float> frames) {
  if (channels_ == 0) return {};
  const std::size_t n = frames.size() / channels_;
  // `buffer_` holds one full segment, and a longer one would not fit.
  if (n > segment_frames) internal_error(fmt::format("render segment of {} frames", n));
  if (dynamic_) {
    // The end time is computed just as the next segment's start time will be, so gains meet at the
    // seam. At 48000 Hz, position 48000 with 1024 frames runs from 1 s to about 1.0213 s. A
    // breakpoint strictly inside the segment is not visited.
    eval_matrix_at(*plan_, start_.size(), start_, static_cast<double>(position_) / sample_rate_);
    eval_matrix_at(*plan_, end_.size(), end_, static_cast<double>(position_ + n) / sample_rate_);
  }
  const auto out = std::span(buffer_).first(n * output_channels);
  mix_frames(frames.first(n * channels_), channels_, start_, end_, 0, n, out);
  // Moves on only after both times were taken from the old position.
  position_ += n;
  return out;
}

std::expected<void, Error> stream_rendered(
    const std::filesystem::path& path, const wav::WavInfo& wav, const adm::AdmRenderPlan& plan,
    const std::function<void(std::span<const float>)>& operation, const SourceBlocks& source) {
  SegmentRenderer renderer(plan, wav.channels, wav.sample_rate);
  return wav::stream_f32(path, wav, [&](std::span<const float> block) {
    // Calling an empty `std::function` throws, so the default argument has to be tested for.
    if (source) source(block);
    renderer.render_block(block, operation);
  });
}

namespace {

// Whole frames of the data chunk that the file really holds: a header may claim more, and the
// stream ends where the file does. 0 when the file's size cannot be read (the stream then fails
// to open it).
std::uint64_t frames_in_file(const std::filesystem::path& path, const wav::WavInfo& wav,
                             std::uint64_t frame_bytes) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // Also keeps the unsigned subtraction below from wrapping when the file ends before its data.
  // The caller must pass a `frame_bytes` other than 0.
  if (ec || size <= wav.data_offset) return 0;
  return std::min<std::uint64_t>(wav.data_size, size - wav.data_offset) / frame_bytes;
}

Error cannot_allocate(std::uint64_t samples, std::string_view why) {
  return Error(fmt::format("render_to_pcm: cannot allocate {} samples: {}", samples, why));
}

}  // namespace

std::expected<RenderedPcm, Error> render_to_pcm(const std::filesystem::path& path,
                                                const wav::WavInfo& wav,
                                                const adm::AdmRenderPlan& plan,
                                                std::uint64_t memory_limit_bytes,
                                                const SourceBlocks& source) {
  const std::uint64_t frame_bytes =
      static_cast<std::uint64_t>(wav.bits_per_sample / 8) * wav.channels;
  std::uint64_t samples = 0;
  // A zero sample width or channel count skips the division and leaves the reservation at 0
  // samples.
  if (frame_bytes != 0) {
    const std::uint64_t frames = wav.data_size / frame_bytes;
    // Tests the header's own count, before it is cut to the file's size, so the multiplication by
    // 12 below cannot wrap.
    if (frames > std::numeric_limits<std::uint64_t>::max() / output_channels) {
      return std::unexpected(Error("render_to_pcm: frame count too large"));
    }
    samples = std::min(frames, frames_in_file(path, wav, frame_bytes)) * output_channels;
  }
  // With overcommit a reservation beyond what the system has can succeed and the process be
  // killed later, when the render touches the pages: refuse it up front.
  if (samples > memory_limit_bytes / sizeof(float)) {
    return std::unexpected(cannot_allocate(
        samples, fmt::format("more than the {} bytes of memory available", memory_limit_bytes)));
  }

  RenderedPcm pcm{.sample_rate = wav.sample_rate};
  try {
    // One reservation up front spares the inserts below from growing the vector, which would hold
    // the old and new buffers at once.
    pcm.samples.reserve(samples);
  } catch (const std::exception& e) {
    return std::unexpected(cannot_allocate(samples, e.what()));
  }
  SegmentRenderer renderer(plan, wav.channels, wav.sample_rate);
  try {
    auto streamed = wav::stream_f32(path, wav, [&](std::span<const float> block) {
      if (source) source(block);
      renderer.render_block(block, [&](std::span<const float> segment) {
        pcm.samples.insert(pcm.samples.end(), segment.begin(), segment.end());
        // Counts what was really rendered, not what the header claims.
        pcm.frames += segment.size() / output_channels;
      });
    });
    if (!streamed) return std::unexpected(streamed.error());
  } catch (const std::bad_alloc& e) {
    // Only when the file grew past the size read above.
    return std::unexpected(cannot_allocate(pcm.samples.size(), e.what()));
  }
  return pcm;
}

std::expected<RenderedPcm, Error> render_to_pcm(const std::filesystem::path& path,
                                                const wav::WavInfo& wav,
                                                const adm::AdmRenderPlan& plan,
                                                const SourceBlocks& source) {
  return render_to_pcm(path, wav, plan, memory::available_bytes(), source);
}

}  // namespace quelt::render
