/*
 * Works out how much memory the system can still give and caps the allocator's arenas through
 * mallopt. The kernel's estimate is read first and the physical total stands in for it; both
 * helpers report failure as the largest u64, so one comparison picks the fallback, and a size
 * checked against the final result is never too large when both fail.
 */
#include "memory/memory.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

#include <malloc.h>
#include <unistd.h>

namespace quelt::memory {

namespace {

constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();

// The "MemAvailable:  N kB" line of /proc/meminfo (Linux 3.14 and later), in bytes.
std::uint64_t mem_available() {
  std::ifstream meminfo("/proc/meminfo");
  constexpr std::string_view key = "MemAvailable:";
  for (std::string line; std::getline(meminfo, line);) {
    if (!line.starts_with(key)) continue;
    std::string_view rest = std::string_view(line).substr(key.size());
    // With nothing but spaces left, the search gives npos; the min turns that into the whole
    // length, since remove_prefix must not go past the end.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    std::uint64_t kib = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    if (ec != std::errc() || std::string_view(end, rest.data() + rest.size()) != " kB") {
      return unknown;
    }
    // Dividing the limit first keeps the product from wrapping round to a small amount.
    return kib > unknown / 1024 ? unknown : kib * 1024;
  }
  return unknown;
}

std::uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return unknown;
  const auto p = static_cast<std::uint64_t>(pages);
  const auto s = static_cast<std::uint64_t>(page_size);
  return p > unknown / s ? unknown : p * s;
}

}  // namespace

std::uint64_t available_bytes() {
  const std::uint64_t available = mem_available();
  return available != unknown ? available : physical_memory();
}

bool cap_allocator_arenas() {
  return mallopt(M_ARENA_MAX, allocator_arenas) == 1;
}

}  // namespace quelt::memory
