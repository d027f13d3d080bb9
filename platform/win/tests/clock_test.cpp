/*
 * Checks that simulated time can stand in for real time and that the system clock still sleeps for
 * real. ScopedClockOverride makes CurrentClock() return a local SimulatedClock until its scope
 * ends, while other tests drive such a clock directly.
 */
#include "platform/win/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform::win {
namespace {

using namespace std::chrono_literals;

TEST(SimulatedClockTest, FifteenSecondSleepTakesNoRealTime) {
  SimulatedClock sim;
  ScopedClockOverride use(sim);
  // Real time is read from std::chrono itself, because CurrentClock() is already the simulated
  // clock here.
  const auto real_start = std::chrono::steady_clock::now();
  const TimePoint start = CurrentClock().Now();

  CurrentClock().SleepFor(15s);

  EXPECT_EQ(CurrentClock().Now() - start, 15s);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 15s);  // never slept what it stood for
}

TEST(SimulatedClockTest, AdvanceMovesTimeAndOverrideRestores) {
  SimulatedClock sim;
  const TimePoint before = sim.Now();
  sim.Advance(90min);
  EXPECT_EQ(sim.Now() - before, 90min);
  {
    ScopedClockOverride use(sim);
    EXPECT_EQ(&CurrentClock(), &sim);
  }
  EXPECT_EQ(&CurrentClock(), &SystemClock());
}

TEST(SimulatedClockTest, WaitWithoutDeadlineEndsOnNotification) {
  SimulatedClock sim;
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::thread notifier([&] {
    std::lock_guard g(mu);
    ready = true;
    cv.notify_all();
  });
  {
    // The flag is tested under the mutex that the notifier holds while setting it. If the notifier
    // ran first, the loop is skipped and no notification is needed.
    std::unique_lock lock(mu);
    while (!ready) sim.WaitUntil(cv, lock, TimePoint::max());
  }
  notifier.join();
  EXPECT_TRUE(ready);
}

TEST(SystemClockTest, SleepLastsAtLeastItsDuration) {
  const TimePoint start = SystemClock().Now();
  SystemClock().SleepFor(20ms);
  EXPECT_GE(SystemClock().Now() - start, 20ms);
}

}  // namespace
}  // namespace platform::win
