// The real-time path of the capture helper: the tap callbacks that take each decoded block,
// account for timestamp jumps and dropped blocks, and hand the samples to a lock-free ring that
// a writer thread drains into the capture file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace quelt::playtap {

// About 42.7 s of 12-channel audio at 48 kHz.
inline constexpr std::int64_t ring_capacity = 24'576'000;
inline constexpr std::int64_t scratch_capacity = 4'194'304;
inline constexpr std::int64_t max_stored_dropouts = 4'096;
inline constexpr std::int64_t max_stored_timestamps = 65'536;
// The writer moves at most 1 MiB of samples per file write.
inline constexpr std::int64_t writer_chunk_samples = 262'144;

// Single-producer, single-consumer ring of float samples. `w` and `r` count every sample ever
// written and read and never wrap; sample k lives at buf[k mod ring_capacity].
struct Ring {
  Ring();

  // Stores the whole block or nothing. Producer side only.
  bool push(const float* samples, std::int64_t count);
  // Copies up to `max` samples out and frees their room. Consumer side only.
  std::int64_t pop(float* out, std::int64_t max);

  std::unique_ptr<float[]> buf;
  std::atomic<std::int64_t> w{0};
  std::atomic<std::int64_t> r{0};
};

enum class DropKind : std::int32_t { gap = 0, overlap = 1, ring_overflow = 2 };

struct Dropout {
  std::int64_t at_frame = 0;
  std::int64_t missing_frames = 0;
  DropKind kind = DropKind::gap;
};

// A media time as the decoder stamps a block: value / timescale seconds.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  bool is_numeric = false;

  double seconds() const { return static_cast<double>(value) / static_cast<double>(timescale); }
};

// One buffer of a block: either one channel (planar lists) or all channels interleaved (a list of
// one). A null `data` is a buffer without data.
struct AudioBuffer {
  std::int32_t channels = 1;
  const float* data = nullptr;
  std::size_t byte_size = 0;
};

// What fetching the source audio of one block yields.
struct SourceAudio {
  std::int32_t status = 0;  // non-zero: the fetch failed and the block is skipped
  std::int64_t frames = 0;
  std::span<const AudioBuffer> buffers;
  MediaTime start;
};

// Shared between the tap thread (the only writer of everything but the two flags) and the main
// thread, which reads it only after the player has stopped calling the tap.
struct TapState {
  explicit TapState(Ring& ring, std::int64_t scratch_cap = scratch_capacity);

  std::int32_t channels = 0;
  double sample_rate = 0.0;
  std::int64_t frames = 0;
  std::int64_t frames_received = 0;
  double anchor_sample = -1.0;
  std::int64_t anchor_frames = 0;
  std::int32_t ts_timescale = 0;
  std::int32_t max_frames = 0;
  std::atomic<bool> stopped{false};
  std::atomic<bool> played_to_end{false};
  std::vector<std::int64_t> ts_frames;
  std::vector<double> ts_cur;
  std::vector<double> ts_drift;
  std::vector<std::int32_t> ts_n;
  std::int64_t ts_count = 0;
  std::vector<float> scratch;
  std::vector<Dropout> drops;
  std::int64_t drop_count = 0;
  Ring& ring;
  bool dump_timestamps = false;  // set before playback starts, read by the tap

  // The stored dropouts: the first min(4096, drop_count).
  std::span<const Dropout> stored_drops() const;
};

void tap_prepare(TapState& state, std::int32_t max_frames, std::int32_t channels,
                 double sample_rate);
void tap_process(TapState& state, const SourceAudio& source);
void record_drop(TapState& state, std::int64_t at_frame, std::int64_t missing_frames,
                 DropKind kind);

// Receives one run of samples for the capture file; false when the write failed.
using SampleSink = std::function<bool(const float* samples, std::size_t count)>;

// The writer thread's body: drains the ring into the sink in writes of at most 262,144 samples
// and returns once `stop` is set and the ring is empty. After a failed write the rest is still
// drained but no longer written, so the tap never blocks; the frame check then reports the loss.
void run_writer(Ring& ring, const SampleSink& sink, const std::atomic<bool>& stop);

// Writes all bytes, retrying short and interrupted writes; false on a failed write.
bool write_all(int fd, const char* data, std::size_t size);

// A sink that writes to a file descriptor, retrying short and interrupted writes.
SampleSink fd_sink(int fd);

}  // namespace quelt::playtap
