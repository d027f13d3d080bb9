// Helpers the tests over the simulated scanner share.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace sim::ffusb {

// A name of its own per call and process, so that tests running side by side never share a
// device's connection lock or a port's exclusive lock.
inline std::string UniqueName(const char* what) {
  static std::atomic<int> n{0};
  return std::string(what) + std::to_string(::getpid()) + "_" + std::to_string(n++);
}

inline std::string UniqueDevicePath() {
  return "\\\\?\\usb#vid_04b8&pid_0e01#" + UniqueName("t") + "#{5dd901c0-bcf4-11d1-9738-008029e6a5b3}";
}

// Polls `pred` until it holds or `ms` pass; the threads of the port layer work on their own.
template <class Pred>
bool Eventually(Pred pred, int ms = 15000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace sim::ffusb
