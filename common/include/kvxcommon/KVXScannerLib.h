// KVXScannerLib: the vocabulary that the second scanner family's drivers, its OPOS service
// object and its host service share: the IKVXScanner interface with its identifiers and DISPIDs,
// the driver interfaces derived from it, the event interfaces, the four enumerations (numbered as
// given, from 0) and the fixed-layout records that travel as byte arrays in a VARIANT.
//
// Records are byte images: little-endian, with the offsets and sizes below checked at compile
// time. None of them holds an address; a record that ever needs one keeps a 32-bit handle of the
// process handle table (platform/win handle_table.h) in it, never a pointer.
//
// Result conventions: SIData get/put answer S_OK when the item was served or is not served by
// the driver and S_FALSE when serving it failed; ProcessCmd answers S_OK with the outcome in
// pbSuccess; LastScannerReturnCode reports 16 after an acknowledged command, else a driver code
// (KVXResult below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/status.h"
#include "platform/com/dispatch.h"

namespace KVXScannerLib {

using platform::com::Guid;
using platform::com::MakeGuid;

// Type libraries (version 1.0, locale 0x409).
inline constexpr Guid LIBID_KVXScannerLib = MakeGuid("{431A8BDB-ADD5-42A2-82E4-728C83E7ADA1}");
inline constexpr Guid LIBID_TarnXScannerInterfaceLib =
    MakeGuid("{8DFD0BC1-988F-4C23-8544-CCC6A7389410}");
inline constexpr Guid LIBID_TarnScannerInterfaceLib =
    MakeGuid("{A17D234C-497D-47A8-838D-4543359E641D}");

inline constexpr Guid IID_IKVXScanner = MakeGuid("{37479566-C05D-4A0B-AB48-EBFC70B8E2E8}");
inline constexpr Guid IID_ITarnXInterface = MakeGuid("{6911CD61-96B0-4AE2-A279-D5B28501E6E8}");
inline constexpr Guid IID_ITarnInterface = MakeGuid("{5E48B82F-FAE5-432A-8FCB-F955EE8F0305}");
inline constexpr Guid DIID__IKVXScannerEvents = MakeGuid("{040E4FD2-0746-405C-9594-8C01D3F67B79}");
inline constexpr Guid DIID__ITarnXInterfaceEvents =
    MakeGuid("{032F3040-7331-4814-BD7D-008FEC9AD406}");
inline constexpr Guid DIID__ITarnInterfaceEvents =
    MakeGuid("{EBB2B676-B194-457F-A9B3-121DE224A15F}");

inline constexpr Guid CLSID_KVXScanner = MakeGuid("{363265C8-B804-48A8-9977-E825B799AB79}");
inline constexpr Guid CLSID_TarnXInterface = MakeGuid("{757857F3-A941-445B-9304-5390D9AF5893}");
inline constexpr Guid CLSID_TarnInterface = MakeGuid("{8F964E23-803B-42A5-AA98-4BC25CB7ACEA}");

// Host-service interfaces declared in the library.
inline constexpr Guid IID_IEventSink = MakeGuid("{47BB3742-1E6A-4A7A-B91D-1EC2E3E040F0}");
inline constexpr Guid CLSID_EventSink = MakeGuid("{4A33F188-6292-44E6-A8F7-76C4CF6EE635}");
// A driver's command that waits for a person (the card-swipe test) can be ended from another
// thread: the host service asks for it when the client that started the command has gone.
inline constexpr Guid IID_IKVXCommandCancel = MakeGuid("{289ED53E-E936-4D45-A684-6052AA0F10EE}");
inline constexpr Guid IID_IEventSrc = MakeGuid("{D2A3E767-EA59-4186-B866-9C870B24FE52}");
inline constexpr Guid DIID__IEventSrcEvents = MakeGuid("{69A9FED1-F85B-41C7-9A1F-4445F5876C7F}");
inline constexpr Guid CLSID_EventSrc = MakeGuid("{589B5747-1DB9-4152-8FE8-00809CFAECE4}");

// DISPIDs of IKVXScanner (2 to 4 name no member).
inline constexpr platform::com::DISPID DISPID_LastScannerReturnCode = 1;
inline constexpr platform::com::DISPID DISPID_SIData = 5;
inline constexpr platform::com::DISPID DISPID_ProcessCmd = 6;

// _IKVXScannerEvents.
inline constexpr platform::com::DISPID DISPID_OnScannerDisconnected = 1;
inline constexpr platform::com::DISPID DISPID_OnLaunchButtonPressed = 2;
inline constexpr platform::com::DISPID DISPID_OnPingConnection = 3;

// IEventSink and IEventSrc.
inline constexpr platform::com::DISPID DISPID_ListenTo = 1;
inline constexpr platform::com::DISPID DISPID_StopListening = 2;
inline constexpr platform::com::DISPID DISPID_Sink_OnScannerDisconnected = 3;
inline constexpr platform::com::DISPID DISPID_Sink_OnLaunchButtonPressed = 4;
inline constexpr platform::com::DISPID DISPID_Sink_OnPingConnection = 5;
inline constexpr platform::com::DISPID DISPID_OnEvtScannerDisconnected = 1;
inline constexpr platform::com::DISPID DISPID_OnEvtLaunchButtonPressed = 2;
inline constexpr platform::com::DISPID DISPID_OnEvtPingConnection = 3;
inline constexpr platform::com::DISPID DISPID_IsConnected = 4;

// The cmd of ProcessCmd; value = position.
enum tagScannerCmds : std::int32_t {
  SI_INITIALIZE = 0,
  SI_CONNECTION_CONFIGURE = 1,
  SI_CONNECT_VIA_AGENT = 2,
  SI_CONNECT_RCP_DIRECT = 3,
  SI_CONNECT_DIRECT = 4,
  SI_SET_PASSTHROUGH = 5,
  SI_SET_PORTSETTINGS = 6,
  SI_SET_COMMPORT = 7,
  SI_INIT_CAPABILITIES = 8,
  SI_DISCONNECT = 9,
  SI_RUN_SELFTEST = 10,
  SI_MODIFY_RECORD = 11,
  SI_CLEAR_COMM_CONN = 12,
  SI_RESET_COMM_CONN = 13,
  SI_RESET_STATUS = 14,
  SI_ACK_POWERUP = 15,
  SI_SET_DONE = 16,
  SI_SET_SOFT_VERSION_NUMBER = 17,
  SI_STATUS_PURGE_DATA = 18,
  SI_DIRECT_COMMAND = 19,
  SI_SEND_BYTES = 20,
  SI_VTC_EXIT_TO_RCP = 21,
  SI_VTC_ABORT_DWNLD = 22,
  SI_STORE_IMAGE = 23,
  SI_CLEAR_IMAGE_STORE = 24,
  SI_FTP_IMAGES = 25,
  SI_MOVE_DOCUMENT = 26,
  SI_PRINT_BUFFER = 27,
  SI_GO_READY = 28,
  SI_LOAD_MSR_DATA = 29,
  SI_LOAD_OCR_DATA = 30,
  SI_OCR_ADD_ZONE = 31,
  SI_OCR_CLEAR_ZONES = 32,
  SI_OCR_LOCATE_EMPTY_ZONE = 33,
  SI_OCR_SET_CURRENT_ZONE = 34,
  SI_ENDORSER_SET_DATA = 35,
  SI_ENDORSER_RESET_INK_LEVEL = 36,
  SI_ENDORSER_PURGE_CARTRIDGE = 37,
  SI_RUN_TEST_CODE = 38,
};
using enScannerCmds = tagScannerCmds;
inline constexpr std::int32_t kLastScannerCmd = SI_RUN_TEST_CODE;

// The enDataID of SIData; value = position, with no member 56.
enum tagSIDataEnum : std::int32_t {
  SI_RETRYCOUNT = 0,
  SI_SCANNERINFO = 1,
  SI_SCANNERSTATUS = 2,
  SI_PASSTHROUGHCONFIG = 3,
  SI_FASTIMAGEXFERAVAIL = 4,
  SI_IS_DEVICE_CONNECTED = 5,
  SI_PASS_THRU = 6,
  SI_IS_SCANNER_ON = 7,
  SI_IS_STANDBY = 8,
  SI_IS_OVERRIDEALLOWED = 9,
  SI_VTC_STATUS = 10,
  SI_VTC_PARMS = 11,
  SI_FTP_STATUS = 12,
  SI_ERROR_DETAILS = 13,
  SI_GET_BYTES = 14,
  SI_GET_BYTESEX = 15,
  SI_IS_CAPABLE = 16,
  SI_DOCUMENT_COUNT = 17,
  SI_GET_CAPABILITIES = 18,
  SI_GET_RAW_IMG_DATA = 19,
  SI_STORED_IMG_STATUS = 20,
  SI_PRINTER_STATUS = 21,
  SI_GETCODELINE = 22,
  SI_GET_IMG_SIZE = 23,
  SI_GET_IMG = 24,
  SI_GET_IMG_CONCURRENTLY = 25,
  SI_GET_IRN = 26,
  SI_GET_DOC_DIMENSIONS = 27,
  SI_MSR_NAME = 28,
  SI_MSR_FIRST_NAME = 29,
  SI_MSR_MIDDLE_INITIAL = 30,
  SI_MSR_SURNAME = 31,
  SI_MSR_SERVICE_CODE = 32,
  SI_MSR_EXPIRATION_DATE = 33,
  SI_MSR_DISCRETIONARY_DATA = 34,
  SI_MSR_ADDITIONAL_DATA = 35,
  SI_MSR_RAWTRACKDATA = 36,
  SI_MSR_TRACKDATA = 37,
  SI_MSR_PRIMARY_ACCOUNT_NUM = 38,
  SI_MSR_CURRENT_TRACK_ID = 39,
  SI_MSR_PARSE_DATA = 40,
  SI_MSR_TRACKS_TO_READ = 41,
  SI_OCR_IS_ACTIVE = 42,
  SI_OCR_IS_MICR_DETECT = 43,
  SI_OCR_CONFIDENCE_LEVEL = 44,
  SI_OCR_NUMERICID = 45,
  SI_OCR_RESULT_POSITION = 46,
  SI_OCR_RECO_RESULTS = 47,
  SI_OCR_CONFIDENCE_RESULT = 48,
  SI_OCR_NUMERIC = 49,
  SI_OCR_IS_ZONEID_UNIQUE = 50,
  SI_GETDIAGNOSTICS = 51,
  SI_CONFIG = 52,
  SI_ENDORSER_DOT_COUNT = 53,
  SI_IQA_IS_ACTIVE = 54,
  SI_IQA_RESULTS = 55,
  SI_GET_DATETIME = 57,
  SI_FLOW_MODE = 58,
  SI_MSG_THROTTLE = 59,
  SI_READFILE_RETRY_DELAY = 60,
  SI_VIRTUAL_ENDORSEMENT = 61,
  SI_MAXREADBUFFERSZ = 62,
  SI_GET_CAP_FLAGS = 63,
  SI_JPEG_PROPERTIES = 64,
};
using enSIDataEnum = tagSIDataEnum;

// Whether a number names a member of enSIDataEnum.
constexpr bool IsSIDataMember(std::int32_t v) { return v >= 0 && v <= 64 && v != 56; }

enum tagPrinterStatusCodes : std::int32_t {
  DERODE_PRINTER_PAPER_OUT = 1,
  DERODE_PRINTER_HEAD_OPEN = 2,
  DERODE_PRINTER_VOLTAGE = 4,
  DERODE_PRINTER_CUTTER = 8,
  DERODE_PRINTER_HEAD_HOT = 0x16,   // 22, as the library declares it
  DERODE_PRINTER_HEAD_WAIT = 0x32,  // 50
};
using enPrinterStatusCodes = tagPrinterStatusCodes;

enum tagSIFlowModeEnum : std::int32_t {
  DERODE_FM_NONE = 1,
  DERODE_FM_AUTOFRANK = 2,
  DERODE_FM_HOLD = 3,
  DERODE_FM_AUTOENDORSE = 5,
  DERODE_FM_AUTOENDANDHOLD = 6,
  DERODE_FM_AUTOEND_TE = 7,
  DERODE_FM_HOLD_AUTO_RELEASE = 8,
  DERODE_FM_AUTOENDANDHOLD_AUTO_RELEASE = 9,
};
using enSIFlowModeEnum = tagSIFlowModeEnum;

// Driver result codes (LastScannerReturnCode and the command exchange).
namespace KVXResult {
inline constexpr std::int32_t kSuccess = 16;
inline constexpr std::int32_t kConfigRefused = 221;
inline constexpr std::int32_t kReplyCodeDA = 218;
inline constexpr std::int32_t kNoCodeLine = 10002;
inline constexpr std::int32_t kWriteFailed = 20000;
inline constexpr std::int32_t kNoReply = 20001;
inline constexpr std::int32_t kCommandEchoWrong = 20011;
inline constexpr std::int32_t kReplyDDorDF = 20016;
inline constexpr std::int32_t kChecksumWrong = 20017;
inline constexpr std::int32_t kReplyDC = 20018;
inline constexpr std::int32_t kReplyD3 = 20019;
inline constexpr std::int32_t kWriteIdEchoWrong = 20032;
inline constexpr std::int32_t kReplyOther = 20033;
inline constexpr std::int32_t kMutexUnavailable = 20034;
inline constexpr std::int32_t kMutexNotOwned = 20035;
inline constexpr std::int32_t kReplyD1 = 20037;
}  // namespace KVXResult

// The kind of a driver result code (the codes above and the drivers' own in the same space): the
// one place this family's codes are given a meaning a caller can decide on. A code that stands
// for more than one failure (20000: a write that failed, a text too long) is kUnknown here; its
// maker says the kind itself.
kj::base::StatusKind KvxResultKind(std::int32_t code);
// A failed status with a driver result code and its kind (KvxResultKind).
kj::base::Status KvxFailure(std::int32_t code, std::string source, std::string description);

// ---- Records ----

struct tagOcrZone {
  std::int32_t OcrFont;
  char ZoneID[100];
  std::int32_t x;
  std::int32_t y;
  std::int32_t w;
  std::int32_t h;
  std::int32_t Orientation;
  std::int32_t StoreInTiff;
};
using stOcrZone = tagOcrZone;

struct tagScannerInfo {
  char szModelName[20];
  char szSerialNumber[20];
  char szSoftwareVersion[100];
  std::int32_t lScannerType;
  std::int32_t lSoftwareVersionNumber;
};
using stScannerInfo = tagScannerInfo;

struct tagScannerStatus {
  std::int32_t lStatus;
  std::int32_t lDocumentCount;
  std::int32_t lErrorFlags;
  std::int32_t lImageCount;
  std::int32_t lFreeMemory;
  std::int32_t lFtpStatus;
  std::int32_t lExtendedStatus;
};
using stScannerStatus = tagScannerStatus;

struct tagConnectionParams {
  char szPortName[20];
  char szCommSettings[20];
  char szDeviceControl[20];
  std::int32_t lReadTimeout;
  std::int32_t lDeviceIndex;
};
using stConnectionParams = tagConnectionParams;

struct tagCommandMsg {
  std::int32_t lCmd;
  std::uint8_t btCmdMsg[508];
  std::int32_t lCmdMsgLen;
  std::uint8_t btResponseMsg[508];
};
using stCommandMsg = tagCommandMsg;

struct tagVTCStatus {
  std::int32_t lStatus;
  std::int32_t lErrorCode;
};
using stVTCStatus = tagVTCStatus;

#pragma pack(push, 1)
struct tagVTCParams {
  char szTerminalModel[256];
  char szApplicationId[256];
  char szTerminalId[256];
  char szModemPhoneNum[256];
};
#pragma pack(pop)
using stVTCParams = tagVTCParams;

struct tagFTPStatus {
  std::int32_t lCount;
  std::int32_t lMax;
};
using stFTPStatus = tagFTPStatus;

struct tagFTPOptions {
  std::int32_t lSessionDescriptor;
  std::int32_t bByBatch;
  std::int32_t lImgOption;
};
using stFTPOptions = tagFTPOptions;

struct tagMoveDocOptions {
  std::int32_t lDocumentDestination;
  std::int32_t bEndorsingActive;
  std::int32_t bFrankingActive;
  std::int32_t bFrankRegionOverride;
  std::int32_t lFrankOffset;
  std::int32_t lFrankLength;
  std::int32_t lEndorsementEdge;
};
using stMoveDocOptions = tagMoveDocOptions;

struct tagImgRetrievalOptions {
  std::uint32_t dwImgOptions;
  std::int32_t lImgIndex;
  std::uint32_t dwImageSize;
  std::int32_t bFromOverride;
  std::int32_t bHeaderOnly;
};
using stImgRetrievalOptions = tagImgRetrievalOptions;

struct tagImgDimensions {
  std::int32_t lHeight;
  std::int32_t lWidth;
};
using stImgDimensions = tagImgDimensions;

struct tagConfigOpts {
  std::int32_t lConfigItem;
  std::int32_t lConfigDirective;
  std::int32_t lConfigOptions;
  char achConfig[256];
  std::uint32_t dwConfigBytes;
  std::int32_t lImageOptions;
  std::int32_t lDocumentDestination;
  std::int32_t bFrankingActive;
  std::int32_t bEndorsingActive;
  std::int32_t lMICRReadErrorHandling;
  std::int32_t lEndorsementPreferredEdge;
};
using stConfigOpts = tagConfigOpts;

struct tagPOINT {
  std::int32_t x;
  std::int32_t y;
};
struct tagSIZE {
  std::int32_t cx;
  std::int32_t cy;
};

struct tagstVirtualEndorsementOpts {
  std::int32_t bTextEnable;
  tagPOINT ptZoneOrigin;
  tagSIZE sizeZone;
  char szText[1024];
  char szFontName[256];
  std::int32_t lFontSize;
  std::int32_t iTextOrientation;
  std::int32_t iReferenceEdge;
};
using stVirtualEndorsementOpts = tagstVirtualEndorsementOpts;

struct tagJpegProperties {
  std::uint32_t JpegQuality;
  std::uint32_t JpegConstraint_Quality;
  std::uint32_t JpegConstraint_QualityMin;
  std::uint32_t JpegConstraint_QualityMax;
  std::uint32_t JpegConstraint_SizeMin;
  std::uint32_t JpegConstraint_SizeMax;
  std::uint32_t JpegConstraint_Result;
  std::int32_t JpegConstraint_Enabled;
};
using stJpegProperties = tagJpegProperties;

// SI_JPEG_PROPERTIES carries two: front, then back.
inline constexpr std::size_t kJpegPropertiesBlockSize = 2 * 32;

#define KVX_LAYOUT(T, field, offset) static_assert(offsetof(T, field) == (offset), #T "." #field)
static_assert(sizeof(stOcrZone) == 128);
KVX_LAYOUT(stOcrZone, ZoneID, 4);
KVX_LAYOUT(stOcrZone, x, 104);
KVX_LAYOUT(stOcrZone, y, 108);
KVX_LAYOUT(stOcrZone, w, 112);
KVX_LAYOUT(stOcrZone, h, 116);
KVX_LAYOUT(stOcrZone, Orientation, 120);
KVX_LAYOUT(stOcrZone, StoreInTiff, 124);
static_assert(sizeof(stScannerInfo) == 148);
KVX_LAYOUT(stScannerInfo, szSerialNumber, 20);
KVX_LAYOUT(stScannerInfo, szSoftwareVersion, 40);
KVX_LAYOUT(stScannerInfo, lScannerType, 140);
KVX_LAYOUT(stScannerInfo, lSoftwareVersionNumber, 144);
static_assert(sizeof(stScannerStatus) == 28);
KVX_LAYOUT(stScannerStatus, lExtendedStatus, 24);
static_assert(sizeof(stConnectionParams) == 68);
KVX_LAYOUT(stConnectionParams, szCommSettings, 20);
KVX_LAYOUT(stConnectionParams, szDeviceControl, 40);
KVX_LAYOUT(stConnectionParams, lReadTimeout, 60);
KVX_LAYOUT(stConnectionParams, lDeviceIndex, 64);
static_assert(sizeof(stCommandMsg) == 1024);
KVX_LAYOUT(stCommandMsg, btCmdMsg, 4);
KVX_LAYOUT(stCommandMsg, lCmdMsgLen, 512);
KVX_LAYOUT(stCommandMsg, btResponseMsg, 516);
static_assert(sizeof(stVTCStatus) == 8);
static_assert(sizeof(stVTCParams) == 1024 && alignof(stVTCParams) == 1);
KVX_LAYOUT(stVTCParams, szApplicationId, 256);
KVX_LAYOUT(stVTCParams, szTerminalId, 512);
KVX_LAYOUT(stVTCParams, szModemPhoneNum, 768);
static_assert(sizeof(stFTPStatus) == 8);
static_assert(sizeof(stFTPOptions) == 12);
KVX_LAYOUT(stFTPOptions, lImgOption, 8);
static_assert(sizeof(stMoveDocOptions) == 28);
KVX_LAYOUT(stMoveDocOptions, lEndorsementEdge, 24);
static_assert(sizeof(stImgRetrievalOptions) == 20);
KVX_LAYOUT(stImgRetrievalOptions, dwImageSize, 8);
KVX_LAYOUT(stImgRetrievalOptions, bHeaderOnly, 16);
static_assert(sizeof(stImgDimensions) == 8);
static_assert(sizeof(stConfigOpts) == 296);
KVX_LAYOUT(stConfigOpts, achConfig, 12);
KVX_LAYOUT(stConfigOpts, dwConfigBytes, 268);
KVX_LAYOUT(stConfigOpts, lImageOptions, 272);
KVX_LAYOUT(stConfigOpts, lDocumentDestination, 276);
KVX_LAYOUT(stConfigOpts, bFrankingActive, 280);
KVX_LAYOUT(stConfigOpts, bEndorsingActive, 284);
KVX_LAYOUT(stConfigOpts, lMICRReadErrorHandling, 288);
KVX_LAYOUT(stConfigOpts, lEndorsementPreferredEdge, 292);
static_assert(sizeof(stVirtualEndorsementOpts) == 1312);
KVX_LAYOUT(stVirtualEndorsementOpts, ptZoneOrigin, 4);
KVX_LAYOUT(stVirtualEndorsementOpts, sizeZone, 12);
KVX_LAYOUT(stVirtualEndorsementOpts, szText, 20);
KVX_LAYOUT(stVirtualEndorsementOpts, szFontName, 1044);
KVX_LAYOUT(stVirtualEndorsementOpts, lFontSize, 1300);
KVX_LAYOUT(stVirtualEndorsementOpts, iTextOrientation, 1304);
KVX_LAYOUT(stVirtualEndorsementOpts, iReferenceEdge, 1308);
static_assert(sizeof(stJpegProperties) == 32);
KVX_LAYOUT(stJpegProperties, JpegConstraint_SizeMin, 16);
KVX_LAYOUT(stJpegProperties, JpegConstraint_Result, 24);
KVX_LAYOUT(stJpegProperties, JpegConstraint_Enabled, 28);
#undef KVX_LAYOUT

// ---- Interfaces ----

// The scanner interface: dual, derived from IDispatch, four members after IDispatch's slots.
class IKVXScanner : public platform::com::IDispatch {
 public:
  static constexpr Guid kIid = IID_IKVXScanner;
  virtual platform::com::HRESULT get_LastScannerReturnCode(std::int32_t* pVal) = 0;
  virtual platform::com::HRESULT get_SIData(enSIDataEnum enDataID, std::int32_t lQualifier,
                                            platform::com::Variant* pvData,
                                            std::int32_t* pVal) = 0;
  virtual platform::com::HRESULT put_SIData(enSIDataEnum enDataID, std::int32_t lQualifier,
                                            platform::com::Variant* pvData,
                                            std::int32_t value) = 0;
  virtual platform::com::HRESULT ProcessCmd(enScannerCmds cmd, std::int32_t lParam1,
                                            std::int32_t lParam2, platform::com::Variant* pvData,
                                            platform::com::VARIANT_BOOL* pbSuccess) = 0;

 protected:
  ~IKVXScanner() = default;
};

// The drivers' own interfaces: IKVXScanner under another IID, adding no member.
class ITarnXInterface : public IKVXScanner {
 public:
  static constexpr Guid kIid = IID_ITarnXInterface;

 protected:
  ~ITarnXInterface() = default;
};

// Ends the driver's running command early, from any thread: S_OK when a command that waits was
// running and now ends (it fails, with the driver's no-reply code), S_FALSE when none was.
class IKVXCommandCancel : public platform::com::IUnknown {
 public:
  static constexpr Guid kIid = IID_IKVXCommandCancel;
  virtual platform::com::HRESULT CancelRunningCommand() = 0;

 protected:
  ~IKVXCommandCancel() = default;
};

class ITarnInterface : public IKVXScanner {
 public:
  static constexpr Guid kIid = IID_ITarnInterface;

 protected:
  ~ITarnInterface() = default;
};

}  // namespace KVXScannerLib
