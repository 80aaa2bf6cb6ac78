// How long the stress tests let Close take: one second, what a host may
// expect. ThreadSanitizer makes the decoders' own threads, which Close ends,
// several times slower; its runs allow three.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VEMORA_STRESS_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEMORA_STRESS_UNDER_TSAN 1
#endif
#endif

namespace vemora::test {

#ifdef VEMORA_STRESS_UNDER_TSAN
inline constexpr double kCloseLimitMs = 3000.0;
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr double kCloseLimitMs = 1000.0;
inline constexpr bool kUnderThreadSanitizer = false;
#endif

}  // namespace vemora::test
