// KVXCOLib: the control object's type library, read from the member table that serves IDAZIDUZ
// (each row's kind, value type, arguments and declared parameters), the enumerations of
// Members.h, the event interface as the object fires it and the coclass.
#include <string>
#include <string_view>
#include <vector>

#include "KVXCO/DAZIDUZ.h"
#include "KVXCO/Members.h"
#include "platform/com/type_info.h"

namespace KVXCO {

namespace pc = platform::com;

namespace {

#define KVXCO_ENUM(x) pc::EnumRow{#x, x}

constexpr pc::EnumRow kImageOptions[] = {
    KVXCO_ENUM(ImageOptions_AutoGet), KVXCO_ENUM(ImageOptions_Surface_Front),
    KVXCO_ENUM(ImageOptions_Surface_Back), KVXCO_ENUM(ImageOptions_Compression_None),
    KVXCO_ENUM(ImageOptions_Compression_G4), KVXCO_ENUM(ImageOptions_Compression_Jpeg),
    KVXCO_ENUM(ImageOptions_Dpi_100), KVXCO_ENUM(ImageOptions_Dpi_200), KVXCO_ENUM(ImageOptions_Dpi_300),
    KVXCO_ENUM(ImageOptions_Color_BiLevel), KVXCO_ENUM(ImageOptions_Color_Grayscale),
    KVXCO_ENUM(ImageOptions_Color_Rgb), KVXCO_ENUM(ImageOptions_Format_Tiff),
    KVXCO_ENUM(ImageOptions_Format_Dib), KVXCO_ENUM(ImageOptions_Format_Bmp),
    KVXCO_ENUM(ImageOptions_Format_Raw), KVXCO_ENUM(ImageOptions_PostProcess),
};
constexpr pc::EnumRow kConfigItems[] = {
    KVXCO_ENUM(ConfigItem_Commport), KVXCO_ENUM(ConfigItem_AutoClearTimeout), KVXCO_ENUM(ConfigItem_Ocr),
    KVXCO_ENUM(ConfigItem_ReaderEmulation), KVXCO_ENUM(ConfigItem_CommandTimeoutA),
    KVXCO_ENUM(ConfigItem_CaptureMode), KVXCO_ENUM(ConfigItem_Modem_Code), KVXCO_ENUM(ConfigItem_Modem_String),
    KVXCO_ENUM(ConfigItem_Ftp_Control), KVXCO_ENUM(ConfigItem_Ftp_PhoneNumber),
    KVXCO_ENUM(ConfigItem_Ftp_PppUserId), KVXCO_ENUM(ConfigItem_Ftp_PppPassword),
    KVXCO_ENUM(ConfigItem_Ftp_FtpUserId), KVXCO_ENUM(ConfigItem_Ftp_FtpPassword),
    KVXCO_ENUM(ConfigItem_Ftp_AuxUserId), KVXCO_ENUM(ConfigItem_Ftp_AuxPassword),
    KVXCO_ENUM(ConfigItem_FTP_NetConfig), KVXCO_ENUM(ConfigItem_FTP_Hostname), KVXCO_ENUM(ConfigItem_MechantId),
    KVXCO_ENUM(ConfigItem_PrinterPassThrough), KVXCO_ENUM(ConfigItem_CommProtocol),
    KVXCO_ENUM(ConfigItem_Ownercode), KVXCO_ENUM(ConfigItem_OmniRecognitionOcr),
    KVXCO_ENUM(ConfigItem_MicrReadPolicy), KVXCO_ENUM(ConfigItem_FrankRegion), KVXCO_ENUM(ConfigItem_TiffEndian),
    KVXCO_ENUM(ConfigItem_MicrFont), KVXCO_ENUM(ConfigItem_DoubleFeed), KVXCO_ENUM(ConfigItem_DoubleFeedLevel),
};
constexpr pc::EnumRow kDocumentDestinations[] = {
    KVXCO_ENUM(DocumentDestination_ExitPosition), KVXCO_ENUM(DocumentDestination_EntryPosition),
    KVXCO_ENUM(DocumentDestination_HoldPosition), KVXCO_ENUM(DocumentDestination_ExitForce),
};
constexpr pc::EnumRow kScanningModes[] = {KVXCO_ENUM(ScanningMode_Single), KVXCO_ENUM(ScanningMode_HighSpeed)};
constexpr pc::EnumRow kConnectionTypes[] = {KVXCO_ENUM(ConnectionType_Serial), KVXCO_ENUM(ConnectionType_Usb)};
constexpr pc::EnumRow kCapabilities[] = {
    KVXCO_ENUM(DeviceCapability_CPU), KVXCO_ENUM(DeviceCapability_DSP), KVXCO_ENUM(DeviceCapability_FRANKER),
    KVXCO_ENUM(DeviceCapability_IMAGER), KVXCO_ENUM(DeviceCapability_MICR), KVXCO_ENUM(DeviceCapability_MODEL),
    KVXCO_ENUM(DeviceCapability_MODEM), KVXCO_ENUM(DeviceCapability_STORAGE), KVXCO_ENUM(DeviceCapability_BOARD),
    KVXCO_ENUM(DeviceCapability_SERIALNO), KVXCO_ENUM(DeviceCapability_NETWORK), KVXCO_ENUM(DeviceCapability_USB),
    KVXCO_ENUM(DeviceCapability_SERIAL), KVXCO_ENUM(DeviceCapability_MSR), KVXCO_ENUM(DeviceCapability_DPDI),
    KVXCO_ENUM(DeviceCapability_PRINTER), KVXCO_ENUM(DeviceCapability_UIM), KVXCO_ENUM(DeviceCapability_ENDORSER),
    KVXCO_ENUM(DeviceCapability_FEEDER), KVXCO_ENUM(DeviceCapability_CARDSCAN),
    KVXCO_ENUM(DeviceCapability_LAUNCHBTN),
};
constexpr pc::EnumRow kPortCTargets[] = {KVXCO_ENUM(PortCTargetDevice_None), KVXCO_ENUM(PortCTargetDevice_Generic),
                                         KVXCO_ENUM(PortCTargetDevice_Printer)};
constexpr pc::EnumRow kPurgeLevels[] = {KVXCO_ENUM(EndorserPurgeLevel_Light), KVXCO_ENUM(EndorserPurgeLevel_Heavy)};
constexpr pc::EnumRow kSurfaces[] = {KVXCO_ENUM(ImageSurface_Front), KVXCO_ENUM(ImageSurface_Back)};
constexpr pc::EnumRow kOrientations[] = {
    KVXCO_ENUM(VEndorsement_Orient_Horizontal), KVXCO_ENUM(VEndorsement_Orient_Vertical_90),
    KVXCO_ENUM(VEndorsement_Orient_Horizontal_180), KVXCO_ENUM(VEndorsement_Orient_Vertical_270),
};
constexpr pc::EnumRow kEdges[] = {KVXCO_ENUM(VEndorsement_Edge_Leading), KVXCO_ENUM(VEndorsement_Edge_Trailing)};
constexpr pc::EnumRow kJpegSurfaces[] = {KVXCO_ENUM(JpegSurface_Front), KVXCO_ENUM(JpegSurface_Back)};
constexpr pc::EnumRow kJpegConstraints[] = {
    KVXCO_ENUM(JpegConstraintType_Enabled), KVXCO_ENUM(JpegConstraintType_QualityMin),
    KVXCO_ENUM(JpegConstraintType_Quality), KVXCO_ENUM(JpegConstraintType_QualityMax),
    KVXCO_ENUM(JpegConstraintType_SizeMin), KVXCO_ENUM(JpegConstraintType_SizeMax),
    KVXCO_ENUM(JpegConstraintType_Result),
};
#undef KVXCO_ENUM

struct NamedEnum {
  const char* name;
  std::span<const pc::EnumRow> rows;
};
const NamedEnum kEnums[] = {
    {"ImageOptionsEnum", kImageOptions},
    {"ConfigItemEnum", kConfigItems},
    {"DocumentDestinationEnum", kDocumentDestinations},
    {"ScanningModeEnum", kScanningModes},
    {"ConnectionTypeEnum", kConnectionTypes},
    {"DeviceCapabilityEnum", kCapabilities},
    {"PortCTargetDeviceEnum", kPortCTargets},
    {"EndorserPurgeLevelEnum", kPurgeLevels},
    {"ImageSurfaceEnum", kSurfaces},
    {"VEndorsementTextOrientationEnum", kOrientations},
    {"VEndorsementReferenceEdgeEnum", kEdges},
    {"JpegSurfaceEnum", kJpegSurfaces},
    {"JpegConstraintTypeEnum", kJpegConstraints},
};

// _IDAZIDUZEvents as the object fires it (ControlObject.cpp); the pointer arguments are in-out.
const pc::DispRowView kEvents[] = {
    {"DataEvent", DISPID_DataEvent, pc::DISPATCH_METHOD, "[in] long Status"},
    {"DirectIOEvent", DISPID_DirectIOEvent, pc::DISPATCH_METHOD,
     "[in] long EventNumber, [in, out] long* pData, [in, out] BSTR* pString"},
    {"ErrorEvent", DISPID_ErrorEvent, pc::DISPATCH_METHOD,
     "[in] long ResultCode, [in] long ResultCodeExtended, [in] long ErrorLocus, [in, out] long* pErrorResponse"},
    {"OutputCompleteEvent", DISPID_OutputCompleteEvent, pc::DISPATCH_METHOD, "[in] long OutputID"},
    {"StatusUpdateEvent", DISPID_StatusUpdateEvent, pc::DISPATCH_METHOD, "[in] long Data"},
};

bool IsEnumName(std::string_view word) {
  for (const NamedEnum& e : kEnums) {
    if (word == e.name) return true;
  }
  return false;
}

std::string ValueType(const Member& m) {
  if (!m.value_enum.empty()) return std::string(m.value_enum);
  switch (m.type) {
    case Value::kShort: return "short";
    case Value::kBool: return "VARIANT_BOOL";
    case Value::kText: return "BSTR";
    case Value::kVariant: return "VARIANT";
    default: return "long";
  }
}

// Whether a declared parameter type is what the row passes on for that argument.
bool Fits(std::string_view type, Arg arg) {
  switch (arg) {
    case Arg::kLong: return type == "long" || IsEnumName(type);
    case Arg::kShort:
    case Arg::kShortI2: return type == "short";
    case Arg::kBool: return type == "VARIANT_BOOL";
    case Arg::kText: return type == "BSTR";
    case Arg::kVariant: return type == "VARIANT";
    case Arg::kLongRef: return type == "long*";
    case Arg::kTextRef: return type == "BSTR*";
    case Arg::kVariantRef: return type == "VARIANT*";
  }
  return false;
}

// The declared parameters split, and checked against the row's arguments: the same count of
// arguments (the result apart) of the kinds the row passes. False when they disagree.
bool ParamsFit(const Member& m, bool* has_result) {
  *has_result = false;
  std::string_view rest = m.params != nullptr ? m.params : "";
  std::size_t n = 0;
  while (!rest.empty()) {
    const std::size_t next = rest.find(", [");
    const std::string_view one = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
    const std::size_t close = one.find(']');
    if (close == std::string_view::npos) return false;
    if (one.substr(0, close).find("retval") != std::string_view::npos) {
      *has_result = true;
      continue;
    }
    std::string_view decl = one.substr(close + 2);
    const std::size_t space = decl.rfind(' ');
    if (space == std::string_view::npos || n >= m.arg_count || !Fits(decl.substr(0, space), m.args[n])) {
      return false;
    }
    ++n;
  }
  return n == m.arg_count;
}

std::string Joined(const char* params, const std::string& last) {
  std::string text = params != nullptr ? params : "";
  if (!last.empty()) text += (text.empty() ? "" : ", ") + last;
  return text;
}

std::shared_ptr<const pc::TypeDescription> DescribeIDAZIDUZ() {
  std::vector<std::string> signatures;
  std::vector<pc::DispRowView> rows;
  signatures.reserve(2 * MemberTable().size());
  for (const Member& m : MemberTable()) {
    bool has_result = false;
    if (!ParamsFit(m, &has_result)) return nullptr;
    if (m.method) {
      // A method gives its OPOS result code as pRC, unless it declares another result or has
      // none (the callbacks, SuspendDoubleFeedDetection).
      const bool gives_code = (m.serve == Serve::kCall && m.result == Result::kCode) ||
                              (m.serve == Serve::kOwn && m.type != Value::kNone);
      if (!gives_code && m.serve == Serve::kCall && m.result != Result::kNothing && !has_result) return nullptr;
      signatures.push_back(Joined(m.params, gives_code && !has_result ? "[out, retval] long* pRC" : ""));
      rows.push_back({m.name.data(), m.dispid, pc::DISPATCH_METHOD, nullptr});
      continue;
    }
    if (has_result) return nullptr;
    const std::string type = ValueType(m);
    if (m.get) {
      signatures.push_back(Joined(m.params, "[out, retval] " + type + "* pVal"));
      rows.push_back({m.name.data(), m.dispid, pc::DISPATCH_PROPERTYGET, nullptr});
    }
    if (m.put) {
      signatures.push_back(Joined(m.params, "[in] " + type + " newVal"));
      rows.push_back({m.name.data(), m.dispid, pc::DISPATCH_PROPERTYPUT, nullptr});
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].signature = signatures[i].empty() ? nullptr : signatures[i].c_str();
  }
  pc::InterfaceIdentity id{IID_IDAZIDUZ, "IDAZIDUZ", {}, {}};
  for (const NamedEnum& e : kEnums) id.enums.push_back(e.name);
  return pc::DescribeInterface(id, rows);
}

}  // namespace

std::shared_ptr<const pc::LibraryDescription> KVXCOTypeLibrary() {
  static const std::shared_ptr<const pc::LibraryDescription> library =
      []() -> std::shared_ptr<const pc::LibraryDescription> {
    auto l = std::make_shared<pc::LibraryDescription>();
    l->libid = LIBID_KVXCOLib;
    l->name = "KVXCOLib";
    l->doc = "KVXCO 6.6 Scanner Control Object";
    for (const NamedEnum& e : kEnums) l->types.push_back(pc::DescribeEnum(e.name, e.rows));
    std::shared_ptr<const pc::TypeDescription> iface = DescribeIDAZIDUZ();
    pc::InterfaceIdentity events{DIID__IDAZIDUZEvents, "_IDAZIDUZEvents", {}, {}};
    events.dual = false;
    std::shared_ptr<const pc::TypeDescription> source = pc::DescribeInterface(events, kEvents);
    // A member table that does not describe itself gives no library rather than a wrong one.
    if (!iface || !source) return nullptr;
    l->types.push_back(iface);
    l->types.push_back(source);
    l->types.push_back(pc::DescribeCoclass(
        CLSID_DAZIDUZ, "DAZIDUZ", "DAZIDUZ Class",
        {{"IDAZIDUZ", IID_IDAZIDUZ, pc::IMPLTYPEFLAG_FDEFAULT},
         {"_IDAZIDUZEvents", DIID__IDAZIDUZEvents, pc::IMPLTYPEFLAG_FDEFAULT | pc::IMPLTYPEFLAG_FSOURCE}}));
    return l;
  }();
  return library;
}

}  // namespace KVXCO
