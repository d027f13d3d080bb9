// A scanner that stays on the bus and misbehaves, driven on the USB level as the agent drives it:
// silent for every command or for one command, late with every reply, served only at the n-th
// frame of a command. Times run on a simulated clock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/win/clock.h"
#include "sim/usbscanner/frames.h"
#include "sim/usbscanner/sim_scanner.h"

namespace {

namespace usb = platform::devices::usb;
namespace su = sim::usbscanner;
using namespace std::chrono_literals;

constexpr std::uint8_t kStatus = 0x22, kClearCondition = 0x15, kPing = 0x7F;

class AnsweringTest : public ::testing::Test {
 protected:
  AnsweringTest() : over_(clock_) {
    scanner_ = std::make_shared<su::SimScanner>(su::Identity{});
    scanner_->set_timing(su::Timing::Instant());
    bus_.Plug(scanner_);
    dev_ = bus_.Open("usb:sim-1");
  }

  // Writes one command frame: whether the command endpoint took it.
  bool Send(std::uint8_t command, const std::vector<std::uint8_t>& data) {
    std::size_t n = 0;
    const auto frame = *su::CommandFrame(command, ++id_, data);
    return dev_->BulkWrite(0x01, frame, 0, &n) == usb::UsbResult::kOk && n == frame.size();
  }
  // The reply waiting now, if any (no wait: the clock only moves when the test moves it).
  std::optional<su::PipeReply> Reply() {
    std::vector<std::uint8_t> in(300);
    std::size_t got = 0;
    if (dev_->BulkRead(0x81, in, 0, &got) != usb::UsbResult::kOk || got == 0) return std::nullopt;
    in.resize(got);
    auto parsed = su::ParseReply(in);
    if (!parsed) return std::nullopt;
    return parsed->first;
  }
  std::optional<su::PipeReply> Ask(std::uint8_t command, const std::vector<std::uint8_t>& data) {
    if (!Send(command, data)) return std::nullopt;
    return Reply();
  }

  platform::win::SimulatedClock clock_;
  platform::win::ScopedClockOverride over_;
  su::SimUsbBus bus_;
  std::shared_ptr<su::SimScanner> scanner_;
  std::unique_ptr<usb::UsbDevice> dev_;
  std::uint8_t id_ = 0;
};

// Silent: every frame is taken and none is answered or acted on (the power-up condition stays),
// the agent's own status poll included; the scanner stays on the bus. Answering again, it serves
// the next frame.
TEST_F(AnsweringTest, ASilentScannerTakesEveryFrameAndAnswersNone) {
  ASSERT_TRUE(dev_);
  su::Faults silent;
  silent.silent = true;
  scanner_->set_faults(silent);
  const std::uint64_t before = scanner_->frames_received();
  EXPECT_FALSE(Ask(kClearCondition, {1}));
  EXPECT_FALSE(Ask(kStatus, {}));
  EXPECT_FALSE(Ask(su::kLocalCommand, {3}));
  clock_.Advance(10s);
  EXPECT_FALSE(Reply());
  EXPECT_EQ(scanner_->frames_received(), before + 3);
  EXPECT_FALSE(scanner_->removed());
  EXPECT_NE(scanner_->status_conditions() & su::kWordPowerUp, 0u) << "the clear was acted on";

  scanner_->set_faults({});
  const auto r = Ask(kPing, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, kPing);
  EXPECT_EQ(r->reply_code, 0x10);
}

// Silent for one command only: the condition clear is never answered nor acted on, status and
// ping are served.
TEST_F(AnsweringTest, OneCommandKindIsNeverAnswered) {
  ASSERT_TRUE(dev_);
  su::Faults f;
  f.unanswered_command = kClearCondition;
  scanner_->set_faults(f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(Ask(kClearCondition, {1})) << i;
    const auto status = Ask(kStatus, {});
    ASSERT_TRUE(status) << i;
    EXPECT_EQ(status->command, kStatus);
  }
  EXPECT_NE(scanner_->status_conditions() & su::kWordPowerUp, 0u);
  EXPECT_TRUE(Ask(kPing, {}));
}

// Late: every reply is ready only after the delay; read before, nothing is there; a frame sent
// meanwhile is answered after its own delay, in order.
TEST_F(AnsweringTest, EveryReplyComesAfterTheDelay) {
  ASSERT_TRUE(dev_);
  su::Faults f;
  f.every_reply_late = 1800ms;
  scanner_->set_faults(f);
  ASSERT_TRUE(Send(kPing, {}));
  clock_.Advance(1799ms);
  EXPECT_FALSE(Reply());
  clock_.Advance(1ms);
  auto r = Reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, kPing);
  EXPECT_EQ(r->write_id, id_);

  ASSERT_TRUE(Send(kStatus, {}));
  clock_.Advance(1000ms);
  EXPECT_FALSE(Reply());
  clock_.Advance(800ms);
  r = Reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, kStatus);
}

// Served only at the third frame in a row of the same command: the first two are dropped (a
// clear not acted on), the third is answered and acted on; the count starts again after it, a
// frame with other data starts a count of its own, and the agent's local commands in between
// do not break it.
TEST_F(AnsweringTest, ACommandIsServedOnlyAtItsNthFrameInARow) {
  ASSERT_TRUE(dev_);
  su::Faults f;
  f.answers_at_try = 3;
  scanner_->set_faults(f);
  EXPECT_FALSE(Ask(kClearCondition, {1}));
  EXPECT_TRUE(Ask(su::kLocalCommand, {3}));  // the agent's status poll is served
  EXPECT_FALSE(Ask(kClearCondition, {1}));
  EXPECT_NE(scanner_->status_conditions() & su::kWordPowerUp, 0u);
  const auto third = Ask(kClearCondition, {1});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->reply_code, 0x10);
  EXPECT_EQ(scanner_->status_conditions() & su::kWordPowerUp, 0u);

  EXPECT_FALSE(Ask(kStatus, {}));
  EXPECT_FALSE(Ask(kClearCondition, {4}));  // other data: a count of its own
  EXPECT_FALSE(Ask(kStatus, {}));
  EXPECT_FALSE(Ask(kStatus, {}));
  EXPECT_TRUE(Ask(kStatus, {}));
}

// A test's watcher on the command endpoint sees each frame before the scanner takes it: silenced
// as its first error-detail query arrives, the scanner answers neither that frame nor the next;
// taken off the bus by the watcher, the frame finds it gone.
TEST_F(AnsweringTest, AWatcherActsOnAFrameBeforeTheScannerTakesIt) {
  ASSERT_TRUE(dev_);
  constexpr std::uint8_t kErrorDetail = 0x48;
  std::vector<std::uint8_t> seen;
  scanner_->set_frame_watcher([&](std::uint8_t command) {
    seen.push_back(command);
    if (command == kErrorDetail) {
      su::Faults silent;
      silent.silent = true;
      scanner_->set_faults(silent);
    }
  });
  EXPECT_TRUE(Ask(kStatus, {}));
  EXPECT_FALSE(Ask(kErrorDetail, {58}));
  EXPECT_FALSE(Ask(kStatus, {}));
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{kStatus, kErrorDetail, kStatus}));

  scanner_->set_faults({});
  scanner_->set_frame_watcher([&](std::uint8_t) { bus_.Unplug("usb:sim-1"); });
  std::size_t n = 0;
  const auto frame = *su::CommandFrame(kPing, ++id_, {});
  EXPECT_EQ(dev_->BulkWrite(0x01, frame, 0, &n), usb::UsbResult::kNoDevice);
  EXPECT_TRUE(scanner_->removed());
}

}  // namespace
