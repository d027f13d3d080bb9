// The USB link against the simulated scanner on the simulated bus.
#include "UsbLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "sim/usbscanner/sim_scanner.h"

namespace {

using kvxsorl::UsbLink;
using sim::usbscanner::SimScanner;
using sim::usbscanner::SimUsbBus;

class UsbLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner = std::make_shared<SimScanner>(sim::usbscanner::Identity{});
    bus.Plug(scanner);
  }
  void OpenData() { ASSERT_EQ(link.Open("usb:sim-1", kvxsorl::kOpenWithData), 0); }

  // Data lengths of the local frames the scanner received after `from`, for sub-command `sub`.
  std::vector<std::size_t> LocalDataLengths(std::size_t from, std::uint8_t sub) {
    std::vector<std::size_t> out;
    auto frames = scanner->received();
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (frames[i][1] == 0x0A && frames[i][4] == sub) out.push_back(frames[i][3] - 3u);
    }
    return out;
  }

  SimUsbBus bus;
  std::shared_ptr<SimScanner> scanner;
  UsbLink link{&bus};
};

TEST_F(UsbLinkTest, OpenFindsThePathExactlyAndChecksTheDevice) {
  EXPECT_EQ(link.Open(nullptr, 2), kvxsorl::kBadArgument);
  EXPECT_EQ(link.Open("USB:SIM-1", 2), kvxsorl::kBadArgument);  // case counts
  EXPECT_FALSE(link.is_open());
  OpenData();
  EXPECT_TRUE(link.is_open());
  EXPECT_EQ(link.Open("usb:sim-1", 2), 0);  // already open
  link.Close();
  EXPECT_FALSE(link.is_open());

  // A boot-loader scanner opens for set-up only; a full open needs bit 7 of byte 10.
  auto boot = std::make_shared<SimScanner>(
      sim::usbscanner::Identity{.path = "usb:sim-2"}, sim::usbscanner::kModeBootLoader);
  bus.Plug(boot);
  UsbLink setup(&bus);
  EXPECT_EQ(setup.Open("usb:sim-2", kvxsorl::kOpenCommandOnly), 0);
  setup.Close();
  EXPECT_EQ(setup.Open("usb:sim-2", kvxsorl::kOpenWithData), kvxsorl::kNotReady);
  EXPECT_FALSE(setup.is_open());
}

TEST_F(UsbLinkTest, MemoryWriteSplitsOnThirtyTwoByteBoundaries) {
  OpenData();
  struct Case {
    std::uint32_t address;
    std::vector<std::size_t> frames;
  };
  for (const Case& c : {Case{0x4010, {16, 24}}, Case{0x4000, {32, 8}}, Case{0x401F, {1, 32, 7}}}) {
    std::vector<std::uint8_t> bytes(40);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(c.address + i);
    const std::size_t before = scanner->received().size();
    EXPECT_EQ(link.MemoryWrite(c.address, 40, bytes.data()), 40);
    EXPECT_EQ(LocalDataLengths(before, 10), c.frames) << std::hex << c.address;
    EXPECT_EQ(scanner->Memory(c.address, 40), bytes);
  }
}

TEST_F(UsbLinkTest, MemoryWindowBounds) {
  OpenData();
  std::vector<std::uint8_t> bytes(16, 0xAB);
  EXPECT_EQ(link.MemoryWrite(0x8000 - 16, 16, bytes.data()), 16);
  EXPECT_EQ(link.MemoryWrite(0x8000 - 15, 16, bytes.data()), kvxsorl::kBadArgument);
  EXPECT_EQ(link.MemoryWrite(0x2FFF, 1, bytes.data()), kvxsorl::kBadArgument);
  EXPECT_EQ(link.MemoryWrite(0x3000, 0xFFFFFFFFu, bytes.data()), kvxsorl::kBadArgument);
  EXPECT_EQ(link.MemoryWrite(0x3000, 1, nullptr), kvxsorl::kBadArgument);
  // Refused by the device part-way: the count before the refusal.
  scanner->set_faults({.error_replies = 1});
  EXPECT_EQ(link.MemoryWrite(0x4000, 16, bytes.data()), 0);
  link.Close();
  EXPECT_EQ(link.MemoryWrite(0x4000, 16, bytes.data()), kvxsorl::kNotOpen);
}

TEST_F(UsbLinkTest, MemoryReadIsCutAtTheWindowEndAndChunked) {
  std::vector<std::uint8_t> pattern(256);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);
  scanner->SetMemory(0x7F00, pattern);
  OpenData();
  const std::size_t before = scanner->received().size();
  std::vector<std::uint8_t> out(600, 0xEE);
  EXPECT_EQ(link.MemoryRead(0x7F00, 600, out.data()), 256);
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), out.begin()));
  EXPECT_EQ(out[256], 0xEE);
  std::vector<int> asked;
  auto frames = scanner->received();
  for (std::size_t i = before; i < frames.size(); ++i) asked.push_back(frames[i][6]);
  EXPECT_EQ(asked, (std::vector<int>{247, 9}));
  EXPECT_EQ(link.MemoryRead(0x8001, 1, out.data()), kvxsorl::kBadArgument);
}

TEST_F(UsbLinkTest, CountersVoteOverTheirThreeCopies) {
  OpenData();
  struct Case {
    std::uint32_t a, b, c;
    std::optional<std::uint32_t> value;
  };
  for (const Case& k : {Case{5, ~5u, 7, 5}, Case{5, ~6u, 6, 6}, Case{5, ~6u, 7, std::nullopt},
                        Case{9, ~4u, 9, 9}}) {
    std::vector<std::uint8_t> words(12);
    std::memcpy(&words[0], &k.a, 4);
    std::memcpy(&words[4], &k.b, 4);
    std::memcpy(&words[8], &k.c, 4);
    scanner->SetMemory(kvxsorl::kFeedCounter, words);
    EXPECT_EQ(link.CounterRead(kvxsorl::kFeedCounter), k.value) << k.a << " " << k.c;
  }
  EXPECT_EQ(link.CounterWrite(kvxsorl::kDocumentCounter, 123456), 0);
  EXPECT_EQ(link.CounterRead(kvxsorl::kDocumentCounter), 123456u);
  const auto raw = scanner->Memory(kvxsorl::kDocumentCounter, 12);
  std::uint32_t comp = 0;
  std::memcpy(&comp, &raw[4], 4);
  EXPECT_EQ(comp, ~123456u);
}

TEST_F(UsbLinkTest, RegistersAndFrameIdWrap) {
  OpenData();
  EXPECT_EQ(link.RegisterWrite(0x21, 0x5A), 0);
  EXPECT_EQ(scanner->Register(0x21), 0x5A);
  std::uint8_t v = 0;
  EXPECT_EQ(link.RegisterRead(0x21, &v), 0);
  EXPECT_EQ(v, 0x5A);

  UsbLink::SetFrameIdForTest(254);
  EXPECT_EQ(link.RegisterRead(0x21, &v), 0);
  EXPECT_EQ(link.RegisterRead(0x21, &v), 0);
  auto frames = scanner->received();
  EXPECT_EQ(frames[frames.size() - 2][2], 255);
  EXPECT_EQ(frames.back()[2], 0);
}

TEST_F(UsbLinkTest, FaultyRepliesGiveTheirResults) {
  OpenData();
  std::uint8_t v = 0;
  const std::uint8_t sub = 20;
  std::uint8_t info[64];
  std::size_t max = sizeof info;

  scanner->set_faults({.wrong_id_echo = 1});
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), kvxsorl::kUnsuitable);

  scanner->set_faults({.bad_checksum = 1});
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), kvxsorl::kUnsuitable);

  scanner->set_faults({.error_replies = 1, .error_code = 0xD3});
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), 0xD3);
  EXPECT_EQ(link.RegisterRead(1, &v), 0);  // the error's tail does not linger

  scanner->set_faults({.drop_replies = 1});
  EXPECT_EQ(link.RegisterRead(1, &v), kvxsorl::kUnsuitable);
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), 0x10);
}

TEST_F(UsbLinkTest, ALateReplyFailsItsExchangeAndNotTheNext) {
  OpenData();
  const std::uint8_t sub = 20;
  std::uint8_t info[64];
  std::size_t max = sizeof info;
  scanner->set_faults({.late_replies = 1, .late_by = std::chrono::milliseconds(450)});
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), kvxsorl::kReadFailed);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  max = sizeof info;
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), 0x10);
  EXPECT_EQ(info[5], 0xFF);
}

TEST_F(UsbLinkTest, RemovalEndsExchangesAndStreams) {
  OpenData();
  // A stream read waiting for data ends when the scanner leaves.
  std::vector<std::uint8_t> dest(4096);
  kvxsorl::StreamRequest req{.index = 0, .destination = dest.data(), .capacity = dest.size()};
  auto reader = std::async(std::launch::async, [&] { return link.StreamRead(req); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  scanner->set_faults({.remove_on_next_command = true});
  const std::uint8_t sub = 3;
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, nullptr, nullptr), kvxsorl::kWriteFailed);
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0);
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, nullptr, nullptr), kvxsorl::kWriteFailed);
  std::uint8_t v = 0;
  EXPECT_EQ(link.RegisterRead(1, &v), kvxsorl::kUnsuitable);
  link.Close();
}

TEST_F(UsbLinkTest, StreamReadCollectsPacketsUntilFullOrStopped) {
  OpenData();
  std::vector<std::uint8_t> data(1500);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  scanner->QueueStream(1, data);
  std::vector<std::uint8_t> dest(1024);
  kvxsorl::StreamRequest req{.index = 1, .destination = dest.data(), .capacity = dest.size()};
  EXPECT_EQ(link.StreamRead(req), 0);
  EXPECT_EQ(req.count, 1024u);  // two whole packets; the third does not fit
  EXPECT_TRUE(std::equal(dest.begin(), dest.end(), data.begin()));

  // Stopped from another thread; a second reader on the same endpoint is turned away.
  kvxsorl::StreamRequest r2{.index = 2, .destination = dest.data(), .capacity = dest.size()};
  auto reader = std::async(std::launch::async, [&] { return link.StreamRead(r2); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kvxsorl::StreamRequest r3{.index = 2, .destination = dest.data(), .capacity = dest.size()};
  EXPECT_EQ(link.StreamRead(r3), kvxsorl::kBusy);
  EXPECT_EQ(link.StreamStop(2), 0);
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0);
  EXPECT_EQ(r2.count, 0u);
  EXPECT_EQ(link.StreamStop(4), kvxsorl::kBadArgument);
  kvxsorl::StreamRequest bad{.index = 4};
  EXPECT_EQ(link.StreamRead(bad), kvxsorl::kBadArgument);
}

}  // namespace
