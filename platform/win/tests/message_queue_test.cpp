#include "platform/win/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/testing/wait_for.h"

namespace platform::win {
namespace {

using namespace std::chrono_literals;

TEST(MessageQueueTest, OnePassRunsWhatWasPendingInOrder) {
  auto q = MessageQueue::ForCurrentThread();
  std::vector<std::string> ran;
  q->Post([&] { ran.push_back("a"); });
  q->Post([&] {
    ran.push_back("b");
    q->Post([&] { ran.push_back("posted during the pass"); });
  });

  EXPECT_EQ(DoEvents(), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(DoEvents(), 1u);
  EXPECT_EQ(ran.back(), "posted during the pass");
  EXPECT_EQ(DoEvents(), 0u);
}

TEST(MessageQueueTest, SendFromAnotherThreadBlocksUntilTheOwnerRunsIt) {
  auto q = MessageQueue::ForCurrentThread();
  std::atomic<bool> returned{false};
  std::thread::id ran_on;
  std::thread sender([&] {
    q->Send([&] { ran_on = std::this_thread::get_id(); });
    returned = true;
    q->Post([] {});  // a pump only re-tests its condition when work arrives
  });
  // Nothing can run until the owner pumps: the send waits in the queue and has not returned.
  ASSERT_TRUE(testing::WaitFor([&] { return q->sent_waiting() == 1; }));
  EXPECT_FALSE(returned);

  EXPECT_TRUE(testing::PumpFor([&] { return returned.load(); }));
  sender.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MessageQueueTest, SentOnlyPassLeavesPostedWorkQueuedInOrder) {
  auto q = MessageQueue::ForCurrentThread();
  std::vector<std::string> ran;
  q->Post([&] { ran.push_back("posted 1"); });
  std::atomic<bool> sent_done{false};
  std::thread sender([&] {
    q->Send([&] { ran.push_back("sent"); });
    sent_done = true;
  });
  ASSERT_TRUE(testing::WaitFor([&] { return sent_done.load(); },
                               [&] {
                                 q->RunPendingSent();
                                 std::this_thread::sleep_for(testing::kLookAgain);
                               }));
  sender.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"sent"}));
  q->Post([&] { ran.push_back("posted 2"); });
  q->RunPending();  // the sender's wake-up no-op runs here too
  EXPECT_EQ(ran, (std::vector<std::string>{"sent", "posted 1", "posted 2"}));
}

TEST(MessageQueueTest, SendOnTheOwnerThreadRunsAtOnce) {
  auto q = MessageQueue::ForCurrentThread();
  bool ran = false;
  q->Send([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MessageQueueTest, ExceptionOfASentTaskReachesTheSender) {
  auto q = MessageQueue::ForCurrentThread();
  std::promise<std::string> caught;
  std::thread sender([&] {
    try {
      q->Send([] { throw std::runtime_error("handler failed"); });
      caught.set_value("");
    } catch (const std::runtime_error& e) {
      caught.set_value(e.what());
    }
    q->Post([] {});
  });
  auto result = caught.get_future();
  EXPECT_TRUE(testing::PumpFor([&] { return result.wait_for(0s) == std::future_status::ready; }));
  sender.join();
  EXPECT_EQ(result.get(), "handler failed");
}

TEST(MessageQueueTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  auto main_q = MessageQueue::ForCurrentThread();
  std::promise<std::shared_ptr<MessageQueue>> other_q;
  std::atomic<bool> stop{false};
  std::thread other([&] {
    other_q.set_value(MessageQueue::ForCurrentThread());
    // The other thread sends back to us while we are blocked sending to it.
    EXPECT_TRUE(testing::PumpFor([&] { return stop.load(); }));
  });
  auto oq = other_q.get_future().get();
  int value = 0;
  oq->Send([&] { main_q->Send([&] { value = 42; }); });
  EXPECT_EQ(value, 42);
  stop = true;
  oq->Post([] {});
  other.join();
}

TEST(MessageQueueTest, PumpUntilTimesOutOnTheSimulatedClockWithoutSleeping) {
  SimulatedClock sim;
  ScopedClockOverride use(sim);
  auto q = MessageQueue::ForCurrentThread();
  const TimePoint start = sim.Now();
  const auto real_start = std::chrono::steady_clock::now();

  EXPECT_FALSE(q->PumpUntil([] { return false; }, 15s));
  EXPECT_GE(sim.Now() - start, 15s);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 15s);  // never slept what it stood for
}

TEST(MessageQueueTest, QuitFromAnotherThreadEndsRunWithItsCode) {
  auto q = MessageQueue::ForCurrentThread();
  int ran = 0;
  q->Post([&] { ++ran; });
  std::thread quitter([&] { q->Quit(7); });
  EXPECT_EQ(q->Run(), 7);
  quitter.join();
  EXPECT_EQ(ran, 1);
}

// A send never waits for a thread that will not run it: the owner has ended (refused at once),
// the owner ends while the send waits (refused then), or the owner never gets to it (refused at
// the limit). A refused task never runs, not even when the owner pumps later.
TEST(MessageQueueTest, SendToAnEndedOrSilentOwnerFailsWithoutRunningTheTask) {
  std::shared_ptr<MessageQueue> ended;
  std::thread([&] { ended = MessageQueue::ForCurrentThread(); }).join();
  EXPECT_TRUE(ended->owner_ended());
  bool ran = false;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ended->Send([&] { ran = true; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            MessageQueue::kSendLimit);  // not at the limit

  std::promise<std::shared_ptr<MessageQueue>> made;
  std::promise<void> go;
  std::thread ending([&] {
    auto mine = MessageQueue::ForCurrentThread();
    made.set_value(mine);
    go.get_future().wait();
    // The owner ends while the send waits in its queue.
    EXPECT_TRUE(testing::WaitFor([&] { return mine->sent_waiting() == 1; }));
  });
  auto q = made.get_future().get();
  go.set_value();
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(q->Send([&] { ran = true; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            MessageQueue::kSendLimit);  // not at the limit
  ending.join();

  std::promise<std::shared_ptr<MessageQueue>> silent_made;
  std::promise<void> release;
  std::thread silent([&] {
    silent_made.set_value(MessageQueue::ForCurrentThread());
    release.get_future().wait();
    DoEvents();  // the refused send is not run
  });
  auto sq = silent_made.get_future().get();
  EXPECT_FALSE(sq->Send([&] { ran = true; }, 100ms));
  release.set_value();
  silent.join();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(MessageQueue::ForCurrentThread()->owner_ended());
}

}  // namespace
}  // namespace platform::win
