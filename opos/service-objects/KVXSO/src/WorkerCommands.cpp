// The device worker's commands to the scanner: DirectIO and the self test, the configuration,
// the record overrides, port C (the printer and the pass-through port) and the terminal update.

#include <mutex>
#include <utility>

#include "kvxcommon/ErrorUtils.h"
#include "KVXSO/DAZIDUZ.h"
#include "OposCommon/OposConstants.h"
#include "WorkerInternal.h"

namespace KVXSO {

using namespace worker;
namespace pc = platform::com;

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

}  // namespace KVXSO
