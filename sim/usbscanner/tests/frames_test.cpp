// The simulated scanner's own framing: the protocol's worked example, and a frame whose checksum
// is wrong by one bit goes unanswered while the right one is answered.
#include <gtest/gtest.h>

#include "platform/win/clock.h"
#include "sim/usbscanner/frames.h"
#include "sim/usbscanner/sim_scanner.h"

namespace {

namespace usb = platform::devices::usb;
using sim::usbscanner::CommandFrame;
using sim::usbscanner::ParseReply;
using sim::usbscanner::ReplyFrame;

TEST(SimFrames, TheProtocolsWorkedExample) {
  EXPECT_EQ(*CommandFrame(0x7F, 1, {}), (std::vector<std::uint8_t>{0x02, 0x7F, 0x01, 0x00, 0x7D, 0x7F}));
  EXPECT_EQ(ReplyFrame(0x7F, 1, 0x10, {}),
            (std::vector<std::uint8_t>{0x7F, 0x01, 0x10, 0x00, 0x6F, 0x7F}));
  // Sums above 15 bits: only the low bits of each byte count.
  const std::vector<std::uint8_t> d(249, 0xFF);
  const auto f = *CommandFrame(0x50, 127, d);
  ASSERT_EQ(f.size(), 255u);
  unsigned sum = 0;
  for (std::size_t i = 0; i < 253; ++i) sum += f[i];
  EXPECT_EQ(f[253], static_cast<std::uint8_t>(~sum & 0x7F));
  EXPECT_EQ(f[254], static_cast<std::uint8_t>((~sum >> 8) & 0x7F));
  EXPECT_FALSE(CommandFrame(0x50, 1, std::vector<std::uint8_t>(250, 0)));
}

TEST(SimFrames, ReplyParseFlagsAWrongChecksumAndWaitsForTheWholeFrame) {
  auto r = ReplyFrame(0x22, 5, 0x10, std::vector<std::uint8_t>{1, 2, 3});
  auto p = ParseReply(r);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->first.checksum_ok);
  EXPECT_EQ(p->second, r.size());
  EXPECT_FALSE(ParseReply(std::span(r).first(r.size() - 1)));
  r[r.size() - 1] ^= 0x01;
  EXPECT_FALSE(ParseReply(r)->first.checksum_ok);
}

// What the scanner answers to one frame written on its command endpoint (nothing: empty).
std::vector<std::uint8_t> Answer(usb::UsbDevice& dev, const std::vector<std::uint8_t>& frame) {
  std::size_t n = 0;
  EXPECT_EQ(dev.BulkWrite(0x01, frame, 200, &n), usb::UsbResult::kOk);
  std::vector<std::uint8_t> in(64);
  std::size_t got = 0;
  if (dev.BulkRead(0x81, in, 100, &got) != usb::UsbResult::kOk) return {};
  in.resize(got);
  return in;
}

TEST(SimFrames, AFrameWithAWrongChecksumIsNotAnswered) {
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride over(clock);
  sim::usbscanner::SimUsbBus bus;
  auto scanner = std::make_shared<sim::usbscanner::SimScanner>(sim::usbscanner::Identity{});
  scanner->set_timing(sim::usbscanner::Timing::Instant());
  bus.Plug(scanner);
  auto dev = bus.Open("usb:sim-1");
  ASSERT_TRUE(dev);
  auto good = *CommandFrame(0x7F, 3, {});
  EXPECT_EQ(Answer(*dev, good), ReplyFrame(0x7F, 3, 0x10, {}));
  // A sender whose checksum keeps the top bits (no 0x7F7F mask) is caught: no reply.
  auto unmasked = good;
  unmasked[5] |= 0x80;
  EXPECT_TRUE(Answer(*dev, unmasked).empty());
  auto off_by_one = good;
  off_by_one[4] ^= 0x01;
  EXPECT_TRUE(Answer(*dev, off_by_one).empty());
  EXPECT_EQ(scanner->frames_received(), 3u);
}

}  // namespace
