// Numeric ids of the calling thread and process, as the trace lines and records print them.
#pragma once

#include <cstdint>

namespace platform::win {

// The kernel's id of the calling thread (unique in the system while the thread runs).
std::uint32_t GetCurrentThreadId();
std::uint32_t GetCurrentProcessId();

}  // namespace platform::win
