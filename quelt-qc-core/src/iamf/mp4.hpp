// The MP4 box walk (ISO/IEC 14496-12) that finds an IAMF track's 'iacb' configuration box
// and the track duration. Internal to the iamf module; reads box headers, never whole boxes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "fs/fs.hpp"

namespace quelt::iamf {

using BoxType = std::array<std::byte, 4>;

struct Mp4Box {
  std::uint64_t start = 0;
  std::uint8_t header_len = 8;  // 16 with a 64-bit size
  std::uint64_t end = 0;        // one past the box's last byte
  BoxType box_type{};
};

struct IacbFound {
  std::vector<std::byte> payload{};
  std::optional<double> duration_secs{};
};

// Whether `text` stands in `bytes` at `at` (a box type, a brand, a sync word).
bool has_text(std::span<const std::byte> bytes, std::size_t at, std::string_view text);

// Exactly `length` bytes from `offset`, or "failed to fill whole buffer".
std::expected<std::vector<std::byte>, Error> read_at(const fs::File& file, std::uint64_t offset,
                                                     std::uint64_t length);

// The box whose header starts at `offset`, inside a parent ending at `parent_end`; absent when
// no whole 8-byte header fits. Fails when the box would run past its parent.
std::expected<std::optional<Mp4Box>, Error> read_box(const fs::File& file, std::uint64_t offset,
                                                     std::uint64_t parent_end);

// Walks the children of `box`, filling the duration from 'mdhd' and the payload of an 'iacb'
// inside an 'iamf' sample entry.
std::expected<void, Error> walk_container_at(const fs::File& file, const Mp4Box& box,
                                             std::optional<double>& duration,
                                             std::optional<std::vector<std::byte>>& iacb,
                                             std::uint32_t depth);

// The 'iacb' payload of the first 'trak' of the first 'moov' that has one, with the duration
// found so far; absent when there is none.
std::expected<std::optional<IacbFound>, Error> find_iacb(const std::filesystem::path& path);

}  // namespace quelt::iamf
