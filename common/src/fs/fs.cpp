/*
 * Wraps a file descriptor for reading and asks the system for file identity, size and change
 * stamps. The loops in read_at and read gather partial reads until the span is full or the file
 * ends, and the exact variants turn a short count into an error. Reads at an offset leave the
 * descriptor's position alone, while read, seek and read_all of an open file share and move it.
 * System failures come back as OS errors, except in the path lookups that return an empty
 * optional.
 */
#include "fs/fs.hpp"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelt::fs {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed here because nothing else would close it once fd_ is
    // overwritten; the self check keeps a self-move from closing the file it should keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::expected<File, Error> open_with(const std::filesystem::path& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  return File(fd);
}

}  // namespace

std::expected<File, Error> File::open_read(const std::filesystem::path& path) {
  return open_with(path, O_RDONLY | O_CLOEXEC);
}

std::expected<File, Error> File::open_read_nonblocking(const std::filesystem::path& path) {
  return open_with(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

std::expected<std::uint64_t, Error> File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(Error::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::size_t, Error> File::read_at(std::uint64_t offset,
                                                std::span<std::byte> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    // If 10 bytes are wanted at offset 100 and the first call gives 4, the next asks for 6 bytes
    // at 104.
    const ssize_t got =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    // The end of the file is not an error here: the caller sees it as a count below out.size(),
    // which is 0 when the offset is at or past the end.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::expected<void, Error> File::read_exact_at(std::uint64_t offset,
                                               std::span<std::byte> out) const {
  auto got = read_at(offset, out);
  if (!got) return std::unexpected(got.error());
  if (*got < out.size()) return std::unexpected(Error::unexpected_eof());
  return {};
}

std::expected<std::vector<std::byte>, Error> File::read_exact_at(std::uint64_t offset,
                                                                 std::size_t count) const {
  // All count bytes are allocated and zeroed before the first read, however short the file is, so
  // the caller should bound a count taken from file data.
  std::vector<std::byte> bytes(count);
  if (auto ok = read_exact_at(offset, bytes); !ok) return std::unexpected(ok.error());
  return bytes;
}

std::expected<std::size_t, Error> File::read(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::read(fd_, out.data() + done, out.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Bytes read before the failure are not reported although the position has moved past them,
      // so a caller that goes on must seek first.
      return std::unexpected(Error::from_errno(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::expected<void, Error> File::read_exact(std::span<std::byte> out) {
  auto got = read(out);
  if (!got) return std::unexpected(got.error());
  if (*got < out.size()) return std::unexpected(Error::unexpected_eof());
  return {};
}

std::expected<std::uint64_t, Error> File::seek(std::uint64_t offset) {
  // A position past the end is accepted; the next read then returns 0 bytes, and read_exact fails
  // unless its span is empty.
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (at < 0) return std::unexpected(Error::from_errno(errno));
  return static_cast<std::uint64_t>(at);
}

std::optional<FileId> id_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{.device = st.st_dev, .inode = st.st_ino};
}

std::optional<std::uint64_t> size_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

Stamp stamp_from(const struct stat& st) {
  // Being 64-bit, the factor keeps the product from overflowing: 2 s and 5 ns become
  // 2'000'000'005.
  constexpr std::int64_t ns_per_sec = 1'000'000'000;
  return Stamp{
      .id = {.device = st.st_dev, .inode = st.st_ino},
      .size = static_cast<std::uint64_t>(st.st_size),
      .modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * ns_per_sec + st.st_mtim.tv_nsec,
      .changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * ns_per_sec + st.st_ctim.tv_nsec,
  };
}

}  // namespace

std::optional<Stamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_from(st);
}

std::expected<Stamp, Error> stamp_of_open(int fd) {
  struct stat st {};
  // The descriptor stays with the file that was opened, even when its path has since been renamed
  // or given to another file.
  if (::fstat(fd, &st) != 0) return std::unexpected(Error::from_errno(errno));
  return stamp_from(st);
}

std::expected<std::vector<std::uint8_t>, Error> read_all(const std::filesystem::path& path,
                                                         std::uint64_t max_bytes) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  return read_all(*file, max_bytes);
}

std::expected<std::vector<std::uint8_t>, Error> read_all(File& file, std::uint64_t max_bytes) {
  const auto too_large = [&] {
    return Error(fmt::format("file is larger than {} bytes", max_bytes));
  };
  auto size = file.size();
  if (!size) return std::unexpected(size.error());
  // This refuses an oversized file before any of it is read. The size is that of the whole file,
  // even when the current position is further in.
  if (*size > max_bytes) return std::unexpected(too_large());
  // The file may change while it is read: read to its real end, one byte past the limit at most.
  std::vector<std::uint8_t> bytes;
  std::array<std::byte, 65536> block{};
  for (;;) {
    auto got = file.read(block);
    if (!got) return std::unexpected(got.error());
    // File::read stops short of a full block only at the end of the file, so 0 means nothing is
    // left; a file ending inside a block takes one more round to get here.
    if (*got == 0) break;
    // Checked before the append, so bytes never grows past the limit. With max_bytes 100000, a
    // first block of 65536 fits, but 40000 more would make 105536 and is refused.
    if (bytes.size() + *got > max_bytes) return std::unexpected(too_large());
    const auto* first = reinterpret_cast<const std::uint8_t*>(block.data());
    bytes.insert(bytes.end(), first, first + *got);
  }
  return bytes;
}

}  // namespace quelt::fs
