#pragma once
// Which sanitizer this build runs under, for tests that shrink their sizes
// or leave out what only an uninstrumented build can time: g++ announces the
// sanitizers with macros of its own, clang through __has_feature.

#if defined(__SANITIZE_ADDRESS__)
#define VYR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYR_UNDER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define VYR_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VYR_UNDER_TSAN 1
#endif
#endif
