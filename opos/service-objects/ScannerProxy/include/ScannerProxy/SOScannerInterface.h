// CSOScannerInterface: the service object's one way to the scanner. It hides where the scanner
// interface comes from:
//  - service mode: the host service's ServiceInterface could be created at construction; every
//    call goes to it, and its events reach the sink on the proxy's event receiver thread;
//  - direct mode: each SI_Connect creates the driver object itself (the newer family's for an
//    agent connection, falling back to the older family's; the older family's for a serial one)
//    and listens to its events directly.
// Every operation is a thin call over the wrappers (ScannerCalls.h) behind a not-connected guard.
//
// Records travel with the layouts of KVXScannerLib.h. Outside data is bounded: a reply shorter
// than its record is refused, texts are copied bounded with a forced terminator, and texts
// longer than their fields are refused before anything is sent.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvxcommon/KVXScannerLib.h"
#include "ScannerProxy/KVXSOEvents.h"
#include "ScannerProxy/MsrInterface.h"
#include "ScannerProxy/OcrInterface.h"

namespace kvxso {

// The scanner's identity as the last successful GetScannerInfo read it.
struct ScannerIdentity {
  char model[20] = {};
  std::int32_t scanner_type = 0;
  char serial[20] = {};
  std::int32_t software_version_number = 0;
  char software_version[100] = {};
};

// The status copy of the last successful GetScannerStatus.
struct ScannerStatusCopy {
  std::int32_t status = 0;
  std::int32_t document_count = 0;
  std::int32_t error_flags = 0;
  std::int32_t image_count = 0;
  std::int32_t free_memory = 0;
  std::int32_t ftp_status = 0;
  std::int32_t extended_status = 0;
};

// The document settings SetConfig sends with ConfigItem_CaptureMode.
struct ConfigDocumentOptions {
  std::int32_t image_options = 0;
  std::int32_t document_destination = 0;
  std::int32_t franking_active = 0;
  std::int32_t endorsing_active = 0;
  std::int32_t endorsement_preferred_edge = 0;
  std::int32_t micr_read_error_handling = 0;
};

// A simple manual-reset event on the replaceable clock.
class ProxyEvent {
 public:
  explicit ProxyEvent(bool set) : set_(set) {}
  void Set();
  void Reset();
  // True when set within the time-out.
  bool Wait(std::uint32_t timeout_ms);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_;
};

class CSOScannerInterface {
 public:
  CSOScannerInterface();
  ~CSOScannerInterface();
  CSOScannerInterface(const CSOScannerInterface&) = delete;
  CSOScannerInterface& operator=(const CSOScannerInterface&) = delete;

  // ---- Core ----
  [[nodiscard]] bool SI_ConnectDirect(const char* port, const char* settings, const char* device_control,
                                      std::int32_t read_timeout, std::int32_t max_read_buffer);
  [[nodiscard]] bool SI_ConnectAgent(std::int32_t device_index, std::int32_t read_timeout,
                                     std::int32_t max_read_buffer);
  [[nodiscard]] bool SI_ConnectRcpDirect(const char* port, const char* settings, std::int32_t read_timeout,
                                         std::int32_t max_read_buffer);
  [[nodiscard]] bool LoadTarnXScannerInterface();
  [[nodiscard]] bool LoadTarnScannerInterface();
  [[nodiscard]] bool LoadServiceInterface();
  [[nodiscard]] bool LoadServiceEventSrcInterface();
  [[nodiscard]] bool IsServiceMode() const;
  void SetEventCallback(void* target, EventCallback callback);
  [[nodiscard]] bool CreateEventSink();
  bool connected() const { return connected_; }
  // The driver's result code of the last connect (16 when it connected): read as the connect
  // failed, before the link settings that follow it are sent.
  std::int32_t connect_result() const { return connect_result_; }

  // ---- Connection configuration, pass-through, link status ----
  [[nodiscard]] bool ConfigureConnection(std::int32_t read_timeout, std::int32_t multiplier);
  [[nodiscard]] bool SetPassThrough(std::int32_t mode);
  [[nodiscard]] bool SetPortSettings(const char* settings, std::int32_t mode);
  [[nodiscard]] bool SetCommPort(const char* settings, std::uint8_t selector);
  [[nodiscard]] bool GetPassThroughConfig(std::uint8_t* config);
  [[nodiscard]] bool IsFastImageTransferAvailable();
  [[nodiscard]] bool IsDeviceConnected();
  [[nodiscard]] bool Initialize();

  // ---- Control commands, identity, link settings ----
  [[nodiscard]] bool GetScannerInfo();
  void InitCapabilities();
  void Disconnect();
  [[nodiscard]] bool RunSelfTest(std::uint8_t mode);
  [[nodiscard]] bool ModifyRecord(std::int32_t record_id, const char* text);
  void ClearCommConnection();
  void ResetCommConnection();
  void ResetStatus();
  void AckPowerUp();
  void SetDone();
  void ClearDone();
  [[nodiscard]] bool SetSoftVersionNumber();
  void PurgeStatusData();
  void GoReady();
  [[nodiscard]] bool SetPassThruValue(std::uint8_t value);
  bool SetRetryCount(std::int32_t count);
  bool SetMaxReadBufferSize(std::int32_t size);
  bool SetMessageThrottle(std::int32_t ms);
  bool SetReadFileRetryDelay(std::int32_t ms);
  const ScannerIdentity& identity() const { return identity_; }

  // ---- Status and capabilities ----
  [[nodiscard]] bool GetScannerStatus();
  [[nodiscard]] bool IsScannerOn();
  [[nodiscard]] bool IsStandby();
  [[nodiscard]] bool IsOverrideAllowed();
  [[nodiscard]] bool GetErrorDetails(std::uint8_t selector, std::int32_t* value);
  [[nodiscard]] bool GetDocumentCount(std::int32_t* count);
  [[nodiscard]] bool IsCapable(std::int32_t capability);
  [[nodiscard]] std::int32_t GetCapabilityFlags(std::int32_t capability);
  void GetCapabilities(std::string* text);
  const ScannerStatusCopy& status() const { return status_; }

  // ---- Raw exchange ----
  // `reply` holds at least 255 bytes.
  [[nodiscard]] bool DirectCommand(std::uint8_t command, const std::uint8_t* data, std::uint8_t length,
                                   std::uint8_t* reply);
  [[nodiscard]] bool SendBytes(const std::uint8_t* data, std::int32_t length);
  // Asks for `capacity` bytes; copies at most that many.
  [[nodiscard]] bool GetBytes(std::uint8_t* buffer, std::uint32_t capacity);
  [[nodiscard]] bool GetBytesEx(std::vector<std::uint8_t>* bytes, std::int32_t* size);

  // ---- Documents, endorsing, printing ----
  [[nodiscard]] bool MoveDocument(std::int32_t destination, std::int32_t endorsing, std::int32_t franking,
                                  std::int32_t frank_override, std::int32_t frank_offset,
                                  std::int32_t frank_length, std::int32_t endorsement_edge);
  [[nodiscard]] bool PrintBuffer(const std::uint8_t* data, std::int32_t length);
  [[nodiscard]] bool GetPrinterStatus(std::uint8_t* status);
  [[nodiscard]] bool EndorserSetData(const char* text);
  [[nodiscard]] bool EndorserResetInkLevel();
  [[nodiscard]] bool EndorserPurgeCartridge(std::int32_t level);
  [[nodiscard]] bool GetEndorserDotCount(std::int32_t* count);
  [[nodiscard]] bool SetVirtualEndorsement(const KVXScannerLib::stVirtualEndorsementOpts& record);

  // ---- Terminal update, image store, FTP ----
  [[nodiscard]] bool GetVtcStatus(std::int32_t* status, std::int32_t* error_code);
  [[nodiscard]] bool VtcExitToRcp();
  [[nodiscard]] bool VtcAbortDownload();
  [[nodiscard]] bool SetVtcParameters(const char* terminal_model, const char* application_id,
                                      const char* terminal_id, const char* modem_phone);
  [[nodiscard]] bool StoreImage();
  [[nodiscard]] bool ClearImageStore();
  [[nodiscard]] bool GetStoredImageStatus(std::int32_t image, std::int32_t* status);
  [[nodiscard]] bool GetFtpStatus(std::int32_t* count, std::int32_t* max);
  [[nodiscard]] bool FtpImages(std::uint8_t session, std::int32_t by_batch, std::int32_t image_option);

  // ---- Code line, images, image quality ----
  [[nodiscard]] bool GetCodeline(char* buffer, std::int32_t capacity);
  [[nodiscard]] bool LoadMsrData();
  [[nodiscard]] bool LoadOcrData();
  [[nodiscard]] bool GetImageSize(std::vector<std::uint8_t>* image, std::int32_t* size, std::int32_t options,
                                  std::int32_t from_override);
  [[nodiscard]] bool GetImageBytes(std::vector<std::uint8_t>* image, std::int32_t* size, std::int32_t options,
                                   std::int32_t index, std::int32_t header_only, std::int32_t* flag);
  [[nodiscard]] bool SetIqaActive(std::int32_t value);
  [[nodiscard]] std::int32_t IsIqaActive();
  [[nodiscard]] std::int32_t GetIqaResult(std::int32_t side);

  // ---- Document data, diagnostics, configuration, JPEG ----
  [[nodiscard]] bool GetImageConcurrently(std::vector<std::uint8_t>* image, std::int32_t* size,
                                          std::int32_t options);
  [[nodiscard]] bool GetIRN(char* text, std::int32_t size);
  [[nodiscard]] bool GetDateTime(char* text, std::int32_t size);
  void GetDocDimensions(std::int32_t* height, std::int32_t* width);
  // Fails when the reply is longer than `capacity`.
  [[nodiscard]] bool GetDiagnostics(const std::uint8_t* request, std::uint8_t request_length,
                                    std::uint8_t* reply, std::int32_t capacity, std::int32_t* reply_length,
                                    bool* answer);
  // `text` holds 256 bytes.
  [[nodiscard]] bool GetConfig(std::int32_t item, std::int32_t directive, char* text, std::int32_t* bytes,
                               std::int32_t options);
  [[nodiscard]] bool SetConfig(std::int32_t item, std::int32_t directive, const char* text, std::int32_t bytes,
                               std::int32_t options, const ConfigDocumentOptions* document);
  [[nodiscard]] bool GetJpegProperties();
  [[nodiscard]] bool SetJpegProperties();
  [[nodiscard]] std::int32_t GetFlowMode();
  [[nodiscard]] bool RunTestCode();
  // Front (0) and back (1).
  std::array<KVXScannerLib::stJpegProperties, 2>& jpeg_properties() { return jpeg_; }

  CMsrInterface m_Msr;
  COcrInterface m_Ocr;

 private:
  bool Connect(const char* label, KVXScannerLib::enScannerCmds command,
               const KVXScannerLib::stConnectionParams& params, bool agent, std::int32_t max_read_buffer);
  bool Load(const platform::com::Guid& clsid, const platform::com::Guid& iid, const char* name, bool service);
  // The not-connected guard: traces and answers true when not connected.
  bool NotConnected(bool capital = false, int line = __builtin_LINE());
  // The bodies of the thin operations (their tables are in SOScannerInterface.cpp).
  void VoidCommand(KVXScannerLib::enScannerCmds cmd, std::int32_t lParam1);
  bool Command(KVXScannerLib::enScannerCmds cmd, std::int32_t lParam1);
  bool YesNo(KVXScannerLib::enSIDataEnum id, std::int32_t qualifier);
  bool ReadValue(KVXScannerLib::enSIDataEnum id, std::int32_t qualifier, std::int32_t* value);
  bool Remember(std::int32_t CSOScannerInterface::*field, KVXScannerLib::enSIDataEnum id, std::int32_t value);
  bool TextCommand(KVXScannerLib::enScannerCmds cmd, const char* text, std::int32_t lParam1);
  bool TwoLongRecord(KVXScannerLib::enSIDataEnum id, std::int32_t* first, std::int32_t* second);
  bool TextReply(KVXScannerLib::enSIDataEnum id, char* text, std::int32_t size);
  void EventReceiverThread();

  platform::com::ComPtr<IKVXSOEvents> event_sink_;
  platform::com::ComPtr<platform::com::IUnknown> event_source_;
  CKVXSOEvents* sink_object_ = nullptr;
  ProxyEvent started_{true};
  ProxyEvent stopped_{true};
  ProxyEvent stop_{false};
  std::thread receiver_;
  ScannerStatusCopy status_;
  ScannerIdentity identity_;
  std::array<KVXScannerLib::stJpegProperties, 2> jpeg_{};
  bool connected_ = false;
  std::int32_t connect_result_ = 0;
  std::int32_t max_read_buffer_ = 0;
  std::int32_t retry_count_ = 0;
  std::int32_t message_throttle_ = 0;
  std::int32_t read_file_retry_delay_ = 0;
  void* callback_target_ = nullptr;
  EventCallback callback_ = nullptr;
};

}  // namespace kvxso
