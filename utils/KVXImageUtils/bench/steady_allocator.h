// Both sides of every comparison run in one process, and glibc moves its thresholds as blocks
// come and go: after a side frees a large block, the other side's next large block may be mapped
// afresh, and on a virtual machine the page faults of touching it again can cost more than the
// work timed. The benchmarks therefore keep freed memory in the heap (no trimming, no separate
// mappings), the same for both sides, so that each is timed on its own work.
#pragma once

#include <malloc.h>

namespace kvx::bench {

inline const bool kSteadyAllocator = [] {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc takes
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

}  // namespace kvx::bench
