// The service object over the driver proxy, the real older-family driver (registered and loaded
// by its class id) and the simulated serial scanner on a pseudo-terminal: what a control object
// sees from OpenService on.
#include "platform/com/testing/run_with_root.h"

#include <gtest/gtest.h>

#include "FakeControlObject.h"
#include "KVXSO/DAZIDUZ.h"
#include "KVXSO/OposDeviceConfig.h"
#include "KVXSO/ProxyScannerLink.h"
#include "OposCommon/OposConstants.h"
#include "ScannerProxy/KVXSOEvents.h"
#include "ScannerProxy/Marshal.h"
#include "platform/com/class_registry.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"
#include "platform/win/shared_library.h"
#include "sim/serialscanner.h"

namespace KVXSO::testing {
namespace {

namespace pc = platform::com;
namespace win = platform::win;

class DriverLinkTest : public ::testing::Test {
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
  std::int32_t Open(pc::IDispatch* so) {
    return Rc(so, "OpenService",
              {pc::Variant::Utf8("MICR"), pc::Variant::Utf8("DERODE"),
               pc::Variant::Dispatch(pc::ComPtr<pc::IDispatch>(control_.get()))});
  }

  win::ScopedTempDataRoot root_;
  sim::serialscanner::SerialScanner sim_;
  pc::ComPtr<pc::ComObject<FakeControl<>>> control_;
};

// The registered server's classes: the service object by the ProgID its device key names opens,
// claims and enables over the real driver; the sink class is there by its own ProgID.
TEST_F(DriverLinkTest, RegisteredServiceObjectEnablesOverTheRealDriver) {
  pc::Guid events{};
  ASSERT_EQ(pc::CLSIDFromProgID("KVXSO.KVXSOEvents", &events), pc::S_OK);
  EXPECT_EQ(events, kvxso::CLSID_KVXSOEvents);
  pc::ComPtr<kvxso::IKVXSOEvents> sink;
  ASSERT_EQ(pc::CreateInstanceByProgID("KVXSO.KVXSOEvents.1", kvxso::IID_IKVXSOEvents,
                                       sink.put_void()),
            pc::S_OK);
  EXPECT_EQ(sink->OnPingConnection(), pc::S_OK);

  auto key = win::RegKey::Open(win::Hive::kLocalMachine, DeviceKeyPath("MICR", "DERODE"));
  ASSERT_TRUE(key.ok());
  const auto prog_id = key.value.GetString("");
  ASSERT_TRUE(prog_id.ok());
  pc::ComPtr<pc::IDispatch> so;
  ASSERT_EQ(pc::CreateInstanceByProgID(prog_id.value, pc::IID_IDispatch, so.put_void()), pc::S_OK);
  ASSERT_EQ(Open(so.get()), opos::OPOS_SUCCESS);
  ASSERT_EQ(Rc(so.get(), "ClaimDevice", {pc::Variant::I4(1000)}), opos::OPOS_SUCCESS);
  pc::Variant ignored;
  ASSERT_EQ(pc::InvokeByName(so.get(), "SetPropertyNumber", pc::DISPATCH_METHOD,
                             {pc::Variant::I4(opos::PIDX_DeviceEnabled), pc::Variant::I4(1)},
                             &ignored),
            pc::S_OK);
  EXPECT_EQ(Rc(so.get(), "GetPropertyNumber", {pc::Variant::I4(opos::PIDX_DeviceEnabled)}), -1);
  EXPECT_FALSE(sim_.frames().empty());  // the driver talked to the scanner
  EXPECT_EQ(Rc(so.get(), "CloseService"), opos::OPOS_SUCCESS);

  // Unregistering takes both classes away.
  auto lib = win::SharedLibrary::Load(KVXSO_SERVER);
  ASSERT_TRUE(lib.ok());
  auto unregister = lib.value()->Function<pc::DllRegisterServerFn>("DllUnregisterServer");
  ASSERT_TRUE(unregister.ok());
  ASSERT_EQ((*unregister)(), pc::S_OK);
  EXPECT_NE(pc::CLSIDFromProgID("KVXSO.KVXSOEvents", &events), pc::S_OK);
}

}  // namespace
}  // namespace KVXSO::testing
