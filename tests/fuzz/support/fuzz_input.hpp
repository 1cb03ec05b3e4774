// What every harness shares: the input bytes as text or as a file on disk, for the readers that
// open a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace quelt::fuzz {

// The input as text (bytes as they are, not checked for UTF-8).
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const std::byte> as_bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const std::byte*>(data), size};
}

// Writes the input to one file of this process (in a private folder on /dev/shm when there is
// one, else under the temporary folder) and returns its path; the file name is `name`, so a reader
// that looks at the extension sees the one it expects. The folder goes when the process ends.
std::filesystem::path as_file(const std::uint8_t* data, std::size_t size,
                              std::string_view name = "input.wav");

}  // namespace quelt::fuzz
