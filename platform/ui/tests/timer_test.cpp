// Timers tick on the process clock through the owner thread's queue; the tests put a simulated
// clock in place so that no test waits.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/ui/ui.h"
#include "platform/win/clock.h"

namespace platform::ui {
namespace {

using namespace std::chrono_literals;

class Ticker : public Form {
 public:
  explicit Ticker(Runtime& rt) : Form(rt, "Ticker") {
    Timer1.SetInterval(1000);
    Timer1.OnTimer = [this] {
      ++ticks;
      if (close_after > 0 && ticks >= close_after) Unload();
    };
  }
  Timer Timer1{this, "Timer1"};
  int ticks = 0;
  int close_after = 0;
};

class TimerTest : public ::testing::Test {
 protected:
  win::SimulatedClock clock;
  win::ScopedClockOverride use{clock};
  ScriptedHost host;
  Runtime rt{host, RuntimeOptions{.scripted_user = true}};
  Ticker& t = rt.Get<Ticker>();
};

TEST_F(TimerTest, TicksOnlyWhileLoadedEnabledAndDue) {
  clock.Advance(5s);
  rt.DoEvents();
  EXPECT_EQ(t.ticks, 0) << "an unloaded form's timer does not run";

  t.Load();
  clock.Advance(999ms);
  rt.DoEvents();
  EXPECT_EQ(t.ticks, 0);
  clock.Advance(1ms);
  rt.DoEvents();
  EXPECT_EQ(t.ticks, 1);

  clock.Advance(10s);  // a busy thread misses ten ticks: they come as one
  rt.DoEvents();
  rt.DoEvents();
  EXPECT_EQ(t.ticks, 2);

  t.Timer1.SetEnabled(false);
  clock.Advance(5s);
  rt.DoEvents();
  EXPECT_EQ(t.ticks, 2);

  t.Timer1.SetEnabled(true);  // starts the count again
  clock.Advance(500ms);
  rt.DoEvents();
  EXPECT_EQ(t.ticks, 2);
  clock.Advance(500ms);
  rt.DoEvents();
  EXPECT_EQ(t.ticks, 3);

  t.Unload();
  clock.Advance(5s);
  rt.DoEvents();
  EXPECT_EQ(t.ticks, 3);
  EXPECT_THROW(t.Timer1.SetInterval(-1), UiError);
}

TEST_F(TimerTest, ATickAlreadyQueuedDoesNothingAfterTheTimerStops) {
  t.Load();
  clock.Advance(1s);
  rt.DoEvents();  // ticks once
  clock.Advance(1s);
  // Work posted earlier runs before the tick that this pass posts, and stops the timer.
  rt.queue().Post([&] { t.Timer1.SetEnabled(false); });
  EXPECT_EQ(rt.DoEvents(), 2u);
  EXPECT_EQ(t.ticks, 1);
  rt.queue().Post([&] { t.Unload(); });
  t.Timer1.SetEnabled(true);
  clock.Advance(1s);
  rt.DoEvents();
  EXPECT_EQ(t.ticks, 1) << "nor after its form unloaded";
}

TEST_F(TimerTest, PumpingWaitsForTheNextTickOnTheProcessClock) {
  t.Load();
  const auto start = clock.Now();
  EXPECT_TRUE(rt.PumpUntil([&] { return t.ticks == 3; }, 1h));
  EXPECT_EQ(clock.Now() - start, 3s) << "the simulated clock jumped from tick to tick";
  EXPECT_FALSE(rt.PumpUntil([] { return false; }, 2500ms));
  EXPECT_EQ(t.ticks, 5);
}

TEST_F(TimerTest, AModalFormClosedByItsOwnTimer) {
  t.close_after = 2;
  t.Show(vbModal);  // nothing queued for the user: the loop waits for the timer
  EXPECT_FALSE(t.IsLoaded());
  EXPECT_EQ(t.ticks, 2);
}

TEST_F(TimerTest, RunEndsOnQuitFromAnotherThread) {
  t.Load();
  std::thread other([&] { rt.Quit(7); });
  EXPECT_EQ(rt.Run(), 7);
  other.join();
}

}  // namespace
}  // namespace platform::ui
