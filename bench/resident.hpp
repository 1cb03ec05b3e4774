// The process's resident memory, read from and reset through /proc (Linux), and the CPU time of
// all its threads, for benchmarks that report what a run takes beside its wall-clock time.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include <sys/resource.h>

namespace quelt::bench {

// A size line of /proc/{process}/status ("VmHWM:", "VmRSS:") in bytes, the process being "self"
// or a process id; 0 when it cannot be read.
inline std::uint64_t status_bytes(std::string_view key, const std::string& process = "self") {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}

// The peak resident memory (VmHWM) in bytes; 0 when it cannot be read.
inline std::uint64_t peak_resident_bytes() {
  return status_bytes("VmHWM:");
}

// The present resident memory (VmRSS) in bytes; 0 when it cannot be read.
inline std::uint64_t resident_bytes() {
  return status_bytes("VmRSS:");
}

// Resets the peak to the present resident size.
inline void reset_peak_resident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// User and system CPU time of all the process's threads so far, in seconds.
inline double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace quelt::bench
