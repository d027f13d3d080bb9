// The OPOS half of CGENOPOS: open, claim, enable, properties, requests. The event queue and its
// delivery are in EventQueue.cpp.
#include "KVXSO/CGENOPOS.h"

#include <chrono>
#include <cstdio>

#include "kvxcommon/ErrorUtils.h"
#include "OposCommon/OposConstants.h"
#include "SignalSet.h"
#include "platform/com/bstr.h"
#include "platform/win/clock.h"
#include "platform/win/registered_buffer.h"

namespace KVXSO {
namespace {

using kj::base::Status;
using kj::base::StatusOr;
namespace pc = platform::com;
namespace win = platform::win;

// Serves the application's calls on one thread while a worker thread talks to the scanner and a
// delivery thread handles events. A call checks the open, claimed or enabled state it needs, then
// answers from members or raises a signal for the worker and waits for its done or failed signal.
// Outcomes land in ResultCode, which callers read after property writes that return nothing. The
// working order is open, claim, enable, requests, and teardown runs it backwards. Texts, the
// document queue and the control pointer each have their own lock because several threads touch
// them.
constexpr char kSource[] = "KVXSO";
constexpr char16_t kErrorText[] = u"[Error]";

// String properties the base answers; every one reads "[Error]" until set.
enum : std::int32_t {
  kIRN = 19003,
  kFirmwareVersion = 19006,
  kDateTime = 19009,
  kScannerSerialNumber = 19025,
  kFRANKingText = 19036,
  kModelName = 19052,
  kCheckNumber = 1006009,
  kTranCode = 1006008,
};
// This list both seeds the texts in the constructor and routes reads: an index added here is
// answered by GetPropertyString and no longer reaches GetPropertyStringEx.
constexpr std::int32_t kBaseStrings[] = {
    kIRN, kFirmwareVersion, kDateTime, kScannerSerialNumber, kFRANKingText, kModelName,
    opos::PIDX_DeviceDescription, opos::PIDX_DeviceName, opos::PIDX_ServiceObjectDescription,
    opos::PIDX_MICR_AccountNumber, opos::PIDX_MICR_Amount, opos::PIDX_MICR_BankNumber,
    opos::PIDX_MICR_EPC, opos::PIDX_MICR_RawData, opos::PIDX_MICR_SerialNumber,
    opos::PIDX_MICR_TransitNumber, kTranCode, kCheckNumber};
// The texts a close puts back to "[Error]".
constexpr std::int32_t kResetOnCloseStrings[] = {
    opos::PIDX_MICR_AccountNumber, opos::PIDX_MICR_Amount, opos::PIDX_MICR_BankNumber,
    opos::PIDX_MICR_EPC, kIRN, kDateTime, opos::PIDX_MICR_RawData, opos::PIDX_MICR_SerialNumber,
    opos::PIDX_MICR_TransitNumber, kScannerSerialNumber, kTranCode, kCheckNumber,
    kFirmwareVersion, kModelName};

bool IsBaseString(std::int32_t index) {
  for (std::int32_t i : kBaseStrings) {
    if (i == index) return true;
  }
  return false;
}

// Builds only the returned Status. The ResultCode property is separate, so a caller that wants
// both in step also calls SetResultCode.
Status Result(std::int32_t code) {
  return code == opos::OPOS_SUCCESS ? Status() : opos::OposFailure(code, kSource);
}

// The view points into a temporary Bstr, so the text is copied before that temporary goes.
std::u16string Wide(std::string_view ansi) {
  return std::u16string(pc::Bstr::FromAnsi(ansi).view());
}

// COM's true is -1 (all bits set), and the numeric properties hand booleans out in that form.
std::int32_t Bool(bool b) { return b ? -1 : 0; }

// Shared by all objects in the process, so two of them generating an IRN in the same second still
// draw different numbers.
std::atomic<int> g_irn_counter{0};

}  // namespace

CGENOPOS::CGENOPOS() : signals_(std::make_unique<SignalSet>()) {
  SignalSet& s = *signals_;
  sig_.ready = s.Add(true);
  sig_.stop_delivery = s.Add(true);
  sig_.delivery_drained = s.Add(false);
  sig_.stop_worker = s.Add(true);
  sig_.worker_ended = s.Add(true);
  sig_.delivery_ended = s.Add(true);
  // Each triple is kept in the order request, done, failed, which is how RequestAndWait receives
  // it.
  for (int* triple : {sig_.insertion, sig_.removal, sig_.clear_input, sig_.clear_output}) {
    for (int i = 0; i < 3; ++i) triple[i] = s.Add(true);
  }
  sig_.device_error = s.Add(true);
  sig_.command_received = s.Add(true);
  sig_.non_data_processed = s.Add(true);
  sig_.data_processed = s.Add(true);
  for (int& slot : sig_.slot_data) slot = s.Add(true);
  sig_.slot_26 = s.Add(true);
  sig_.slot_error = s.Add(true);
  sig_.slot_output_complete = s.Add(true);
  sig_.slot_status_update = s.Add(true);

  for (std::int32_t index : kBaseStrings) texts_[index] = kErrorText;

  char name[64];
  // The object's address in hex keeps the names of live objects in one process apart. 17 letters
  // and at most 16 digits fit well inside the 64 bytes.
  std::snprintf(name, sizeof name, "EventQAccessMutex%llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this)));
  if (auto m = win::Mutex::Create(name); m.ok()) queue_lock_ = std::move(m.value());

  // Events reach the control object through this window, which belongs to the creating thread.
  window_ = win::CreateHiddenWindow(
      [this](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
        // The two message words carry DeliverEvent's arguments. The creating thread must keep
        // pumping messages, or the control object hears nothing.
        if (msg == kEventMessage) {
          DeliverEvent(static_cast<std::int32_t>(w), static_cast<std::intptr_t>(l));
        }
        return 0;
      });
}

CGENOPOS::~CGENOPOS() {
  // Threads and window go first, so nothing else is still working with the object when the image
  // buffer is released.
  Shutdown();
  if (published_image_handle_ != 0) win::ReleaseBuffer(published_image_handle_);
}

// May run more than once: joined threads are no longer joinable and the window handle is zero
// after the first pass. Threads stop before the window goes, since the window is what their events
// travel through.
void CGENOPOS::Shutdown() {
  if (DeviceEnabled() || worker_.joinable() || delivery_.joinable()) StopThreads();
  if (window_ != 0) {
    win::DestroyWindow(window_);
    window_ = 0;
  }
}

void CGENOPOS::SetText(std::int32_t index, std::u16string_view text) {
  std::lock_guard<std::mutex> lock(text_mu_);
  texts_[index] = std::u16string(text);
}

std::u16string CGENOPOS::Text(std::int32_t index) const {
  std::lock_guard<std::mutex> lock(text_mu_);
  auto it = texts_.find(index);
  // Returns a copy, so the lock need not outlive the call. An index that was never set reads as
  // the error text instead of failing.
  return it == texts_.end() ? std::u16string(kErrorText) : it->second;
}

// Control pointer, callback ids and the idle state are stored only after every check has passed,
// so a failed open leaves the state as it was.
Status CGENOPOS::OpenService(std::string_view device_class, std::string_view device_name,
                             pc::ComPtr<pc::IDispatch> control) {
  ErrorUtils::Trace("OpenService(%.*s,%.*s)", static_cast<int>(device_class.size()),
                    device_class.data(), static_cast<int>(device_name.size()),
                    device_name.data());
  if (!ReadConfiguration(device_class, device_name)) return Result(opos::OPOS_ORS_CONFIG);
  // Must be set before GetClaimEventName below, which builds the event's name from it.
  device_name_ = std::string(device_name);
  if (!control) return Result(opos::OPOS_E_NOSERVICE);
  static const char16_t* const kNames[] = {u"SOData", u"SODirectIO", u"SOError",
                                           u"SOStatusUpdate", u"SOOutputComplete"};
  // -1 is COM's DISPID_UNKNOWN, the mark of a callback the control does not offer. CloseService
  // puts the same value back.
  pc::DISPID ids[5] = {-1, -1, -1, -1, -1};
  for (int i = 0; i < 5; ++i) {
    const std::u16string name = kNames[i];
    // Names are looked up one at a time because GetIDsOfNames takes the first name as the member
    // and any further ones as that member's parameters.
    const pc::HRESULT hr = control->GetIDsOfNames(pc::IID_NULL, {&name, 1},
                                                  pc::LOCALE_USER_DEFAULT, &ids[i]);
    // SOOutputComplete is looked up and not required.
    if (pc::FAILED(hr) && i < 4) return Result(opos::OPOS_E_NOSERVICE);
  }
  std::string event_name;
  if (!GetClaimEventName(event_name, "Global\\")) return Result(opos::OPOS_E_NOSERVICE);
  // This event is the claim token between processes: it starts set, one successful wait takes it
  // (auto-reset), and ReleaseDevice sets it again. When another process already made the event,
  // its present state counts and the initial one here is ignored. For DERODE the name is
  // Global\DERODEDeviceIsFreeFor.
  auto event = win::Event::Create(event_name, /*manual_reset=*/false, /*initially_set=*/true);
  if (!event.ok()) return Result(opos::OPOS_E_NOSERVICE);
  claim_event_ = std::move(event.value());
  {
    // Pointer and ids change under one lock, so a thread that takes it sees a matching pair.
    std::lock_guard<std::mutex> lock(control_mu_);
    control_ = std::move(control);
    std::copy(std::begin(ids), std::end(ids), std::begin(callback_ids_));
  }
  SetResultCode(opos::OPOS_SUCCESS);
  state_ = opos::OPOS_S_IDLE;
  return Status();
}

Status CGENOPOS::ClaimDevice(std::int32_t timeout_ms) {
  ErrorUtils::Trace("ClaimDevice(%d)", timeout_ms);
  if (state_ == opos::OPOS_S_CLOSED) return Result(opos::OPOS_E_CLOSED);
  std::int32_t result = opos::OPOS_SUCCESS;
  // A repeated claim must not wait: the token is already held here, so the wait would run against
  // this object's own claim.
  if (claimed_) {
    result = opos::OPOS_SUCCESS;
  } else if (timeout_ms < -1) {
    result = opos::OPOS_E_ILLEGAL;
  } else {
    // The cast turns -1 into 0xFFFFFFFF, which is INFINITE. A time-out of 0 only tests whether the
    // device is free.
    const std::uint32_t wait = claim_event_.Wait(static_cast<std::uint32_t>(timeout_ms));
    if (wait == win::WAIT_OBJECT_0) {
      claimed_ = true;
    } else if (wait == win::WAIT_TIMEOUT) {
      result = opos::OPOS_E_TIMEOUT;
    } else {
      result = opos::OPOS_E_FAILURE;
    }
  }
  SetResultCode(result);
  return Result(result);
}

Status CGENOPOS::ReleaseDevice() {
  ErrorUtils::Trace("ReleaseDevice()");
  std::int32_t result = opos::OPOS_SUCCESS;
  if (state_ == opos::OPOS_S_CLOSED) {
    result = opos::OPOS_E_CLOSED;
  } else if (!claimed_) {
    result = opos::OPOS_E_ILLEGAL;
  } else {
    // Whatever state the worker is in (enabled, or reconnecting after a lost scanner), it ends.
    if (device_enabled_ || worker_.joinable()) DisableDevice();
    // The token is given back last. Setting it earlier would let another process claim the device
    // while this worker still holds the connection.
    OnRelease();
    claimed_ = false;
    (void)claim_event_.Set();
  }
  SetResultCode(result);
  return Result(result);
}

Status CGENOPOS::CloseService() {
  ErrorUtils::Trace("CloseService()");
  if (state_ == opos::OPOS_S_CLOSED) return Result(opos::OPOS_E_CLOSED);
  if (claimed_) ReleaseDevice().IgnoreError();  // its result is in ResultCode
  claim_event_.Close();
  // The control object is not called again once closed: its reference goes now.
  {
    std::lock_guard<std::mutex> lock(control_mu_);
    control_.Reset();
    std::fill(std::begin(callback_ids_), std::end(callback_ids_), -1);
  }
  // Comes after the release, because it marks the object closed and ReleaseDevice refuses to work
  // on a closed one.
  ResetOnClose();
  return Status();
}

bool CGENOPOS::GetClaimEventName(std::string& name, std::string_view prefix) {
  // The name must fit the 256-character buffer of the original.
  name = std::string(prefix) + device_name_ + "DeviceIsFreeFor";
  return name.size() < 256;
}

// Reading needs no claim, unlike SetPropertyNumber, and the cases handled here leave ResultCode
// alone, so the outcome of an earlier call can still be read.
StatusOr<std::int32_t> CGENOPOS::GetPropertyNumber(std::int32_t index) {
  std::int32_t value = 0;
  switch (index) {
    case opos::PIDX_Claimed: value = Bool(claimed_); break;
    case opos::PIDX_DataEventEnabled: value = Bool(data_event_enabled_); break;
    case opos::PIDX_DeviceEnabled: value = Bool(device_enabled_); break;
    case opos::PIDX_FreezeEvents: value = Bool(freeze_events_); break;
    case opos::PIDX_ResultCode: value = result_code_; break;
    case opos::PIDX_ResultCodeExtended: value = result_code_extended_; break;
    case opos::PIDX_ServiceObjectVersion: value = service_object_version_; break;
    case opos::PIDX_State: value = state_; break;
    case opos::PIDX_AutoDisable:
    case opos::PIDX_BinaryConversion:
    case opos::PIDX_PowerNotify:
    case opos::PIDX_CapPowerReporting: value = 0; break;
    case opos::PIDX_DataCount: value = data_count_; break;
    case opos::PIDX_PowerState: value = opos::OPOS_PS_UNKNOWN; break;
    case opos::PIDX_MICR_CheckType: value = check_type_; break;
    case opos::PIDX_MICR_CountryCode: value = country_code_; break;
    case 19001:  // ImageData
      // In modes 2 and 5 reading ImageData has a side effect: it takes the next queued document
      // and publishes all its properties. Two reads consume two documents, and ImageSize, IRN and
      // the MICR texts belong to the new document only after this read. With an empty queue the
      // cleared record is published: empty texts and size 0, but check type and country code stay,
      // since Clear keeps them.
      if (scanning_mode_ == 2 || scanning_mode_ == 5) {
        // Clear leaves the image bytes in place, so they are dropped separately. Otherwise an
        // empty queue would publish the previous image again.
        queued_document_.image.clear();
        queued_document_.Clear();
        TakeQueuedDocument();
        PublishMicr(queued_document_);
        PublishImageReference(queued_document_);
        PublishImageData(queued_document_);
      }
      value = image_data_;
      break;
    case 19002: value = image_size_; break;
    case 19005: value = scanner_status_; break;
    case 19014: value = image_options_; break;
    // Rounds to the nearest hundred before dividing: 8549 gives 85, 8550 gives 86.
    case 19028: value = (document_height_ + 50) / 100; break;
    case 19029: value = (document_width_ + 50) / 100; break;
    case 19030: value = document_destination_; break;
    case 19031: value = Bool(franking_active_); break;
    case 19050: value = scanning_mode_; break;
    case 19056: value = scanner_type_; break;
    case 19057: value = Bool(endorsing_active_); break;
    case 19059: value = Bool(button_events_active_); break;
    default: {
      StatusOr<std::int32_t> ex = GetPropertyNumberEx(index);
      ErrorUtils::Trace("GetPropertyNumber(%d) returns %d", index, ex.ok() ? *ex : 0);
      return ex;
    }
  }
  ErrorUtils::Trace("GetPropertyNumber(%d) returns %d", index, value);
  return value;
}

// Returns nothing, so ResultCode is the only answer: it is set to success up front and a case that
// refuses the value overwrites it. A refused value leaves the property unchanged.
void CGENOPOS::SetPropertyNumber(std::int32_t index, std::int32_t value) {
  ErrorUtils::Trace("SetPropertyNumber(%d,%d)", index, value);
  if (!claimed_) {
    SetResultCode(opos::OPOS_E_ILLEGAL);
    return;
  }
  SetResultCode(opos::OPOS_SUCCESS);
  switch (index) {
    case opos::PIDX_DataEventEnabled:
      if (!device_enabled_) {
        SetResultCode(opos::OPOS_E_ILLEGAL);
        return;
      }
      data_event_enabled_ = value != 0;
      data_events_wanted_ = value != 0;
      if (value != 0) signals_->Set(sig_.data_processed);
      return;
    case opos::PIDX_DeviceEnabled:
      if (value != 0 && !device_enabled_) {
        EnableDevice();
      } else if (value == 0 && (device_enabled_ || worker_.joinable())) {
        // A worker that lost the scanner shows the device disabled while it reconnects: it is
        // ended all the same.
        DisableDevice();
      }
      return;
    case opos::PIDX_FreezeEvents: freeze_events_ = value != 0; return;
    case opos::PIDX_AutoDisable: return;
    // Only 0 is accepted, which is also what GetPropertyNumber reports for both.
    case opos::PIDX_BinaryConversion:
    case opos::PIDX_PowerNotify:
      if (value != 0) SetResultCode(opos::OPOS_E_ILLEGAL);
      return;
    case 19014:
      image_options_ = value;
      // The application reads back exactly what it wrote. The value with bit 24 added is kept
      // apart in its own member.
      effective_image_options_ = value | 0x1000000;
      return;
    case 19030:
      // The unsigned comparison checks both ends at once: -1 becomes 4294967295 and is refused
      // like 4.
      if (static_cast<std::uint32_t>(value) <= 3) {
        document_destination_ = value;
      } else {
        SetResultCode(opos::OPOS_E_ILLEGAL);
      }
      return;
    case 19031: franking_active_ = value != 0; return;
    case 19050:
      if (value == 1 || value == 2 || value == 5) {
        scanning_mode_ = value;
      } else {
        SetResultCode(opos::OPOS_E_ILLEGAL);
      }
      return;
    case 19057: endorsing_active_ = value != 0; return;
    case 19059: button_events_active_ = value != 0; return;
    default: SetPropertyNumberEx(index, value); return;
  }
}

StatusOr<std::u16string> CGENOPOS::GetPropertyString(std::int32_t index) {
  if (!IsBaseString(index)) return GetPropertyStringEx(index);
  std::u16string text = Text(index);
  ErrorUtils::Trace("GetPropertyString(%d) returns %s", index,
                    pc::Bstr(text).ToAnsi().c_str());
  return text;
}

void CGENOPOS::SetPropertyString(std::int32_t index, std::u16string_view value) {
  if (!claimed_) {
    SetResultCode(opos::OPOS_E_ILLEGAL);
    return;
  }
  SetResultCode(opos::OPOS_SUCCESS);
  // The only base text an application may set here. Writes to the others go to
  // SetPropertyStringEx, even though their reads are answered by this class.
  if (index == kFRANKingText) {
    SetText(index, value);
  } else {
    SetPropertyStringEx(index, value);
  }
}

Status CGENOPOS::BeginInsertion(std::int32_t timeout_ms) {
  ErrorUtils::Trace("BeginInsertion(%d)", timeout_ms);
  if (timeout_ms < -1) {
    SetResultCode(opos::OPOS_E_ILLEGAL);
    return Result(opos::OPOS_E_ILLEGAL);
  }
  // Whether the device is enabled is checked inside RequestAndWait. A time-out of -1 becomes
  // INFINITE through the cast.
  return Result(RequestAndWait(sig_.insertion[0], sig_.insertion[1], sig_.insertion[2],
                               static_cast<std::uint32_t>(timeout_ms)));
}

Status CGENOPOS::BeginRemoval(std::int32_t timeout_ms) {
  ErrorUtils::Trace("BeginRemoval(%d)", timeout_ms);
  if (!device_enabled_ || timeout_ms < -1) {
    SetResultCode(opos::OPOS_E_ILLEGAL);
    return Result(opos::OPOS_E_ILLEGAL);
  }
  return Result(RequestAndWait(sig_.removal[0], sig_.removal[1], sig_.removal[2],
                               static_cast<std::uint32_t>(timeout_ms)));
}

// Asks nothing of the worker: it only confirms that the device is still enabled.
Status CGENOPOS::EndRemoval() {
  ErrorUtils::Trace("EndRemoval()");
  const std::int32_t result = device_enabled_ ? opos::OPOS_SUCCESS : opos::OPOS_E_ILLEGAL;
  SetResultCode(result);
  return Result(result);
}

Status CGENOPOS::ClearOutput() {
  ErrorUtils::Trace("ClearOutput()");
  return ClearRequest(sig_.clear_output);
}

Status CGENOPOS::ClearInput() {
  ErrorUtils::Trace("ClearInput()");
  return ClearRequest(sig_.clear_input);
}

Status CGENOPOS::ClearRequest(const int (&triple)[3]) {
  if (!device_enabled_) {
    SetResultCode(opos::OPOS_E_ILLEGAL);
    return Result(opos::OPOS_E_ILLEGAL);
  }
  // The answer is success whatever the wait gave; ResultCode keeps the wait's outcome (the
  // wait for a running image transfer is RequestAndWait's, which ends with the worker too).
  (void)RequestAndWait(triple[0], triple[1], triple[2], win::INFINITE);
  return Status();
}

Status CGENOPOS::GenerateIRN() {
  ErrorUtils::Trace("GenerateIRN()");
  if (!device_enabled_) {
    SetResultCode(opos::OPOS_E_ILLEGAL);
    return Result(opos::OPOS_E_ILLEGAL);
  }
  // Wall time is used because the number must mean a calendar moment. A monotonic clock would
  // start over with the machine.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      win::CurrentClock().WallNow().time_since_epoch());
  const std::string serial = pc::Bstr(Text(kScannerSerialNumber)).ToAnsi();
  SetText(kIRN, Wide(MakeIRN(static_cast<std::uint32_t>(seconds.count()), serial)));
  SetResultCode(opos::OPOS_SUCCESS);
  return Status();
}

// Joins ten digits of seconds, a three-digit counter and the last eight characters of the serial
// number. Seconds 1700000000, counter 7 and serial AB123456789 give 170000000000723456789, 21
// characters. The final cut holds the result to the 25 characters an IRN may have.
std::string CGENOPOS::MakeIRN(std::uint32_t seconds, std::string_view serial_number) {
  int previous = g_irn_counter.load();
  int next = 0;
  do {
    // The counter runs from 1 to 999 and starts again at 1. When another thread got in between,
    // the failed exchange reloads previous and the next number is worked out anew, so no number is
    // drawn twice in one round.
    next = previous >= 999 ? 1 : previous + 1;
  } while (!g_irn_counter.compare_exchange_weak(previous, next));
  const std::string_view tail =
      serial_number.size() > 8 ? serial_number.substr(serial_number.size() - 8) : serial_number;
  char text[64];
  std::snprintf(text, sizeof text, "%010d%03d%.*s", static_cast<std::int32_t>(seconds), next,
                static_cast<int>(tail.size()), tail.data());
  return std::string(text).substr(0, 25);
}

std::int32_t CGENOPOS::VersionNumber(std::string_view text) {
  ErrorUtils::Trace("VersionNumber(%.*s)", static_cast<int>(text.size()), text.data());
  std::int64_t parts[4] = {0, 0, 0, 0};
  int part = 0;
  int digits = 0;
  for (char c : text) {
    if (c == '.') {
      // Refuses a fourth dot before parts could be indexed past its end, and an empty part such as
      // in 1..2.3.
      if (++part > 3 || digits == 0) return 0;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 7) {
      parts[part] = parts[part] * 10 + (c - '0');
      ++digits;
    } else {
      return 0;  // only four dot-separated numbers of at most 7 digits are versions
    }
  }
  if (part != 3 || digits == 0) return 0;
  return static_cast<std::int32_t>(parts[0] * 1000000 + parts[1] * 1000 + parts[2] * 100 +
                                   parts[3]);
}

// Hands one request to the worker and blocks until it is answered, the link is lost, the worker
// ends or the time is up. The result is both returned and left in ResultCode. A negative request
// raises nothing and only waits.
std::int32_t CGENOPOS::RequestAndWait(int request, int done, int failed,
                                      std::uint32_t timeout_ms) {
  if (!device_enabled_) {
    SetResultCode(opos::OPOS_E_ILLEGAL);
    return opos::OPOS_E_ILLEGAL;
  }
  // One time-out for the whole call, the wait for a running image transfer included.
  win::Clock& clock = win::CurrentClock();
  const bool limited = timeout_ms != win::INFINITE;
  const win::TimePoint deadline =
      limited ? clock.Now() + std::chrono::milliseconds(timeout_ms) : win::TimePoint::max();
  const auto remaining = [&]() -> std::uint32_t {
    if (!limited) return win::INFINITE;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.Now()).count();
    // A passed deadline gives 0, because a negative difference cast to unsigned would become a
    // wait of weeks. Of 5000 ms with 1200 spent on the transfer, 3800 are left for the answer.
    return left <= 0 ? 0u : static_cast<std::uint32_t>(left);
  };
  // The scanner lost (the device error, set while the worker reconnects) or the worker gone:
  // the worker will not answer this call.
  const auto worker_gone = [&] {
    return signals_->IsSet(sig_.device_error) || signals_->IsSet(sig_.worker_ended);
  };
  // A member the lost link ends tells what was lost in ResultCodeExtended (the scanner gone, or
  // there and silent), as the error event of the loss does.
  const auto end_by_loss = [&] {
    SetResultCode(opos::OPOS_E_FAILURE);
    if (const std::int32_t loss = link_loss_code_.load(); loss != 0) SetResultCodeExtended(loss);
  };
  if (!WaitForTransferIdle(remaining())) {
    if (worker_gone()) {
      end_by_loss();
    } else {
      SetResultCode(opos::OPOS_E_TIMEOUT);
    }
    return result_code_;
  }
  result_code_ = opos::OPOS_SUCCESS;  // until the worker answers (the extended code stays)
  if (request >= 0) {
    // Old answers are cleared before the request is raised. A done signal left by an earlier call
    // that timed out would otherwise end this one at once.
    signals_->Reset(done);
    signals_->Reset(failed);
    signals_->Set(request);
  }
  // With a time-out of 0 the wait below only polls, so the worker is not woken for a request that
  // is about to be taken back.
  if (timeout_ms != 0) signals_->Set(sig_.command_received);
  const int got =
      signals_->WaitAny({done, failed, sig_.device_error, sig_.worker_ended}, remaining());
  // A call that ends without the worker's answer (the scanner lost, the worker gone, the time
  // up) takes its request back: the worker must not start later, after its reconnection, what
  // the application was told had failed.
  if (got != 0 && request >= 0) signals_->Reset(request);
  // The index follows the list above: 0 is done, a negative value is the time-out. For the rest, a
  // code the worker already stored in result_code_ is kept, and only an untouched success is
  // turned into the loss failure.
  if (got == 0) {
    SetResultCode(opos::OPOS_SUCCESS);
  } else if (got < 0) {
    SetResultCode(opos::OPOS_E_TIMEOUT);
  } else if (result_code_ == opos::OPOS_SUCCESS) {
    end_by_loss();
  }
  return result_code_;
}

void CGENOPOS::ResetRequestEvents() {
  for (const int* triple : {sig_.insertion, sig_.removal, sig_.clear_input, sig_.clear_output}) {
    for (int i = 0; i < 3; ++i) signals_->Reset(triple[i]);
  }
}

bool CGENOPOS::WaitUntilReady() {
  // Waiting without limit is possible because a worker that fails to get ready raises worker_ended
  // when it leaves, which gives false here.
  return signals_->WaitAny({sig_.ready, sig_.worker_ended}, win::INFINITE) == 0;
}

// A failed attempt does not return directly: its code goes round the loop, PrepareConnection runs
// again with it, and a code that is still nonzero ends in the cleanup branch.
void CGENOPOS::EnableDevice() {
  ErrorUtils::Trace("EnableDevice()");
  std::int32_t code = 0;
  for (;;) {
    try {
      PrepareConnection(code);
      if (code != 0) {
        // The worker ended before it was ready (-2) or a resource failed: the delivery thread
        // is told to stop (it never stops on its own) and both threads are waited for.
        StopThreads();
        // A connection that found the scanner there and silent, or lost it, answers what it
        // found in ResultCodeExtended, as a member a lost link ends does; set once the
        // delivery thread has gone, so that no error event it delivers last overwrites it.
        if (const std::int32_t loss = link_loss_code_.load(); code == -2 && loss != 0) {
          SetResultCode(opos::OPOS_E_FAILURE);
          SetResultCodeExtended(loss);
        }
        return;
      }
      // Old threads must be joined first, since assigning to a joinable std::thread terminates the
      // process. StopThreads leaves the stop signals raised, so they are all reset before new
      // threads start, or these would end at once.
      StopThreads();
      signals_->ResetAll();
      CreateDeviceEvents();
      // Set before the worker starts, because a worker that ends early clears it. Setting it
      // afterwards could overwrite that and show a dead device as enabled.
      device_enabled_ = true;
      try {
        delivery_ = std::thread([this] { DeliveryThreadMain(); });
        worker_ = std::thread([this] { WorkerThreadMain(); });
      } catch (const std::system_error&) {
        // The outer handler catches this, and the next pass joins a delivery thread that had
        // already started.
        throw EnableJump{kNoResource};
      }
      if (WaitUntilReady()) {
        SetResultCode(opos::OPOS_SUCCESS);
        return;
      }
      SetResultCode(opos::OPOS_E_FAILURE);
      code = -2;
    } catch (const EnableJump& jump) {
      code = jump.code;
    }
  }
}

void CGENOPOS::StartDelivery() {
  if (delivery_.joinable()) return;
  // A stop signal left from the last StopDelivery would end the new thread immediately.
  signals_->Reset(sig_.stop_delivery);
  signals_->Reset(sig_.delivery_ended);
  delivery_ = std::thread([this] { DeliveryThreadMain(); });
}

void CGENOPOS::StopDelivery() {
  signals_->Set(sig_.stop_delivery);
  if (delivery_.joinable()) delivery_.join();
}

// The worker is joined before delivery is told to stop, so events it queues while ending still
// have a delivery thread. command_received wakes a worker waiting for work so that it can notice
// the stop. Neither thread may call this, since it would join itself.
void CGENOPOS::StopThreads() {
  signals_->Set(sig_.command_received);
  signals_->Set(sig_.stop_worker);
  if (worker_.joinable()) worker_.join();
  signals_->Set(sig_.stop_delivery);
  if (delivery_.joinable()) delivery_.join();
  device_enabled_ = false;
}

// The identity texts and the status are reset only after the threads have gone, because a running
// worker could still fill them in again.
void CGENOPOS::DisableDevice() {
  ErrorUtils::Trace("DisableDevice()");
  OnDisable();
  ResetRequestEvents();
  (void)WaitForTransferIdle();
  StopThreads();
  CloseUpdateDoneEvent();
  scanner_status_ = 0;
  for (std::int32_t index : std::initializer_list<std::int32_t>{
           kFirmwareVersion, kScannerSerialNumber, kModelName, opos::PIDX_DeviceName}) {
    SetText(index, kErrorText);
  }
  scanner_type_ = 0;
}

// Runs the worker as a small state machine: a WorkerJump thrown at any depth unwinds to this loop,
// and its code picks the next step. A reconnect code connects and runs again, while other failures
// go to OnWorkerFailure, which can itself jump to continue. A step that returns normally ends the
// thread.
void CGENOPOS::WorkerThreadMain() {
  std::int32_t code = kWorkerStart;
  for (;;) {
    try {
      if (code == kWorkerStart || code == kReconnect) {
        ConnectDevice();
        RunDevice();
      } else if (code == kNoResource) {
        QueueErrorEvent(kNoResource, 1);
      } else {
        OnWorkerFailure(code);
      }
      break;
    } catch (const WorkerJump& jump) {
      // Running out of resources again while reporting that very error ends the thread, which
      // would otherwise repeat the report forever.
      if (code == kNoResource && jump.code == kNoResource) break;
      code = jump.code;
    }
  }
  OnWorkerEnd();
  // Disabled before the end is signalled: a member the end returns leaves its caller a device
  // that reads as disabled, and the next member is refused as on one.
  device_enabled_ = false;
  signals_->Set(sig_.worker_ended);
}

void CGENOPOS::TakeQueuedDocument() {
  std::lock_guard<std::mutex> lock(document_queue_mu_);
  // An empty queue leaves queued_document_ untouched, so a caller that must not see the previous
  // document clears it first, as the ImageData read does.
  if (document_queue_.empty()) return;
  queued_document_ = std::move(document_queue_.front());
  document_queue_.pop_front();
  ErrorUtils::Trace("Data Recvd for IRN: %s", queued_document_.irn.c_str());
}

void CGENOPOS::PublishMicr(const DocumentRecord& doc) {
  SetText(opos::PIDX_MICR_RawData, Wide(doc.code_line));
  SetText(opos::PIDX_MICR_AccountNumber, Wide(doc.account_number));
  SetText(opos::PIDX_MICR_Amount, Wide(doc.amount));
  SetText(opos::PIDX_MICR_BankNumber, Wide(doc.bank_number));
  SetText(opos::PIDX_MICR_EPC, Wide(doc.epc));
  SetText(opos::PIDX_MICR_SerialNumber, Wide(doc.serial_number));
  SetText(kCheckNumber, Wide(doc.check_number));
  SetText(kTranCode, Wide(doc.tran_code));
  SetText(opos::PIDX_MICR_TransitNumber, Wide(doc.transit_number));
  check_type_ = doc.check_type;
  country_code_ = doc.country_code;
}

// Announces the image by size, dimensions and IRN without copying its bytes. PublishImageData does
// the copy.
void CGENOPOS::PublishImageReference(const DocumentRecord& doc) {
  image_size_ = static_cast<std::int32_t>(doc.image.size());
  SetText(kIRN, Wide(doc.irn));
  document_height_ = doc.document_height;
  document_width_ = doc.document_width;
}

void CGENOPOS::PublishImageData(const DocumentRecord& doc) {
  // ImageData names a copy of the image the object keeps until the next publication, by a
  // handle of the process's buffer table (a 32-bit number, as the property is).
  std::lock_guard<std::mutex> lock(text_mu_);
  // The old handle is released before the vector is assigned, because the assignment may free or
  // overwrite the memory that handle names. A handle read from ImageData is therefore good only
  // until the next publication.
  if (published_image_handle_ != 0) win::ReleaseBuffer(published_image_handle_);
  published_image_ = doc.image;
  published_image_handle_ =
      win::RegisterBuffer(published_image_.data(), static_cast<std::uint32_t>(published_image_.size()));
  image_data_ = static_cast<std::int32_t>(published_image_handle_);
  // Written directly because text_mu_ is already held: SetText would lock the same non-recursive
  // mutex again.
  texts_[kDateTime] = Wide(doc.date_time);
}

// Returns the object to the closed state for a later open. Image options, document destination,
// scanning mode and the franking and endorsing switches are not touched here.
void CGENOPOS::ResetOnClose() {
  state_ = opos::OPOS_S_CLOSED;
  SetResultCode(opos::OPOS_E_CLOSED);
  for (std::int32_t index : kResetOnCloseStrings) SetText(index, kErrorText);
  check_type_ = 0;
  country_code_ = 0;
  data_count_ = 0;
  image_data_ = 0;
  image_size_ = 0;
  result_code_extended_ = 0;
  data_event_enabled_ = false;
  data_events_wanted_ = false;
  device_enabled_ = false;
  freeze_events_ = false;
  {
    // The two document locks are taken in separate scopes and never held together here, so no lock
    // order arises between them.
    std::lock_guard<std::mutex> lock(document_queue_mu_);
    document_queue_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(current_document_mu_);
    current_document_.image.clear();
  }
  queued_document_.image.clear();
}

}  // namespace KVXSO
