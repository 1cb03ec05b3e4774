// A folder of its own for one test, removed with everything in it when the test ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::test {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes the bytes to a file in the folder and returns its path.
  std::filesystem::path write(std::string_view name, std::span<const std::uint8_t> bytes) const;
  std::filesystem::path write(std::string_view name, std::span<const std::byte> bytes) const;
  std::filesystem::path write(std::string_view name, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file, for comparing what was written.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
// The same as text (a report, a manifest).
std::string read_text(const std::filesystem::path& path);

// Overwrites the first byte of `path` in place with `byte` and gives the file back its
// modification time, again until its change time shows the write (file systems keep that time in
// coarse steps); false when it never did. The file then differs from what its size and
// modification time say.
bool rewrite_in_place_keeping_the_time(const std::filesystem::path& path, char byte);

// Where the outside reference files live, or an empty path when the folder is absent.
// QUELT_TESTDATA overrides the default (../shared/testdata beside the checkout).
std::filesystem::path testdata_dir();

}  // namespace quelt::test
