// Whether this build carries AddressSanitizer, whose allocator stands in for the C library's and
// keeps freed memory aside for a while.
#pragma once

namespace quelt::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_sanitized = true;
#else
inline constexpr bool address_sanitized = false;
#endif
#else
inline constexpr bool address_sanitized = false;
#endif

}  // namespace quelt::test
