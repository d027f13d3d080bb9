// The OPOS MICR service object as the control object sees it: coclass DAZIDUZ (ProgID
// "KVXSO.DAZIDUZ"), its dispatch interface IDAZIDUZ_SCANWRAP, and the device class
// CDAZIDUZDevice that maps the members onto the generic base CGENOPOS and reaches the scanner
// through a ScannerLink.
//
// The control object binds every member by name and calls it through IDispatch; each member
// answers S_OK and its OPOS result as the call's value (SetPropertyNumber and SetPropertyString
// leave theirs in ResultCode), produced from the library's status by OposResultFromStatus.
// Members whose work belongs to device worker steps this build does not have yet answer
// E_NOTIMPL.
//
// Thread safety: members run on the control object's thread (which owns the hidden window);
// see CGENOPOS.h for the threads behind it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "KVXSO/CGENOPOS.h"
#include "KVXSO/ScannerLink.h"
#include "platform/com/dispatch.h"
#include "platform/com/error_info.h"
#include "platform/com/guid.h"

namespace KVXSO {

inline constexpr platform::com::Guid CLSID_DAZIDUZ =
    platform::com::MakeGuid("{7D9F3658-07A9-4ACF-92F3-34F2B29F2F42}");
inline constexpr platform::com::Guid LIBID_KVXSOLib =
    platform::com::MakeGuid("{77788D88-E619-47FD-9EAA-CEE468142079}");
inline constexpr platform::com::Guid IID_IDAZIDUZ_SCANWRAP =
    platform::com::MakeGuid("{76797FDB-9A29-4BF1-86D2-47EC3851DDBC}");
inline constexpr platform::com::Guid IID_IDAZIDUZVersion =
    platform::com::MakeGuid("{76797FDB-9A29-4BF1-86D2-47EC3851DDBD}");
inline constexpr const char* kDaziduzProgId = "KVXSO.DAZIDUZ.1";
inline constexpr const char* kDaziduzIndependentProgId = "KVXSO.DAZIDUZ";
// The module's file version (its Version registry value).
inline constexpr int kFileVersion[4] = {1, 6, 0, 1};

class IDAZIDUZ_SCANWRAP : public platform::com::IDispatch {
 public:
  static constexpr platform::com::Guid kIid = IID_IDAZIDUZ_SCANWRAP;

 protected:
  ~IDAZIDUZ_SCANWRAP() = default;
};

// The class object's version interface: the module's file version "%d.%d.%d.%d", and "N/A".
class IDAZIDUZVersion : public platform::com::IUnknown {
 public:
  static constexpr platform::com::Guid kIid = IID_IDAZIDUZVersion;
  virtual platform::com::HRESULT GetFileVersion(platform::com::Bstr* out) = 0;
  virtual platform::com::HRESULT GetOtherVersion(platform::com::Bstr* out) = 0;

 protected:
  ~IDAZIDUZVersion() = default;
};

class CDAZIDUZDevice : public platform::com::DispatchImpl<CDAZIDUZDevice, IDAZIDUZ_SCANWRAP>,
                       public platform::com::ISupportErrorInfo,
                       public CGENOPOS {
 public:
  // Without a link the device has no driver to reach (MakeUnreachableScannerLink).
  explicit CDAZIDUZDevice(std::unique_ptr<ScannerLink> link = nullptr);
  ~CDAZIDUZDevice() override;
  // The last reference is gone (ComObject calls it before the destruction begins): an object
  // still open is closed as CloseService closes it, so its threads (worker, image thread,
  // delivery, firmware update) have ended and the claim is given back before any member goes.
  void FinalRelease();

  void* FindInterface(const platform::com::Guid& iid);
  // Whether a firmware update (RcpUpdate) is running.
  bool FirmwareUpdateRunning() const { return update_running_; }
  platform::com::HRESULT InterfaceSupportsErrorInfo(const platform::com::Guid& iid) override;
  static std::span<const platform::com::DispMember<CDAZIDUZDevice>> DispTable();

 protected:
  bool ReadConfiguration(std::string_view device_class, std::string_view device_name) override;
  void PrepareConnection(std::int32_t code) override;
  void ConnectDevice() override;
  void RunDevice() override;
  void CloseUpdateDoneEvent() override;
  void OnWorkerEnd() override;
  std::atomic<bool> released_by_worker_{false};  // the worker let the driver go
  void CreateDeviceEvents() override;
  void OnRelease() override;
  bool HoldSelf() override;
  void LetGoOfSelf() override;
  void OnWorkerFailure(std::int32_t code) override;
  void OnDisable() override;
  // While the worker fetches an image (or runs the diagnostics exchange), waits without limit
  // for the fetch to end (true) or for a lost link (false); at once true when none runs. A
  // fetch ends within the driver's read time-outs.
  bool WaitForTransferIdle() override;
  void ResetOnClose() override;
  kj::base::StatusOr<std::int32_t> GetPropertyNumberEx(std::int32_t index) override;
  void SetPropertyNumberEx(std::int32_t index, std::int32_t value) override;
  kj::base::StatusOr<std::u16string> GetPropertyStringEx(std::int32_t index) override;
  void SetPropertyStringEx(std::int32_t index, std::u16string_view value) override;

  ScannerLink& link() { return *link_; }

 private:
  friend struct DaziduzMembers;
  std::unique_ptr<ScannerLink> link_;
  // Kept by the members for the worker's steps.
  std::int32_t self_test_code_ = 0;
  std::int32_t franking_offset_ = 0, franking_length_ = 0;
  bool franking_override_ = false;
  // The virtual endorsement's zone: DocEdge, x, y, cx, cy (read by the worker when it sends it).
  std::atomic<std::int32_t> virtual_zone_[5] = {0, 1000, 750, 2500, 1500};
  // Read by the worker, written by the members on the application's thread.
  std::atomic<bool> double_feed_as_error_{false};
  std::atomic<std::int32_t> document_counter_{0}, suspend_double_feed_at_{0};
  std::atomic<bool> insertion_ended_{false};

  // ---- The device worker (DeviceWorker.cpp); its state belongs to the worker thread ----
  struct Completion {
    std::int32_t status = 0, error_flags = 0, detail = 0;
  };
  void ConnectScanner();
  void CheckConnected();
  void ReadScannerIdentity();
  bool PollStatus();
  void ProcessStatus(std::int32_t previous_status, std::int32_t previous_ftp_status);
  void PollStep();
  std::int32_t DocumentStep(std::int32_t steps);
  std::int32_t StartedSteps(std::int32_t steps);
  std::int32_t CompletionStep(std::int32_t steps);
  std::int32_t InitialSteps(bool refresh);
  bool CodeLineStep();
  bool ImageStep();
  bool OcrStep();
  void CardSwipeStep();
  bool PublishImageInfo(DocumentRecord& record);
  void ReportErrorFlags(std::int32_t flags);
  // A driver failure: its error event (the mapped code) is queued. A code that means the link
  // or the connection is gone is also kept as the worker's link fault; the step that met the
  // failure returns as from any failure, and the worker leaves for its recovery at its next
  // check (LeaveOnLinkFault), never from inside a step.
  void ReportDriverError(std::int32_t code);
  void ReportDriverError(const kj::base::Status& s) { ReportDriverError(s.code()); }
  // Leaves for the worker's recovery point when a step met a lost link (reconnection, or the
  // enable's failure while connecting) or a failed connection.
  void LeaveOnLinkFault();
  // The error event of a driver code (mapped), without the worker's recovery.
  void QueueDriverError(std::int32_t code);
  // The per-document image thread: with AutoGet and the fast transfer, the document's image is
  // read on a thread of its own while the worker goes on polling and running the document's
  // other steps; the completion waits for the image (the pending marker). The thread stores
  // into the current record only while it is the record the thread was started for (the
  // generation, bumped whenever the record is cleared or ClearInput drops it); otherwise it
  // reports nothing. Only the worker starts and joins it, and the worker joins it before it
  // leaves RunDevice in any way, so the thread never outlives the worker.
  bool ConcurrentImage();
  void StartImageThread();
  void ImageThread(std::uint32_t generation);
  void JoinImageThread();
  // Clears the current record for a new document (the caller holds current_document_mu_).
  void ClearCurrentDocument();
  std::int32_t SO_OnDocumentComplete(const Completion& completion, std::int32_t steps);
  bool PureDoubleFeed(std::int32_t flags, std::int32_t detail) const;
  bool DoubleFeedSuspended() const;
  std::int32_t DetailOrZero(std::uint8_t selector);
  void InsertionRequest();
  void RemovalRequest();
  void ClearInputRequest();
  void ClearOutputRequest();
  bool PrepareDocument(bool automatic);
  // Before insertion and removal: the effective image options, then the endorsement settings
  // the application changed (pending bits 1 and 2) sent to the scanner. False when sending
  // failed.
  bool ApplyEndorsementSettings();
  bool SendEndorsementText();
  bool SendVirtualEndorsement();
  // ScanningMode 2 and 5: the next document fed after a completion, and the feed held back
  // while the document queue is full.
  std::int32_t FeedNextDocument(std::int32_t steps);
  bool QueueFull();
  void ResumeHeldFeed();
  void QueueData(DataEvent event);
  void DirectIoStep();
  void SelfTestStep();
  void StoredImageStep();
  // The scanner's image store: SaveImage, DeleteStoredImage and FtpImageUpload on the worker,
  // and the caller's side of the first two (Block 0 takes a new output id; otherwise the wait
  // for the scanner to finish).
  void StoreImageStep();
  void ClearImageStoreStep();
  void FtpStep();
  void ImageStoreStep(const int (&triple)[3], bool clear);
  void StoreCountsAfterPause();
  std::int32_t ImageStoreRequest(const int (&triple)[3], std::int32_t block);
  // GetImage: the request (the document's steps, then the requested image once the scanner has
  // it) and the fetch.
  void ImageRequest();
  bool ImageRequestStep();
  // The scanner's configuration: Get/SetConfiguration (and their variant forms) on the worker.
  void GetConfigurationStep();
  void SetConfigurationStep();
  void SetFixedDocumentMode();
  // Overrides of the current document's IRN, amount and date (SetPropertyString 19003, 19011,
  // 19009): the caller's side and the worker's step.
  void SendOverRide(char type, std::u16string_view text);
  void OverrideStep();
  // Port C: the scanner's printer, or the device behind its pass-through port.
  void PortCStep();
  void PrintBufferStep();
  void PassThroughStep();
  std::int32_t PortCExchange();
  // The terminal (VTC) update: the request, its abort, and the poll while the loader runs.
  void VtcUpdateStep();
  void VtcAbortStep();
  bool VtcStatusPoll();

  // ---- Firmware download (FirmwareUpdate.cpp) ----
  std::int32_t RcpUpdate(const std::string& firmware);
  void RcpUpdateThread();
  bool DownloadFirmware();
  bool GetBootVersion(std::int32_t* model);
  bool WaitForPower(bool on);
  bool DownloadRecords(struct SRecordFile& file, bool echo);
  bool LoaderHandshake();
  int SendRecord(const std::string& record, bool echo);
  bool WaitFlashComplete();
  bool UpdatePause(std::uint32_t ms);
  void SetUpdateStatus(std::int32_t status);
  void QueueStatusUpdate(std::int32_t status);

  int sig_document_idle_ = -1, sig_document_complete_ = -1;
  // Transfer busy, kept as its opposite: a manual-reset signal set while no image fetch runs.
  // The worker resets it for the length of a fetch and sets it when the fetch has ended in any
  // way (TransferScope); every waiter sees the end, and an end nobody waited for leaves nothing
  // behind that a later wait could take for the end of another fetch.
  int sig_transfer_idle_ = -1;
  struct TransferScope;
  std::thread image_thread_;               // worker only
  std::uint32_t document_generation_ = 0;  // under current_document_mu_
  int sig_direct_io_[3] = {-1, -1, -1}, sig_self_test_[3] = {-1, -1, -1};
  // GetStoredImage: the request with its first stage, then the second stage's done and failed.
  int sig_stored_[3] = {-1, -1, -1}, sig_stored_second_[2] = {-1, -1};
  std::atomic<std::int32_t> stored_index_{-1};
  int sig_image_[3] = {-1, -1, -1};
  // SaveImage, DeleteStoredImage and FtpImageUpload. An asynchronous store or delete (Block 0)
  // carries its output id; the worker marks its output-complete pending when the scanner took
  // the request, and the event goes out once the scanner reports its processing finished.
  int sig_save_[3] = {-1, -1, -1}, sig_delete_[3] = {-1, -1, -1}, sig_ftp_[3] = {-1, -1, -1};
  std::atomic<bool> store_asynchronous_{false};
  std::atomic<std::int32_t> store_output_id_{0};
  bool output_complete_pending_ = false;  // worker only
  std::int32_t output_complete_id_ = 0;   // worker only
  std::atomic<std::int32_t> ftp_session_{0}, ftp_send_option_{0};
  std::atomic<bool> ftp_by_batch_{false};
  // A configuration request: item, directive, option, text and byte count in, text and byte
  // result out (under config_mu_).
  int sig_get_config_[3] = {-1, -1, -1}, sig_set_config_[3] = {-1, -1, -1};
  std::mutex config_mu_;
  std::int32_t config_item_ = 0, config_directive_ = 0, config_option_ = 0, config_bytes_ = 0;
  std::string config_text_;
  int sig_override_[3] = {-1, -1, -1};
  std::mutex override_mu_;  // guards the override's type and text
  char override_type_ = 0;
  std::string override_text_;
  // Port C: the request (mode 0 read, 1 write, 2 write then read; the wait and read count; the
  // out-going bytes) and the last answer, under port_c_mu_; PortCTargetDevice (19053).
  int sig_port_c_[3] = {-1, -1, -1};
  std::mutex port_c_mu_;
  std::int32_t port_c_mode_ = 0, port_c_wait_ = 0, port_c_read_count_ = 0;
  std::vector<std::uint8_t> port_c_out_, port_c_answer_;
  std::atomic<std::int32_t> port_c_target_{0};
  // The terminal update: the request's texts (under vtc_mu_), whether the scanner runs its
  // terminal loader (worker only), VtcUpdateStatus (19033) and VtcVersion (19034).
  int sig_vtc_[3] = {-1, -1, -1}, sig_vtc_abort_[3] = {-1, -1, -1};
  std::mutex vtc_mu_;
  ScannerLink::VtcParameters vtc_parameters_;
  bool terminal_update_mode_ = false;
  std::atomic<std::int32_t> vtc_status_{0}, vtc_version_{0};
  // The JPEG settings of both surfaces and the surface the properties 19076-19084 address: read
  // and written by the application's thread, copied by the worker before each image fetch.
  std::mutex jpeg_mu_;
  ScannerLink::JpegSettings jpeg_[2];
  std::int32_t jpeg_surface_ = 0;
  bool WriteJpegSettings();
  // An image by its index (-1 the current document's) by SI_GET_IMG: the JPEG settings written
  // first, then the fetch with transfer busy for its length.
  kj::base::StatusOr<std::vector<std::uint8_t>> FetchImage(std::int32_t index, bool header_only,
                                                           std::int32_t options);
  // The document's image is read again once it is complete, with the virtual endorsement the
  // scanner stamps on the way out: set by a removal to the exit (DocumentDestination 0) with
  // VirtualTextEndorsingActive and ImageOptions without the post-processing bit; cleared by an
  // insertion and by the completion (worker only).
  bool image_at_completion_ = false;
  // ScanningMode 1: that image becomes the current document's (data event 12). A failed fetch
  // is traced with the document's IRN and gives the driver's code, reported once the document
  // has completed.
  std::optional<std::int32_t> ImageAtCompletion();
  // The firmware update: its thread, the running flag (cleared to abort), RcpUpdateStatus, the
  // abort signal every wait of the update listens to, and the progress of the download.
  std::thread update_thread_;
  std::atomic<bool> update_running_{false};
  std::atomic<bool> destroying_{false};  // no self reference is taken any more
  std::atomic<std::int32_t> rcp_status_{0};
  int sig_update_abort_ = -1;
  std::string firmware_;
  std::size_t update_total_ = 0, update_sent_ = 0;
  std::int32_t update_percent_ = 0;
  std::atomic<bool> header_only_{false};
  // The DirectIO request: command and data in, answer out (under direct_io_mu_).
  std::mutex direct_io_mu_;
  std::uint8_t direct_io_command_ = 0;
  std::vector<std::uint8_t> direct_io_data_, direct_io_answer_;
  // Documents read ahead and not taken by the application: at most this many; the count of
  // documents queued since the insertion (19068).
  static constexpr std::size_t kMaxQueuedDocuments = 64;
  std::atomic<std::int32_t> queued_documents_{0};
  bool feed_held_ = false;
  // Where the current document is: no document, its stages running, a GetImage waiting for the
  // scanner's image, leaving the track towards its completion.
  enum class DocumentStage { kNone, kStages, kImageRequested, kLeaving };
  DocumentStage document_stage_ = DocumentStage::kNone;
  std::int32_t pending_steps_ = 0;
  std::int32_t kept_initial_steps_ = 0x2F;
  std::int32_t error_flags_ = 0;
  // Written by the worker, read by the properties on the application's thread.
  std::atomic<std::int32_t> ftp_status_{0}, stored_images_{0}, free_memory_{0};
  std::atomic<std::int32_t> ftp_count_{0}, ftp_max_{0};
  // Numeric properties of the device (defaults of the reset on close): the output id counter,
  // MICRReadErrorHandling, the endorser's dot count, the endorsement offsets and edge, the
  // virtual endorsement's switch, orientation and font size, and the endorsement bits pending
  // for the scanner (1: text or offsets, 2: virtual endorsement).
  std::atomic<std::int32_t> output_id_{0}, micr_read_error_handling_{0}, endorser_dot_count_{0};
  std::atomic<std::int32_t> trailing_edge_offset_{5500}, leading_edge_offset_{0},
      endorse_from_trailing_edge_{1};
  std::atomic<std::int32_t> virtual_text_active_{0}, virtual_orientation_{0},
      virtual_font_size_{10};
  std::atomic<std::int32_t> endorsement_pending_{0};
  struct NumberProperty;
  static std::span<const NumberProperty> NumberProperties();
  // The numeric properties the driver keeps (image-quality analysis, OCR, card stripe), and its
  // text properties (the OCR result of the current zone, the card's fields).
  struct DriverNumber;
  static std::span<const DriverNumber> DriverNumbers();
  std::optional<std::u16string> DriverText(std::int32_t index);
  bool document_in_progress_ = false, document_failed_ = false, insertion_pending_ = false;
  bool removal_ready_ = false, removal_active_ = false, card_swipe_pending_ = false;
  bool status_refresh_ = false, connecting_ = false;
  std::int32_t link_fault_ = 0;  // worker only: 0, or the recovery code of a lost link
  // The model code; the fixed-document model reads its images without the code line's bit and
  // never feeds ahead.
  static constexpr std::int32_t kFixedDocumentModel = 116;
  std::int32_t model_code_ = 113;
  bool FixedDocumentModel() const { return model_code_ == kFixedDocumentModel; }
  std::atomic<std::int32_t> firmware_number_{0};
};

// The cached class object of DAZIDUZ (IClassFactory and IDAZIDUZVersion).
platform::com::HRESULT GetDaziduzClassObject(const platform::com::Guid& iid, void** out);

}  // namespace KVXSO
