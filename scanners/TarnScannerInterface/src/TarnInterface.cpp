// TarnInterface: the in-process COM server of the older scanners. IKVXScanner (as
// ITarnInterface) over one TarnScanner; ProcessCmd and SIData turn the driver's commands and
// items into the scanner object's operations, and the object fires OnScannerDisconnected.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>

#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerData.h"
#include "kvxcommon/KVXScannerLib.h"
#include "kvxcommon/KVXScannerTypeLib.h"
#include "TarnScannerInterface/SurfaceResults.h"
#include "TarnScannerInterface/TarnScanner.h"
#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/module.h"

namespace tarn {
namespace {

using namespace platform::com;
using namespace KVXScannerLib;

constexpr const char* kUnit = ".\\TarnInterface";
constexpr Guid kAppId = MakeGuid("{FE95F3DB-2E81-48AC-8F10-CFD9F8C1E3FE}");
constexpr std::int32_t kMaxRawRead = 4096;
constexpr Guid kTypeLib = MakeGuid("{A17D234C-497D-47A8-838D-4543359E641D}");

// Process-wide: the last reported connection state and the last logged status word.
std::atomic<std::int16_t> g_last_connected{0};
std::atomic<std::uint32_t> g_last_status_word{0};

Status Missing() {
  return Status(kj::base::StatusKind::kNotFound, 0, "TarnInterface", "the record is missing");
}
Status Failed() { return Status(0, "TarnInterface", "the operation failed"); }

template <class T>
Status Result(const StatusOr<T>& r) {
  return r.ok() ? Status::Ok() : r.status();
}

std::string Text(const Variant* v) {
  if (v == nullptr) return {};
  std::optional<std::vector<std::uint8_t>> bytes = UnpackBytes(*v);
  if (!bytes) return {};
  std::string s(bytes->begin(), bytes->end());
  return s.substr(0, s.find('\0'));
}

template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

class TarnInterface : public DispatchImpl<TarnInterface, ITarnInterface>,
                      public ISupportErrorInfo,
                      public IConnectionPointContainer {
 public:
  TarnInterface()
      : tarn_events_(this, DIID__ITarnInterfaceEvents), scanner_events_(this, DIID__IKVXScannerEvents) {}
  virtual ~TarnInterface() {
    tarn_events_.Clear();
    scanner_events_.Clear();
  }

  void* FindInterface(const Guid& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ITarnInterface) {
      return static_cast<ITarnInterface*>(this);
    }
    if (iid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(this);
    if (iid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
    return nullptr;
  }
  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override {
    return iid == IID_ITarnInterface ? S_OK : S_FALSE;
  }
  HRESULT FindConnectionPoint(const Guid& iid, IConnectionPoint** out) override {
    return FindConnectionPointIn(points(), iid, out);
  }
  HRESULT EnumConnectionPoints(std::vector<ComPtr<IConnectionPoint>>* out) override {
    return EnumConnectionPointsIn(points(), out);
  }
  static std::span<const DispMember<TarnInterface>> DispTable() {
    return KVXScannerDispatch<TarnInterface>::Table();
  }
  // ITarnInterface in TarnScannerInterfaceLib, described by the table above.
  InterfaceIdentity TypeIdentity() const {
    return DerivedScannerIdentity(IID_ITarnInterface, "ITarnInterface", TarnScannerInterfaceTypeLibrary());
  }

  HRESULT get_LastScannerReturnCode(std::int32_t* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = scanner_.last_result();
    return S_OK;
  }

  HRESULT ProcessCmd(enScannerCmds cmd, std::int32_t p1, std::int32_t p2, Variant* pvData,
                     VARIANT_BOOL* pbSuccess) override {
    if (pbSuccess == nullptr) return E_POINTER;
    Status s = Status::Ok();
    if (cmd >= 0 && cmd <= kLastScannerCmd) {
      try {
        s = Command(cmd, p1, p2, pvData);
      } catch (...) {
        ErrorUtils::TraceUnknownError(kUnit);
        s = Failed();
      }
      if (!s.ok()) ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(cmd));
    }
    *pbSuccess = ToSurface(s).command;
    return S_OK;
  }

  HRESULT get_SIData(enSIDataEnum id, std::int32_t q, Variant* pvData, std::int32_t* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    return Guarded(id, [&] { return Get(id, q, pvData, pVal); });
  }

  HRESULT put_SIData(enSIDataEnum id, std::int32_t q, Variant* pvData, std::int32_t v) override {
    return Guarded(id, [&] { return Put(id, q, pvData, v); });
  }

 private:
  std::array<ConnectionPoint*, 2> points() { return {&tarn_events_, &scanner_events_}; }

  template <class F>
  HRESULT Guarded(enSIDataEnum id, F f) {
    Status s = Status::Ok();
    try {
      s = f();
    } catch (...) {
      ErrorUtils::TraceUnknownError(kUnit);
      s = Failed();
    }
    if (!s.ok()) {
      ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(id));
      ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(id));
    }
    return ToSurface(s).data;
  }

  void FireDisconnected() { scanner_events_.FireDispatch(DISPID_OnScannerDisconnected); }

  Status Command(enScannerCmds cmd, std::int32_t p1, std::int32_t p2, Variant* pvData) {
    switch (cmd) {
      case SI_INITIALIZE:
        ErrorUtils::Trace("SI_INITIALIZE");
        return scanner_.Initialize();
      case SI_CONNECTION_CONFIGURE:
        ErrorUtils::Trace("SI_CONNECTION_CONFIGURE");
        return scanner_.ConfigureConnection(static_cast<std::uint32_t>(p1), static_cast<std::uint32_t>(p2));
      case SI_CONNECT_VIA_AGENT:
        return Status::Ok();  // the older scanners have no agent
      case SI_CONNECT_RCP_DIRECT:
      case SI_CONNECT_DIRECT: {
        const char* name = cmd == SI_CONNECT_DIRECT ? "SI_CONNECT_DIRECT" : "SI_CONNECT_RCP_DIRECT";
        ErrorUtils::Trace("%s", name);
        std::optional<stConnectionParams> params =
            pvData != nullptr ? UnpackRecord<stConnectionParams>(*pvData) : std::nullopt;
        if (!params) {
          ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(cmd));
          return Missing();
        }
        const std::string port = FieldText(params->szPortName);
        const std::string settings = FieldText(params->szCommSettings);
        const auto timeout = static_cast<std::uint32_t>(params->lReadTimeout);
        ErrorUtils::Trace("Port=(%s), Settings=(%s), Timeout=(%d)", port.c_str(), settings.c_str(),
                          params->lReadTimeout);
        if (cmd == SI_CONNECT_RCP_DIRECT) return scanner_.ConnectBootCode(port, settings, timeout);
        StatusOr<std::string> out = scanner_.ConnectDirect(port, settings, timeout);
        if (!out.ok()) return out.status();
        // The settings that answered go back in the device-control field (19 characters and
        // its terminator).
        CopyField(params->szDeviceControl, *out);
        pvData->Clear();
        PackBytes(pvData, RecordBytes(*params));
        return Status::Ok();
      }
      case SI_SET_PASSTHROUGH:
        ErrorUtils::Trace("SI_SET_PASSTHROUGH(%d)", p1);
        return scanner_.SetPassThrough(p1);
      case SI_SET_PORTSETTINGS: {
        const std::string text = Text(pvData);
        ErrorUtils::Trace("SI_SET_PORTSETTINGS(%s,%d)", text.c_str(), p1);
        return scanner_.SetPortSettings(text, p1);
      }
      case SI_SET_COMMPORT: {
        const std::string text = Text(pvData);
        ErrorUtils::Trace("SI_SET_COMMPORT(%s,%d)", text.c_str(), p1);
        return scanner_.SetCommPort(text, static_cast<std::uint8_t>(p1));
      }
      case SI_DISCONNECT:
        return scanner_.Disconnect();
      case SI_INIT_CAPABILITIES:
        ErrorUtils::Trace("SI_INIT_CAPABILITIES");
        scanner_.QueryCapabilities();
        return Status::Ok();
      case SI_SET_SOFT_VERSION_NUMBER:
        ErrorUtils::Trace("SI_SET_SOFT_VERSION_NUMBER");
        return scanner_.ReadSoftwareVersion();
      case SI_MODIFY_RECORD: {
        const std::string text = Text(pvData);
        ErrorUtils::Trace("SI_MODIFY_RECORD(%d,%s)", p1, text.c_str());
        return scanner_.ModifyRecord(static_cast<std::uint16_t>(p1), text);
      }
      case SI_SEND_BYTES: {
        ErrorUtils::Trace("SI_SEND_BYTES");
        std::optional<std::vector<std::uint8_t>> bytes =
            pvData != nullptr ? UnpackBytes(*pvData) : std::nullopt;
        if (!bytes || bytes->empty()) return Missing();
        ErrorUtils::Trace("NumBytes=(%d)", static_cast<int>(bytes->size()));
        return scanner_.comm().WriteRawBytes(*bytes);
      }
      case SI_GO_READY:
        ErrorUtils::Trace("SI_GO_READY");
        if (scanner_.scanner_type() != 0) scanner_.GoReady().IgnoreError();
        return Status::Ok();
      case SI_CLEAR_COMM_CONN:
        ErrorUtils::Trace("SI_CLEAR_COMM_CONN");
        scanner_.ClearCommConnection().IgnoreError();
        return Status::Ok();
      case SI_RESET_COMM_CONN:
        ErrorUtils::Trace("SI_RESET_COMM_CONN");
        scanner_.ResetCommConnection().IgnoreError();
        return Status::Ok();
      case SI_VTC_EXIT_TO_RCP:
        return scanner_.VtcExitToBootCode();
      case SI_VTC_ABORT_DWNLD:
        return scanner_.VtcAbortDownload();
      case SI_STORE_IMAGE:
        return scanner_.StoreImage();
      case SI_CLEAR_IMAGE_STORE:
        return scanner_.ClearImageStore();
      case SI_FTP_IMAGES: {
        std::optional<stFTPOptions> o =
            pvData != nullptr ? UnpackRecord<stFTPOptions>(*pvData) : std::nullopt;
        if (!o) return Missing();
        ErrorUtils::Trace("Desc=(0x%x), ByBatch=(%d), ImgOpt=(%d)", o->lSessionDescriptor,
                          o->bByBatch, o->lImgOption);
        return scanner_.FtpImages(static_cast<std::uint8_t>(o->lSessionDescriptor), o->bByBatch != 0,
                                  o->lImgOption);
      }
      case SI_MOVE_DOCUMENT: {
        std::optional<stMoveDocOptions> o =
            pvData != nullptr ? UnpackRecord<stMoveDocOptions>(*pvData) : std::nullopt;
        if (!o) return Missing();
        return scanner_.MoveDocument(o->lDocumentDestination, o->bFrankingActive != 0,
                                     o->bFrankRegionOverride != 0,
                                     static_cast<std::uint8_t>(o->lFrankOffset),
                                     static_cast<std::uint8_t>(o->lFrankLength));
      }
      case SI_RUN_SELFTEST:
        ErrorUtils::Trace("SI_RUN_SELFTEST(%d)", p1);
        return scanner_.RunSelfTest(p1);
      // The control commands report nothing: their failures show in LastScannerReturnCode.
      case SI_RESET_STATUS:
        ErrorUtils::Trace("SI_RESET_STATUS");
        scanner_.ResetStatus();
        return Status::Ok();
      case SI_ACK_POWERUP:
        ErrorUtils::Trace("SI_ACK_POWERUP");
        scanner_.AcknowledgePowerUp().IgnoreError();
        return Status::Ok();
      case SI_SET_DONE:
        ErrorUtils::Trace(p1 != 0 ? "SI_SET_DONE" : "SI_CLEAR_DONE");
        if (p1 != 0) scanner_.SetDone(); else scanner_.ClearDone();
        return Status::Ok();
      case SI_STATUS_PURGE_DATA:
        ErrorUtils::Trace("SI_STATUS_PURGE_DATA");
        scanner_.StatusPurgeData();
        return Status::Ok();
      case SI_DIRECT_COMMAND: {
        ErrorUtils::Trace("SI_DIRECT_COMMAND");
        std::optional<stCommandMsg> m =
            pvData != nullptr ? UnpackRecord<stCommandMsg>(*pvData) : std::nullopt;
        if (!m) {
          ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(cmd));
          return Missing();
        }
        // The command's own outcome shows in the log and in LastScannerReturnCode; the call
        // succeeds when the record goes back.
        const bool sent = scanner_.DirectCommand(*m).ok();
        ErrorUtils::Trace("Cmd=(0x%x), CmdLen=(0x%x), Result=(%s)", static_cast<unsigned>(m->lCmd),
                          static_cast<unsigned>(m->lCmdMsgLen), sent ? "Success" : "Failed");
        pvData->Clear();
        PackBytes(pvData, RecordBytes(*m));
        return Status::Ok();
      }
      case SI_PRINT_BUFFER: {
        ErrorUtils::Trace("SI_PRINT_BUFFER");
        std::optional<std::vector<std::uint8_t>> bytes =
            pvData != nullptr ? UnpackBytes(*pvData) : std::nullopt;
        if (!bytes || bytes->empty()) return Missing();
        if (Status s = scanner_.PrintLine(*bytes); !s.ok()) return s;
        ErrorUtils::Trace("Buffer Size=(%d)", static_cast<int>(bytes->size()));
        return Status::Ok();
      }
      case SI_LOAD_MSR_DATA:
        scanner_.LoadMsrData();
        return Status::Ok();
      case SI_LOAD_OCR_DATA:
        return scanner_.LoadOcrData();
      case SI_OCR_ADD_ZONE: {
        ErrorUtils::Trace("SI_OCR_ADD_ZONE");
        std::optional<stOcrZone> z = pvData != nullptr ? UnpackRecord<stOcrZone>(*pvData) : std::nullopt;
        if (!z) {
          ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(cmd));
          return Missing();
        }
        // The numbers travel as 16-bit values.
        auto s16 = [](std::int32_t v) { return static_cast<std::int32_t>(static_cast<std::int16_t>(v)); };
        const std::string id = FieldText(z->ZoneID);
        ErrorUtils::Trace("Font(%d), ID(%s), Coords(%d,%d,%d,%d), Orient(%d), Store(%d)", s16(z->OcrFont),
                          id.c_str(), s16(z->x), s16(z->y), s16(z->w), s16(z->h), s16(z->Orientation),
                          z->StoreInTiff);
        return scanner_.ocr.Add(s16(z->OcrFont), id, s16(z->x), s16(z->y), s16(z->w), s16(z->h),
                                s16(z->Orientation), z->StoreInTiff)
                   ? Status::Ok()
                   : Failed();
      }
      case SI_OCR_CLEAR_ZONES: {
        ErrorUtils::Trace("SI_OCR_CLEAR_ZONES");
        return scanner_.ocr.Clear(Text(pvData)) == 0 ? Status::Ok() : Failed();
      }
      case SI_OCR_LOCATE_EMPTY_ZONE:
        ErrorUtils::Trace("SI_OCR_LOCATE_EMPTY_ZONE");
        return scanner_.ocr.LocateEmpty() ? Status::Ok() : Failed();
      case SI_OCR_SET_CURRENT_ZONE: {
        const std::string id = Text(pvData);
        ErrorUtils::Trace("SI_OCR_SET_CURRENT_ZONE(%s)", id.c_str());
        return scanner_.ocr.SetCurrent(id) ? Status::Ok() : Failed();
      }
      case SI_ENDORSER_SET_DATA:
      case SI_ENDORSER_RESET_INK_LEVEL:
      case SI_ENDORSER_PURGE_CARTRIDGE:
      case SI_RUN_TEST_CODE:
        return Status::Ok();  // nothing of the kind on the older scanners
      default:
        return Status::Ok();
    }
  }

  Status Get(enSIDataEnum id, std::int32_t q, Variant* pvData, std::int32_t* pVal) {
    switch (id) {
      case SI_RETRYCOUNT:
      case SI_MSG_THROTTLE:
      case SI_READFILE_RETRY_DELAY:
        return Status::Ok();
      case SI_SCANNERINFO: {
        ErrorUtils::Trace("SI_SCANNERINFO");
        stScannerInfo info{};
        CopyField(info.szModelName, scanner_.model_name());
        CopyField(info.szSerialNumber, scanner_.serial_number());
        CopyField(info.szSoftwareVersion, scanner_.software_version_text());
        info.lScannerType = scanner_.scanner_type();
        info.lSoftwareVersionNumber = scanner_.software_version();
        if (pvData != nullptr) PackBytes(pvData, RecordBytes(info));
        return Status::Ok();
      }
      case SI_SCANNERSTATUS: {
        ErrorUtils::Trace("SI_SCANNERSTATUS");
        StatusOr<StatusReport> r = scanner_.ReadStatus();
        if (!r.ok()) {
          FireDisconnected();
          return r.status();
        }
        if (r->status_word != g_last_status_word.exchange(r->status_word)) {
          ErrorUtils::Trace(
              "Scanner Status(0x%x), DocCnt(%d), ErrFlags(0x%x), ImgCnt(%d), FreeMem(%d), FtpStatus(0x%x)",
              r->status_word, 0, r->error_flags, r->image_count, r->free_memory, r->ftp_status);
        }
        stScannerStatus st{};
        st.lStatus = static_cast<std::int32_t>(r->status_word);
        st.lErrorFlags = r->error_flags;
        st.lImageCount = r->image_count;
        st.lFreeMemory = r->free_memory;
        st.lFtpStatus = r->ftp_status;
        if (pvData != nullptr) PackBytes(pvData, RecordBytes(st));
        return Status::Ok();
      }
      case SI_PASSTHROUGHCONFIG: {
        ConfigRequest req;
        req.item = 0xED21;
        StatusOr<ConfigAnswer> a = scanner_.GetConfig(req);
        if (a.ok()) *pVal = static_cast<std::int32_t>(a->value);
        return Result(a);
      }
      case SI_FASTIMAGEXFERAVAIL:
        *pVal = scanner_.IsFastImageTransferAvailable() ? -1 : 0;
        return Status::Ok();
      case SI_IS_DEVICE_CONNECTED: {
        const bool connected = scanner_.IsDeviceConnected();
        *pVal = connected ? -1 : 0;
        const std::int16_t now = connected ? -1 : 0;
        if (g_last_connected.exchange(now) != now) {
          if (!connected) FireDisconnected();
          ErrorUtils::Trace("DeviceConnected(%s)", connected ? "Yes" : "No");
        }
        return Status::Ok();
      }
      case SI_PASS_THRU: {
        StatusOr<bool> on = scanner_.IsPassThrough();
        if (on.ok()) *pVal = *on ? -1 : 0;
        return Result(on);
      }
      case SI_IS_SCANNER_ON:
        *pVal = scanner_.IsScannerOn() ? -1 : 0;
        return Status::Ok();
      case SI_IS_STANDBY:
        *pVal = scanner_.IsStandby() ? -1 : 0;
        ErrorUtils::Trace("InStandby(%s)", *pVal != 0 ? "Yes" : "No");
        return Status::Ok();
      case SI_IS_OVERRIDEALLOWED:
        *pVal = scanner_.IsOverrideAllowed() ? -1 : 0;
        ErrorUtils::Trace("OverAllowed(%s)", *pVal != 0 ? "Yes" : "No");
        return Status::Ok();
      case SI_ERROR_DETAILS: {
        // Answers 0 when the scanner gives no details; the get itself succeeds.
        StatusOr<std::int32_t> d = scanner_.GetErrorDetails(q);
        *pVal = d.ok() ? *d : 0;
        ErrorUtils::Trace("ErrDetails(0x%x, %d)", static_cast<unsigned>(q), *pVal);
        return Status::Ok();
      }
      case SI_PRINTER_STATUS: {
        StatusOr<std::uint8_t> p = scanner_.PrinterStatus();
        if (p.ok()) *pVal = *p;
        ErrorUtils::Trace("PrintStatus(%d)", *pVal);
        return Result(p);
      }
      case SI_IS_CAPABLE:
        *pVal = scanner_.capabilities().IsCapable(q) != 0 ? -1 : 0;
        ErrorUtils::Trace("IsCapable(%s)", *pVal != 0 ? "Yes" : "No");
        return Status::Ok();
      case SI_GET_CAPABILITIES: {
        const std::string xml = scanner_.capabilities().ComponentXml();
        if (xml.empty()) return Failed();
        ErrorUtils::Trace("Capabilities=(%s)", xml.c_str());
        std::vector<std::uint8_t> bytes(xml.begin(), xml.end());
        bytes.push_back(0);
        if (pvData != nullptr) PackBytes(pvData, bytes);
        return Status::Ok();
      }
      case SI_GET_CAP_FLAGS:
        *pVal = static_cast<std::int32_t>(scanner_.capabilities().Flags(q));
        ErrorUtils::Trace("GetCapFlags(0x%x)", static_cast<unsigned>(*pVal));
        return Status::Ok();
      case SI_MSR_NAME:
      case SI_MSR_FIRST_NAME:
      case SI_MSR_MIDDLE_INITIAL:
      case SI_MSR_SURNAME:
      case SI_MSR_SERVICE_CODE:
      case SI_MSR_EXPIRATION_DATE:
      case SI_MSR_DISCRETIONARY_DATA:
      case SI_MSR_ADDITIONAL_DATA:
      case SI_MSR_TRACKDATA:
      case SI_MSR_PRIMARY_ACCOUNT_NUM:
        // Card data: handed to the caller, never traced.
        if (pvData != nullptr) *pvData = Variant::Str(StripeText(id));
        return Status::Ok();
      case SI_MSR_CURRENT_TRACK_ID:
        *pVal = scanner_.msr().current_track();
        return Status::Ok();
      case SI_OCR_IS_ACTIVE:
        *pVal = scanner_.ocr.active ? -1 : 0;
        return Status::Ok();
      case SI_OCR_IS_MICR_DETECT:
        *pVal = scanner_.ocr.micr_detect ? -1 : 0;
        return Status::Ok();
      case SI_OCR_CONFIDENCE_LEVEL:
        *pVal = scanner_.ocr.confidence_level;
        return Status::Ok();
      case SI_OCR_NUMERICID:
        *pVal = scanner_.ocr.numeric_index;
        return Status::Ok();
      case SI_OCR_RESULT_POSITION:
        *pVal = scanner_.ocr.result_position;
        return Status::Ok();
      case SI_OCR_RECO_RESULTS: {
        std::optional<std::string> text = scanner_.ocr.ResultText();
        ErrorUtils::Trace("OCR:(%s)", text ? text->c_str() : "");
        if (pvData != nullptr) {
          *pvData = text ? Variant::Str(Bstr::FromAnsi(*text)) : Variant();
        }
        return Status::Ok();
      }
      case SI_OCR_CONFIDENCE_RESULT:
        *pVal = scanner_.ocr.Confidence();
        ErrorUtils::Trace("OcrConfResult:(%d)", *pVal);
        return Status::Ok();
      case SI_OCR_NUMERIC:
        *pVal = scanner_.ocr.Numeric();
        return Status::Ok();
      case SI_OCR_IS_ZONEID_UNIQUE: {
        const std::string id = Text(pvData);
        ErrorUtils::Trace("SI_OCR_IS_ZONEID_UNIQUE(%s)", id.c_str());
        *pVal = scanner_.ocr.IsUnique(id) ? -1 : 0;
        return Status::Ok();
      }
      case SI_MSR_PARSE_DATA:
        *pVal = scanner_.msr().parse_flag() ? -1 : 0;
        return Status::Ok();
      case SI_MSR_TRACKS_TO_READ:
        *pVal = scanner_.msr().tracks_to_read();
        return Status::Ok();
      case SI_VTC_STATUS: {
        StatusOr<VtcStatus> v = scanner_.GetVtcStatus();
        if (!v.ok()) return v.status();
        const stVTCStatus st{v->status, v->error_code};
        if (pvData != nullptr) PackBytes(pvData, RecordBytes(st));
        return Status::Ok();
      }
      case SI_FTP_STATUS: {
        // Answers the scanner's count and maximum whether or not they changed.
        StatusOr<TarnScanner::FtpStatusRead> f = scanner_.GetFtpStatus({});
        if (!f.ok()) return f.status();
        const stFTPStatus st{f->counts.count, f->counts.maximum};
        if (pvData != nullptr) PackBytes(pvData, RecordBytes(st));
        return Status::Ok();
      }
      case SI_GET_BYTES: {
        // q raw bytes, as the caller asks (at most one raw work area).
        if (q <= 0 || q > kMaxRawRead) return Failed();
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(q));
        if (Status s = scanner_.comm().ReadRawBytes(bytes.data(), bytes.size()); !s.ok()) return s;
        bytes.resize(scanner_.comm().count_read());
        if (pvData != nullptr) PackBytes(pvData, bytes);
        return Status::Ok();
      }
      case SI_GET_BYTESEX: {
        StatusOr<std::vector<std::uint8_t>> block = scanner_.comm().ReadRawBlock(0);
        if (!block.ok()) return block.status();
        ErrorUtils::Trace("NumBytes=(%d)", static_cast<int>(block->size()));
        if (pvData != nullptr) PackBytes(pvData, *block);
        return Status::Ok();
      }
      case SI_DOCUMENT_COUNT: {
        StatusOr<std::int32_t> n = scanner_.GetDocumentCount();
        if (n.ok()) *pVal = *n;
        return Result(n);
      }
      case SI_STORED_IMG_STATUS: {
        ErrorUtils::Trace("SI_STORED_IMG_STATUS(%d)", q);
        StatusOr<std::uint32_t> n = scanner_.GetStoredImageSize(q);
        if (n.ok()) *pVal = static_cast<std::int32_t>(*n);
        return Result(n);
      }
      case SI_GETCODELINE: {
        StatusOr<std::string> line = scanner_.GetCodeline(static_cast<std::size_t>(std::max(q, 0)));
        if (!line.ok()) return line.status();
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max(q, 0)), 0);
        std::memcpy(buffer.data(), line->data(), line->size());
        if (pvData != nullptr) PackBytes(pvData, buffer);
        return Status::Ok();
      }
      case SI_GET_IMG_SIZE: {
        StatusOr<std::uint32_t> n = scanner_.GetImageSize();
        if (pvData != nullptr) pvData->Clear();
        if (n.ok()) *pVal = static_cast<std::int32_t>(*n);
        return Result(n);
      }
      case SI_GET_IMG: {
        std::optional<stImgRetrievalOptions> o =
            pvData != nullptr ? UnpackRecord<stImgRetrievalOptions>(*pvData) : std::nullopt;
        if (!o) return Missing();
        StatusOr<std::vector<std::uint8_t>> image =
            scanner_.GetImage(o->dwImgOptions, o->lImgIndex, o->bHeaderOnly != 0);
        if (!image.ok()) return image.status();
        pvData->Clear();
        PackBytes(pvData, *image);
        return Status::Ok();
      }
      case SI_GET_IMG_CONCURRENTLY: {
        StatusOr<std::vector<std::uint8_t>> image =
            scanner_.GetImageConcurrently(static_cast<std::uint32_t>(q));
        if (!image.ok()) return image.status();
        if (pvData != nullptr) {
          pvData->Clear();
          PackBytes(pvData, *image);
        }
        return Status::Ok();
      }
      case SI_GETDIAGNOSTICS: {
        std::optional<std::vector<std::uint8_t>> request =
            pvData != nullptr ? UnpackBytes(*pvData) : std::nullopt;
        if (!request || request->size() < 3) return Missing();
        StatusOr<std::vector<std::uint8_t>> block = scanner_.GetDiagnostics(*request);
        if (!block.ok() || block->empty()) return block.ok() ? Failed() : block.status();
        pvData->Clear();
        PackBytes(pvData, *block);
        return Status::Ok();
      }
      case SI_CONFIG: {
        std::optional<stConfigOpts> o =
            pvData != nullptr ? UnpackRecord<stConfigOpts>(*pvData) : std::nullopt;
        if (!o) return Missing();
        StatusOr<ConfigAnswer> a = scanner_.GetConfig(Request(*o));
        if (!a.ok()) return a.status();
        o->dwConfigBytes = a->value;
        if (a->has_text) CopyField(o->achConfig, a->text);
        ErrorUtils::Trace("Item(0x%x), Cmd(%d), CmdStr(%s), Status(0x%x), Opts(%d)", o->lConfigItem,
                          o->lConfigDirective, FieldText(o->achConfig).c_str(), o->dwConfigBytes,
                          o->lConfigOptions);
        pvData->Clear();
        PackBytes(pvData, RecordBytes(*o));
        return Status::Ok();
      }
      case SI_FLOW_MODE:
        *pVal = scanner_.flow_mode();
        return Status::Ok();
      case SI_GET_IRN:
      case SI_GET_DATETIME: {
        const auto n = static_cast<std::size_t>(std::clamp(q, 0, kMaxRawRead));
        StatusOr<std::string> text = id == SI_GET_IRN ? scanner_.GetIrn(n) : scanner_.GetDateTime(n);
        if (!text.ok()) return text.status();
        std::vector<std::uint8_t> buffer(n, 0);
        std::memcpy(buffer.data(), text->data(), text->size());
        if (pvData != nullptr) PackBytes(pvData, buffer);
        return Status::Ok();
      }
      case SI_GET_DOC_DIMENSIONS: {
        const TarnScanner::DocDimensions d = scanner_.GetDocDimensions();
        ErrorUtils::Trace("DocHeight(%d), DocWidth(%d)", d.height, d.width);
        const stImgDimensions dims{d.height, d.width};
        if (pvData != nullptr) {
          pvData->Clear();
          PackBytes(pvData, RecordBytes(dims));
        }
        return Status::Ok();
      }
      default:
        // SI_ENDORSER_DOT_COUNT, SI_IQA_*, SI_JPEG_PROPERTIES and items this driver does not
        // serve: nothing, S_OK.
        return Status::Ok();
    }
  }

  std::u16string StripeText(enSIDataEnum id) {
    const tarnx::MsrStore& m = scanner_.msr();
    switch (id) {
      case SI_MSR_NAME: return m.Name();
      case SI_MSR_FIRST_NAME: return m.FirstName();
      case SI_MSR_MIDDLE_INITIAL: return m.MiddleInitial();
      case SI_MSR_SURNAME: return m.Surname();
      case SI_MSR_SERVICE_CODE: return m.ServiceCode();
      case SI_MSR_EXPIRATION_DATE: return m.ExpirationDate();
      case SI_MSR_DISCRETIONARY_DATA: return m.DiscretionaryData();
      case SI_MSR_ADDITIONAL_DATA: return m.AdditionalData();
      case SI_MSR_TRACKDATA: return m.TrackData();
      default: return m.PrimaryAccountNumber();
    }
  }

  static ConfigRequest Request(const stConfigOpts& o) {
    ConfigRequest r;
    r.item = static_cast<std::uint16_t>(o.lConfigItem);
    r.selector = o.lConfigDirective;
    r.form = o.lConfigOptions;
    r.value = o.dwConfigBytes;
    r.text = FieldText(o.achConfig);
    r.image_options = o.lImageOptions;
    r.destination = o.lDocumentDestination;
    r.franking = o.bFrankingActive != 0;
    return r;
  }

  Status Put(enSIDataEnum id, std::int32_t q, Variant* pvData, std::int32_t v) {
    switch (id) {
      case SI_RETRYCOUNT:
        scanner_.comm().set_retry_count(v);
        return Status::Ok();
      case SI_PASS_THRU:
        ErrorUtils::Trace("PassThru(%d)", v);
        return scanner_.SetPassThroughState(static_cast<std::uint8_t>(v));
      case SI_VTC_PARMS: {
        std::optional<stVTCParams> p =
            pvData != nullptr ? UnpackRecord<stVTCParams>(*pvData) : std::nullopt;
        if (!p) return Missing();
        return scanner_.SetVtcParameters(FieldText(p->szTerminalModel), FieldText(p->szApplicationId),
                                         FieldText(p->szTerminalId), FieldText(p->szModemPhoneNum));
      }
      case SI_CONFIG: {
        std::optional<stConfigOpts> o =
            pvData != nullptr ? UnpackRecord<stConfigOpts>(*pvData) : std::nullopt;
        if (!o) return Missing();
        ErrorUtils::Trace("Item(0x%x), Cmd(%d), CmdStr(%s), Bytes(0x%x), Opts(%d)", o->lConfigItem,
                          o->lConfigDirective, FieldText(o->achConfig).c_str(), o->dwConfigBytes,
                          o->lConfigOptions);
        return scanner_.PutConfig(Request(*o));
      }
      case SI_MSG_THROTTLE:
        ErrorUtils::Trace("MsgThrottle(%d)", v);
        scanner_.comm().set_throttle(v);
        return Status::Ok();
      case SI_READFILE_RETRY_DELAY:
        ErrorUtils::Trace("ReadFileRetryDelay(%d)", v);
        scanner_.comm().set_read_retry_delay(v);
        return Status::Ok();
      case SI_VIRTUAL_ENDORSEMENT: {
        std::optional<stVirtualEndorsementOpts> o =
            pvData != nullptr ? UnpackRecord<stVirtualEndorsementOpts>(*pvData) : std::nullopt;
        if (!o) return Missing();
        scanner_.endorsement = tarnx::EndorsementOptionsOf(*o);
        return Status::Ok();
      }
      case SI_MSR_RAWTRACKDATA:
      case SI_MSR_TRACKDATA: {
        std::optional<std::vector<std::uint8_t>> bytes =
            pvData != nullptr ? UnpackBytes(*pvData) : std::nullopt;
        if (!bytes || q < 0 || q > 2) return Missing();
        ErrorUtils::Trace(id == SI_MSR_RAWTRACKDATA ? "TkRawDataSize=(%d)" : "TkDataSize=(%d)",
                          static_cast<int>(bytes->size()));
        if (id == SI_MSR_TRACKDATA) {
          scanner_.msr().StoreText(q, reinterpret_cast<const char*>(bytes->data()), bytes->size());
          return Status::Ok();
        }
        return scanner_.msr().StoreRaw(q, bytes->data(), bytes->size()) ? Status::Ok() : Failed();
      }
      case SI_OCR_IS_ACTIVE:
        ErrorUtils::Trace("OcrActive(%s)", v != 0 ? "Yes" : "No");
        scanner_.ocr.active = v != 0;
        return Status::Ok();
      case SI_OCR_IS_MICR_DETECT:
        ErrorUtils::Trace("MicrDetect(%s)", v != 0 ? "Yes" : "No");
        scanner_.ocr.micr_detect = v != 0;
        return Status::Ok();
      case SI_OCR_CONFIDENCE_LEVEL:
        ErrorUtils::Trace("OcrConf(%d)", v);
        scanner_.ocr.confidence_level = v;
        return Status::Ok();
      case SI_OCR_NUMERICID:
        ErrorUtils::Trace("OcrID(%d)", v);
        scanner_.ocr.numeric_index = v;
        return Status::Ok();
      case SI_OCR_RESULT_POSITION:
        ErrorUtils::Trace("OcrPos(%d)", v);
        scanner_.ocr.result_position = v;
        return Status::Ok();
      case SI_OCR_NUMERIC:
        ErrorUtils::Trace("OcrNum(%d)", v);
        scanner_.ocr.SetNumeric(v);
        return Status::Ok();
      case SI_MSR_CURRENT_TRACK_ID:
        ErrorUtils::Trace("TrackId(%d)", v);
        scanner_.msr().SetCurrentTrack(v);
        return Status::Ok();
      case SI_MSR_PARSE_DATA:
        ErrorUtils::Trace("ParseData(%s)", v != 0 ? "Yes" : "No");
        scanner_.msr().SetParseFlag(v != 0);
        return Status::Ok();
      case SI_MSR_TRACKS_TO_READ:
        ErrorUtils::Trace("TracksToRead(%d)", v);
        scanner_.msr().SetTracksToRead(v);
        return Status::Ok();
      case SI_MAXREADBUFFERSZ:
        ErrorUtils::Trace("MaxReadBufferSz(%d)", v);
        scanner_.max_read_chunk = v;
        return Status::Ok();
      default:
        return Status::Ok();
    }
  }

  ConnectionPoint tarn_events_;
  ConnectionPoint scanner_events_;
  TarnScanner scanner_;
};

ServerRegistration Registration() {
  ServerRegistration r;
  r.clsid = CLSID_TarnInterface;
  r.description = "TarnInterface Class";
  r.prog_id = "TarnScannerInterface.TarnInterface.1";
  r.version_independent_prog_id = "TarnScannerInterface.TarnInterface";
  r.inproc_server = ModulePathOf(reinterpret_cast<const void*>(&Registration));
  r.type_lib = kTypeLib;
  r.app_id = kAppId;
  r.app_id_name = "TarnScannerInterface";
  r.app_id_module = "TarnScannerInterface.DLL";
  return r;
}

}  // namespace
}  // namespace tarn

using namespace platform::com;

extern "C" HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  if (out != nullptr) *out = nullptr;
  if (clsid == nullptr || *clsid != KVXScannerLib::CLSID_TarnInterface) return CLASS_E_CLASSNOTAVAILABLE;
  ErrorUtils::SetTraceModule("TarnScannerInterface");
  return GetClassObject<tarn::TarnInterface>(iid, out);
}

// The class, then its type library.
extern "C" HRESULT DllRegisterServer() {
  const ServerRegistration r = tarn::Registration();
  if (!RegisterServer(r).ok()) return SELFREG_E_CLASS;
  return RegisterTypeLib({KVXScannerLib::TarnScannerInterfaceTypeLibrary(), r.inproc_server}).ok()
             ? S_OK
             : SELFREG_E_TYPELIB;
}

extern "C" HRESULT DllUnregisterServer() {
  const ServerRegistration r = tarn::Registration();
  const bool library = UnregisterTypeLib({KVXScannerLib::TarnScannerInterfaceTypeLibrary(), r.inproc_server}).ok();
  if (!UnregisterServer(r).ok()) return SELFREG_E_CLASS;
  return library ? S_OK : SELFREG_E_TYPELIB;
}

extern "C" HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
