// KVXCOLib as a script host reads it from the control object: IDAZIDUZ with every member,
// dispatch id and parameter, the event interface, the enumerations with their values and the
// coclass, compared with the library's published contents written out below; the class
// information a container asks the control for; and the library's registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KVXCO/DAZIDUZ.h"
#include "platform/com/class_registry.h"
#include "platform/com/testing/type_walk.h"
#include "platform/win/known_folders.h"

namespace KVXCO {
namespace {

namespace pc = platform::com;
namespace win = platform::win;
using Lines = std::vector<std::string>;

struct Prop {
  int id;
  const char* name;
  const char* type;
  bool write;
  const char* index = "";  // index parameters
};
struct Method {
  int id;
  const char* name;
  const char* params;  // with the result; "RC" stands for the OPOS result code
};

void AddProps(Lines& out, std::initializer_list<Prop> props) {
  for (const Prop& p : props) {
    const std::string index = p.index;
    const std::string head = "IDAZIDUZ." + std::string(p.name) + " " + std::to_string(p.id);
    const std::string doc = " \"property " + std::string(p.name) + "\"";
    out.push_back(head + " propget (" + index + (index.empty() ? "" : ", ") + "[out, retval] " + p.type +
                  "* pVal)" + doc);
    if (p.write) {
      out.push_back(head + " propput (" + index + (index.empty() ? "" : ", ") + "[in] " + p.type + " newVal)" + doc);
    }
  }
}

void AddMethods(Lines& out, std::initializer_list<Method> methods) {
  for (const Method& m : methods) {
    std::string params = m.params;
    const std::size_t rc = params.find("RC");
    if (rc != std::string::npos && rc + 2 == params.size()) {
      params.replace(rc, 2, "[out, retval] long* pRC");
    }
    out.push_back("IDAZIDUZ." + std::string(m.name) + " " + std::to_string(m.id) + " method (" + params +
                  ") \"method " + m.name + "\"");
  }
}

void AddEnum(Lines& out, const std::string& name, std::initializer_list<std::pair<const char*, int>> values) {
  out.push_back("enum " + name + " \"\"");
  for (const auto& [n, v] : values) out.push_back(name + "." + n + " = " + std::to_string(v));
}

pc::ComPtr<pc::IDispatch> CreateControlObject() {
  pc::ComPtr<pc::ComObject<CDAZIDUZ>> made = pc::ComObject<CDAZIDUZ>::Create();
  return pc::ComPtr<pc::IDispatch>(static_cast<IDAZIDUZ*>(made.get()));
}

Lines Expected() {
  Lines out = {
      "library KVXCOLib {63CA6B3C-208C-47EF-9294-FBC91C947D15} 1.0 lcid=0 \"KVXCO 6.6 Scanner Control Object\"",
      "interface IDAZIDUZ {E169AF41-8475-4F18-8E1A-7EF4FB4F3F66} : IDispatch \"IDAZIDUZ Interface\"",
      "dispinterface _IDAZIDUZEvents {23780D3F-2B37-4BF1-8ED6-2EB2872F4AE3} : IDispatch "
      "\"_IDAZIDUZEvents Interface\"",
      "_IDAZIDUZEvents.DataEvent 1 method ([in] long Status) \"method DataEvent\"",
      "_IDAZIDUZEvents.DirectIOEvent 2 method ([in] long EventNumber, [in, out] long* pData, "
      "[in, out] BSTR* pString) \"method DirectIOEvent\"",
      "_IDAZIDUZEvents.ErrorEvent 3 method ([in] long ResultCode, [in] long ResultCodeExtended, "
      "[in] long ErrorLocus, [in, out] long* pErrorResponse) \"method ErrorEvent\"",
      "_IDAZIDUZEvents.OutputCompleteEvent 4 method ([in] long OutputID) \"method OutputCompleteEvent\"",
      "_IDAZIDUZEvents.StatusUpdateEvent 5 method ([in] long Data) \"method StatusUpdateEvent\"",
      "coclass DAZIDUZ {122FEF1E-2444-4DE5-A47E-762465C26606} \"DAZIDUZ Class\"",
      "DAZIDUZ has IDAZIDUZ default",
      "DAZIDUZ has _IDAZIDUZEvents default source",
  };
  const char* B = "BSTR";
  const char* VB = "VARIANT_BOOL";
  const char* L = "long";
  const char* S = "short";
  // Common properties.
  AddProps(out, {{1, "CheckHealthText", B, false}, {2, "Claimed", VB, false}, {3, "DataEventEnabled", VB, true},
                 {4, "DeviceEnabled", VB, true}, {5, "FreezeEvents", VB, true}, {6, "ResultCode", L, false},
                 {7, "ResultCodeExtended", L, false}, {8, "State", L, false},
                 {9, "ControlObjectDescription", B, false}, {10, "ControlObjectVersion", L, false},
                 {11, "ServiceObjectDescription", B, false}, {12, "ServiceObjectVersion", L, false},
                 {13, "DeviceDescription", B, false}, {14, "DeviceName", B, false},
                 {25, "AutoDisable", VB, true}, {26, "BinaryConversion", L, true},
                 {27, "CapPowerReporting", L, false}, {28, "DataCount", L, false}, {29, "PowerNotify", L, true},
                 {30, "PowerState", L, false}, {50, "OpenResult", L, false}, {51, "OutputID", L, false}});
  // MICR properties.
  AddProps(out, {{15, "AccountNumber", B, false}, {16, "Amount", B, false}, {17, "BankNumber", B, false},
                 {18, "CapValidationDevice", VB, false}, {19, "CheckType", L, false}, {20, "CountryCode", L, false},
                 {21, "EPC", B, false}, {22, "RawData", B, false}, {23, "SerialNumber", B, false},
                 {24, "TransitNumber", B, false}, {31, "CheckNumber", B, false}, {39, "TranCode", B, false}});
  // Vendor properties without index arguments.
  AddProps(out, {{32, "DateTime", B, true}, {33, "FirmwareVersion", L, false}, {34, "FtpStatus", L, false},
                 {35, "IRN", B, true}, {36, "ImageData", L, false}, {37, "ImageOptions", "ImageOptionsEnum", true},
                 {38, "ImageSize", L, false}, {40, "KeyedAccountNumber", B, true}, {41, "KeyedAmount", B, true},
                 {42, "KeyedBankNumber", B, true}, {43, "KeyedSerialNumber", B, true}, {44, "OCRAActive", VB, true},
                 {45, "OCRAConfidenceLevel", S, true}, {47, "OCRAMicrDetect", VB, true},
                 {52, "ScannerMemory", L, false}, {53, "ScannerStatus", L, false},
                 {54, "StoredImageCount", L, false}, {89, "OCRActive", VB, true},
                 {90, "OCRConfidenceLevel", S, true}, {92, "OCRMicrDetect", VB, true},
                 {98, "DocumentCounter", L, false}, {99, "ScannerSerialNumber", B, false},
                 {100, "FtpProgressMax", L, false}, {101, "FtpProgressCount", L, false},
                 {103, "DocumentHeight", S, false}, {104, "DocumentWidth", S, false},
                 {105, "DocumentDestination", "DocumentDestinationEnum", true}, {106, "FRANKingActive", VB, true},
                 {107, "MICRReadErrorHandling", S, true}, {110, "VtcUpdateStatus", L, false},
                 {111, "VtcVersion", L, false}, {114, "RcpUpdateStatus", L, false}, {117, "FRANKingText", B, true},
                 {118, "ParseMsrData", VB, true}, {123, "MsrTracksToRead", L, true}, {124, "MsrFullName", B, false},
                 {125, "MsrFirstName", B, false}, {126, "MsrMiddleInitial", B, false},
                 {127, "MsrSurname", B, false}, {130, "ScanningMode", "ScanningModeEnum", true},
                 {132, "ConnectionType", "ConnectionTypeEnum", true}, {136, "ModelName", B, false},
                 {137, "PortCTargetDevice", "PortCTargetDeviceEnum", true}, {140, "EndorsingActive", VB, true},
                 {141, "EndorsementText", B, true}, {142, "EndorsementLeadingEdgeOffset", L, true},
                 {143, "EndorsementTrailingEdgeOffset", L, true}, {144, "EndorseFromTrailingEdge", VB, true},
                 {145, "ButtonEventsActive", VB, true}, {146, "EndorserDotCount", L, false},
                 {149, "IQAActive", VB, true}, {154, "VirtualTextEndorsingActive", VB, true},
                 {155, "VirtualEndorsementText", B, true},
                 {156, "VirtualEndorsementTextOrientation", "VEndorsementTextOrientationEnum", true},
                 {157, "VirtualEndorsementFont", B, true}, {158, "VirtualEndorsementFontSize", L, true},
                 {162, "IsServiceActive", VB, false}});
  // Properties with index arguments.
  const char* zone = "[in] BSTR ZoneID";
  const char* track = "[in] long TrackID";
  AddProps(out, {{46, "OCRAConfidenceResult", S, false, "[in] BSTR ZoneID, [in] short CharacterPosition"},
                 {91, "OCRConfidenceResult", S, false, "[in] BSTR ZoneID, [in] short CharacterPosition"},
                 {48, "OCRANumeric", S, true, "[in] short NumericID"},
                 {49, "OCRARecognitionResult", B, false, zone}, {93, "OCRRecognitionResult", B, false, zone},
                 {55, "vConfig", "VARIANT", true,
                  "[in] ConfigItemEnum CfgItem, [in] long CfgDirective, [in] long CfgOption"},
                 {102, "PortCData", "VARIANT", false},
                 {119, "MsrPrimaryAccountNumber", B, false, track}, {120, "MsrTrackData", B, false, track},
                 {121, "MsrAdditionalData", B, false, track}, {122, "MsrDiscretionaryData", B, false, track},
                 {128, "MsrExpirationDate", B, false, track}, {129, "MsrServiceCode", B, false, track},
                 {150, "IQAResults", L, false, "[in] ImageSurfaceEnum Surface"},
                 {153, "HandleWarningAsError", VB, true, "[in] long WarningNumber"},
                 {163, "JpegQuality", L, false, "[in] JpegSurfaceEnum JpegSurface"},
                 {164, "JpegConstraint", L, true,
                  "[in] JpegSurfaceEnum JpegSurface, [in] JpegConstraintTypeEnum JpegConstraintType"}});
  // The service object's callbacks, then the methods.
  AddMethods(out, {
      {61, "SOData", "[in] long Status"},
      {62, "SODirectIO", "[in] long EventNumber, [in, out] long* pData, [in, out] BSTR* pString"},
      {63, "SOError", "[in] long ResultCode, [in] long ResultCodeExtended, [in] long ErrorLocus, "
                      "[in, out] long* pErrorResponse"},
      {64, "SOOutputComplete", "[in] long OutputID"},
      {65, "SOStatusUpdate", "[in] long Data"},
      {66, "SOProcessID", "[out, retval] long* pVal"},
      {67, "CheckHealth", "[in] long Level, RC"},
      {68, "ClaimDevice", "[in] long Timeout, RC"},
      {69, "ClearInput", "RC"},
      {70, "ClearOutput", "RC"},
      {71, "Close", "RC"},
      {72, "DirectIO", "[in] long Command, [in, out] long* pData, [in, out] BSTR* pString, RC"},
      {73, "Open", "[in] BSTR DeviceName, RC"},
      {74, "ReleaseDevice", "RC"},
      {75, "BeginInsertion", "[in] long Timeout, RC"},
      {76, "BeginRemoval", "[in] long Timeout, RC"},
      {77, "EndInsertion", "RC"},
      {78, "EndRemoval", "RC"},
      {79, "DeleteStoredImage", "[in] long Block, [in] BSTR ImageID, RC"},
      {80, "FtpImageUpload", "[in] long SessionDescriptor, [in, optional] VARIANT_BOOL ByBatch, "
                             "[in, optional] short SendOption, RC"},
      {81, "GetConfiguration", "[in] ConfigItemEnum CfgItem, [in] long CfgDirective, [in, out] BSTR* pCfgString, "
                               "[in, out] long* pCfgBytes, RC"},
      {82, "GetImage", "[in] long Block, [in, optional] VARIANT_BOOL HeaderOnly, RC"},
      {83, "GetStoredImage", "[in] long Block, [in] BSTR ImageID, [in, optional] VARIANT_BOOL HeaderOnly, RC"},
      {84, "OCRAZoneAdd", "[in] BSTR ZoneID, [in] short x, [in] short y, [in] short w, [in] short h, "
                          "[in] short Orientation, [in] VARIANT_BOOL StoreInTiff, RC"},
      {85, "OCRAZoneClear", "[in] BSTR ZoneID, RC"},
      {86, "ScannerPrint", "[in, out] VARIANT* pvBuffer, [in] long nBufferSz, RC"},
      {87, "SetConfiguration", "[in] ConfigItemEnum CfgItem, [in] long CfgDirective, [in] BSTR CfgString, "
                               "[in] long CfgBytes, RC"},
      {88, "SaveImage", "[in] long Block, RC"},
      {94, "OCRZoneAdd", "[in] short OCRType, [in] BSTR ZoneID, [in] short x, [in] short y, [in] short w, "
                         "[in] short h, [in] short Orientation, [in] VARIANT_BOOL StoreInTiff, RC"},
      {95, "OCRZoneClear", "[in] BSTR ZoneID, RC"},
      {96, "PortCRead", "[in, out] VARIANT* pv, [in] short Count, RC"},
      {97, "PortCWrite", "[in] VARIANT v, [in] long nBufferSz, RC"},
      {108, "FRANKRegionOverride", "[in] short Offset, [in] short Length, RC"},
      {109, "PortCWriteRead", "[in] VARIANT vBuffer, [in] long Wait, [in] long ReadCount, RC"},
      {112, "VtcUpdate", "[in] BSTR TerminalID, [in] BSTR TerminalModel, [in] BSTR ApplicationID, "
                         "[in] BSTR ModemPhonenumber, RC"},
      {113, "VtcUpdateAbort", "RC"},
      {115, "RcpUpdate", "[in] BSTR Rcp, RC"},
      {116, "RcpUpdateAbort", "RC"},
      {131, "GenerateIRN", "RC"},
      {133, "CanDo", "[in] DeviceCapabilityEnum nCapability, [out, retval] VARIANT_BOOL* bResult"},
      {147, "PurgeEndorserCartridge", "[in] EndorserPurgeLevelEnum purgelevel, RC"},
      {148, "ResetEndorserInkLevel", "RC"},
      {152, "SuspendDoubleFeedDetection", ""},
      {159, "SetVirtualEndorsementZone", "[in] VEndorsementReferenceEdgeEnum DocEdge, [in] long x, [in] long y, "
                                         "[in] long cx, [in] long cy, [out, retval] VARIANT_BOOL* pbSuccess"},
      {160, "GetVirtualEndorsementZone", "[out] long* DocEdge, [out] long* x, [out] long* y, [out] long* cx, "
                                         "[out] long* cy, [out, retval] VARIANT_BOOL* pbSuccess"},
      {161, "CanDoEx", "[in] DeviceCapabilityEnum nCapability, [out, retval] long* pDetails"},
  });
  AddEnum(out, "ImageOptionsEnum",
          {{"ImageOptions_AutoGet", 0x1}, {"ImageOptions_Surface_Front", 0x2}, {"ImageOptions_Surface_Back", 0x4},
           {"ImageOptions_Compression_None", 0x100}, {"ImageOptions_Compression_G4", 0x200},
           {"ImageOptions_Compression_Jpeg", 0x400}, {"ImageOptions_Dpi_100", 0x1000},
           {"ImageOptions_Dpi_200", 0x2000}, {"ImageOptions_Dpi_300", 0x4000},
           {"ImageOptions_Color_BiLevel", 0x10000}, {"ImageOptions_Color_Grayscale", 0x20000},
           {"ImageOptions_Color_Rgb", 0x40000}, {"ImageOptions_Format_Tiff", 0x100000},
           {"ImageOptions_Format_Dib", 0x200000}, {"ImageOptions_Format_Bmp", 0x400000},
           {"ImageOptions_Format_Raw", 0x800000}, {"ImageOptions_PostProcess", 0x1000000}});
  AddEnum(out, "ConfigItemEnum",
          {{"ConfigItem_Commport", 0xEF01}, {"ConfigItem_AutoClearTimeout", 0xDF02}, {"ConfigItem_Ocr", 0xCF03},
           {"ConfigItem_ReaderEmulation", 0xAF05}, {"ConfigItem_CommandTimeoutA", 0x7F08},
           {"ConfigItem_CaptureMode", 0x6F09}, {"ConfigItem_Modem_Code", 0x5F0A},
           {"ConfigItem_Modem_String", 0x4F0B}, {"ConfigItem_Ftp_Control", 0xFE10},
           {"ConfigItem_Ftp_PhoneNumber", 0xDE12}, {"ConfigItem_Ftp_PppUserId", 0xCE13},
           {"ConfigItem_Ftp_PppPassword", 0xBE14}, {"ConfigItem_Ftp_FtpUserId", 0xAE15},
           {"ConfigItem_Ftp_FtpPassword", 0x9E16}, {"ConfigItem_Ftp_AuxUserId", 0x8E17},
           {"ConfigItem_Ftp_AuxPassword", 0x7E18}, {"ConfigItem_FTP_NetConfig", 0x6E19},
           {"ConfigItem_FTP_Hostname", 0x5E1A}, {"ConfigItem_MechantId", 0xFD20},
           {"ConfigItem_PrinterPassThrough", 0xED21}, {"ConfigItem_CommProtocol", 0xDD22},
           {"ConfigItem_Ownercode", 0xCD23}, {"ConfigItem_OmniRecognitionOcr", 0x9D26},
           {"ConfigItem_MicrReadPolicy", 0x8D27}, {"ConfigItem_FrankRegion", 0x7D28},
           {"ConfigItem_TiffEndian", 0x6D29}, {"ConfigItem_MicrFont", 0x5D2A}, {"ConfigItem_DoubleFeed", 0x3D2C},
           {"ConfigItem_DoubleFeedLevel", 0x1D2E}});
  AddEnum(out, "DocumentDestinationEnum",
          {{"DocumentDestination_ExitPosition", 0}, {"DocumentDestination_EntryPosition", 1},
           {"DocumentDestination_HoldPosition", 2}, {"DocumentDestination_ExitForce", 3}});
  AddEnum(out, "ScanningModeEnum", {{"ScanningMode_Single", 1}, {"ScanningMode_HighSpeed", 5}});
  AddEnum(out, "ConnectionTypeEnum", {{"ConnectionType_Serial", 0}, {"ConnectionType_Usb", 1}});
  AddEnum(out, "DeviceCapabilityEnum",
          {{"DeviceCapability_CPU", 0}, {"DeviceCapability_DSP", 1}, {"DeviceCapability_FRANKER", 2},
           {"DeviceCapability_IMAGER", 3}, {"DeviceCapability_MICR", 4}, {"DeviceCapability_MODEL", 5},
           {"DeviceCapability_MODEM", 6}, {"DeviceCapability_STORAGE", 7}, {"DeviceCapability_BOARD", 8},
           {"DeviceCapability_SERIALNO", 9}, {"DeviceCapability_NETWORK", 10}, {"DeviceCapability_USB", 11},
           {"DeviceCapability_SERIAL", 12}, {"DeviceCapability_MSR", 13}, {"DeviceCapability_DPDI", 14},
           {"DeviceCapability_PRINTER", 15}, {"DeviceCapability_UIM", 16}, {"DeviceCapability_ENDORSER", 17},
           {"DeviceCapability_FEEDER", 18}, {"DeviceCapability_CARDSCAN", 19}, {"DeviceCapability_LAUNCHBTN", 20}});
  AddEnum(out, "PortCTargetDeviceEnum",
          {{"PortCTargetDevice_None", 0}, {"PortCTargetDevice_Generic", 1}, {"PortCTargetDevice_Printer", 2}});
  AddEnum(out, "EndorserPurgeLevelEnum", {{"EndorserPurgeLevel_Light", 0}, {"EndorserPurgeLevel_Heavy", 1}});
  AddEnum(out, "ImageSurfaceEnum", {{"ImageSurface_Front", 0}, {"ImageSurface_Back", 1}});
  AddEnum(out, "VEndorsementTextOrientationEnum",
          {{"VEndorsement_Orient_Horizontal", 0}, {"VEndorsement_Orient_Vertical_90", 90},
           {"VEndorsement_Orient_Horizontal_180", 180}, {"VEndorsement_Orient_Vertical_270", 270}});
  AddEnum(out, "VEndorsementReferenceEdgeEnum", {{"VEndorsement_Edge_Leading", 0}, {"VEndorsement_Edge_Trailing", 1}});
  AddEnum(out, "JpegSurfaceEnum", {{"JpegSurface_Front", 0}, {"JpegSurface_Back", 1}});
  AddEnum(out, "JpegConstraintTypeEnum",
          {{"JpegConstraintType_Enabled", 0}, {"JpegConstraintType_QualityMin", 1},
           {"JpegConstraintType_Quality", 2}, {"JpegConstraintType_QualityMax", 3},
           {"JpegConstraintType_SizeMin", 4}, {"JpegConstraintType_SizeMax", 5},
           {"JpegConstraintType_Result", 6}});
  return out;
}

TEST(KVXCOTypeLibraryTest, TheControlLeadsToItsWholeLibrary) {
  pc::ComPtr<pc::IDispatch> co = CreateControlObject();
  ASSERT_TRUE(co);
  std::uint32_t count = 0;
  ASSERT_EQ(co->GetTypeInfoCount(&count), pc::S_OK);
  EXPECT_EQ(count, 1u);
  pc::ComPtr<pc::ITypeInfo> info;
  ASSERT_EQ(co->GetTypeInfo(0, 0, info.put()), pc::S_OK);
  pc::ITypeInfo* none = nullptr;
  EXPECT_EQ(co->GetTypeInfo(1, 0, &none), pc::DISP_E_BADINDEX);
  pc::ComPtr<pc::ITypeLib> lib;
  ASSERT_EQ(info->GetContainingTypeLib(lib.put(), nullptr), pc::S_OK);
  pc::testing::ExpectSameLines(pc::testing::WalkTypeLib(lib.get()), Expected());

  // Members stand in dispatch-id order, a property's read before its write.
  pc::TypeAttr attr;
  ASSERT_EQ(info->GetTypeAttr(&attr), pc::S_OK);
  pc::DISPID last = 0;
  std::uint16_t last_kind = 0;
  for (std::uint32_t i = 0; i < attr.func_count; ++i) {
    pc::FuncDescription f;
    ASSERT_EQ(info->GetFuncDesc(i, &f), pc::S_OK);
    EXPECT_TRUE(f.id > last || (f.id == last && last_kind == pc::DISPATCH_PROPERTYGET &&
                                f.invoke_kind == pc::DISPATCH_PROPERTYPUT))
        << f.name;
    last = f.id;
    last_kind = f.invoke_kind;
  }
  // The object and its description find a member by name alike.
  const std::u16string name[] = {u"jpegconstraint"};
  pc::DISPID by_object = 0, by_info = 0;
  ASSERT_EQ(co->GetIDsOfNames(pc::IID_NULL, name, 0, &by_object), pc::S_OK);
  ASSERT_EQ(info->GetIDsOfNames(name, &by_info), pc::S_OK);
  EXPECT_EQ(by_object, 164);
  EXPECT_EQ(by_info, 164);
}

// A container asks the control for its class: the coclass with its default interface and its
// default source.
TEST(KVXCOTypeLibraryTest, ClassInformationIsTheCoclass) {
  pc::ComPtr<pc::IDispatch> co = CreateControlObject();
  ASSERT_TRUE(co);
  for (const pc::Guid& iid : {pc::IID_IProvideClassInfo, pc::IID_IProvideClassInfo2}) {
    pc::ComPtr<pc::IProvideClassInfo2> provide;
    ASSERT_EQ(co->QueryInterface(iid, provide.put_void()), pc::S_OK);
    pc::ComPtr<pc::ITypeInfo> info;
    ASSERT_EQ(provide->GetClassInfo(info.put()), pc::S_OK);
    pc::TypeAttr attr;
    ASSERT_EQ(info->GetTypeAttr(&attr), pc::S_OK);
    EXPECT_EQ(attr.kind, pc::TKIND_COCLASS);
    EXPECT_EQ(attr.iid, CLSID_DAZIDUZ);
    ASSERT_EQ(attr.impl_count, 2u);
    pc::ImplTypeDescription source;
    ASSERT_EQ(info->GetImplType(1, &source), pc::S_OK);
    EXPECT_EQ(source.iid, DIID__IDAZIDUZEvents);
    EXPECT_EQ(source.flags, pc::IMPLTYPEFLAG_FDEFAULT | pc::IMPLTYPEFLAG_FSOURCE);
    // The event interface is reached from the class, with its five events.
    pc::ComPtr<pc::ITypeInfo> events;
    ASSERT_EQ(info->GetImplTypeInfo(1, events.put()), pc::S_OK);
    pc::TypeAttr ea;
    ASSERT_EQ(events->GetTypeAttr(&ea), pc::S_OK);
    EXPECT_EQ(ea.func_count, 5u);
  }
}

// Registration writes the library and its interfaces; unregistration removes them.
TEST(KVXCOTypeLibraryTest, TheLibraryIsRegisteredWithTheClass) {
  win::ScopedTempDataRoot root;
  pc::TypeLibRegistration r{KVXCOTypeLibrary(), "/opt/kj/lib/libKVXCO.so"};
  ASSERT_TRUE(pc::RegisterTypeLib(r).ok());
  win::RegistryStore& store = win::DefaultRegistryStore();
  const win::Hive hkcr = win::Hive::kClassesRoot;
  const std::string key = "TypeLib\\{63CA6B3C-208C-47EF-9294-FBC91C947D15}\\1.0";
  EXPECT_EQ(store.GetString(hkcr, key, "").value, "KVXCO 6.6 Scanner Control Object");
  EXPECT_EQ(store.GetString(hkcr, key + "\\0\\win32", "").value, "/opt/kj/lib/libKVXCO.so");
  for (const char* iid : {"{E169AF41-8475-4F18-8E1A-7EF4FB4F3F66}", "{23780D3F-2B37-4BF1-8ED6-2EB2872F4AE3}"}) {
    EXPECT_EQ(store.GetString(hkcr, std::string("Interface\\") + iid + "\\TypeLib", "").value,
              "{63CA6B3C-208C-47EF-9294-FBC91C947D15}");
  }
  ASSERT_TRUE(pc::UnregisterTypeLib(r).ok());
  EXPECT_FALSE(store.KeyExists(hkcr, "TypeLib\\{63CA6B3C-208C-47EF-9294-FBC91C947D15}"));
  EXPECT_FALSE(store.KeyExists(hkcr, "Interface\\{E169AF41-8475-4F18-8E1A-7EF4FB4F3F66}"));
}

}  // namespace
}  // namespace KVXCO
