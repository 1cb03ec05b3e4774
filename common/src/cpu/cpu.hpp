// What the processor offers beyond the build's baseline, for code that picks a vector path at
// run time and keeps a portable one beside it.
#pragma once

namespace quelt::cpu {

#if defined(__x86_64__)
// Whether the processor runs AVX2 instructions; asked once per process.
inline bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace quelt::cpu
