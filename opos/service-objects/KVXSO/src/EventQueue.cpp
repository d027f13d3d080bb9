// The event half of CGENOPOS: queuing from any thread, the delivery thread, and publication on
// the hidden window's thread.
//
// Locks, always in this order: the session-wide named mutex "Util_SetupEvent" around each
// enqueue, then the object's queue lock "EventQAccessMutex<address>". The delivery thread takes
// only the queue lock. Error records belong to the object from QueueErrorEvent until the
// window's thread has called SOError with them; they are freed then (or with the object, for
// one whose window message never ran).
#include <unistd.h>

#include <cstdio>

#include "kvxcommon/ErrorUtils.h"
#include "KVXSO/CGENOPOS.h"
#include "OposCommon/OposConstants.h"
#include "SignalSet.h"

namespace KVXSO {
namespace {

namespace pc = platform::com;
namespace win = platform::win;

constexpr std::uint32_t kPollMs = 10;
constexpr std::uint32_t kConfirmMs = 125;

enum Callback { kSOData = 0, kSODirectIO = 1, kSOError = 2, kSOStatusUpdate = 3,
                kSOOutputComplete = 4 };

// Holds the object's queue lock (a named mutex) for one scope.
class QueueLock {
 public:
  explicit QueueLock(const win::Mutex& m) : m_(m) {
    const std::uint32_t r = m_.Wait();
    held_ = r == win::WAIT_OBJECT_0 || r == win::WAIT_ABANDONED;
  }
  ~QueueLock() {
    if (held_) (void)m_.Release();
  }

 private:
  const win::Mutex& m_;
  bool held_ = false;
};

}  // namespace

int CGENOPOS::SlotSignal(std::int32_t kind, std::intptr_t value) const {
  switch (kind) {
    case kDataEvent:
      return value >= 0 && value <= kLastDataEvent ? sig_.slot_data[value] : -1;
    case 2: return sig_.slot_26;
    case kErrorEvent: return sig_.slot_error;
    case kOutputCompleteEvent: return sig_.slot_output_complete;
    case kStatusUpdateEvent: return sig_.slot_status_update;
    default: return -1;
  }
}

void CGENOPOS::QueueEvent(std::int32_t kind, std::intptr_t value, std::uint32_t wait_ms) {
  ErrorUtils::Trace("Queuing Event (%d, %d)", kind, static_cast<int>(value));
  auto setup = win::Mutex::Create("Util_SetupEvent");
  if (!setup.ok()) return;
  const std::uint32_t got = setup->Wait();
  if (got != win::WAIT_OBJECT_0 && got != win::WAIT_ABANDONED) return;

  const int slot = SlotSignal(kind, value);
  signals_->Reset(sig_.command_received);
  if (slot >= 0) signals_->Reset(slot);
  {
    QueueLock lock(queue_lock_);
    queue_.push_back({kind, value});
  }
  if (kind == kDataEvent) ++data_count_;

  if (wait_ms != 0 && signals_->IsSet(sig_.ready)) {
    const int r = slot >= 0 ? signals_->WaitAny({sig_.command_received, slot}, wait_ms)
                            : signals_->Wait(sig_.command_received, wait_ms);
    if (r < 0) {
      ErrorUtils::Trace("Timed-out waiting for app to process event (%d, %d)", kind,
                        static_cast<int>(value));
    } else if (r == 0) {
      ErrorUtils::Trace("OPOS command received during event (%d, %d), releasing thread %d",
                        kind, static_cast<int>(value), static_cast<int>(::gettid()));
    }
  }
  (void)setup->Release();
}

void CGENOPOS::QueueErrorEvent(std::int32_t extended, std::int32_t detail) {
  auto record = std::unique_ptr<ErrorRecord>(new (std::nothrow) ErrorRecord{});
  if (!record) throw WorkerJump{kNoResource};
  record->result_code_extended = extended;
  record->error_locus = detail;
  const auto key = reinterpret_cast<std::intptr_t>(record.get());
  {
    std::lock_guard<std::mutex> lock(error_records_mu_);
    error_records_[key] = std::move(record);
  }
  QueueEvent(kErrorEvent, key, 250);
}

std::size_t CGENOPOS::PendingErrorRecords() const {
  std::lock_guard<std::mutex> lock(error_records_mu_);
  return error_records_.size();
}

bool CGENOPOS::PostWithConfirmation(std::int32_t kind, std::intptr_t value, int confirmation) {
  signals_->Reset(confirmation);
  const bool posted = win::PostMessage(window_, kEventMessage, static_cast<win::WPARAM>(kind),
                                       static_cast<win::LPARAM>(value));
  if (signals_->Wait(confirmation, kConfirmMs) != 0) {
    ErrorUtils::Trace(
        "Util_PostMessageWithConfirmation(): Timeout error. hWnd=%d, uMsg = %d, wParam=%ld, "
        "lParam=%ld, dwResult=%d",
        static_cast<int>(window_), static_cast<int>(kEventMessage), static_cast<long>(kind),
        static_cast<long>(value), static_cast<int>(win::WAIT_TIMEOUT));
  }
  return posted;
}

void CGENOPOS::DeliveryThreadMain() {
  for (;;) {
    if (signals_->Wait(sig_.stop_delivery, kPollMs) < 0) {
      DeliveryPass();
    } else {
      DeliveryPass();
      break;
    }
  }
  signals_->Set(sig_.delivery_ended);
}

void CGENOPOS::DeliveryPass() {
  {
    QueueLock lock(queue_lock_);
    if (data_event_enabled_ && !held_.empty()) queue_.splice(queue_.begin(), held_);
  }
  while (!freeze_events_) {
    QueuedEvent event;
    {
      QueueLock lock(queue_lock_);
      if (queue_.empty()) {
        signals_->Set(sig_.delivery_drained);
        return;
      }
      event = queue_.front();
      if (event.kind == kDataEvent && !data_event_enabled_) {
        // Held until the application wants data again; dropped once the device is disabled.
        if (device_enabled_) held_.push_back(event);
        queue_.pop_front();
        continue;
      }
    }
    if (event.kind == kDataEvent) {
      // Off until the application's handler has returned (DeliverEvent turns it on again then),
      // also when that thread is slower than the confirmation: a further data event waits, held,
      // and the handler never sees data events enabled. An event that could not be posted has
      // no handler to wait for.
      data_event_enabled_ = false;
      if (!PostWithConfirmation(kDataEvent, event.value, sig_.data_processed) &&
          data_events_wanted_) {
        data_event_enabled_ = true;
      }
    } else {
      PostWithConfirmation(event.kind, event.value, sig_.non_data_processed);
    }
    QueueLock lock(queue_lock_);
    queue_.pop_front();
  }
}

void CGENOPOS::InvokeControl(pc::DISPID id, std::vector<pc::Variant> args) {
  pc::ComPtr<pc::IDispatch> control;
  {
    std::lock_guard<std::mutex> lock(control_mu_);
    control = control_;
  }
  // Closed (or never opened): the control object is not called.
  if (!control || id == pc::DISPID_UNKNOWN) return;
  pc::DispParams params;
  params.args.assign(std::make_move_iterator(args.rbegin()), std::make_move_iterator(args.rend()));
  pc::Variant result;
  (void)control->Invoke(id, pc::IID_NULL, pc::LOCALE_USER_DEFAULT, pc::DISPATCH_METHOD, &params,
                        &result, nullptr, nullptr);
}

int CGENOPOS::DeliverEvent(std::int32_t kind, std::intptr_t value) {
  // Last of all, after everything below has used the object.
  struct Hold {
    CGENOPOS* so;
    bool held;
    ~Hold() {
      if (held) so->LetGoOfSelf();
    }
  } hold{this, HoldSelf()};
  pc::DISPID ids[5];
  {
    std::lock_guard<std::mutex> lock(control_mu_);
    std::copy(std::begin(callback_ids_), std::end(callback_ids_), std::begin(ids));
  }
  switch (kind) {
    case kDataEvent: {
      --data_count_;
      {
        std::lock_guard<std::mutex> lock(current_document_mu_);
        switch (static_cast<DataEvent>(value)) {
          case DataEvent::kCodeLine: PublishMicr(current_document_); break;
          case DataEvent::kImage:
          case DataEvent::kStoredImageStatus: PublishImageReference(current_document_); break;
          case DataEvent::kImageData:
          case DataEvent::kStoredImage:
          case DataEvent::kEndorsedImage:
            PublishImageReference(current_document_);
            PublishImageData(current_document_);
            break;
          default: break;
        }
      }
      InvokeControl(ids[kSOData], {pc::Variant::I4(static_cast<std::int32_t>(value))});
      ErrorUtils::Trace("DATA_EVENT %d has been processed", static_cast<int>(value));
      if (data_events_wanted_) data_event_enabled_ = true;
      signals_->Set(sig_.data_processed);
      if (const int slot = SlotSignal(kind, value); slot >= 0) signals_->Set(slot);
      break;
    }
    case kErrorEvent: {
      std::unique_ptr<ErrorRecord> record;
      {
        std::lock_guard<std::mutex> lock(error_records_mu_);
        auto it = error_records_.find(value);
        if (it != error_records_.end()) {
          record = std::move(it->second);
          error_records_.erase(it);
        }
      }
      if (record) {
        SetState(opos::OPOS_S_ERROR);
        SetResultCode(record->result_code);
        SetResultCodeExtended(record->result_code_extended);
        InvokeControl(ids[kSOError], {pc::Variant::I4(record->result_code),
                                      pc::Variant::I4(record->result_code_extended),
                                      pc::Variant::I4(record->error_locus),
                                      pc::Variant::ByRefI4(&record->error_response)});
        ErrorUtils::Trace("ERROR_EVENT has been processed");
      }
      signals_->Set(sig_.slot_error);
      break;  // the record is freed here, after SOError returned
    }
    case kOutputCompleteEvent:
      InvokeControl(ids[kSOOutputComplete], {pc::Variant::I4(static_cast<std::int32_t>(value))});
      ErrorUtils::Trace("OUTPUT_COMPLETE_EVENT has been processed");
      signals_->Set(sig_.slot_output_complete);
      break;
    case kStatusUpdateEvent:
      InvokeControl(ids[kSOStatusUpdate], {pc::Variant::I4(static_cast<std::int32_t>(value))});
      ErrorUtils::Trace("STATUS_UPDATE_EVENT has been processed");
      signals_->Set(sig_.slot_status_update);
      break;
    default:
      ErrorUtils::Trace("Invalid OPOS event(%d, %d) received.", kind, static_cast<int>(value));
      signals_->Set(sig_.non_data_processed);
      return 0;
  }
  if (kind != kDataEvent) signals_->Set(sig_.non_data_processed);
  OnEventDelivered(kind, value);
  return 1;
}

}  // namespace KVXSO
