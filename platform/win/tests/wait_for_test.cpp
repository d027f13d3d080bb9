#include "platform/win/testing/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win/message_queue.h"

namespace platform::win::testing {
namespace {

// What another thread sets is seen, also after the looks that came before it.
TEST(WaitForTest, SeesAConditionAnotherThreadSets) {
  std::atomic<int> looks{0};
  std::atomic<bool> set{false};
  std::thread setter([&] {
    // Not before the wait has looked a few times.
    EXPECT_TRUE(WaitFor([&] { return looks.load() >= 3; }));
    set = true;
  });
  const bool seen = WaitFor([&] {
    ++looks;
    return set.load();
  });
  setter.join();
  EXPECT_TRUE(seen);
  EXPECT_GE(looks.load(), 4);
}

// `between` runs after each look that did not hold, and never once the condition holds.
TEST(WaitForTest, RunsItsStepBetweenLooks) {
  int looks = 0;
  int steps = 0;
  EXPECT_TRUE(WaitFor([&] { return ++looks == 5; }, [&] { ++steps; }));
  EXPECT_EQ(looks, 5);
  EXPECT_EQ(steps, 4);
  EXPECT_TRUE(WaitFor([] { return true; }, [&] { ++steps; }));
  EXPECT_EQ(steps, 4);
}

// PumpFor runs what other threads post to the waiting thread's queue, on the waiting thread:
// the condition holds only once the posted work ran.
TEST(WaitForTest, PumpForRunsPostedMessagesOnTheWaitingThread) {
  auto queue = MessageQueue::ForCurrentThread();
  const auto waiting_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  int ran = 0;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      queue->Post([&] {
        ran_on = std::this_thread::get_id();
        ++ran;
      });
    }
  });
  EXPECT_TRUE(PumpFor([&] { return ran == 3; }));
  poster.join();
  EXPECT_EQ(ran_on, waiting_thread);
  EXPECT_EQ(DoEvents(), 0u);
}

}  // namespace
}  // namespace platform::win::testing
