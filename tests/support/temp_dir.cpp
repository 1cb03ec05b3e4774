/*
 * Gives tests a scratch folder and the file helpers around it. The constructor creates the folder
 * on disk and the destructor deletes it, so paths handed out by `write` are good only while the
 * `TempDir` lives. The `write` overloads for text and `std::byte` view their input as `uint8_t`
 * and end in the one that touches the disk.
 */
#include "support/temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace quelt::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quelt-test-XXXXXX").string();
  // mkdtemp replaces the trailing X characters inside the string itself, so `pattern` holds the
  // real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool rewrite_in_place_keeping_the_time(const std::filesystem::path& path, char byte) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return false;
  const timespec times[2] = {before.st_mtim, before.st_mtim};
  for (int attempt = 0; attempt < 200; ++attempt) {
    {
      // Opening for both input and output keeps the existing content, and the write lands at
      // offset 0. The inner scope closes the stream, so the byte is flushed before the time is put
      // back; a later flush would change the modification time again.
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.put(byte);
    }
    struct stat after {};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0 || ::stat(path.c_str(), &after) != 0) {
      return false;
    }
    const bool moved = after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                       after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
    if (moved) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::filesystem::path TempDir::write(std::string_view name,
                                     std::span<const std::uint8_t> bytes) const {
  // `name` may contain subfolders, which are created, but must be relative: an absolute one would
  // replace `path_`.
  const auto target = path_ / name;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write test file " + target.string());
  return target;
}

std::filesystem::path TempDir::write(std::string_view name,
                                     std::span<const std::byte> bytes) const {
  return write(name, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view text) const {
  return write(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace {

// The whole file in blocks (a byte at a time is slow under the sanitizers); nothing when it cannot
// be opened.
template <class Bytes>
Bytes read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes;
  constexpr std::size_t block = 1 << 16;
  while (in) {
    const std::size_t had = bytes.size();
    bytes.resize(had + block);
    in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(block));
    // Keeps only what was read: 70000 bytes arrive as 65536 and then 4464, and an empty file
    // shrinks back to nothing.
    bytes.resize(had + static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  return read_whole<std::vector<std::uint8_t>>(path);
}

std::string read_text(const std::filesystem::path& path) {
  return read_whole<std::string>(path);
}

std::filesystem::path testdata_dir() {
  std::filesystem::path dir;
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("QUELT_TESTDATA"); env != nullptr && *env != '\0') {
    dir = env;
  } else {
    dir = std::filesystem::path(QUELT_SOURCE_DIR) / ".." / "shared" / "testdata";
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return {};
  return std::filesystem::canonical(dir, ec);
}

}  // namespace quelt::test
