// The USB link against the simulated scanner on the simulated bus.
#include "KVXSorl_AgentDll/UsbLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "platform/win/clock.h"
#include "platform/win/testing/fast_forward_clock.h"
#include "platform/win/testing/wait_for.h"
#include "sim/usbscanner/sim_scanner.h"

namespace {

using kvxsorl::UsbLink;
using sim::usbscanner::SimScanner;
using sim::usbscanner::SimUsbBus;

// Fixture for the link tests. SetUp plugs one simulated scanner into the bus but leaves the link
// closed, so a test can set faults, memory or timing before it opens. Tests drive the link from
// one side and check the other through the scanner: the frames it received, its memory, registers
// and waiting reads. GoogleTest builds a new fixture for each test, so bus, scanner and link start
// fresh, while the frame id is set through a static function and belongs to no single link.
class UsbLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner = std::make_shared<SimScanner>(sim::usbscanner::Identity{});
    bus.Plug(scanner);
  }
  // ASSERT_EQ returns from this helper alone, so after a failed open the test body still runs on.
  void OpenData() { ASSERT_EQ(link.Open("usb:sim-1", kvxsorl::kOpenWithData), 0); }

  // Data lengths of the local frames the scanner received after `from`, for sub-command `sub`.
  std::vector<std::size_t> LocalDataLengths(std::size_t from, std::uint8_t sub) {
    std::vector<std::size_t> out;
    auto frames = scanner->received();
    for (std::size_t i = from; i < frames.size(); ++i) {
      // Byte 1 is the command, byte 4 the sub-command, and byte 3 a length that counts three bytes
      // besides the data: a write of 16 data bytes shows 19 there.
      if (frames[i][1] == 0x0A && frames[i][4] == sub) out.push_back(frames[i][3] - 3u);
    }
    return out;
  }

  // The bus is declared before the link because the link is built with its address; members are
  // destroyed in reverse, so the link goes first.
  SimUsbBus bus;
  // Shared with the bus, so a test can still look into the scanner and change its faults while it
  // is plugged in.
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
  // Closed first because Open on a link that is already open just answers 0, as seen above, and
  // would hide the refusal the next line expects.
  setup.Close();
  EXPECT_EQ(setup.Open("usb:sim-2", kvxsorl::kOpenWithData), kvxsorl::kNotReady);
  EXPECT_FALSE(setup.is_open());
}

TEST_F(UsbLinkTest, APortResetThatFailsFailsTheOpenWithData) {
  // The fault is a count that gets used up: the first open consumes the single stall, which is why
  // the same link can open straight afterwards.
  scanner->set_faults({.stall_port_resets = 1});
  EXPECT_EQ(link.Open("usb:sim-1", kvxsorl::kOpenWithData), kvxsorl::kAltSetting);
  EXPECT_FALSE(link.is_open());
  OpenData();  // the next reset works
  EXPECT_TRUE(link.is_open());
}

TEST_F(UsbLinkTest, MemoryWriteSplitsOnThirtyTwoByteBoundaries) {
  OpenData();
  // Expected frames for 40 bytes. From 0x4010 there are 16 bytes up to the boundary at 0x4020,
  // then 24. From 0x4000 a full 32 fit, then 8. From 0x401F one byte reaches 0x4020, 32 more reach
  // 0x4040, and 7 are left.
  struct Case {
    std::uint32_t address;
    std::vector<std::size_t> frames;
  };
  for (const Case& c : {Case{0x4010, {16, 24}}, Case{0x4000, {32, 8}}, Case{0x401F, {1, 32, 7}}}) {
    std::vector<std::uint8_t> bytes(40);
    // Each byte is the low byte of its own address, so a chunk written a few bytes off its place
    // reads back wrong.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(c.address + i);
    // Marks where this case begins, so that frames from the open and from earlier cases are not
    // counted.
    const std::size_t before = scanner->received().size();
    EXPECT_EQ(link.MemoryWrite(c.address, 40, bytes.data()), 40);
    EXPECT_EQ(LocalDataLengths(before, 10), c.frames) << std::hex << c.address;
    EXPECT_EQ(scanner->Memory(c.address, 40), bytes);
  }
}

// The writable window runs from 0x3000 up to, but not including, 0x8000. A write must fit whole:
// unlike a read, it is refused rather than cut at the end.
TEST_F(UsbLinkTest, MemoryWindowBounds) {
  OpenData();
  std::vector<std::uint8_t> bytes(16, 0xAB);
  EXPECT_EQ(link.MemoryWrite(0x8000 - 16, 16, bytes.data()), 16);
  EXPECT_EQ(link.MemoryWrite(0x8000 - 15, 16, bytes.data()), kvxsorl::kBadArgument);
  EXPECT_EQ(link.MemoryWrite(0x2FFF, 1, bytes.data()), kvxsorl::kBadArgument);
  // In 32 bits 0x3000 + 0xFFFFFFFF wraps to 0x2FFF, which is below the window's end; a bounds
  // check that simply adds the two would accept this length.
  EXPECT_EQ(link.MemoryWrite(0x3000, 0xFFFFFFFFu, bytes.data()), kvxsorl::kBadArgument);
  EXPECT_EQ(link.MemoryWrite(0x3000, 1, nullptr), kvxsorl::kBadArgument);
  // Refused by the device part-way: the count before the refusal.
  scanner->set_faults({.error_replies = 1});
  // Sixteen bytes from 0x4000 go in one frame, and that frame is refused, so the count is 0. Here
  // 0 means nothing written, not success.
  EXPECT_EQ(link.MemoryWrite(0x4000, 16, bytes.data()), 0);
  link.Close();
  EXPECT_EQ(link.MemoryWrite(0x4000, 16, bytes.data()), kvxsorl::kNotOpen);
}

TEST_F(UsbLinkTest, MemoryReadIsCutAtTheWindowEndAndChunked) {
  std::vector<std::uint8_t> pattern(256);
  // Since 7 is odd, the 256 values are all different, so a chunk that is lost, repeated or out of
  // place cannot match.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);
  scanner->SetMemory(0x7F00, pattern);
  OpenData();
  const std::size_t before = scanner->received().size();
  std::vector<std::uint8_t> out(600, 0xEE);
  EXPECT_EQ(link.MemoryRead(0x7F00, 600, out.data()), 256);
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), out.begin()));
  // The first byte past the cut keeps its filler: the read leaves the rest of the caller's buffer
  // alone.
  EXPECT_EQ(out[256], 0xEE);
  std::vector<int> asked;
  auto frames = scanner->received();
  // Byte 6 of a memory read frame is the number of bytes asked for. The 256 bytes left in the
  // window go out as 247 and then 9. Frames are not filtered here, so an extra frame of another
  // kind would fail the comparison too.
  for (std::size_t i = before; i < frames.size(); ++i) asked.push_back(frames[i][6]);
  EXPECT_EQ(asked, (std::vector<int>{247, 9}));
  EXPECT_EQ(link.MemoryRead(0x8001, 1, out.data()), kvxsorl::kBadArgument);
}

TEST_F(UsbLinkTest, CountersVoteOverTheirThreeCopies) {
  OpenData();
  // The copies are a, b and c, with b stored inverted; two that agree after b is inverted back
  // give the value. {5, ~5, 7} gives 5 from a and b, {5, ~6, 6} gives 6 from b and c, {9, ~4, 9}
  // gives 9 from a and c, and {5, ~6, 7} has no pair and so no value.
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
  // Looks at the scanner's memory directly, because a write and read through the link would agree
  // even if both left out the inversion of the second copy.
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

  // The id is stepped before it is used: from 254 the next frame carries 255 and the one after it
  // wraps to 0. Byte 2 of a frame holds the id.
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
  // An error reply's own code comes back unchanged, whereas a reply that fails the link's checks
  // becomes kUnsuitable.
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), 0xD3);
  EXPECT_EQ(link.RegisterRead(1, &v), 0);  // the error's tail does not linger

  scanner->set_faults({.drop_replies = 1});
  // RegisterRead reports a missing reply as kUnsuitable too, so its callers cannot tell silence
  // from a damaged reply.
  EXPECT_EQ(link.RegisterRead(1, &v), kvxsorl::kUnsuitable);
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), 0x10);
}

TEST_F(UsbLinkTest, ALateReplyFailsItsExchangeAndNotTheNext) {
  // On a clock that moves only when the test says: the reply is ready 50 ms after the read's
  // time-out has run out, however late the threads run. Both ways an exchange reads its reply:
  // a local command's (a length asked for) and a forwarded frame's (the header first).
  platform::win::testing::FastForwardClock clock;
  platform::win::ScopedClockOverride use(clock);
  scanner->set_timing(sim::usbscanner::Timing::Instant());
  OpenData();
  // From here time moves only through Advance, so the time-out cannot expire before the test has
  // seen the read waiting.
  clock.Freeze();
  const std::uint8_t sub = 20;
  const auto timeout = std::chrono::milliseconds(UsbLink::kReadTimeoutMs);
  for (const bool forwarded : {false, true}) {
    SCOPED_TRACE(forwarded ? "forwarded frame" : "local command");
    scanner->set_faults({.late_replies = 1, .late_by = timeout + std::chrono::milliseconds(50)});
    std::uint8_t info[64];
    std::size_t max = sizeof info;
    kvxsorl::ExchangeBuffer b;
    std::uint8_t frame[tarnx::kMaxCommandFrame];
    b.request_length = static_cast<int>(tarnx::EncodeCommandFrame(0x0A, 0x21, {&sub, 1}, frame));
    std::memcpy(b.request, frame, static_cast<std::size_t>(b.request_length));
    // The exchange blocks until the clock moves, so it needs its own thread while this one
    // advances time.
    auto late = std::async(std::launch::async, [&] {
      if (!forwarded) return link.LocalCommand(0x0A, &sub, 1, info, &max);
      link.Exchange(b);
      return b.error;
    });
    // The read must be waiting before time moves. Advancing earlier would start its time-out from
    // the later time, and on a frozen clock it would not run out.
    ASSERT_TRUE(platform::win::testing::WaitFor([&] { return scanner->waiting_reads(0x81) == 1; }));
    clock.Advance(timeout);
    ASSERT_EQ(late.wait_for(platform::win::testing::kHangGuard), std::future_status::ready);
    EXPECT_EQ(late.get(), kvxsorl::kReadFailed);
    // The late reply is in the scanner's FIFO now; the next exchange does not take it.
    clock.Advance(std::chrono::milliseconds(50));
    max = sizeof info;
    EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), 0x10);
    EXPECT_EQ(info[5], 0xFF);
    std::uint8_t v = 0;
    EXPECT_EQ(link.RegisterRead(0x21, &v), 0);
  }
}

TEST_F(UsbLinkTest, RemovalEndsExchangesAndStreams) {
  OpenData();
  // A stream read waiting for data ends when the scanner leaves.
  std::vector<std::uint8_t> dest(4096);
  kvxsorl::StreamRequest req{.index = 0, .destination = dest.data(), .capacity = dest.size()};
  // The future is declared after the buffer and the request. Its destructor waits for the thread,
  // so both outlive the read even when an assertion leaves the test early.
  auto reader = std::async(std::launch::async, [&] { return link.StreamRead(req); });
  ASSERT_TRUE(platform::win::testing::WaitFor([&] { return scanner->waiting_reads(0x82) == 1; }));
  scanner->set_faults({.remove_on_next_command = true});
  const std::uint8_t sub = 3;
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, nullptr, nullptr), kvxsorl::kWriteFailed);
  ASSERT_EQ(reader.wait_for(platform::win::testing::kHangGuard), std::future_status::ready);
  // Removal ends a stream read with 0, the same result as a full buffer or a stop; the loss shows
  // in the commands, which fail to write.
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
  // Waits until the first reader holds the endpoint; otherwise the second might get in first and
  // block this thread.
  ASSERT_TRUE(platform::win::testing::WaitFor([&] { return scanner->waiting_reads(0x86) == 1; }));
  kvxsorl::StreamRequest r3{.index = 2, .destination = dest.data(), .capacity = dest.size()};
  EXPECT_EQ(link.StreamRead(r3), kvxsorl::kBusy);
  EXPECT_EQ(link.StreamStop(2), 0);
  ASSERT_EQ(reader.wait_for(platform::win::testing::kHangGuard), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0);
  EXPECT_EQ(r2.count, 0u);
  EXPECT_EQ(link.StreamStop(4), kvxsorl::kBadArgument);
  kvxsorl::StreamRequest bad{.index = 4};
  EXPECT_EQ(link.StreamRead(bad), kvxsorl::kBadArgument);
}

TEST_F(UsbLinkTest, AStopKeepsTheBytesTheEndpointDeliveredForTheRead) {
  // A capture as the self-check and the shading reference make one: the reader armed, a pulse
  // of bytes, the stop. A reader thread that comes late (a loaded machine) finds the stop before
  // it and the bytes still at the endpoint; they are its, and the read that follows takes them.
  OpenData();
  std::vector<std::uint8_t> pulse(1200);
  for (std::size_t i = 0; i < pulse.size(); ++i) pulse[i] = static_cast<std::uint8_t>(i * 3);
  scanner->QueueStream(2, pulse);
  // This stop comes with no read in progress. It must neither discard the queued bytes nor end the
  // later read, which is still waiting once it has taken them.
  EXPECT_EQ(link.StreamStop(2), 0);  // before the read began
  std::vector<std::uint8_t> dest(4096);
  kvxsorl::StreamRequest req{.index = 2, .destination = dest.data(), .capacity = dest.size()};
  auto reader = std::async(std::launch::async, [&] { return link.StreamRead(req); });
  // The reader takes the bytes and waits for more until it is stopped.
  ASSERT_TRUE(platform::win::testing::WaitFor(
      [&] { return scanner->stream_backlog(2) == 0 && scanner->waiting_reads(0x86) == 1; }));
  EXPECT_EQ(link.StreamStop(2), 0);
  ASSERT_EQ(reader.wait_for(platform::win::testing::kHangGuard), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0);
  ASSERT_EQ(req.count, pulse.size());
  EXPECT_TRUE(std::equal(pulse.begin(), pulse.end(), dest.begin()));
  // StreamRead returns 0 for a full buffer and for removal as well, so this field is what records
  // that a stop ended it.
  EXPECT_EQ(req.ended, kvxsorl::StreamEnd::kStopped);
}

TEST_F(UsbLinkTest, BulkStallsAndShortWritesFailTheirExchangeOnly) {
  OpenData();
  const std::uint8_t sub = 20;
  std::uint8_t info[64];
  std::size_t max = sizeof info;
  struct Case {
    const char* name;
    sim::usbscanner::Faults faults;
    int result;
  };
  for (const Case& c : {Case{"stalled write", {.stall_writes = 1}, kvxsorl::kWriteFailed},
                        Case{"short write", {.short_writes = 1}, kvxsorl::kWriteFailed},
                        Case{"stalled read", {.stall_reads = 1}, kvxsorl::kReadFailed}}) {
    scanner->set_faults(c.faults);
    max = sizeof info;
    EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), c.result) << c.name;
    max = sizeof info;
    // The same command again, with the single fault used up, shows that a stall or short write
    // does not carry over into the next exchange.
    EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), 0x10) << c.name;
  }
}

TEST_F(UsbLinkTest, LostIsochronousPacketsLeaveAGapInTheStream) {
  OpenData();
  std::vector<std::uint8_t> data(2048);
  // Dividing by 7 makes the pattern repeat only after 1792 bytes, so neighbouring 512-byte packets
  // differ and a missing one is noticed. A plain byte count would repeat every 256 and look the
  // same in each packet.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 7);
  scanner->set_faults({.lost_iso_packets = 1});
  scanner->QueueStream(0, data);
  std::vector<std::uint8_t> dest(1024);
  kvxsorl::StreamRequest req{.index = 0, .destination = dest.data(), .capacity = dest.size()};
  EXPECT_EQ(link.StreamRead(req), 0);
  ASSERT_EQ(req.count, 1024u);  // the second and third packets; the fourth does not fit
  // The first packet is the lost one, so the data starts 512 bytes in. The read reports no error
  // for the gap and does not fill it.
  EXPECT_TRUE(std::equal(dest.begin(), dest.end(), data.begin() + 512));
}

// Time runs on a simulated clock: the busy periods cost nothing.
TEST_F(UsbLinkTest, BusyScannerHoldsOffItsReplyAndTheNextFrame) {
  OpenData();
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride over(clock);
  sim::usbscanner::Timing t;
  t.busy_for[0x0A] = std::chrono::milliseconds(900);
  scanner->set_timing(t);
  const std::uint8_t sub = 20;
  std::uint8_t info[64];
  std::size_t max = sizeof info;
  const auto start = clock.Now();
  // The reply comes after the 400 ms the link waits; the next frame finds the scanner still
  // busy after the 200 ms a write may wait.
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), kvxsorl::kReadFailed);
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), kvxsorl::kWriteFailed);
  clock.Advance(std::chrono::seconds(1));
  t.busy_for[0x0A] = std::chrono::milliseconds(100);
  scanner->set_timing(t);
  max = sizeof info;
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), 0x10);  // the stale reply drained
  // At 0 ms the scanner turns busy until 900. The read gives up at 400 and the next write at 600,
  // the advance leads to 1600, and the last reply takes 100 more: 1700 in all.
  EXPECT_GE(clock.Now() - start, std::chrono::milliseconds(1700));

  // Two replies nobody has read fill the scanner's reply FIFO: the next frame is held off.
  scanner->set_timing({});
  scanner->set_faults({.late_replies = 2, .late_by = std::chrono::seconds(5)});
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), kvxsorl::kReadFailed);
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), kvxsorl::kReadFailed);
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), kvxsorl::kWriteFailed);
  // Makes both late replies ready, so the next exchange can clear them out and the scanner has
  // room to take its frame.
  clock.Advance(std::chrono::seconds(5));
  max = sizeof info;
  EXPECT_EQ(link.LocalCommand(0x0A, &sub, 1, info, &max), 0x10);
}

TEST_F(UsbLinkTest, StartingScannerAnswersOnlyStatusAndPing) {
  platform::win::SimulatedClock clock;
  // The clock is replaced before the scanner is made, so its start-up window is measured in
  // simulated time.
  platform::win::ScopedClockOverride over(clock);
  auto starting = std::make_shared<SimScanner>(sim::usbscanner::Identity{.path = "usb:sim-3"});
  sim::usbscanner::Timing t;
  t.startup_window = std::chrono::milliseconds(1500);
  starting->set_timing(t);
  bus.Plug(starting);
  UsbLink l3(&bus);
  ASSERT_EQ(l3.Open("usb:sim-3", kvxsorl::kOpenWithData), 0);
  const std::uint8_t self_test = 1, sub = 3;
  std::uint8_t record[64];
  std::size_t max = sizeof record;
  // While it starts, the scanner refuses this command with 0xD3 but answers the next three; after
  // the window the same command gets 0x10.
  EXPECT_EQ(l3.LocalCommand(0x49, &self_test, 1, nullptr, nullptr), 0xD3);
  EXPECT_EQ(l3.LocalCommand(0x7F, nullptr, 0, nullptr, nullptr), 0x10);
  EXPECT_EQ(l3.LocalCommand(0x22, nullptr, 0, nullptr, nullptr), 0x10);
  ASSERT_EQ(l3.LocalCommand(0x0A, &sub, 1, record, &max), 0x10);
  EXPECT_EQ(record[7] & 0x40, 0);  // not ready
  clock.Advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(l3.LocalCommand(0x49, &self_test, 1, nullptr, nullptr), 0x10);
  max = sizeof record;
  ASSERT_EQ(l3.LocalCommand(0x0A, &sub, 1, record, &max), 0x10);
  EXPECT_EQ(record[7] & 0x40, 0x40);
}

TEST_F(UsbLinkTest, FpgaDataIsTakenOnlyAfterAStart) {
  auto boot = std::make_shared<SimScanner>(sim::usbscanner::Identity{.path = "usb:sim-4"},
                                           sim::usbscanner::kModeBootLoader);
  bus.Plug(boot);
  UsbLink setup(&bus);
  ASSERT_EQ(setup.Open("usb:sim-4", kvxsorl::kOpenCommandOnly), 0);
  const std::uint8_t start = 1, data[] = {2, 0xAA, 0xBB};
  // Data before a start is refused; the test fixes no particular code, just that it is not 0x10.
  EXPECT_NE(setup.LocalCommand(0x0A, data, sizeof data, nullptr, nullptr), 0x10);
  EXPECT_TRUE(boot->fpga_image().empty());
  EXPECT_EQ(setup.LocalCommand(0x0A, &start, 1, nullptr, nullptr), 0x10);
  EXPECT_EQ(setup.LocalCommand(0x0A, data, sizeof data, nullptr, nullptr), 0x10);
  // The leading 2 is the sub-command and not part of the image. Two bytes, not four, also show
  // that the refused block was not kept.
  EXPECT_EQ(boot->fpga_image(), (std::vector<std::uint8_t>{0xAA, 0xBB}));
}

}  // namespace
