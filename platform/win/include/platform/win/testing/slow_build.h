// Tests and simulators: how many times longer this build takes for the same work than the
// AddressSanitizer build the tests' time allowances were set on (the one CI runs). A wait for
// the program's own work, or a simulated party's stretch of time the program must act within
// (a document that stays so many status reads at a sensor), is multiplied by it; a wait that
// stands for the real party's behaviour or a protocol's time-out is not.
//
// Only ThreadSanitizer differs: it runs the agent's image loops some three and a half times
// slower than the AddressSanitizer build (third stream of a 600-dpi colour check, 300 against
// 90 ms), more on a loaded machine.
#pragma once

namespace platform::win::testing {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KJ_THREAD_SANITIZER_BUILD 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KJ_THREAD_SANITIZER_BUILD 1
#endif

#if defined(KJ_THREAD_SANITIZER_BUILD)
inline constexpr int kSlowBuildFactor = 5;
#else
inline constexpr int kSlowBuildFactor = 1;
#endif

}  // namespace platform::win::testing
