/*
 * Gives code that opens paths a real file holding the fuzz input. as_file rewrites one file per
 * name in a folder private to the process, under /dev/shm where that exists. A path therefore
 * keeps its bytes only until the next call with the same name.
 */
#include "support/fuzz_input.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace quelt::fuzz {
namespace {

[[noreturn]] void give_up(const char* what) {
  std::perror(what);
  std::abort();
}

const std::filesystem::path& own_folder() {
  static const std::filesystem::path folder = [] {
    std::error_code ignored;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ignored)) {
      const char* tmp = std::getenv("TMPDIR");
      base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = (base / "quelt-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) give_up("mkdtemp");
    // Runs at a normal exit; an abort leaves the folder behind.
    std::atexit([] {
      std::error_code ignored_too;
      std::filesystem::remove_all(own_folder(), ignored_too);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

std::filesystem::path as_file(const std::uint8_t* data, std::size_t size, std::string_view name) {
  const std::filesystem::path path = own_folder() / name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) give_up("open");
  // write may take fewer bytes than asked, so it continues from done.
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote < 0) give_up("write");
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
  return path;
}

}  // namespace quelt::fuzz
