// Where a measurement pass takes the decoded PCM of a WAVE file from: a read of its own, or one
// read shared by every pass of an analysis. The shared read decodes each block once, straight into
// its place in a queue, on a reader thread that stays a bounded number of blocks ahead of the
// slowest pass, and hands the same block to every pass, each on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "error/error.hpp"
#include "wav/wav.hpp"

namespace quelt::blocks {

using BlockOperation = std::function<void(std::span<const float>)>;

// The decoded blocks of one file's data chunk, as `wav::stream_f32` gives them: blocks of
// `wav::block_frames` whole frames (the last holds the rest), in order, on the calling thread;
// when the file ends early the complete blocks come first, then the stream's error.
class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  virtual ~Source() = default;

  virtual std::expected<void, Error> stream(const BlockOperation& operation) = 0;
};

// Every call reads the file anew.
class FileSource final : public Source {
 public:
  FileSource(std::filesystem::path path, wav::WavInfo info)
      : path_(std::move(path)), info_(std::move(info)) {}

  std::expected<void, Error> stream(const BlockOperation& operation) override;

 private:
  std::filesystem::path path_;
  wav::WavInfo info_;
};

// A pass run over a shared read: it streams from the source it is given, at most once from the
// shared blocks (a second stream reads the file on its own).
using Pass = std::function<void(Source&)>;

// Blocks decoded ahead of the slowest pass, at most.
inline constexpr std::size_t default_queue_blocks = 4;
// Bytes the queue of a file's shared read may hold: fewer blocks are queued for a file whose
// blocks are large (many channels), so that the memory taken stays bounded for any count.
inline constexpr std::size_t queue_budget_bytes = std::size_t{48} << 20;
// A queue of no blocks: each block is handed to the passes where its source holds it, and the
// source waits until every pass has taken it. For a stream that is itself a shared read (or any
// source whose blocks live until the next), this shares without a copy.
inline constexpr std::size_t in_place = 0;

// Blocks of `block_bytes` a queue may hold within `budget`: `default_queue_blocks` at most, one
// at least.
std::size_t queue_blocks_within(std::size_t block_bytes, std::size_t budget = queue_budget_bytes);

// Runs every pass side by side, each on a thread of its own, over one read of the file on the
// calling thread, and returns once all have returned. A pass that returns without streaming
// (or before its stream ends) no longer holds the read back. Each pass sees exactly what a
// `FileSource` of the file would give it. An exception thrown by a pass is thrown again here
// once every pass has ended (the lowest pass's first). The queue holds as many blocks as
// `queue_blocks_within` allows for the file's blocks.
void run_shared(const std::filesystem::path& path, const wav::WavInfo& info,
                std::span<const Pass> passes);
// The same with a queue of `queue_blocks` blocks (`in_place` for none).
void run_shared(const std::filesystem::path& path, const wav::WavInfo& info,
                std::span<const Pass> passes, std::size_t queue_blocks);
// The same over one stream of `upstream` (a pass's own source, so that a pass can share its
// blocks with meters of its own). A pass's second stream streams `upstream` again while the
// shared read may still run: only a file's source allows that, so passes over another source
// stream once.
void run_shared(Source& upstream, std::span<const Pass> passes, std::size_t queue_blocks);

// The most bytes the queues of shared reads held at once since the last reset (every shared
// read of the process counts, nested ones together with the read they share).
std::uint64_t queued_bytes_peak();
void reset_queued_bytes_peak();

}  // namespace quelt::blocks
