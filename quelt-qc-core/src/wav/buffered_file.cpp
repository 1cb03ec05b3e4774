/*
 * Serves reads by copying from a buffer and refilling it when empty; the file's own position
 * stands at the end of the buffered bytes.
 */
#include "wav/buffered_file.hpp"

#include <algorithm>
#include <cstring>

namespace quelt::wav {

std::expected<void, Error> BufferedFile::seek(std::uint64_t offset) {
  // Emptied before the move, so that even a failed seek leaves no old bytes to hand out.
  begin_ = 0;
  end_ = 0;
  ++seek_count_;
  auto at = file_.seek(offset);
  if (!at) return std::unexpected(at.error());
  return {};
}

std::expected<void, Error> BufferedFile::read_exact(std::span<std::byte> out) {
  while (!out.empty()) {
    if (begin_ < end_) {
      const std::size_t take = std::min(out.size(), end_ - begin_);
      std::memcpy(out.data(), buffer_.data() + begin_, take);
      begin_ += take;
      out = out.subspan(take);
      continue;
    }
    // A large read gains nothing from a detour through the buffer.
    if (out.size() >= capacity) return file_.read_exact(out);
    buffer_.resize(capacity);
    // A short read is fine, since the loop copies what came and refills.
    auto got = file_.read(buffer_);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(Error::unexpected_eof());
    begin_ = 0;
    end_ = *got;
  }
  return {};
}

}  // namespace quelt::wav
