// The member table of IDAZIDUZ: what each member is served by, in dispatch-id order.
#include "KVXCO/Members.h"

#include <algorithm>
#include <initializer_list>

#include "OposCommon/OposConstants.h"

namespace KVXCO {

const std::array<std::string_view, kEntryCount> kEntryNames = {
    "COFreezeEvents", "GetPropertyNumber", "SetPropertyNumber", "GetPropertyString",
    "SetPropertyString", "OpenService", "CheckHealth", "ClaimDevice", "ClearInput", "ClearOutput",
    "CloseService", "DirectIO", "ReleaseDevice", "BeginInsertion", "BeginRemoval", "EndInsertion",
    "EndRemoval", "DeleteStoredImage", "FtpImageUpload", "GetConfiguration", "GetImage",
    "GetStoredImage", "OCRAZoneAdd", "OCRAZoneClear", "SaveImage", "ScannerPrint",
    "SetConfiguration", "GetVConfig", "SetVConfig", "OCRZoneAdd", "OCRZoneClear", "PortCRead",
    "PortCWrite", "PortCData", "FRANKRegionOverride", "PortCWriteRead", "VtcUpdate",
    "VtcUpdateAbort", "RcpUpdate", "RcpUpdateAbort", "GenerateIRN", "CanDo",
    "PurgeEndorserCartridge", "ResetEndorserInkLevel", "SuspendDoubleFeedDetection",
    "GetHandleWarningAsError", "SetHandleWarningAsError", "SetVirtualEndorsementZone",
    "GetVirtualEndorsementZone", "CanDoEx",
};

namespace {

using platform::com::DISPID;
using namespace opos;

enum Access : std::uint8_t { kRead = 1, kWrite = 2, kReadWrite = 3 };

constexpr Member Own_(std::string_view name, DISPID id, Own own, Access access, Value type) {
  Member m;
  m.name = name;
  m.dispid = id;
  m.get = access & kRead;
  m.put = access & kWrite;
  m.serve = Serve::kOwn;
  m.own = own;
  m.type = type;
  return m;
}

constexpr Member OwnMethod(std::string_view name, DISPID id, Own own,
                           std::initializer_list<Arg> args, Value type = Value::kLong) {
  Member m = Own_(name, id, own, Access{}, type);
  m.method = true;
  std::copy(args.begin(), args.end(), m.args.begin());
  m.arg_count = m.required = static_cast<std::uint8_t>(args.size());
  return m;
}

// A property read (and written) through one index.
constexpr Member Prop(std::string_view name, DISPID id, Value type, std::int32_t index,
                      Access access, std::int32_t min_minor = 0) {
  Member m;
  m.name = name;
  m.dispid = id;
  m.get = access & kRead;
  m.put = access & kWrite;
  m.serve = Serve::kProperty;
  m.type = type;
  m.index = index;
  m.min_minor = min_minor;
  return m;
}

// A property with index arguments: selector writes, then the value index.
constexpr Member Indexed(std::string_view name, DISPID id, Value type, std::int32_t index,
                         Access access, std::initializer_list<Arg> args,
                         std::initializer_list<Selector> selectors) {
  Member m = Prop(name, id, type, index, access);
  std::copy(args.begin(), args.end(), m.args.begin());
  m.arg_count = m.required = static_cast<std::uint8_t>(args.size());
  std::copy(selectors.begin(), selectors.end(), m.selectors.begin());
  m.selector_count = static_cast<std::uint8_t>(selectors.size());
  return m;
}

constexpr Member Method(std::string_view name, DISPID id, Entry entry,
                        std::initializer_list<Arg> args, Result result = Result::kCode,
                        std::size_t required = 99) {
  Member m;
  m.name = name;
  m.dispid = id;
  m.method = true;
  m.serve = Serve::kCall;
  m.entry = entry;
  m.result = result;
  std::copy(args.begin(), args.end(), m.args.begin());
  m.arg_count = static_cast<std::uint8_t>(args.size());
  m.required = static_cast<std::uint8_t>(std::min(required, args.size()));
  return m;
}

// A property served by calls: the value goes by reference on a read, as the last argument on a
// write; the service object's result code is not looked at.
constexpr Member CallProp(std::string_view name, DISPID id, Value type, Access access,
                          Entry get_entry, Entry put_entry, std::initializer_list<Arg> args) {
  Member m = Method(name, id, get_entry, args, Result::kOutValue);
  m.method = false;
  m.get = access & kRead;
  m.put = access & kWrite;
  m.type = type;
  m.put_entry = put_entry;
  return m;
}

constexpr Selector Set(std::int32_t index, std::uint8_t arg) { return {false, index, arg}; }
constexpr Selector SetText(std::int32_t index, std::uint8_t arg) { return {true, index, arg}; }

constexpr std::int32_t kIqaIndexes[] = {19062, 19063};
// By JpegConstraintTypeEnum: QualityMin and Quality are 19080 and 19079 in that order.
constexpr std::int32_t kJpegConstraintIndexes[] = {19078, 19080, 19079, 19081,
                                                   19082, 19083, 19084};

constexpr Member WithIndexByArg(Member m, std::span<const std::int32_t> indexes,
                                std::uint8_t arg) {
  m.index_by_arg = indexes;
  m.index_arg = arg;
  m.go_on = m.selector_count > 0;
  return m;
}
constexpr Member GoingOn(Member m) {
  m.go_on = true;
  return m;
}
// The service object takes terminal model before terminal id.
constexpr Member FirstTwoSwapped(Member m) {
  m.first_two_swapped = true;
  return m;
}
constexpr Member Inverted(Member m) {
  m.inverted = true;
  return m;
}

// The member's parameters as declared: an indexed property's index arguments; a method's
// arguments, and its result where that is not the OPOS result code pRC.
constexpr Member Params(Member m, const char* params) {
  m.params = params;
  return m;
}
// A property whose value is of an enumeration of the library.
constexpr Member OfEnum(Member m, std::string_view enumeration) {
  m.value_enum = enumeration;
  return m;
}

using A = Arg;
using V = Value;
using E = Entry;
using R = Result;

constexpr Member kMembers[] = {
    Prop("CheckHealthText", 1, V::kText, PIDX_CheckHealthText, kRead),
    Prop("Claimed", 2, V::kBool, PIDX_Claimed, kRead),
    Prop("DataEventEnabled", 3, V::kBool, PIDX_DataEventEnabled, kReadWrite),
    Prop("DeviceEnabled", 4, V::kBool, PIDX_DeviceEnabled, kReadWrite),
    Own_("FreezeEvents", 5, Own::kFreezeEvents, kReadWrite, V::kBool),
    Own_("ResultCode", 6, Own::kResultCode, kRead, V::kLong),
    Prop("ResultCodeExtended", 7, V::kLong, PIDX_ResultCodeExtended, kRead),
    Own_("State", 8, Own::kState, kRead, V::kLong),
    Own_("ControlObjectDescription", 9, Own::kDescription, kRead, V::kText),
    Own_("ControlObjectVersion", 10, Own::kVersion, kRead, V::kLong),
    Prop("ServiceObjectDescription", 11, V::kText, PIDX_ServiceObjectDescription, kRead),
    Prop("ServiceObjectVersion", 12, V::kLong, PIDX_ServiceObjectVersion, kRead),
    Prop("DeviceDescription", 13, V::kText, PIDX_DeviceDescription, kRead),
    Prop("DeviceName", 14, V::kText, PIDX_DeviceName, kRead),
    Prop("AccountNumber", 15, V::kText, PIDX_MICR_AccountNumber, kRead),
    Prop("Amount", 16, V::kText, PIDX_MICR_Amount, kRead),
    Prop("BankNumber", 17, V::kText, PIDX_MICR_BankNumber, kRead),
    Prop("CapValidationDevice", 18, V::kBool, PIDX_MICR_CapValidationDevice, kRead),
    Prop("CheckType", 19, V::kLong, PIDX_MICR_CheckType, kRead),
    Prop("CountryCode", 20, V::kLong, PIDX_MICR_CountryCode, kRead),
    Prop("EPC", 21, V::kText, PIDX_MICR_EPC, kRead),
    Prop("RawData", 22, V::kText, PIDX_MICR_RawData, kRead),
    Prop("SerialNumber", 23, V::kText, PIDX_MICR_SerialNumber, kRead),
    Prop("TransitNumber", 24, V::kText, PIDX_MICR_TransitNumber, kRead),
    Prop("AutoDisable", 25, V::kBool, PIDX_AutoDisable, kReadWrite, 2),
    Prop("BinaryConversion", 26, V::kLong, PIDX_BinaryConversion, kReadWrite, 2),
    Prop("CapPowerReporting", 27, V::kLong, PIDX_CapPowerReporting, kRead, 3),
    Prop("DataCount", 28, V::kLong, PIDX_DataCount, kRead, 2),
    Prop("PowerNotify", 29, V::kLong, PIDX_PowerNotify, kReadWrite, 3),
    Prop("PowerState", 30, V::kLong, PIDX_PowerState, kRead, 3),
    Prop("CheckNumber", 31, V::kText, PIDX_MICR_CheckNumber, kRead),
    Prop("DateTime", 32, V::kText, 19009, kReadWrite),
    Prop("FirmwareVersion", 33, V::kLong, 19006, kRead),
    Prop("FtpStatus", 34, V::kLong, 19007, kRead),
    Prop("IRN", 35, V::kText, 19003, kReadWrite),
    Prop("ImageData", 36, V::kLong, 19001, kRead),
    OfEnum(Prop("ImageOptions", 37, V::kLong, 19014, kReadWrite), "ImageOptionsEnum"),
    Prop("ImageSize", 38, V::kLong, 19002, kRead),
    Prop("TranCode", 39, V::kText, PIDX_MICR_TranCode, kRead),
    Prop("KeyedAccountNumber", 40, V::kText, 19010, kReadWrite),
    Prop("KeyedAmount", 41, V::kText, 19011, kReadWrite),
    Prop("KeyedBankNumber", 42, V::kText, 19012, kReadWrite),
    Prop("KeyedSerialNumber", 43, V::kText, 19013, kReadWrite),
    Prop("OCRAActive", 44, V::kBool, 19018, kReadWrite),
    Prop("OCRAConfidenceLevel", 45, V::kShort, 19016, kReadWrite),
    Params(Indexed("OCRAConfidenceResult", 46, V::kShort, 19020, kRead, {A::kText, A::kShort},
            {SetText(19023, 0), Set(19022, 1)}),
           "[in] BSTR ZoneID, [in] short CharacterPosition"),
    Prop("OCRAMicrDetect", 47, V::kBool, 19017, kReadWrite),
    // The value itself (its low 16 bits), not a boolean of it.
    Params(Indexed("OCRANumeric", 48, V::kShort, 19015, kReadWrite, {A::kShort}, {Set(19021, 0)}),
           "[in] short NumericID"),
    Params(Indexed("OCRARecognitionResult", 49, V::kText, 19019, kRead, {A::kText}, {SetText(19023, 0)}),
           "[in] BSTR ZoneID"),
    Own_("OpenResult", 50, Own::kOpenResult, kRead, V::kLong),
    Prop("OutputID", 51, V::kLong, PIDX_OutputID, kRead),
    Prop("ScannerMemory", 52, V::kLong, 19008, kRead),
    Prop("ScannerStatus", 53, V::kLong, 19005, kRead),
    Prop("StoredImageCount", 54, V::kLong, 19004, kRead),
    Params(CallProp("vConfig", 55, V::kVariant, kReadWrite, E::GetVConfig, E::SetVConfig,
             {A::kLong, A::kLong, A::kLong}),
           "[in] ConfigItemEnum CfgItem, [in] long CfgDirective, [in] long CfgOption"),
    Params(OwnMethod("SOData", 61, Own::kSOData, {A::kLong}, V::kNone),
           "[in] long Status"),
    Params(OwnMethod("SODirectIO", 62, Own::kSODirectIO, {A::kLong, A::kLongRef, A::kTextRef}, V::kNone),
           "[in] long EventNumber, [in, out] long* pData, [in, out] BSTR* pString"),
    Params(OwnMethod("SOError", 63, Own::kSOError, {A::kLong, A::kLong, A::kLong, A::kLongRef}, V::kNone),
           "[in] long ResultCode, [in] long ResultCodeExtended, [in] long ErrorLocus, [in, out] long* pErrorResponse"),
    Params(OwnMethod("SOOutputComplete", 64, Own::kSOOutputComplete, {A::kLong}, V::kNone),
           "[in] long OutputID"),
    Params(OwnMethod("SOStatusUpdate", 65, Own::kSOStatusUpdate, {A::kLong}, V::kNone),
           "[in] long Data"),
    Params(OwnMethod("SOProcessID", 66, Own::kSOProcessID, {}),
           "[out, retval] long* pVal"),
    Params(Method("CheckHealth", 67, E::CheckHealth, {A::kLong}),
           "[in] long Level"),
    Params(OwnMethod("ClaimDevice", 68, Own::kClaimDevice, {A::kLong}),
           "[in] long Timeout"),
    Method("ClearInput", 69, E::ClearInput, {}),
    Method("ClearOutput", 70, E::ClearOutput, {}),
    OwnMethod("Close", 71, Own::kClose, {}),
    Params(Method("DirectIO", 72, E::DirectIO, {A::kLong, A::kLongRef, A::kTextRef}),
           "[in] long Command, [in, out] long* pData, [in, out] BSTR* pString"),
    Params(OwnMethod("Open", 73, Own::kOpen, {A::kText}),
           "[in] BSTR DeviceName"),
    OwnMethod("ReleaseDevice", 74, Own::kReleaseDevice, {}),
    Params(Method("BeginInsertion", 75, E::BeginInsertion, {A::kLong}),
           "[in] long Timeout"),
    Params(Method("BeginRemoval", 76, E::BeginRemoval, {A::kLong}),
           "[in] long Timeout"),
    Method("EndInsertion", 77, E::EndInsertion, {}),
    Method("EndRemoval", 78, E::EndRemoval, {}),
    Params(Method("DeleteStoredImage", 79, E::DeleteStoredImage, {A::kLong, A::kText}),
           "[in] long Block, [in] BSTR ImageID"),
    Params(Method("FtpImageUpload", 80, E::FtpImageUpload, {A::kLong, A::kBool, A::kShortI2}, R::kCode,
           1),
           "[in] long SessionDescriptor, [in, optional] VARIANT_BOOL ByBatch, [in, optional] short SendOption"),
    Params(Method("GetConfiguration", 81, E::GetConfiguration,
           {A::kLong, A::kLong, A::kTextRef, A::kLongRef}),
           "[in] ConfigItemEnum CfgItem, [in] long CfgDirective, [in, out] BSTR* pCfgString, [in, out] long* pCfgBytes"),
    Params(Method("GetImage", 82, E::GetImage, {A::kLong, A::kBool}, R::kCode, 1),
           "[in] long Block, [in, optional] VARIANT_BOOL HeaderOnly"),
    Params(Method("GetStoredImage", 83, E::GetStoredImage, {A::kLong, A::kText, A::kBool}, R::kCode, 2),
           "[in] long Block, [in] BSTR ImageID, [in, optional] VARIANT_BOOL HeaderOnly"),
    Params(Method("OCRAZoneAdd", 84, E::OCRAZoneAdd,
           {A::kText, A::kShort, A::kShort, A::kShort, A::kShort, A::kShort, A::kBool}),
           "[in] BSTR ZoneID, [in] short x, [in] short y, [in] short w, [in] short h, [in] short Orientation, [in] VARIANT_BOOL StoreInTiff"),
    Params(Method("OCRAZoneClear", 85, E::OCRAZoneClear, {A::kText}),
           "[in] BSTR ZoneID"),
    Params(Method("ScannerPrint", 86, E::ScannerPrint, {A::kVariantRef, A::kLong}),
           "[in, out] VARIANT* pvBuffer, [in] long nBufferSz"),
    Params(Method("SetConfiguration", 87, E::SetConfiguration, {A::kLong, A::kLong, A::kText, A::kLong}),
           "[in] ConfigItemEnum CfgItem, [in] long CfgDirective, [in] BSTR CfgString, [in] long CfgBytes"),
    Params(Method("SaveImage", 88, E::SaveImage, {A::kLong}),
           "[in] long Block"),
    Prop("OCRActive", 89, V::kBool, 19018, kReadWrite),
    Prop("OCRConfidenceLevel", 90, V::kShort, 19016, kReadWrite),
    Params(Indexed("OCRConfidenceResult", 91, V::kShort, 19020, kRead, {A::kText, A::kShort},
            {SetText(19023, 0), Set(19022, 1)}),
           "[in] BSTR ZoneID, [in] short CharacterPosition"),
    Prop("OCRMicrDetect", 92, V::kBool, 19017, kReadWrite),
    Params(Indexed("OCRRecognitionResult", 93, V::kText, 19019, kRead, {A::kText}, {SetText(19023, 0)}),
           "[in] BSTR ZoneID"),
    Params(Method("OCRZoneAdd", 94, E::OCRZoneAdd,
           {A::kShort, A::kText, A::kShort, A::kShort, A::kShort, A::kShort, A::kShort, A::kBool}),
           "[in] short OCRType, [in] BSTR ZoneID, [in] short x, [in] short y, [in] short w, [in] short h, [in] short Orientation, [in] VARIANT_BOOL StoreInTiff"),
    Params(Method("OCRZoneClear", 95, E::OCRZoneClear, {A::kText}),
           "[in] BSTR ZoneID"),
    Params(Method("PortCRead", 96, E::PortCRead, {A::kVariantRef, A::kShortI2}),
           "[in, out] VARIANT* pv, [in] short Count"),
    Params(Method("PortCWrite", 97, E::PortCWrite, {A::kVariant, A::kLong}),
           "[in] VARIANT v, [in] long nBufferSz"),
    Prop("DocumentCounter", 98, V::kLong, 19024, kRead),
    Prop("ScannerSerialNumber", 99, V::kText, 19025, kRead),
    Prop("FtpProgressMax", 100, V::kLong, 19026, kRead),
    Prop("FtpProgressCount", 101, V::kLong, 19027, kRead),
    CallProp("PortCData", 102, V::kVariant, kRead, E::PortCData, E::kCount, {}),
    Prop("DocumentHeight", 103, V::kShort, 19028, kRead),
    Prop("DocumentWidth", 104, V::kShort, 19029, kRead),
    OfEnum(Prop("DocumentDestination", 105, V::kLong, 19030, kReadWrite), "DocumentDestinationEnum"),
    Prop("FRANKingActive", 106, V::kBool, 19031, kReadWrite),
    Prop("MICRReadErrorHandling", 107, V::kShort, 19032, kReadWrite),
    Params(Method("FRANKRegionOverride", 108, E::FRANKRegionOverride, {A::kShortI2, A::kShortI2}),
           "[in] short Offset, [in] short Length"),
    Params(Method("PortCWriteRead", 109, E::PortCWriteRead, {A::kVariant, A::kLong, A::kLong}),
           "[in] VARIANT vBuffer, [in] long Wait, [in] long ReadCount"),
    Prop("VtcUpdateStatus", 110, V::kLong, 19033, kRead),
    Prop("VtcVersion", 111, V::kLong, 19034, kRead),
    Params(FirstTwoSwapped(
        Method("VtcUpdate", 112, E::VtcUpdate, {A::kText, A::kText, A::kText, A::kText})),
           "[in] BSTR TerminalID, [in] BSTR TerminalModel, [in] BSTR ApplicationID, [in] BSTR ModemPhonenumber"),
    Method("VtcUpdateAbort", 113, E::VtcUpdateAbort, {}),
    Prop("RcpUpdateStatus", 114, V::kLong, 19035, kRead),
    Params(Method("RcpUpdate", 115, E::RcpUpdate, {A::kText}),
           "[in] BSTR Rcp"),
    Method("RcpUpdateAbort", 116, E::RcpUpdateAbort, {}),
    Prop("FRANKingText", 117, V::kText, 19036, kReadWrite),
    Prop("ParseMsrData", 118, V::kBool, 19037, kReadWrite),
    Params(Indexed("MsrPrimaryAccountNumber", 119, V::kText, 19039, kRead, {A::kLong}, {Set(19038, 0)}),
           "[in] long TrackID"),
    Params(Indexed("MsrTrackData", 120, V::kText, 19040, kRead, {A::kLong}, {Set(19038, 0)}),
           "[in] long TrackID"),
    Params(Indexed("MsrAdditionalData", 121, V::kText, 19041, kRead, {A::kLong}, {Set(19038, 0)}),
           "[in] long TrackID"),
    Params(Indexed("MsrDiscretionaryData", 122, V::kText, 19042, kRead, {A::kLong}, {Set(19038, 0)}),
           "[in] long TrackID"),
    Prop("MsrTracksToRead", 123, V::kLong, 19043, kReadWrite),
    Prop("MsrFullName", 124, V::kText, 19046, kRead),
    Prop("MsrFirstName", 125, V::kText, 19047, kRead),
    Prop("MsrMiddleInitial", 126, V::kText, 19048, kRead),
    Prop("MsrSurname", 127, V::kText, 19049, kRead),
    Params(Indexed("MsrExpirationDate", 128, V::kText, 19044, kRead, {A::kLong}, {Set(19038, 0)}),
           "[in] long TrackID"),
    Params(Indexed("MsrServiceCode", 129, V::kText, 19045, kRead, {A::kLong}, {Set(19038, 0)}),
           "[in] long TrackID"),
    OfEnum(Prop("ScanningMode", 130, V::kLong, 19050, kReadWrite, 2), "ScanningModeEnum"),
    Method("GenerateIRN", 131, E::GenerateIRN, {}),
    OfEnum(Prop("ConnectionType", 132, V::kLong, 19051, kReadWrite), "ConnectionTypeEnum"),
    Params(Method("CanDo", 133, E::CanDo, {A::kLong}, R::kBool),
           "[in] DeviceCapabilityEnum nCapability, [out, retval] VARIANT_BOOL* bResult"),
    Prop("ModelName", 136, V::kText, 19052, kRead),
    OfEnum(Prop("PortCTargetDevice", 137, V::kLong, 19053, kReadWrite), "PortCTargetDeviceEnum"),
    Prop("EndorsingActive", 140, V::kBool, 19057, kReadWrite),
    Prop("EndorsementText", 141, V::kText, 19058, kReadWrite),
    Prop("EndorsementLeadingEdgeOffset", 142, V::kLong, 19066, kReadWrite),
    Prop("EndorsementTrailingEdgeOffset", 143, V::kLong, 19065, kReadWrite),
    Inverted(Prop("EndorseFromTrailingEdge", 144, V::kBool, 19067, kReadWrite)),
    Prop("ButtonEventsActive", 145, V::kBool, 19059, kReadWrite),
    Prop("EndorserDotCount", 146, V::kLong, 19060, kRead),
    Params(Method("PurgeEndorserCartridge", 147, E::PurgeEndorserCartridge, {A::kLong}),
           "[in] EndorserPurgeLevelEnum purgelevel"),
    Method("ResetEndorserInkLevel", 148, E::ResetEndorserInkLevel, {}),
    Prop("IQAActive", 149, V::kBool, 19061, kReadWrite),
    Params(WithIndexByArg(Indexed("IQAResults", 150, V::kLong, 0, kRead, {A::kLong}, {}), kIqaIndexes, 0),
           "[in] ImageSurfaceEnum Surface"),
    Method("SuspendDoubleFeedDetection", 152, E::SuspendDoubleFeedDetection, {}, R::kNothing),
    Params(CallProp("HandleWarningAsError", 153, V::kBool, kReadWrite, E::GetHandleWarningAsError,
             E::SetHandleWarningAsError, {A::kLong}),
           "[in] long WarningNumber"),
    Prop("VirtualTextEndorsingActive", 154, V::kBool, 19070, kReadWrite),
    Prop("VirtualEndorsementText", 155, V::kText, 19071, kReadWrite),
    OfEnum(Prop("VirtualEndorsementTextOrientation", 156, V::kLong, 19072, kReadWrite), "VEndorsementTextOrientationEnum"),
    Prop("VirtualEndorsementFont", 157, V::kText, 19073, kReadWrite),
    Prop("VirtualEndorsementFontSize", 158, V::kLong, 19074, kReadWrite),
    Params(Method("SetVirtualEndorsementZone", 159, E::SetVirtualEndorsementZone,
           {A::kLong, A::kLong, A::kLong, A::kLong, A::kLong}, R::kBool),
           "[in] VEndorsementReferenceEdgeEnum DocEdge, [in] long x, [in] long y, [in] long cx, [in] long cy, [out, retval] VARIANT_BOOL* pbSuccess"),
    Params(Method("GetVirtualEndorsementZone", 160, E::GetVirtualEndorsementZone,
           {A::kLongRef, A::kLongRef, A::kLongRef, A::kLongRef, A::kLongRef}, R::kBool),
           "[out] long* DocEdge, [out] long* x, [out] long* y, [out] long* cx, [out] long* cy, [out, retval] VARIANT_BOOL* pbSuccess"),
    Params(Method("CanDoEx", 161, E::CanDoEx, {A::kLong}, R::kLong),
           "[in] DeviceCapabilityEnum nCapability, [out, retval] long* pDetails"),
    Prop("IsServiceActive", 162, V::kBool, 19075, kRead),
    Params(GoingOn(Indexed("JpegQuality", 163, V::kLong, 19076, kRead, {A::kLong}, {Set(19077, 0)})),
           "[in] JpegSurfaceEnum JpegSurface"),
    Params(WithIndexByArg(Indexed("JpegConstraint", 164, V::kLong, 0, kReadWrite, {A::kLong, A::kLong},
                           {Set(19077, 0)}),
                   kJpegConstraintIndexes, 1),
           "[in] JpegSurfaceEnum JpegSurface, [in] JpegConstraintTypeEnum JpegConstraintType"),
};

}  // namespace

std::span<const Member> MemberTable() { return kMembers; }

const Member* FindMember(platform::com::DISPID id) {
  const auto it = std::lower_bound(std::begin(kMembers), std::end(kMembers), id,
                                   [](const Member& m, DISPID d) { return m.dispid < d; });
  return it != std::end(kMembers) && it->dispid == id ? &*it : nullptr;
}

}  // namespace KVXCO
