// The device's commands to the scanner: DirectIO and the self test, the configuration, the
// record overrides, port C (the printer and the pass-through port) and the terminal update; the
// worker's step of each and the members' side that hands it the request.

#include "DeviceCommands.h"

#include <mutex>
#include <utility>

#include "kvxcommon/ErrorUtils.h"
#include "OposCommon/OposConstants.h"
#include "WorkerInternal.h"

namespace KVXSO {

using namespace worker;
namespace pc = platform::com;

// Registers three signals for each kind of request and keeps their indexes as a triple. In the
// steps below, the first is the request the worker resets on entry, the second reports success and
// the third reports failure.
DeviceCommands::DeviceCommands(CDAZIDUZDevice& device, ScannerLink& link)
    : device_(device), link_(link) {
  for (std::array<int, 3>* triple : {&sig_direct_io_, &sig_self_test_, &sig_vtc_, &sig_vtc_abort_,
                                     &sig_port_c_, &sig_override_, &sig_get_config_,
                                     &sig_set_config_}) {
    for (int& s : *triple) s = device_.signals().Add(true);
  }
}

// Common path of the members: raise the first signal of the triple, then wait for the second or
// third. The time limit is INFINITE, so a step that ended without setting either could leave the
// caller blocked. Parameters have to be stored before this call, because the worker may pick them
// up at once.
std::int32_t DeviceCommands::Request(const std::array<int, 3>& triple) {
  return device_.RequestAndWait(triple[0], triple[1], triple[2], platform::win::INFINITE);
}

void DeviceCommands::DirectIoStep() {
  device_.signals().Reset(sig_direct_io_[0]);
  std::uint8_t command = 0;
  std::vector<std::uint8_t> data;
  {
    // The request is copied out, so the mutex is not held during the exchange with the scanner,
    // which may be slow.
    std::lock_guard<std::mutex> lock(direct_io_mu_);
    command = direct_io_command_;
    data = direct_io_data_;
  }
  // The diagnostics exchange is transfer busy for its length, as an image fetch is.
  const auto exchange = [&]() -> kj::base::StatusOr<std::vector<std::uint8_t>> {
    // Command '0' is the character, not the value zero. It goes to Diagnostics, which gets the
    // data alone; any other command byte is passed on with its data.
    if (command != '0') return link_.DirectCommand(command, data);
    ImageTransfer::TransferScope busy(device_.images());
    return link_.Diagnostics(data);
  };
  kj::base::StatusOr<std::vector<std::uint8_t>> answer = exchange();
  if (!answer.ok()) {
    // The failure signal is set before the error is reported, so the waiting member is released
    // whatever the report leads to. The other steps that report driver errors keep this order. The
    // answer stays empty here, since DirectIo cleared it.
    device_.signals().Set(sig_direct_io_[2]);
    device_.connection().ReportDriverError(answer.status());
    return;
  }
  {
    // The answer has to be in place before the success signal, because the member may fetch it as
    // soon as it wakes.
    std::lock_guard<std::mutex> lock(direct_io_mu_);
    direct_io_answer_ = std::move(*answer);
  }
  device_.signals().Set(sig_direct_io_[1]);
}

void DeviceCommands::SelfTestStep() {
  device_.signals().Reset(sig_self_test_[0]);
  // The status is reset before the test, so that the kSelfTestFailed bit read afterwards comes
  // from this run.
  link_.ResetStatus();
  if (kj::base::Status s = link_.RunSelfTest(static_cast<std::uint8_t>(self_test_code_)); !s.ok()) {
    device_.signals().Set(sig_self_test_[2]);
    device_.connection().ReportDriverError(s);
    return;
  }
  device_.signals().Reset(device_.document().IdleSignal());
  // A test that ran but found a fault is not a failed request: only the text tells the two apart,
  // and the step still goes on to the success signal.
  device_.SetText(kCheckHealthText, (device_.ScannerStatusWord() & kSelfTestFailed) != 0 ? u"Self Test failed"
                                                                         : u"Self Test passed");
  // A pause of four seconds that a stop request cuts short; a result of 0 means the stop signal
  // was set. Until it ends, the pass or fail text stays as the health text.
  if (device_.signals().Wait(device_.sig().stop_worker, 4000) == 0) throw WorkerJump{kStop};
  link_.InitCapabilities();
  // The capability text replaces the verdict, and it is built only after InitCapabilities has read
  // the capabilities afresh.
  device_.SetText(kCheckHealthText, Wide(link_.CapabilityText()));
  link_.ResetStatus();
  device_.signals().Set(sig_self_test_[1]);
}

// ---- Configuration ----

void DeviceCommands::GetConfigurationStep() {
  device_.signals().Reset(sig_get_config_[0]);
  std::int32_t item = 0, directive = 0, option = 0;
  {
    std::lock_guard<std::mutex> lock(config_mu_);
    item = config_item_;
    directive = config_directive_;
    option = config_option_;
  }
  kj::base::StatusOr<ScannerLink::ConfigAnswer> answer = link_.ReadConfig(item, directive, option);
  if (!answer.ok()) {
    device_.signals().Set(sig_get_config_[2]);
    device_.connection().ReportDriverError(answer.status());
    return;
  }
  {
    // Text and byte count go back through the same fields that SetConfiguration fills for a write,
    // so a read overwrites them. The text is cut to 255 characters.
    std::lock_guard<std::mutex> lock(config_mu_);
    config_text_ = answer->text.substr(0, 255);
    config_bytes_ = answer->bytes;
  }
  device_.signals().Set(sig_get_config_[1]);
}

// A write of the capture mode (item 28425) carries the document options; with the byte count
// 116 it first puts the device into the fixed document mode.
void DeviceCommands::SetConfigurationStep() {
  device_.signals().Reset(sig_set_config_[0]);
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
    // Destination 2 is kept and any other value becomes 0, so 1 turns into 0. This comes before
    // the options are gathered, because they read the destination back from the device.
    device_.SetDocumentDestination(device_.DocumentDestination() == 2 ? 2 : 0);
    // The fixed mode changes image options and MICR error handling, both of which are collected
    // just below, so it has to be applied first.
    if (bytes == kFixedDocumentModel) SetFixedDocumentMode();
    DeviceProperties& properties = device_.properties();
    document = {device_.ImageOptions(),           device_.DocumentDestination(),
                device_.FrankingActive() ? 1 : 0, device_.EndorsingActive() ? 1 : 0,
                properties.EndorseFromTrailingEdge(), properties.MicrReadErrorHandling()};
    properties.MarkEndorsementPending(kPendingText);
  }
  // Only a capture mode write passes the document options; every other item sends a null pointer
  // and leaves them out.
  if (!link_.WriteConfig(item, directive, text, bytes, option,
                          item == kCaptureMode ? &document : nullptr)
           .ok()) {
    // Unlike the other steps, a refused write is queued as error event 20018 instead of going
    // through ReportDriverError.
    device_.QueueErrorEvent(20018, 1);
    device_.signals().Set(sig_set_config_[2]);
    return;
  }
  device_.signals().Set(sig_set_config_[1]);
}

// Brings the three holders of the mode into line: the device's document options, the MICR error
// handling property and the connection's document model. It sends nothing through link_ itself;
// the configuration write that follows does.
void DeviceCommands::SetFixedDocumentMode() {
  device_.SetFixedDocumentOptions();
  device_.properties().ResetMicrReadErrorHandling();
  device_.connection().SetFixedDocumentModel();
}

// ---- Overrides ----

void DeviceCommands::OverrideStep() {
  device_.signals().Reset(sig_override_[0]);
  char type = 0;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(override_mu_);
    type = override_type_;
    text = override_text_;
  }
  // The record is changed first, and the image fetched afterwards is the one that shows the
  // override.
  if (kj::base::Status s = link_.ModifyRecord(type, text); !s.ok()) {
    device_.signals().Set(sig_override_[2]);
    device_.connection().ReportDriverError(s);
    return;
  }
  kj::base::StatusOr<std::vector<std::uint8_t>> image = link_.OverriddenImage(device_.EffectiveImageOptions());
  // The record has already been changed at this point, so a missing or empty image does not fail
  // the request; the current document just keeps the image it had.
  if (image.ok() && !image->empty()) {
    std::lock_guard<std::mutex> lock(device_.current_document_mu_);
    device_.current_document_.image = std::move(*image);
  }
  device_.signals().Set(sig_override_[1]);
}

// ---- Port C ----

void DeviceCommands::PortCStep() {
  device_.signals().Reset(sig_port_c_[0]);
  // A target of 0 is the scanner's own printer; any other value names a device behind the
  // pass-through port.
  if (device_.properties().PortCTarget() != 0) {
    PassThroughStep();
  } else {
    PrintBufferStep();
  }
}

// The out-going bytes to the scanner's printer; the answer is the printer's status byte (0 when
// printed). Paper out (printer status 1) is error 20047.
void DeviceCommands::PrintBufferStep() {
  std::vector<std::uint8_t> out;
  {
    std::lock_guard<std::mutex> lock(port_c_mu_);
    out = port_c_out_;
  }
  const kj::base::Status printed = link_.PrintBuffer(out);
  if (printed.ok()) {
    {
      std::lock_guard<std::mutex> lock(port_c_mu_);
      // A single 0 byte is the answer for a successful print, stored before the signal so that
      // PortCAnswer finds it.
      port_c_answer_ = {0};
    }
    device_.signals().Set(sig_port_c_[1]);
    device_.QueueStatusUpdate(StatusUpdate::kPortCDone);
    return;
  }
  std::int32_t code = printed.code();
  kj::base::StatusOr<std::uint8_t> printer = link_.PrinterStatus();
  // If the status query fails too, the status counts as 0 and the error code of the print itself
  // is kept. With status 1 the answer is {1} and the reported code becomes 20047.
  const std::uint8_t status = printer.ok() ? *printer : 0;
  if (status == 1) code = 20047;
  {
    std::lock_guard<std::mutex> lock(port_c_mu_);
    port_c_answer_ = {status};
  }
  device_.signals().Set(sig_port_c_[2]);
  device_.connection().ReportDriverError(code);
}

// The exchange with the device behind the pass-through port: the port set to the printer's line
// and switched towards the device for the exchange, then back to the scanner's line and switch.
void DeviceCommands::PassThroughStep() {
  const auto failed = [&](const kj::base::Status& s) {
    device_.signals().Set(sig_port_c_[2]);
    device_.connection().ReportDriverError(s);
  };
  kj::base::StatusOr<std::uint8_t> cfg = link_.PassThroughConfig();
  if (!cfg.ok()) return failed(cfg.status());
  std::int32_t to_device = 1, to_scanner = 0;
  // Bit value 2 in the configuration reverses the sense of the switch. With 0 or 1 the device is
  // reached by mode 1 and the scanner by mode 0; with 2 or 3 it is the other way round.
  if ((*cfg & 2) != 0) std::swap(to_device, to_scanner);
  // A switch the scanner refused is a lost link.
  const auto switch_to = [&](std::int32_t mode) {
    if (link_.SetPassThrough(mode).ok()) return true;
    device_.signals().Set(sig_port_c_[2]);
    device_.connection().ReportDriverError(kCommunicationLost);
    return false;
  };
  // With no device connected yet, the switch is put on the scanner's side before the pass-through
  // value is written. A refused value stops the worker, so the failure signal is set before the
  // throw.
  if (!link_.DeviceConnected()) {
    if (!switch_to(to_scanner)) return;
    if (!link_.SetPassThruValue(110).ok()) {
      device_.signals().Set(sig_port_c_[2]);
      throw WorkerJump{kStop};
    }
  }
  // The printer's line settings are sent before the port is switched over to the device.
  if (kj::base::Status s = link_.SetPortSettings(device_.config().PrinterCommStr,
                                            device_.properties().PortCTarget());
      !s.ok()) {
    return failed(s);
  }
  if (!switch_to(to_device)) return;
  // The result is only kept here, not acted on: even after a failed exchange the port has to be
  // switched back and the scanner's line settings restored.
  const std::int32_t rc = PortCExchange();
  if (device_.signals().Wait(device_.sig().stop_worker, 200) == 0) {
    device_.signals().Set(sig_port_c_[2]);
    throw WorkerJump{kStop};
  }
  if (!switch_to(to_scanner)) return;
  if (kj::base::Status s = link_.SetPortSettings(device_.config().PCCommStr, 0); !s.ok()) return failed(s);
  if (!switch_to(to_scanner)) return;
  if (kj::base::Status s = link_.SetPassThruValue(93); !s.ok()) return failed(s);
  // The exchange's own result decides the signal only now, with the port restored. The status
  // update is queued in both cases, and a failed exchange adds no driver error.
  device_.signals().Set(rc == 0 ? sig_port_c_[1] : sig_port_c_[2]);
  device_.QueueStatusUpdate(StatusUpdate::kPortCDone);
}

// Runs one exchange by mode: 0 reads a reply, 1 sends, 2 sends and then may read. An unknown mode
// does nothing and counts as success. Failures are only returned, so that PassThroughStep can
// restore the port before it signals.
std::int32_t DeviceCommands::PortCExchange() {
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
      kj::base::StatusOr<std::string> read = link_.ReadReply();
      if (!read.ok()) return opos::OPOS_E_FAILURE;
      answer(read->data(), read->size());
      return opos::OPOS_SUCCESS;
    }
    case 1:
      return link_.SendBytes(std::string(out.begin(), out.end())).ok() ? opos::OPOS_SUCCESS
                                                                       : opos::OPOS_E_FAILURE;
    case 2: {
      if (!link_.SendBytes(std::string(out.begin(), out.end())).ok()) return opos::OPOS_E_FAILURE;
      // Without a wait time nothing is read, and the bytes sent are handed back as the answer.
      if (wait == 0) {
        answer(out.data(), out.size());
        return opos::OPOS_SUCCESS;
      }
      (void)link_.ConfigureConnection(wait, -1);
      // A count of zero or less gives error 106 without touching the line. The result is examined
      // only after the configured read timeout is back in force, so a failed read does not leave
      // the temporary one behind.
      kj::base::StatusOr<std::string> read =
          count > 0 ? link_.ReadBytes(static_cast<std::uint32_t>(count))
                    : kj::base::StatusOr<std::string>(kj::base::Status(106, "KVXSO", "no read count"));
      (void)link_.ConfigureConnection(static_cast<std::int32_t>(device_.config().ReadTimeOut), -1);
      if (!read.ok()) return opos::OPOS_E_FAILURE;
      answer(read->data(), read->size());
      return opos::OPOS_SUCCESS;
    }
    default:
      return opos::OPOS_SUCCESS;
  }
}

// ---- The terminal (VTC) update ----

void DeviceCommands::VtcUpdateStep() {
  device_.signals().Reset(sig_vtc_[0]);
  device_.SetState(opos::OPOS_S_BUSY);
  // Set to -1 so that the first poll which reports any other status counts as a change.
  vtc_status_ = -1;
  const auto failed = [&](const kj::base::Status& s) {
    device_.signals().Set(sig_vtc_[2]);
    device_.SetState(opos::OPOS_S_IDLE);
    device_.connection().ReportDriverError(s);
  };
  // The switch into the update mode happens once; a later update while the flag is still set goes
  // straight to the parameters.
  if (!terminal_update_mode_) {
    if (kj::base::Status s = link_.VtcExitToRcp(); !s.ok()) return failed(s);
    // Allows three seconds after the mode switch before the version is asked for, unless the
    // worker is told to stop.
    if (device_.signals().Wait(device_.sig().stop_worker, 3000) == 0) {
      device_.signals().Set(sig_vtc_[2]);
      throw WorkerJump{kStop};
    }
    terminal_update_mode_ = true;
    kj::base::StatusOr<std::int32_t> version = link_.SetSoftVersionNumber();
    if (!version.ok()) {
      // The worker stops; the waiting member must not wait for it.
      device_.signals().Set(sig_vtc_[2]);
      throw WorkerJump{kStop};
    }
    vtc_version_ = *version;
  }
  ScannerLink::VtcParameters parameters;
  {
    std::lock_guard<std::mutex> lock(vtc_mu_);
    parameters = vtc_parameters_;
  }
  if (kj::base::Status s = link_.SetVtcParameters(parameters); !s.ok()) return failed(s);
  // Success means the parameters were accepted. The state is not set back to idle here, as it is
  // after a reported failure.
  device_.signals().Set(sig_vtc_[1]);
}

void DeviceCommands::VtcAbortStep() {
  device_.signals().Reset(sig_vtc_abort_[0]);
  if (kj::base::Status s = link_.VtcAbortDownload(); !s.ok()) {
    device_.signals().Set(sig_vtc_abort_[2]);
    device_.connection().ReportDriverError(s);
    return;
  }
  device_.signals().Set(sig_vtc_abort_[1]);
}

// While the terminal loader runs, its status replaces the scanner's: a change is status update
// 3; an error code is error 20036 and the scanner goes back to its boot program, after which the
// worker connects afresh.
bool DeviceCommands::VtcStatusPoll() {
  kj::base::StatusOr<ScannerLink::VtcStatusRecord> r = link_.VtcStatus();
  if (!r.ok()) {
    device_.connection().ReportDriverError(r.status());
    return false;
  }
  // Stores the new status and compares it with the old one in a single atomic-style exchange:
  // going from -1 to 0 is a change, 0 to 0 is not.
  const bool changed = vtc_status_.exchange(r->status) != r->status;
  // Zero and negative codes mean no error. The result true tells the caller that the poll worked,
  // and false that a driver error was reported.
  if (r->error_code <= 0) {
    if (changed) device_.QueueStatusUpdate(StatusUpdate::kTerminalUpdate);
    return true;
  }
  device_.QueueErrorEvent(20036, r->error_code);
  // On an error the update is queued even if the status itself did not change.
  device_.QueueStatusUpdate(StatusUpdate::kTerminalUpdate);
  if (kj::base::Status s = link_.VtcExitToRcp(); !s.ok()) {
    device_.connection().ReportDriverError(s);
    return false;
  }
  if (device_.signals().Wait(device_.sig().stop_worker, 1000) == 0) throw WorkerJump{kStop};
  // Cleared before the reconnect, so that the next VtcUpdateStep switches the scanner into the
  // update mode again.
  terminal_update_mode_ = false;
  throw WorkerJump{kReconnect};
}

// ---- The members' side ----

std::int32_t DeviceCommands::CheckHealth(bool internal) {
  // An internal check forces test code 25. Otherwise the code already held in self_test_code_ is
  // used, which stays 25 after an internal check until something else sets it.
  if (internal) self_test_code_ = 25;
  return Request(sig_self_test_);
}

std::int32_t DeviceCommands::DirectIo(std::uint8_t command, std::vector<std::uint8_t> data) {
  {
    std::lock_guard<std::mutex> lock(direct_io_mu_);
    direct_io_command_ = command;
    direct_io_data_ = std::move(data);
    // The old answer is dropped, so that after a failed request DirectIoAnswer returns nothing
    // instead of the previous reply.
    direct_io_answer_.clear();
  }
  return Request(sig_direct_io_);
}

std::vector<std::uint8_t> DeviceCommands::DirectIoAnswer() {
  std::lock_guard<std::mutex> lock(direct_io_mu_);
  return direct_io_answer_;
}

std::int32_t DeviceCommands::PortC(std::int32_t mode, std::vector<std::uint8_t> out,
                                   std::int32_t wait, std::int32_t count) {
  {
    std::lock_guard<std::mutex> lock(port_c_mu_);
    port_c_mode_ = mode;
    port_c_out_ = std::move(out);
    port_c_wait_ = wait;
    port_c_read_count_ = count;
  }
  return Request(sig_port_c_);
}

// Returns a copy taken under the lock. It is useful after a failed print too, since it then holds
// the printer's status byte.
std::vector<std::uint8_t> DeviceCommands::PortCAnswer() {
  std::lock_guard<std::mutex> lock(port_c_mu_);
  return port_c_answer_;
}

std::int32_t DeviceCommands::GetConfiguration(std::int32_t item, std::int32_t directive,
                                              std::int32_t option, std::string* text,
                                              std::int32_t* bytes) {
  {
    std::lock_guard<std::mutex> lock(config_mu_);
    config_item_ = item;
    config_directive_ = directive;
    config_option_ = option;
  }
  const std::int32_t rc = Request(sig_get_config_);
  // The outputs are written only on success, so after a failure the caller's variables keep their
  // values. Both pointers are used unchecked and have to be valid.
  if (rc == opos::OPOS_SUCCESS) {
    std::lock_guard<std::mutex> lock(config_mu_);
    *text = config_text_;
    *bytes = config_bytes_;
  }
  return rc;
}

// The option is not a parameter: the write uses whatever config_option_ holds.
// SetConfigurationOption therefore has to come before this call, and after any GetConfiguration,
// which overwrites the same field.
std::int32_t DeviceCommands::SetConfiguration(std::int32_t item, std::int32_t directive,
                                              const std::string& text, std::int32_t bytes) {
  {
    std::lock_guard<std::mutex> lock(config_mu_);
    config_item_ = item;
    config_directive_ = directive;
    config_text_ = text.substr(0, 255);
    config_bytes_ = bytes;
  }
  return Request(sig_set_config_);
}

void DeviceCommands::SetConfigurationOption(std::int32_t option) {
  std::lock_guard<std::mutex> lock(config_mu_);
  config_option_ = option;
}

std::int32_t DeviceCommands::VtcUpdate(const ScannerLink::VtcParameters& parameters) {
  {
    std::lock_guard<std::mutex> lock(vtc_mu_);
    vtc_parameters_ = parameters;
  }
  return Request(sig_vtc_);
}

std::int32_t DeviceCommands::VtcUpdateAbort() { return Request(sig_vtc_abort_); }

// The scanner changes its record of the current document; once it has, the property follows
// (the IRN cut to its 25 characters). ImageSize is the current document's in every case.
void DeviceCommands::SendOverRide(char type, std::u16string_view text) {
  const std::string ansi = pc::Bstr(text).ToAnsi();
  ErrorUtils::Trace("SendOverRide(%d,%s)", type, ansi.c_str());
  // Text that is empty after conversion ends the call before any request, leaving the record, the
  // properties and the image size as they were.
  if (ansi.empty()) return;
  {
    std::lock_guard<std::mutex> lock(override_mu_);
    override_type_ = type;
    // The scanner gets at most 255 characters of the text.
    override_text_ = ansi.substr(0, 255);
  }
  if (Request(sig_override_) == opos::OPOS_SUCCESS) {
    switch (type) {
      // Only this property is shortened: a text of 30 characters is sent whole to the scanner, but
      // the property keeps the first 25. Types without a case change the record and no text
      // property.
      case '!': device_.SetText(19003, Wide(ansi.substr(0, 25))); break;
      case '"': device_.SetText(19011, Wide(ansi)); break;
      case '#': device_.SetText(19009, Wide(ansi)); break;
      default: break;
    }
  }
  // OverrideStep replaces the image under this same mutex and before it signals, so the size read
  // here already belongs to the overridden image if one came.
  std::lock_guard<std::mutex> lock(device_.current_document_mu_);
  device_.SetImageSize(static_cast<std::int32_t>(device_.current_document_.image.size()));
}

}  // namespace KVXSO
