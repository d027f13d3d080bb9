#include "platform/win/thread_id.h"

#include <unistd.h>

namespace platform::win {

std::uint32_t GetCurrentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

std::uint32_t GetCurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace platform::win
