// RcpUpdate speaks to the scanner's boot loader over a link of its own, so it is refused while
// the device is enabled (the device worker owns the scanner then): 106, with nothing started and
// the enabled device left as it was. Disabled, the same call starts the update.
#include "platform/com/testing/run_with_root.h"

#include <gtest/gtest.h>

#include "FakeControlObject.h"
#include "KVXSO/DAZIDUZ.h"
#include "KVXSO/OposDeviceConfig.h"
#include "KVXSO/ProxyScannerLink.h"
#include "OposCommon/OposConstants.h"
#include "SRecordText.h"
#include "ScannerProxy/Marshal.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"
#include "sim/serialscanner.h"

namespace KVXSO::testing {
namespace {

namespace pc = platform::com;
namespace win = platform::win;

class RcpUpdateWhileEnabledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvxso::ResetMarshalCacheForTesting();
    ASSERT_EQ(pc::testing::RunWithRoot(root_.path(), {KJ_REGSVR, KJ_TARN_SERVER}), 0);
    ASSERT_EQ(pc::testing::RunWithRoot(root_.path(), {KJ_REGSVR, KVXSO_SERVER}), 0);
    sim_.SetLine(19200);
    sim_.SetVersion(5, 2, 1);
    sim_.SetModel("DS3100i");
    sim_.SetStatus(0x80, 0, 0, 0, 5000);
    auto key = win::RegKey::Open(win::Hive::kLocalMachine, DeviceKeyPath("MICR", "DERODE"),
                                 win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(key.value.SetString("PCCommPort", sim_.device_path()), win::ERROR_SUCCESS);
    ASSERT_EQ(key.value.SetString("PCCommStr", "19200,N,8,1"), win::ERROR_SUCCESS);
    ASSERT_EQ(key.value.SetDword("ReadTimeOut", 1000), win::ERROR_SUCCESS);
    control_ = pc::ComObject<FakeControl<>>::Create();
  }
  void TearDown() override { kvxso::ResetMarshalCacheForTesting(); }

  static std::int32_t Rc(pc::IDispatch* so, const char* name, std::vector<pc::Variant> args = {}) {
    pc::Variant result;
    EXPECT_EQ(pc::InvokeByName(so, name, pc::DISPATCH_METHOD, std::move(args), &result), pc::S_OK)
        << name;
    std::int32_t rc = -1;
    EXPECT_EQ(result.ToI4(&rc), pc::S_OK) << name;
    return rc;
  }

  win::ScopedTempDataRoot root_;
  sim::serialscanner::SerialScanner sim_;
  pc::ComPtr<pc::ComObject<FakeControl<>>> control_;
};

TEST_F(RcpUpdateWhileEnabledTest, IsRefusedWith106AndStartsNothing) {
  auto so = pc::ComObject<CDAZIDUZDevice>::Create(MakeProxyScannerLink());
  ASSERT_EQ(Rc(so.get(), "OpenService",
               {pc::Variant::Utf8("MICR"), pc::Variant::Utf8("DERODE"),
                pc::Variant::Dispatch(pc::ComPtr<pc::IDispatch>(control_.get()))}),
            opos::OPOS_SUCCESS);
  ASSERT_TRUE(so->ClaimDevice(1000).ok());
  so->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  ASSERT_TRUE(so->DeviceEnabled());
  const std::string firmware = Record('0', "0000", Hex("Tarn5")) +
                               Record('3', "00000100", "11223344") + Record('7', "00000000", "");

  EXPECT_EQ(Rc(so.get(), "RcpUpdate", {pc::Variant::Utf8(firmware)}), opos::OPOS_E_ILLEGAL);
  EXPECT_EQ(so->ResultCode(), opos::OPOS_E_ILLEGAL);
  EXPECT_FALSE(so->FirmwareUpdateRunning());
  EXPECT_EQ(*so->GetPropertyNumber(19035), 0);  // RcpUpdateStatus: nothing started
  EXPECT_TRUE(so->DeviceEnabled());

  // Disabled, the same call starts the update (then stopped).
  so->SetPropertyNumber(opos::PIDX_DeviceEnabled, 0);
  ASSERT_FALSE(so->DeviceEnabled());
  EXPECT_EQ(Rc(so.get(), "RcpUpdate", {pc::Variant::Utf8(firmware)}), opos::OPOS_SUCCESS);
  EXPECT_EQ(Rc(so.get(), "RcpUpdateAbort"), opos::OPOS_SUCCESS);
  EXPECT_FALSE(so->FirmwareUpdateRunning());
}

}  // namespace
}  // namespace KVXSO::testing
