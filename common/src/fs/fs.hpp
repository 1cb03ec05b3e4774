// Files by descriptor: exact reads at an offset with EINTR retried, and the "failed to fill
// whole buffer" error when a read meets the end of the file. Nothing here writes to a file
// it was given to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "error/error.hpp"

namespace quelt::fs {

// An open file descriptor; closed when the owner goes away. Move-only.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens for reading (O_RDONLY | O_CLOEXEC). The error is the OS error alone; callers add
  // the path as they need to show it.
  static std::expected<File, Error> open_read(const std::filesystem::path& path);
  // As open_read, but without waiting (O_NONBLOCK): a FIFO named in place of a file opens at
  // once instead of blocking until a writer comes, and reads from it never wait either. Regular
  // files read as usual.
  static std::expected<File, Error> open_read_nonblocking(const std::filesystem::path& path);

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it: the caller owns it from then on.
  int release() { return std::exchange(fd_, -1); }

  // The file's current length (fstat).
  std::expected<std::uint64_t, Error> size() const;

  // Reads until `out` is full or the file ends; returns how many bytes were read.
  std::expected<std::size_t, Error> read_at(std::uint64_t offset, std::span<std::byte> out) const;
  // Fills `out` completely or fails ("failed to fill whole buffer" at the end of the file).
  std::expected<void, Error> read_exact_at(std::uint64_t offset, std::span<std::byte> out) const;
  std::expected<std::vector<std::byte>, Error> read_exact_at(std::uint64_t offset,
                                                             std::size_t count) const;

  // Sequential reads from the descriptor's own position.
  std::expected<std::size_t, Error> read(std::span<std::byte> out);
  std::expected<void, Error> read_exact(std::span<std::byte> out);
  std::expected<std::uint64_t, Error> seek(std::uint64_t offset);

 private:
  int fd_ = -1;
};
static_assert(std::is_nothrow_move_constructible_v<File>);

// The identity of a file or folder: two paths name the same one exactly when their ids are equal.
// Folder walks that follow symbolic links keep the ids of the folders they are in, so that a link
// back to one of them (a cycle) is not walked into again.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};
// By stat(2), links followed; none when the path cannot be reached.
std::optional<FileId> id_of(const std::filesystem::path& path);
// The size in bytes by stat(2), links followed; none when the path cannot be reached.
std::optional<std::uint64_t> size_of(const std::filesystem::path& path);

// One state of a file: which file it is, its size and its last data and status change to the
// nanosecond. Writing to a file in place changes its change time even when the writer restores
// the modification time.
struct Stamp {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const Stamp&) const = default;
};
// By stat(2), links followed; none when the path cannot be reached.
std::optional<Stamp> stamp_of(const std::filesystem::path& path);
// The same of the open file `fd` by fstat(2); the OS error when it cannot be read.
std::expected<Stamp, Error> stamp_of_open(int fd);

// The whole content of a file of at most `max_bytes` bytes; a longer file is refused with
// "file is larger than {max_bytes} bytes" rather than read.
std::expected<std::vector<std::uint8_t>, Error> read_all(const std::filesystem::path& path,
                                                         std::uint64_t max_bytes);
// The same of a file already open, read from its current position.
std::expected<std::vector<std::uint8_t>, Error> read_all(File& file, std::uint64_t max_bytes);

// Little-endian loads from a byte span; the caller guarantees the bytes are there.
inline std::uint16_t load_u16_le(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                    (std::to_integer<unsigned>(p[1]) << 8));
}
inline std::uint32_t load_u32_le(const std::byte* p) {
  return static_cast<std::uint32_t>(load_u16_le(p)) |
         (static_cast<std::uint32_t>(load_u16_le(p + 2)) << 16);
}
inline std::uint64_t load_u64_le(const std::byte* p) {
  return static_cast<std::uint64_t>(load_u32_le(p)) |
         (static_cast<std::uint64_t>(load_u32_le(p + 4)) << 32);
}

}  // namespace quelt::fs
