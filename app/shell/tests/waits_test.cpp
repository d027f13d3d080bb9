#include "app/shell/waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/message_queue.h"

namespace a_GlobalFunctions {
namespace {

using namespace std::chrono_literals;
namespace win = platform::win;

class WaitSecondsTest : public ::testing::Test {
 protected:
  win::SimulatedClock clock_;
  win::ScopedClockOverride use_{clock_};
  std::shared_ptr<win::MessageQueue> queue_ = win::MessageQueue::ForCurrentThread();
};

TEST_F(WaitSecondsTest, FifteenSecondsTakeNoRealTimeAndRunPendingEventsOnce) {
  std::vector<int> ran;
  queue_->Post([&] {
    ran.push_back(1);
    // Posted while the pass runs: it waits for the next pass, not for this wait.
    queue_->Post([&] { ran.push_back(2); });
  });
  const auto real_start = std::chrono::steady_clock::now();
  const win::TimePoint start = clock_.Now();

  WaitSeconds(15.0f);

  EXPECT_EQ(clock_.Now() - start, 15s);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 15s);  // never slept what it stood for
  EXPECT_EQ(ran, std::vector<int>{1});
  win::DoEvents();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(WaitSecondsTest, ZeroAndNegativeWaitsRunPendingEventsAndReturnAtOnce) {
  for (float seconds : {0.0f, -3.0f}) {
    int ran = 0;
    queue_->Post([&] { ++ran; });
    const win::TimePoint start = clock_.Now();
    WaitSeconds(seconds);
    EXPECT_EQ(ran, 1) << seconds;
    EXPECT_EQ(clock_.Now(), start) << seconds;
  }
}

TEST_F(WaitSecondsTest, ATenthOfASecondBetweenRecords) {
  const win::TimePoint start = clock_.Now();
  WaitSeconds(0.1f);
  const auto waited = clock_.Now() - start;
  EXPECT_GE(waited, 99ms);
  EXPECT_LE(waited, 101ms);
}

// The real clock: the wait sleeps for its time (a short one; not a speed measurement).
TEST(WaitSecondsRealClockTest, EndsAfterItsTime) {
  const auto start = std::chrono::steady_clock::now();
  WaitSeconds(0.05f);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

}  // namespace
}  // namespace a_GlobalFunctions
