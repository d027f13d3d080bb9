// CGENOPOS: the device-independent half of the OPOS service object.
//
// It keeps the OPOS device model (state, claim, enable, the common and MICR properties), hands
// the application's long methods to the device worker thread through request signals, and owns
// the event queue: the worker and driver-event threads queue events, a delivery thread moves
// them to a hidden window that belongs to the thread that created the object (the control
// object's thread), and that window publishes each event into the properties and calls the
// control object back (SOData, SOError, SOStatusUpdate, SOOutputComplete).
//
// Lifecycle: construction (state closed, hidden window on the creating thread) -> OpenService
// (configuration read, callbacks bound, claim event opened) -> ClaimDevice (the machine-wide
// claim event of the logical device taken, so one holder in all processes) -> DeviceEnabled
// (delivery and worker threads) -> disabled or released -> CloseService -> destruction.
//
// The OPOS methods return a Status whose failure code is the OPOS result (OposCommon's
// OposResultFromStatus turns it into the method's result at the COM surface); they also keep
// ResultCode as each method says.
//
// Thread safety: the OPOS methods run on the application's thread; the worker, the delivery
// thread and driver-event threads reach the object through QueueEvent, the request signals and
// the properties, which are atomics (numbers) or kept under a lock (texts, the event queue).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "KVXSO/DocumentRecord.h"
#include "KVXSO/OposDeviceConfig.h"
#include "MicrCodeLine/Micrline.h"
#include "platform/base/status.h"
#include "platform/com/dispatch.h"
#include "platform/win/sync.h"
#include "platform/win/window.h"

namespace KVXSO {

class SignalSet;

// The window message that carries an event to the control object's thread.
inline constexpr platform::win::UINT kEventMessage = 1125;
// Event kinds of the queue.
inline constexpr std::int32_t kDataEvent = 1;
inline constexpr std::int32_t kErrorEvent = 3;
inline constexpr std::int32_t kOutputCompleteEvent = 4;
inline constexpr std::int32_t kStatusUpdateEvent = 5;
// The values of the data events the device worker queues, named by what each publishes.
enum class DataEvent : std::int32_t {
  kCodeLine = 0,           // the code line's fields
  kImage = 1,              // the image read by the worker: its reference (size, IRN)
  kImageData = 2,          // an image with its data (the image thread, GetImage)
  kStoredImageStatus = 3,  // GetStoredImage, first stage: the stored image's size
  kStoredImage = 4,        // GetStoredImage, second stage: the image and its tags
  kStage = 5,              // the document reached the scanner's stage position
  kOcr = 6,                // the OCR data is loaded
  kRemovalReady = 7,       // the document can be taken out
  kCardData = 8,           // a card was swiped
  kDocumentQueued = 9,     // a read-ahead document went onto the document queue
  kDocumentComplete = 10,  // the document left the track
  kFeederStatus = 11,      // read ahead, status bit 0x8 clear, on a scanner that reports it
  kEndorsedImage = 12,     // the image read again with its virtual endorsement
};
inline constexpr std::int32_t kLastDataEvent = static_cast<std::int32_t>(DataEvent::kEndorsedImage);
// The status-update events and what changed.
enum class StatusUpdate : std::int32_t {
  kScannerStatus = 0,     // the scanner's status word (ScannerStatus)
  kFtpProgress = 1,       // the FTP transfer's progress
  kPortCDone = 2,         // the port-C exchange or the print buffer finished
  kTerminalUpdate = 3,    // the terminal loader's status (VtcUpdateStatus)
  kFirmwareUpdate = 4,    // the firmware download's progress (RcpUpdateStatus)
};

// The driver's not-enough-resource code.
inline constexpr std::int32_t kNoResource = 20014;

// The error record an error event carries: ResultCode (always 114), ResultCodeExtended,
// ErrorLocus and the application's error response.
struct ErrorRecord {
  std::int32_t result_code = 114;
  std::int32_t result_code_extended = 0;
  std::int32_t error_locus = 1;
  std::int32_t error_response = 0;
};

// A jump of device code back to the worker's recovery point with a code (0 or 1 connect and
// run, 20013 communication lost, 20002 connection failed, 20014 no resource, -99 stop).
struct WorkerJump {
  std::int32_t code;
};
// The recovery point's codes for connecting and running: the worker's start, and again after a
// link came back or the terminal loader was left.
inline constexpr std::int32_t kWorkerStart = 0, kReconnect = 1;
// A jump back to the enable recovery point (20014, 20039).
struct EnableJump {
  std::int32_t code;
};

class CGENOPOS {
 public:
  CGENOPOS();
  virtual ~CGENOPOS();
  CGENOPOS(const CGENOPOS&) = delete;
  CGENOPOS& operator=(const CGENOPOS&) = delete;

  // The OPOS methods.
  virtual kj::base::Status OpenService(std::string_view device_class,
                                       std::string_view device_name,
                                       platform::com::ComPtr<platform::com::IDispatch> control);
  virtual kj::base::Status ClaimDevice(std::int32_t timeout_ms);
  virtual kj::base::Status ReleaseDevice();
  virtual kj::base::Status CloseService();
  // The value, or the device's failure (E_INVALIDARG) for an index nobody answers.
  virtual kj::base::StatusOr<std::int32_t> GetPropertyNumber(std::int32_t index);
  // No result of its own: the outcome is in ResultCode.
  virtual void SetPropertyNumber(std::int32_t index, std::int32_t value);
  virtual kj::base::StatusOr<std::u16string> GetPropertyString(std::int32_t index);
  virtual void SetPropertyString(std::int32_t index, std::u16string_view value);
  virtual kj::base::Status BeginInsertion(std::int32_t timeout_ms);
  virtual kj::base::Status BeginRemoval(std::int32_t timeout_ms);
  virtual kj::base::Status EndRemoval();
  virtual kj::base::Status ClearOutput();
  virtual kj::base::Status ClearInput();
  virtual kj::base::Status GenerateIRN();

  // Queues one event from any thread; with `wait_ms` and a ready worker, waits that long for
  // the application to process it (or to call a method).
  void QueueEvent(std::int32_t kind, std::intptr_t value, std::uint32_t wait_ms);
  // Queues an error event {114, extended, detail}.
  void QueueErrorEvent(std::int32_t extended, std::int32_t detail = 1);

  std::int32_t ResultCode() const { return result_code_.load(); }
  std::int32_t State() const { return state_.load(); }
  bool DeviceEnabled() const { return device_enabled_.load(); }
  bool Claimed() const { return claimed_.load(); }
  // Error records queued and not yet delivered.
  std::size_t PendingErrorRecords() const;

  // "%010d%03d%s": seconds, a module-wide counter (1-999, wrapping) and the last 8 characters
  // of the serial number, cut to 25 characters.
  static std::string MakeIRN(std::uint32_t seconds, std::string_view serial_number);
  // a.b.c.d as a*1000000 + b*1000 + c*100 + d.
  static std::int32_t VersionNumber(std::string_view text);

 protected:
  // Publishes one event on the window's thread and calls the control object; 1 for a valid
  // kind, else 0.
  virtual int DeliverEvent(std::int32_t kind, std::intptr_t value);
  virtual void OnEventDelivered(std::int32_t, std::intptr_t) {}
  virtual void WorkerThreadMain();
  virtual void EnableDevice();
  virtual void DisableDevice();
  virtual bool WaitUntilReady();
  virtual void ResetRequestEvents();
  virtual void ConnectDevice() = 0;
  virtual void RunDevice() = 0;
  // prefix + the logical device name + "DeviceIsFreeFor" ("Global\DERODEDeviceIsFreeFor"): the
  // claim is keyed on the logical device alone, never on the connection an enable chose, so
  // every open of the device in every process arbitrates on one event.
  virtual bool GetClaimEventName(std::string& name, std::string_view prefix);
  virtual kj::base::StatusOr<std::int32_t> GetPropertyNumberEx(std::int32_t index) = 0;
  virtual void SetPropertyNumberEx(std::int32_t index, std::int32_t value) = 0;
  virtual kj::base::StatusOr<std::u16string> GetPropertyStringEx(std::int32_t index) = 0;
  virtual void SetPropertyStringEx(std::int32_t index, std::u16string_view value) = 0;
  virtual void CreateDeviceEvents() {}
  virtual void CloseUpdateDoneEvent() {}
  // While an image transfer runs, waits for it to end (true), for the scanner's loss or the
  // worker's end, or at most `timeout_ms` (false).
  virtual bool WaitForTransferIdle(std::uint32_t /*timeout_ms*/ = platform::win::INFINITE) {
    return true;
  }
  virtual void TakeQueuedDocument();
  virtual void OnWorkerFailure(std::int32_t) {}
  // The worker's last step, on its own thread: what it connected is released there.
  virtual void OnWorkerEnd() {}
  virtual void PrepareConnection(std::int32_t) {}
  virtual void OnDisable() {}
  virtual bool ReadConfiguration(std::string_view, std::string_view) { return true; }
  virtual void ResetOnClose();
  virtual void OnRelease() {}
  // The object's own reference while it calls out to the control object: the application may
  // close the scanner and let go of the object from inside the event. False when none was taken
  // (the object is being destroyed).
  virtual bool HoldSelf() { return false; }
  virtual void LetGoOfSelf() {}

  // The application side of a worker request: 0 done, 112 time-out, 111 failure, 106 disabled.
  // The call's one time-out covers the wait for a running image transfer and for the worker's
  // answer; the scanner's loss (the device error) and the worker's end answer 111 at once, so
  // no member waits on a worker that will never answer.
  std::int32_t RequestAndWait(int request, int done, int failed, std::uint32_t timeout_ms);

  // The delivery thread outside an enable (the firmware update's status events): started when
  // none runs; StopDelivery tells it to publish what is queued and end, and waits for it.
  void StartDelivery();
  void StopDelivery();

  // Stops the threads and destroys the hidden window. A device class calls it first in its
  // destructor, while its hooks (which the threads call) still exist.
  void Shutdown();

  // Publication from a document record.
  void PublishMicr(const DocumentRecord& doc);
  void PublishImageReference(const DocumentRecord& doc);
  void PublishImageData(const DocumentRecord& doc);

  // Device state the worker keeps in the base's properties.
  std::int32_t ScannerStatusWord() const { return scanner_status_.load(); }
  void SetScannerStatusWord(std::int32_t status) { scanner_status_ = status; }
  void SetScannerType(std::int32_t type) { scanner_type_ = type; }
  std::int32_t ScannerType() const { return scanner_type_.load(); }
  std::int32_t ScanningMode() const { return scanning_mode_.load(); }
  std::int32_t DocumentDestination() const { return document_destination_.load(); }
  std::int32_t EffectiveImageOptions() const { return effective_image_options_.load(); }
  // The document options as a configuration write carries them, and their change to the fixed
  // document mode (AutoGet, no franking or endorsing, destination exit).
  std::int32_t ImageOptions() const { return image_options_.load(); }
  bool FrankingActive() const { return franking_active_.load(); }
  bool EndorsingActive() const { return endorsing_active_.load(); }
  void SetDocumentDestination(std::int32_t destination) { document_destination_ = destination; }
  void SetEffectiveImageOptions(std::int32_t options) { effective_image_options_ = options; }
  void SetFixedDocumentOptions() {
    image_options_ |= 0x1;
    effective_image_options_ |= 0x1;
    franking_active_ = false;
    endorsing_active_ = false;
    document_destination_ = 0;
  }
  void SetDeviceEnabledFlag(bool enabled) { device_enabled_ = enabled; }
  // A call that succeeds leaves no extended code of an earlier failure or error event behind.
  void SetResultCode(std::int32_t code) {
    result_code_ = code;
    if (code == 0) result_code_extended_ = 0;
  }
  void SetResultCodeExtended(std::int32_t code) { result_code_extended_ = code; }
  // The extended code of the lost link (20000: the scanner left, 20001: it stays and does not
  // answer, 20013: the connection check found it gone), from the loss's finding until the
  // scanner is connected again (0 then): a member that ends with 111 meanwhile answers it in
  // ResultCodeExtended.
  void SetLinkLossCode(std::int32_t code) { link_loss_code_ = code; }
  void SetImageSize(std::int32_t size) { image_size_ = size; }
  void SetState(std::int32_t state) { state_ = state; }
  void SetServiceObjectVersion(std::int32_t v) { service_object_version_ = v; }
  void SetText(std::int32_t index, std::u16string_view text);
  std::u16string Text(std::int32_t index) const;
  OposDeviceConfig& config() { return config_; }
  SignalSet& signals() { return *signals_; }

  // Signals of the base.
  struct Signals {
    int ready, stop_delivery, delivery_drained, stop_worker, worker_ended, delivery_ended;
    int insertion[3], removal[3], clear_input[3], clear_output[3];
    int device_error, command_received, non_data_processed, data_processed;
    int slot_data[13], slot_26, slot_error, slot_output_complete, slot_status_update;
  };
  const Signals& sig() const { return sig_; }

  // The document being read and the one taken from the document queue.
  std::mutex current_document_mu_;  // guards current_document_
  DocumentRecord current_document_;
  DocumentRecord queued_document_;
  std::mutex document_queue_mu_;
  std::deque<DocumentRecord> document_queue_;

 private:
  struct QueuedEvent {
    std::int32_t kind = -1;
    std::intptr_t value = 0;
  };
  kj::base::Status ClearRequest(const int (&triple)[3]);
  void InvokeControl(platform::com::DISPID id, std::vector<platform::com::Variant> args);
  void DeliveryThreadMain();
  void DeliveryPass();
  bool PostWithConfirmation(std::int32_t kind, std::intptr_t value, int confirmation);
  int SlotSignal(std::int32_t kind, std::intptr_t value) const;
  void StopThreads();

  std::unique_ptr<SignalSet> signals_;
  Signals sig_{};

  std::atomic<std::int32_t> result_code_{101};
  std::atomic<std::int32_t> result_code_extended_{0};
  std::atomic<std::int32_t> link_loss_code_{0};
  std::atomic<std::int32_t> state_{1};
  std::atomic<bool> device_enabled_{false};
  std::atomic<bool> data_event_enabled_{false};
  std::atomic<bool> freeze_events_{false};
  std::atomic<bool> data_events_wanted_{false};
  std::atomic<bool> claimed_{false};
  std::atomic<std::int32_t> data_count_{0};
  std::atomic<std::int32_t> check_type_{0}, country_code_{0};
  std::atomic<std::int32_t> image_size_{0}, image_data_{0};
  std::atomic<std::int32_t> document_height_{0}, document_width_{0};
  std::atomic<std::int32_t> image_options_{6}, effective_image_options_{6};
  std::atomic<std::int32_t> scanner_status_{0}, scanning_mode_{1}, scanner_type_{0};
  std::atomic<std::int32_t> service_object_version_{0};
  std::atomic<std::int32_t> document_destination_{0};
  std::atomic<bool> franking_active_{false}, endorsing_active_{false},
      button_events_active_{false};

  mutable std::mutex text_mu_;
  std::unordered_map<std::int32_t, std::u16string> texts_;

  OposDeviceConfig config_;
  std::string device_name_;

  // The control object, held with a reference from OpenService to CloseService, and the
  // dispatch ids of its callbacks.
  mutable std::mutex control_mu_;
  platform::com::ComPtr<platform::com::IDispatch> control_;
  platform::com::DISPID callback_ids_[5] = {-1, -1, -1, -1, -1};

  platform::win::Event claim_event_;
  platform::win::Mutex queue_lock_;
  std::list<QueuedEvent> queue_;
  std::list<QueuedEvent> held_;
  mutable std::mutex error_records_mu_;
  std::unordered_map<std::intptr_t, std::unique_ptr<ErrorRecord>> error_records_;

  std::vector<std::uint8_t> published_image_;  // under text_mu_
  std::uint32_t published_image_handle_ = 0;

  platform::win::HWND window_ = 0;
  std::thread worker_;
  std::thread delivery_;
};

}  // namespace KVXSO
