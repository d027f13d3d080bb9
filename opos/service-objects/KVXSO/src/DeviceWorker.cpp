// The device worker of CDAZIDUZDevice, its frame: connection, the main loop and its requests,
// the status poll, the scanner's error flags, and recovery from a lost connection. It runs on
// the worker thread of CGENOPOS from EnableDevice to DisableDevice and is the only thread that
// talks to the scanner while the device is enabled. The document's stages and completion are in
// WorkerDocument.cpp, the image fetches in WorkerImages.cpp, the device commands in
// WorkerCommands.cpp.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "kvxcommon/ErrorUtils.h"
#include "KVXSO/DAZIDUZ.h"
#include "OposCommon/OposConstants.h"
#include "WorkerInternal.h"
#include "platform/win/clock.h"

namespace KVXSO {

using namespace worker;
namespace pc = platform::com;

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
