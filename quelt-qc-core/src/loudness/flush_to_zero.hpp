// Flush-to-zero mode of the calling thread's SSE unit for a scope: results too small for a
// normal number become zero. The meters filter and oversample in this mode, as the platform
// meter does, so that a decaying filter state reads the same to the last bit (and never slows
// down on subnormal numbers).
#pragma once

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace quelt::loudness {

class FlushToZero {
 public:
#if defined(__x86_64__)
  FlushToZero() : saved_(_mm_getcsr()) {
    _mm_setcsr(saved_ | _MM_FLUSH_ZERO_ON);
  }
  ~FlushToZero() {
    _mm_setcsr(saved_);
  }
#else
  FlushToZero() = default;
  ~FlushToZero() = default;
#endif
  FlushToZero(const FlushToZero&) = delete;
  FlushToZero& operator=(const FlushToZero&) = delete;

 private:
#if defined(__x86_64__)
  unsigned saved_;
#endif
};

}  // namespace quelt::loudness
