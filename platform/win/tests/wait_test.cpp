#include "platform/win/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win/message_queue.h"

namespace platform::win {
namespace {

using namespace std::chrono_literals;

// The locked-record retry waits 15 s: under the test clock that costs no real time, the pending
// work runs exactly once, and work that arrives meanwhile waits for the next pass.
TEST(WaitTest, FifteenSecondWaitRunsPendingWorkOnceAndTakesNoRealTime) {
  SimulatedClock sim;
  ScopedClockOverride use(sim);
  auto q = MessageQueue::ForCurrentThread();
  int first = 0, later = 0;
  q->Post([&] {
    ++first;
    q->Post([&] { ++later; });
  });
  const auto real_start = std::chrono::steady_clock::now();
  const TimePoint start = sim.Now();

  DoEventsThenSleep(SecondsToDuration(15.0f));

  EXPECT_EQ(sim.Now() - start, 15s);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 15s);  // never slept what it stood for
  EXPECT_EQ(first, 1);
  EXPECT_EQ(later, 0);
  EXPECT_EQ(DoEvents(), 1u);
}

// A wait started five seconds before midnight still ends 15 s later: nothing reads the time
// of day, so the count of seconds starting again at 0 cannot stretch it.
TEST(WaitTest, WaitAcrossMidnightEndsOnTime) {
  SimulatedClock sim(TimePoint{} + 24h * 400 - 5s);
  ScopedClockOverride use(sim);
  const TimePoint start = sim.Now();
  DoEventsThenSleep(15s);
  EXPECT_EQ(sim.Now() - start, 15s);
}

TEST(WaitTest, ZeroAndNegativeWaitsOnlyRunThePendingWork) {
  SimulatedClock sim;
  ScopedClockOverride use(sim);
  for (double seconds : {0.0, -3.0}) {
    int ran = 0;
    MessageQueue::ForCurrentThread()->Post([&] { ++ran; });
    const TimePoint start = sim.Now();
    DoEventsThenSleep(SecondsToDuration(seconds));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(sim.Now(), start);
  }
  EXPECT_EQ(SecondsToDuration(0.1f), std::chrono::duration_cast<Duration>(
                                         std::chrono::duration<double>(static_cast<double>(0.1f))));
}

// On the real clock the wait sleeps: it ends on time and uses far less processor than a spin.
TEST(WaitTest, RealWaitSleepsInsteadOfSpinning) {
  const std::clock_t cpu_start = std::clock();
  const auto start = std::chrono::steady_clock::now();
  DoEventsThenSleep(300ms);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(cpu_seconds, 0.1);
}

TEST(WaitTest, TickCountFollowsTheProcessClockAndWraps) {
  SimulatedClock sim(TimePoint{} + std::chrono::milliseconds(0xFFFFFFFFull - 5));
  ScopedClockOverride use(sim);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu - 5);
  Sleep(10);
  EXPECT_EQ(GetTickCount(), 4u);
}

}  // namespace
}  // namespace platform::win
