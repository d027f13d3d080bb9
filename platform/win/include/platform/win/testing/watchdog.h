// Tests: ends the test program with a failure when a step that must end has not ended after a
// limit of real time (the step would otherwise hang the suite until CTest gives up). For a call
// that blocks, where WaitFor (wait_for.h) cannot look; its limit is the same hang guard.
//
//   { Watchdog watchdog("closing"); Close(); }
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/win/testing/wait_for.h"

namespace platform::win::testing {

class Watchdog {
 public:
  explicit Watchdog(const char* what) : Watchdog(kHangGuard, what) {}
  Watchdog(std::chrono::seconds limit, const char* what)
      : thread_([this, limit, what] {
          std::unique_lock l(mu_);
          if (!cv_.wait_for(l, limit, [this] { return done_; })) {
            std::fprintf(stderr, "FAILED: %s did not end within %lld s\n", what,
                         static_cast<long long>(limit.count()));
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard l(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace platform::win::testing
