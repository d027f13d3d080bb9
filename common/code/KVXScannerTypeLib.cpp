#include "kvxcommon/KVXScannerTypeLib.h"

#include <cstddef>
#include <cstdlib>

#include "kvxcommon/KVXScannerData.h"
#include "kvxcommon/KVXScannerLib.h"

namespace KVXScannerLib {

namespace pc = platform::com;
using pc::EnumRow;
using pc::FieldRow;
using pc::TypeDescription;

namespace {

// A row naming the enumerator it stands for, so name and value cannot part.
#define KVX_ENUM(x) EnumRow{#x, x}

constexpr EnumRow kScannerCmds[] = {
    KVX_ENUM(SI_INITIALIZE),          KVX_ENUM(SI_CONNECTION_CONFIGURE),
    KVX_ENUM(SI_CONNECT_VIA_AGENT),   KVX_ENUM(SI_CONNECT_RCP_DIRECT),
    KVX_ENUM(SI_CONNECT_DIRECT),      KVX_ENUM(SI_SET_PASSTHROUGH),
    KVX_ENUM(SI_SET_PORTSETTINGS),    KVX_ENUM(SI_SET_COMMPORT),
    KVX_ENUM(SI_INIT_CAPABILITIES),   KVX_ENUM(SI_DISCONNECT),
    KVX_ENUM(SI_RUN_SELFTEST),        KVX_ENUM(SI_MODIFY_RECORD),
    KVX_ENUM(SI_CLEAR_COMM_CONN),     KVX_ENUM(SI_RESET_COMM_CONN),
    KVX_ENUM(SI_RESET_STATUS),        KVX_ENUM(SI_ACK_POWERUP),
    KVX_ENUM(SI_SET_DONE),            KVX_ENUM(SI_SET_SOFT_VERSION_NUMBER),
    KVX_ENUM(SI_STATUS_PURGE_DATA),   KVX_ENUM(SI_DIRECT_COMMAND),
    KVX_ENUM(SI_SEND_BYTES),          KVX_ENUM(SI_VTC_EXIT_TO_RCP),
    KVX_ENUM(SI_VTC_ABORT_DWNLD),     KVX_ENUM(SI_STORE_IMAGE),
    KVX_ENUM(SI_CLEAR_IMAGE_STORE),   KVX_ENUM(SI_FTP_IMAGES),
    KVX_ENUM(SI_MOVE_DOCUMENT),       KVX_ENUM(SI_PRINT_BUFFER),
    KVX_ENUM(SI_GO_READY),            KVX_ENUM(SI_LOAD_MSR_DATA),
    KVX_ENUM(SI_LOAD_OCR_DATA),       KVX_ENUM(SI_OCR_ADD_ZONE),
    KVX_ENUM(SI_OCR_CLEAR_ZONES),     KVX_ENUM(SI_OCR_LOCATE_EMPTY_ZONE),
    KVX_ENUM(SI_OCR_SET_CURRENT_ZONE), KVX_ENUM(SI_ENDORSER_SET_DATA),
    KVX_ENUM(SI_ENDORSER_RESET_INK_LEVEL), KVX_ENUM(SI_ENDORSER_PURGE_CARTRIDGE),
    KVX_ENUM(SI_RUN_TEST_CODE),
};

constexpr EnumRow kSIData[] = {
    KVX_ENUM(SI_RETRYCOUNT),           KVX_ENUM(SI_SCANNERINFO),
    KVX_ENUM(SI_SCANNERSTATUS),        KVX_ENUM(SI_PASSTHROUGHCONFIG),
    KVX_ENUM(SI_FASTIMAGEXFERAVAIL),   KVX_ENUM(SI_IS_DEVICE_CONNECTED),
    KVX_ENUM(SI_PASS_THRU),            KVX_ENUM(SI_IS_SCANNER_ON),
    KVX_ENUM(SI_IS_STANDBY),           KVX_ENUM(SI_IS_OVERRIDEALLOWED),
    KVX_ENUM(SI_VTC_STATUS),           KVX_ENUM(SI_VTC_PARMS),
    KVX_ENUM(SI_FTP_STATUS),           KVX_ENUM(SI_ERROR_DETAILS),
    KVX_ENUM(SI_GET_BYTES),            KVX_ENUM(SI_GET_BYTESEX),
    KVX_ENUM(SI_IS_CAPABLE),           KVX_ENUM(SI_DOCUMENT_COUNT),
    KVX_ENUM(SI_GET_CAPABILITIES),     KVX_ENUM(SI_GET_RAW_IMG_DATA),
    KVX_ENUM(SI_STORED_IMG_STATUS),    KVX_ENUM(SI_PRINTER_STATUS),
    KVX_ENUM(SI_GETCODELINE),          KVX_ENUM(SI_GET_IMG_SIZE),
    KVX_ENUM(SI_GET_IMG),              KVX_ENUM(SI_GET_IMG_CONCURRENTLY),
    KVX_ENUM(SI_GET_IRN),              KVX_ENUM(SI_GET_DOC_DIMENSIONS),
    KVX_ENUM(SI_MSR_NAME),             KVX_ENUM(SI_MSR_FIRST_NAME),
    KVX_ENUM(SI_MSR_MIDDLE_INITIAL),   KVX_ENUM(SI_MSR_SURNAME),
    KVX_ENUM(SI_MSR_SERVICE_CODE),     KVX_ENUM(SI_MSR_EXPIRATION_DATE),
    KVX_ENUM(SI_MSR_DISCRETIONARY_DATA), KVX_ENUM(SI_MSR_ADDITIONAL_DATA),
    KVX_ENUM(SI_MSR_RAWTRACKDATA),     KVX_ENUM(SI_MSR_TRACKDATA),
    KVX_ENUM(SI_MSR_PRIMARY_ACCOUNT_NUM), KVX_ENUM(SI_MSR_CURRENT_TRACK_ID),
    KVX_ENUM(SI_MSR_PARSE_DATA),       KVX_ENUM(SI_MSR_TRACKS_TO_READ),
    KVX_ENUM(SI_OCR_IS_ACTIVE),        KVX_ENUM(SI_OCR_IS_MICR_DETECT),
    KVX_ENUM(SI_OCR_CONFIDENCE_LEVEL), KVX_ENUM(SI_OCR_NUMERICID),
    KVX_ENUM(SI_OCR_RESULT_POSITION),  KVX_ENUM(SI_OCR_RECO_RESULTS),
    KVX_ENUM(SI_OCR_CONFIDENCE_RESULT), KVX_ENUM(SI_OCR_NUMERIC),
    KVX_ENUM(SI_OCR_IS_ZONEID_UNIQUE), KVX_ENUM(SI_GETDIAGNOSTICS),
    KVX_ENUM(SI_CONFIG),               KVX_ENUM(SI_ENDORSER_DOT_COUNT),
    KVX_ENUM(SI_IQA_IS_ACTIVE),        KVX_ENUM(SI_IQA_RESULTS),
    KVX_ENUM(SI_GET_DATETIME),         KVX_ENUM(SI_FLOW_MODE),
    KVX_ENUM(SI_MSG_THROTTLE),         KVX_ENUM(SI_READFILE_RETRY_DELAY),
    KVX_ENUM(SI_VIRTUAL_ENDORSEMENT),  KVX_ENUM(SI_MAXREADBUFFERSZ),
    KVX_ENUM(SI_GET_CAP_FLAGS),        KVX_ENUM(SI_JPEG_PROPERTIES),
};

constexpr EnumRow kPrinterStatus[] = {
    KVX_ENUM(DERODE_PRINTER_PAPER_OUT), KVX_ENUM(DERODE_PRINTER_HEAD_OPEN),
    KVX_ENUM(DERODE_PRINTER_VOLTAGE),   KVX_ENUM(DERODE_PRINTER_CUTTER),
    KVX_ENUM(DERODE_PRINTER_HEAD_HOT),  KVX_ENUM(DERODE_PRINTER_HEAD_WAIT),
};

constexpr EnumRow kFlowMode[] = {
    KVX_ENUM(DERODE_FM_NONE),          KVX_ENUM(DERODE_FM_AUTOFRANK),
    KVX_ENUM(DERODE_FM_HOLD),          KVX_ENUM(DERODE_FM_AUTOENDORSE),
    KVX_ENUM(DERODE_FM_AUTOENDANDHOLD), KVX_ENUM(DERODE_FM_AUTOEND_TE),
    KVX_ENUM(DERODE_FM_HOLD_AUTO_RELEASE), KVX_ENUM(DERODE_FM_AUTOENDANDHOLD_AUTO_RELEASE),
};
#undef KVX_ENUM

// A field naming the C++ member it stands for: offset and size come from the structure.
#define KVX_FIELD(T, f, vt) FieldRow{#f, offsetof(T, f), sizeof(T::f), vt}
#define KVX_ARRAY(T, f, vt) FieldRow{#f, offsetof(T, f), sizeof(T::f), vt, sizeof(T::f)}
constexpr pc::VARTYPE kLong = pc::VT_I4, kULong = pc::VT_UI4, kInt = pc::VT_INT,
                      kUInt = pc::VT_UINT, kChar = pc::VT_I1, kByte = pc::VT_UI1;

constexpr FieldRow kOcrZone[] = {
    KVX_FIELD(tagOcrZone, OcrFont, kInt), KVX_ARRAY(tagOcrZone, ZoneID, kChar),
    KVX_FIELD(tagOcrZone, x, kInt),       KVX_FIELD(tagOcrZone, y, kInt),
    KVX_FIELD(tagOcrZone, w, kInt),       KVX_FIELD(tagOcrZone, h, kInt),
    KVX_FIELD(tagOcrZone, Orientation, kInt), KVX_FIELD(tagOcrZone, StoreInTiff, kLong),
};
constexpr FieldRow kScannerInfo[] = {
    KVX_ARRAY(tagScannerInfo, szModelName, kChar), KVX_ARRAY(tagScannerInfo, szSerialNumber, kChar),
    KVX_ARRAY(tagScannerInfo, szSoftwareVersion, kChar), KVX_FIELD(tagScannerInfo, lScannerType, kLong),
    KVX_FIELD(tagScannerInfo, lSoftwareVersionNumber, kLong),
};
constexpr FieldRow kScannerStatus[] = {
    KVX_FIELD(tagScannerStatus, lStatus, kLong),     KVX_FIELD(tagScannerStatus, lDocumentCount, kLong),
    KVX_FIELD(tagScannerStatus, lErrorFlags, kLong), KVX_FIELD(tagScannerStatus, lImageCount, kLong),
    KVX_FIELD(tagScannerStatus, lFreeMemory, kLong), KVX_FIELD(tagScannerStatus, lFtpStatus, kLong),
    KVX_FIELD(tagScannerStatus, lExtendedStatus, kLong),
};
constexpr FieldRow kConnectionParams[] = {
    KVX_ARRAY(tagConnectionParams, szPortName, kChar), KVX_ARRAY(tagConnectionParams, szCommSettings, kChar),
    KVX_ARRAY(tagConnectionParams, szDeviceControl, kChar), KVX_FIELD(tagConnectionParams, lReadTimeout, kLong),
    KVX_FIELD(tagConnectionParams, lDeviceIndex, kLong),
};
constexpr FieldRow kCommandMsg[] = {
    KVX_FIELD(tagCommandMsg, lCmd, kLong), KVX_ARRAY(tagCommandMsg, btCmdMsg, kByte),
    KVX_FIELD(tagCommandMsg, lCmdMsgLen, kLong), KVX_ARRAY(tagCommandMsg, btResponseMsg, kByte),
};
constexpr FieldRow kVTCStatus[] = {
    KVX_FIELD(tagVTCStatus, lStatus, kLong), KVX_FIELD(tagVTCStatus, lErrorCode, kLong),
};
constexpr FieldRow kVTCParams[] = {
    KVX_ARRAY(tagVTCParams, szTerminalModel, kChar), KVX_ARRAY(tagVTCParams, szApplicationId, kChar),
    KVX_ARRAY(tagVTCParams, szTerminalId, kChar),    KVX_ARRAY(tagVTCParams, szModemPhoneNum, kChar),
};
constexpr FieldRow kFTPStatus[] = {
    KVX_FIELD(tagFTPStatus, lCount, kLong), KVX_FIELD(tagFTPStatus, lMax, kLong),
};
constexpr FieldRow kFTPOptions[] = {
    KVX_FIELD(tagFTPOptions, lSessionDescriptor, kLong), KVX_FIELD(tagFTPOptions, bByBatch, kLong),
    KVX_FIELD(tagFTPOptions, lImgOption, kLong),
};
constexpr FieldRow kMoveDocOptions[] = {
    KVX_FIELD(tagMoveDocOptions, lDocumentDestination, kLong), KVX_FIELD(tagMoveDocOptions, bEndorsingActive, kLong),
    KVX_FIELD(tagMoveDocOptions, bFrankingActive, kLong), KVX_FIELD(tagMoveDocOptions, bFrankRegionOverride, kLong),
    KVX_FIELD(tagMoveDocOptions, lFrankOffset, kLong), KVX_FIELD(tagMoveDocOptions, lFrankLength, kLong),
    KVX_FIELD(tagMoveDocOptions, lEndorsementEdge, kLong),
};
constexpr FieldRow kImgRetrievalOptions[] = {
    KVX_FIELD(tagImgRetrievalOptions, dwImgOptions, kULong), KVX_FIELD(tagImgRetrievalOptions, lImgIndex, kLong),
    KVX_FIELD(tagImgRetrievalOptions, dwImageSize, kULong), KVX_FIELD(tagImgRetrievalOptions, bFromOverride, kLong),
    KVX_FIELD(tagImgRetrievalOptions, bHeaderOnly, kLong),
};
constexpr FieldRow kImgDimensions[] = {
    KVX_FIELD(tagImgDimensions, lHeight, kLong), KVX_FIELD(tagImgDimensions, lWidth, kLong),
};
constexpr FieldRow kConfigOpts[] = {
    KVX_FIELD(tagConfigOpts, lConfigItem, kLong), KVX_FIELD(tagConfigOpts, lConfigDirective, kLong),
    KVX_FIELD(tagConfigOpts, lConfigOptions, kLong), KVX_ARRAY(tagConfigOpts, achConfig, kChar),
    KVX_FIELD(tagConfigOpts, dwConfigBytes, kULong), KVX_FIELD(tagConfigOpts, lImageOptions, kLong),
    KVX_FIELD(tagConfigOpts, lDocumentDestination, kLong), KVX_FIELD(tagConfigOpts, bFrankingActive, kLong),
    KVX_FIELD(tagConfigOpts, bEndorsingActive, kLong), KVX_FIELD(tagConfigOpts, lMICRReadErrorHandling, kLong),
    KVX_FIELD(tagConfigOpts, lEndorsementPreferredEdge, kLong),
};
constexpr FieldRow kPoint[] = {KVX_FIELD(tagPOINT, x, kLong), KVX_FIELD(tagPOINT, y, kLong)};
constexpr FieldRow kSize[] = {KVX_FIELD(tagSIZE, cx, kLong), KVX_FIELD(tagSIZE, cy, kLong)};
constexpr FieldRow kVirtualEndorsementOpts[] = {
    KVX_FIELD(tagstVirtualEndorsementOpts, bTextEnable, kLong),
    FieldRow{"ptZoneOrigin", offsetof(tagstVirtualEndorsementOpts, ptZoneOrigin),
             sizeof(tagPOINT), pc::VT_USERDEFINED, 1, "tagPOINT"},
    FieldRow{"sizeZone", offsetof(tagstVirtualEndorsementOpts, sizeZone), sizeof(tagSIZE),
             pc::VT_USERDEFINED, 1, "tagSIZE"},
    KVX_ARRAY(tagstVirtualEndorsementOpts, szText, kChar),
    KVX_ARRAY(tagstVirtualEndorsementOpts, szFontName, kChar),
    KVX_FIELD(tagstVirtualEndorsementOpts, lFontSize, kLong),
    KVX_FIELD(tagstVirtualEndorsementOpts, iTextOrientation, kInt),
    KVX_FIELD(tagstVirtualEndorsementOpts, iReferenceEdge, kInt),
};
constexpr FieldRow kJpegProperties[] = {
    KVX_FIELD(tagJpegProperties, JpegQuality, kUInt),
    KVX_FIELD(tagJpegProperties, JpegConstraint_Quality, kUInt),
    KVX_FIELD(tagJpegProperties, JpegConstraint_QualityMin, kUInt),
    KVX_FIELD(tagJpegProperties, JpegConstraint_QualityMax, kUInt),
    KVX_FIELD(tagJpegProperties, JpegConstraint_SizeMin, kULong),
    KVX_FIELD(tagJpegProperties, JpegConstraint_SizeMax, kULong),
    KVX_FIELD(tagJpegProperties, JpegConstraint_Result, kULong),
    KVX_FIELD(tagJpegProperties, JpegConstraint_Enabled, kLong),
};
#undef KVX_FIELD
#undef KVX_ARRAY

// _IKVXScannerEvents: the DISPIDs the drivers fire and the host's sink routes.
constexpr pc::DispRowView kScannerEvents[] = {
    {"OnScannerDisconnected", DISPID_OnScannerDisconnected, pc::DISPATCH_METHOD, nullptr,
     "ScannerDisconnectedEvent"},
    {"OnLaunchButtonPressed", DISPID_OnLaunchButtonPressed, pc::DISPATCH_METHOD, nullptr,
     "LaunchButtonPressedEvent"},
    {"OnPingConnection", DISPID_OnPingConnection, pc::DISPATCH_METHOD, nullptr, "PingConnectionEvent"},
};

// The host service's interfaces, declared for the library's clients (the host serves them over
// its own channel).
constexpr pc::DispRowView kEventSink[] = {
    {"ListenTo", DISPID_ListenTo, pc::DISPATCH_METHOD, "[in] IUnknown* pIEventSrc"},
    {"StopListening", DISPID_StopListening, pc::DISPATCH_METHOD, nullptr},
    {"OnScannerDisconnected", DISPID_Sink_OnScannerDisconnected, pc::DISPATCH_METHOD, nullptr},
    {"OnLaunchButtonPressed", DISPID_Sink_OnLaunchButtonPressed, pc::DISPATCH_METHOD, nullptr},
    {"OnPingConnection", DISPID_Sink_OnPingConnection, pc::DISPATCH_METHOD, nullptr},
};
constexpr pc::DispRowView kEventSrc[] = {
    {"OnEvtScannerDisconnected", DISPID_OnEvtScannerDisconnected, pc::DISPATCH_METHOD, nullptr},
    {"OnEvtLaunchButtonPressed", DISPID_OnEvtLaunchButtonPressed, pc::DISPATCH_METHOD, nullptr},
    {"OnEvtPingConnection", DISPID_OnEvtPingConnection, pc::DISPATCH_METHOD, nullptr},
    {"IsConnected", DISPID_IsConnected, pc::DISPATCH_PROPERTYGET, "[out, retval] VARIANT_BOOL* pVal"},
};


std::shared_ptr<const TypeDescription> Must(std::shared_ptr<const TypeDescription> t) {
  // The rows are this file's own; a row that does not read is a programming error.
  if (!t) std::abort();
  return t;
}

void AddRecord(pc::LibraryDescription& l, const char* tag, const char* alias, std::uint32_t size,
               std::uint16_t alignment, std::span<const FieldRow> fields) {
  l.types.push_back(pc::DescribeRecord(tag, size, alignment, fields));
  if (alias != nullptr) l.types.push_back(pc::DescribeAlias(alias, tag));
}

}  // namespace

pc::HRESULT ScannerEventsTypeInfo(pc::ITypeInfo** info) {
  if (info == nullptr) return pc::E_POINTER;
  *info = nullptr;
  pc::ComPtr<pc::ITypeLib> lib = pc::MakeTypeLib(KVXScannerTypeLibrary());
  if (!lib) return pc::E_OUTOFMEMORY;
  return lib->GetTypeInfoOfGuid(DIID__IKVXScannerEvents, info);
}

std::vector<std::string> ScannerEnumNames() { return {"enSIDataEnum", "enScannerCmds"}; }

std::shared_ptr<const TypeDescription> DescribeIKVXScanner() {
  pc::InterfaceIdentity id{IID_IKVXScanner, "IKVXScanner", {}, {}};
  id.enums = ScannerEnumNames();
  const std::vector<pc::DispRowView> rows =
      pc::DispRowsOf<IKVXScanner>(KVXScannerDispatch<IKVXScanner>::Table());
  return Must(pc::DescribeInterface(id, rows));
}

std::vector<std::shared_ptr<const TypeDescription>> DescribeCommandAndDataEnums() {
  return {pc::DescribeEnum("tagSIDataEnum", kSIData), pc::DescribeAlias("enSIDataEnum", "tagSIDataEnum"),
          pc::DescribeEnum("tagScannerCmds", kScannerCmds),
          pc::DescribeAlias("enScannerCmds", "tagScannerCmds")};
}

pc::InterfaceIdentity DerivedScannerIdentity(const pc::Guid& iid, std::string name,
                                             std::shared_ptr<const pc::LibraryDescription> library) {
  pc::InterfaceIdentity id{iid, std::move(name), std::move(library), {}};
  id.enums = ScannerEnumNames();
  id.base = "IKVXScanner";
  id.base_iid = IID_IKVXScanner;
  return id;
}

std::shared_ptr<const TypeDescription> DescribeEmptyEvents(const pc::Guid& iid, std::string name) {
  pc::InterfaceIdentity id{iid, std::move(name), {}, {}};
  id.dual = false;
  return Must(pc::DescribeInterface(id, {}));
}

std::shared_ptr<const pc::LibraryDescription> KVXScannerTypeLibrary() {
  static const std::shared_ptr<const pc::LibraryDescription> library = [] {
    auto l = std::make_shared<pc::LibraryDescription>();
    l->libid = LIBID_KVXScannerLib;
    l->name = "KVXScannerLib";
    l->doc = "KVXScanner 1.0 Type Library";
    l->lcid = 0x409;
    for (auto& t : DescribeCommandAndDataEnums()) l->types.push_back(std::move(t));
    l->types.push_back(pc::DescribeEnum("tagPrinterStatusCodes", kPrinterStatus));
    l->types.push_back(pc::DescribeAlias("enPrinterStatusCodes", "tagPrinterStatusCodes"));
    l->types.push_back(pc::DescribeEnum("tagSIFlowModeEnum", kFlowMode));
    l->types.push_back(pc::DescribeAlias("enSIFlowModeEnum", "tagSIFlowModeEnum"));
    AddRecord(*l, "tagOcrZone", "stOcrZone", sizeof(tagOcrZone), 4, kOcrZone);
    AddRecord(*l, "tagScannerInfo", "stScannerInfo", sizeof(tagScannerInfo), 4, kScannerInfo);
    AddRecord(*l, "tagScannerStatus", "stScannerStatus", sizeof(tagScannerStatus), 4, kScannerStatus);
    AddRecord(*l, "tagConnectionParams", "stConnectionParams", sizeof(tagConnectionParams), 4,
              kConnectionParams);
    AddRecord(*l, "tagCommandMsg", "stCommandMsg", sizeof(tagCommandMsg), 4, kCommandMsg);
    AddRecord(*l, "tagVTCStatus", "stVTCStatus", sizeof(tagVTCStatus), 4, kVTCStatus);
    AddRecord(*l, "tagVTCParams", "stVTCParams", sizeof(tagVTCParams), alignof(tagVTCParams), kVTCParams);
    AddRecord(*l, "tagFTPStatus", "stFTPStatus", sizeof(tagFTPStatus), 4, kFTPStatus);
    AddRecord(*l, "tagFTPOptions", "stFTPOptions", sizeof(tagFTPOptions), 4, kFTPOptions);
    AddRecord(*l, "tagMoveDocOptions", "stMoveDocOptions", sizeof(tagMoveDocOptions), 4, kMoveDocOptions);
    AddRecord(*l, "tagImgRetrievalOptions", "stImgRetrievalOptions", sizeof(tagImgRetrievalOptions), 4,
              kImgRetrievalOptions);
    AddRecord(*l, "tagImgDimensions", "stImgDimensions", sizeof(tagImgDimensions), 4, kImgDimensions);
    AddRecord(*l, "tagConfigOpts", "stConfigOpts", sizeof(tagConfigOpts), 4, kConfigOpts);
    AddRecord(*l, "tagPOINT", nullptr, sizeof(tagPOINT), alignof(tagPOINT), kPoint);
    AddRecord(*l, "tagSIZE", nullptr, sizeof(tagSIZE), alignof(tagSIZE), kSize);
    AddRecord(*l, "tagstVirtualEndorsementOpts", "stVirtualEndorsementOpts",
              sizeof(tagstVirtualEndorsementOpts), alignof(tagstVirtualEndorsementOpts),
              kVirtualEndorsementOpts);
    AddRecord(*l, "tagJpegProperties", "stJpegProperties", sizeof(tagJpegProperties),
              alignof(tagJpegProperties), kJpegProperties);

    l->types.push_back(DescribeIKVXScanner());
    pc::InterfaceIdentity events{DIID__IKVXScannerEvents, "_IKVXScannerEvents", {}, {}};
    events.dual = false;
    l->types.push_back(Must(pc::DescribeInterface(events, kScannerEvents)));
    l->types.push_back(pc::DescribeCoclass(
        CLSID_KVXScanner, "KVXScanner", "KVXScanner Class",
        {{"IKVXScanner", IID_IKVXScanner, pc::IMPLTYPEFLAG_FDEFAULT},
         {"_IKVXScannerEvents", DIID__IKVXScannerEvents,
          pc::IMPLTYPEFLAG_FDEFAULT | pc::IMPLTYPEFLAG_FSOURCE}}));

    l->types.push_back(Must(pc::DescribeInterface({IID_IEventSink, "IEventSink", {}, {}}, kEventSink)));
    l->types.push_back(pc::DescribeCoclass(CLSID_EventSink, "EventSink", "EventSink Class",
                                           {{"IEventSink", IID_IEventSink, pc::IMPLTYPEFLAG_FDEFAULT}}));
    l->types.push_back(Must(pc::DescribeInterface({IID_IEventSrc, "IEventSrc", {}, {}}, kEventSrc)));
    l->types.push_back(DescribeEmptyEvents(DIID__IEventSrcEvents, "_IEventSrcEvents"));
    l->types.push_back(pc::DescribeCoclass(
        CLSID_EventSrc, "EventSrc", "EventSrc Class",
        {{"IEventSrc", IID_IEventSrc, pc::IMPLTYPEFLAG_FDEFAULT},
         {"_IKVXScannerEvents", DIID__IKVXScannerEvents,
          pc::IMPLTYPEFLAG_FDEFAULT | pc::IMPLTYPEFLAG_FSOURCE},
         {"_IEventSrcEvents", DIID__IEventSrcEvents, pc::IMPLTYPEFLAG_FSOURCE}}));
    return l;
  }();
  return library;
}

std::shared_ptr<const pc::LibraryDescription> DriverTypeLibrary(const DriverLibraryNames& n) {
  auto l = std::make_shared<pc::LibraryDescription>();
  l->libid = n.libid;
  l->name = n.library;
  l->doc = n.doc;
  l->lcid = 0x409;
  for (auto& t : DescribeCommandAndDataEnums()) l->types.push_back(std::move(t));
  std::shared_ptr<const TypeDescription> scanner = DescribeIKVXScanner();
  l->types.push_back(scanner);
  // The driver's interface lists what a client reaches through it: IKVXScanner's members.
  auto own = std::make_shared<TypeDescription>(*scanner);
  const pc::InterfaceIdentity id = DerivedScannerIdentity(n.iid, n.interface, nullptr);
  own->iid = id.iid;
  own->name = id.name;
  own->doc = id.name + " Interface";
  own->impl_types = {{id.base, id.base_iid, 0}};
  l->types.push_back(own);
  l->types.push_back(DescribeEmptyEvents(n.events_iid, n.events));
  l->types.push_back(pc::DescribeCoclass(
      n.clsid, n.coclass, n.coclass + " Class",
      {{n.interface, n.iid, pc::IMPLTYPEFLAG_FDEFAULT},
       {"IKVXScanner", IID_IKVXScanner, 0},
       {n.events, n.events_iid, pc::IMPLTYPEFLAG_FDEFAULT | pc::IMPLTYPEFLAG_FSOURCE}}));
  return l;
}

std::shared_ptr<const pc::LibraryDescription> TarnXScannerInterfaceTypeLibrary() {
  static const std::shared_ptr<const pc::LibraryDescription> library = DriverTypeLibrary(
      {LIBID_TarnXScannerInterfaceLib, "TarnXScannerInterfaceLib", "TarnXScannerInterface 1.0 Type Library",
       CLSID_TarnXInterface, "TarnXInterface", IID_ITarnXInterface, "ITarnXInterface",
       DIID__ITarnXInterfaceEvents, "_ITarnXInterfaceEvents"});
  return library;
}

std::shared_ptr<const pc::LibraryDescription> TarnScannerInterfaceTypeLibrary() {
  static const std::shared_ptr<const pc::LibraryDescription> library = DriverTypeLibrary(
      {LIBID_TarnScannerInterfaceLib, "TarnScannerInterfaceLib", "TarnScannerInterface 1.0 Type Library",
       CLSID_TarnInterface, "TarnInterface", IID_ITarnInterface, "ITarnInterface",
       DIID__ITarnInterfaceEvents, "_ITarnInterfaceEvents"});
  return library;
}

}  // namespace KVXScannerLib
