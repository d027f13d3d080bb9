// LinkGate over the simulated scanner: sharing of port contexts, the device search, packet
// reading, the in-process lock, callbacks, and removal and arrival.
#include "linkgate/linkgate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/ff_driver.h"
#include "platform/win/clock.h"
#include "platform/win/testing/wait_for.h"
#include "sim/ffusb/sim_scanner.h"
#include "sim/ffusb/test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::win::testing::WaitFor;
using sim::ffusb::SimScanner;
using sim::ffusb::UniqueDevicePath;
namespace drv = platform::devices::ffdriver;

// Link states the index-1 callback saw, process-wide (callbacks are plain functions).
std::mutex g_seen_mu;
std::vector<std::int32_t> g_link_states;
std::vector<LinkGateDataNotice> g_notices;

void RecordCallback(int32_t, uint32_t index, const void* data, uint32_t size) {
  std::lock_guard lock(g_seen_mu);
  if (index == 1 && size == 4) g_link_states.push_back(*static_cast<const std::int32_t*>(data));
  if (index == 0 && size == 12) g_notices.push_back(*static_cast<const LinkGateDataNotice*>(data));
}

class LinkGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner_ = SimScanner::Create(UniqueDevicePath());
    drv::SetProcessDriver(scanner_);
    std::lock_guard lock(g_seen_mu);
    g_link_states.clear();
    g_notices.clear();
  }
  void TearDown() override {
    for (int32_t h : handles_) devClose(&h);
    drv::SetProcessDriver(nullptr);
  }
  int32_t Open(const char* name = "QK-R4200U") {
    int32_t h = 0;
    EXPECT_EQ(devOpen(&h, name), 0u);
    handles_.push_back(h);
    return h;
  }
  void Close(int32_t h) {
    EXPECT_EQ(devClose(&h), 0u);
    std::erase(handles_, h);
  }
  Bytes ReadPacket(int32_t h, int32_t* kind, uint32_t timeout = 2000) {
    uint32_t size = 0;
    if (devRead(h, timeout, kind, nullptr, 0, &size) != 0) return {};
    Bytes out(size);
    uint32_t got = 0;
    EXPECT_EQ(devRead(h, 100, kind, out.data(), size, &got), 0u);
    out.resize(got);
    return out;
  }
  std::vector<std::int32_t> LinkStates() {
    std::lock_guard lock(g_seen_mu);
    return g_link_states;
  }

  std::shared_ptr<SimScanner> scanner_;
  std::vector<int32_t> handles_;
};

TEST_F(LinkGateTest, OneNameSharesOneContextUntilTheLastClose) {
  const int32_t a = Open();
  EXPECT_EQ(scanner_->open_pipes(), 2);
  EXPECT_TRUE(scanner_->timeouts_set());
  const auto controls = scanner_->ControlCodes().size();
  const int32_t b = Open();
  EXPECT_NE(a, b);
  EXPECT_EQ(scanner_->ControlCodes().size(), controls);  // the second open did not touch it
  Close(a);
  EXPECT_EQ(scanner_->open_pipes(), 2);
  Close(b);
  EXPECT_EQ(scanner_->open_pipes(), 0);
  int32_t gone = a;
  EXPECT_EQ(devClose(&gone), 6u);
  EXPECT_EQ(devWrite(a, 10, "x", 1, nullptr), 6u);
}

TEST_F(LinkGateTest, DeviceSearchResults) {
  int32_t h = 0;
  scanner_->SetDriverVersion(0x2FF);
  EXPECT_EQ(devOpen(&h, "old"), 0x10000001u);
  scanner_->SetDriverVersion(0x300);
  scanner_->SetDriverReady(false);
  EXPECT_EQ(devOpen(&h, "not ready"), 2u);
  scanner_->SetDriverReady(true);
  scanner_->Unplug();
  {
    // Without the 1.5 s of retries a device that is there but cannot be opened yet gets: on the
    // simulated clock, no retry's pause passed.
    platform::win::SimulatedClock clock;
    platform::win::ScopedClockOverride use(clock);
    const auto start = clock.Now();
    EXPECT_EQ(devOpen(&h, "absent"), 2u);
    EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(0));
  }
  scanner_->Replug();
  // Pipes that are not ready yet are tried again every 100 ms.
  scanner_->FailNextOpens(3);
  EXPECT_EQ(devOpen(&h, "late"), 0u);
  handles_.push_back(h);
  EXPECT_EQ(devOpen(nullptr, "x"), 1u);
  EXPECT_EQ(devOpen(&h, nullptr), 1u);
}

TEST_F(LinkGateTest, ADeviceHeldElsewhereIsInUse) {
  // A second simulated scanner with the same interface path stands for the same device seen
  // from another context: its connection lock is taken.
  const int32_t h = Open("first");
  int32_t other = 0;
  EXPECT_EQ(devOpen(&other, "second"), 5u);
  Close(h);
  EXPECT_EQ(devOpen(&other, "second"), 0u);
  handles_.push_back(other);
}

TEST_F(LinkGateTest, PacketsAreFramedQueuedAndReadInPieces) {
  const int32_t h = Open();
  ASSERT_EQ(devRegister(h, 0, RecordCallback), 0u);
  scanner_->Inject({0x31, 0x41, 0x42, 0x00, 0x14, 0x00, 0x00, 0x0F, 0x00, 0x00, '_', '9', 0x00});
  int32_t kind = 0;
  EXPECT_EQ(ReadPacket(h, &kind), (Bytes{0x31, 0x41, 0x42, 0x00}));
  EXPECT_EQ(kind, LINKGATE_REPLY_BLOCK);
  EXPECT_EQ(ReadPacket(h, &kind), (Bytes{0x14, 0x00, 0x00, 0x0F}));
  EXPECT_EQ(kind, LINKGATE_STATUS_BLOCK);
  uint32_t status[2] = {0xAAAAAAAA, 0xBBBBBBBB};
  EXPECT_EQ(devStatus(h, status, 8), 0u);
  EXPECT_EQ(status[0], 0x1400000Fu);
  EXPECT_EQ(status[1], 0u);
  EXPECT_EQ(devStatus(h, status, 3), 1u);
  EXPECT_EQ(ReadPacket(h, &kind), (Bytes{0x00, 0x00}));
  EXPECT_EQ(kind, LINKGATE_RAW_BYTES);

  // Sizing leaves the packet queued; two half reads take it in two pieces.
  uint32_t size = 0;
  ASSERT_EQ(devRead(h, 2000, &kind, nullptr, 0, &size), 0u);
  EXPECT_EQ(size, 3u);
  ASSERT_EQ(devRead(h, 0, &kind, nullptr, 0, &size), 0u);
  EXPECT_EQ(size, 3u);
  uint8_t piece[2] = {};
  uint32_t got = 0;
  ASSERT_EQ(devRead(h, 0, &kind, piece, 2, &got), 0u);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(piece[1], '9');
  ASSERT_EQ(devRead(h, 0, &kind, piece, 2, &got), 0u);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(piece[0], 0x00);
  EXPECT_EQ(devRead(h, 20, &kind, piece, 2, &got), 1460u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(devRead(h, 20, &kind, nullptr, 2, &got), 1u);

  // Notices come from the dispatcher thread; on a busy machine they may trail the reads.
  EXPECT_TRUE(WaitFor([] {
    std::lock_guard lock(g_seen_mu);
    return g_notices.size() >= 4;
  }));
  std::lock_guard lock(g_seen_mu);
  ASSERT_EQ(g_notices.size(), 4u);
  EXPECT_EQ(g_notices[1].kind, LINKGATE_STATUS_BLOCK);
  EXPECT_EQ(g_notices[1].length, 4u);
  EXPECT_EQ(g_notices[2].kind, LINKGATE_RAW_BYTES);
}

TEST_F(LinkGateTest, HeaderBodiesArriveOnTheDataPipe) {
  const int32_t h = Open();
  Bytes header(19, 0x20);
  header[0] = 'S';
  header[4] = 100;
  header[5] = header[6] = header[7] = 0;
  header[8] = 0x22;
  Bytes body(89);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i);
  scanner_->InjectData(body);
  scanner_->Inject(header);
  int32_t kind = 0;
  Bytes packet = ReadPacket(h, &kind);
  ASSERT_EQ(packet.size(), 108u);
  EXPECT_EQ(kind, LINKGATE_HEADER_BLOCK);
  EXPECT_EQ(Bytes(packet.begin() + 19, packet.end()), body);
}

TEST_F(LinkGateTest, AHeaderWhoseBodyNeverComesDoesNotStopTheReader) {
  const int32_t h = Open();
  Bytes header(19, 0x20);
  header[0] = 'S';
  header[4] = 100;
  header[5] = header[6] = header[7] = 0;
  header[8] = 0x23;
  scanner_->Inject(header);  // the data pipe stays empty
  scanner_->Inject({0x14, 0x00, 0x00, 0x0F});
  int32_t kind = 0;
  EXPECT_EQ(ReadPacket(h, &kind, 4000), (Bytes{0x14, 0x00, 0x00, 0x0F}));
  EXPECT_EQ(kind, LINKGATE_STATUS_BLOCK);
}

TEST_F(LinkGateTest, TheLockBelongsToOneHandle) {
  const int32_t a = Open();
  const int32_t b = Open();
  uint32_t written = 0, returned = 0;
  // Nobody holds the lock: I/O controls are refused and nothing reaches the driver.
  EXPECT_EQ(devIoControl(a, 0, drv::kIoctlDevice, nullptr, 0, nullptr, 0, &returned), 1u);
  for (std::uint32_t code : scanner_->ControlCodes()) EXPECT_NE(code, drv::kIoctlDevice);
  EXPECT_EQ(devUnlock(b), 0u);  // not the owner, but nobody owns it

  EXPECT_EQ(devLock(a, 100), 0u);
  EXPECT_EQ(devLock(a, 0), 0u);  // the owner again: at once
  EXPECT_EQ(devLock(b, 50), 1460u);
  EXPECT_EQ(devWrite(b, 100, "\x1dI\x41", 3, &written), 33u);
  EXPECT_EQ(devIoControl(b, 0, drv::kIoctlDevice, nullptr, 0, nullptr, 0, &returned), 33u);
  EXPECT_EQ(devUnlock(b), 33u);
  EXPECT_EQ(devWrite(a, 100, "\x1dI\x41", 3, &written), 0u);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(devIoControl(a, 0, drv::kIoctlDevice, nullptr, 0, nullptr, 0, &returned), 0u);
  EXPECT_EQ(scanner_->ControlCodes().back(), drv::kIoctlDevice);
  EXPECT_EQ(devUnlock(a), 0u);
  EXPECT_EQ(devLock(b, 100), 0u);
  // Closing the owner's handle frees the lock for the others.
  Close(b);
  EXPECT_EQ(devLock(a, 100), 0u);
  EXPECT_EQ(devWrite(a, 100, nullptr, 0, &written), 0u);
  EXPECT_EQ(devWrite(a, 100, nullptr, 1, &written), 1u);
}

TEST_F(LinkGateTest, ACallersTimeOutsRunOnTheProcessClock) {
  const int32_t a = Open();
  const int32_t b = Open();
  ASSERT_EQ(devLock(a, 100), 0u);
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride use(clock);
  // Nothing to read and the lock held by another: each wait lasts its full time-out on the
  // simulated clock, which costs no real time.
  auto before = clock.Now();
  std::int32_t kind = 0;
  std::uint32_t size = 0;
  EXPECT_EQ(devRead(b, 30000, &kind, nullptr, 0, &size), 1460u);
  EXPECT_GE(clock.Now() - before, std::chrono::milliseconds(30000));
  before = clock.Now();
  EXPECT_EQ(devLock(b, 20000), 1460u);
  EXPECT_GE(clock.Now() - before, std::chrono::milliseconds(20000));
}

TEST_F(LinkGateTest, RegistrationReportsTheLinkAtOnce) {
  scanner_->SetLinkUnreadable(true);  // no reading yet, however slow this machine is
  const int32_t h = Open();
  EXPECT_EQ(devRegister(h, 1, RecordCallback), 0u);
  ASSERT_EQ(LinkStates().size(), 1u);
  EXPECT_EQ(LinkStates()[0], -1);  // before the first reading
  scanner_->SetLinkUnreadable(false);
  ASSERT_TRUE(WaitFor([&] { return LinkStates().size() >= 2; }));
  EXPECT_EQ(LinkStates()[1], LINKGATE_LINK_UP);
  EXPECT_EQ(devRegister(0, 1, RecordCallback), 1u);
  EXPECT_EQ(devRegister(h, 2, RecordCallback), 1u);
  EXPECT_EQ(devRegister(h, 0, nullptr), 1u);
  EXPECT_EQ(devDeregister(h, 0), 6u);
  EXPECT_EQ(devDeregister(h, 1), 0u);
  // The link byte's bit 0 decides between the two linked states.
  const auto link_reads = [&] {
    const auto codes = scanner_->ControlCodes();
    return std::count(codes.begin(), codes.end(), drv::kIoctlLink);
  };
  const auto reads_before = link_reads();
  scanner_->SetLinkByte(0x00);
  // Deregistered: nothing more. The link was read twice since the change, so its new state has
  // been taken; nothing marks a call that does not come, so the look comes after a further
  // pause for the delivering thread: on a loaded machine it can only miss a late call, never
  // fail a sound link.
  ASSERT_TRUE(WaitFor([&] { return link_reads() >= reads_before + 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(LinkStates().size(), 2u);
}

TEST_F(LinkGateTest, RemovalAndArrival) {
  const int32_t h = Open();
  ASSERT_EQ(devRegister(h, 1, RecordCallback), 0u);
  ASSERT_TRUE(WaitFor([&] { return LinkStates().back() == LINKGATE_LINK_UP; }));
  ASSERT_EQ(devLock(h, 100), 0u);

  scanner_->Unplug();
  ASSERT_TRUE(WaitFor([&] { return LinkStates().back() == LINKGATE_LINK_DOWN; }));
  EXPECT_TRUE(WaitFor([&] { return scanner_->open_pipes() == 0; }));
  uint32_t written = 99, got = 99, returned = 0;
  int32_t kind = 0;
  uint8_t buffer[8];
  EXPECT_EQ(devWrite(h, 50, "\x10\x14\x07\x01", 4, &written), 1460u);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(devRead(h, 50, &kind, buffer, 8, &got), 1460u);
  EXPECT_EQ(devIoControl(h, 0, drv::kIoctlDevice, nullptr, 0, nullptr, 0, &returned), 0u);

  scanner_->SetLinkByte(0x00);
  scanner_->Replug();
  ASSERT_TRUE(WaitFor([&] { return LinkStates().back() == LINKGATE_LINK_UP_CLEAR; }));
  // The arrival reopened the device: the first state after it is the plain linked one.
  const auto states = LinkStates();
  EXPECT_NE(std::find(states.begin(), states.end() - 1, LINKGATE_LINK_UP), states.end() - 1);
  EXPECT_TRUE(WaitFor([&] { return scanner_->open_pipes() == 2; }));
  EXPECT_EQ(devWrite(h, 500, "\x10\x14\x07\x01", 4, &written), 0u);
  Bytes status = ReadPacket(h, &kind);
  EXPECT_EQ(kind, LINKGATE_STATUS_BLOCK);
  EXPECT_EQ(status.size(), 4u);
}

}  // namespace
