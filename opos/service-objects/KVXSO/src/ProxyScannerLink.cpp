/*
 * Forwards each scanner operation to one owned driver proxy and turns the driver's way of
 * answering, a bool with the details left elsewhere, into Status and StatusOr values. A call goes
 * through a typed method here to the proxy; on refusal the driver's last return code is fetched
 * and becomes the status code, which callers use to tell a lost link from an ordinary refusal.
 * Inputs that break this class's own length limits are answered with 106 before the driver is
 * called. A connection has to exist before scanner data is asked for, and the thread that fetches
 * images registers itself first and unregisters afterwards.
 */
#include "KVXSO/ProxyScannerLink.h"

#include <algorithm>
#include <cstring>

#include "ScannerProxy/Marshal.h"
#include "ScannerProxy/SOScannerInterface.h"
#include "ScannerProxy/ScannerCalls.h"

namespace KVXSO {
namespace {

using kj::base::Status;
using kj::base::StatusOr;

// Connect chooses between these two codes itself instead of passing on the driver's last return
// code, and the worker's recovery branches on them, so their values are part of the contract with
// the caller.
constexpr std::int32_t kConnectionFailed = 20002;
constexpr std::int32_t kNoReply = 20001;
// The three text sizes include the terminating zero: a 129-byte buffer yields at most 128
// characters of code line.
constexpr std::int32_t kCodeLineBytes = 129;
constexpr std::int32_t kDateTimeBytes = 128;
constexpr std::int32_t kIrnBytes = 26;

// A new method here should follow the same pattern: make one proxy call and, if it fails, build
// the failure at once, because the return code is read from the driver's last call and another
// call in between could replace it.
class ProxyScannerLink final : public ScannerLink {
 public:
  // Takes ownership of the proxy, which must not be null: the methods dereference it without a
  // check.
  explicit ProxyScannerLink(std::unique_ptr<kvxso::CSOScannerInterface> proxy)
      : proxy_(std::move(proxy)) {}

  bool InServiceMode() const override { return proxy_->IsServiceMode(); }
  // The three results are dropped on purpose, as the interface returns nothing here: a setting the
  // driver refuses does not stop the other two from being tried.
  void SetRetries(std::int32_t cmd_retries, std::int32_t msg_throttle,
                  std::int32_t retry_delay_ms) override {
    (void)proxy_->SetRetryCount(cmd_retries);
    (void)proxy_->SetMessageThrottle(msg_throttle);
    (void)proxy_->SetReadFileRetryDelay(retry_delay_ms);
  }
  // With the agent driver present the scanner is picked by device index, otherwise by port name
  // and line settings. Both routes take the same time-out and buffer size, narrowed to the 32-bit
  // integers the proxy expects.
  Status Connect(const OposDeviceConfig& c) override {
    const auto timeout = static_cast<std::int32_t>(c.ReadTimeOut);
    const auto buffer = static_cast<std::int32_t>(c.MaxReadBufferSz);
    const bool ok = c.agent_driver_present
                        ? proxy_->SI_ConnectAgent(c.device_index, timeout, buffer)
                        : proxy_->SI_ConnectDirect(c.port_name.c_str(), c.comm_settings.c_str(),
                                                   c.device_control.c_str(), timeout, buffer);
    // An empty Status means success throughout this class.
    if (ok) return {};
    // The driver found the scanner on the bus and silent: its no-reply code goes up with the
    // failure.
    if (proxy_->connect_result() == kNoReply) {
      // The no-reply case must stay apart from the general failure: on a first connection the
      // worker records 20001 as the loss code, so that the failed enable reports a silent scanner
      // and not an absent one.
      return Status(kNoReply, "KVXSO", "the scanner is there and did not answer");
    }
    return Status(kConnectionFailed, "KVXSO", "the scanner did not connect");
  }
  void Disconnect() override {
    // May be called more than once: with nothing connected it does nothing. The worker's end and
    // the disable both rely on this.
    if (proxy_->connected()) proxy_->Disconnect();
  }
  void ResetConnection() override { proxy_->ResetCommConnection(); }
  bool CanDo(std::int32_t capability) override { return proxy_->IsCapable(capability); }

  // Reads the same driver-wide code that Failed uses. It describes the latest driver call, so it
  // has to be asked before another call is made.
  std::int32_t LastError() override { return kvxso::SI_GetLastScannerReturnCode(); }
  StatusOr<StatusRecord> ReadStatus() override {
    // GetScannerStatus refreshes the copy held by the proxy and status() only exposes it, so the
    // refresh has to come first; otherwise the record would carry the values of an earlier poll.
    if (!proxy_->GetScannerStatus()) return Failed("status");
    const kvxso::ScannerStatusCopy& s = proxy_->status();
    return StatusRecord{s.status, s.error_flags, s.image_count, s.free_memory, s.ftp_status};
  }
  // The selector names which detail is wanted. A failure is kept apart from a detail of 0, though
  // a caller may choose to fold the two together, as the worker does when it polls.
  StatusOr<std::int32_t> ErrorDetail(std::uint8_t selector) override {
    std::int32_t value = 0;
    if (!proxy_->GetErrorDetails(selector, &value)) return Failed("error detail");
    return value;
  }
  void AckPowerUp() override { proxy_->AckPowerUp(); }
  // Initialize fills the identity that is then copied out. Success here does not prove the link is
  // still up: the connecting code asks LastError again afterwards, because the last command of the
  // initialisation has no answer read.
  StatusOr<Identity> ReadIdentity() override {
    if (!proxy_->Initialize()) return Failed("identity");
    const kvxso::ScannerIdentity& id = proxy_->identity();
    return Identity{id.software_version, id.serial, id.model, id.scanner_type,
                    id.software_version_number};
  }
  StatusOr<std::int32_t> DocumentCount() override {
    std::int32_t count = 0;
    if (!proxy_->GetDocumentCount(&count)) return Failed("document count");
    return count;
  }
  // The outcome of the call is not reported. The text starts empty, so a caller sees an empty
  // string when the proxy writes nothing.
  std::string CapabilityText() override {
    std::string text;
    proxy_->GetCapabilities(&text);
    return text;
  }
  std::int32_t CapabilityFlags(std::int32_t set) override { return proxy_->GetCapabilityFlags(set); }
  bool DeviceConnected() override { return proxy_->IsDeviceConnected(); }
  StatusOr<std::string> CodeLine() override {
    // The buffer is zeroed and the search for the end stops one byte short of its size, so the
    // string is bounded even if the driver fills the whole buffer. DateTime, Irn and ReadConfig
    // use the same scheme.
    char text[kCodeLineBytes] = {};
    if (!proxy_->GetCodeline(text, kCodeLineBytes)) return Failed("code line");
    return std::string(text, strnlen(text, kCodeLineBytes - 1));
  }
  // Fetches in two steps that share one vector and one size: the first call asks for the size, the
  // second for the bytes with index -1, where StoredImage passes a real index. A failure in either
  // step returns no partial image, and its text tells which step it was.
  StatusOr<std::vector<std::uint8_t>> Image(std::int32_t options) override {
    std::vector<std::uint8_t> image;
    std::int32_t size = 0;
    if (!proxy_->GetImageSize(&image, &size, options, 0)) return Failed("image size");
    // The proxy requires somewhere to write this flag; its value is not used here.
    std::int32_t flag = 0;
    if (!proxy_->GetImageBytes(&image, &size, options, -1, 0, &flag)) return Failed("image");
    return image;
  }
  bool FastImageTransferAvailable() override { return proxy_->IsFastImageTransferAvailable(); }
  // Does in a single proxy call what Image does in two. FastImageTransferAvailable lets a caller
  // choose between them.
  StatusOr<std::vector<std::uint8_t>> ImageConcurrently(std::int32_t options) override {
    std::vector<std::uint8_t> image;
    std::int32_t size = 0;
    if (!proxy_->GetImageConcurrently(&image, &size, options)) return Failed("concurrent image");
    return image;
  }
  // The image thread takes its own pointer from the held interface's slot (0) and leaves its
  // own in the image thread's slot (1).
  void RegisterThread() override {
    // Has to run on the image thread itself, and slot 0 must already hold the interface. The slot
    // numbers are fixed, so two image threads at a time would share slot 1.
    kvxso::CMarshalCache::Instance().SetScannerInterface(1, kvxso::StreamInSlot(0));
  }
  void UnregisterThread() override {
    // The thread's own pointer is dropped first and the stream it left in slot 1 after it, the
    // reverse of registering. This too belongs on the image thread, since it forgets the calling
    // thread.
    kvxso::CMarshalCache::Instance().ForgetThread();
    kvxso::ReleaseStreamSlot(1);
  }
  StatusOr<std::string> DateTime() override {
    char text[kDateTimeBytes] = {};
    if (!proxy_->GetDateTime(text, kDateTimeBytes)) return Failed("date and time");
    return std::string(text, strnlen(text, kDateTimeBytes - 1));
  }
  StatusOr<std::string> Irn() override {
    char text[kIrnBytes] = {};
    if (!proxy_->GetIRN(text, kIrnBytes)) return Failed("IRN");
    return std::string(text, strnlen(text, kIrnBytes - 1));
  }
  // Both results are set to 0 before the call, so a proxy that writes nothing leaves 0 by 0 and
  // not the caller's earlier values. The pointers must not be null.
  void DocumentSize(std::int32_t* height, std::int32_t* width) override {
    *height = 0;
    *width = 0;
    proxy_->GetDocDimensions(height, width);
  }
  // Setting and clearing are separate proxy calls, joined here under one flag.
  void SetDone(bool done) override {
    if (done) {
      proxy_->SetDone();
    } else {
      proxy_->ClearDone();
    }
  }
  void PurgeStatusData() override { proxy_->PurgeStatusData(); }
  void ResetStatus() override { proxy_->ResetStatus(); }
  void GoReady() override { proxy_->GoReady(); }
  bool IsStandby() override { return proxy_->IsStandby(); }
  // The options are passed by position, several of them alike in type, so their order has to
  // follow the proxy's signature: the compiler would not notice two swapped arguments.
  Status MoveDocument(const MoveOptions& o) override {
    if (proxy_->MoveDocument(o.destination, o.endorsing, o.franking, o.frank_override,
                             o.frank_offset, o.frank_length, o.endorse_from_trailing_edge)) {
      return {};
    }
    return Failed("move document");
  }
  std::int32_t FlowMode() override { return proxy_->GetFlowMode(); }
  void ClearConnection() override { proxy_->ClearCommConnection(); }
  // Uses ReadConfig with option 0 and keeps just the number, dropping the text. A failure passes
  // through with its code unchanged.
  StatusOr<std::int32_t> ConfigByte(std::int32_t item, std::int32_t directive) override {
    StatusOr<ConfigAnswer> answer = ReadConfig(item, directive, 0);
    if (!answer.ok()) return answer.status();
    return answer->bytes;
  }
  // Returns two results of one read: the text up to its first zero, at most 255 characters, and
  // the number the driver put in bytes. The number is not derived from the length of the text.
  StatusOr<ConfigAnswer> ReadConfig(std::int32_t item, std::int32_t directive,
                                    std::int32_t option) override {
    char text[256] = {};
    std::int32_t bytes = 0;
    if (!proxy_->GetConfig(item, directive, text, &bytes, option)) return Failed("configuration");
    return ConfigAnswer{std::string(text, strnlen(text, sizeof text - 1)), bytes};
  }
  Status WriteConfig(std::int32_t item, std::int32_t directive, const std::string& text,
                     std::int32_t bytes, std::int32_t option, const DocumentOptions* d) override {
    // The driver's struct is filled from the caller's only when one is given, and a null is passed
    // on as a null so that the driver can tell no options from default ones. The copy lives on the
    // stack and lasts just for this call.
    kvxso::ConfigDocumentOptions o;
    if (d != nullptr) {
      o = {d->image_options, d->document_destination, d->franking_active, d->endorsing_active,
           d->endorse_from_trailing_edge, d->micr_read_error_handling};
    }
    if (proxy_->SetConfig(item, directive, text.c_str(), bytes, option, d != nullptr ? &o : nullptr)) {
      return {};
    }
    return Failed("configuration write");
  }
  // The proxy writes through the caller's pointers directly, so the two numbers mean something
  // only when the returned status is ok.
  Status FtpProgress(std::int32_t* count, std::int32_t* maximum) override {
    if (proxy_->GetFtpStatus(count, maximum)) return {};
    return Failed("FTP progress");
  }
  Status LoadMsrData() override {
    if (proxy_->LoadMsrData()) return {};
    return Failed("card data");
  }
  Status LoadOcrData() override {
    if (proxy_->LoadOcrData()) return {};
    return Failed("OCR data");
  }
  Status SetCommPort(const std::string& settings) override {
    if (proxy_->SetCommPort(settings.c_str(), 15)) return {};
    return Failed("scanner line settings");
  }
  Status SetPortSettings(const std::string& settings, std::int32_t mode) override {
    if (proxy_->SetPortSettings(settings.c_str(), mode)) return {};
    return Failed("port settings");
  }

  StatusOr<std::vector<std::uint8_t>> DirectCommand(std::uint8_t command,
                                                    const std::vector<std::uint8_t>& data) override {
    // The length travels as one byte. 255 still fits, while 256 would become 0 in the cast below
    // and send the command without its data, hence the check before the call.
    if (data.size() > kMaxCommandData) return Status(106, "KVXSO", "command data too long");
    std::uint8_t reply[kReplyBytes] = {};
    if (!proxy_->DirectCommand(command, data.data(), static_cast<std::uint8_t>(data.size()), reply)) {
      return Failed("direct command");
    }
    // The count byte counts itself.
    const std::size_t n = reply[0] == 0 ? 0 : reply[0] - 1u;
    return std::vector<std::uint8_t>(reply + 1, reply + 1 + n);
  }
  // Unlike DirectCommand the reply has no count byte: its length comes back in a separate variable
  // and the data starts at reply[0].
  StatusOr<std::vector<std::uint8_t>> Diagnostics(const std::vector<std::uint8_t>& request) override {
    if (request.size() > 255) return Status(106, "KVXSO", "diagnostics request too long");
    std::uint8_t reply[kReplyBytes] = {};
    std::int32_t length = 0;
    bool answer = false;
    if (!proxy_->GetDiagnostics(request.data(), static_cast<std::uint8_t>(request.size()), reply,
                                kReplyBytes, &length, &answer)) {
      return Failed("diagnostics");
    }
    return std::vector<std::uint8_t>(reply, reply + length);
  }
  Status RunSelfTest(std::uint8_t code) override {
    if (proxy_->RunSelfTest(code)) return {};
    return Failed("self test");
  }
  void InitCapabilities() override { proxy_->InitCapabilities(); }
  // Opens the link to the boot loader through its own proxy call, so it ignores the device
  // configuration that Connect uses and takes the port, settings and limits from the caller.
  Status ConnectForDownload(const std::string& port, const std::string& settings,
                            std::int32_t read_timeout, std::int32_t max_read_buffer) override {
    if (proxy_->SI_ConnectRcpDirect(port.c_str(), settings.c_str(), read_timeout, max_read_buffer)) {
      return {};
    }
    return Failed("boot loader connection");
  }
  bool IsScannerOn() override { return proxy_->IsScannerOn(); }
  // The length is passed explicitly, so zero bytes inside the string are sent like any others.
  Status SendBytes(const std::string& bytes) override {
    if (proxy_->SendBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          static_cast<std::int32_t>(bytes.size()))) {
      return {};
    }
    return Failed("send bytes");
  }
  // The proxy decides how much to return. The string is built from the whole range and not from a
  // C string, so binary replies keep their zero bytes.
  StatusOr<std::string> ReadReply() override {
    std::vector<std::uint8_t> bytes;
    std::int32_t size = 0;
    if (!proxy_->GetBytesEx(&bytes, &size)) return Failed("read reply");
    return std::string(bytes.begin(), bytes.end());
  }
  StatusOr<std::string> ReadBytes(std::uint32_t count) override {
    // A length of 0 or above 4096 is refused before the string is allocated, so a wrong count
    // cannot ask for a huge buffer. On success the string has exactly count bytes.
    if (count == 0 || count > kMaxRawRead) return Status(106, "KVXSO", "read length");
    std::string bytes(count, '\0');
    if (!proxy_->GetBytes(reinterpret_cast<std::uint8_t*>(bytes.data()), count)) {
      return Failed("read bytes");
    }
    return bytes;
  }
  Status WriteJpegSettings(const JpegSettings& front, const JpegSettings& back) override {
    // Index 0 is the front and index 1 the back, the order of the proxy's own array.
    const JpegSettings* sides[2] = {&front, &back};
    for (int i = 0; i < 2; ++i) {
      KVXScannerLib::stJpegProperties& r = proxy_->jpeg_properties()[static_cast<std::size_t>(i)];
      const JpegSettings& j = *sides[i];
      r = {j.quality, j.constraint_quality, j.quality_min, j.quality_max,
           j.size_min, j.size_max, j.result, j.enabled};
    }
    // This call takes no arguments: it uses what the loop has just stored in the proxy, so both
    // sides must be filled in first. The stored values stay there even if the scanner refuses
    // them.
    if (proxy_->SetJpegProperties()) return {};
    return Failed("JPEG settings");
  }
  StatusOr<std::int32_t> StoredImageSize(std::int32_t index) override {
    std::int32_t size = 0;
    if (!proxy_->GetStoredImageStatus(index, &size)) return Failed("stored image status");
    return size;
  }
  StatusOr<std::vector<std::uint8_t>> StoredImage(std::int32_t index, bool header_only,
                                                  std::int32_t options) override {
    std::vector<std::uint8_t> image;
    std::int32_t size = 0;
    std::int32_t busy = 0;
    // Same proxy call as in Image, but with a real index and a choice of header alone or whole
    // image. No size request comes first.
    if (!proxy_->GetImageBytes(&image, &size, options, index, header_only ? 1 : 0, &busy)) {
      return Failed("stored image");
    }
    return image;
  }

  Status ModifyRecord(std::int32_t type, const std::string& text) override {
    if (proxy_->ModifyRecord(type, text.c_str())) return {};
    return Failed("record change");
  }
  StatusOr<std::vector<std::uint8_t>> OverriddenImage(std::int32_t options) override {
    std::vector<std::uint8_t> image;
    std::int32_t size = 0;
    // The final 1, where Image passes 0, makes this one call enough: the image is taken from the
    // vector it fills, with no second fetch.
    if (!proxy_->GetImageSize(&image, &size, options, 1)) return Failed("image size");
    return image;
  }
  Status PrintBuffer(const std::vector<std::uint8_t>& bytes) override {
    // Up to 1048576 bytes are accepted, which also keeps the size within the signed 32-bit length
    // the proxy takes.
    if (bytes.size() > kMaxPrintBytes) return Status(106, "KVXSO", "print buffer too long");
    if (proxy_->PrintBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()))) return {};
    return Failed("print buffer");
  }
  StatusOr<std::uint8_t> PrinterStatus() override {
    std::uint8_t status = 0;
    if (!proxy_->GetPrinterStatus(&status)) return Failed("printer status");
    return status;
  }
  StatusOr<std::uint8_t> PassThroughConfig() override {
    std::uint8_t config = 0;
    if (!proxy_->GetPassThroughConfig(&config)) return Failed("pass-through configuration");
    return config;
  }
  Status SetPassThrough(std::int32_t mode) override {
    if (proxy_->SetPassThrough(mode)) return {};
    return Failed("pass-through switch");
  }
  Status SetPassThruValue(std::uint8_t value) override {
    if (proxy_->SetPassThruValue(value)) return {};
    return Failed("pass-through value");
  }
  Status ConfigureConnection(std::int32_t read_timeout, std::int32_t multiplier) override {
    if (proxy_->ConfigureConnection(read_timeout, multiplier)) return {};
    return Failed("connection time-outs");
  }
  Status EndorserPurgeCartridge(std::int32_t level) override {
    if (proxy_->EndorserPurgeCartridge(level)) return {};
    return Failed("endorser cartridge purge");
  }
  Status EndorserResetInkLevel() override {
    if (proxy_->EndorserResetInkLevel()) return {};
    return Failed("endorser ink level reset");
  }
  Status VtcExitToRcp() override {
    if (proxy_->VtcExitToRcp()) return {};
    return Failed("exit to the boot program");
  }
  Status VtcAbortDownload() override {
    if (proxy_->VtcAbortDownload()) return {};
    return Failed("terminal download abort");
  }
  // Changes the driver's version number, then refreshes the identity before reading it, and so
  // needs two successful calls. If the second fails, the first has already taken effect.
  StatusOr<std::int32_t> SetSoftVersionNumber() override {
    if (!proxy_->SetSoftVersionNumber()) return Failed("software version number");
    // The driver has read the version again (the terminal loader's, once it runs): take it.
    if (!proxy_->GetScannerInfo()) return Failed("scanner information");
    return proxy_->identity().software_version_number;
  }
  Status SetVtcParameters(const VtcParameters& p) override {
    if (proxy_->SetVtcParameters(p.terminal_model.c_str(), p.application_id.c_str(),
                                 p.terminal_id.c_str(), p.modem_phone.c_str())) {
      return {};
    }
    return Failed("terminal update parameters");
  }
  StatusOr<VtcStatusRecord> VtcStatus() override {
    VtcStatusRecord r;
    if (!proxy_->GetVtcStatus(&r.status, &r.error_code)) return Failed("terminal update status");
    return r;
  }

  Status StoreImage() override {
    if (proxy_->StoreImage()) return {};
    return Failed("store image");
  }
  Status ClearImageStore() override {
    if (proxy_->ClearImageStore()) return {};
    return Failed("clear image store");
  }
  Status FtpImages(std::uint8_t session, bool by_batch, std::int32_t send_option) override {
    if (proxy_->FtpImages(session, by_batch ? 1 : 0, send_option)) return {};
    return Failed("FTP push");
  }
  Status SetIqaActive(std::int32_t value) override {
    if (proxy_->SetIqaActive(value)) return {};
    return Failed("image-quality switch");
  }
  std::int32_t IqaActive() override { return proxy_->IsIqaActive(); }
  std::int32_t IqaResult(std::int32_t side) override { return proxy_->GetIqaResult(side); }

  // The switch has no default, which lets the compiler warn when a field is added to the
  // enumeration and not handled here. The text after it answers a value outside the enumeration.
  std::u16string MsrField(MsrText field) override {
    kvxso::CMsrInterface& m = proxy_->m_Msr;
    switch (field) {
      case MsrText::kPrimaryAccountNumber: return m.GetPrimaryAccountNumber();
      case MsrText::kTrackData: return m.GetTrackData();
      case MsrText::kAdditionalData: return m.GetAdditionalData();
      case MsrText::kDiscretionaryData: return m.GetDiscretionaryData();
      case MsrText::kExpirationDate: return m.GetExpirationDate();
      case MsrText::kServiceCode: return m.GetServiceCode();
      case MsrText::kName: return m.GetName();
      case MsrText::kFirstName: return m.GetFirstName();
      case MsrText::kMiddleInitial: return m.GetMiddleInitial();
      case MsrText::kSurname: return m.GetSurname();
    }
    return u"[Error]";
  }
  bool MsrParseData() override { return proxy_->m_Msr.GetParseData(); }
  Status SetMsrParseData(std::int32_t parse) override {
    return Result(proxy_->m_Msr.SetParseData(parse), "card parse switch");
  }
  Status SetMsrTrack(std::int32_t index) override {
    return Result(proxy_->m_Msr.SetCurrentTrackId(index), "card track");
  }
  std::int32_t MsrTracksToRead() override { return proxy_->m_Msr.GetTracksToRead(); }
  Status SetMsrTracksToRead(std::int32_t tracks) override {
    return Result(proxy_->m_Msr.SetTracksToRead(tracks), "card tracks to read");
  }

  // The two yes-or-no values come back as 1 or 0 so that all of them fit one return type. An
  // unknown selector gives 0, which a caller cannot tell from a real 0.
  std::int32_t GetOcrValue(OcrValue which) override {
    kvxso::COcrInterface& o = proxy_->m_Ocr;
    switch (which) {
      case OcrValue::kNumeric: return o.GetNumeric();
      case OcrValue::kConfidenceLevel: return o.GetConfidenceLevel();
      case OcrValue::kMicrDetect: return o.IsMicrDetect() ? 1 : 0;
      case OcrValue::kActive: return o.IsActive() ? 1 : 0;
      case OcrValue::kConfidenceResult: return o.GetConfidenceResult();
      case OcrValue::kNumericId: return o.GetNumericId();
      case OcrValue::kResultPosition: return o.GetResultPosition();
    }
    return 0;
  }
  Status SetOcrValue(OcrValue which, std::int32_t value) override {
    kvxso::COcrInterface& o = proxy_->m_Ocr;
    switch (which) {
      // The driver takes this value as a signed char, so it has to lie between -128 and 127 to
      // arrive unchanged.
      case OcrValue::kNumeric: return Result(o.SetNumeric(static_cast<signed char>(value)), "OCR numeric");
      case OcrValue::kConfidenceLevel: return Result(o.SetConfidenceLevel(value), "OCR confidence level");
      case OcrValue::kMicrDetect: return Result(o.SetMicrDetect(value), "OCR MICR detection");
      case OcrValue::kActive: return Result(o.SetActive(value), "OCR switch");
      case OcrValue::kNumericId: return Result(o.SetNumericId(value), "OCR numeric id");
      case OcrValue::kResultPosition: return Result(o.SetResultPosition(value), "OCR result position");
      // The confidence result can be read but not set. It leaves the switch for the 106 below, so
      // the driver is not called and its last return code stays as it was.
      case OcrValue::kConfidenceResult: break;
    }
    return Status(106, "KVXSO", "not a value the driver takes");
  }
  std::u16string OcrRecoResults() override { return proxy_->m_Ocr.GetRecoResults(); }
  Status SetCurrentOcrZone(const std::string& zone_id) override {
    return Result(proxy_->m_Ocr.SetCurrentZone(zone_id.c_str()), "OCR zone selection");
  }
  Status AddOcrZone(const OcrZone& z) override {
    return Result(proxy_->m_Ocr.AddZone(z.font, z.id.c_str(), z.x, z.y, z.w, z.h, z.orientation,
                                        z.store_in_tiff),
                  "OCR zone");
  }
  Status ClearOcrZone(const std::string& zone_id) override {
    // This call returns a code, 0 for success, and not a bool. The code goes straight into the
    // status, so Failed and the driver's last return code are not involved.
    const std::int32_t rc = proxy_->m_Ocr.ClearZone(zone_id.c_str());
    if (rc == 0) return {};
    return Status(rc, "KVXSO", "the OCR zone could not be cleared");
  }

  Status SetEndorserText(const std::string& text) override {
    return Result(proxy_->EndorserSetData(text.c_str()), "endorsement text");
  }
  Status SetVirtualEndorsement(const VirtualEndorsement& e) override {
    // Value initialisation zeroes the whole struct, and the text copies below depend on it: they
    // write no terminator of their own.
    KVXScannerLib::stVirtualEndorsementOpts r{};
    r.bTextEnable = e.text_enable;
    r.ptZoneOrigin.x = e.x;
    r.ptZoneOrigin.y = e.y;
    r.sizeZone.cx = e.cx;
    r.sizeZone.cy = e.cy;
    // Copies at most one byte less than the field holds, so the final zero survives. Longer text
    // is cut without an error, and the font name is treated the same way.
    std::memcpy(r.szText, e.text.data(), std::min(e.text.size(), sizeof r.szText - 1));
    std::memcpy(r.szFontName, e.font.data(), std::min(e.font.size(), sizeof r.szFontName - 1));
    r.lFontSize = e.font_size;
    r.iTextOrientation = e.orientation;
    r.iReferenceEdge = e.reference_edge;
    return Result(proxy_->SetVirtualEndorsement(r), "virtual endorsement");
  }

 private:
  static constexpr std::size_t kMaxCommandData = 255;
  static constexpr std::size_t kMaxPrintBytes = 1 << 20;
  static constexpr std::int32_t kReplyBytes = 255;
  static constexpr std::uint32_t kMaxRawRead = 4096;

  // The driver call is made while the arguments are evaluated, before this body runs, so Failed
  // reads the code that this very call left behind.
  Status Result(bool ok, const char* what) { return ok ? Status() : Failed(what); }
  // The code carries the meaning: the worker compares it with its list of lost-link codes to
  // decide on recovery. The text just names the refused operation.
  Status Failed(const char* what) {
    return Status(kvxso::SI_GetLastScannerReturnCode(), "KVXSO",
                  std::string("the scanner refused: ") + what);
  }

  std::unique_ptr<kvxso::CSOScannerInterface> proxy_;
};

}  // namespace

std::unique_ptr<ScannerLink> MakeProxyScannerLink() {
  // Hands a newly made proxy to the overload below, which accepts one made by the caller.
  return MakeProxyScannerLink(std::make_unique<kvxso::CSOScannerInterface>());
}

std::unique_ptr<ScannerLink> MakeProxyScannerLink(
    std::unique_ptr<kvxso::CSOScannerInterface> proxy) {
  return std::make_unique<ProxyScannerLink>(std::move(proxy));
}

}  // namespace KVXSO
