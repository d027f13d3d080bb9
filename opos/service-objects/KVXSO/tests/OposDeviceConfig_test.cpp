// The OPOS device key: what registration writes, how the record is read back, and the service
// object created by the ProgID the key names.
#include "KVXSO/OposDeviceConfig.h"

#include <gtest/gtest.h>

#include "FakeControlObject.h"
#include "KVXSO/DAZIDUZ.h"
#include "OposCommon/OposConstants.h"
#include "platform/com/class_registry.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"
#include "platform/win/shared_library.h"

namespace KVXSO::testing {
namespace {

namespace pc = platform::com;
namespace win = platform::win;

win::RegKey DeviceKey() {
  auto key = win::RegKey::Create(win::Hive::kLocalMachine, DeviceKeyPath("MICR", "DERODE"));
  EXPECT_TRUE(key.ok());
  return std::move(key.value);
}
std::string Text(std::string_view name) {
  auto v = DeviceKey().GetString(name);
  return v.ok() ? v.value : "<missing>";
}

class ServerTest : public ::testing::Test {
 protected:
  void Entry(const char* name) {
    auto lib = win::SharedLibrary::Load(KVXSO_SERVER);
    ASSERT_TRUE(lib.ok());
    auto fn = lib.value()->Function<pc::DllRegisterServerFn>(name);
    ASSERT_TRUE(fn.ok());
    ASSERT_EQ((*fn)(), pc::S_OK) << name;
  }
  win::ScopedTempDataRoot root_;
};

// Registration writes the device key; the ProgID read from it creates the service object, which
// opens with the key's settings.
TEST_F(ServerTest, ServiceObjectCreatedByTheProgIdOfItsRecord) {
  Entry("DllRegisterServer");
  const std::string prog_id = Text("");
  ASSERT_EQ(prog_id, "KVXSO.DAZIDUZ");
  EXPECT_EQ(Text("Version"), "1.6.0.1");
  EXPECT_EQ(Text("PCCommPort"), "COM1");
  EXPECT_EQ(Text("USBSerialComm"), "\\Device\\KvxSu0");
  EXPECT_EQ(Text("PrinterCommStr"), "9600,E,7,1");
  EXPECT_NE(Text("Service").find("libKVXSO.so"), std::string::npos);
  EXPECT_EQ(DeviceKey().GetDword("MaxReadBufferSz").value, 253u);
  EXPECT_FALSE(DeviceKey().QueryValue("DataThrottle").ok());

  pc::ComPtr<pc::IDispatch> so;
  ASSERT_EQ(pc::CreateInstanceByProgID(prog_id, pc::IID_IDispatch, so.put_void()), pc::S_OK);
  auto control = pc::ComObject<FakeControl<>>::Create();
  pc::Variant rc;
  ASSERT_EQ(pc::InvokeByName(so.get(), "OpenService", pc::DISPATCH_METHOD,
                             {pc::Variant::Utf8("MICR"), pc::Variant::Utf8("DERODE"),
                              pc::Variant::Dispatch(pc::ComPtr<pc::IDispatch>(control.get()))},
                             &rc),
            pc::S_OK);
  std::int32_t result = -1;
  ASSERT_EQ(rc.ToI4(&result), pc::S_OK);
  EXPECT_EQ(result, opos::OPOS_SUCCESS);
  pc::Variant description;
  ASSERT_EQ(pc::InvokeByName(so.get(), "GetPropertyString", pc::DISPATCH_METHOD,
                             {pc::Variant::I4(opos::PIDX_ServiceObjectDescription)}, &description),
            pc::S_OK);
  EXPECT_EQ(description.bstr().ToUtf8(), Text("Description"));

  Entry("DllUnregisterServer");
  EXPECT_FALSE(win::RegKey::Open(win::Hive::kLocalMachine, DeviceKeyPath("MICR", "DERODE")).ok());
  EXPECT_TRUE(win::RegKey::Open(win::Hive::kLocalMachine, std::string(kOposRoot) + "\\MICR").ok());
}

TEST_F(ServerTest, SecondRegistrationKeepsSettingsAndRewritesVersionAndService) {
  Entry("DllRegisterServer");
  const win::RegKey key = DeviceKey();
  ASSERT_EQ(key.SetString("PCCommPort", "COM7"), win::ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("Version", "1.0.0.0"), win::ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("Service", "/elsewhere/old.so"), win::ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("", "Other.ProgId"), win::ERROR_SUCCESS);
  Entry("DllRegisterServer");
  EXPECT_EQ(Text("PCCommPort"), "COM7");
  EXPECT_EQ(Text("Version"), "1.6.0.1");
  EXPECT_NE(Text("Service"), "/elsewhere/old.so");
  EXPECT_EQ(Text(""), "KVXSO.DAZIDUZ");
}

class DeviceConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(WriteDeviceKey("1.6.0.1", "/opt/kvx/libKVXSO.so").ok()); }
  win::ScopedTempDataRoot root_;
};

TEST_F(DeviceConfigTest, ReadsRequiredAndOptionalValues) {
  const struct {
    const char* name;
    std::uint32_t value;
    std::uint32_t max_read;
  } kCases[] = {{"MaxReadBufferSz", 253, 253}, {"MaxReadBufferSz", 300, 253},
                {"MaxReadBufferSz", 100, 100}, {"MaxReadBufferSz", 0xFFFFFFFF, 253}};
  for (const auto& c : kCases) {
    ASSERT_EQ(DeviceKey().SetDword(c.name, c.value), win::ERROR_SUCCESS);
    OposDeviceConfig config;
    ASSERT_TRUE(ReadDeviceConfig("MICR", "DERODE", config).ok());
    EXPECT_EQ(config.MaxReadBufferSz, c.max_read) << c.value;
    EXPECT_EQ(config.ReadTimeOut, 750u);
    EXPECT_EQ(config.DataThrottle, 10u);  // not written: its default
  }
  // A required value missing fails the read, the optional ones do not.
  ASSERT_EQ(DeviceKey().DeleteValue("DefaultConnectionType"), win::ERROR_SUCCESS);
  OposDeviceConfig config;
  EXPECT_TRUE(ReadDeviceConfig("MICR", "DERODE", config).ok());
  ASSERT_EQ(DeviceKey().DeleteValue("ReadTimeOut"), win::ERROR_SUCCESS);
  EXPECT_EQ(ReadDeviceConfig("MICR", "DERODE", config).code(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadDeviceConfig("MICR", "NOSUCH", config).code(), win::ERROR_FILE_NOT_FOUND);
}

// Texts longer than their fields are refused, whole: the field keeps what it had.
TEST_F(DeviceConfigTest, TextsLongerThanTheirFieldsAreRefused) {
  const struct {
    const char* name;
    std::size_t length;
    bool taken;
  } kCases[] = {
      {"PCCommPort", 19, true},      {"PCCommPort", 20, false},
      {"PCCommStr", 20, false},      {"USBSerialComm", 64, false},
      {"PrinterCommStr", 19, true},  {"Description", 99, true},
      {"Description", 100, false},   {"Version", 250, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.length));
    ASSERT_TRUE(WriteDeviceKey("1.6.0.1", "/opt/kvx/libKVXSO.so").ok());
    const std::string text(c.length, 'X');
    ASSERT_EQ(DeviceKey().SetString(c.name, text), win::ERROR_SUCCESS);
    OposDeviceConfig config;
    const kj::base::Status s = ReadDeviceConfig("MICR", "DERODE", config);
    EXPECT_EQ(s.ok(), c.taken) << s.ToString();
    const std::string* field = std::string_view(c.name) == "PCCommPort"      ? &config.PCCommPort
                               : std::string_view(c.name) == "PCCommStr"     ? &config.PCCommStr
                               : std::string_view(c.name) == "USBSerialComm" ? &config.USBSerialComm
                               : std::string_view(c.name) == "PrinterCommStr"
                                   ? &config.PrinterCommStr
                               : std::string_view(c.name) == "Description" ? &config.Description
                                                                           : &config.Version;
    if (c.taken) {
      EXPECT_EQ(*field, text);
    } else {
      EXPECT_NE(*field, text);
      EXPECT_LE(field->size(), std::string_view(c.name) == "Description" ||
                                       std::string_view(c.name) == "Version"
                                   ? kLongFieldChars
                                   : kShortFieldChars);
    }
    // Restore the key for the next row.
    ASSERT_EQ(DeviceKey().DeleteValue(c.name), win::ERROR_SUCCESS);
  }
  // The service refuses to open on such a key.
  ASSERT_TRUE(WriteDeviceKey("1.6.0.1", "/opt/kvx/libKVXSO.so").ok());
  ASSERT_EQ(DeviceKey().SetString("PCCommPort", std::string(40, 'C')), win::ERROR_SUCCESS);
  auto so = pc::ComObject<CDAZIDUZDevice>::Create();
  auto control = pc::ComObject<FakeControl<>>::Create();
  EXPECT_EQ(opos::OposResultFromStatus(
                so->OpenService("MICR", "DERODE", pc::ComPtr<pc::IDispatch>(control.get()))),
            opos::OPOS_ORS_CONFIG);
  EXPECT_EQ(so->State(), opos::OPOS_S_CLOSED);
}

TEST_F(DeviceConfigTest, UsbDriverWinsOverTheAgent) {
  OposDeviceConfig config;
  EXPECT_FALSE(DetectUsbDriver(config));
  auto enumerate = [](const char* service) {
    auto e = win::RegKey::Create(win::Hive::kLocalMachine,
                                 std::string("system\\currentcontrolset\\services\\") + service +
                                     "\\enum");
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.value.SetDword("count", 1), win::ERROR_SUCCESS);
  };
  enumerate("REVOZERAZAD");
  ASSERT_TRUE(DetectUsbDriver(config));
  EXPECT_TRUE(config.agent_driver_present);
  EXPECT_EQ(config.device_index, 0);
  enumerate("uszk7");
  config = OposDeviceConfig{};
  ASSERT_TRUE(DetectUsbDriver(config));
  EXPECT_TRUE(config.usb_driver_present);
  EXPECT_FALSE(config.agent_driver_present);
  EXPECT_EQ(config.port_name, "KVX0");
  EXPECT_EQ(config.comm_settings, "115200,N,8,1");
  EXPECT_EQ(config.PCCommStr, "");
}

}  // namespace
}  // namespace KVXSO::testing
