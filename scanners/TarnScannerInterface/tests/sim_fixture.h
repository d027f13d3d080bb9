// A scanner object wired to a simulated older scanner on a pseudo-terminal pair, with the
// process clock simulated so that the driver's pauses cost no time. The port's own read
// time-out is kept short (the kernel waits for bytes in real time).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TarnScannerInterface/TarnScanner.h"
#include "platform/win/clock.h"
#include "sim/serialscanner.h"

namespace tarn::test {

// The driver's modem-line seam over the simulator's emulated lines.
class SimLines final : public ModemLines {
 public:
  explicit SimLines(sim::serialscanner::SerialScanner& s) : s_(s) {}
  bool SetRts(int, bool on) override {
    s_.SetHostRts(on);
    return true;
  }
  bool SetDtr(int, bool on) override {
    if (dtr_fails) return false;
    s_.SetHostDtr(on);
    return true;
  }
  bool GetStatus(int, std::uint32_t* bits) override {
    *bits = (s_.cts() ? kModemCts : 0) | (s_.dsr() ? kModemDsr : 0);
    return true;
  }
  bool dtr_fails = false;

 private:
  sim::serialscanner::SerialScanner& s_;
};

inline constexpr std::uint32_t kPortTimeoutMs = 200;

class SimScannerTest : public ::testing::Test {
 protected:
  SimScannerTest() : lines_(sim_), scanner_(&lines_) {
    scanner_.comm().exchange().set_mutex_name("TarnSimTest-" + std::to_string(::getpid()));
  }
  std::string Port() const { return sim_.device_path(); }
  // Connects at the scanner's speed.
  void Connect(const char* settings = "9600,N,8,1") {
    StatusOr<std::string> out = scanner_.ConnectDirect(Port(), settings, kPortTimeoutMs);
    ASSERT_TRUE(out.ok()) << out.status().ToString();
  }

  platform::win::SimulatedClock clock_;
  platform::win::ScopedClockOverride clock_override_{clock_};
  sim::serialscanner::SerialScanner sim_;
  SimLines lines_;
  TarnScanner scanner_;
};

}  // namespace tarn::test
