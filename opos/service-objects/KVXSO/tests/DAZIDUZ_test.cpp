// The service object through its dispatch interface, as the control object drives it: a
// recording control object, a scanner link of the test's own, the device key in a registry of
// the test's own.
#include "KVXSO/DAZIDUZ.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FakeControlObject.h"
#include "KVXSO/OposDeviceConfig.h"
#include "OposCommon/OposConstants.h"
#include "platform/com/class_factory.h"
#include "platform/win/known_folders.h"
#include "platform/win/message_queue.h"
#include "platform/win/registry.h"

namespace KVXSO::testing {
namespace {

namespace pc = platform::com;
namespace win = platform::win;

// Connects at once and remembers what it was asked.
class RecordingLink : public ScannerLink {
 public:
  struct Seen {
    std::string port, settings;
    int connects = 0, disconnects = 0;
    std::int32_t retries = -1;
  };
  explicit RecordingLink(Seen* seen) : seen_(seen) {}
  bool InServiceMode() const override { return false; }
  void SetRetries(std::int32_t retries, std::int32_t, std::int32_t) override {
    seen_->retries = retries;
  }
  kj::base::Status Connect(const OposDeviceConfig& c) override {
    seen_->port = c.port_name;
    seen_->settings = c.comm_settings;
    ++seen_->connects;
    return {};
  }
  void Disconnect() override { ++seen_->disconnects; }
  void ResetConnection() override {}
  bool CanDo(std::int32_t capability) override { return capability == 3; }
  // A powered-up, idle scanner.
  std::int32_t LastError() override { return 0; }
  kj::base::StatusOr<StatusRecord> ReadStatus() override { return StatusRecord{0x80}; }
  kj::base::StatusOr<Identity> ReadIdentity() override { return Identity{"1.0", "S1", "M1"}; }
  bool DeviceConnected() override { return true; }

 private:
  Seen* seen_;
};

class DaziduzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteDeviceKey("1.6.0.1", "/opt/kvx/libKVXSO.so").ok());
    so_ = pc::ComObject<CDAZIDUZDevice>::Create(std::make_unique<RecordingLink>(&seen_));
    control_ = pc::ComObject<FakeControl<>>::Create();
  }
  pc::Variant Call(const char* name, std::vector<pc::Variant> args, pc::HRESULT want = pc::S_OK) {
    pc::Variant result;
    EXPECT_EQ(pc::InvokeByName(so_.get(), name, pc::DISPATCH_METHOD, std::move(args), &result),
              want)
        << name;
    return result;
  }
  std::int32_t Rc(const char* name, std::vector<pc::Variant> args = {}) {
    std::int32_t rc = -1;
    EXPECT_EQ(Call(name, std::move(args)).ToI4(&rc), pc::S_OK) << name;
    return rc;
  }
  std::int32_t Open() {
    return Rc("OpenService", {pc::Variant::Utf8("MICR"), pc::Variant::Utf8("DERODE"),
                              pc::Variant::Dispatch(pc::ComPtr<pc::IDispatch>(control_.get()))});
  }
  // OpenService of another object with the same control object; its COM result.
  pc::HRESULT OpenOther(CDAZIDUZDevice* other) {
    pc::Variant result;
    return pc::InvokeByName(other, "OpenService", pc::DISPATCH_METHOD,
                            {pc::Variant::Utf8("MICR"), pc::Variant::Utf8("DERODE"),
                             pc::Variant::Dispatch(pc::ComPtr<pc::IDispatch>(control_.get()))},
                            &result);
  }
  std::int32_t Number(std::int32_t index) { return Rc("GetPropertyNumber", {pc::Variant::I4(index)}); }
  void SetNumber(std::int32_t index, std::int32_t value) {
    Call("SetPropertyNumber", {pc::Variant::I4(index), pc::Variant::I4(value)});
  }

  win::ScopedTempDataRoot root_;
  RecordingLink::Seen seen_;
  pc::ComPtr<pc::ComObject<CDAZIDUZDevice>> so_;
  pc::ComPtr<pc::ComObject<FakeControl<>>> control_;
};

TEST_F(DaziduzTest, OpenServiceBindsTheRecordingControlObject) {
  const std::uint32_t refs = RefCount(control_.get());
  ASSERT_EQ(Open(), opos::OPOS_SUCCESS);
  // Kept with a reference of its own while the service is open.
  EXPECT_EQ(RefCount(control_.get()), refs + 1);
  EXPECT_EQ(Call("GetPropertyString", {pc::Variant::I4(opos::PIDX_ServiceObjectDescription)})
                .bstr()
                .ToUtf8(),
            "OPOS MICR/Image Scanner Service Object, (C) KVX");
  EXPECT_EQ(Number(opos::PIDX_ServiceObjectVersion), 1006001);
  EXPECT_EQ(Number(opos::PIDX_State), opos::OPOS_S_IDLE);
  EXPECT_EQ(seen_.retries, 3);

  ASSERT_EQ(Rc("ClaimDevice", {pc::Variant::I4(1000)}), opos::OPOS_SUCCESS);
  SetNumber(opos::PIDX_DeviceEnabled, 1);
  EXPECT_EQ(Number(opos::PIDX_DeviceEnabled), -1);
  EXPECT_EQ(seen_.connects, 1);
  EXPECT_EQ(seen_.port, "COM1");
  EXPECT_EQ(seen_.settings, "57600,N,8,1");

  // Members of the device class.
  for (std::int32_t level : {2, 3}) {
    EXPECT_EQ(Rc("CheckHealth", {pc::Variant::I4(level)}), opos::OPOS_E_ILLEGAL);
    EXPECT_EQ(Number(opos::PIDX_ResultCode), opos::OPOS_E_ILLEGAL);
  }
  EXPECT_EQ(Rc("COFreezeEvents", {pc::Variant::Bool(true)}), opos::OPOS_SUCCESS);
  bool can = false;
  ASSERT_EQ(Call("CanDo", {pc::Variant::I4(3)}).ToBool(&can), pc::S_OK);
  EXPECT_TRUE(can);
  Rc("SetHandleWarningAsError", {pc::Variant::I4(10001), pc::Variant::Bool(true)});
  for (std::int32_t number : {10001, 10002}) {
    pc::VARIANT_BOOL value = pc::VARIANT_FALSE;
    EXPECT_EQ(Rc("GetHandleWarningAsError", {pc::Variant::I4(number), pc::Variant::ByRefBool(&value)}),
              0);
    EXPECT_EQ(value, number == 10001 ? pc::VARIANT_TRUE : pc::VARIANT_FALSE) << number;
  }
  std::int32_t zone[5] = {};
  Rc("SetVirtualEndorsementZone", {pc::Variant::I4(1), pc::Variant::I4(2), pc::Variant::I4(3),
                                   pc::Variant::I4(4), pc::Variant::I4(5)});
  Rc("GetVirtualEndorsementZone",
     {pc::Variant::ByRefI4(&zone[0]), pc::Variant::ByRefI4(&zone[1]), pc::Variant::ByRefI4(&zone[2]),
      pc::Variant::ByRefI4(&zone[3]), pc::Variant::ByRefI4(&zone[4])});
  EXPECT_EQ(zone[4], 5);
  // An index nobody answers: the device's E_INVALIDARG, with 111.
  std::int32_t value = 0;
  EXPECT_EQ(Call("GetPropertyNumber", {pc::Variant::I4(4242)}, pc::E_INVALIDARG).ToI4(&value), pc::S_OK);
  EXPECT_EQ(value, opos::OPOS_E_FAILURE);

  ASSERT_EQ(Rc("CloseService"), opos::OPOS_SUCCESS);
  EXPECT_EQ(seen_.disconnects, 1);
  EXPECT_EQ(RefCount(control_.get()), refs);
  EXPECT_EQ(Rc("Close"), opos::OPOS_E_CLOSED);
}

// An event whose window message was posted before CloseService runs after it: the control
// object, let go at the close, is not called.
TEST_F(DaziduzTest, ClosedServiceNeverCallsTheControlObject) {
  ASSERT_EQ(Open(), opos::OPOS_SUCCESS);
  ASSERT_EQ(Rc("ClaimDevice", {pc::Variant::I4(1000)}), opos::OPOS_SUCCESS);
  SetNumber(opos::PIDX_DeviceEnabled, 1);
  ASSERT_EQ(Number(opos::PIDX_DeviceEnabled), -1);
  std::thread worker([&] { so_->QueueEvent(kStatusUpdateEvent, 0, 0); });
  worker.join();
  // Nothing pumps this thread's queue until the close is over, so the event's message waits in
  // it: posted by the delivery thread's poll, or at the latest by its last pass as the close
  // disables the device, before the control object is let go.
  ASSERT_EQ(Rc("CloseService"), opos::OPOS_SUCCESS);
  EXPECT_GE(win::DoEvents(), 1u);  // the posted event ran
  EXPECT_TRUE(control_->calls().empty());
}

TEST_F(DaziduzTest, EnableFailsWithoutAReachableScanner) {
  auto unreachable = pc::ComObject<CDAZIDUZDevice>::Create();
  ASSERT_EQ(OpenOther(unreachable.get()), pc::S_OK);
  ASSERT_TRUE(unreachable->ClaimDevice(1000).ok());
  unreachable->SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
  EXPECT_EQ(unreachable->ResultCode(), opos::OPOS_E_FAILURE);
  EXPECT_FALSE(unreachable->DeviceEnabled());
}

// DefaultConnectionType 1 asks for the USB driver: without one the enable fails with 114/20039;
// with both the USB and the agent driver enumerated the USB driver wins.
TEST_F(DaziduzTest, UsbConnectionType) {
  auto key = win::RegKey::Open(win::Hive::kLocalMachine, DeviceKeyPath("MICR", "DERODE"),
                               win::KEY_ALL_ACCESS);
  ASSERT_TRUE(key.ok());
  ASSERT_EQ(key.value.SetDword("DefaultConnectionType", 1), win::ERROR_SUCCESS);
  ASSERT_EQ(Open(), opos::OPOS_SUCCESS);
  ASSERT_EQ(Rc("ClaimDevice", {pc::Variant::I4(1000)}), opos::OPOS_SUCCESS);
  SetNumber(opos::PIDX_DeviceEnabled, 1);
  EXPECT_EQ(Number(opos::PIDX_DeviceEnabled), 0);
  EXPECT_EQ(Number(opos::PIDX_ResultCode), opos::OPOS_E_EXTENDED);
  EXPECT_EQ(Number(opos::PIDX_ResultCodeExtended), 20039);
  EXPECT_EQ(seen_.connects, 0);

  for (const char* service : {"uszk7", "REVOZERAZAD"}) {
    auto e = win::RegKey::Create(win::Hive::kLocalMachine,
                                 std::string("system\\currentcontrolset\\services\\") + service +
                                     "\\enum");
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.value.SetDword("count", 1), win::ERROR_SUCCESS);
  }
  SetNumber(opos::PIDX_DeviceEnabled, 1);
  EXPECT_EQ(Number(opos::PIDX_DeviceEnabled), -1);
  EXPECT_EQ(seen_.port, "KVX0");
  EXPECT_EQ(seen_.settings, "115200,N,8,1");
}

// The application lets go of the object while it is claimed and enabled, its worker polling:
// the last release closes it first (the worker is stopped before anything of the object goes,
// the driver is let go) and gives the claim back, so the next object claims at once.
TEST_F(DaziduzTest, LastReleaseWhileEnabledClosesTheObjectFirst) {
  ASSERT_EQ(Open(), opos::OPOS_SUCCESS);
  ASSERT_EQ(Rc("ClaimDevice", {pc::Variant::I4(1000)}), opos::OPOS_SUCCESS);
  SetNumber(opos::PIDX_DeviceEnabled, 1);
  ASSERT_EQ(Number(opos::PIDX_DeviceEnabled), -1);
  RecordingLink::Seen next_seen;
  auto next = pc::ComObject<CDAZIDUZDevice>::Create(std::make_unique<RecordingLink>(&next_seen));
  ASSERT_EQ(OpenOther(next.get()), pc::S_OK);
  EXPECT_EQ(next->ClaimDevice(0).code(), opos::OPOS_E_TIMEOUT);  // still held by the first
  const int disconnects = seen_.disconnects;
  so_ = nullptr;
  EXPECT_EQ(seen_.disconnects, disconnects + 1);
  EXPECT_TRUE(next->ClaimDevice(0).ok());
  EXPECT_TRUE(next->CloseService().ok());
}

TEST(DaziduzClassObjectTest, VersionInterface) {
  pc::ComPtr<IDAZIDUZVersion> version;
  ASSERT_EQ(GetDaziduzClassObject(IID_IDAZIDUZVersion, version.put_void()), pc::S_OK);
  pc::Bstr text;
  ASSERT_EQ(version->GetFileVersion(&text), pc::S_OK);
  EXPECT_EQ(text.ToUtf8(), "1.6.0.1");
  ASSERT_EQ(version->GetOtherVersion(&text), pc::S_OK);
  EXPECT_EQ(text.ToUtf8(), "N/A");
  pc::ComPtr<pc::IClassFactory> factory = version.As<pc::IClassFactory>();
  ASSERT_TRUE(factory);
  pc::ComPtr<IDAZIDUZ_SCANWRAP> so;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDAZIDUZ_SCANWRAP, so.put_void()), pc::S_OK);
}

}  // namespace
}  // namespace KVXSO::testing
