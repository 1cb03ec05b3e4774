// How much memory a whole-file buffer may take: an allocation larger than what the system can
// give is refused up front, because with overcommit the reservation itself may succeed and the
// process then be killed when the pages are first touched.
#pragma once

#include <cstdint>

namespace quelt::memory {

// The memory available to new allocations now: the kernel's MemAvailable estimate, or the
// physical memory when that cannot be read; the largest u64 when neither can.
std::uint64_t available_bytes();

}  // namespace quelt::memory
