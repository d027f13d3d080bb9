// Tests: a clock that runs with real time but skips the rest of every wait that runs out, so a
// sleep of seconds costs at most a millisecond while replies from other threads and processes
// still arrive as they come. `skipped()` is the time it jumped over.
#pragma once

#include <algorithm>
#include <atomic>

#include "platform/win/clock.h"

namespace platform::win::testing {

class FastForwardClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now() + Duration(skipped_.load()); }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) override {
    const auto remaining = deadline - Now();
    if (remaining <= Duration::zero()) return;
    const auto slice = std::min<Duration>(remaining, std::chrono::milliseconds(1));
    if (cv.wait_for(lock, slice) == std::cv_status::timeout && remaining > slice) {
      skipped_ += (remaining - slice).count();
    }
  }
  Duration skipped() const { return Duration(skipped_.load()); }

 private:
  std::atomic<Duration::rep> skipped_{0};
};

}  // namespace platform::win::testing
