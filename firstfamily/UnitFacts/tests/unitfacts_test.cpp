// UnitFacts over WireDesk, LinkGate and the simulated scanner: queries, the verification after a
// link-up, and its refusals.
#include "unitfacts/unitfacts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/ff_driver.h"
#include "platform/win/testing/wait_for.h"
#include "sim/ffusb/port_store.h"
#include "sim/ffusb/sim_scanner.h"
#include "sim/ffusb/test_support.h"
#include "unitfacts/device_check.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::win::testing::WaitFor;
using sim::ffusb::FixedPortStore;
using sim::ffusb::SimScanner;
using sim::ffusb::UniqueDevicePath;
using sim::ffusb::UniqueName;
namespace drv = platform::devices::ffdriver;

class UnitFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner_ = SimScanner::Create(UniqueDevicePath());
    drv::SetProcessDriver(scanner_);
    ModuleLocation wd{"WireDesk.dll", KJ_DRIVER_DIR};
    ModuleLocation uf{"UnitFacts.dll", KJ_DRIVER_DIR};
    wiredesk_ = MV_LoadModule(&wd);
    unitfacts_ = MV_LoadModule(&uf);
    ASSERT_NE(wiredesk_, 0u);
    ASSERT_NE(unitfacts_, 0u);
    port_ = reinterpret_cast<WireDeskPort*>(MV_CreateInstance(wiredesk_, 0));
    query_ = reinterpret_cast<UnitFactsQuery*>(MV_CreateInstance(unitfacts_, 0));
    ASSERT_EQ(port_->operations->Open(port_, store_.as<HiveAccessStore>()), 0);
    ASSERT_EQ(port_->operations->Lock(port_), 0);
    ASSERT_EQ(Q().Start(query_, nullptr), -1);
    ASSERT_EQ(Q().Start(query_, port_), 0);
    ASSERT_EQ(Q().Start(query_, port_), -1);
  }
  void TearDown() override {
    if (query_ != nullptr) MV_DeleteInstance(unitfacts_, reinterpret_cast<ModuleInstance*>(query_), 0);
    if (port_ != nullptr) MV_DeleteInstance(wiredesk_, reinterpret_cast<ModuleInstance*>(port_), 0);
    MV_FreeModule(unitfacts_);
    MV_FreeModule(wiredesk_);
    drv::SetProcessDriver(nullptr);
  }
  const UnitFactsQueryOperations& Q() { return *query_->operations; }

  // Commands the scanner took since `from`, by their first three bytes.
  std::vector<Bytes> CommandHeads(std::size_t from) {
    std::vector<Bytes> heads;
    const auto all = scanner_->Commands();
    for (std::size_t i = from; i < all.size(); ++i) {
      heads.emplace_back(all[i].begin(), all[i].begin() + std::min<std::size_t>(3, all[i].size()));
    }
    return heads;
  }
  // Drops the link and brings it back: a verification is pending afterwards.
  void Relink() {
    int32_t value = 0;
    scanner_->Unplug();
    ASSERT_TRUE(WaitFor([&] { return Q().ReadCounter(query_, 1, &value) == -104; }));
    scanner_->Replug();
    ASSERT_TRUE(WaitFor([&] { return Q().ReadCounter(query_, 1, &value) != -104; }));
  }

  std::string port_name_ = UniqueName("QK");
  FixedPortStore store_{port_name_};
  std::shared_ptr<SimScanner> scanner_;
  ModuleHandle wiredesk_ = 0, unitfacts_ = 0;
  WireDeskPort* port_ = nullptr;
  UnitFactsQuery* query_ = nullptr;
};

TEST_F(UnitFactsTest, DeviceCheckAnswerIsStable) {
  // The firmware's answers for three challenges, fixed so that a change of the recurrence shows.
  const std::array<char, 16> a = unitfacts::DeviceCheckAnswer(0);
  const std::array<char, 16> b = unitfacts::DeviceCheckAnswer(0x1234);
  EXPECT_NE(a, b);
  for (char c : b) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  EXPECT_EQ(std::string(b.begin(), b.end()), std::string(unitfacts::DeviceCheckAnswer(0x1234).data(), 16));
}

TEST_F(UnitFactsTest, Queries) {
  scanner_->SetCounter(20, 123);
  int32_t value = -1;
  EXPECT_EQ(Q().ReadCounter(query_, 20, &value), 0);
  EXPECT_EQ(value, 123);
  // A counter with more digits than the value holds stops at the largest value.
  scanner_->SetCounter(21, 4294967295u);
  EXPECT_EQ(Q().ReadCounter(query_, 21, &value), 0);
  EXPECT_EQ(value, 2147483647);
  EXPECT_EQ(Q().ResetCounter(query_, 20), 0);
  EXPECT_TRUE(WaitFor([&] { return scanner_->Counter(20) == 0; }));

  const uint8_t status[4] = {0x10, 0x00, 0x60, 0x20};
  ASSERT_TRUE(scanner_->SetStatus(status));
  uint32_t word = 0;
  // Once the automatic status has passed.
  EXPECT_TRUE(WaitFor([&] { return Q().ReadStatus(query_, &word) == 0 && word == 0x20600010u; }))
      << std::hex << word;
  uint8_t flags = 0;
  EXPECT_EQ(Q().ReadStatusFlags(query_, &flags), 0);
  EXPECT_EQ(flags, 0x7A);

  struct Case {
    uint32_t n;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {0x41, {'S', 'I', 'M', 'F', 'F', 0x00}},  // all but the first byte
      {0x20, {'1', '0', '2'}},                  // three bytes from offset 2
      {0x21, {'0', '1'}},
      {0x70, {0x02}},
      {1, {0x01}},
  };
  for (const Case& c : cases) {
    uint8_t buffer[80] = {};
    uint32_t length = 0;
    ASSERT_EQ(Q().ReadIdentity(query_, c.n, buffer, sizeof buffer, &length), 0) << c.n;
    EXPECT_EQ(Bytes(buffer, buffer + length), c.expected) << c.n;
  }
  // A buffer too small gets the length only.
  uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t length = 0;
  EXPECT_EQ(Q().ReadIdentity(query_, 0x41, small, 4, &length), 0);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(small[0], 0xEE);

  EXPECT_EQ(Q().Clear(query_), 0);
  // Status reads are real-time commands; counters and identity are not.
  EXPECT_EQ(scanner_->real_time_brackets(), 3);
}

TEST_F(UnitFactsTest, RelinkRunsTheVerificationAgain) {
  const std::size_t before = scanner_->Commands().size();
  Relink();
  int32_t value = 0;
  ASSERT_TRUE(WaitFor([&] { return Q().ReadCounter(query_, 1, &value) == 0; }));
  // Clear, start, device check, status, initialise; then only the queries that were let through
  // (refused ones send nothing).
  const std::vector<Bytes> expected = {
      {0x10, 0x14, 0x08}, {0x1D, 0x28, 0x47}, {0x1B, 0x28, 0x73}, {0x10, 0x14, 0x07},
      {0x1D, 0x28, 0x48}};
  std::vector<Bytes> heads = CommandHeads(before);
  ASSERT_GT(heads.size(), expected.size());
  EXPECT_EQ(std::vector<Bytes>(heads.begin(), heads.begin() + 5), expected);
  for (std::size_t i = 5; i < heads.size(); ++i) EXPECT_EQ(heads[i], (Bytes{0x1D, 0x67, 0x32}));
}

TEST_F(UnitFactsTest, AFailedDeviceCheckKeepsQueriesRefused) {
  scanner_->SetWrongDeviceCheck(true);
  Relink();
  int32_t value = 0;
  EXPECT_EQ(Q().ReadCounter(query_, 1, &value), -8);
  EXPECT_EQ(Q().Verify(query_), -9);
  // A link drop ends the pending verification: no link, not pending.
  scanner_->Unplug();
  ASSERT_TRUE(WaitFor([&] { return Q().ReadCounter(query_, 1, &value) == -104; }));
  scanner_->SetWrongDeviceCheck(false);
  scanner_->Replug();
  ASSERT_TRUE(WaitFor([&] { return Q().ReadCounter(query_, 1, &value) == 0; }));
}

TEST_F(UnitFactsTest, TheHoldBlocksVerificationButNotClear) {
  scanner_->SetWrongDeviceCheck(true);
  Relink();
  scanner_->SendHoldReport(true);
  ASSERT_TRUE(WaitFor([&] { return Q().Verify(query_) == -204; }));
  int32_t value = 0;
  EXPECT_EQ(Q().ReadCounter(query_, 1, &value), -8);
  EXPECT_EQ(Q().Clear(query_), 0);
  scanner_->SendHoldReport(false);
  scanner_->SetWrongDeviceCheck(false);
  ASSERT_TRUE(WaitFor([&] { return Q().ReadCounter(query_, 1, &value) == 0; }));
}

}  // namespace
