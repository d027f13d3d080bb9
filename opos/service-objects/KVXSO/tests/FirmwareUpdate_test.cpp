// RcpUpdate end to end: the service object over the driver proxy and the real older-family
// driver, talking to the simulated scanner's boot loader on a pseudo-terminal. The test plays the
// operator, who switches the scanner off and on when RcpUpdateStatus asks for it; the scanner's
// power lines (which a pseudo-terminal does not carry) are read from the simulator.
#include "platform/com/testing/run_with_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "FakeControlObject.h"
#include "KVXSO/DAZIDUZ.h"
#include "KVXSO/OposDeviceConfig.h"
#include "KVXSO/ProxyScannerLink.h"
#include "KVXSO/SRecords.h"
#include "SRecordText.h"
#include "OposCommon/OposConstants.h"
#include "ScannerProxy/Marshal.h"
#include "platform/win/known_folders.h"
#include "platform/win/message_queue.h"
#include "platform/win/registry.h"
#include "platform/win/testing/wait_for.h"
#include "sim/serialscanner.h"

namespace KVXSO::testing {
namespace {

namespace pc = platform::com;
namespace win = platform::win;
using win::testing::PumpFor;
using win::testing::WaitFor;
using sim::serialscanner::SerialScanner;

// The proxy's link, with the power lines read from the simulator. A real boot loader answers
// within a character time, well inside the driver's read time-out (100 ms once an open-ended read
// has run); the simulated one is a thread of this machine, which may be busy. So before each
// read the link waits until the loader has taken every byte sent: its answer is then on the
// line, and the update's reads and their time-outs run as against a real loader. (A loader that
// stays silent has taken the bytes too: the read then times out as it should.)
class PowerLinesLink : public ScannerLink {
 public:
  PowerLinesLink(std::unique_ptr<ScannerLink> inner, SerialScanner* sim)
      : inner_(std::move(inner)), sim_(sim) {}
  bool InServiceMode() const override { return inner_->InServiceMode(); }
  void SetRetries(std::int32_t a, std::int32_t b, std::int32_t c) override { inner_->SetRetries(a, b, c); }
  kj::base::Status Connect(const OposDeviceConfig& c) override { return inner_->Connect(c); }
  // The update's last bytes ("x", or "n" after a lost block) are taken before the line closes,
  // so that the scanner has heard them once the update has ended.
  void Disconnect() override {
    sim_->WaitLoaderTaken(sent_);
    inner_->Disconnect();
  }
  void ResetConnection() override { inner_->ResetConnection(); }
  bool CanDo(std::int32_t c) override { return inner_->CanDo(c); }
  std::int32_t LastError() override { return inner_->LastError(); }
  kj::base::Status ConnectForDownload(const std::string& port, const std::string& settings,
                                      std::int32_t timeout, std::int32_t buffer) override {
    return inner_->ConnectForDownload(port, settings, timeout, buffer);
  }
  bool IsScannerOn() override { return sim_->powered(); }
  kj::base::Status SendBytes(const std::string& bytes) override {
    kj::base::Status s = inner_->SendBytes(bytes);
    if (s.ok()) sent_ += bytes.size();
    return s;
  }
  kj::base::StatusOr<std::string> ReadReply() override {
    sim_->WaitLoaderTaken(sent_);
    return inner_->ReadReply();
  }
  kj::base::StatusOr<std::string> ReadBytes(std::uint32_t n) override {
    sim_->WaitLoaderTaken(sent_);
    return inner_->ReadBytes(n);
  }

 private:
  std::unique_ptr<ScannerLink> inner_;
  SerialScanner* sim_;
  std::atomic<std::uint64_t> sent_{0};  // bytes sent to the loader, over every update
};


// Firmware with the header text given: records out of address order, one of them over the 64 KiB
// boundary at 0xFFF8.
std::string Firmware(const char* header) {
  return Record('0', "0000", Hex(header)) + Record('3', "00000100", "11223344") +
         Record('3', "0000FFF8", "000102030405060708090A0B0C0D0E0F") +
         Record('3', "00000000", "A0A1A2A3") + Record('7', "00000000", "");
}

class FirmwareUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvxso::ResetMarshalCacheForTesting();
    ASSERT_EQ(pc::testing::RunWithRoot(root_.path(), {KJ_REGSVR, KJ_TARN_SERVER}), 0);
    ASSERT_TRUE(WriteDeviceKey("1.6.0.1", "/opt/kvx/libKVXSO.so").ok());
    auto key = win::RegKey::Open(win::Hive::kLocalMachine, DeviceKeyPath("MICR", "DERODE"),
                                 win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(key.value.SetString("PCCommPort", sim_.device_path()), win::ERROR_SUCCESS);
    ASSERT_EQ(key.value.SetDword("ReadTimeOut", 1000), win::ERROR_SUCCESS);
    ASSERT_EQ(key.value.SetDword("PowerCycleTimeOut", 5000), win::ERROR_SUCCESS);
    ASSERT_EQ(key.value.SetDword("BootLoaderTimeOut", 2500), win::ERROR_SUCCESS);
    sim_.SetLine(19200);
    control_ = pc::ComObject<FakeControl<>>::Create();
    so_ = pc::ComObject<CDAZIDUZDevice>::Create(
        std::make_unique<PowerLinesLink>(MakeProxyScannerLink(), &sim_));
    pc::Variant rc;
    ASSERT_EQ(pc::InvokeByName(so_.get(), "OpenService", pc::DISPATCH_METHOD,
                               {pc::Variant::Utf8("MICR"), pc::Variant::Utf8("DERODE"),
                                pc::Variant::Dispatch(pc::ComPtr<pc::IDispatch>(control_.get()))},
                               &rc),
              pc::S_OK);
  }
  void TearDown() override {
    so_ = nullptr;
    kvxso::ResetMarshalCacheForTesting();
  }
  std::int32_t Update(const std::string& firmware) {
    pc::Variant rc;
    EXPECT_EQ(pc::InvokeByName(so_.get(), "RcpUpdate", pc::DISPATCH_METHOD,
                               {pc::Variant::Utf8(firmware)}, &rc),
              pc::S_OK);
    std::int32_t value = -1;
    EXPECT_EQ(rc.ToI4(&value), pc::S_OK);
    return value;
  }
  std::int32_t Status() { return *so_->GetPropertyNumber(19035); }
  // Works the power switch as the status asks until the update ends; the statuses seen on the
  // way. The update's last status event has been delivered once the update has ended.
  std::set<std::int32_t> Operate() {
    std::set<std::int32_t> seen;
    EXPECT_TRUE(PumpFor([&] {
      if (!so_->FirmwareUpdateRunning()) return true;
      const std::int32_t s = Status();
      seen.insert(s);
      if (s == -2 && sim_.powered()) sim_.SwitchOff();
      if (s == -3 && !sim_.powered()) sim_.SwitchOn(true);
      return false;
    })) << "the update never ended";
    return seen;
  }

  win::ScopedTempDataRoot root_;
  SerialScanner sim_;
  pc::ComPtr<pc::ComObject<FakeControl<>>> control_;
  pc::ComPtr<pc::ComObject<CDAZIDUZDevice>> so_;
};

// The image goes in two blocks (the record over 0xFFF8 is split and ends the first), each
// record echoed; the flash holds every byte at its address; the status asks for the power cycle
// and ends at 0. A second update on the same object then runs as well.
TEST_F(FirmwareUpdateTest, LoadsTheSplitImageAgainstTheBootLoader) {
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Update(Firmware("Tarn5 version 5.3.0")), opos::OPOS_SUCCESS) << run;
    if (run == 0) {
      EXPECT_EQ(Update(Firmware("Tarn5")), opos::OPOS_E_BUSY);
    }
    const std::set<std::int32_t> seen = Operate();
    EXPECT_EQ(Status(), 0) << run;
    // The operator was asked to switch the scanner off and on.
    EXPECT_TRUE(seen.count(-2) != 0 && seen.count(-3) != 0) << run;
    const std::map<std::uint32_t, std::uint8_t> flash = sim_.flash();
    EXPECT_EQ(flash.size(), 24u);
    EXPECT_EQ(flash.at(0x0000), 0xA0);
    EXPECT_EQ(flash.at(0x0103), 0x44);
    EXPECT_EQ(flash.at(0xFFFF), 0x07);
    EXPECT_EQ(flash.at(0x10000), 0x08);
    EXPECT_EQ(flash.at(0x10007), 0x0F);
    EXPECT_FALSE(sim_.in_loader());  // "x" started the new firmware
  }
  EXPECT_TRUE(PumpFor([&] {
    const std::vector<std::string> t = control_->texts();
    return std::find(t.begin(), t.end(), "SOStatusUpdate(4)") != t.end();
  }));
  for (const Call& c : control_->calls()) EXPECT_EQ(c.thread, std::this_thread::get_id());
}

// Each way the download can go wrong ends the update cleanly with its status, and the next one
// on the same object starts.
TEST_F(FirmwareUpdateTest, EveryLoaderFaultFailsCleanly) {
  using F = SerialScanner::LoaderFault;
  struct Case {
    const char* name;
    F fault;
    int lose;
    std::string firmware;
    std::int32_t status;
  };
  const std::string good = Firmware("Tarn5");
  std::string bad_line = good;
  bad_line[bad_line.find("S3") + 6] = 'G';
  const Case cases[] = {
      {"lost", F::kNone, 1, good, -5},
      {"bad echo", F::kBadEcho, 0, good, -6},
      {"flash BAD", F::kFlashBad, 0, good, -6},
      {"no block reply", F::kNoBlockReply, 0, good, -6},
      {"silent loader", F::kSilent, 0, good, -6},
      {"bad S-record", F::kNone, 0, bad_line, -6},
      {"another model", F::kNone, 0, Firmware("Tarn7"), -7},
  };
  for (const Case& c : cases) {
    sim_.SwitchOn(false);
    sim_.InjectLoaderFault(c.fault);
    sim_.LoseBlocks(c.lose);
    ASSERT_EQ(Update(c.firmware), opos::OPOS_SUCCESS) << c.name;
    Operate();
    EXPECT_EQ(Status(), c.status) << c.name;
    EXPECT_TRUE(sim_.flash().empty()) << c.name;
  }
}

// RcpUpdateAbort ends a running update at once, even while it waits for the operator.
TEST_F(FirmwareUpdateTest, AbortEndsTheWaitForThePowerCycle) {
  ASSERT_EQ(Update(Firmware("Tarn5")), opos::OPOS_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return Status() == -2; }));
  pc::Variant rc;
  ASSERT_EQ(pc::InvokeByName(so_.get(), "RcpUpdateAbort", pc::DISPATCH_METHOD, {}, &rc), pc::S_OK);
  EXPECT_FALSE(so_->FirmwareUpdateRunning());
  EXPECT_EQ(Status(), -6);
}

}  // namespace
}  // namespace KVXSO::testing
