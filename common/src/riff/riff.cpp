#include "riff/riff.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace quelt::riff {
namespace {

// A data chunk declaring this size takes its real size from ds64.
constexpr std::uint32_t size_in_ds64 = 0xFFFFFFFF;

}  // namespace

bool is(const FourCc& id, std::string_view four) {
  return four.size() == 4 && std::memcmp(id.data(), four.data(), 4) == 0;
}

std::expected<ChunkWalk, Error> ChunkWalk::start(const fs::File& file, WalkRules rules) {
  const auto length = file.size();
  if (!length) return std::unexpected(length.error());
  ChunkWalk walk(file, rules, *length);
  std::array<std::byte, 12> head{};
  if (auto read = file.read_exact_at(0, head); !read) return std::unexpected(read.error());
  std::copy_n(head.begin(), 4, walk.magic_.begin());
  std::copy_n(head.begin() + 8, 4, walk.form_type_.begin());
  return walk;
}

bool ChunkWalk::is_wave() const {
  return (is(magic_, "RIFF") || is(magic_, "RF64")) && is(form_type_, "WAVE");
}

std::expected<std::optional<Chunk>, Error> ChunkWalk::next() {
  if (overflowed_) return std::unexpected(Error("WAVE chunk size overflow"));
  // The real length bounds the walk, never the RIFF size field (which is often wrong): every
  // header read lies inside the file.
  if (!position_ || length_ < 20 || *position_ > length_ - 8) {
    position_.reset();
    return std::nullopt;
  }
  const std::uint64_t at = *position_;
  std::array<std::byte, 8> header{};
  if (auto read = file_->read_exact_at(at, header); !read) {
    return std::unexpected(
        read.error().with_context(fmt::format("read chunk header at byte {}", at)));
  }
  Chunk chunk{.payload_offset = at + 8, .declared_size = fs::load_u32_le(header.data() + 4)};
  std::copy_n(header.begin(), 4, chunk.id.begin());

  if (chunk.id_is("ds64") && chunk.declared_size > 0) {
    const std::uint64_t wanted = std::min<std::uint64_t>(chunk.declared_size, 16);
    if (wanted > length_ - chunk.payload_offset) {
      if (rules_.cut_ds64_fails) {
        return std::unexpected(Error::unexpected_eof().with_context("read ds64"));
      }
    } else if (chunk.declared_size >= 16) {
      std::array<std::byte, 16> body{};
      if (auto read = file_->read_exact_at(chunk.payload_offset, body); !read)
        return std::unexpected(read.error().with_context("read ds64"));
      ds64_data_size_ = fs::load_u64_le(body.data() + 8);
    }
  }

  chunk.size = chunk.declared_size;
  if (chunk.id_is("data") && chunk.declared_size == size_in_ds64 &&
      (is_rf64() || rules_.ds64_sizes_riff_data)) {
    chunk.size = ds64_data_size_;
  }

  // An odd-sized payload is followed by one pad byte; a size still unknown steps as 0.
  const std::uint64_t size = chunk.size.value_or(0);
  std::uint64_t next_at = 0;
  if (__builtin_add_overflow(chunk.payload_offset, size, &next_at) ||
      __builtin_add_overflow(next_at, size & 1, &next_at)) {
    if (rules_.overflow_fails) {
      overflowed_ = true;
    } else {
      position_.reset();
    }
  } else {
    position_ = next_at;
  }
  return chunk;
}

}  // namespace quelt::riff
