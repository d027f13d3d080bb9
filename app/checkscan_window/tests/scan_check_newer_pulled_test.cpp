// The scanner pulled off the bus while the window waits on it, through every floor
// (scan_check_newer_fault_fixture.h): as a Scan click connects to it, as the service object reads
// the detail of a document's fault flag, as a good check's condition is cleared after its image.
// The click or the scan ends within the scanner's own time-outs (the tries the driver gives one
// command, each within the read time-out of the device's key), the person is told the scanner is
// not connected, nothing is charged, the next Scan is not told the lost document's fault, and
// the next check pays.
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "OposCommon/OposConstants.h"
#include "platform/win/registry.h"
#include "scan_check_newer_fault_fixture.h"

namespace {

using namespace checkscan_window_testing;
using Clock = std::chrono::steady_clock;

// Scanner commands: set and clear a status condition, and read an error flag's detail.
constexpr std::uint8_t kSetCondition = 0x14, kClearCondition = 0x15;
constexpr std::uint8_t kErrorDetails = 0x48;

// A person's hand that plugs the scanner back once it has been gone `away` (or when the test
// says so, or when the hand is let go): a click that waits for the scanner's return still ends.
class Hand {
 public:
  Hand(KVXCO::testing::SimulatedUsbCheckScanner& scanner, std::chrono::milliseconds away)
      : thread_([this, &scanner, away] {
          std::unique_lock<std::mutex> lock(mu_);
          // The pull happens on the stack's threads: the hand looks for it.
          while (!now_ && !scanner.sim().removed()) cv_.wait_for(lock, 5ms);
          cv_.wait_for(lock, away, [&] { return now_; });
          if (scanner.sim().removed()) scanner.bus().Plug(scanner.shared());
          plugged_ = true;
          cv_.notify_all();
        }) {}
  ~Hand() { PlugBackNow(); }
  void PlugBackNow() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      now_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool plugged() {
    std::lock_guard<std::mutex> lock(mu_);
    return plugged_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool now_ = false, plugged_ = false;
  std::thread thread_;
};

// When the scanner left the bus: it may leave inside a call of the window's thread (the call that
// finds it gone), so another thread looks for the moment.
class RemovalClock {
 public:
  RemovalClock(sim::usbscanner::SimScanner& scanner, std::function<std::size_t()> trace_mark)
      : thread_([this, &scanner, trace_mark] {
          std::unique_lock<std::mutex> lock(mu_);
          while (!stop_ && !scanner.removed()) cv_.wait_for(lock, 1ms);
          if (!stop_) {
            at_ = Clock::now();
            trace_at_ = trace_mark();
          }
        }) {}
  ~RemovalClock() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::optional<Clock::time_point> at() {
    std::lock_guard<std::mutex> lock(mu_);
    return at_;
  }
  // The trace line the removal was seen at.
  std::size_t trace_at() {
    std::lock_guard<std::mutex> lock(mu_);
    return trace_at_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::optional<Clock::time_point> at_;
  std::size_t trace_at_ = 0;
  std::thread thread_;
};

class ScanCheckPulledTest : public ScanCheckFaultTest {
 protected:
  // The driver's time-outs spent from the removal to the end of what the test waited on, shown
  // beside the time it took (which a loaded machine stretches, and is not bounded).
  TimeOuts SpentAfterTheRemoval(RemovalClock& removal, Clock::time_point ended) {
    const TimeOuts spent = TimeOutsSpent(removal.trace_at(), TraceMark());
    const double took =
        removal.at() ? std::chrono::duration<double>(ended - *removal.at()).count() : 0.0;
    std::printf("ended %.1f s after the removal: %zu reply waits and %zu arrival waits run out\n",
                took, spent.reply_waits, spent.arrival_waits);
    return spent;
  }

  // Scan pressed and `document` fed; the scanner leaves the bus on the way. The driver's
  // time-outs spent after the removal.
  TimeOuts ScanPulled(ScanCheck& f, usb::SimDocument document) {
    RemovalClock removal(scanner_.sim(), [this] { return TraceMark(); });
    host_.ClearShown();
    f.RunScanCheck.Click();
    EXPECT_TRUE(f.Scanning()) << AllShown();
    scanner_.sim().QueueDocument(std::move(document));
    EXPECT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
    const Clock::time_point ended = Clock::now();
    EXPECT_TRUE(scanner_.sim().removed()) << "the scanner stayed";
    EXPECT_TRUE(removal.at()) << "the removal was not seen";
    return SpentAfterTheRemoval(removal, ended);
  }
};

// Pulled as a Scan click connects to the scanner (at the connection's first condition command:
// the power-up's acknowledgement of a scanner new to the process, the standby set on one that has
// already read a check), and kept away 20 s, a minute or for good: the click ends while the
// scanner is still away, within the scanner's time-outs, and says it is not connected; a second
// Scan with the scanner still away says the same as soon; with the scanner back the next check
// pays.
struct AwayCase {
  const char* name;
  bool after_a_check;         // a check paid first: the scanner's power-up is acknowledged
  std::uint8_t command;       // the condition command the scanner is pulled at
  std::chrono::seconds away;  // how long the hand keeps it away unless the test plugs it back
};
const AwayCase kAway[] = {
    {"NewScannerTwentySeconds", false, kClearCondition, 20s},
    {"TwentySeconds", true, kSetCondition, 20s},
    {"AMinute", true, kSetCondition, 60s},
    {"ForGood", true, kSetCondition, 600s},
};
void PrintTo(const AwayCase& c, std::ostream* os) { *os << c.name; }

class ScanCheckPulledAsTheClickConnectsTest : public ScanCheckPulledTest,
                                              public ::testing::WithParamInterface<AwayCase> {};

TEST_P(ScanCheckPulledAsTheClickConnectsTest, TheClickEndsAtOnceAndSaysNotConnected) {
  const AwayCase& c = GetParam();
  ScanCheck& f = OpenForTheNewerScanner();
  int paid = 0;
  if (c.after_a_check) {
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextCheckPays(f, &paid));
  }
  usb::Faults pulled;
  pulled.remove_on_command = c.command;
  scanner_.sim().set_faults(pulled);
  Hand hand(scanner_, c.away);
  host_.ClearShown();
  // Counted from the removal: what the click did before it (the stack made and the scanner
  // connected, slow on a loaded machine the first time a process does it) is not the scanner's
  // time-outs.
  std::optional<RemovalClock> removal(std::in_place, scanner_.sim(), [this] { return TraceMark(); });
  f.RunScanCheck.Click();
  const Clock::time_point ended = Clock::now();
  const bool still_away = !hand.plugged();
  ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
  ASSERT_TRUE(scanner_.sim().removed() || hand.plugged()) << "the scanner was never pulled";
  EXPECT_TRUE(removal->at()) << "the removal was not seen";
  ExpectWithinTheScannersTimeOuts(SpentAfterTheRemoval(*removal, ended), "the click");
  removal.reset();
  EXPECT_TRUE(still_away) << "the click ended only once the scanner was back";
  ExpectTheCheckVoided(f, FaultAdvice(ScannerFault::kNotConnected), static_cast<std::size_t>(paid));

  if (still_away) {
    host_.ClearShown();
    const std::size_t again = TraceMark();
    f.RunScanCheck.Click();
    ASSERT_TRUE(PumpUntil([&] { return !f.Scanning(); })) << "the scan never ended";
    ExpectWithinTheScannersTimeOuts(TimeOutsSpent(again, TraceMark()), "the second click");
    ExpectTheCheckVoided(f, FaultAdvice(ScannerFault::kNotConnected),
                         static_cast<std::size_t>(paid));
  }
  hand.PlugBackNow();
  ExpectTheNextCheckPays(f, &paid);
}

INSTANTIATE_TEST_SUITE_P(Away, ScanCheckPulledAsTheClickConnectsTest, ::testing::ValuesIn(kAway),
                         [](const auto& info) { return std::string(info.param.name); });

// Pulled as the service object reads the detail of a document's fault flag (the flag raised as
// the image is made): the scan ends within the scanner's time-outs and is told as the scanner's
// removal, never as the flag's fault. With the scanner back, the next Scan is not told the lost
// document's fault: it reads the next check, which pays.
struct DetailCase {
  const char* name;
  std::uint16_t flags;
  std::uint8_t module;
  std::uint16_t detail;
};
const DetailCase kDetails[] = {
    {"DoubleFeed", 0x400, 58, 15},
    {"FailedFeed", 0x400, 58, 3},
    {"TransferFlag", 0x200, 60, 4},
};
void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }

class ScanCheckPulledAtADetailTest : public ScanCheckPulledTest,
                                     public ::testing::WithParamInterface<DetailCase> {};

TEST_P(ScanCheckPulledAtADetailTest, TheScanEndsAsARemovalAndTheNextCheckPays) {
  const DetailCase& c = GetParam();
  ScanCheck& f = OpenForTheNewerScanner();
  usb::SimDocument faulty = Timeline();
  const std::size_t image = PhaseOf(faulty, usb::DocumentStage::kImage);
  faulty.faults.push_back({image, c.flags, c.module, c.detail});
  faulty.removed_at_command = usb::SimDocument::CommandRemoval{image, kErrorDetails};
  ExpectWithinTheScannersTimeOuts(ScanPulled(f, std::move(faulty)), "the scan");
  ExpectTheCheckVoided(f, FaultAdvice(ScannerFault::kNotConnected), 0);

  scanner_.bus().Plug(scanner_.shared());
  int paid = 0;
  ExpectTheNextCheckPays(f, &paid);
}

INSTANTIATE_TEST_SUITE_P(Flags, ScanCheckPulledAtADetailTest, ::testing::ValuesIn(kDetails),
                         [](const auto& info) { return std::string(info.param.name); });

// A good check pulled as the first condition is cleared after its image (the check has left
// the track whole, and the window is done with the scanner): the scan ends within the scanner's
// time-outs, not after the window's clean-up has waited out a try of every command it sends; the
// check is the payment's, and with the scanner back the next check pays too.
TEST_F(ScanCheckPulledTest, AGoodCheckPulledAtTheConditionClearAfterItsImage) {
  ScanCheck& f = OpenForTheNewerScanner();
  usb::SimDocument good = Timeline();
  good.removed_at_command = usb::SimDocument::CommandRemoval{
      PhaseOf(good, usb::DocumentStage::kImage), kClearCondition};
  ExpectWithinTheScannersTimeOuts(ScanPulled(f, std::move(good)), "the scan");
  int paid = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectTheCheckPays(f, &paid));

  scanner_.bus().Plug(scanner_.shared());
  ExpectTheNextCheckPays(f, &paid);
}

}  // namespace
