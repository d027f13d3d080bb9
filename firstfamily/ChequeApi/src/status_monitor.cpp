/*
 * Carries the device core's callbacks into session state and on to the application. Calls arrive
 * at three small parts embedded in the monitor, which forward them to the On methods. Status words
 * pass through a queue to the status thread, which delivers them one at a time; document events
 * update the shared document list and raise the events that runs watch. A device core thread may
 * be held in AwaitDecision until a decision comes or the run stops taking them. Prepare has to
 * succeed first, since an event that is not open reads as set.
 */
#include "status_monitor.h"

#include <chrono>
#include <cstring>

#include "chequeapi/result_codes.h"
#include "device_settings.h"
#include "document_list.h"
#include "platform/win/global_memory.h"
#include "platform/win/message_queue.h"
#include "trace_log.h"

namespace chequeapi {

namespace {

using namespace std::chrono_literals;

std::uint32_t U32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

template <class Part>
StatusMonitor* Owner(void* sink) {
  return reinterpret_cast<Part*>(sink)->owner;
}

}  // namespace

StatusMonitor::StatusMonitor(DeviceSettings& settings, DocumentList& documents, TraceLog* trace)
    : settings_(settings), documents_(documents), trace_(trace) {
  // The tables are static, shared by all monitors, and their lambdas capture nothing. Each one
  // that does work finds its monitor from the sink pointer: sink is the first member of its part,
  // so both have the same address and owner can be read from there. A member placed before sink
  // would break the casts.
  static const DeviceEventSinkOperations kEventOps = {
      [](DeviceEventSink* s, const std::uint8_t* record) {
        reinterpret_cast<EventPart*>(s)->owner->OnEvent(record);
      },
      // The monitor belongs to its session; the device core never owns it.
      [](DeviceEventSink*, std::int32_t) {},
  };
  static const AutoStatusSinkOperations kStatusOps = {
      [](AutoStatusSink* s, std::uint32_t status) {
        reinterpret_cast<StatusPart*>(s)->owner->OnStatus(status);
      },
      [](AutoStatusSink* s, std::int32_t kind, const std::uint8_t* bytes, std::int32_t length) {
        return reinterpret_cast<StatusPart*>(s)->owner->OnReply(kind, bytes, length);
      },
      [](AutoStatusSink*, std::int32_t, std::int32_t) {},
  };
  static const LinkStateSinkOperations kLinkOps = {
      [](LinkStateSink* s, std::int32_t state) {
        reinterpret_cast<LinkPart*>(s)->owner->OnLinkState(state);
      },
  };
  eventPart_ = {{&kEventOps}, this};
  statusPart_ = {{&kStatusOps}, this};
  linkPart_ = {{&kLinkOps}, this};
}

StatusMonitor::~StatusMonitor() { StopThread(); }

// Stops at the first event that cannot be made. That one and those after it stay unopened, so
// SetEvent and ResetEvent do nothing for them.
bool StatusMonitor::Prepare() {
  for (platform::win::Event& e : events_) {
    auto created = platform::win::Event::Create("", true, false);
    if (!created.ok()) return false;
    e = *created;
  }
  return true;
}

// A reset wins over a run. With kGateOneDocument (0x101) a run in mode 0 gives ERR_EXEC_FUNCTION,
// but one in mode 1 passes because 0x101 & 0x2 is 0; kGateAnyRun (0x107) refuses modes 0, 1 and 2.
std::int32_t StatusMonitor::CheckState(std::uint32_t mask) const {
  if ((mask & 0x100) && IsSet(kResetActive)) return ERR_RESET;
  if (IsSet(kRunActive)) {
    const std::uint16_t mode = settings_.runMode();
    if (((mask & 0x1) && mode == 0) || ((mask & 0x2) && mode == 1) || ((mask & 0x4) && mode == 2)) {
      return ERR_EXEC_FUNCTION;
    }
  }
  return 0;
}

void StatusMonitor::SetEvent(MonitorEvent e) {
  if (events_[e].is_open()) events_[e].Set();
}
void StatusMonitor::ResetEvent(MonitorEvent e) {
  if (events_[e].is_open()) events_[e].Reset();
}
bool StatusMonitor::IsSet(MonitorEvent e) const {
  // Because an unopened event counts as set, before Prepare a mask with 0x100 gets ERR_RESET and
  // Dispatch delivers nothing.
  return !events_[e].is_open() || events_[e].IsSet();
}
void StatusMonitor::BeginRun() {
  // An odd round is left alone, so a repeated call does not close it. Starting from 0, BeginRun
  // gives 1, CloseDecisions 2, the EndRun after it leaves 2, and the next BeginRun gives 3.
  if (decisionRound_.load() % 2 == 0) decisionRound_.fetch_add(1);
  SetEvent(kRunActive);
}
void StatusMonitor::CloseDecisions() {
  if (decisionRound_.load() % 2 == 1) decisionRound_.fetch_add(1);
}
void StatusMonitor::EndRun() {
  CloseDecisions();
  ResetEvent(kRunActive);
}

std::uint32_t StatusMonitor::automaticStatus() const {
  std::lock_guard guard(statusLock_);
  return automaticStatus_;
}
bool StatusMonitor::StatusHas(std::uint32_t bits) const {
  // Every requested bit must be present; a request for 0 is true. Bits outside kStatusMask never
  // match, since OnStatus strips them before storing.
  return (automaticStatus() & bits) == bits;
}
std::int32_t StatusMonitor::linkState() const {
  std::lock_guard guard(linkLock_);
  return linkState_;
}
std::uint32_t StatusMonitor::runError() const {
  std::lock_guard guard(runErrorLock_);
  return runError_;
}
void StatusMonitor::set_runError(std::uint32_t value) {
  std::lock_guard guard(runErrorLock_);
  runError_ = value;
}

void StatusMonitor::SetCallback(StatusCallback cb) {
  std::lock_guard guard(receiverLock_);
  backCallback_ = cb;
}
void StatusMonitor::SetCallbackEx(StatusCallbackEx cb) {
  std::lock_guard guard(receiverLock_);
  backCallbackEx_ = cb;
}
void StatusMonitor::SetWindow(platform::win::HWND control, std::uint32_t* variable) {
  std::lock_guard guard(receiverLock_);
  backWindow_ = control;
  backVariable_ = variable;
}
void StatusMonitor::ClearReceivers() {
  // Dispatch works from copies taken under this lock, so a delivery already under way can still
  // use the old receiver after this returns.
  std::lock_guard guard(receiverLock_);
  backCallback_ = nullptr;
  backWindow_ = 0;
  backVariable_ = nullptr;
  backCallbackEx_ = nullptr;
}

std::array<std::uint8_t, 5> StatusMonitor::OfflineCode() const {
  std::array<std::uint8_t, 5> raw;
  {
    std::lock_guard guard(offlineLock_);
    raw = offlineBytes_;
  }
  // Each byte starts at 0x40 and selected raw bits are repacked into it. Raw bytes 0x46, 0x45 give
  // 0x43, 0x41, 0x50: both low bits of the first move down one place, bit 0x01 of the second
  // stays, and its bit 0x04 becomes 0x10 in the third. The last two bytes are always 0x40.
  std::array<std::uint8_t, 5> code{0x40, 0x40, 0x40, 0x40, 0x40};
  if (raw[0] & 0x02) code[0] |= 0x01;
  if (raw[0] & 0x04) code[0] |= 0x02;
  if (raw[1] & 0x01) code[1] |= 0x01;
  if (raw[1] & 0x02) code[1] |= 0x02;
  if (raw[1] & 0x04) code[2] |= 0x10;
  return code;
}

std::uint8_t StatusMonitor::OfflineByte(int index) const {
  std::lock_guard guard(offlineLock_);
  // The modulo keeps the subscript inside the array: 1 reads the first byte, 5 the last, and 6 the
  // first again.
  return offlineBytes_[static_cast<std::size_t>(index - 1) % 5];
}

bool StatusMonitor::StartThread() {
  {
    // The flags are cleared before the thread exists, so a start after StopThread does not end at
    // once. An earlier thread must already be joined, because assigning to a joinable std::thread
    // terminates the program.
    std::lock_guard guard(queueLock_);
    stop_ = false;
    threadEnded_ = false;
  }
  try {
    thread_ = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Does nothing when no thread was started or it was already joined, so the destructor may follow
// an explicit stop. The status thread must not call it, as it would wait for its own end.
void StatusMonitor::StopThread() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(queueLock_);
  stop_ = true;
  queueWake_.notify_all();
  // A receiver may be waiting on work sent to this thread; keep serving it meanwhile.
  while (!threadEnded_) {
    lock.unlock();
    platform::win::MessageQueue::ForCurrentThread()->RunPendingSent();
    lock.lock();
    // Sent work does not signal queueWake_, so the wait is limited to 50 ms before looking for it
    // again. The lock is dropped around that work to let the status thread reach its end.
    queueWake_.wait_for(lock, 50ms, [&] { return threadEnded_; });
  }
  lock.unlock();
  thread_.join();
}

void StatusMonitor::Enqueue(std::uint32_t word) {
  std::lock_guard guard(queueLock_);
  queue_.push_back(word);
  queueWake_.notify_all();
}

void StatusMonitor::ThreadMain() {
  std::unique_lock lock(queueLock_);
  for (;;) {
    queueWake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // Stopping comes before waiting words: whatever is still queued is discarded below,
    // undelivered.
    if (stop_) break;
    const std::uint32_t word = queue_.front();
    lock.unlock();
    Dispatch(word);
    lock.lock();
    // The word stays at the front during its dispatch. Enqueue adds at the back, so the front is
    // still that word when it is removed.
    if (!queue_.empty()) queue_.pop_front();
  }
  queue_.clear();
  threadEnded_ = true;
  queueWake_.notify_all();
}

std::string StatusMonitor::Prefix() const {
  std::string port = settings_.portName();
  if (port.empty()) port = "    ";
  return ThreadText() + "," + port + ":," + Hex8(static_cast<std::uint32_t>(settings_.handle()));
}

// The receivers are copied under the lock and called after its release, so a receiver may itself
// register or clear receivers without blocking. One receiver gets the word: the plain callback
// first, then the window with its variable, then the extended callback.
void StatusMonitor::Dispatch(std::uint32_t word) {
  if (IsSet(kNotifyOff)) return;
  StatusCallback callback;
  platform::win::HWND window;
  std::uint32_t* variable;
  StatusCallbackEx callback_ex;
  {
    std::lock_guard guard(receiverLock_);
    callback = backCallback_;
    window = backWindow_;
    variable = backVariable_;
    callback_ex = backCallbackEx_;
  }
  const bool any = callback != nullptr || (window != 0 && variable != nullptr) ||
                   callback_ex != nullptr;
  if (!any) return;
  if (trace_) trace_->Write("CBI," + Prefix() + "," + Hex8(word));
  std::int32_t result = 0;
  if (callback != nullptr) {
    result = callback(word);
  } else if (window != 0 && variable != nullptr) {
    *variable = word;
    // The variable is written before the post, so the word is there when the message arrives; the
    // message itself carries no status. The mask leaves the notification code in the high word at
    // 0.
    result = platform::win::PostMessage(platform::win::GetParent(window),
                                        platform::win::WM_COMMAND,
                                        platform::win::GetDlgCtrlID(window) & 0xFFFF, window)
                 ? 1
                 : 0;
  } else {
    const std::string port = settings_.portName();
    result = callback_ex(word, port.c_str());
  }
  if (trace_) {
    trace_->Write("CBO," + Prefix() + "," + Hex8(word) + ",<" +
                  Hex8(static_cast<std::uint32_t>(result)) + ">");
  }
}

void StatusMonitor::OnStatus(std::uint32_t raw) {
  if (trace_) trace_->Write("ASB," + Prefix() + "," + Hex8(raw));
  // The trace shows the word as received, while the store and the queue get the masked one:
  // 0x0000000F becomes 0x00000008.
  const std::uint32_t masked = raw & kStatusMask;
  {
    std::lock_guard guard(statusLock_);
    automaticStatus_ = masked;
  }
  Enqueue(masked);
}

std::int32_t StatusMonitor::OnReply(std::int32_t kind, const std::uint8_t* bytes,
                                    std::int32_t length) {
  // 55 is the ASCII code of '7', the character that must also open the block. The minimum length
  // covers the two leading bytes and the five copied below; a refused block leaves the earlier
  // bytes in place.
  if (kind != 55 || bytes == nullptr || length < 8 || bytes[0] != '7' || bytes[1] != '#') {
    return -1;
  }
  std::lock_guard guard(offlineLock_);
  std::memcpy(offlineBytes_.data(), bytes + 2, 5);
  return 1;
}

void StatusMonitor::OnLinkState(std::int32_t state) {
  {
    std::lock_guard guard(linkLock_);
    linkState_ = state;
  }
  // Every state is recorded, but a loss alone is announced. Its word 1 cannot come from OnStatus,
  // because kStatusMask lacks that bit, and automaticStatus_ keeps its value.
  if (state != LINK_STATE_LOST) return;
  if (trace_) trace_->Write("ASB," + Prefix() + "," + Hex8(1));
  Enqueue(1);
}

void StatusMonitor::AwaitDecision(std::uint32_t behaviour) {
  // Drops a signal left from an earlier document, so the loop below reacts to one given after this
  // point.
  ResetEvent(kDecisionReady);
  // A decision comes only from a run that still takes them: once it has closed them (a fault
  // may end it before its status back) nobody is left to give one.
  const std::uint32_t round = decisionRound_.load();
  if (round % 2 == 0) return;
  for (;;) {
    if (linkState() == LINK_STATE_LOST) return;
    // Comparing the whole number and not just its parity catches a run that ended and was followed
    // by another between two polls: a wait begun at 3 sees 5 and leaves, though 5 is odd too.
    if (!IsSet(kRunActive) || decisionRound_.load() != round) return;
    if (IsSet(kCancelRequested)) return;
    if (IsSet(kDecisionReady)) {
      std::span<std::uint8_t> record = platform::win::GlobalLock(behaviour);
      if (record.size() >= DEVICE_BEHAVIOUR_RECORD_SIZE) {
        const DeviceSettings::Decision d = settings_.decision();
        std::memcpy(record.data() + 0, &d.stamp, 2);
        std::memcpy(record.data() + 2, &d.eject, 2);
        std::memcpy(record.data() + 4, &d.next, 2);
      }
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

void StatusMonitor::OnEvent(const std::uint8_t* record) {
  // The device core hands over a whole record; its first word carries nothing for us.
  if (record == nullptr) return;
  const std::uint32_t cls = U32(record + DEVICE_EVENT_CLASS);
  const std::uint32_t code = U32(record + DEVICE_EVENT_CODE);
  const std::uint32_t value = U32(record + DEVICE_EVENT_VALUE);
  const std::uint32_t key = U32(record + DEVICE_EVENT_KEY);
  // Events for one key add to eventFlags instead of replacing it: code 2 adds 2, code 4 adds 16
  // and the class 2 results add 12.
  if (cls == 3) {
    if (code == 1) {
      documents_.Append(key, value, 1);
      if (documents_.Count() >= settings_.scanSuspendCount() && !IsSet(kFeedSuspended) &&
          !IsSet(kCancelRequested)) {
        // The flag goes up before the stop is requested. The stop can come back as a class 1 event
        // with kCancelledByFeedStop, and that branch needs the flag to tell it from a failure.
        SetEvent(kFeedSuspended);
        if (deviceCore_ != nullptr) deviceCore_->operations->StopFeeding(deviceCore_);
      }
    } else if (code == 2) {
      documents_.UpdateByKey(key, [value](DocumentEntry& e) {
        e.secondValue = value;
        e.eventFlags |= 2;
      });
    } else if (code == 4) {
      documents_.UpdateByKey(key, [value](DocumentEntry& e) {
        e.doneValue = value;
        e.eventFlags |= 16;
      });
    } else {
      return;
    }
    if (trace_) {
      trace_->Write("SRC," + Prefix() + "," + Hex8(code) + "," + Hex8(key) + "," + Hex8(value));
    }
  } else if (cls == 2) {
    if (code != 3) return;
    const std::uint32_t behaviour = U32(record + DEVICE_EVENT_BEHAVIOUR);
    if (behaviour != 0) {
      std::span<std::uint8_t> b = platform::win::GlobalLock(behaviour);
      if (b.size() >= DEVICE_BEHAVIOUR_RECORD_SIZE) {
        settings_.SetDecision({b[2], b[0], b[4]});
      }
    }
    const std::uint32_t v20 = U32(record + DEVICE_EVENT_VALUE20);
    const std::uint32_t v24 = U32(record + DEVICE_EVENT_VALUE24);
    const std::uint32_t v28 = U32(record + DEVICE_EVENT_VALUE28);
    // The results are stored before any wait, so the entry already holds them while this thread is
    // held for a decision.
    documents_.UpdateByKey(key, [&](DocumentEntry& e) {
      e.documentStatus = value;
      e.micrStatus = v20;
      e.extraStatus = v24;
      e.scanStatus = v28;
      e.eventFlags |= 12;
    });
    if (settings_.DecisionAwaited()) AwaitDecision(behaviour);
    if (trace_) {
      trace_->Write("SRC," + Prefix() + "," + Hex8(code) + "," + Hex8(key) + "," + Hex8(value) +
                    "," + Hex8(v20) + "," + Hex8(v24) + "," + Hex8(v28));
    }
  } else if (cls == 1) {
    if (code != 5) return;
    const bool suspended = IsSet(kFeedSuspended);
    // While feeding is suspended, 0x80080002 is the expected answer to StopFeeding: no document is
    // failed, the suspension stays and kRunEnd is not raised. The same value without a suspension,
    // or another value during one, ends the run.
    if (!suspended || value != kCancelledByFeedStop) {
      // The failures and the error are recorded before kRunEnd is set, so a thread that sees the
      // event finds them in place.
      documents_.MarkAllFailed(value);
      set_runError(value);
      if (suspended) ResetEvent(kFeedSuspended);
      SetEvent(kRunEnd);
    }
    if (trace_) trace_->Write("SRC," + Prefix() + "," + Hex8(code) + "," + Hex8(value));
  }
}

}  // namespace chequeapi
