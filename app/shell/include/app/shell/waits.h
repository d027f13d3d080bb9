// The wait that long runs use between records (0.1 s) and before retrying a locked record (15 s).
//
// It lets the pending window messages and events run once, then sleeps, taking no further input,
// until the given time has passed on the process's monotonic clock (platform/win/clock.h), so a
// wait across midnight ends on time and a test's simulated clock makes it cost nothing. It
// sleeps rather than spins. User-interface thread only.
#pragma once

namespace a_GlobalFunctions {

// Zero or a negative number of seconds still runs the pending events once.
void WaitSeconds(float seconds);

}  // namespace a_GlobalFunctions
