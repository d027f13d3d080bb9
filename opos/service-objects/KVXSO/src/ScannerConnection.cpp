// The device's connection to the scanner: connecting and the power-up wait, the identity, the
// status poll, the driver's failures and the recovery from a lost connection.

#include "ScannerConnection.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "kvxcommon/ErrorUtils.h"
#include "OposCommon/OposConstants.h"
#include "WorkerInternal.h"
#include "platform/win/clock.h"

namespace KVXSO {

using namespace worker;

ScannerConnection::ScannerConnection(CDAZIDUZDevice& device, std::unique_ptr<ScannerLink> link)
    : device_(device), link_(link ? std::move(link) : MakeUnreachableScannerLink()) {}

bool ScannerConnection::FixedDocumentModel() const { return model_code_ == kFixedDocumentModel; }

void ScannerConnection::SetFixedDocumentModel() { model_code_ = kFixedDocumentModel; }

void ScannerConnection::ConnectScanner() {
  if (kj::base::Status s = link_->Connect(device_.config()); !s.ok()) {
    ErrorUtils::Trace("ConnectScanner: %s", s.ToString().c_str());
    // The driver found the scanner on the bus and silent: the error event keeps the
    // connection's code, and the enable that fails answers the finding in ResultCodeExtended,
    // as a member a lost link ends does (20001: there and not answering, not absent).
    if (!reconnecting_ && s.code() == kNoReply) {
      loss_code_ = kNoReply;
      device_.SetLinkLossCode(kNoReply);
    }
    ReportDriverError(kConnectionFailed);
  }
}

void ScannerConnection::FailConnection() {
  // A stop asked meanwhile ends the worker, whichever connection this was.
  if (reconnecting_ && !device_.signals().IsSet(device_.sig().stop_worker)) {
    ErrorUtils::Trace("ConnectDevice: the reconnection failed; the scanner is tried again");
    throw WorkerJump{kCommunicationLost};
  }
  throw WorkerJump{kStop};
}

void ScannerConnection::ConnectDevice() {
  CDAZIDUZDevice& d = device_;
  connecting_ = true;
  link_fault_ = 0;
  if (!reconnecting_) {
    loss_reported_ = false;
    loss_code_ = 0;
    d.SetLinkLossCode(0);
  }
  ConnectScanner();
  LeaveOnLinkFault();
  // A scanner that never powers up must not keep the application's EnableDevice waiting: after
  // the limit the worker ends and enabling fails.
  platform::win::Clock& clock = platform::win::CurrentClock();
  const platform::win::TimePoint deadline = clock.Now() + kPowerUpLimit;
  for (;;) {
    const bool polled = PollStatus();
    LeaveOnLinkFault();
    if (!polled) FailConnection();
    if ((d.ScannerStatusWord() & kPoweredUp) != 0) break;
    if (clock.Now() >= deadline) {
      ErrorUtils::Trace("ConnectDevice: the scanner did not power up (status 0x%x)",
                        static_cast<unsigned>(d.ScannerStatusWord()));
      FailConnection();
    }
    if (d.signals().Wait(d.sig().stop_worker, d.config().DataThrottle) == 0) throw WorkerJump{kStop};
  }
  if ((d.ScannerStatusWord() & kSelfTestFailed) != 0) {
    const std::int32_t detail = DetailOrZero(62);
    d.QueueErrorEvent(20022, detail);
    // Bit 31 of the self-test result: the scanner runs its terminal loader.
    if (detail == 32) d.commands().SetTerminalLoaderRunning(true);
  }
  link_->AckPowerUp();
  (void)NoteLinkLoss();
  LeaveOnLinkFault();
  const OposDeviceConfig& c = d.config();
  if (c.serial_chosen) {
    if (c.comm_settings.empty()) {
      d.config().comm_settings = c.device_control;
    } else if (c.device_control != c.comm_settings) {
      (void)link_->SetCommPort(c.comm_settings);
      (void)link_->SetPortSettings(c.comm_settings, 0);
      (void)d.signals().Wait(d.sig().stop_worker, 500);
    }
  }
  ReadScannerIdentity();
  // The identity's initialisation ends with a command whose answer is not read (the standby
  // set): a scanner gone there is the connection's failure now, not after the connected check
  // has waited out its own tries too.
  (void)NoteLinkLoss();
  LeaveOnLinkFault();
  CheckConnected();
  (void)PollStatus();
  LeaveOnLinkFault();
  d.document().SetStatusRefresh(true);
  connecting_ = false;
  if (std::exchange(reconnecting_, false)) ErrorUtils::Trace("ConnectDevice: the scanner is back");
  loss_code_ = 0;
  d.SetLinkLossCode(0);
  d.SetDeviceEnabledFlag(true);
  d.signals().Set(d.sig().ready);
}

void ScannerConnection::ReadScannerIdentity() {
  CDAZIDUZDevice& d = device_;
  kj::base::StatusOr<ScannerLink::Identity> id = link_->ReadIdentity();
  if (!id.ok()) {
    ReportDriverError(id.status());
    LeaveOnLinkFault();
    if (id.status().code() != 10000) FailConnection();
    return;
  }
  d.SetText(kFirmwareVersionText, Wide(id->firmware_version));
  d.SetText(kScannerSerialNumberText, Wide(id->serial_number));
  d.SetText(kModelNameText, Wide(id->model));
  d.SetText(opos::PIDX_DeviceName, Wide(id->model));
  d.SetScannerType(id->scanner_type);
  firmware_number_ = id->version_number;
  if (auto count = link_->DocumentCount(); count.ok()) d.document().SetDocumentCounter(*count);
  d.SetText(kCheckHealthText, Wide(link_->CapabilityText()));
  ErrorUtils::Trace("*** VERSION INFO ***");
  ErrorUtils::Trace("%s", d.config().Version.c_str());
  ErrorUtils::Trace("Firmware Version=%s", id->firmware_version.c_str());
  ErrorUtils::Trace("Serial Number=%s", id->serial_number.c_str());
  ErrorUtils::Trace("Model Name=%s", id->model.c_str());
  ErrorUtils::Trace("Scanner Type=%d", id->scanner_type);
  ErrorUtils::Trace("*** END VERSION INFO ***");
}

void ScannerConnection::CheckConnected() {
  const bool connected = link_->DeviceConnected();
  if (connecting_) {
    // While connecting, a scanner that is not there is the connection's failure (the enable
    // fails at once), not a reconnection that would keep the enable waiting for its return.
    if (!connected) {
      ErrorUtils::Trace("CheckConnected: the scanner left while it was being connected");
      // The application hears of the loss (an enable that fails here, too), once.
      if (!loss_reported_ && !reconnecting_) {
        loss_reported_ = true;
        QueueDriverError(kCommunicationLost);
      }
      FailConnection();
    }
    return;
  }
  device_.SetDeviceEnabledFlag(connected);
  if (!connected) {
    // The driver's last result tells what its presence check found: the scanner left (20000),
    // or stays and gave no reply (20001). That is the loss the application hears of.
    const std::int32_t found = link_->LastError();
    if (!reconnecting_ && loss_code_ == 0 && (found == 20000 || found == 20001)) {
      loss_code_ = found;
      device_.SetLinkLossCode(found);
    }
    throw WorkerJump{kCommunicationLost};
  }
}

bool ScannerConnection::NoteLinkLoss() {
  const std::int32_t code = link_->LastError();
  if (IsLinkLost(kj::base::Status(code, "KVXSO", "driver"))) ReportDriverError(code);
  return LinkFault();
}

void ScannerConnection::PollStep() {
  CheckConnected();
  DeviceCommands& commands = device_.commands();
  const bool polled = commands.TerminalLoaderRunning() ? commands.VtcStatusPoll() : PollStatus();
  LeaveOnLinkFault();
  if (!polled) throw WorkerJump{kCommunicationLost};
}

bool ScannerConnection::PollStatus() {
  CDAZIDUZDevice& d = device_;
  const std::int32_t previous_status = d.ScannerStatusWord();
  const std::int32_t previous_ftp = d.images().FtpStatus();
  kj::base::StatusOr<ScannerLink::StatusRecord> r = link_->ReadStatus();
  if (!r.ok()) {
    ReportDriverError(r.status());
    return false;
  }
  d.SetScannerStatusWord(r->status);
  d.images().TakeStatusCounts(*r);
  d.document().ProcessStatus(previous_status, previous_ftp, r->error_flags);
  return true;
}

std::int32_t ScannerConnection::DetailOrZero(std::uint8_t selector) {
  kj::base::StatusOr<std::int32_t> detail = link_->ErrorDetail(selector);
  return detail.ok() ? *detail : 0;
}

// ---- Errors and recovery ----

void ScannerConnection::QueueDriverError(std::int32_t code) {
  device_.QueueErrorEvent(MapDriverCode(code), 1);
}

bool ScannerConnection::IsLinkLost(const kj::base::Status& s) {
  return std::find(std::begin(kLinkLostCodes), std::end(kLinkLostCodes), s.code()) !=
         std::end(kLinkLostCodes);
}

void ScannerConnection::ReportDriverError(std::int32_t code) {
  const bool lost = std::find(std::begin(kLinkLostCodes), std::end(kLinkLostCodes), code) !=
                    std::end(kLinkLostCodes);
  // The scanner's status word goes before the application hears of the loss: nothing it reads
  // after the event may say the scanner is ready while the worker has yet to reconnect (an
  // insertion asked then was refused with 111 by the recovery's device error).
  if (lost) device_.SetScannerStatusWord(0);
  // While the worker reconnects the application has been told of the loss: the failures of the
  // tries to connect again are traced, not told again (the scanner's return is told by its
  // status).
  if (reconnecting_) {
    ErrorUtils::Trace("ReportDriverError(%d) while reconnecting", static_cast<int>(code));
  } else {
    QueueDriverError(code);
  }
  if (link_fault_ != 0) return;  // the first fault decides the recovery
  if (lost) {
    link_fault_ = kCommunicationLost;
    loss_reported_ = true;
    if (!reconnecting_) {
      // Before the step that found the loss fails its member: the member answers it.
      loss_code_ = MapDriverCode(code);
      device_.SetLinkLossCode(loss_code_);
    }
  } else if (code == kConnectionFailed) {
    link_fault_ = kConnectionFailed;
  }
}

void ScannerConnection::LeaveOnLinkFault() {
  const std::int32_t fault = std::exchange(link_fault_, 0);
  if (fault == 0) return;
  // While connecting, a lost link is the connection's failure (the enable fails), not a
  // reconnection: the enable waits for the worker to be ready or to end. While the recovery
  // reconnects, any fault sends it back to try again.
  if (connecting_ && (reconnecting_ || fault == kCommunicationLost)) FailConnection();
  throw WorkerJump{fault};
}

void ScannerConnection::OnWorkerFailure(std::int32_t code) {
  CDAZIDUZDevice& d = device_;
  switch (code) {
    case kConnectionFailed:
      (void)d.signals().Wait(d.sig().stop_worker, 1000);
      d.signals().Set(d.sig().stop_delivery);
      return;
    case kCommunicationLost: {
      // Also the return of a reconnection that failed (the scanner back on the bus and not
      // answering): the worker keeps trying, the device stays enabled, and the application,
      // told of the loss once, hears of the scanner again by its status.
      const bool again = std::exchange(reconnecting_, false);
      link_->ClearConnection();
      const bool status_shown = d.ScannerStatusWord() != 0;
      d.SetScannerStatusWord(0);
      d.images().ClearFtpStatus();
      d.commands().MarkTerminalStatusUnknown();
      if (!again || status_shown) d.QueueStatusUpdate(StatusUpdate::kScannerStatus);
      if (!again) d.QueueStatusUpdate(StatusUpdate::kTerminalUpdate);
      // The document in hand is lost with the link: the application hears it by an error event
      // (unless the driver's failure raised one already), and the members waiting for the
      // worker end with 111 by the device error.
      if (d.document().DropDocument() && !loss_reported_) {
        QueueDriverError(loss_code_ != 0 ? loss_code_ : kCommunicationLost);
      }
      loss_reported_ = false;
      // A failed reconnection keeps the code of the loss it recovers from.
      if (!again) d.SetLinkLossCode(loss_code_ != 0 ? loss_code_ : kCommunicationLost);
      d.signals().Set(d.sig().device_error);
      for (;;) {
        if (d.signals().Wait(d.sig().stop_worker, 1000) == 0) throw WorkerJump{kStop};
        link_->ResetConnection();
        if (link_->Connect(d.config()).ok()) break;
      }
      d.signals().Reset(d.sig().device_error);
      link_->ResetConnection();
      reconnecting_ = true;
      throw WorkerJump{kReconnect};
    }
    case 20020:
      d.QueueErrorEvent(20020, 1);
      return;
    default:
      return;
  }
}

// The driver is disconnected on the worker, the thread that connected it: the driver's agent
// destroys windows of that thread, which no other thread may do. The disconnect on disabling
// then finds nothing connected, unless the worker never ran.
void ScannerConnection::OnWorkerEnd() {
  // A disable during a reconnection: the next enable's connection is the enable's own again.
  reconnecting_ = false;
  link_->Disconnect();
  released_by_worker_ = true;
}

void ScannerConnection::CloseUpdateDoneEvent() {
  if (!released_by_worker_.exchange(false)) link_->Disconnect();
}

void ScannerConnection::OnDisable() {
  link_->ResetConnection();
  firmware_number_ = 0;
}

}  // namespace KVXSO
