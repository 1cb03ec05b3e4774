// How much memory a whole-file buffer may take: an allocation larger than what the system can
// give is refused up front, because with overcommit the reservation itself may succeed and the
// process then be killed when the pages are first touched. And how many arenas the C library's
// allocator keeps for a process that runs for a long time.
#pragma once

#include <cstdint>

namespace quelt::memory {

// The memory available to new allocations now: the kernel's MemAvailable estimate, or the
// physical memory when that cannot be read; the largest u64 when neither can.
std::uint64_t available_bytes();

// The allocator gives each thread that allocates an arena of its own, up to eight per core, and
// an arena keeps what was freed into it. A session's 64 task threads and the measurement passes'
// workers so kept 2.7 GB after a thousand checks of small masters that each needed under 100 MB
// (quelt_bench_cache, one master at a time). With two arenas the memory freed by one check serves
// the next: that session stays under 260 MB, and a check takes as long (quelt_bench_check_file).
inline constexpr int allocator_arenas = 2;

// Caps the allocator's arenas at allocator_arenas; whether the allocator took it. A thread is
// given its arena at its first allocation and keeps it, so a program calls this first, before it
// starts any thread of its own. A library may have started one before main: WebKitGTK's static
// initialiser starts its allocator's scavenger thread, which has made no arena by then, so the
// cap covers it too.
bool cap_allocator_arenas();

}  // namespace quelt::memory
