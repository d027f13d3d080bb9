// WireDeskPort over LinkGate and the simulated scanner, loaded through PartHub as the device
// core loads it: exclusive lock, transactions with reply classes, listeners, link changes.
#include "wiredesk/wiredesk.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/ff_driver.h"
#include "platform/win/clock.h"
#include "platform/win/testing/wait_for.h"
#include "sim/ffusb/port_store.h"
#include "sim/ffusb/sim_scanner.h"
#include "sim/ffusb/test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::win::testing::WaitFor;
using sim::ffusb::FixedPortStore;
// A reply the simulated scanner gives is waited for up to the hang guard.
const uint32_t kGuardMs =
    static_cast<uint32_t>(std::chrono::milliseconds(platform::win::testing::kHangGuard).count());
using sim::ffusb::SimScanner;
using sim::ffusb::UniqueDevicePath;
using sim::ffusb::UniqueName;
namespace drv = platform::devices::ffdriver;

struct DataRecorder {
  PortDataListener base;
  std::mutex mu;
  std::vector<std::pair<uint32_t, Bytes>> seen;
  DataRecorder() {
    static const PortDataListenerOperations ops = {
        [](PortDataListener* self, uint32_t cls, const uint8_t* data, uint32_t length) {
          auto* r = reinterpret_cast<DataRecorder*>(self);
          std::lock_guard lock(r->mu);
          r->seen.push_back({cls, Bytes(data, data + length)});
        }};
    base.operations = &ops;
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return seen.size();
  }
};

struct StateRecorder {
  PortStateListener base;
  std::mutex mu;
  std::vector<int32_t> states;
  StateRecorder() {
    static const PortStateListenerOperations ops = {[](PortStateListener* self, int32_t state) {
      auto* r = reinterpret_cast<StateRecorder*>(self);
      std::lock_guard lock(r->mu);
      r->states.push_back(state);
    }};
    base.operations = &ops;
  }
  int32_t last() {
    std::lock_guard lock(mu);
    return states.empty() ? -2 : states.back();
  }
};

class WireDeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner_ = SimScanner::Create(UniqueDevicePath());
    drv::SetProcessDriver(scanner_);
    ModuleLocation where{"WireDesk.dll", KJ_DRIVER_DIR};
    module_ = MV_LoadModule(&where);
    ASSERT_NE(module_, 0u);
    port_ = NewPort();
    ASSERT_EQ(Op().Open(port_, store_.as<HiveAccessStore>()), 0);
  }
  void TearDown() override {
    for (WireDeskPort* p : extra_)
      MV_DeleteInstance(module_, reinterpret_cast<ModuleInstance*>(p), 0);
    if (port_ != nullptr) MV_DeleteInstance(module_, reinterpret_cast<ModuleInstance*>(port_), 0);
    if (module_ != 0) MV_FreeModule(module_);
    drv::SetProcessDriver(nullptr);
  }
  WireDeskPort* NewPort() { return reinterpret_cast<WireDeskPort*>(MV_CreateInstance(module_, 0)); }
  const WireDeskPortOperations& Op() { return *port_->operations; }

  int32_t Transact(const Bytes& command, ReplySpec* reply, int32_t real_time = 0) {
    TransactRequest request{command.data(), static_cast<uint32_t>(command.size()), real_time,
                            kGuardMs, reply};
    return Op().Transact(port_, &request);
  }

  std::string port_name_ = UniqueName("QK");
  FixedPortStore store_{port_name_};
  std::shared_ptr<SimScanner> scanner_;
  ModuleHandle module_ = 0;
  WireDeskPort* port_ = nullptr;
  std::vector<WireDeskPort*> extra_;
};

TEST_F(WireDeskTest, LockTransactUnlock) {
  ASSERT_EQ(Op().Lock(port_), 0);
  EXPECT_EQ(Op().Lock(port_), -1);  // locked already
  scanner_->SetCounter(20, 123);

  // A "_" reply, filtered: the automatic status block that comes first is passed over (and,
  // delivered in order before the reply, cannot reach the next transaction).
  uint8_t changed[4] = {0x1C, 0x00, 0x00, 0x0F};
  ASSERT_TRUE(scanner_->SetStatus(changed));
  uint8_t buffer[12] = {};
  ReplySpec reply{buffer, 12, 0, 0x20008, 12, kGuardMs};
  EXPECT_EQ(Transact({0x1D, 0x67, 0x32, 0x00, 0x14, 0x00}, &reply), 0);
  EXPECT_EQ(reply.received, 5u);
  EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{'_', '1', '2', '3', 0x00}));

  // Exact length: bytes of any packet are collected until four have come (two packets here,
  // sent while the transaction waits).
  scanner_->SetSilent(true);
  const std::size_t sent = scanner_->Commands().size();
  std::thread device([&] {
    // The command arrives after the transaction armed its catcher.
    EXPECT_TRUE(WaitFor([&] { return scanner_->Commands().size() > sent; }));
    scanner_->Inject({0x00, 0x00});
    // The device's pace between its two packets; packets that come together are collected
    // the same way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    scanner_->Inject({0x14, 0x00, 0x00, 0x0F});
  });
  uint8_t four[8] = {};
  ReplySpec exact{four, 8, 0, 0x10001, 4, kGuardMs};
  EXPECT_EQ(Transact({0x10, 0x14, 0x07, 0x01}, &exact, 1), 0);
  device.join();
  scanner_->SetSilent(false);
  EXPECT_EQ(exact.received, 4u);
  EXPECT_EQ(Bytes(four, four + 4), (Bytes{0x00, 0x00, 0x14, 0x00}));
  EXPECT_EQ(scanner_->real_time_brackets(), 1);

  EXPECT_EQ(Op().IoControl(port_), 0);
  EXPECT_EQ(scanner_->ControlCodes().back(), drv::kIoctlDevice);
  EXPECT_EQ(Op().Unlock(port_), 0);
  EXPECT_EQ(Op().Unlock(port_), -1);
  EXPECT_EQ(Transact({0x1D, 0x49, 0x41}, nullptr), -1);
  // The lock was given back: it can be had again.
  EXPECT_EQ(Op().Lock(port_), 0);
}

TEST_F(WireDeskTest, AReplyThatNeverComesTimesOut) {
  ASSERT_EQ(Op().Lock(port_), 0);
  scanner_->SetSilent(true);
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride use(clock);
  const auto before = clock.Now();
  uint8_t buffer[4];
  ReplySpec reply{buffer, 4, 0, 0x20020, 3, 2500};
  EXPECT_EQ(Transact({0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}, &reply, 1),
            -103);
  EXPECT_GE(clock.Now() - before, std::chrono::milliseconds(2500));
  // The catcher was disarmed: a later transaction can wait again.
  scanner_->SetSilent(false);
}

TEST_F(WireDeskTest, TheExclusiveLockIsOnePerPortName) {
  WireDeskPort* second = NewPort();
  extra_.push_back(second);
  ASSERT_EQ(second->operations->Open(second, store_.as<HiveAccessStore>()), 0);
  ASSERT_EQ(Op().Lock(port_), 0);
  {
    // Refused at once, not after the 5 s wait for the link: on the simulated clock, no pause of
    // that wait passed.
    platform::win::SimulatedClock clock;
    platform::win::ScopedClockOverride use(clock);
    const auto start = clock.Now();
    EXPECT_EQ(second->operations->Lock(second), -5);
    EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(0));
  }

  // Another process: its own view of the same device and port name is refused at once.
  std::string command = std::string(KJ_CONTENDER) + " '" + KJ_DRIVER_DIR + "' '" + port_name_ +
                        "' '" + scanner_->path() + "'";
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof line, child), nullptr);
  EXPECT_STREQ(line, "-5\n");
  EXPECT_EQ(WEXITSTATUS(::pclose(child)), 5);

  EXPECT_EQ(Op().Unlock(port_), 0);
  EXPECT_EQ(second->operations->Lock(second), 0);
  second->operations->Close(second);  // gives the lock back
  EXPECT_EQ(Op().Lock(port_), 0);
}

TEST_F(WireDeskTest, LockFailures) {
  scanner_->Unplug();
  EXPECT_EQ(Op().Lock(port_), -4);
  scanner_->Replug();
  scanner_->SetDriverVersion(0x200);
  EXPECT_EQ(Op().Lock(port_), -105);
  scanner_->SetDriverVersion(0x300);
  // The port opens but its link never reads: after 5 s (simulated) the lock is refused and the
  // port and the exclusive lock are given back.
  scanner_->SetLinkUnreadable(true);
  {
    platform::win::SimulatedClock clock;
    platform::win::ScopedClockOverride use(clock);
    EXPECT_EQ(Op().Lock(port_), -104);
  }
  EXPECT_TRUE(WaitFor([&] { return scanner_->open_pipes() == 0; }));
  scanner_->SetLinkUnreadable(false);
  EXPECT_EQ(Op().Lock(port_), 0);

  // Open's own refusals.
  WireDeskPort* other = NewPort();
  extra_.push_back(other);
  EXPECT_EQ(other->operations->Open(other, nullptr), -1);
  FixedPortStore failing("x");
  failing.FailWith(-3);
  EXPECT_EQ(other->operations->Open(other, failing.as<HiveAccessStore>()), -1);
  EXPECT_EQ(other->operations->Lock(other), -1);
  EXPECT_EQ(Op().Open(port_, store_.as<HiveAccessStore>()), -1);  // open already
}

TEST_F(WireDeskTest, ListenersByClass) {
  DataRecorder data;
  int32_t id = 0, again = 0;
  ASSERT_EQ(Op().AddDataListener(port_, 0x20, &data.base, &id), 0);
  ASSERT_EQ(Op().AddDataListener(port_, 0x08, &data.base, &again), 0);
  EXPECT_EQ(id, again);
  ASSERT_EQ(Op().RemoveDataListener(port_, 0x20, id), 0);
  ASSERT_EQ(Op().Lock(port_), 0);
  scanner_->Inject({'7', '0', 0x00});
  scanner_->Inject({'_', '5', 0x00});
  scanner_->Inject({'9', 0x00});
  // A later packet of the kept kind comes through after them: the two before it that did not
  // come were not passed on, late or not.
  scanner_->Inject({'_', '7', 0x00});
  ASSERT_TRUE(WaitFor([&] { return data.count() >= 2; }));
  {
    std::lock_guard lock(data.mu);
    ASSERT_EQ(data.seen.size(), 2u);
    EXPECT_EQ(data.seen[0].first, 0x08u);
    EXPECT_EQ(data.seen[0].second, (Bytes{'_', '5', 0x00}));
    EXPECT_EQ(data.seen[1].second, (Bytes{'_', '7', 0x00}));
  }
  ASSERT_EQ(Op().RemoveDataListener(port_, 0x08, id), 0);
  scanner_->Inject({'_', '6', 0x00});
  // Nothing marks a packet that is not passed on once no listener is left: on a loaded machine
  // this look can only miss a late one, never fail a sound port.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(data.count(), 2u);

  // A state listener added after the link came up hears the state at once.
  StateRecorder state;
  int32_t sid = 0;
  ASSERT_TRUE(WaitFor([&] {
    StateRecorder probe;
    int32_t pid = 0;
    Op().AddStateListener(port_, &probe.base, &pid);
    Op().RemoveStateListener(port_, pid);
    return probe.last() == 0x10000;
  }));
  ASSERT_EQ(Op().AddStateListener(port_, &state.base, &sid), 0);
  EXPECT_EQ(state.last(), 0x10000);
  EXPECT_EQ(Op().RemoveStateListener(port_, sid), 0);
}

TEST_F(WireDeskTest, RemovalEndsAWaitingTransactionAtOnce) {
  ASSERT_EQ(Op().Lock(port_), 0);
  scanner_->SetSilent(true);
  const std::size_t sent = scanner_->Commands().size();
  std::thread unplug([&] {
    // The command arrives after the transaction armed its catcher: it waits for the reply now.
    EXPECT_TRUE(WaitFor([&] { return scanner_->Commands().size() > sent; }));
    scanner_->Unplug();
  });
  uint8_t buffer[12];
  // The transaction's own time-out is twice the hang guard: ending before the guard, it was
  // ended by the removal.
  ReplySpec reply{buffer, 12, 0, 0x20008, 12, 2 * kGuardMs};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Transact({0x1D, 0x67, 0x32, 0x00, 0x01, 0x00}, &reply), -104);
  EXPECT_LT(std::chrono::steady_clock::now() - start, platform::win::testing::kHangGuard);
  unplug.join();
}

TEST_F(WireDeskTest, UnplugAndReplug) {
  StateRecorder state;
  int32_t sid = 0;
  ASSERT_EQ(Op().AddStateListener(port_, &state.base, &sid), 0);
  ASSERT_EQ(Op().Lock(port_), 0);
  scanner_->Unplug();
  ASSERT_TRUE(WaitFor([&] { return state.last() == 0; }));
  uint8_t buffer[12];
  ReplySpec reply{buffer, 12, 0, 0x20008, 12, 500};
  EXPECT_EQ(Transact({0x1D, 0x67, 0x32, 0x00, 0x01, 0x00}, &reply), -104);
  EXPECT_EQ(Op().IoControl(port_), -104);
  scanner_->Replug();
  ASSERT_TRUE(WaitFor([&] { return state.last() == 0x10000; }));
  reply.received = 0;
  reply.timeoutMs = kGuardMs;
  EXPECT_EQ(Transact({0x1D, 0x67, 0x32, 0x00, 0x01, 0x00}, &reply), 0);
  EXPECT_EQ(Bytes(buffer, buffer + reply.received), (Bytes{'_', '0', 0x00}));
  EXPECT_EQ(Op().Unlock(port_), 0);
}

}  // namespace
