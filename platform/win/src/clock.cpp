#include "platform/win/clock.h"

#include <atomic>

namespace platform::win {

namespace {

class RealClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

std::atomic<Clock*> g_current{nullptr};

}  // namespace

WallTime Clock::WallNow() const { return std::chrono::system_clock::now(); }

void Clock::SleepFor(Duration d) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  const TimePoint deadline = Now() + d;
  while (Now() < deadline) WaitUntil(cv, lock, deadline);
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

SimulatedClock::SimulatedClock(TimePoint start)
    : now_(start), start_(start), wall_start_(std::chrono::system_clock::now()) {}

TimePoint SimulatedClock::Now() const {
  std::lock_guard guard(mu_);
  return now_;
}

WallTime SimulatedClock::WallNow() const {
  std::lock_guard guard(mu_);
  return wall_start_ + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
}

void SimulatedClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                               TimePoint deadline) {
  // A wait without a deadline can only end by notification, on any clock.
  if (deadline == TimePoint::max()) {
    cv.wait(lock);
    return;
  }
  std::lock_guard guard(mu_);
  if (deadline > now_) now_ = deadline;
}

void SimulatedClock::Advance(Duration d) {
  std::lock_guard guard(mu_);
  now_ += d;
}

Clock& CurrentClock() {
  Clock* c = g_current.load(std::memory_order_acquire);
  return c ? *c : SystemClock();
}

ScopedClockOverride::ScopedClockOverride(Clock& clock)
    : previous_(g_current.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClockOverride::~ScopedClockOverride() {
  g_current.store(previous_, std::memory_order_release);
}

}  // namespace platform::win
