// Tests: the one way a test waits for something to happen (an event, a state, a file, a frame at
// a simulator).
//
// A test never bounds such a wait by what a quiet machine takes: on a loaded machine a thread
// may be starved for many seconds and still be right. The only bound is kHangGuard, the same for
// every wait of the tree, which only catches a hang: reaching it fails the test, and the fixture's
// tear-down then releases what the test holds (gates, held fetches, paused simulators).
// A promise about time ("ends within the scanner's own time-outs") is checked by the work done
// (commands and tries that reached the simulator, time-outs the program spent), never here.
//
//   ASSERT_TRUE(WaitFor([&] { return sim.Frames() >= 3; })) << "three frames";
//   ASSERT_TRUE(PumpFor([&] { return events.size() == 2; })) << "the two data events";
//
// Both look at `done` on the calling thread; PumpFor runs the calling thread's pending messages
// (one DoEvents pass) between looks, for events delivered to that thread's queue. The bound is
// real (steady) time, never the process clock, which a test may fix or fast-forward.
//
// Thread safety: any thread; PumpFor pumps the calling thread's own queue.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/win/message_queue.h"
#include "platform/win/testing/slow_build.h"

namespace platform::win::testing {

// The bound of every test wait: far beyond anything a loaded machine makes of a working step, so
// reaching it means the step will never come. Stated once, here.
inline constexpr std::chrono::seconds kHangGuard{60 * kSlowBuildFactor};

// How often a wait looks again. Short enough that a wait ends soon after its condition holds;
// a sleep, so a waiting test leaves the cores to the threads it waits on.
inline constexpr std::chrono::milliseconds kLookAgain{2};

// Waits until `done()` holds, running `between()` after each look that did not hold. True once
// it holds; false when kHangGuard of real time passed first (a hang).
[[nodiscard]] inline bool WaitFor(const std::function<bool()>& done,
                                  const std::function<void()>& between) {
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return done();
    between();
  }
  return true;
}

// Waits until `done()` holds, sleeping between looks.
[[nodiscard]] inline bool WaitFor(const std::function<bool()>& done) {
  return WaitFor(done, [] { std::this_thread::sleep_for(kLookAgain); });
}

// Waits until `done()` holds, running the calling thread's pending messages between looks.
[[nodiscard]] inline bool PumpFor(const std::function<bool()>& done) {
  return WaitFor(done, [] {
    DoEvents();
    std::this_thread::sleep_for(kLookAgain);
  });
}

}  // namespace platform::win::testing
