// A read buffer in front of a file for sequential reads of any size: small reads are served
// from an 8 KiB buffer, reads at least that large go straight to the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "error/error.hpp"
#include "fs/fs.hpp"

namespace quelt::wav {

class BufferedFile {
 public:
  static constexpr std::size_t capacity = 8192;

  explicit BufferedFile(fs::File file) : file_(std::move(file)) {}

  // Moves the file position and drops whatever the buffer holds.
  std::expected<void, Error> seek(std::uint64_t offset);
  // Fills `out` completely or fails ("failed to fill whole buffer" at the end of the file).
  std::expected<void, Error> read_exact(std::span<std::byte> out);

  const fs::File& file() const { return file_; }
  // How many times the file position was moved; sequential reads never move it.
  std::uint64_t seek_count() const { return seek_count_; }

 private:
  fs::File file_;
  std::vector<std::byte> buffer_;
  std::size_t begin_ = 0;  // buffer_[begin_, end_) holds bytes not yet handed out
  std::size_t end_ = 0;
  std::uint64_t seek_count_ = 0;
};

}  // namespace quelt::wav
