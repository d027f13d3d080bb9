// What the benchmark programs share.
//
// Both sides of every comparison run in one process, and glibc moves its thresholds as blocks
// come and go: after a side frees a large block, the other side's next large block may be mapped
// afresh, and on a virtual machine the page faults of touching it again can cost more than the
// work timed. The benchmarks therefore keep freed memory in the heap (no trimming, no separate
// mappings), the same for both sides, so that each is timed on its own work.
#pragma once

#include <malloc.h>

#include <chrono>

namespace kvx::bench {

inline const bool kSteadyAllocator = [] {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc takes
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

// Runs both sides once, the first as told (callers alternate it per iteration), and adds each
// side's time in seconds.
template <typename Ours, typename Reference>
void Alternate(bool ours_first, double& ours, double& reference, Ours&& mine, Reference&& theirs) {
  auto time = [](auto&& side) {
    const auto t0 = std::chrono::steady_clock::now();
    side();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  if (ours_first) {
    ours += time(mine);
    reference += time(theirs);
  } else {
    reference += time(theirs);
    ours += time(mine);
  }
}

}  // namespace kvx::bench
