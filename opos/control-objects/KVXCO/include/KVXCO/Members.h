// The members of IDAZIDUZ as one table, and the enumerations of the control object's type
// library.
//
// Each row says how the control object serves one member: from its own state, by the property
// helpers with an OPOS property index (a numeric, boolean, short or text read or write, with
// optional selector writes before it), or by invoking one bound entry of the service object with
// the member's arguments. The service object's entries are bound by name at Open, in the order
// of `Entry`.
//
// Thread safety: constants only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/com/dispatch.h"

namespace KVXCO {

// The service object's members the control object binds by name, in binding order.
enum class Entry : std::uint8_t {
  COFreezeEvents, GetPropertyNumber, SetPropertyNumber, GetPropertyString, SetPropertyString,
  OpenService, CheckHealth, ClaimDevice, ClearInput, ClearOutput, CloseService, DirectIO,
  ReleaseDevice, BeginInsertion, BeginRemoval, EndInsertion, EndRemoval, DeleteStoredImage,
  FtpImageUpload, GetConfiguration, GetImage, GetStoredImage, OCRAZoneAdd, OCRAZoneClear,
  SaveImage, ScannerPrint, SetConfiguration, GetVConfig, SetVConfig, OCRZoneAdd, OCRZoneClear,
  PortCRead, PortCWrite, PortCData, FRANKRegionOverride, PortCWriteRead, VtcUpdate,
  VtcUpdateAbort, RcpUpdate, RcpUpdateAbort, GenerateIRN, CanDo, PurgeEndorserCartridge,
  ResetEndorserInkLevel, SuspendDoubleFeedDetection, GetHandleWarningAsError,
  SetHandleWarningAsError, SetVirtualEndorsementZone, GetVirtualEndorsementZone, CanDoEx,
  kCount
};
inline constexpr std::size_t kEntryCount = static_cast<std::size_t>(Entry::kCount);
extern const std::array<std::string_view, kEntryCount> kEntryNames;

// How a member is served.
enum class Serve : std::uint8_t {
  kOwn,       // the object's own code (Open, Close, the callbacks, ...): see `Own`
  kProperty,  // selectors, then the value index read or written by the helpers
  kCall,      // one bound entry invoked with the member's arguments
};

// Members served by the object's own code.
enum class Own : std::uint8_t {
  kNone, kFreezeEvents, kResultCode, kState, kDescription, kVersion, kOpenResult, kSOData,
  kSODirectIO, kSOError, kSOOutputComplete, kSOStatusUpdate, kSOProcessID, kClaimDevice, kClose,
  kOpen, kReleaseDevice,
};

// The type of a property's value (and of a call's own output).
enum class Value : std::uint8_t { kNone, kLong, kShort, kBool, kText, kVariant };

// How an argument of the application is passed on to the service object.
enum class Arg : std::uint8_t {
  kLong,        // VT_I4
  kShort,       // a short, sign-extended into VT_I4
  kShortI2,     // a short passed as VT_I2
  kBool,        // VT_BOOL
  kText,        // a VT_BSTR copy
  kVariant,     // a copy of the VARIANT
  kLongRef,     // VT_BYREF|VT_I4, the caller's own
  kTextRef,     // VT_BYREF|VT_BSTR
  kVariantRef,  // VT_BYREF|VT_VARIANT
};

// What a call member gives the application.
enum class Result : std::uint8_t {
  kCode,      // the OPOS result code (101 closed, 104 when the invocation fails)
  kNothing,   // no result code (the service object's answer is not looked at)
  kBool,      // the answer as VARIANT_BOOL; false when closed or failed
  kLong,      // the answer as a 32-bit integer; 0 when closed or failed
  kOutValue,  // a property served by a call: its value comes back by reference
};

// A selector write before the value step: the property index and which argument it takes.
struct Selector {
  bool text = false;  // SetText rather than Set
  std::int32_t index = 0;
  std::uint8_t arg = 0;
};

struct Member {
  std::string_view name;
  platform::com::DISPID dispid = 0;
  bool get = false, put = false, method = false;
  Serve serve = Serve::kOwn;
  Own own = Own::kNone;
  Value type = Value::kNone;
  // kProperty: the value index, the service object's least minor version, a boolean kept
  // inverted, selector writes, and (when not empty) the value index chosen by argument
  // `index_arg` from this list (others: nothing is done). `go_on` continues to the value step
  // whatever a selector write returned.
  std::int32_t index = 0;
  std::int32_t min_minor = 0;
  bool inverted = false;
  std::array<Selector, 2> selectors{};
  std::uint8_t selector_count = 0;
  std::span<const std::int32_t> index_by_arg{};
  std::uint8_t index_arg = 0;
  bool go_on = false;
  // Arguments of the member (the index arguments of a property), in declaration order;
  // arguments from `required` on may be left out (false or 0 is passed).
  std::array<Arg, 8> args{};
  std::uint8_t arg_count = 0;
  std::uint8_t required = 0;
  // kCall: the entry (for a property the read's entry and the write's).
  Entry entry = Entry::kCount;
  Entry put_entry = Entry::kCount;
  Result result = Result::kCode;
  // The service object takes the first two arguments the other way round.
  bool first_two_swapped = false;
  // For type information: the parameters in IDL form (an indexed property's index arguments; a
  // method's arguments, and its result where it is not the OPOS result code "pRC"), checked
  // against `args`; and the enumeration a property's value is of.
  const char* params = nullptr;
  std::string_view value_enum{};
};

// Every member of IDAZIDUZ, in dispatch-id order.
std::span<const Member> MemberTable();
// The row of a DISPID; null when there is none.
const Member* FindMember(platform::com::DISPID id);

// Enumerations of the type library.
enum ImageOptionsEnum : std::int32_t {
  ImageOptions_AutoGet = 0x1,
  ImageOptions_Surface_Front = 0x2,
  ImageOptions_Surface_Back = 0x4,
  ImageOptions_Compression_None = 0x100,
  ImageOptions_Compression_G4 = 0x200,
  ImageOptions_Compression_Jpeg = 0x400,
  ImageOptions_Dpi_100 = 0x1000,
  ImageOptions_Dpi_200 = 0x2000,
  ImageOptions_Dpi_300 = 0x4000,
  ImageOptions_Color_BiLevel = 0x10000,
  ImageOptions_Color_Grayscale = 0x20000,
  ImageOptions_Color_Rgb = 0x40000,
  ImageOptions_Format_Tiff = 0x100000,
  ImageOptions_Format_Dib = 0x200000,
  ImageOptions_Format_Bmp = 0x400000,
  ImageOptions_Format_Raw = 0x800000,
  ImageOptions_PostProcess = 0x1000000,
};

// Scanner configuration items: the low byte is the item number, the high byte the complement
// of the item number with its two hexadecimal digits swapped.
enum ConfigItemEnum : std::int32_t {
  ConfigItem_Commport = 0xEF01,
  ConfigItem_AutoClearTimeout = 0xDF02,
  ConfigItem_Ocr = 0xCF03,
  ConfigItem_ReaderEmulation = 0xAF05,
  ConfigItem_CommandTimeoutA = 0x7F08,
  ConfigItem_CaptureMode = 0x6F09,
  ConfigItem_Modem_Code = 0x5F0A,
  ConfigItem_Modem_String = 0x4F0B,
  ConfigItem_Ftp_Control = 0xFE10,
  ConfigItem_Ftp_PhoneNumber = 0xDE12,
  ConfigItem_Ftp_PppUserId = 0xCE13,
  ConfigItem_Ftp_PppPassword = 0xBE14,
  ConfigItem_Ftp_FtpUserId = 0xAE15,
  ConfigItem_Ftp_FtpPassword = 0x9E16,
  ConfigItem_Ftp_AuxUserId = 0x8E17,
  ConfigItem_Ftp_AuxPassword = 0x7E18,
  ConfigItem_FTP_NetConfig = 0x6E19,
  ConfigItem_FTP_Hostname = 0x5E1A,
  ConfigItem_MechantId = 0xFD20,
  ConfigItem_PrinterPassThrough = 0xED21,
  ConfigItem_CommProtocol = 0xDD22,
  ConfigItem_Ownercode = 0xCD23,
  ConfigItem_OmniRecognitionOcr = 0x9D26,
  ConfigItem_MicrReadPolicy = 0x8D27,
  ConfigItem_FrankRegion = 0x7D28,
  ConfigItem_TiffEndian = 0x6D29,
  ConfigItem_MicrFont = 0x5D2A,
  ConfigItem_DoubleFeed = 0x3D2C,
  ConfigItem_DoubleFeedLevel = 0x1D2E,
};

enum DocumentDestinationEnum : std::int32_t {
  DocumentDestination_ExitPosition = 0,
  DocumentDestination_EntryPosition = 1,
  DocumentDestination_HoldPosition = 2,
  DocumentDestination_ExitForce = 3,
};

enum ScanningModeEnum : std::int32_t { ScanningMode_Single = 1, ScanningMode_HighSpeed = 5 };

enum ConnectionTypeEnum : std::int32_t { ConnectionType_Serial = 0, ConnectionType_Usb = 1 };

enum DeviceCapabilityEnum : std::int32_t {
  DeviceCapability_CPU = 0,
  DeviceCapability_DSP = 1,
  DeviceCapability_FRANKER = 2,
  DeviceCapability_IMAGER = 3,
  DeviceCapability_MICR = 4,
  DeviceCapability_MODEL = 5,
  DeviceCapability_MODEM = 6,
  DeviceCapability_STORAGE = 7,
  DeviceCapability_BOARD = 8,
  DeviceCapability_SERIALNO = 9,
  DeviceCapability_NETWORK = 10,
  DeviceCapability_USB = 11,
  DeviceCapability_SERIAL = 12,
  DeviceCapability_MSR = 13,
  DeviceCapability_DPDI = 14,
  DeviceCapability_PRINTER = 15,
  DeviceCapability_UIM = 16,
  DeviceCapability_ENDORSER = 17,
  DeviceCapability_FEEDER = 18,
  DeviceCapability_CARDSCAN = 19,
  DeviceCapability_LAUNCHBTN = 20,
};

enum PortCTargetDeviceEnum : std::int32_t {
  PortCTargetDevice_None = 0,
  PortCTargetDevice_Generic = 1,
  PortCTargetDevice_Printer = 2,
};

enum EndorserPurgeLevelEnum : std::int32_t { EndorserPurgeLevel_Light = 0, EndorserPurgeLevel_Heavy = 1 };

enum ImageSurfaceEnum : std::int32_t { ImageSurface_Front = 0, ImageSurface_Back = 1 };

enum VEndorsementTextOrientationEnum : std::int32_t {
  VEndorsement_Orient_Horizontal = 0,
  VEndorsement_Orient_Vertical_90 = 90,
  VEndorsement_Orient_Horizontal_180 = 180,
  VEndorsement_Orient_Vertical_270 = 270,
};

enum VEndorsementReferenceEdgeEnum : std::int32_t {
  VEndorsement_Edge_Leading = 0,
  VEndorsement_Edge_Trailing = 1,
};

enum JpegSurfaceEnum : std::int32_t { JpegSurface_Front = 0, JpegSurface_Back = 1 };

enum JpegConstraintTypeEnum : std::int32_t {
  JpegConstraintType_Enabled = 0,
  JpegConstraintType_QualityMin = 1,
  JpegConstraintType_Quality = 2,
  JpegConstraintType_QualityMax = 3,
  JpegConstraintType_SizeMin = 4,
  JpegConstraintType_SizeMax = 5,
  JpegConstraintType_Result = 6,
};

}  // namespace KVXCO
