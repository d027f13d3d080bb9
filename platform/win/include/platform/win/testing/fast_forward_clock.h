// Tests: a clock that runs with real time but skips the rest of every wait that runs out, so a
// sleep of seconds costs at most a millisecond while replies from other threads and processes
// still arrive as they come. `skipped()` is the time it jumped over.
//
// Freeze() stops it: from then on time moves only by Advance(), and waits end only when an
// Advance reaches their deadline (or they are notified), so a test can say exactly how much time
// passed between two things a background thread did.
#pragma once

#include <algorithm>
#include <atomic>

#include "platform/win/clock.h"

namespace platform::win::testing {

class FastForwardClock final : public Clock {
 public:
  TimePoint Now() const override {
    // Under the lock a reading is either before the freeze or the frozen time, never after it.
    std::lock_guard lock(mu_);
    if (frozen_) return TimePoint(Duration(frozen_at_));
    return std::chrono::steady_clock::now() + Duration(skipped_.load());
  }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) override {
    const auto remaining = deadline - Now();
    if (remaining <= Duration::zero()) return;
    const auto slice = std::min<Duration>(remaining, std::chrono::milliseconds(1));
    if (cv.wait_for(lock, slice) == std::cv_status::timeout && remaining > slice) {
      std::lock_guard own(mu_);
      if (!frozen_) skipped_ += (remaining - slice).count();
    }
  }
  Duration skipped() const { return Duration(skipped_.load()); }

  void Freeze() {
    std::lock_guard lock(mu_);
    frozen_at_ = (std::chrono::steady_clock::now() + Duration(skipped_.load())).time_since_epoch().count();
    frozen_ = true;
  }
  void Advance(Duration d) {
    std::lock_guard lock(mu_);
    frozen_at_ += d.count();
  }

 private:
  mutable std::mutex mu_;
  std::atomic<Duration::rep> skipped_{0};
  bool frozen_ = false;
  Duration::rep frozen_at_ = 0;
};

}  // namespace platform::win::testing
