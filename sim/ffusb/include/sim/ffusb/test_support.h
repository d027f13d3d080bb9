// Helpers the tests over the simulated scanner share.
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>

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

}  // namespace sim::ffusb
