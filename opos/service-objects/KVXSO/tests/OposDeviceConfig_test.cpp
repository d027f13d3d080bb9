// The OPOS device key: what registration writes, how the record is read back, and the service
// object created by the ProgID the key names.
#include "KVXSO/OposDeviceConfig.h"

#include <gtest/gtest.h>

#include "FakeControlObject.h"
#include "KVXSO/DAZIDUZ.h"
#include "OposCommon/OposConstants.h"
#include "platform/com/class_registry.h"
#include "platform/com/testing/type_walk.h"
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

// KVXSOLib as a script host reaches it from the service object: IDAZIDUZ_SCANWRAP with every
// member, dispatch id and parameter ("RC" is the OPOS result code pRC), and the coclass.
std::vector<std::string> ExpectedKvxsoLib() {
  struct Row {
    int id;
    const char* name;
    const char* params;
  };
  const Row rows[] = {
      {1, "OpenService", "[in] BSTR DeviceClass, [in] BSTR DeviceName, [in] IDispatch* pDispatch, RC"},
      {2, "CloseService", "RC"},
      {3, "ClaimDevice", "[in] long Timeout, RC"},
      {4, "ClearInput", "RC"},
      {5, "ClearOutput", "RC"},
      {6, "ReleaseDevice", "RC"},
      {7, "GetPropertyNumber", "[in] long PropIndex, RC"},
      {8, "GetPropertyString", "[in] long PropIndex, [out, retval] BSTR* pData"},
      {9, "SetPropertyNumber", "[in] long PropIndex, [in] long Data"},
      {10, "SetPropertyString", "[in] long PropIndex, [in] BSTR Data"},
      {11, "CheckHealth", "[in] long Level, RC"},
      {12, "COFreezeEvents", "[in] VARIANT_BOOL Freeze, RC"},
      {13, "DirectIO", "[in] long Command, [in, out] long* pData, [in, out] BSTR* pString, RC"},
      {14, "FtpImageUpload", "[in] long SessionDescriptor, [in] VARIANT_BOOL ByBatch, [in] short SendOption, RC"},
      {15, "BeginInsertion", "[in] long Timeout, RC"},
      {16, "BeginRemoval", "[in] long Timeout, RC"},
      {17, "EndInsertion", "RC"},
      {18, "EndRemoval", "RC"},
      {19, "SaveImage", "[in] long Block, RC"},
      {20, "GetImage", "[in] long Block, [in] VARIANT_BOOL HeaderOnly, RC"},
      {21, "GetStoredImage", "[in] long Block, [in] BSTR ImageID, [in] VARIANT_BOOL HeaderOnly, RC"},
      {22, "DeleteStoredImage", "[in] long Block, [in] BSTR ImageID, RC"},
      {23, "ScannerPrint", "[in] VARIANT pvBuffer, [in] long nBufferSz, RC"},
      {24, "GetVConfig", "[in] long CfgItem, [in] long CfgDirective, [in] long CfgOption, [in, out] VARIANT* pVal, RC"},
      {25, "SetVConfig", "[in] long CfgItem, [in] long CfgDirective, [in] long CfgOption, [in] VARIANT newVal, RC"},
      {26, "OCRAZoneAdd", "[in] BSTR ZoneID, [in] short x, [in] short y, [in] short w, [in] short h, "
                          "[in] short Orientation, [in] long StoreInTiff, RC"},
      {27, "OCRAZoneClear", "[in] BSTR ZoneID, RC"},
      {28, "GetConfiguration", "[in] long CfgItem, [in] long CfgDirective, [out] BSTR* pCfgString, "
                               "[in, out] long* pCfgBytes, RC"},
      {29, "SetConfiguration", "[in] long CfgItem, [in] long CfgDirective, [in] BSTR CfgString, [in] long CfgBytes, RC"},
      {30, "OCRZoneAdd", "[in] short OCRType, [in] BSTR ZoneID, [in] short x, [in] short y, [in] short w, "
                         "[in] short h, [in] short Orientation, [in] long StoreInTiff, RC"},
      {31, "OCRZoneClear", "[in] BSTR ZoneID, RC"},
      {32, "PortCRead", "[out] VARIANT* pv, [in] short Count, RC"},
      {33, "PortCWrite", "[in] VARIANT v, [in] long nBufferSz, RC"},
      {34, "PortCData", "[out] VARIANT* pv, RC"},
      {35, "Close", "RC"},
      {36, "Claim", "[in] long Timeout, RC"},
      {37, "FRANKRegionOverride", "[in] short Offset, [in] short Length, RC"},
      {38, "PortCWriteRead", "[in] VARIANT v, [in] long Wait, [in] long ReadCount, RC"},
      {39, "VtcUpdate", "[in] BSTR TerminalModel, [in] BSTR TerminalID, [in] BSTR ApplicationID, "
                        "[in] BSTR ModemPhonenumber, RC"},
      {40, "VtcUpdateAbort", "RC"},
      {41, "RcpUpdate", "[in] BSTR Rcp, RC"},
      {42, "RcpUpdateAbort", "RC"},
      {43, "GenerateIRN", "RC"},
      {44, "CanDo", "[in] long nCapability, [out, retval] VARIANT_BOOL* bResult"},
      {45, "PurgeEndorserCartridge", "[in] long purgelevel, RC"},
      {46, "ResetEndorserInkLevel", "RC"},
      {48, "SuspendDoubleFeedDetection", ""},
      {49, "GetHandleWarningAsError", "[in] long WarningNumber, [out] VARIANT_BOOL* pVal, RC"},
      {50, "SetHandleWarningAsError", "[in] long WarningNumber, [in] VARIANT_BOOL TreatAsError, RC"},
      {51, "SetVirtualEndorsementZone", "[in] long DocEdge, [in] long x, [in] long y, [in] long cx, [in] long cy, "
                                        "[out, retval] long* pbSuccess"},
      {52, "GetVirtualEndorsementZone", "[out] long* pDocEdge, [out] long* px, [out] long* py, [out] long* pcx, "
                                        "[out] long* pcy, [out, retval] long* pbSuccess"},
      {53, "CanDoEx", "[in] long nCapability, [out, retval] long* bResult"},
  };
  std::vector<std::string> want = {
      "library KVXSOLib {77788D88-E619-47FD-9EAA-CEE468142079} 1.0 lcid=0 \"KVXSO 6.6 Type Library\"",
      "interface IDAZIDUZ_SCANWRAP {76797FDB-9A29-4BF1-86D2-47EC3851DDBC} : IDispatch "
      "\"IDAZIDUZ_SCANWRAP Interface\"",
      "coclass DAZIDUZ {7D9F3658-07A9-4ACF-92F3-34F2B29F2F42} \"DAZIDUZ Class\"",
      "DAZIDUZ has IDAZIDUZ_SCANWRAP default",
  };
  for (const Row& r : rows) {
    std::string params = r.params;
    if (params == "RC") {
      params = "[out, retval] long* pRC";
    } else if (params.size() > 4 && params.substr(params.size() - 4) == ", RC") {
      params.replace(params.size() - 2, 2, "[out, retval] long* pRC");
    }
    want.push_back("IDAZIDUZ_SCANWRAP." + std::string(r.name) + " " + std::to_string(r.id) + " method (" + params +
                   ") \"method " + r.name + "\"");
  }
  return want;
}

// Registration writes the module's own library and the two it carries; unregistration takes its
// own away and leaves the other two for the servers that share them.
TEST_F(ServerTest, ItsOwnLibraryAndTheTwoItCarries) {
  Entry("DllRegisterServer");
  pc::ComPtr<pc::IDispatch> so;
  ASSERT_EQ(pc::CreateInstanceByProgID("KVXSO.DAZIDUZ", pc::IID_IDispatch, so.put_void()), pc::S_OK);
  std::uint32_t count = 0;
  ASSERT_EQ(so->GetTypeInfoCount(&count), pc::S_OK);
  EXPECT_EQ(count, 1u);
  pc::ComPtr<pc::ITypeInfo> info;
  ASSERT_EQ(so->GetTypeInfo(0, 0, info.put()), pc::S_OK);
  pc::ComPtr<pc::ITypeLib> lib;
  ASSERT_EQ(info->GetContainingTypeLib(lib.put(), nullptr), pc::S_OK);
  pc::testing::ExpectSameLines(pc::testing::WalkTypeLib(lib.get()), ExpectedKvxsoLib());

  win::RegistryStore& store = win::DefaultRegistryStore();
  const win::Hive hkcr = win::Hive::kClassesRoot;
  auto file = [&](const std::string& libid, const char* lcid) {
    return store.GetString(hkcr, "TypeLib\\" + libid + "\\1.0\\" + lcid + "\\win32", "").value;
  };
  const std::string own = "{77788D88-E619-47FD-9EAA-CEE468142079}";
  const std::string scanner = "{431A8BDB-ADD5-42A2-82E4-728C83E7ADA1}";
  const std::string older = "{A17D234C-497D-47A8-838D-4543359E641D}";
  const std::string module = file(own, "0");
  EXPECT_NE(module.find("libKVXSO.so"), std::string::npos) << module;
  EXPECT_EQ(file(scanner, "409"), module + "\\2");
  EXPECT_EQ(file(older, "409"), module + "\\3");
  EXPECT_EQ(store.GetString(hkcr, "TypeLib\\" + scanner + "\\1.0", "").value, "KVXScanner 1.0 Type Library");
  EXPECT_EQ(store.GetString(hkcr, "Interface\\{040E4FD2-0746-405C-9594-8C01D3F67B79}\\TypeLib", "").value,
            scanner);

  Entry("DllUnregisterServer");
  EXPECT_FALSE(store.KeyExists(hkcr, "TypeLib\\" + own));
  EXPECT_FALSE(store.KeyExists(hkcr, "Interface\\{76797FDB-9A29-4BF1-86D2-47EC3851DDBC}"));
  EXPECT_EQ(file(scanner, "409"), module + "\\2");
  EXPECT_EQ(file(older, "409"), module + "\\3");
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
