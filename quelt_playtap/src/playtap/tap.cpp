/*
 * Carries decoded audio blocks from the playback callback to a file descriptor through a
 * single-producer, single-consumer ring. For each usable block tap_process first compares its
 * timestamp with the frames counted so far, then interleaves the samples if needed and pushes
 * them. On the other thread run_writer pops them in chunks and hands them to a sink such as the
 * one fd_sink builds. The frame count in TapState advances even when a block did not fit, so a
 * lost block is recorded once as an overflow and not again as a timestamp jump.
 */
#include "playtap/tap.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace quelt::playtap {

// The floats stay uninitialised: pop copies only samples below `w`, which push advances after
// filling them.
Ring::Ring() : buf(std::make_unique_for_overwrite<float[]>(ring_capacity)) {}

bool Ring::push(const float* samples, std::int64_t count) {
  const std::int64_t write_at = w.load(std::memory_order_relaxed);
  // Acquire pairs with the consumer's release: its copy out of this room is complete.
  const std::int64_t used = write_at - r.load(std::memory_order_acquire);
  if (count < 0 || used + count > ring_capacity) return false;
  const std::int64_t pos = write_at % ring_capacity;
  // The copy splits where the buffer ends. With pos = 24,575,990 and count = 24, first is 10 and
  // the other 14 samples go to the start; without a wrap the second copy has length zero.
  const std::int64_t first = std::min(count, ring_capacity - pos);
  std::memcpy(buf.get() + pos, samples, static_cast<std::size_t>(first) * sizeof(float));
  std::memcpy(buf.get(), samples + first, static_cast<std::size_t>(count - first) * sizeof(float));
  w.store(write_at + count, std::memory_order_release);
  return true;
}

std::int64_t Ring::pop(float* out, std::int64_t max) {
  const std::int64_t read_at = r.load(std::memory_order_relaxed);
  // Acquire pairs with the release store in push, so the samples below `w` are visible before they
  // are copied.
  const std::int64_t avail = w.load(std::memory_order_acquire) - read_at;
  const std::int64_t k = std::min(avail, max);
  if (k <= 0) return 0;
  const std::int64_t pos = read_at % ring_capacity;
  const std::int64_t first = std::min(k, ring_capacity - pos);
  std::memcpy(out, buf.get() + pos, static_cast<std::size_t>(first) * sizeof(float));
  std::memcpy(out + first, buf.get(), static_cast<std::size_t>(k - first) * sizeof(float));
  r.store(read_at + k, std::memory_order_release);
  return k;
}

// Every array gets its full size here, so the tap path only writes into existing storage. The ring
// is held by reference and must outlive the state.
TapState::TapState(Ring& ring_in, std::int64_t scratch_cap)
    : ts_frames(max_stored_timestamps),
      ts_cur(max_stored_timestamps),
      ts_drift(max_stored_timestamps),
      ts_n(max_stored_timestamps),
      scratch(static_cast<std::size_t>(scratch_cap)),
      drops(max_stored_dropouts),
      ring(ring_in) {}

std::span<const Dropout> TapState::stored_drops() const {
  return std::span(drops).first(
      static_cast<std::size_t>(std::min(drop_count, max_stored_dropouts)));
}

void tap_prepare(TapState& state, std::int32_t max_frames, std::int32_t channels,
                 double sample_rate) {
  // Only the format is set; frame counts and the anchor carry on. Zero channels lets the first
  // block with samples decide the count.
  state.max_frames = max_frames;
  state.channels = channels;
  state.sample_rate = sample_rate;
}

void record_drop(TapState& state, std::int64_t at_frame, std::int64_t missing_frames,
                 DropKind kind) {
  if (state.drop_count < max_stored_dropouts) {
    state.drops[static_cast<std::size_t>(state.drop_count)] =
        Dropout{.at_frame = at_frame, .missing_frames = missing_frames, .kind = kind};
  }
  // Counts past the storage limit too, so the total stays right when later dropouts are not
  // stored.
  ++state.drop_count;
}

namespace {

void check_timestamp(TapState& state, const SourceAudio& source) {
  if (state.ts_timescale == 0) state.ts_timescale = source.start.timescale;
  const double pos = source.start.seconds() * state.sample_rate;
  const auto since_anchor = static_cast<double>(state.frames - state.anchor_frames);
  // Runs before any re-anchoring below, so the stored drift still shows a jump. The block that
  // sets the first anchor is not stored.
  if (state.dump_timestamps && state.anchor_sample >= 0.0) {
    if (state.ts_count < max_stored_timestamps) {
      const auto i = static_cast<std::size_t>(state.ts_count);
      state.ts_frames[i] = state.frames;
      state.ts_cur[i] = pos;
      state.ts_drift[i] = pos - (state.anchor_sample + since_anchor);
      state.ts_n[i] = static_cast<std::int32_t>(source.frames);
    }
    ++state.ts_count;
  }
  if (state.anchor_sample < 0.0) {
    state.anchor_sample = pos;
    state.anchor_frames = state.frames;
    return;
  }
  const double delta = pos - (state.anchor_sample + since_anchor);
  // Decoders jitter block timestamps by up to half a block; only a larger jump is a dropout,
  // and the anchor stays put inside the tolerance so jitter never accumulates.
  const double tolerance = std::max(0.5 * state.max_frames, 1024.0);
  // With the anchor at sample 0 and frame 0, 48,000 frames counted and a block stamped at 50,000,
  // delta is 2,000; that exceeds a tolerance of 1,024 and is recorded as a gap of 2,000 frames.
  if (std::abs(delta) > tolerance) {
    record_drop(state, state.frames, std::llround(std::abs(delta)),
                delta > 0.0 ? DropKind::gap : DropKind::overlap);
    // Moving the anchor to the new position makes one jump count once instead of again at each
    // later block.
    state.anchor_sample = pos;
    state.anchor_frames = state.frames;
  }
}

// A buffer counts as holding data only when it carries at least the samples the block claims.
bool holds(const AudioBuffer& buffer, std::int64_t samples) {
  return buffer.data != nullptr &&
         buffer.byte_size >= static_cast<std::size_t>(samples) * sizeof(float);
}

void take_samples(TapState& state, const SourceAudio& source) {
  const std::int64_t n = source.frames;
  const auto b = static_cast<std::int64_t>(source.buffers.size());
  if (b >= 2) {
    if (state.channels == 0) state.channels = static_cast<std::int32_t>(b);
    const std::int64_t total = n * b;
    if (total > static_cast<std::int64_t>(state.scratch.size())) {
      record_drop(state, state.frames, n, DropKind::ring_overflow);
      return;
    }
    float* scratch = state.scratch.data();
    for (std::int64_t c = 0; c < b; ++c) {
      const AudioBuffer& buffer = source.buffers[static_cast<std::size_t>(c)];
      if (!holds(buffer, n)) {
        // A channel without data is written as silence so the frame keeps its width.
        for (std::int64_t i = 0; i < n; ++i)
          scratch[i * b + c] = 0.0F;
        continue;
      }
      // Planar input becomes interleaved: with six channels, frame 1 of channel 2 lands at index
      // 8.
      for (std::int64_t i = 0; i < n; ++i)
        scratch[i * b + c] = buffer.data[i];
    }
    if (!state.ring.push(scratch, total)) {
      record_drop(state, state.frames, n, DropKind::ring_overflow);
    }
  } else if (b == 1) {
    const AudioBuffer& buffer = source.buffers[0];
    const std::int64_t count = static_cast<std::int64_t>(buffer.channels) * n;
    if (!holds(buffer, count)) return;
    if (state.channels == 0) state.channels = buffer.channels;
    if (!state.ring.push(buffer.data, count)) {
      record_drop(state, state.frames, n, DropKind::ring_overflow);
    }
  }
}

}  // namespace

void tap_process(TapState& state, const SourceAudio& source) {
  if (source.status != 0) return;
  if (source.frames <= 0) return;
  if (state.played_to_end.load(std::memory_order_acquire) ||
      state.stopped.load(std::memory_order_acquire)) {
    return;
  }
  // A positive timescale is required because seconds() divides by it.
  if (state.sample_rate > 0.0 && source.start.is_numeric && source.start.timescale > 0) {
    check_timestamp(state, source);
  }
  take_samples(state, source);
  // Advanced after take_samples, so a dropout recorded there carries the index of the block's
  // first frame.
  state.frames += source.frames;
  state.frames_received += source.frames;
}

void run_writer(Ring& ring, const SampleSink& sink, const std::atomic<bool>& stop) {
  std::vector<float> transfer(static_cast<std::size_t>(writer_chunk_samples));
  bool writing = true;
  for (;;) {
    const std::int64_t k = ring.pop(transfer.data(), writer_chunk_samples);
    if (k > 0) {
      if (writing) writing = sink(transfer.data(), static_cast<std::size_t>(k));
      continue;
    }
    // Looked at only after an empty pop, so a backlog is drained before the thread returns.
    if (stop.load(std::memory_order_acquire)) return;
    std::this_thread::sleep_for(std::chrono::microseconds(3000));
  }
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The descriptor is captured by value and not closed here; it must stay open while the sink is in
// use.
SampleSink fd_sink(int fd) {
  return [fd](const float* samples, std::size_t count) {
    return write_all(fd, reinterpret_cast<const char*>(samples), count * sizeof(float));
  };
}

}  // namespace quelt::playtap
