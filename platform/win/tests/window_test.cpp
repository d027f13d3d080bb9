#include "platform/win/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/win/message_queue.h"
#include "platform/win/testing/wait_for.h"

namespace platform::win {
namespace {

using namespace std::chrono_literals;

struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  std::thread::id thread;
  bool operator==(const Seen&) const = default;
};

TEST(WindowTest, SendFromAnotherThreadRunsOnTheOwnerAndReturnsTheResult) {
  std::vector<Seen> seen;
  const HWND hwnd = CreateHiddenWindow([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    seen.push_back({h, m, w, l, std::this_thread::get_id()});
    return static_cast<LRESULT>(w) * 2;
  });
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(GetWindowThread(hwnd), std::this_thread::get_id());

  std::atomic<bool> returned{false};
  LRESULT result = 0;
  std::thread sender([&] {
    result = SendMessage(hwnd, WM_USER + 100, 21, 5);  // the service's hand-over message
    returned = true;
    PostMessage(hwnd, WM_NULL, 0, 0);  // wakes the owner's pump
  });
  // Blocked until the owner pumps: once the send waits in this thread's queue, it has not
  // returned.
  ASSERT_TRUE(
      testing::WaitFor([] { return MessageQueue::ForCurrentThread()->sent_waiting() == 1; }));
  EXPECT_FALSE(returned);
  EXPECT_TRUE(testing::PumpFor([&] { return returned.load(); }));
  sender.join();
  EXPECT_EQ(result, 42);
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Seen{hwnd, WM_USER + 100, 21, 5, std::this_thread::get_id()}));
  EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST(WindowTest, PostedMessagesRunInOrderOnTheOwnersNextPass) {
  std::vector<UINT> messages;
  std::vector<WPARAM> params;
  const HWND parent = CreateHiddenWindow([&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    messages.push_back(m);
    params.push_back(w);
    return 0;
  });
  const HWND control = CreateHiddenWindow(nullptr, parent, 1001);
  EXPECT_EQ(GetParent(control), parent);
  EXPECT_EQ(GetDlgCtrlID(control), 1001);

  std::thread([&] {
    // A device arrival, removal and set-up failure, then a control's notification to its parent.
    EXPECT_TRUE(PostMessage(parent, WM_USER + 1, 0, 0));
    EXPECT_TRUE(PostMessage(parent, WM_USER + 2, 0, 0));
    EXPECT_TRUE(PostMessage(parent, WM_USER + 3, static_cast<WPARAM>(-5), 0));
    EXPECT_TRUE(PostMessage(GetParent(control), WM_COMMAND,
                            static_cast<WPARAM>(GetDlgCtrlID(control) & 0xFFFF),
                            static_cast<LPARAM>(control)));
  }).join();
  EXPECT_TRUE(messages.empty());  // nothing runs before the owner pumps
  DoEvents();
  EXPECT_EQ(messages, (std::vector<UINT>{1025, 1026, 1027, 0x0111}));
  EXPECT_EQ(params[2], static_cast<WPARAM>(-5));
  EXPECT_EQ(params[3], 1001u);
  DestroyWindow(control);
  DestroyWindow(parent);
}

// The agent's connect pumps only its hidden window and stops at the removal message; what
// follows stays queued for the next pass.
TEST(WindowTest, PeekTakesMessagesOneByOne) {
  std::vector<UINT> dispatched;
  const HWND hwnd = CreateHiddenWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    dispatched.push_back(m);
    return 0;
  });
  for (UINT m : {WM_USER + 3, WM_USER + 2, WM_USER + 1}) PostMessage(hwnd, m, 0, 0);
  while (std::optional<WindowMessage> msg = PeekWindowMessage(hwnd)) {
    DispatchMessage(*msg);
    if (msg->message == WM_USER + 2) break;
  }
  EXPECT_EQ(dispatched, (std::vector<UINT>{1027, 1026}));
  DoEvents();
  EXPECT_EQ(dispatched, (std::vector<UINT>{1027, 1026, 1025}));
  EXPECT_FALSE(PeekWindowMessage(hwnd).has_value());
  DestroyWindow(hwnd);
}

TEST(WindowTest, DestroyedWindowGetsDestroyAndNothingAfter) {
  std::vector<UINT> messages;
  HWND hwnd = CreateHiddenWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    messages.push_back(m);
    return 7;
  });
  PostMessage(hwnd, WM_USER, 0, 0);
  EXPECT_TRUE(DestroyWindow(hwnd));
  DoEvents();
  EXPECT_EQ(messages, (std::vector<UINT>{WM_DESTROY}));  // the posted WM_USER was dropped
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 0);
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_NE(CreateHiddenWindow(nullptr), hwnd);  // handles are not reused
}

// A thread that takes its window's messages by peeking (never running its queue), destroys the
// window and ends leaves nothing behind: the queue items of the posted messages do not keep the
// window, nor the window the ended thread's queue.
TEST(WindowTest, WindowAndQueueOfAnEndedThreadAreFreedWithMessagesLeftInTheQueue) {
  std::weak_ptr<MessageQueue> queue;
  std::thread owner([&] {
    queue = MessageQueue::ForCurrentThread();
    const HWND hwnd = CreateHiddenWindow(nullptr);
    std::thread poster([&] { EXPECT_TRUE(PostMessage(hwnd, WM_USER, 0, 0)); });
    poster.join();
    ASSERT_TRUE(PeekWindowMessage(hwnd).has_value());
    EXPECT_TRUE(DestroyWindow(hwnd));
  });
  owner.join();
  EXPECT_TRUE(queue.expired());
}

TEST(WindowTest, UserDataIsKeptPerWindowUntilItIsDestroyed) {
  int target = 0;
  HWND hwnd = CreateHiddenWindow(nullptr);
  HWND other = CreateHiddenWindow(nullptr);
  EXPECT_EQ(GetWindowUserData(hwnd), 0);
  EXPECT_EQ(SetWindowUserData(hwnd, reinterpret_cast<LONG_PTR>(&target)), 0);
  EXPECT_EQ(GetWindowUserData(hwnd), reinterpret_cast<LONG_PTR>(&target));
  EXPECT_EQ(GetWindowUserData(other), 0);
  EXPECT_EQ(SetWindowUserData(hwnd, 5), reinterpret_cast<LONG_PTR>(&target));
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(GetWindowUserData(hwnd), 0);
  EXPECT_EQ(SetWindowUserData(hwnd, 9), 0);
  DestroyWindow(other);
}

TEST(WindowTest, DestroyFromAnotherThreadRunsOnTheOwner) {
  std::thread::id destroyed_on;
  const HWND hwnd = CreateHiddenWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_DESTROY) destroyed_on = std::this_thread::get_id();
    return 0;
  });
  auto q = MessageQueue::ForCurrentThread();
  std::atomic<bool> done{false};
  bool destroyed = false;
  std::thread other([&] {
    destroyed = DestroyWindow(hwnd);
    done = true;
    q->Post([] {});  // wakes the owner's pump
  });
  EXPECT_TRUE(testing::PumpFor([&] { return done.load(); }));
  other.join();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(destroyed_on, std::this_thread::get_id());
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(WindowTest, ExceptionOfTheProcedureReachesTheSender) {
  const HWND hwnd = CreateHiddenWindow([](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_USER) throw std::runtime_error("refused");
    return 0;
  });
  std::thread sender([&] { EXPECT_THROW(SendMessage(hwnd, WM_USER, 0, 0), std::runtime_error); });
  auto q = MessageQueue::ForCurrentThread();
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    sender.join();
    finished = true;
    q->Post([] {});
  });
  EXPECT_TRUE(testing::PumpFor([&] { return finished.load(); }));
  watcher.join();
  DestroyWindow(hwnd);
}

// The window of a thread that has ended went with it: destroying it from another thread fails at
// once without running its procedure, and the handle no longer names a window.
TEST(WindowTest, WindowOfAnEndedThreadIsGoneAndDestroyingItFailsAtOnce) {
  int destroys = 0;
  HWND hwnd = 0;
  std::thread owner([&] {
    hwnd = CreateHiddenWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
      if (m == WM_DESTROY) ++destroys;
      return 0;
    });
  });
  owner.join();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            MessageQueue::kSendLimit);  // not at the limit
  EXPECT_EQ(destroys, 0);
  EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace
}  // namespace platform::win
