/*
 * Carries one device handle through its life: Prepare makes the helper objects, Open loads the
 * settings store and then the device core and hooks the monitor's sinks to it, and Close or the
 * destructor takes this apart. Runs execute on a worker started by LaunchRunThread, and reports to
 * the application pass through SendMicrStatusBack or PostOneDocumentMessage. Prepare must succeed
 * before Open, which uses settings_ and monitor_ unchecked. The status-back targets are shared
 * between threads under statusBackLock_, and the kNotifyOff event decides whether messages and
 * callbacks go out.
 */
#include "device_session.h"

#include "run_worker.h"

#include "platform/win/known_folders.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "chequeapi/result_codes.h"
#include "platform/win/clock.h"
#include "platform/win/handle_table.h"
#include "platform/win/wait.h"
#include "platform/win/message_queue.h"
#include "trace_log.h"

namespace chequeapi {

using namespace std::chrono_literals;

DeviceSession::DeviceSession(std::int32_t handle, TraceLog* trace)
    : handle_(handle), trace_(trace) {}

DeviceSession::~DeviceSession() {
  // The workers are joined first because their code uses this object, the monitor and the device
  // core, which the next two steps stop and delete.
  JoinRunThread();
  if (monitor_) monitor_->StopThread();
  Release();
}

// A negative mode is only recorded; no store is made and one made earlier stays in place.
void DeviceSession::set_imageStoreMode(int mode) {
  imageStoreMode_ = mode;
  if (mode < 0) return;
  imageStore_ = std::make_unique<ImageStore>(
      mode, handle_,
      platform::win::KnownFolderPath(platform::win::KnownFolder::kAllUsersProfile) / "VORLA" /
          "BANK" / "QK-R4200" / "Temp");
}

bool DeviceSession::Prepare() {
  settings_ = std::make_unique<DeviceSettings>();
  documents_ = std::make_unique<DocumentList>();
  // The monitor is handed the settings and the document list by reference, so both must exist
  // before it.
  monitor_ = std::make_unique<StatusMonitor>(*settings_, *documents_, trace_);
  if (!monitor_->Prepare()) return false;
  auto finished = platform::win::Event::Create("", true, false);
  if (!finished.ok()) return false;
  runFinished_ = *finished;
  return true;
}

// Returns the handle on success and an error code otherwise. A failing step returns at once with
// the members set so far still in place; Release, reached through the destructor, works out from
// them what has to be undone.
std::int32_t DeviceSession::Open(int type, const char* name) {
  const ModuleLocation store_location{"HiveAccess.dll", ""};
  settingsModule_ = MV_LoadModule(&store_location);
  if (settingsModule_ == 0) return ERR_PARAM;
  settingsStore_ = reinterpret_cast<HiveAccessStore*>(MV_CreateInstance(settingsModule_, 0));
  if (settingsStore_ == nullptr) return ERR_PARAM;
  // Type 2 looks the device up by its name; any other type takes the name as a port.
  const std::int32_t opened = type == 2
      ? settingsStore_->operations->OpenByDeviceName(settingsStore_, name)
      : settingsStore_->operations->OpenByPort(settingsStore_, name);
  if (opened != 0) return ERR_PARAM;
  // Release closes the store only with this flag set, so a store that was created but failed to
  // open is just deleted.
  storeOpen_ = true;
  settings_->ReadDeviceValues(settingsStore_);
  // ReadDeviceValues must have run by now, because the flag tested here is one of the values it
  // reads.
  if (settings_->codeLineFromImage()) {
    auto reader = CodeLineReader::Load();
    if (!reader.ok()) return ERR_PARAM;
    codeLineReader_ = std::move(*reader);
  }

  const ModuleLocation core_location{"EngineHub.dll", ""};
  engineModule_ = MV_LoadModule(&core_location);
  if (engineModule_ == 0) return ERR_PARAM;
  deviceCore_ = reinterpret_cast<EngineHubDevice*>(MV_CreateInstance(engineModule_, 0));
  if (deviceCore_ == nullptr) return ERR_PARAM;
  monitor_->set_deviceCore(deviceCore_);

  std::int32_t rc = MapCoreResult(deviceCore_->operations->Open(deviceCore_, settingsStore_), true);
  if (rc != 0) return rc;
  coreOpen_ = true;

  // The monitor thread starts before any sink is registered, so it is already running when the
  // first report can arrive.
  if (!monitor_->StartThread()) return ERR_NO_MEMORY;

  const std::int32_t event_id =
      deviceCore_->operations->RegisterEventSink(deviceCore_, monitor_->eventSink());
  // A negative number is an error code from the core; 0 and above are valid registrations. No sink
  // is registered yet at this point, so there is nothing to take back, unlike in the two steps
  // below.
  if (event_id < 0) return MapCoreResult(event_id, false);
  eventSinkId_ = event_id;
  eventRegistered_ = true;
  const std::int32_t status_id =
      deviceCore_->operations->RegisterStatusSink(deviceCore_, monitor_->statusSink());
  if (status_id < 0) {
    UnregisterSinks();
    return MapCoreResult(status_id, false);
  }
  statusSinkId_ = status_id;
  statusRegistered_ = true;
  const std::int32_t link_id =
      deviceCore_->operations->RegisterLinkSink(deviceCore_, monitor_->linkSink());
  if (link_id < 0) {
    UnregisterSinks();
    return MapCoreResult(link_id, false);
  }
  linkSinkId_ = link_id;
  linkRegistered_ = true;

  settings_->set_handle(handle_);
  rc = MapCoreResult(deviceCore_->operations->Start(deviceCore_), false);
  // A timeout while starting is reported to the caller as ERR_ACCESS.
  if (rc == ERR_TIMEOUT) rc = ERR_ACCESS;
  if (rc != 0) {
    UnregisterSinks();
    return rc;
  }
  // SendMicrStatusBack and PostOneDocumentMessage hold back their messages while kNotifyOff is
  // set, so it is cleared last, once the device has started.
  monitor_->ResetEvent(kNotifyOff);
  return handle_;
}

// Takes the sinks back in the reverse order of Open and clears the flags, so it can be called
// after a partial registration or a second time without unregistering anything twice.
void DeviceSession::UnregisterSinks() {
  if (deviceCore_ == nullptr) return;
  // A registration number may be 0, so each sink keeps a flag beside its number.
  if (linkRegistered_) deviceCore_->operations->UnregisterLinkSink(deviceCore_, linkSinkId_);
  if (statusRegistered_) {
    deviceCore_->operations->UnregisterStatusSink(deviceCore_, statusSinkId_);
  }
  if (eventRegistered_) {
    deviceCore_->operations->UnregisterEventSink(deviceCore_, eventSinkId_);
  }
  linkSinkId_ = statusSinkId_ = eventSinkId_ = 0;
  linkRegistered_ = statusRegistered_ = eventRegistered_ = false;
}

// Returns 0 at once when bit 0x400 is not up. Otherwise it asks the core to cancel and polls the
// monitor's status every 100 ms, about 50 times, so the calling thread can be held for five
// seconds. The device core must be present.
std::int32_t DeviceSession::CancelError() {
  if (!monitor_->StatusHas(0x400)) return 0;
  if (deviceCore_->operations->CancelError(deviceCore_) != 0) return ERR_ACCESS;
  // On the process clock, so a test can let the five seconds pass at once.
  platform::win::Clock& clock = platform::win::CurrentClock();
  const platform::win::TimePoint start = clock.Now();
  while (clock.Now() - start < 5000ms) {
    if (!monitor_->StatusHas(0x400)) return 0;
    platform::win::Sleep(100);
  }
  return ERR_TIMEOUT;
}

bool DeviceSession::HasMicrStatusBack() {
  std::lock_guard guard(statusBackLock_);
  return micrCallback_ != nullptr || statusWindow_ != 0;
}

// Copes with a worker that is still inside its body, which may be the calling thread itself:
// joining it here would deadlock, so it moves to retiredThread_. At most two workers exist at a
// time, the current one and the retired one.
bool DeviceSession::LaunchRunThread(std::function<void()> body) {
  if (runThread_.joinable() && runThreadId_ != std::thread::id{}) {
    // Started from the last run's final status back: that worker ends once this call's handler
    // returns, so it is joined later, never here.
    if (retiredThread_.joinable()) retiredThread_.join();
    // Assigning to a std::thread that is still joinable ends the process, so the older retired
    // worker has to be joined before this move.
    retiredThread_ = std::move(runThread_);
  } else {
    // The mark is empty, so a worker still held here has finished its body and the join is short.
    JoinRunThread();
  }
  try {
    runThread_ = std::thread([this, body = std::move(body)] {
      // The worker stores its own id before the body runs, so OnRunThread already answers true for
      // the first call the body makes.
      runThreadId_ = std::this_thread::get_id();
      body();
      // A next run's worker may have taken the mark already.
      std::thread::id me = std::this_thread::get_id();
      // With worker A retired and worker B started, the mark holds B's id. A's exchange then finds
      // a different value and changes nothing, so OnRunThread stays right for B.
      runThreadId_.compare_exchange_strong(me, std::thread::id{});
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Tells whether a call comes from inside the application's handler, whose return the worker is
// waiting for; waiting for the worker on such a thread would deadlock.
bool DeviceSession::HandlingStatusBack() {
  if (!inStatusBack_) return false;
  if (OnRunThread()) return true;
  platform::win::HWND window;
  {
    std::lock_guard guard(statusBackLock_);
    // A registered callback takes precedence in SendMicrStatusBack, so the window counts only
    // without one. The message goes to the control's parent, hence the parent's thread is compared
    // below.
    window = micrCallback_ == nullptr ? statusWindow_ : 0;
  }
  if (window == 0) return false;
  return platform::win::GetWindowThread(platform::win::GetParent(window)) == std::this_thread::get_id();
}

// Blocks until both workers have ended and serves no messages meanwhile. It must not be called on
// a worker, since a thread cannot join itself.
void DeviceSession::JoinRunThread() {
  if (runThread_.joinable()) runThread_.join();
  if (retiredThread_.joinable()) retiredThread_.join();
}

std::int32_t DeviceSession::Close() {
  monitor_->SetEvent(kNotifyOff);
  (void)CancelRun(*this, 1);
  // The worker ends after the cancel; a worker blocked in a message sent here is served.
  while (monitor_->IsSet(kRunActive)) {
    platform::win::MessageQueue::ForCurrentThread()->RunPendingSent();
    std::this_thread::sleep_for(50ms);
  }
  JoinRunThread();
  // This needs the core still open and the monitor still running to see the bit fall. The result
  // is ignored, so closing goes on even when the error stays.
  if (monitor_->StatusHas(0x400)) (void)CancelError();
  ClearMicrStatusBack();
  monitor_->ClearReceivers();
  // The sinks belong to the monitor, so the core lets go of them before the monitor's thread stops
  // and the core is closed.
  UnregisterSinks();
  monitor_->StopThread();
  if (deviceCore_ != nullptr && coreOpen_) deviceCore_->operations->Close(deviceCore_);
  coreOpen_ = false;
  Release();
  return 0;
}

// Each pointer and module handle is zeroed once released, so the destructor's call after Close
// finds nothing left to do. An instance is deleted before its module is freed because its code
// lives in that module, and the core goes before the settings store it was opened with.
void DeviceSession::Release() {
  codeLineReader_.reset();
  if (deviceCore_ != nullptr) MV_DeleteInstance(engineModule_, reinterpret_cast<ModuleInstance*>(deviceCore_), 0);
  deviceCore_ = nullptr;
  if (monitor_) monitor_->set_deviceCore(nullptr);
  if (engineModule_ != 0) MV_FreeModule(engineModule_);
  engineModule_ = 0;
  if (settingsStore_ != nullptr) {
    if (storeOpen_) settingsStore_->operations->Close(settingsStore_);
    MV_DeleteInstance(settingsModule_, reinterpret_cast<ModuleInstance*>(settingsStore_), 0);
  }
  storeOpen_ = false;
  settingsStore_ = nullptr;
  if (settingsModule_ != 0) MV_FreeModule(settingsModule_);
  settingsModule_ = 0;
}

void DeviceSession::SetMicrCallback(MicrStatusCallback cb) {
  std::lock_guard guard(statusBackLock_);
  micrCallback_ = cb;
}

// The three pointers are kept, not read, here. The worker writes through them at each status back,
// so the application's variables must stay valid until the registration is cleared and no status
// back is under way.
void DeviceSession::SetMicrWindow(platform::win::HWND control, std::int32_t* transaction,
                                  std::uint16_t* status, std::uint16_t* detail) {
  std::lock_guard guard(statusBackLock_);
  statusWindow_ = control;
  transactionVariable_ = transaction;
  statusVariable_ = status;
  detailVariable_ = detail;
}

void DeviceSession::ClearMicrStatusBack() {
  std::lock_guard guard(statusBackLock_);
  micrCallback_ = nullptr;
  statusWindow_ = 0;
  transactionVariable_ = nullptr;
  statusVariable_ = nullptr;
  detailVariable_ = nullptr;
}

// The targets are copied under the lock and used after it is released, because the handler may
// itself register, clear or query a status back, and the mutex cannot be taken twice by one
// thread. A callback receives the full 32-bit values, while the window's variables get the low 16
// bits of status and detail: 0x12345 arrives as 0x2345.
void DeviceSession::SendMicrStatusBack(std::int32_t transaction, std::int32_t status,
                                       std::int32_t detail) {
  if (monitor_->IsSet(kNotifyOff)) return;
  MicrStatusCallback callback;
  platform::win::HWND window;
  std::int32_t* txn;
  std::uint16_t* st;
  std::uint16_t* det;
  {
    std::lock_guard guard(statusBackLock_);
    callback = micrCallback_;
    window = statusWindow_;
    txn = transactionVariable_;
    st = statusVariable_;
    det = detailVariable_;
  }
  const bool registered =
      callback != nullptr || (window != 0 && txn != nullptr && st != nullptr && det != nullptr);
  if (!registered) return;
  const std::string port = settings_->portName().empty() ? "    " : settings_->portName();
  const std::string values = Hex8(static_cast<std::uint32_t>(transaction)) + "," +
                             Hex8(static_cast<std::uint16_t>(status)) + "," +
                             Hex8(static_cast<std::uint16_t>(detail));
  const std::string prefix = ThreadText() + "," + port + ":," + Hex8(static_cast<std::uint32_t>(handle_));
  if (trace_) trace_->Write("CBI," + prefix + "," + values);
  std::int64_t result = 0;
  if (callback != nullptr) {
    inStatusBack_ = true;
    // The port text is a temporary that lives until the callback returns; a callback that needs it
    // longer must copy it.
    result = callback(transaction, status, detail, settings_->portName().c_str());
    inStatusBack_ = false;
  } else {
    *txn = transaction;
    *st = static_cast<std::uint16_t>(status);
    *det = static_cast<std::uint16_t>(detail);
    // Synchronous: the application reads the variables and may call back before the run goes on.
    inStatusBack_ = true;
    // WM_COMMAND carries the control id in the low word of wParam. The mask keeps the high word,
    // the notification code, at 0, and the control's own handle travels as lParam.
    result = platform::win::SendMessage(platform::win::GetParent(window),
                                        platform::win::WM_COMMAND,
                                        platform::win::GetDlgCtrlID(window) & 0xFFFF, window);
    inStatusBack_ = false;
  }
  if (trace_) {
    trace_->Write("CBO," + prefix + "," + values + ",<" +
                  Hex8(static_cast<std::uint32_t>(result)) + ">");
  }
}

void DeviceSession::PostOneDocumentMessage(platform::win::UINT message,
                                           platform::win::WPARAM wparam,
                                           platform::win::LPARAM lparam) {
  // Works from the library's copy, so edits the caller makes to its record after registering have
  // no effect here. Without a registered base record the target is 0, nothing is posted and just
  // the trace lines are written.
  const std::optional<RecordCopy> copy = settings_->Copy(MF_MODE_ONE_DOCUMENT, kBaseRecord);
  MF_BASE01 base{};
  if (copy) std::memcpy(&base, copy->bytes.data(), sizeof base);
  const platform::win::HWND target = copy ? base.progressWindow : 0;
  const std::string port = settings_->portName().empty() ? "    " : settings_->portName();
  const std::string values = Hex8(target) + "," + Hex8(message) + "," +
                             Hex8(static_cast<std::uint32_t>(wparam)) + "," +
                             Hex8(static_cast<std::uint32_t>(lparam));
  const std::string prefix =
      ThreadText() + "," + port + ":," + Hex8(static_cast<std::uint32_t>(handle_));
  if (trace_) trace_->Write("CBI," + prefix + "," + values);
  const bool notify = !monitor_->IsSet(kNotifyOff);
  bool posted = false;
  if (target != 0 && notify) posted = platform::win::PostMessage(target, message, wparam, lparam);
  if (message == kFunctionDoneMessage && copy) {
    // Kind 2 does not look at notify: the event is set even with kNotifyOff up, so a thread
    // waiting on it is released while the device closes.
    if (base.notifyKind == 2) {
      // The event the caller learnt from its record's notifyTarget at registration.
      if (auto event = platform::win::HandleTable::Process().Get<platform::win::Event>(
              settings_->baseEvent())) {
        event->Set();
      }
    } else if (base.notifyTarget != 0 && notify) {
      if (base.notifyKind == 3) {
        posted = platform::win::PostMessage(base.notifyTarget, message, wparam, lparam);
      } else if (base.notifyKind == 4) {
        posted = platform::win::PostMessage(
            platform::win::GetParent(base.notifyTarget), platform::win::WM_COMMAND,
            platform::win::GetDlgCtrlID(base.notifyTarget) & 0xFFFF, base.notifyTarget);
      }
    }
  }
  // The traced result is that of the last post tried. For kinds 3 and 4 the post to notifyTarget
  // replaces the progress window's result; setting the event leaves it alone.
  if (trace_) trace_->Write("CBO," + prefix + "," + values + ",<" + Hex8(posted ? 1 : 0) + ">");
}

}  // namespace chequeapi
