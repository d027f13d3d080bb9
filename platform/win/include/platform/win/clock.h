// The process's monotonic clock.
//
// Every wait, time-out and timer of the program reads time through one Clock, so that a test can
// put a SimulatedClock in its place and a 15-second wait costs no real time. Time never goes
// backwards and does not follow the wall clock, so a wait that crosses midnight or a clock change
// still ends on time.
//
// Thread safety: all members may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform::win {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;

  virtual TimePoint Now() const = 0;

  // The date and time of day now, for timestamps (log lines, dates shown): the system's wall
  // clock, which follows clock changes. Never use it to measure a wait.
  virtual WallTime WallNow() const;

  // Waits on `cv` (whose mutex `lock` holds) until it is notified or until `deadline` on this
  // clock, whichever is first. Spurious returns are allowed; callers test their condition.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         TimePoint deadline) = 0;

  // Blocks the calling thread for `d` without processing anything.
  void SleepFor(Duration d);
};

// The real monotonic clock.
Clock& SystemClock();

// A clock that stands still until told. A wait on it moves its time straight to the deadline
// (a test never sleeps); Advance moves it by hand. A wait with no deadline (TimePoint::max())
// still blocks until notified. Its wall time starts at the system's wall time when it is made
// and moves only with its own time.
class SimulatedClock final : public Clock {
 public:
  explicit SimulatedClock(TimePoint start = TimePoint{} + std::chrono::hours(1));

  TimePoint Now() const override;
  WallTime WallNow() const override;
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) override;
  void Advance(Duration d);

 private:
  mutable std::mutex mu_;
  TimePoint now_;
  const TimePoint start_;
  const WallTime wall_start_;
};

// The clock the program uses: the system clock unless a test has replaced it.
Clock& CurrentClock();

// Waits on `cv` (whose mutex `lock` holds) until `done()` holds or `timeout` has passed on the
// process clock, and returns done(): the clock's form of condition_variable::wait_for. Under a
// SimulatedClock a wait that is not satisfied at once moves the clock to its deadline.
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration timeout,
             Pred done) {
  Clock& clock = CurrentClock();
  const TimePoint deadline = clock.Now() + timeout;
  while (!done()) {
    if (clock.Now() >= deadline) return done();
    clock.WaitUntil(cv, lock, deadline);
  }
  return true;
}

// Replaces the process clock for the lifetime of this object (tests only; not nestable across
// threads). The replaced clock must outlive the override.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(Clock& clock);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  Clock* previous_;
};

}  // namespace platform::win
