/*
 * Keeps one atomic count, starting at zero, shared by its callers.
 */
#include "platform/com/class_factory.h"

namespace platform::com {

std::atomic<long>& ModuleLockCount() {
  static std::atomic<long> count{0};
  return count;
}

}  // namespace platform::com
