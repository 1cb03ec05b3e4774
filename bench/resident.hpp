// The process's peak resident memory, read from and reset through /proc (Linux).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace quelt::bench {

// The peak resident memory (VmHWM) in bytes; 0 when it cannot be read.
inline std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Resets the peak to the present resident size.
inline void reset_peak_resident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace quelt::bench
