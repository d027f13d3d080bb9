// The device worker of CDAZIDUZDevice: connection, the status poll, each document's stages and
// its completion, the scanner's error flags, and recovery from a lost connection. It runs on the
// worker thread of CGENOPOS from EnableDevice to DisableDevice and is the only thread that talks
// to the scanner while the device is enabled.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "kvxcommon/ErrorUtils.h"
#include "KVXSO/DAZIDUZ.h"
#include "KVXSO/StoredImage.h"
#include "MicrCodeLine/Micrline.h"
#include "OposCommon/OposConstants.h"
#include "SignalSet.h"
#include "platform/com/bstr.h"
#include "platform/win/clock.h"

namespace KVXSO {

namespace {

namespace pc = platform::com;

// Status word bits.
constexpr std::int32_t kSelfTestFailed = 0x20;
constexpr std::int32_t kDocumentError = 0x40;
// Image option: post-process the image (the virtual endorsement) on its way out.
constexpr std::int32_t kPostProcess = 0x1000000;
// Endorsement settings the application changed and the scanner has not had yet.
constexpr std::int32_t kPendingText = 1, kPendingVirtual = 2;
constexpr std::size_t kEndorsementLine = 255;  // characters the endorser takes
constexpr std::int32_t kEndorsementText = 19058, kVirtualEndorsementText = 19071,
                       kVirtualEndorsementFont = 19073;
constexpr std::int32_t kPoweredUp = 0x80;
// How long a connected scanner may take to power up.
constexpr std::chrono::seconds kPowerUpLimit{10};
constexpr std::int32_t kRemovalReady = 0x800;
constexpr std::int32_t kCodeLineReady = 0x1000;
constexpr std::int32_t kImagesFetchable = 0x2000;
constexpr std::int32_t kStageReady = 0x4000;
constexpr std::int32_t kImageReady = 0x8000;
constexpr std::int32_t kOcrReady = 0x20000;
constexpr std::int32_t kCardSwiped = 0x40000;
constexpr std::int32_t kDocumentInTrack = 0x1000000;
constexpr std::int32_t kDocumentFinished = 0x2000000;
// Error flags.
constexpr std::int32_t kFeedFailedFlag = 0x400;
constexpr std::int32_t kDoubleFeedDetail = 15;
// Pending document steps.
constexpr std::int32_t kStepCodeLine = 0x1, kStepStage = 0x2, kStepImageThread = 0x4,
                       kStepImage = 0x8, kStepRequestedImage = 0x10, kStepOcr = 0x20;

constexpr std::int32_t kDoubleFeedWarning = 10001;
constexpr std::int32_t kCommunicationLost = 20013;
constexpr std::int32_t kConnectionFailed = 20002;
constexpr std::int32_t kStop = -99;
constexpr std::int32_t kConfigItemOcr = 52995;
constexpr std::int32_t kDocumentCounter = 19024;
constexpr std::uint32_t kEventWaitMs = 250;
// Texts the worker fills from the scanner.
constexpr std::int32_t kFirmwareVersionText = 19006, kScannerSerialNumberText = 19025,
                       kModelNameText = 19052, kCheckHealthText = 1000001;

// The scanner's error flags in the order their events are raised, with their extended codes
// (0x200 and 0x400 read a detail first).
struct FlagEvent {
  std::int32_t flag, extended;
};
constexpr FlagEvent kFlagEvents[] = {
    {0x10, 20025}, {0x20, 20026}, {0x40, 20027}, {0x80, 20028}, {0x100, 20029},
    {0x200, 20030}, {0x400, 20054}, {0x1, 20023},
};

// Driver return codes and the extended codes the error event carries for them.
struct CodeMapping {
  std::int32_t driver, extended;
};
constexpr CodeMapping kDriverCodes[] = {
    {209, 20015}, {223, 20015}, {211, 20019}, {220, 20018}, {221, 20016},
};
// Driver codes that mean the link to the scanner is gone.
constexpr std::int32_t kLinkLostCodes[] = {20001, 20011, 20013, 20017, 20032, 20033};

std::u16string Wide(std::string_view ansi) {
  return std::u16string(pc::Bstr::FromAnsi(ansi).view());
}

std::int32_t MapDriverCode(std::int32_t code) {
  for (const CodeMapping& m : kDriverCodes) {
    if (m.driver == code) return m.extended;
  }
  return code;
}

}  // namespace

void CDAZIDUZDevice::QueueData(DataEvent event) {
  QueueEvent(kDataEvent, static_cast<std::int32_t>(event), kEventWaitMs);
}

void CDAZIDUZDevice::QueueStatusUpdate(std::int32_t status) {
  QueueEvent(kStatusUpdateEvent, status, kEventWaitMs);
}

void CDAZIDUZDevice::CreateDeviceEvents() {
  if (sig_document_idle_ < 0) {
    sig_document_idle_ = signals().Add(true);
    sig_document_complete_ = signals().Add(true);
  }
  signals().Set(sig_document_complete_);
  signals().Set(sig_transfer_idle_);
}

// Transfer busy for the length of one fetch on the worker, however the fetch ends (a driver
// failure leaves through the worker's recovery point).
struct CDAZIDUZDevice::TransferScope {
  explicit TransferScope(CDAZIDUZDevice* d) : device(d) {
    device->signals().Reset(device->sig_transfer_idle_);
  }
  ~TransferScope() { device->signals().Set(device->sig_transfer_idle_); }
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;
  CDAZIDUZDevice* device;
};

bool CDAZIDUZDevice::WaitForTransferIdle() {
  if (signals().IsSet(sig_transfer_idle_)) return true;
  ErrorUtils::Trace("WaitForTransferIdle: waiting for the image transfer to end");
  return signals().WaitAny({sig_transfer_idle_, sig().device_error}, platform::win::INFINITE) == 0;
}

// ---- Connection ----

void CDAZIDUZDevice::ConnectScanner() {
  if (kj::base::Status s = link_->Connect(config()); !s.ok()) {
    ErrorUtils::Trace("ConnectScanner: %s", s.ToString().c_str());
    ReportDriverError(kConnectionFailed);
  }
}

void CDAZIDUZDevice::ConnectDevice() {
  connecting_ = true;
  link_fault_ = 0;
  ConnectScanner();
  LeaveOnLinkFault();
  // A scanner that never powers up must not keep the application's EnableDevice waiting: after
  // the limit the worker ends and enabling fails.
  platform::win::Clock& clock = platform::win::CurrentClock();
  const platform::win::TimePoint deadline = clock.Now() + kPowerUpLimit;
  for (;;) {
    const bool polled = PollStatus();
    LeaveOnLinkFault();
    if (!polled) throw WorkerJump{kStop};
    if ((ScannerStatusWord() & kPoweredUp) != 0) break;
    if (clock.Now() >= deadline) {
      ErrorUtils::Trace("ConnectDevice: the scanner did not power up (status 0x%x)",
                        static_cast<unsigned>(ScannerStatusWord()));
      throw WorkerJump{kStop};
    }
    if (signals().Wait(sig().stop_worker, config().DataThrottle) == 0) throw WorkerJump{kStop};
  }
  if ((ScannerStatusWord() & kSelfTestFailed) != 0) {
    const std::int32_t detail = DetailOrZero(62);
    QueueErrorEvent(20022, detail);
    // Bit 31 of the self-test result: the scanner runs its terminal loader.
    if (detail == 32) terminal_update_mode_ = true;
  }
  link_->AckPowerUp();
  const OposDeviceConfig& c = config();
  if (c.serial_chosen) {
    if (c.comm_settings.empty()) {
      config().comm_settings = c.device_control;
    } else if (c.device_control != c.comm_settings) {
      (void)link_->SetCommPort(c.comm_settings);
      (void)link_->SetPortSettings(c.comm_settings, 0);
      (void)signals().Wait(sig().stop_worker, 500);
    }
  }
  ReadScannerIdentity();
  CheckConnected();
  (void)PollStatus();
  LeaveOnLinkFault();
  status_refresh_ = true;
  connecting_ = false;
  signals().Set(sig().ready);
}

void CDAZIDUZDevice::ReadScannerIdentity() {
  kj::base::StatusOr<ScannerLink::Identity> id = link_->ReadIdentity();
  if (!id.ok()) {
    ReportDriverError(id.status());
    LeaveOnLinkFault();
    if (id.status().code() != 10000) throw WorkerJump{kStop};
    return;
  }
  SetText(kFirmwareVersionText, Wide(id->firmware_version));
  SetText(kScannerSerialNumberText, Wide(id->serial_number));
  SetText(kModelNameText, Wide(id->model));
  SetText(opos::PIDX_DeviceName, Wide(id->model));
  SetScannerType(id->scanner_type);
  firmware_number_ = id->version_number;
  if (auto count = link_->DocumentCount(); count.ok()) document_counter_ = *count;
  SetText(kCheckHealthText, Wide(link_->CapabilityText()));
  ErrorUtils::Trace("*** VERSION INFO ***");
  ErrorUtils::Trace("%s", config().Version.c_str());
  ErrorUtils::Trace("Firmware Version=%s", id->firmware_version.c_str());
  ErrorUtils::Trace("Serial Number=%s", id->serial_number.c_str());
  ErrorUtils::Trace("Model Name=%s", id->model.c_str());
  ErrorUtils::Trace("Scanner Type=%d", id->scanner_type);
  ErrorUtils::Trace("*** END VERSION INFO ***");
}

void CDAZIDUZDevice::CheckConnected() {
  const bool connected = link_->DeviceConnected();
  SetDeviceEnabledFlag(connected);
  if (!connected) throw WorkerJump{kCommunicationLost};
}

// ---- Main loop ----

void CDAZIDUZDevice::RunDevice() {
  // However the loop is left (disable, a lost link, a stop), the image thread has ended first:
  // the reconnection and the device's end must not run beside a fetch.
  struct ImageThreadJoiner {
    CDAZIDUZDevice* device;
    ~ImageThreadJoiner() { device->JoinImageThread(); }
  } joiner{this};
  document_stage_ = DocumentStage::kNone;
  pending_steps_ = InitialSteps(true);
  ErrorUtils::Trace("DataThrottle=%d", static_cast<int>(config().DataThrottle));
  // The requests the worker serves, each by its request signal; a wait that ends with none of
  // them set (the throttle's time-out) is a poll and the document's next steps.
  using Step = void (CDAZIDUZDevice::*)();
  struct Request {
    int signal;
    Step step;
  };
  const Signals& s = sig();
  const Request requests[] = {
      {s.insertion[0], &CDAZIDUZDevice::InsertionRequest},
      {s.removal[0], &CDAZIDUZDevice::RemovalRequest},
      {s.clear_input[0], &CDAZIDUZDevice::ClearInputRequest},
      {s.clear_output[0], &CDAZIDUZDevice::ClearOutputRequest},
      {sig_direct_io_[0], &CDAZIDUZDevice::DirectIoStep},
      {sig_self_test_[0], &CDAZIDUZDevice::SelfTestStep},
      {sig_stored_[0], &CDAZIDUZDevice::StoredImageStep},
      {sig_vtc_[0], &CDAZIDUZDevice::VtcUpdateStep},
      {sig_vtc_abort_[0], &CDAZIDUZDevice::VtcAbortStep},
      {sig_port_c_[0], &CDAZIDUZDevice::PortCStep},
      {sig_override_[0], &CDAZIDUZDevice::OverrideStep},
      {sig_get_config_[0], &CDAZIDUZDevice::GetConfigurationStep},
      {sig_set_config_[0], &CDAZIDUZDevice::SetConfigurationStep},
      {sig_image_[0], &CDAZIDUZDevice::ImageRequest},
      {sig_save_[0], &CDAZIDUZDevice::StoreImageStep},
      {sig_delete_[0], &CDAZIDUZDevice::ClearImageStoreStep},
      {sig_ftp_[0], &CDAZIDUZDevice::FtpStep},
  };
  // The stop is looked at after every request.
  std::vector<int> wait_for;
  for (const Request& r : requests) wait_for.push_back(r.signal);
  wait_for.push_back(s.stop_worker);
  const int stop = static_cast<int>(std::size(requests));
  while (DeviceEnabled()) {
    const int got = signals().WaitAny(wait_for, config().DataThrottle);
    if (got == stop) throw WorkerJump{kStop};
    if (got >= 0 && got < stop) {
      (this->*requests[got].step)();
      LeaveOnLinkFault();
      continue;
    }
    PollStep();
    pending_steps_ = DocumentStep(pending_steps_);
    LeaveOnLinkFault();
    ResumeHeldFeed();
    LeaveOnLinkFault();
  }
}

std::int32_t CDAZIDUZDevice::InitialSteps(bool refresh) {
  if (!refresh) return kept_initial_steps_;
  std::int32_t steps = FixedDocumentModel() ? 0x1C : 0x2F;
  if (auto ocr = link_->ConfigByte(kConfigItemOcr, 0); ocr.ok() && *ocr == 0) steps &= ~kStepStage;
  kept_initial_steps_ = steps;
  return steps;
}

void CDAZIDUZDevice::PollStep() {
  CheckConnected();
  const bool polled = terminal_update_mode_ ? VtcStatusPoll() : PollStatus();
  LeaveOnLinkFault();
  if (!polled) throw WorkerJump{kCommunicationLost};
}

bool CDAZIDUZDevice::PollStatus() {
  const std::int32_t previous_status = ScannerStatusWord();
  const std::int32_t previous_ftp = ftp_status_;
  kj::base::StatusOr<ScannerLink::StatusRecord> r = link_->ReadStatus();
  if (!r.ok()) {
    ReportDriverError(r.status());
    return false;
  }
  SetScannerStatusWord(r->status);
  error_flags_ = r->error_flags;
  stored_images_ = r->image_count;
  free_memory_ = r->free_memory;
  ftp_status_ = r->ftp_status;
  ProcessStatus(previous_status, previous_ftp);
  return true;
}

std::int32_t CDAZIDUZDevice::DetailOrZero(std::uint8_t selector) {
  kj::base::StatusOr<std::int32_t> detail = link_->ErrorDetail(selector);
  return detail.ok() ? *detail : 0;
}

bool CDAZIDUZDevice::PureDoubleFeed(std::int32_t flags, std::int32_t detail) const {
  return (flags & 0x7F1) == kFeedFailedFlag && detail == kDoubleFeedDetail;
}

bool CDAZIDUZDevice::DoubleFeedSuspended() const { return suspend_double_feed_at_ != 0; }

void CDAZIDUZDevice::ProcessStatus(std::int32_t previous, std::int32_t previous_ftp) {
  const std::int32_t status = ScannerStatusWord();
  const auto rose = [&](std::int32_t bit) { return (status & bit) != 0 && (previous & bit) == 0; };
  if (rose(kRemovalReady)) removal_ready_ = true;
  if ((status & kDocumentInTrack) != 0 && ((static_cast<std::uint32_t>(status) >> 26) & 0x3F) == 2) {
    document_in_progress_ = true;
  }
  if ((status & kDocumentFinished) != 0) {
    bool error = (status & kDocumentError) != 0;
    std::int32_t detail = 0;
    if (error) status_refresh_ = true;
    if (error && (error_flags_ & kFeedFailedFlag) != 0) {
      detail = DetailOrZero(58);
      if (PureDoubleFeed(error_flags_, detail)) {
        if (!double_feed_as_error_) {
          error = false;
          ReportErrorFlags(error_flags_);  // the warning alone, unless suspended
        } else if (DoubleFeedSuspended()) {
          error = false;
        }
      }
    }
    SetState(opos::OPOS_S_IDLE);
    signals().Set(sig_document_idle_);
    if (error) {
      document_failed_ = true;
      if (insertion_pending_) {
        insertion_pending_ = false;
        signals().Set(sig().insertion[2]);
      }
      ReportErrorFlags(error_flags_);
    } else {
      document_failed_ = false;
      if (removal_ready_) {
        removal_ready_ = false;
        const std::int32_t flow = link_->FlowMode();
        if (flow != 8 && flow != 9) QueueData(DataEvent::kRemovalReady);
      }
    }
    if (auto count = link_->DocumentCount(); count.ok()) document_counter_ = *count;
    if (status_refresh_) {
      ftp_count_ = 0;
      ftp_max_ = 0;
      status_refresh_ = false;
      link_->SetDone(true);
    }
    if (output_complete_pending_) {
      output_complete_pending_ = false;
      QueueEvent(kOutputCompleteEvent, output_complete_id_, kEventWaitMs);
    }
    std::lock_guard<std::mutex> lock(current_document_mu_);
    if (document_in_progress_ && !error && !removal_ready_ && DocumentDestination() != 2 &&
        current_document_.completion_status == 0) {
      current_document_.completion_status = status;
      current_document_.completion_error_flags = error_flags_;
      current_document_.completion_detail = detail;
    }
  }
  if (status != previous) {
    ErrorUtils::Trace("Scanner status has changed to 0x%x", static_cast<unsigned>(status));
    QueueStatusUpdate(0);
  }
  if (rose(kCardSwiped)) {
    CardSwipeStep();
    if (link_fault_ != 0) return;
  }
  const std::int32_t state = static_cast<std::int32_t>((static_cast<std::uint32_t>(status) >> 26) & 0x3F);
  if (state == 6 || state == 7 || ftp_status_ != previous_ftp) {
    std::int32_t count = 0, maximum = 0;  // both 0 when the progress cannot be read
    (void)link_->FtpProgress(&count, &maximum);
    ftp_count_ = count;
    ftp_max_ = maximum;
    QueueStatusUpdate(1);
  }
}

// ---- Document stages ----

std::int32_t CDAZIDUZDevice::DocumentStep(std::int32_t steps) {
  switch (document_stage_) {
    case DocumentStage::kStages: return StartedSteps(steps);
    case DocumentStage::kImageRequested:
      if ((steps & kStepRequestedImage) != 0 && ImageRequestStep()) steps &= ~kStepRequestedImage;
      return steps;
    case DocumentStage::kLeaving: return CompletionStep(steps);
    case DocumentStage::kNone: break;
  }
  SetState(opos::OPOS_S_IDLE);
  return steps;
}

std::int32_t CDAZIDUZDevice::StartedSteps(std::int32_t steps) {
  const std::int32_t mode = ScanningMode();
  if (mode != 1 && mode != 2 && mode != 5) return steps;
  const std::int32_t status = ScannerStatusWord();
  const auto has = [&](std::int32_t bits) { return (status & bits) == bits; };
  // After a lost link no further stage talks to the scanner: the worker leaves for its
  // recovery once this step returns.
  const auto run = [&](std::int32_t step, bool ready, auto&& body) {
    if ((steps & step) == 0 || link_fault_ != 0) return;
    if (ready && body()) {
      steps &= ~step;
    } else if (link_fault_ == 0) {
      SetState(opos::OPOS_S_IDLE);
    }
  };
  run(kStepCodeLine, has(kCodeLineReady), [&] { return CodeLineStep(); });
  run(kStepStage, has(kStageReady), [&] {
    QueueData(DataEvent::kStage);
    return true;
  });
  const std::int32_t image_bits = FixedDocumentModel() ? kImagesFetchable : kCodeLineReady | kImagesFetchable;
  run(kStepImageThread, has(image_bits), [&] {
    if (FixedDocumentModel()) status_refresh_ = true;
    if (ConcurrentImage()) StartImageThread();
    return true;
  });
  // With the image thread the image step has nothing to do.
  run(kStepImage, has(kImageReady), [&] { return ConcurrentImage() || ImageStep(); });
  run(kStepOcr, has(kOcrReady), [&] { return OcrStep(); });
  if (link_fault_ != 0) return steps;
  // The image step moves the document on itself; an image read by the image thread is in once
  // the pending marker is 0.
  if (document_stage_ == DocumentStage::kStages && (steps & 0xF) == 0) {
    bool image_in = false;
    {
      std::lock_guard<std::mutex> lock(current_document_mu_);
      image_in = current_document_.pending == 0;
    }
    if (image_in) {
      document_stage_ = DocumentStage::kLeaving;
      return CompletionStep(steps);
    }
  }
  return steps;
}

// The code line and its fields: the eight of the parser, then the country from the transit
// field and the check type from the serial field and the country.
static void SetCodeLine(DocumentRecord& d, const std::string& line) {
  const KVXMICR::MicrCodeLineFields f = KVXMICR::Micrline::ParseCodeline(line);
  d.code_line = line;
  d.transit_number = f.TransitNumber;
  d.bank_number = f.BankNumber;
  d.account_number = f.AccountNumber;
  d.check_number = f.CheckNumber;
  d.serial_number = f.SerialNumber;
  d.epc = f.EPC;
  d.tran_code = f.TranCode;
  d.amount = f.Amount;
  d.country_code = KVXMICR::Micrline::CountryCode(f.TransitNumber);
  d.check_type = KVXMICR::Micrline::CheckType(f.SerialNumber, d.country_code);
}

bool CDAZIDUZDevice::CodeLineStep() {
  signals().Reset(sig_document_idle_);
  status_refresh_ = true;
  kj::base::StatusOr<std::string> line = link_->CodeLine();
  if (!line.ok()) {
    ReportDriverError(line.status());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    SetCodeLine(current_document_, *line);
  }
  if (ScanningMode() == 1) QueueData(DataEvent::kCodeLine);
  return true;
}

bool CDAZIDUZDevice::ImageStep() {
  document_stage_ = DocumentStage::kLeaving;
  kj::base::StatusOr<std::vector<std::uint8_t>> image = link_->Image(EffectiveImageOptions());
  if (!image.ok()) {
    ReportDriverError(image.status());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    current_document_.image = std::move(*image);
    (void)PublishImageInfo(current_document_);
    current_document_.pending = 0;
  }
  if (ScanningMode() == 1) QueueData(DataEvent::kImage);
  return true;
}

// ---- The per-document image thread ----

bool CDAZIDUZDevice::ConcurrentImage() {
  return (EffectiveImageOptions() & 0x1) != 0 && link_->FastImageTransferAvailable();
}

void CDAZIDUZDevice::StartImageThread() {
  // The previous document's thread has normally ended (its document completed only once its
  // image was in); after a ClearInput it may still be reading, and is waited for.
  JoinImageThread();
  std::uint32_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    generation = document_generation_;
  }
  image_thread_ = std::thread([this, generation] { ImageThread(generation); });
}

void CDAZIDUZDevice::JoinImageThread() {
  if (image_thread_.joinable()) image_thread_.join();
}

void CDAZIDUZDevice::ClearCurrentDocument() {
  current_document_.Clear();
  ++document_generation_;
}

// The image of the document the thread was started for, read while the scanner makes it. Its
// events go through the event queue like the worker's, so the application sees them in order
// on its own thread: data 2 (ScanningMode 1) before the completion's 10, since the worker
// completes the document only once the pending marker is 0, which is set after the event is
// queued. A failed read is the driver's error event, and the document then completes without
// an image rather than waiting for one that never comes.
void CDAZIDUZDevice::ImageThread(std::uint32_t generation) {
  link_->RegisterThread();
  (void)WriteJpegSettings();
  kj::base::StatusOr<std::vector<std::uint8_t>> image =
      link_->ImageConcurrently(EffectiveImageOptions());
  bool current = false;
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    current = generation == document_generation_ && current_document_.cleared == 0;
    if (current && image.ok()) {
      current_document_.image = std::move(*image);
      (void)PublishImageInfo(current_document_);
    }
  }
  if (current) {
    if (!image.ok()) {
      ErrorUtils::Trace("ImageThread: %s", image.status().ToString().c_str());
      QueueDriverError(image.status().code());
    } else if (ScanningMode() == 1) {
      QueueData(DataEvent::kImageData);
    }
    std::lock_guard<std::mutex> lock(current_document_mu_);
    if (generation == document_generation_) current_document_.pending = 0;
  }
  link_->UnregisterThread();
}

bool CDAZIDUZDevice::OcrStep() {
  if (kj::base::Status s = link_->LoadOcrData(); !s.ok()) {
    ReportDriverError(s);
    return false;
  }
  QueueData(DataEvent::kOcr);
  return true;
}

bool CDAZIDUZDevice::PublishImageInfo(DocumentRecord& record) {
  auto date = link_->DateTime();
  auto irn = link_->Irn();
  if (date.ok()) record.date_time = *date;
  if (irn.ok()) record.irn = irn->substr(0, 25);
  if (!record.image.empty()) link_->DocumentSize(&record.document_height, &record.document_width);
  record.image_quality_1 = link_->IqaResult(1);
  record.image_quality_0 = link_->IqaResult(0);
  return date.ok() && irn.ok();
}

void CDAZIDUZDevice::CardSwipeStep() {
  if (card_swipe_pending_) {
    ErrorUtils::Trace("***ERROR: %s: Error raised at line %d of %s, rc=0x%x\n",
                      "ClearOutput() not called, ignoring unexpected MSR swipe", __LINE__,
                      "DAZIDUZDevice", 0);
    return;
  }
  card_swipe_pending_ = true;
  if (link_->MsrTracksToRead() == 0) {
    QueueData(DataEvent::kCardData);
    return;
  }
  if (kj::base::Status s = link_->LoadMsrData(); !s.ok()) {
    ReportDriverError(s);
    return;
  }
  QueueData(DataEvent::kCardData);
}

std::int32_t CDAZIDUZDevice::CompletionStep(std::int32_t steps) {
  if (document_in_progress_ && DocumentDestination() == 3) {
    SetState(opos::OPOS_S_IDLE);
    Completion empty;
    if (document_failed_) empty.status = kDocumentError;
    return SO_OnDocumentComplete(empty, steps);
  }
  Completion completion;
  bool complete = false, queue_document = false;
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    DocumentRecord& d = current_document_;
    if (d.pending != 0 || (steps & 0xF) != 0) return steps;
    if (d.queued == 0) {
      d.queued = 1;
      queue_document = ScanningMode() == 2 || ScanningMode() == 5;
      if (queue_document) {
        ErrorUtils::Trace("Queuing IRN: %s", d.irn.c_str());
        DocumentRecord copy = d;
        copy.image = std::move(d.image);  // the image passes to the queue
        std::lock_guard<std::mutex> queue_lock(document_queue_mu_);
        document_queue_.push_back(std::move(copy));
        ++queued_documents_;
      }
    }
    completion = {d.completion_status, d.completion_error_flags, d.completion_detail};
    complete = (d.completion_status & kDocumentFinished) != 0;
  }
  if (queue_document) {
    QueueData(DataEvent::kDocumentQueued);
    (void)WaitForTransferIdle();
  }
  if (document_in_progress_ && !complete && ScannerType() < 4 && removal_active_) {
    SetState(opos::OPOS_S_IDLE);
    status_refresh_ = false;
    complete = true;
  }
  if (document_in_progress_ && complete) return SO_OnDocumentComplete(completion, steps);
  return steps;
}

std::int32_t CDAZIDUZDevice::SO_OnDocumentComplete(const Completion& c, std::int32_t steps) {
  const bool error = (c.status & kDocumentError) != 0;
  ErrorUtils::Trace("SO_OnDocumentComplete: ScanMode=%d, DSError=%d, DSErrFlags=%x, DSErrLocus=%d",
                    ScanningMode(), error ? 1 : 0, static_cast<unsigned>(c.error_flags), c.detail);
  document_stage_ = DocumentStage::kNone;
  if (suspend_double_feed_at_ != 0 && suspend_double_feed_at_ == document_counter_) {
    if (error && !PureDoubleFeed(c.error_flags, c.detail)) {
      suspend_double_feed_at_ = document_counter_ + 1;
    } else {
      suspend_double_feed_at_ = 0;
    }
  }
  const std::int32_t mode = ScanningMode();
  const bool insertion_requested = signals().IsSet(sig().insertion[0]);
  if (mode == 2 && !error && !insertion_ended_) {
    if (QueueFull()) {
      // The application has not taken the documents read ahead: the next one is fed once it has.
      ErrorUtils::Trace("Document queue full (%d), feeding held",
                      static_cast<int>(kMaxQueuedDocuments));
      feed_held_ = true;
    } else {
      steps = FeedNextDocument(steps);
    }
  } else if (mode == 5 && (insertion_pending_ || insertion_requested)) {
    steps = FeedNextDocument(steps);
    if (insertion_requested && !insertion_pending_ && document_stage_ == DocumentStage::kStages) {
      // The fed document answers the waiting BeginInsertion; handled as a fresh insertion it
      // would empty the queue before the application read the document just queued.
      signals().Reset(sig().insertion[0]);
      signals().Set(sig().insertion[1]);
    }
  }
  std::optional<std::int32_t> image_failed;
  if (image_at_completion_ && mode == 1) image_failed = ImageAtCompletion();
  image_at_completion_ = false;
  QueueData(DataEvent::kDocumentComplete);
  if ((mode == 2 || mode == 5) && !FixedDocumentModel() && (ScannerStatusWord() & 0x8) == 0 &&
      (link_->CapabilityFlags(18) & 0x20) != 0) {
    QueueData(DataEvent::kFeederStatus);
  }
  removal_active_ = false;
  document_in_progress_ = false;
  if (insertion_pending_) {
    insertion_pending_ = false;
    if (document_failed_) {
      signals().Set(sig().insertion[2]);
    } else if (document_stage_ == DocumentStage::kStages) {
      signals().Set(sig().insertion[1]);  // the fed document is the one asked for
    } else {
      signals().Set(sig().insertion[0]);  // the insertion starts the next document
    }
  }
  signals().Set(sig_document_complete_);
  // The failed image fetch is the driver's error once the document is complete, so a lost link
  // goes to the reconnection with no completion left half done.
  if (image_failed) ReportDriverError(*image_failed);
  return steps;
}

std::optional<std::int32_t> CDAZIDUZDevice::ImageAtCompletion() {
  kj::base::StatusOr<std::vector<std::uint8_t>> image =
      FetchImage(-1, false, EffectiveImageOptions());
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    if (!image.ok()) {
      const std::int32_t code = image.status().code();
      ErrorUtils::TraceAssertionFailed(current_document_.irn.c_str(), "DAZIDUZDevice",
                                       static_cast<std::uint32_t>(code));
      return code;
    }
    current_document_.image = std::move(*image);
  }
  // Queued outside the lock: the delivery publishes from the record.
  QueueData(DataEvent::kEndorsedImage);
  return std::nullopt;
}

bool CDAZIDUZDevice::QueueFull() {
  std::lock_guard<std::mutex> lock(document_queue_mu_);
  return document_queue_.size() >= kMaxQueuedDocuments;
}

std::int32_t CDAZIDUZDevice::FeedNextDocument(std::int32_t steps) {
  feed_held_ = false;
  if (!PrepareDocument(true)) return steps;
  document_stage_ = DocumentStage::kStages;
  return InitialSteps(false);
}

// A feed held back by a full document queue goes on once the application has taken a document;
// it is dropped when the mode changed or the insertion ended meanwhile.
void CDAZIDUZDevice::ResumeHeldFeed() {
  if (!feed_held_ || document_stage_ != DocumentStage::kNone) return;
  if (ScanningMode() != 2 || insertion_ended_) {
    feed_held_ = false;
    return;
  }
  if (!QueueFull()) pending_steps_ = FeedNextDocument(pending_steps_);
}

// ---- Requests ----

bool CDAZIDUZDevice::ApplyEndorsementSettings() {
  SetEffectiveImageOptions(ImageOptions() | (DocumentDestination() != 2 ? kPostProcess : 0));
  const std::int32_t pending = endorsement_pending_;
  if (pending == 0 || (ScannerStatusWord() & kDocumentError) != 0) return true;
  bool sent = true;
  // The endorser's text only where the scanner has an endorser (capability set 17, bit 1).
  if ((pending & kPendingText) != 0 && (link_->CapabilityFlags(17) & 0x1) != 0) {
    sent = SendEndorsementText() && sent;
  }
  if (link_fault_ != 0) return false;
  if ((pending & kPendingVirtual) != 0) sent = SendVirtualEndorsement() && sent;
  return sent;
}

// The text goes to the endorser after as many blanks as the offset takes at 8 characters an
// inch (80 × offset / 10000). The pending bit is cleared whether or not the scanner took it.
bool CDAZIDUZDevice::SendEndorsementText() {
  // The offsets are the application's: any 32-bit value, so the sum is taken in 64 bits and the
  // blanks are bounded by the line before anything is made of them.
  std::int64_t offset = 0;
  if (endorse_from_trailing_edge_ != 0) {
    offset = std::min<std::int64_t>(leading_edge_offset_, 10416);
  } else {
    const std::int32_t flow = link_->FlowMode();
    const bool hold = flow == 3 || flow == 6 || flow == 8;
    offset = std::int64_t{hold ? 5500 : 4200} - trailing_edge_offset_;
  }
  const std::int64_t blanks = std::clamp<std::int64_t>(80 * offset / 10000, 0, kEndorsementLine);
  std::string text(static_cast<std::size_t>(blanks), ' ');
  text += pc::Bstr(Text(kEndorsementText)).ToAnsi();
  text.resize(std::min<std::size_t>(text.size(), kEndorsementLine));
  endorsement_pending_ &= ~kPendingText;
  if (kj::base::Status s = link_->SetEndorserText(text); !s.ok()) {
    ReportDriverError(s);
    return false;
  }
  return true;
}

bool CDAZIDUZDevice::SendVirtualEndorsement() {
  ScannerLink::VirtualEndorsement e;
  e.text_enable = virtual_text_active_;
  e.reference_edge = virtual_zone_[0];
  e.x = virtual_zone_[1];
  e.y = virtual_zone_[2];
  e.cx = virtual_zone_[3];
  e.cy = virtual_zone_[4];
  e.text = pc::Bstr(Text(kVirtualEndorsementText)).ToAnsi().substr(0, 1023);
  e.font = pc::Bstr(Text(kVirtualEndorsementFont)).ToAnsi().substr(0, 255);
  e.font_size = virtual_font_size_;
  e.orientation = virtual_orientation_;
  endorsement_pending_ &= ~kPendingVirtual;
  if (kj::base::Status s = link_->SetVirtualEndorsement(e); !s.ok()) {
    ReportDriverError(s);
    return false;
  }
  return true;
}

bool CDAZIDUZDevice::PrepareDocument(bool automatic) {
  link_->PurgeStatusData();
  if (!automatic && !link_->IsStandby()) link_->ResetStatus();
  link_->GoReady();
  std::lock_guard<std::mutex> lock(current_document_mu_);
  ClearCurrentDocument();
  return true;
}

void CDAZIDUZDevice::InsertionRequest() {
  signals().Reset(sig().insertion[0]);
  if (document_in_progress_) {
    if (document_failed_) {
      signals().Set(sig().insertion[2]);
    } else {
      insertion_pending_ = true;
    }
    return;
  }
  image_at_completion_ = false;
  insertion_pending_ = false;
  insertion_ended_ = false;
  feed_held_ = false;
  SetState(opos::OPOS_S_BUSY);
  document_stage_ = DocumentStage::kNone;
  // Settings the scanner refused do not stop the insertion; a lost link does.
  if (!ApplyEndorsementSettings() && link_fault_ != 0) {
    signals().Set(sig().insertion[2]);
    return;
  }
  if (!PrepareDocument(false)) {
    signals().Set(sig().insertion[2]);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(document_queue_mu_);
    document_queue_.clear();
    queued_documents_ = 0;
  }
  document_stage_ = DocumentStage::kStages;
  pending_steps_ = InitialSteps(true);
  signals().Set(sig().insertion[1]);
}

void CDAZIDUZDevice::RemovalRequest() {
  signals().Reset(sig().removal[0]);
  SetState(opos::OPOS_S_BUSY);
  if (!ApplyEndorsementSettings() && link_fault_ != 0) {
    signals().Set(sig().removal[2]);
    return;
  }
  ScannerLink::MoveOptions o;
  o.destination = DocumentDestination();
  o.frank_override = franking_override_ ? 1 : 0;
  o.frank_offset = franking_offset_;
  o.frank_length = franking_length_;
  if (kj::base::Status s = link_->MoveDocument(o); !s.ok()) {
    ReportDriverError(s);
    signals().Set(sig().removal[2]);
    return;
  }
  if (o.destination != 3) {
    signals().Reset(sig_document_idle_);
    status_refresh_ = true;
  }
  removal_active_ = true;
  if (o.destination == 0 && virtual_text_active_ != 0 && (ImageOptions() & kPostProcess) == 0) {
    image_at_completion_ = true;
  }
  document_stage_ = DocumentStage::kLeaving;
  pending_steps_ = CompletionStep(pending_steps_);
  signals().Set(sig().removal[1]);
}

void CDAZIDUZDevice::ClearInputRequest() {
  signals().Reset(sig().clear_input[0]);
  if (document_in_progress_) {
    Completion empty;
    if (document_failed_) empty.status = kDocumentError;
    pending_steps_ = SO_OnDocumentComplete(empty, pending_steps_);
  }
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    current_document_.cleared = 1;
    ++document_generation_;  // an image still being read belongs to nobody now
  }
  link_->SetDone(true);
  link_->SetDone(false);
  feed_held_ = false;
  status_refresh_ = false;
  SetState(opos::OPOS_S_IDLE);
  document_stage_ = DocumentStage::kNone;
  signals().Set(sig().clear_input[1]);
}

void CDAZIDUZDevice::ClearOutputRequest() {
  signals().Reset(sig().clear_output[0]);
  link_->PurgeStatusData();
  card_swipe_pending_ = false;
  signals().Set(sig().clear_output[1]);
}

// Command 48 ("0") is the diagnostics exchange; any other command goes to the scanner as it is.
void CDAZIDUZDevice::DirectIoStep() {
  signals().Reset(sig_direct_io_[0]);
  std::uint8_t command = 0;
  std::vector<std::uint8_t> data;
  {
    std::lock_guard<std::mutex> lock(direct_io_mu_);
    command = direct_io_command_;
    data = direct_io_data_;
  }
  // The diagnostics exchange is transfer busy for its length, as an image fetch is.
  const auto exchange = [&]() -> kj::base::StatusOr<std::vector<std::uint8_t>> {
    if (command != '0') return link_->DirectCommand(command, data);
    TransferScope busy(this);
    return link_->Diagnostics(data);
  };
  kj::base::StatusOr<std::vector<std::uint8_t>> answer = exchange();
  if (!answer.ok()) {
    signals().Set(sig_direct_io_[2]);
    ReportDriverError(answer.status());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(direct_io_mu_);
    direct_io_answer_ = std::move(*answer);
  }
  signals().Set(sig_direct_io_[1]);
}

void CDAZIDUZDevice::SelfTestStep() {
  signals().Reset(sig_self_test_[0]);
  link_->ResetStatus();
  if (kj::base::Status s = link_->RunSelfTest(static_cast<std::uint8_t>(self_test_code_)); !s.ok()) {
    signals().Set(sig_self_test_[2]);
    ReportDriverError(s);
    return;
  }
  signals().Reset(sig_document_idle_);
  SetText(kCheckHealthText, (ScannerStatusWord() & kSelfTestFailed) != 0 ? u"Self Test failed"
                                                                         : u"Self Test passed");
  if (signals().Wait(sig().stop_worker, 4000) == 0) throw WorkerJump{kStop};
  link_->InitCapabilities();
  SetText(kCheckHealthText, Wide(link_->CapabilityText()));
  link_->ResetStatus();
  signals().Set(sig_self_test_[1]);
}

bool CDAZIDUZDevice::WriteJpegSettings() {
  ScannerLink::JpegSettings front, back;
  {
    std::lock_guard<std::mutex> lock(jpeg_mu_);
    front = jpeg_[0];
    back = jpeg_[1];
  }
  return link_->WriteJpegSettings(front, back).ok();
}

kj::base::StatusOr<std::vector<std::uint8_t>> CDAZIDUZDevice::FetchImage(std::int32_t index,
                                                                        bool header_only,
                                                                        std::int32_t options) {
  (void)WriteJpegSettings();
  TransferScope busy(this);
  return link_->StoredImage(index, header_only, options);
}

// The stored image in two stages: its status (data event 3), then the image with the document
// data of its TIFF tags (data event 4).
void CDAZIDUZDevice::StoredImageStep() {
  signals().Reset(sig_stored_[0]);
  SetState(opos::OPOS_S_BUSY);
  link_->ResetStatus();
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    ClearCurrentDocument();
  }
  const std::int32_t index = stored_index_;
  if (kj::base::StatusOr<std::int32_t> size = link_->StoredImageSize(index); !size.ok()) {
    signals().Set(sig_stored_[2]);
    SetState(opos::OPOS_S_IDLE);
    ReportDriverError(size.status());
    return;
  }
  signals().Set(sig_stored_[1]);
  QueueData(DataEvent::kStoredImageStatus);
  kj::base::StatusOr<std::vector<std::uint8_t>> image = FetchImage(index, header_only_, 0);
  if (!image.ok()) {
    signals().Set(sig_stored_second_[1]);
    SetState(opos::OPOS_S_IDLE);
    ReportDriverError(image.status());
    return;
  }
  kj::base::StatusOr<StoredImageTags> tags = ReadStoredImageTags(*image);
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    DocumentRecord& d = current_document_;
    if (tags.ok()) {
      d.irn = tags->irn;
      d.date_time = tags->date_time;
      SetCodeLine(d, tags->code_line);
    }
    d.image = std::move(*image);
    d.pending = 0;
  }
  signals().Set(sig_stored_second_[0]);
  QueueData(DataEvent::kStoredImage);
  SetState(opos::OPOS_S_IDLE);
}

// ---- The image store and its FTP push ----

std::int32_t CDAZIDUZDevice::ImageStoreRequest(const int (&triple)[3], std::int32_t block) {
  store_asynchronous_ = block == 0;
  if (block == 0) store_output_id_ = ++output_id_;
  std::int32_t rc = RequestAndWait(triple[0], triple[1], triple[2], platform::win::INFINITE);
  if (rc != opos::OPOS_E_FAILURE && block != 0) {
    // The scanner has taken the request: wait for it to report its processing finished.
    rc = RequestAndWait(-1, sig_document_idle_, sig().device_error, static_cast<std::uint32_t>(block));
  }
  return rc;
}

// The stored-image count and free memory, read a moment after the scanner took the request.
void CDAZIDUZDevice::StoreCountsAfterPause() {
  if (signals().Wait(sig().stop_worker, 300) == 0) throw WorkerJump{kStop};
  if (kj::base::StatusOr<ScannerLink::StatusRecord> r = link_->ReadStatus(); r.ok()) {
    stored_images_ = r->image_count;
    free_memory_ = r->free_memory;
  }
}

// SaveImage stores the current image (done cleared first), DeleteStoredImage clears the store
// (status reset first); both refresh the counts and, when asynchronous, mark the output-complete
// event that the scanner's finished processing releases.
void CDAZIDUZDevice::StoreImageStep() { ImageStoreStep(sig_save_, false); }
void CDAZIDUZDevice::ClearImageStoreStep() { ImageStoreStep(sig_delete_, true); }

void CDAZIDUZDevice::ImageStoreStep(const int (&triple)[3], bool clear) {
  signals().Reset(triple[0]);
  SetState(opos::OPOS_S_BUSY);
  if (clear) {
    link_->ResetStatus();
  } else {
    link_->SetDone(false);
  }
  if (kj::base::Status s = clear ? link_->ClearImageStore() : link_->StoreImage(); !s.ok()) {
    SetState(opos::OPOS_S_IDLE);
    signals().Set(triple[2]);
    ReportDriverError(s);
    return;
  }
  signals().Reset(sig_document_idle_);
  StoreCountsAfterPause();
  signals().Set(triple[1]);
  if (store_asynchronous_) {
    output_complete_pending_ = true;
    output_complete_id_ = store_output_id_;
  }
  status_refresh_ = true;
}

// The scanner pushes its stored images to its FTP server; the progress comes with the polls
// (state code 6 or 7, or a changed FTP status: status update 1). Session -1 ends a transfer.
void CDAZIDUZDevice::FtpStep() {
  signals().Reset(sig_ftp_[0]);
  SetState(opos::OPOS_S_BUSY);
  ftp_status_ = -1;
  const std::int32_t session = ftp_session_;
  if (session == -1) {
    link_->SetDone(true);
    link_->SetDone(false);
    status_refresh_ = false;
    signals().Set(sig_ftp_[1]);
    return;
  }
  link_->ResetStatus();
  if (kj::base::Status s = link_->FtpImages(static_cast<std::uint8_t>(session & 0xFF),
                                            ftp_by_batch_, ftp_send_option_);
      !s.ok()) {
    SetState(opos::OPOS_S_IDLE);
    signals().Set(sig_ftp_[2]);
    ReportDriverError(s);
    return;
  }
  signals().Reset(sig_document_idle_);
  status_refresh_ = true;
  signals().Set(sig_ftp_[1]);
}

// ---- GetImage ----

void CDAZIDUZDevice::ImageRequest() {
  signals().Reset(sig_image_[0]);
  SetState(opos::OPOS_S_BUSY);
  document_stage_ = DocumentStage::kStages;
  pending_steps_ = StartedSteps(pending_steps_) | kStepRequestedImage;
  document_stage_ = DocumentStage::kImageRequested;
}

// Once the scanner has the image (status 0x8000): the image for the stored-image index (-1, the
// current document).
bool CDAZIDUZDevice::ImageRequestStep() {
  if ((ScannerStatusWord() & kImageReady) == 0) return false;
  document_stage_ = DocumentStage::kLeaving;
  // The image as the application asked for it (sides, format, compression, resolution).
  kj::base::StatusOr<std::vector<std::uint8_t>> image =
      FetchImage(stored_index_, header_only_, EffectiveImageOptions());
  if (!image.ok()) {
    signals().Set(sig_image_[2]);
    ReportDriverError(image.status());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    current_document_.image = std::move(*image);
    (void)PublishImageInfo(current_document_);
  }
  signals().Set(sig_image_[1]);
  SetState(opos::OPOS_S_IDLE);
  QueueData(DataEvent::kImageData);
  return true;
}

// ---- Configuration ----

void CDAZIDUZDevice::GetConfigurationStep() {
  signals().Reset(sig_get_config_[0]);
  std::int32_t item = 0, directive = 0, option = 0;
  {
    std::lock_guard<std::mutex> lock(config_mu_);
    item = config_item_;
    directive = config_directive_;
    option = config_option_;
  }
  kj::base::StatusOr<ScannerLink::ConfigAnswer> answer = link_->ReadConfig(item, directive, option);
  if (!answer.ok()) {
    signals().Set(sig_get_config_[2]);
    ReportDriverError(answer.status());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(config_mu_);
    config_text_ = answer->text.substr(0, 255);
    config_bytes_ = answer->bytes;
  }
  signals().Set(sig_get_config_[1]);
}

// A write of the capture mode (item 28425) carries the document options; with the byte count
// 116 it first puts the device into the fixed document mode.
void CDAZIDUZDevice::SetConfigurationStep() {
  signals().Reset(sig_set_config_[0]);
  constexpr std::int32_t kCaptureMode = 28425;
  std::int32_t item = 0, directive = 0, option = 0, bytes = 0;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(config_mu_);
    item = config_item_;
    directive = config_directive_;
    option = config_option_;
    bytes = config_bytes_;
    text = config_text_;
  }
  ScannerLink::DocumentOptions document;
  if (item == kCaptureMode) {
    SetDocumentDestination(DocumentDestination() == 2 ? 2 : 0);
    if (bytes == kFixedDocumentModel) SetFixedDocumentMode();
    document = {ImageOptions(), DocumentDestination(), FrankingActive() ? 1 : 0,
                EndorsingActive() ? 1 : 0, endorse_from_trailing_edge_, micr_read_error_handling_};
    endorsement_pending_ |= 1;
  }
  if (!link_->WriteConfig(item, directive, text, bytes, option,
                          item == kCaptureMode ? &document : nullptr)
           .ok()) {
    QueueErrorEvent(20018, 1);
    signals().Set(sig_set_config_[2]);
    return;
  }
  signals().Set(sig_set_config_[1]);
}

void CDAZIDUZDevice::SetFixedDocumentMode() {
  SetFixedDocumentOptions();
  micr_read_error_handling_ = 0;
  model_code_ = kFixedDocumentModel;
}

// ---- Overrides ----

void CDAZIDUZDevice::OverrideStep() {
  signals().Reset(sig_override_[0]);
  char type = 0;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(override_mu_);
    type = override_type_;
    text = override_text_;
  }
  if (kj::base::Status s = link_->ModifyRecord(type, text); !s.ok()) {
    signals().Set(sig_override_[2]);
    ReportDriverError(s);
    return;
  }
  kj::base::StatusOr<std::vector<std::uint8_t>> image = link_->OverriddenImage(EffectiveImageOptions());
  if (image.ok() && !image->empty()) {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    current_document_.image = std::move(*image);
  }
  signals().Set(sig_override_[1]);
}

// ---- Port C ----

void CDAZIDUZDevice::PortCStep() {
  signals().Reset(sig_port_c_[0]);
  if (port_c_target_ != 0) {
    PassThroughStep();
  } else {
    PrintBufferStep();
  }
}

// The out-going bytes to the scanner's printer; the answer is the printer's status byte (0 when
// printed). Paper out (printer status 1) is error 20047.
void CDAZIDUZDevice::PrintBufferStep() {
  std::vector<std::uint8_t> out;
  {
    std::lock_guard<std::mutex> lock(port_c_mu_);
    out = port_c_out_;
  }
  const kj::base::Status printed = link_->PrintBuffer(out);
  if (printed.ok()) {
    {
      std::lock_guard<std::mutex> lock(port_c_mu_);
      port_c_answer_ = {0};
    }
    signals().Set(sig_port_c_[1]);
    QueueStatusUpdate(2);
    return;
  }
  std::int32_t code = printed.code();
  kj::base::StatusOr<std::uint8_t> printer = link_->PrinterStatus();
  const std::uint8_t status = printer.ok() ? *printer : 0;
  if (status == 1) code = 20047;
  {
    std::lock_guard<std::mutex> lock(port_c_mu_);
    port_c_answer_ = {status};
  }
  signals().Set(sig_port_c_[2]);
  ReportDriverError(code);
}

// The exchange with the device behind the pass-through port: the port set to the printer's line
// and switched towards the device for the exchange, then back to the scanner's line and switch.
void CDAZIDUZDevice::PassThroughStep() {
  const auto failed = [&](const kj::base::Status& s) {
    signals().Set(sig_port_c_[2]);
    ReportDriverError(s);
  };
  kj::base::StatusOr<std::uint8_t> cfg = link_->PassThroughConfig();
  if (!cfg.ok()) return failed(cfg.status());
  std::int32_t to_device = 1, to_scanner = 0;
  if ((*cfg & 2) != 0) std::swap(to_device, to_scanner);
  // A switch the scanner refused is a lost link.
  const auto switch_to = [&](std::int32_t mode) {
    if (link_->SetPassThrough(mode).ok()) return true;
    signals().Set(sig_port_c_[2]);
    ReportDriverError(kCommunicationLost);
    return false;
  };
  if (!link_->DeviceConnected()) {
    if (!switch_to(to_scanner)) return;
    if (!link_->SetPassThruValue(110).ok()) {
      signals().Set(sig_port_c_[2]);
      throw WorkerJump{kStop};
    }
  }
  if (kj::base::Status s = link_->SetPortSettings(config().PrinterCommStr, port_c_target_); !s.ok()) {
    return failed(s);
  }
  if (!switch_to(to_device)) return;
  const std::int32_t rc = PortCExchange();
  if (signals().Wait(sig().stop_worker, 200) == 0) {
    signals().Set(sig_port_c_[2]);
    throw WorkerJump{kStop};
  }
  if (!switch_to(to_scanner)) return;
  if (kj::base::Status s = link_->SetPortSettings(config().PCCommStr, 0); !s.ok()) return failed(s);
  if (!switch_to(to_scanner)) return;
  if (kj::base::Status s = link_->SetPassThruValue(93); !s.ok()) return failed(s);
  signals().Set(rc == 0 ? sig_port_c_[1] : sig_port_c_[2]);
  QueueStatusUpdate(2);
}

std::int32_t CDAZIDUZDevice::PortCExchange() {
  std::int32_t mode = 0, wait = 0, count = 0;
  std::vector<std::uint8_t> out;
  {
    std::lock_guard<std::mutex> lock(port_c_mu_);
    mode = port_c_mode_;
    wait = port_c_wait_;
    count = port_c_read_count_;
    out = port_c_out_;
  }
  // The answer keeps what came (or was sent), unless nothing did.
  const auto answer = [&](const void* data, std::size_t size) {
    if (size == 0) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::lock_guard<std::mutex> lock(port_c_mu_);
    port_c_answer_.assign(bytes, bytes + size);
  };
  switch (mode) {
    case 0: {
      kj::base::StatusOr<std::string> read = link_->ReadReply();
      if (!read.ok()) return opos::OPOS_E_FAILURE;
      answer(read->data(), read->size());
      return opos::OPOS_SUCCESS;
    }
    case 1:
      return link_->SendBytes(std::string(out.begin(), out.end())).ok() ? opos::OPOS_SUCCESS
                                                                       : opos::OPOS_E_FAILURE;
    case 2: {
      if (!link_->SendBytes(std::string(out.begin(), out.end())).ok()) return opos::OPOS_E_FAILURE;
      if (wait == 0) {
        answer(out.data(), out.size());
        return opos::OPOS_SUCCESS;
      }
      (void)link_->ConfigureConnection(wait, -1);
      kj::base::StatusOr<std::string> read =
          count > 0 ? link_->ReadBytes(static_cast<std::uint32_t>(count))
                    : kj::base::StatusOr<std::string>(kj::base::Status(106, "KVXSO", "no read count"));
      (void)link_->ConfigureConnection(static_cast<std::int32_t>(config().ReadTimeOut), -1);
      if (!read.ok()) return opos::OPOS_E_FAILURE;
      answer(read->data(), read->size());
      return opos::OPOS_SUCCESS;
    }
    default:
      return opos::OPOS_SUCCESS;
  }
}

// ---- The terminal (VTC) update ----

void CDAZIDUZDevice::VtcUpdateStep() {
  signals().Reset(sig_vtc_[0]);
  SetState(opos::OPOS_S_BUSY);
  vtc_status_ = -1;
  const auto failed = [&](const kj::base::Status& s) {
    signals().Set(sig_vtc_[2]);
    SetState(opos::OPOS_S_IDLE);
    ReportDriverError(s);
  };
  if (!terminal_update_mode_) {
    if (kj::base::Status s = link_->VtcExitToRcp(); !s.ok()) return failed(s);
    if (signals().Wait(sig().stop_worker, 3000) == 0) {
      signals().Set(sig_vtc_[2]);
      throw WorkerJump{kStop};
    }
    terminal_update_mode_ = true;
    kj::base::StatusOr<std::int32_t> version = link_->SetSoftVersionNumber();
    if (!version.ok()) {
      // The worker stops; the waiting member must not wait for it.
      signals().Set(sig_vtc_[2]);
      throw WorkerJump{kStop};
    }
    vtc_version_ = *version;
  }
  ScannerLink::VtcParameters parameters;
  {
    std::lock_guard<std::mutex> lock(vtc_mu_);
    parameters = vtc_parameters_;
  }
  if (kj::base::Status s = link_->SetVtcParameters(parameters); !s.ok()) return failed(s);
  signals().Set(sig_vtc_[1]);
}

void CDAZIDUZDevice::VtcAbortStep() {
  signals().Reset(sig_vtc_abort_[0]);
  if (kj::base::Status s = link_->VtcAbortDownload(); !s.ok()) {
    signals().Set(sig_vtc_abort_[2]);
    ReportDriverError(s);
    return;
  }
  signals().Set(sig_vtc_abort_[1]);
}

// While the terminal loader runs, its status replaces the scanner's: a change is status update
// 3; an error code is error 20036 and the scanner goes back to its boot program, after which the
// worker connects afresh.
bool CDAZIDUZDevice::VtcStatusPoll() {
  kj::base::StatusOr<ScannerLink::VtcStatusRecord> r = link_->VtcStatus();
  if (!r.ok()) {
    ReportDriverError(r.status());
    return false;
  }
  const bool changed = vtc_status_.exchange(r->status) != r->status;
  if (r->error_code <= 0) {
    if (changed) QueueStatusUpdate(3);
    return true;
  }
  QueueErrorEvent(20036, r->error_code);
  QueueStatusUpdate(3);
  if (kj::base::Status s = link_->VtcExitToRcp(); !s.ok()) {
    ReportDriverError(s);
    return false;
  }
  if (signals().Wait(sig().stop_worker, 1000) == 0) throw WorkerJump{kStop};
  terminal_update_mode_ = false;
  throw WorkerJump{1};
}

// ---- Errors and recovery ----

void CDAZIDUZDevice::ReportErrorFlags(std::int32_t flags) {
  for (const FlagEvent& e : kFlagEvents) {
    if ((flags & e.flag) == 0) continue;
    if (e.flag == 0x200) {
      if (auto detail = link_->ErrorDetail(60); detail.ok()) QueueErrorEvent(e.extended, *detail);
    } else if (e.flag == kFeedFailedFlag) {
      const std::int32_t detail = DetailOrZero(58);
      if (detail != kDoubleFeedDetail) {
        QueueErrorEvent(e.extended, detail);
      } else if (!DoubleFeedSuspended()) {
        QueueErrorEvent(kDoubleFeedWarning, 2);
      }
    } else {
      QueueErrorEvent(e.extended, 1);
    }
  }
}

void CDAZIDUZDevice::QueueDriverError(std::int32_t code) {
  QueueErrorEvent(MapDriverCode(code), 1);
}

void CDAZIDUZDevice::ReportDriverError(std::int32_t code) {
  QueueDriverError(code);
  if (link_fault_ != 0) return;  // the first fault decides the recovery
  if (std::find(std::begin(kLinkLostCodes), std::end(kLinkLostCodes), code) !=
      std::end(kLinkLostCodes)) {
    link_fault_ = kCommunicationLost;
  } else if (code == kConnectionFailed) {
    link_fault_ = kConnectionFailed;
  }
}

void CDAZIDUZDevice::LeaveOnLinkFault() {
  const std::int32_t fault = std::exchange(link_fault_, 0);
  if (fault == 0) return;
  // While connecting, a lost link is the connection's failure (the enable fails), not a
  // reconnection: the enable waits for the worker to be ready or to end.
  if (fault == kCommunicationLost && connecting_) throw WorkerJump{kStop};
  throw WorkerJump{fault};
}

void CDAZIDUZDevice::OnWorkerFailure(std::int32_t code) {
  switch (code) {
    case kConnectionFailed:
      (void)signals().Wait(sig().stop_worker, 1000);
      signals().Set(sig().stop_delivery);
      return;
    case kCommunicationLost: {
      link_->ClearConnection();
      SetScannerStatusWord(0);
      ftp_status_ = 0;
      vtc_status_ = -1;
      QueueStatusUpdate(0);
      QueueStatusUpdate(3);
      signals().Set(sig().device_error);
      for (;;) {
        if (signals().Wait(sig().stop_worker, 1000) == 0) throw WorkerJump{kStop};
        link_->ResetConnection();
        if (link_->Connect(config()).ok()) break;
      }
      signals().Reset(sig().device_error);
      link_->ResetConnection();
      throw WorkerJump{1};
    }
    case 20020:
      QueueErrorEvent(20020, 1);
      return;
    default:
      return;
  }
}

void CDAZIDUZDevice::OnDisable() {
  link_->ResetConnection();
  firmware_number_ = 0;
  free_memory_ = 0;
  document_counter_ = 0;
  stored_images_ = 0;
  endorser_dot_count_ = 0;
}

}  // namespace KVXSO
