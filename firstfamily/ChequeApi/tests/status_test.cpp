// Automatic status from the device core's threads to the application's receivers.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "chequeapi_fixture.h"
#include "platform/win/clock.h"
#include "platform/win/message_queue.h"
#include "platform/win/testing/wait_for.h"
#include "platform/win/window.h"

namespace chequeapi_test {
namespace {

using namespace std::chrono_literals;

// Pushes status words, link states and reply blocks into the simulated core and checks what
// reaches callbacks, windows and the status getters. The callbacks are plain functions without a
// context argument, so they record into these globals, which g_mu guards because delivery runs on
// the library's status thread. Tests of delivery wait for words to arrive; tests that read a
// getter call drain_ first, so that the pushed state has been taken in. SetUp opens the device and
// leaves 0x20000000 as the last word.
std::mutex g_mu;
std::vector<std::uint32_t> g_words;
std::vector<std::thread::id> g_threads;

std::int32_t Receiver(std::uint32_t status) {
  std::lock_guard guard(g_mu);
  g_words.push_back(status);
  g_threads.push_back(std::this_thread::get_id());
  // The value has no effect on delivery here: further words still arrive after a non-zero return.
  return 0x55;
}
std::vector<std::string> g_ports;
std::int32_t ReceiverEx(std::uint32_t status, const char* port) {
  std::lock_guard guard(g_mu);
  g_words.push_back(status);
  g_ports.push_back(port);
  return 0;
}

class StatusTest : public ChequeApiTest {
 protected:
  void SetUp() override {
    ChequeApiTest::SetUp();
    {
      // The globals outlive a test, so words left by the one before would be counted in this one.
      std::lock_guard guard(g_mu);
      g_words.clear();
      g_threads.clear();
      g_ports.clear();
    }
    LoadLibrary();
    push_ = Sim<void(std::uint32_t)>("EngineHubSim_PushStatus");
    drain_ = Sim<std::int32_t(std::int32_t)>("EngineHubSim_Drain");
    handle_ = Open();
    ASSERT_GT(handle_, 0);
    // The device's first status word goes out on the status thread; a marker behind it shows
    // that it has, so each test starts with no word in flight.
    using Set = std::int32_t(std::int32_t, void*);
    ASSERT_EQ(Fn<Set>("BiSetStatusBackFunction")(handle_, reinterpret_cast<void*>(&Receiver)), 0);
    push_(0x20000000);
    ASSERT_TRUE(platform::win::testing::WaitFor([] {
      std::lock_guard guard(g_mu);
      return !g_words.empty() && g_words.back() == 0x20000000;
    }));
    // Cancelled before the lists are cleared, so that no word can be added after the clearing.
    // g_mu is not held during the call, since a Receiver still running would need it to finish.
    ASSERT_EQ(Fn<std::int32_t(std::int32_t)>("BiCancelStatusBack")(handle_), 0);
    std::lock_guard guard(g_mu);
    ASSERT_FALSE(g_words.empty());
    ASSERT_EQ(g_words.back(), 0x20000000u);
    g_words.clear();
    g_threads.clear();
  }
  void TearDown() override {
    // Tests that close the device themselves set handle_ to 0, which keeps it from being closed a
    // second time here.
    if (handle_ > 0) Close(handle_);
    ChequeApiTest::TearDown();
  }
  bool WaitForWords(std::size_t n) {
    // The lock is held for one look at a time, so Receiver can add words between looks.
    return platform::win::testing::WaitFor([n] {
      std::lock_guard guard(g_mu);
      return g_words.size() >= n;
    });
  }
  std::uint32_t Status() {
    // Starts with a value no test expects, so a call that reports success without writing the word
    // is noticed.
    std::uint32_t word = 0xDEAD;
    EXPECT_EQ(Fn<std::int32_t(std::int32_t, std::uint32_t*)>("BiGetStatus")(handle_, &word), 0);
    return word;
  }

  void (*push_)(std::uint32_t) = nullptr;
  std::int32_t (*drain_)(std::int32_t) = nullptr;
  std::int32_t handle_ = 0;
};

TEST_F(StatusTest, CallbackGetsMaskedWordsInOrderOnTheStatusThread) {
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, void*)>("BiSetStatusBackFunction")(
                handle_, reinterpret_cast<void*>(&Receiver)),
            0);
  push_(0xFFFFFFFF);
  push_(0x00000408);
  ASSERT_TRUE(WaitForWords(2));
  std::lock_guard guard(g_mu);
  // All bits set come out as 0x626F2528, which is therefore the mask itself. The second word,
  // 0x408, lies wholly inside it and passes unchanged.
  EXPECT_EQ(g_words, (std::vector<std::uint32_t>{0x626F2528, 0x00000408}));
  EXPECT_NE(g_threads[0], std::this_thread::get_id());
}

TEST_F(StatusTest, CallbackHidesTheExtendedOneWhichGetsThePort) {
  using Set = std::int32_t(std::int32_t, void*);
  ASSERT_EQ(Fn<Set>("BiSetStatusBackFunctionEx")(handle_, reinterpret_cast<void*>(&ReceiverEx)), 0);
  push_(0x20);
  ASSERT_TRUE(WaitForWords(1));
  {
    // Locked in a block of its own: the next word is delivered through Receiver, which would wait
    // forever if this thread still held g_mu while waiting for it.
    std::lock_guard guard(g_mu);
    EXPECT_EQ(g_ports, (std::vector<std::string>{"USB001"}));
  }
  ASSERT_EQ(Fn<Set>("BiSetStatusBackFunction")(handle_, reinterpret_cast<void*>(&Receiver)), 0);
  push_(0x08);
  ASSERT_TRUE(WaitForWords(2));
  std::lock_guard guard(g_mu);
  // The extended callback is still set but was not called again, so the port list has not grown.
  EXPECT_EQ(g_ports.size(), 1u);  // the plain callback took it
  EXPECT_EQ(g_words.back(), 0x08u);
}

TEST_F(StatusTest, WindowGetsWmCommandWithTheWordInItsVariable) {
  std::vector<std::pair<platform::win::WPARAM, platform::win::LPARAM>> commands;
  std::uint32_t variable = 0;
  std::uint32_t seen = 0;
  const platform::win::HWND form = platform::win::CreateHiddenWindow(
      [&](platform::win::HWND, platform::win::UINT msg, platform::win::WPARAM w,
          platform::win::LPARAM l) -> platform::win::LRESULT {
        if (msg == platform::win::WM_COMMAND) {
          commands.emplace_back(w, l);
          // Copied while the message is being handled, which shows that the variable already holds
          // the word by the time the window is told.
          seen = variable;
        }
        return 0;
      });
  // The registered window is the child with id 77, but the message goes to its parent: the id
  // comes as the first parameter and the child's handle as the second.
  const platform::win::HWND button = platform::win::CreateHiddenWindow({}, form, 77);
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, std::uint32_t, std::uint32_t*)>("BiSetStatusBackWnd")(
                handle_, button, &variable),
            0);
  push_(0x00400000);
  // The messages are handled on this thread while it pumps, so commands needs no lock.
  EXPECT_TRUE(platform::win::testing::PumpFor([&] { return !commands.empty(); }));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].first, 77u);
  EXPECT_EQ(commands[0].second, static_cast<platform::win::LPARAM>(button));
  EXPECT_EQ(seen, 0x00400000u);
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, std::uint32_t, std::uint32_t*)>("BiSetStatusBackWnd")(
                handle_, button, nullptr),
            ERR_PARAM);
  platform::win::DestroyWindow(button);
  platform::win::DestroyWindow(form);
}

TEST_F(StatusTest, LostLinkReadsAsOneUntilTheLinkChanges) {
  EXPECT_EQ(Status(), 0x20000000u);
  push_(0x08);
  ASSERT_EQ(drain_(kDrainMs), 1);
  EXPECT_EQ(Status(), 0x08u);
  Sim<void(std::int32_t)>("EngineHubSim_PushLinkState")(2);
  push_(0x20);
  ASSERT_EQ(drain_(kDrainMs), 1);
  // The word 0x20 arrived while the link was lost. It is kept but hidden behind the 1, and it
  // shows once the link state changes.
  EXPECT_EQ(Status(), 1u);
  Sim<void(std::int32_t)>("EngineHubSim_PushLinkState")(1);
  ASSERT_EQ(drain_(kDrainMs), 1);
  EXPECT_EQ(Status(), 0x20u);
  std::uint8_t micr = 0;
  EXPECT_EQ(Fn<std::int32_t(std::int32_t, std::uint8_t*)>("BiMICRGetStatus")(handle_, &micr),
            ERR_OFFLINE);  // the link state is not 0
}

TEST_F(StatusTest, OfflineCodeComesFromTheReplyBlockWhileOffline) {
  using Code = std::int32_t(std::int32_t, std::uint8_t*);
  using ByIndex = std::int32_t(std::int32_t, std::int32_t, std::uint8_t*);
  auto reply = Sim<void(std::int32_t, const std::uint8_t*, std::int32_t)>("EngineHubSim_PushReply");
  const std::uint8_t seven[] = {'7', '#', 0x06, 0x07, 0x00, 0x00, 0x00};
  const std::uint8_t eight[] = {'7', '#', 0x06, 0x07, 0x00, 0x00, 0x00, 0x00};
  std::uint8_t code[5] = {9, 9, 9, 9, 9};
  // 55 is the character '7' that also begins the block.
  reply(55, seven, 7);  // one byte short: not taken
  push_(0x08);
  ASSERT_EQ(drain_(kDrainMs), 1);
  ASSERT_EQ(Fn<Code>("BiGetOfflineCode")(handle_, code), 0);
  // With no block taken, each of the five codes reads 0x40.
  EXPECT_EQ(std::vector<std::uint8_t>(code, code + 5),
            (std::vector<std::uint8_t>{0x40, 0x40, 0x40, 0x40, 0x40}));
  reply(55, eight, 8);
  ASSERT_EQ(drain_(kDrainMs), 1);
  ASSERT_EQ(Fn<Code>("BiGetOfflineCode")(handle_, code), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(code, code + 5),
            (std::vector<std::uint8_t>{0x43, 0x43, 0x50, 0x40, 0x40}));
  std::uint8_t one = 0;
  EXPECT_EQ(Fn<ByIndex>("BiGetOfflineCodeByIndex")(handle_, 2, &one), 0);
  // The index counts from 1 and starts behind the two leading characters, so 2 gives the raw byte
  // 0x07, not the converted code. Valid indexes run from 1 to 5, hence the refusals of 0 and 6.
  EXPECT_EQ(one, 0x07);
  EXPECT_EQ(Fn<ByIndex>("BiGetOfflineCodeByIndex")(handle_, 0, &one), ERR_PARAM);
  EXPECT_EQ(Fn<ByIndex>("BiGetOfflineCodeByIndex")(handle_, 6, &one), ERR_PARAM);
  push_(0x00);  // online again: only the first byte is written
  ASSERT_EQ(drain_(kDrainMs), 1);
  std::uint8_t online[5] = {9, 9, 9, 9, 9};
  ASSERT_EQ(Fn<Code>("BiGetOfflineCode")(handle_, online), 0);
  // The 9s filled in beforehand make untouched bytes visible.
  EXPECT_EQ(std::vector<std::uint8_t>(online, online + 5),
            (std::vector<std::uint8_t>{0, 9, 9, 9, 9}));
}

TEST_F(StatusTest, CancelErrorCallsTheCoreOnlyForAPendingRecoverableError) {
  auto cancel = Fn<std::int32_t(std::int32_t)>("BiCancelError");
  auto calls = Sim<std::int32_t(std::int32_t)>("EngineHubSim_Calls");
  EXPECT_EQ(cancel(handle_), 0);
  // Nothing is pending, so the call succeeds without reaching the core's operation 42.
  EXPECT_EQ(calls(42), 0);
  push_(0x400);
  ASSERT_EQ(drain_(kDrainMs), 1);
  EXPECT_EQ(cancel(handle_), 0);  // the core clears it and reports the new word
  EXPECT_EQ(calls(42), 1);
  EXPECT_EQ(Status(), 0u);
  // The first cancel cleared the error, so it has to be raised again for the core to be asked at
  // all.
  push_(0x400);
  ASSERT_EQ(drain_(kDrainMs), 1);
  Sim<void(std::int32_t, std::int32_t)>("EngineHubSim_FailOperation")(42, -1);
  EXPECT_EQ(cancel(handle_), ERR_ACCESS);
}

TEST_F(StatusTest, CancelErrorTimesOutWhenTheErrorStays) {
  // The core accepts the cancel but keeps the error, which leaves the library waiting for a word
  // that does not come.
  Sim<void(std::int32_t)>("EngineHubSim_SetErrorSticky")(1);
  push_(0x400);
  ASSERT_EQ(drain_(kDrainMs), 1);
  platform::win::SimulatedClock clock;
  // The wait runs on simulated time, so the five seconds do not pass for real. The override is
  // declared after the clock and so ends before it.
  platform::win::ScopedClockOverride on_clock(clock);
  const platform::win::TimePoint start = clock.Now();
  EXPECT_EQ(Fn<std::int32_t(std::int32_t)>("BiCancelError")(handle_), ERR_TIMEOUT);
  EXPECT_GE(clock.Now() - start, 5000ms);
  // The upper limit allows for the last waiting step going somewhat past 5000 ms.
  EXPECT_LT(clock.Now() - start, 5200ms);
  push_(0);  // the error clears before the handle closes
  ASSERT_EQ(drain_(kDrainMs), 1);
}

TEST_F(StatusTest, CloseRecoversAPendingErrorFirst) {
  push_(0x400);
  ASSERT_EQ(drain_(kDrainMs), 1);
  EXPECT_EQ(Close(handle_), 0);
  handle_ = 0;
  // Close itself asked the core to clear the error, exactly once; no test code called
  // BiCancelError.
  EXPECT_EQ(Sim<std::int32_t(std::int32_t)>("EngineHubSim_Calls")(42), 1);
}

TEST_F(StatusTest, NothingIsDeliveredOnceCloseHasBegunAndTheThreadStops) {
  ASSERT_EQ(Fn<std::int32_t(std::int32_t, void*)>("BiSetStatusBackFunction")(
                handle_, reinterpret_cast<void*>(&Receiver)),
            0);
  // There is no wait after the pushes, so Close may begin with words still queued. How many get
  // through is open, and only the upper limit of 50 is checked.
  for (int i = 0; i < 50; ++i) push_(0x08);
  EXPECT_EQ(Close(handle_), 0);
  handle_ = 0;
  std::size_t after_close;
  {
    // Counted after Close has returned; the number must stay the same from here on.
    std::lock_guard guard(g_mu);
    after_close = g_words.size();
  }
  push_(0x20);  // no device is open: goes nowhere
  // Nothing marks a word that is not delivered: on a loaded machine a late delivery could come
  // after this look, which can only hide the fault, never fail a sound close.
  std::this_thread::sleep_for(50ms);
  std::lock_guard guard(g_mu);
  EXPECT_EQ(g_words.size(), after_close);
  EXPECT_LE(after_close, 50u);
}

}  // namespace
}  // namespace chequeapi_test
