// The franker: print data in pieces of at most 11 bytes with the franker's flow control, its
// answer bytes kept for the driver, and the settle before document movement.
#include "KVXSorl_AgentDll/PrinterModule.h"

#include <gtest/gtest.h>

#include "KVXSorl_AgentDll/CommandPipe.h"
#include "platform/win/clock.h"
#include "sim/usbscanner/sim_scanner.h"

namespace {

using namespace kvxsorl;
namespace su = sim::usbscanner;

struct Decoded {
  std::uint8_t code;
  std::vector<std::uint8_t> data;
};

Decoded Decode(const std::vector<std::uint8_t>& r) {
  auto f = tarnx::DecodeReplyFrame(r);
  EXPECT_TRUE(f && f->checksum_ok);
  if (!f) return {0, {}};
  return {f->reply_code, f->data};
}

class Franker : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner = std::make_shared<su::SimScanner>(su::Identity{});
    scanner->SetHardwareByte(16, 0x13);  // a franker
    bus.Plug(scanner);
    ASSERT_EQ(link.Open("usb:sim-1", kOpenWithData), 0);
  }
  // Attached with the franker idle (first answer 0xE1).
  void AttachIdle() {
    scanner->set_franker_reply_code(0xE1);
    ASSERT_EQ(printer.Attach(0x13, &link), 0);
    ASSERT_EQ(printer.state(), kFrankerIdle);
  }
  std::vector<std::size_t> DataPieces() const {
    std::vector<std::size_t> sizes;
    for (const auto& f : scanner->franker_frames()) {
      if (!f.bytes.empty()) sizes.push_back(f.bytes.size());
    }
    return sizes;
  }
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride use{clock};
  su::SimUsbBus bus;
  std::shared_ptr<su::SimScanner> scanner;
  UsbLink link{&bus};
  PrinterModule printer;
};

TEST_F(Franker, ScannerWithoutOneRefusesPrintAndReadBack) {
  scanner->SetHardwareByte(16, 0x10);
  EXPECT_EQ(printer.Attach(0x10, &link), 0);
  EXPECT_EQ(printer.state(), kNoFranker);
  EXPECT_EQ(Decode(printer.Print(0x69, 1, {1, 2, 3})).code, kRefusedNow);
  EXPECT_EQ(Decode(printer.ReadAnswer(0x6A, 2, {4})).code, kRefusedNow);
  EXPECT_TRUE(printer.Settle(true));
  EXPECT_TRUE(scanner->franker_frames().empty());
}

TEST_F(Franker, AttachStates) {
  // 0x10: a job is pending; a busy flow code at attach counts as a failure.
  scanner->QueueFrankerAnswers({{0, {0x13}}});
  EXPECT_EQ(printer.Attach(0x13, &link), 0);
  EXPECT_EQ(printer.state(), kFrankerPending);
  EXPECT_EQ(printer.flow(), kFlowFailure);
  PrinterModule refused;
  scanner->set_franker_reply_code(0xDC);
  EXPECT_EQ(refused.Attach(0x13, &link), kUnsuitable);
  EXPECT_EQ(refused.state(), kNoFranker);
}

TEST_F(Franker, PrintOf25BytesGoesOutIn11And11And3) {
  AttachIdle();
  std::vector<std::uint8_t> text(25);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>('A' + i);
  const auto r = Decode(printer.Print(0x69, 3, text));
  EXPECT_EQ(r.code, kDone);
  EXPECT_EQ(DataPieces(), (std::vector<std::size_t>{11, 11, 3}));
  std::vector<std::uint8_t> sent;
  for (const auto& f : scanner->franker_frames()) sent.insert(sent.end(), f.bytes.begin(), f.bytes.end());
  EXPECT_EQ(sent, text);
  EXPECT_EQ(printer.state(), kFrankerPending);
  // Status byte: the XON answers are in the ring (0x08); the ring's newest bytes follow.
  ASSERT_FALSE(r.data.empty());
  EXPECT_EQ(r.data[0], 0x08);
  EXPECT_EQ(r.data.size(), 1u + 4u);  // four XON answers: the first exchange and three pieces
}

TEST_F(Franker, XoffForTwoHundredPollsFailsTheJob) {
  AttachIdle();
  // The first exchange says busy, and so do the next 200 polls.
  scanner->QueueFrankerAnswers(std::vector<su::FrankerAnswer>(202, {0, {0x13}}));
  const auto r = Decode(printer.Print(0x69, 4, std::vector<std::uint8_t>(5, 'x')));
  EXPECT_EQ(r.code, kDone);
  EXPECT_EQ(r.data[0] & 0x04, 0x04);
  EXPECT_EQ(printer.flow(), kFlowFailure);
  EXPECT_TRUE(DataPieces().empty());
}

TEST_F(Franker, AnswerBytesSetTheFlowCode) {
  // Where each expectation comes from: 0x11 / 0xC0 ready, 0x13 busy unless an error byte (1..4
  // or above 0xC0) follows, an error byte alone a failure, flag bit 0 the error flag, bit 7 a
  // reset, bit 1 ready; anything else leaves the code as it was.
  struct Case {
    su::FrankerAnswer answer;
    int flow;
  } cases[] = {
      {{0, {0x13, 0x02}}, kFlowFailure}, {{0, {0x13, 0x41}}, kFlowBusy},
      {{0, {0x11}}, kFlowReady},         {{0, {0x55, 0xC0}}, kFlowReady},
      {{0, {0xC5}}, kFlowFailure},       {{0x01, {0x11}}, kFlowError},
      {{0x80, {}}, kFlowReset},          {{0x02, {0x55}}, kFlowReady},
      {{0, {0x55}}, kFlowBusy},  // nothing new: the busy code before stays
  };
  AttachIdle();
  for (const auto& c : cases) {
    scanner->QueueFrankerAnswers({{0, {0x13}}, c.answer});
    ASSERT_EQ(printer.Exchange(0, nullptr, 0), kDone);
    ASSERT_EQ(printer.flow(), kFlowBusy);
    ASSERT_EQ(printer.Exchange(0, nullptr, 0), kDone);
    EXPECT_EQ(printer.flow(), c.flow) << int(c.answer.flags);
  }
}

TEST_F(Franker, RingKeepsTheNewestGroupFirst) {
  AttachIdle();
  printer.PopRing(16);
  scanner->QueueFrankerAnswers({{0, {0x31, 0x32, 0x33}}, {0, {0x41, 0x42, 0x43}}, {0, {}}});
  printer.Exchange(0, nullptr, 0);
  printer.Exchange(0, nullptr, 0);
  ASSERT_EQ(printer.ring_count(), 6u);
  // 0x6A asking for 4 of the 6: the newest group in its order, then the older one's start.
  auto r = Decode(printer.ReadAnswer(0x6A, 5, {4}));
  EXPECT_EQ(r.code, kDone);
  EXPECT_EQ(r.data, (std::vector<std::uint8_t>{0x08, 0x41, 0x42, 0x43, 0x31}));
  EXPECT_EQ(printer.ring_count(), 2u);
  scanner->QueueFrankerAnswers({{0, {}}});
  r = Decode(printer.ReadAnswer(0x6A, 6, {9}));
  EXPECT_EQ(r.data, (std::vector<std::uint8_t>{0x08, 0x32, 0x33}));
  // At most 16 are kept.
  std::vector<std::uint8_t> many(20);
  printer.PushRing(many.data(), many.size());
  EXPECT_EQ(printer.ring_count(), 16u);
}

TEST_F(Franker, SettleWaitsForTheJobAndCancelsWhenItDoesNotEnd) {
  AttachIdle();
  printer.Print(0x69, 6, {1, 2, 3});
  ASSERT_EQ(printer.state(), kFrankerPending);
  // Still printing (flag bit 2) on the one poll of a settle without waiting.
  scanner->QueueFrankerAnswers({{0x04, {}}, {0x04, {}}});
  EXPECT_FALSE(printer.Settle(false));
  EXPECT_EQ(printer.state(), kFrankerPending);
  // Done on the next poll.
  scanner->QueueFrankerAnswers({{0, {}}});
  EXPECT_TRUE(printer.Settle(false));
  EXPECT_EQ(printer.state(), kFrankerIdle);

  // A job that never ends: 50 polls, then the cancel.
  printer.Print(0x69, 7, {4});
  scanner->QueueFrankerAnswers(std::vector<su::FrankerAnswer>(51, {0x04, {}}));
  const std::size_t before = scanner->received().size();
  EXPECT_FALSE(printer.Settle(true));
  EXPECT_EQ(printer.state(), kFrankerIdle);
  const auto frames = scanner->received();
  ASSERT_GT(frames.size(), before);
  const auto& last = frames.back();
  EXPECT_EQ(last[1], 0x4D);
  EXPECT_EQ(std::vector<std::uint8_t>(last.begin() + 4, last.end() - 2),
            (std::vector<std::uint8_t>{0x59, 0x22, 0x6E}));
}

}  // namespace
