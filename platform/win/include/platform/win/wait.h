// Sleeps and waits of the ported code, all on the process clock (clock.h).
//
// The waits never spin: they sleep on the clock until their deadline, so a SimulatedClock makes
// them cost no real time. They read only the monotonic clock, never the time of day, so a wait
// that crosses midnight or a change of the system time still lasts exactly its duration.
//
// Thread safety: any thread; DoEventsThenSleep pumps the calling thread's own queue.
#pragma once

#include <cstdint>

#include "platform/win/clock.h"

namespace platform::win {

// A duration in seconds given as a (single-precision) number; negative gives zero.
Duration SecondsToDuration(double seconds);

// The wait of the long runs: the deadline is taken first, then the calling thread's pending
// work runs once (one DoEvents pass), then the thread sleeps until the deadline without running
// anything else. A zero or negative duration returns after the one pass.
void DoEventsThenSleep(Duration d);

// Sleep(milliseconds): blocks the thread without running anything.
void Sleep(std::uint32_t milliseconds);

// GetTickCount(): milliseconds on the process clock, wrapping every 2^32 ms like Windows'.
std::uint32_t GetTickCount();

}  // namespace platform::win
