// Where a measurement pass takes the decoded PCM of a WAVE file from: a read of its own, or one
// read shared by every pass of an analysis. The shared read decodes each block once, on a reader
// thread that stays a bounded number of blocks ahead of the slowest pass, and hands the same
// block to every pass, each on a thread of its own.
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

// Blocks decoded ahead of the slowest pass.
inline constexpr std::size_t default_queue_blocks = 4;

// Runs every pass side by side, each on a thread of its own, over one read of the file on the
// calling thread, and returns once all have returned. A pass that returns without streaming
// (or before its stream ends) no longer holds the read back. Each pass sees exactly what a
// `FileSource` of the file would give it. An exception thrown by a pass is thrown again here
// once every pass has ended (the lowest pass's first).
void run_shared(const std::filesystem::path& path, const wav::WavInfo& info,
                std::span<const Pass> passes, std::size_t queue_blocks = default_queue_blocks);
// The same over one stream of `upstream` (a pass's own source, so that a pass can share its
// blocks with meters of its own). A pass's second stream streams `upstream` again while the
// shared read may still run: only a file's source allows that, so passes over another source
// stream once.
void run_shared(Source& upstream, std::span<const Pass> passes,
                std::size_t queue_blocks = default_queue_blocks);

}  // namespace quelt::blocks
