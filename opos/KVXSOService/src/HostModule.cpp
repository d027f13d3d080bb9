#include "KVXSOService/HostModule.h"

#include <chrono>
#include <cstring>

#include "kvxcommon/ComErrors.h"
#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerData.h"
#include "kvxcommon/KVXScannerTypeLib.h"
#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "platform/win/clock.h"

namespace kvxsoservice {

namespace com = platform::com;
namespace win = platform::win;
using namespace KVXScannerLib;
using ErrorUtils::Trace;
using ErrorUtils::TraceAssertionFailed;
using ErrorUtils::TraceErrorRaised;
using kj::base::Status;
using kj::base::StatusOr;

namespace {

constexpr char kFile[] = "KVXSOService";
constexpr std::uint32_t kPollMs = 1000;
constexpr std::uint32_t kRetryMs = 5000;
constexpr std::uint32_t kConnectLockMs = 30000;
constexpr std::uint32_t kRcpLockMs = 7500;
constexpr std::uint32_t kConnectWaitMs = 60000;

std::uint32_t U32(std::int64_t v) { return static_cast<std::uint32_t>(v); }

// A text into a record field: cut to the field, always terminated.
template <std::size_t N>
void PutField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

StatusOr<KVXSO::OposDeviceConfig> ReadDeviceKey() {
  KVXSO::OposDeviceConfig config;
  Status s = KVXSO::ReadDeviceConfig(KVXSO::kDeviceClass, KVXSO::kDeviceName, config);
  if (!s.ok()) return s;
  if (!KVXSO::DetectUsbDriver(config)) KVXSO::UseSerialSettings(config);
  return config;
}

bool UsbPresent(const KVXSO::OposDeviceConfig& c) { return c.usb_driver_present || c.agent_driver_present; }

}  // namespace

// ---- The host's own sink on the driver object ----

class CEventSink : public com::IDispatch {
 public:
  explicit CEventSink(HostModule* module) : module_(module) {}
  void* FindInterface(const com::Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == DIID__IKVXScannerEvents ||
        iid == IID_IEventSink) {
      return static_cast<com::IDispatch*>(this);
    }
    return nullptr;
  }
  // Advises this sink on the source's _IKVXScannerEvents point; E_FAIL when it listens already.
  HRESULT ListenTo(com::IUnknown* source) {
    std::lock_guard lock(mu_);
    if (source_) return com::E_FAIL;
    if (source == nullptr) return com::E_POINTER;
    com::ComPtr<com::IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(com::IID_IConnectionPointContainer, container.put_void());
    com::ComPtr<com::IConnectionPoint> point;
    if (com::SUCCEEDED(hr)) hr = container->FindConnectionPoint(DIID__IKVXScannerEvents, point.put());
    std::uint32_t cookie = 0;
    if (com::SUCCEEDED(hr)) hr = point->Advise(static_cast<com::IDispatch*>(this), &cookie);
    if (com::FAILED(hr)) {
      TraceAssertionFailed(kFile, U32(hr));
      return hr;
    }
    source_ = com::ComPtr<com::IUnknown>(source);
    point_ = point;
    cookie_ = cookie;
    return com::S_OK;
  }
  HRESULT StopListening() {
    com::ComPtr<com::IConnectionPoint> point;
    std::uint32_t cookie = 0;
    com::ComPtr<com::IUnknown> source;
    {
      std::lock_guard lock(mu_);
      if (!source_) return com::S_OK;
      point = std::move(point_);
      cookie = cookie_;
      cookie_ = 0;
      source = std::move(source_);
    }
    const HRESULT hr = point->Unadvise(cookie);
    if (com::FAILED(hr)) TraceAssertionFailed(kFile, U32(hr));
    return hr;
  }
  // The sink is an _IKVXScannerEvents: its description in KVXScannerLib.
  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) return com::E_POINTER;
    *count = 1;
    return com::S_OK;
  }
  HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t, com::ITypeInfo** info) override {
    if (info == nullptr) return com::E_POINTER;
    *info = nullptr;
    if (index != 0) return com::DISP_E_BADINDEX;
    return ScannerEventsTypeInfo(info);
  }
  HRESULT GetIDsOfNames(const com::Guid&, std::span<const std::u16string>, std::uint32_t, com::DISPID*) override {
    return com::DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(com::DISPID id, const com::Guid&, std::uint32_t, std::uint16_t, com::DispParams*, Variant*,
                 com::ExcepInfo*, std::uint32_t*) override {
    if (id < 1 || id > 3) return com::DISP_E_MEMBERNOTFOUND;
    module_->PostDriverEvent(id);
    return com::S_OK;
  }

 protected:
  ~CEventSink() = default;

 private:
  HostModule* module_;
  std::mutex mu_;
  com::ComPtr<com::IUnknown> source_;
  com::ComPtr<com::IConnectionPoint> point_;
  std::uint32_t cookie_ = 0;
};

// ---- Signals and the scanner lock ----

void HostModule::Signals::Set(unsigned s) {
  {
    std::lock_guard lock(mu_);
    set_ |= s;
  }
  cv_.notify_all();
}

void HostModule::Signals::Reset(unsigned s) {
  std::lock_guard lock(mu_);
  set_ &= ~s;
}

bool HostModule::Signals::IsSet(unsigned s) {
  std::lock_guard lock(mu_);
  return (set_ & s) != 0;
}

unsigned HostModule::Signals::Wait(unsigned any, std::uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  win::WaitFor(cv_, lock, std::chrono::milliseconds(timeout_ms), [&] { return (set_ & any) != 0; });
  const unsigned hit = set_ & any;
  // The first signal in the order of the caller's mask bits: shutdown wins.
  return hit & (~hit + 1);
}

HostModule::Locked::Locked(HostModule& m, std::uint32_t timeout_ms) : m_(m) {
  const std::uint32_t r = m_.scanner_lock_.Wait(timeout_ms);
  held_ = r == win::WAIT_OBJECT_0 || r == win::WAIT_ABANDONED;
}

HostModule::Locked::~Locked() { Release(); }

void HostModule::Locked::Release() {
  if (held_) (void)m_.scanner_lock_.Release();
  held_ = false;
}

void HostModule::Locked::Take() {
  if (!held_) held_ = m_.scanner_lock_.Wait() == win::WAIT_OBJECT_0;
}

// ---- Module ----

HostModule::HostModule(Options options, SessionLauncher& launcher)
    : options_(std::move(options)), launcher_(launcher) {
  if (!options_.read_config) options_.read_config = ReadDeviceKey;
  scanner_lock_ = win::Mutex::Create("").value();
  event_thread_ = std::thread([this] { EventThread(); });
}

HostModule::~HostModule() {
  if (worker_.joinable()) {
    if (!finished()) OnStop();
    worker_.join();
  }
  {
    std::lock_guard lock(events_mu_);
    events_stop_ = true;
  }
  events_cv_.notify_all();
  event_thread_.join();
  DropEventSource();
  if (host_sink_) (void)host_sink_->StopListening();
  host_sink_ = nullptr;
  driver_ = nullptr;
}

void HostModule::Start() {
  signals_.Reset(kShutdown);
  // Reading the setting once at start tells the administrator early about a configuration the
  // host will not use.
  auto config = ReadLaunchConfig(options_.launch);
  if (!config.ok()) TraceErrorRaised(config.status().description().c_str(), kFile, U32(config.status().code()));
  worker_ = std::thread([this] { Worker(); });
}

void HostModule::OnStop() {
  Trace("OnStop() received");
  Trace("Setting Shutdown Event...");
  // The worker disconnects the scanner when it sees the event: the driver object belongs to
  // the thread that made it (its agent link posts to that thread's windows), so it is
  // disconnected and released there.
  signals_.Set(kShutdown);
}

void HostModule::WaitFinished() {
  std::unique_lock lock(finished_mu_);
  finished_cv_.wait(lock, [&] { return finished_; });
}

bool HostModule::WaitFinishedFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(finished_mu_);
  return finished_cv_.wait_for(lock, timeout, [&] { return finished_; });
}

bool HostModule::finished() {
  std::lock_guard lock(finished_mu_);
  return finished_;
}

bool HostModule::connected() {
  Locked lock(*this);
  return connected_;
}

bool HostModule::ready() { return signals_.IsSet(kConnected); }

bool HostModule::client_attached() {
  Locked lock(*this);
  return client_attached_;
}

void HostModule::MarkDisconnected() {
  Locked lock(*this);
  connected_ = false;
  signals_.Reset(kConnected);
  signals_.Set(kReconnect);
}

void HostModule::MarkConnected() {
  Locked lock(*this);
  connected_ = true;
  signals_.Reset(kReconnect);
}

com::ComPtr<IKVXScanner> HostModule::Driver() {
  Locked lock(*this);
  return driver_;
}

std::unique_lock<std::timed_mutex> HostModule::DriverTurn(std::uint32_t wait_ms) {
  std::unique_lock lock(driver_mu_, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(wait_ms)) && wait_ms > 0) {
    Trace("The scanner is busy with another client's command");
  }
  return lock;
}

HRESULT HostModule::DriverCmd(const com::ComPtr<IKVXScanner>& driver, std::int32_t cmd, std::int32_t p1,
                              std::int32_t p2, Variant* data, VARIANT_BOOL* ok, std::uint32_t wait_ms) {
  if (!driver) return com::E_POINTER;
  auto lock = DriverTurn(wait_ms);
  if (!lock.owns_lock()) return com::E_FAIL;
  struct Holding {
    HostModule& m;
    Holding(HostModule& module, const com::ComPtr<IKVXScanner>& d) : m(module) {
      std::lock_guard h(m.holder_mu_);
      m.driver_holder_ = std::this_thread::get_id();
      m.held_driver_ = d;
    }
    ~Holding() {
      std::lock_guard h(m.holder_mu_);
      m.driver_holder_ = {};
      m.held_driver_.Reset();
    }
  } holding(*this, driver);
  try {
    return driver->ProcessCmd(static_cast<enScannerCmds>(cmd), p1, p2, data, ok);
  } catch (const ErrorUtils::ComError& e) {
    ErrorUtils::TraceComErrorRaised(kFile, U32(e.Error()), e.ErrorMessage().c_str());
  } catch (...) {
    ErrorUtils::TraceUnknownError(kFile);
  }
  return com::E_FAIL;
}

bool HostModule::CancelCommandOf(std::thread::id caller) {
  std::lock_guard h(holder_mu_);
  if (driver_holder_ != caller || !held_driver_) return false;
  com::ComPtr<KVXScannerLib::IKVXCommandCancel> cancel;
  if (held_driver_->QueryInterface(KVXScannerLib::IID_IKVXCommandCancel, cancel.put_void()) != com::S_OK) {
    return false;
  }
  return cancel->CancelRunningCommand() == com::S_OK;
}

HRESULT HostModule::DriverGet(const com::ComPtr<IKVXScanner>& driver, std::int32_t id, std::int32_t q,
                              Variant* data, std::int32_t* value, std::uint32_t wait_ms) {
  if (!driver) return com::E_POINTER;
  auto lock = DriverTurn(wait_ms);
  if (!lock.owns_lock()) return com::E_FAIL;
  try {
    return driver->get_SIData(static_cast<enSIDataEnum>(id), q, data, value);
  } catch (const ErrorUtils::ComError& e) {
    ErrorUtils::TraceComErrorRaised(kFile, U32(e.Error()), e.ErrorMessage().c_str());
  } catch (...) {
    ErrorUtils::TraceUnknownError(kFile);
  }
  return com::E_FAIL;
}

bool HostModule::StepCmd(std::int32_t cmd, bool* call_failed, Variant* data) {
  Variant empty;
  VARIANT_BOOL ok = com::VARIANT_FALSE;
  const HRESULT hr = DriverCmd(Driver(), cmd, 0, 0, data != nullptr ? data : &empty, &ok, options_.driver_wait_ms);
  if (call_failed != nullptr) *call_failed = hr != com::S_OK;
  if (hr != com::S_OK) TraceErrorRaised(kFile, U32(hr));
  return hr == com::S_OK && ok != com::VARIANT_FALSE;
}

// ---- IServiceInterface ----

HRESULT HostModule::LastScannerReturnCode(std::int32_t* pVal) {
  if (pVal == nullptr) return com::E_POINTER;
  *pVal = 0;
  Trace("get_LastScannerReturnCode() requested");
  com::ComPtr<IKVXScanner> driver;
  {
    Locked lock(*this);
    if (!connected_) {
      Trace("Can't get LastScannerReturnCode - scanner not connected. Returning %d.", kNotConnectedCode);
      *pVal = kNotConnectedCode;
      return com::S_OK;
    }
    driver = driver_;
  }
  auto turn = DriverTurn(options_.driver_wait_ms);
  if (!turn.owns_lock()) {
    Trace("Can't get LastScannerReturnCode - scanner busy. Returning %d.", kNotConnectedCode);
    *pVal = kNotConnectedCode;
    return com::S_OK;
  }
  try {
    const HRESULT hr = driver->get_LastScannerReturnCode(pVal);
    if (hr != com::S_OK) TraceErrorRaised(kFile, U32(hr));
  } catch (...) {
    ErrorUtils::TraceUnknownError(kFile);
  }
  Trace("get_LastScannerReturnCode() returned %d", *pVal);
  return com::S_OK;
}

HRESULT HostModule::GetSIData(std::int32_t id, std::int32_t qualifier, Variant* data, std::int32_t* pVal) {
  if (pVal == nullptr) return com::E_POINTER;
  *pVal = 0;
  if (id != SI_SCANNERSTATUS && id != SI_IS_DEVICE_CONNECTED) Trace("get_SIData(%d, %d, ...) received", id, qualifier);
  com::ComPtr<IKVXScanner> driver;
  {
    Locked lock(*this);
    if (connected_) driver = driver_;
  }
  if (!driver) {
    TraceErrorRaised(kFile, U32(id));
    TraceAssertionFailed(kFile, U32(id));
    return com::S_FALSE;
  }
  Variant local;
  const HRESULT hr = DriverGet(driver, id, qualifier, data != nullptr ? data : &local, pVal, options_.driver_wait_ms);
  if (hr != com::S_OK) {
    TraceErrorRaised(kFile, U32(hr));
    return com::S_FALSE;
  }
  return com::S_OK;
}

HRESULT HostModule::PutSIData(std::int32_t id, std::int32_t qualifier, Variant* data, std::int32_t value) {
  Trace("put_SIData(%d, %d, ... %d) received", id, qualifier, value);
  com::ComPtr<IKVXScanner> driver;
  {
    Locked lock(*this);
    if (connected_) driver = driver_;
  }
  if (!driver) {
    TraceErrorRaised(kFile, U32(id));
    TraceAssertionFailed(kFile, U32(id));
    return com::S_FALSE;
  }
  Variant local;
  HRESULT hr;
  if (auto turn = DriverTurn(options_.driver_wait_ms); !turn.owns_lock()) {
    hr = com::E_FAIL;
  } else {
    try {
      hr = driver->put_SIData(static_cast<enSIDataEnum>(id), qualifier, data != nullptr ? data : &local, value);
    } catch (const ErrorUtils::ComError& e) {
      ErrorUtils::TraceComErrorRaised(kFile, U32(e.Error()), e.ErrorMessage().c_str());
      hr = com::E_FAIL;
    } catch (...) {
      ErrorUtils::TraceUnknownError(kFile);
      hr = com::E_FAIL;
    }
  }
  if (hr != com::S_OK) {
    TraceErrorRaised(kFile, U32(hr));
    return com::S_FALSE;
  }
  return com::S_OK;
}

HRESULT HostModule::ProcessCmd(std::int32_t cmd, std::int32_t lParam1, std::int32_t lParam2, Variant* data,
                               VARIANT_BOOL* pbSuccess) {
  if (pbSuccess == nullptr) return com::E_POINTER;
  *pbSuccess = com::VARIANT_TRUE;
  bool success = true;
  // A passed-on command answers what the driver answered; the others the host's own outcome.
  std::optional<VARIANT_BOOL> driver_answer;
  switch (cmd) {
    case SI_INITIALIZE:
      Trace("Intercepting SI_INITIALIZE");
      break;
    case SI_SET_PORTSETTINGS:
      Trace("Intercepting SI_SET_PORTSETTINGS");
      break;
    case SI_SET_COMMPORT:
      Trace("Intercepting SI_SET_COMMPORT");
      break;
    case SI_ACK_POWERUP:
      Trace("Intercepting SI_ACK_POWERUP");
      break;
    case SI_CONNECT_VIA_AGENT:
    case SI_CONNECT_DIRECT: {
      Trace("Processing Connection request %d", cmd);
      signals_.Set(kConnectRequest);
      WaitingForLock waiting(*this);
      Locked lock(*this, kConnectLockMs);
      waiting.Done();
      if (!lock.held()) {
        success = false;
      } else if (connected_) {
        client_attached_ = true;
      } else {
        // Lets the older family's step use its configured serial port.
        request_type_ = 3;
        lock.Release();
        if (signals_.Wait(kShutdown | kConnected, kConnectWaitMs) == kConnected) {
          Locked again(*this);
          client_attached_ = true;
        } else {
          success = false;
        }
      }
      break;
    }
    case SI_CONNECT_RCP_DIRECT: {
      Trace("Processing SI_CONNECT_RCP_DIRECT");
      signals_.Set(kConnectRequest);
      WaitingForLock waiting(*this);
      Locked lock(*this, kRcpLockMs);
      waiting.Done();
      if (!lock.held()) {
        success = false;
        break;
      }
      if (connected_) {
        const HRESULT hr = DriverCmd(driver_, SI_DISCONNECT, lParam1, lParam2, data, pbSuccess, options_.driver_wait_ms);
        if (hr != com::S_OK) {
          TraceErrorRaised(kFile, U32(hr));
          success = false;
          break;
        }
        if (*pbSuccess == com::VARIANT_TRUE) MarkDisconnected();
        if (*pbSuccess != com::VARIANT_TRUE) TraceAssertionFailed(kFile, U32(*pbSuccess));
      }
      success = ConnectToScanner(0, 1);
      signals_.Set(kConnectRequest);
      if (success) client_attached_ = true;
      break;
    }
    case SI_DISCONNECT: {
      Trace("Intercepting SI_DISCONNECT");
      {
        Locked lock(*this);
        client_attached_ = false;
      }
      DropEventSource();
      {
        std::lock_guard lock(records_mu_);
        service_interfaces_ = 0;
      }
      break;
    }
    case SI_CLEAR_COMM_CONN:
      Trace("SI_CLEAR_COMM_CONN received, starting re-connection process");
      MarkDisconnected();
      break;
    default: {
      Trace("ProceesCmd(%d, %d, %d...) received", cmd, lParam1, lParam2);
      com::ComPtr<IKVXScanner> driver;
      {
        Locked lock(*this);
        if (connected_) driver = driver_;
      }
      if (!driver) {
        Trace("Command (%d) ignored - scanner is not connected", cmd);
        // The command did not happen: the caller is told so, and the last return code says why.
        success = false;
        break;
      }
      VARIANT_BOOL answer = com::VARIANT_FALSE;
      Variant local;
      const HRESULT hr =
          DriverCmd(driver, cmd, lParam1, lParam2, data != nullptr ? data : &local, &answer, options_.driver_wait_ms);
      if (hr != com::S_OK) {
        TraceErrorRaised(kFile, U32(hr));
        success = false;
      } else {
        driver_answer = answer;
      }
      break;
    }
  }
  if (!success) TraceAssertionFailed(kFile, U32(cmd));
  *pbSuccess = driver_answer ? *driver_answer : (success ? com::VARIANT_TRUE : com::VARIANT_FALSE);
  return com::S_OK;
}

// ---- Records ----

void HostModule::ServiceInterfaceCreated() {
  std::lock_guard lock(records_mu_);
  ++service_interfaces_;
}

void HostModule::ServiceInterfaceEnded() {
  std::lock_guard lock(records_mu_);
  if (service_interfaces_ > 0) --service_interfaces_;
}

void HostModule::EventSourceCreated(std::shared_ptr<EventSource> source) {
  std::shared_ptr<EventSource> previous;
  std::lock_guard lock(records_mu_);
  previous = std::move(event_source_);
  event_source_ = std::move(source);
}

void HostModule::EventSourceEnded(const EventSource* source) {
  std::shared_ptr<EventSource> dropped;
  std::lock_guard lock(records_mu_);
  // Another client's source stays recorded: its sinks still want the events.
  if (event_source_.get() == source) dropped = std::move(event_source_);
}

void HostModule::DropEventSource() {
  std::shared_ptr<EventSource> dropped;
  std::lock_guard lock(records_mu_);
  dropped = std::move(event_source_);
}

std::shared_ptr<EventSource> HostModule::CurrentEventSource() {
  std::lock_guard lock(records_mu_);
  return event_source_;
}

// ---- Driver events ----

void HostModule::PostDriverEvent(std::int32_t dispid) {
  {
    std::lock_guard lock(events_mu_);
    events_.push_back(dispid);
  }
  events_cv_.notify_all();
}

void HostModule::EventThread() {
  for (;;) {
    std::int32_t dispid;
    {
      std::unique_lock lock(events_mu_);
      events_cv_.wait(lock, [&] { return events_stop_ || !events_.empty(); });
      if (events_.empty()) return;
      dispid = events_.front();
      events_.pop_front();
    }
    HandleDriverEvent(dispid);
    std::lock_guard lock(events_mu_);
    ++events_handled_;
  }
}

std::uint64_t HostModule::events_handled() {
  std::lock_guard lock(events_mu_);
  return events_handled_;
}

void HostModule::HandleDriverEvent(std::int32_t dispid) {
  if (dispid == 1) {
    Trace("Received ONSCANNERDISCONNECTED");
    MarkDisconnected();
    if (auto source = CurrentEventSource()) {
      Trace("Firing ONSCANNERDISCONNECTED event");
      (void)source->Fire(1);
    }
  } else if (dispid == 2) {
    Trace("Received ONLAUNCHBUTTONPRESSED");
    bool attached;
    {
      Locked lock(*this);
      attached = client_attached_;
    }
    auto source = CurrentEventSource();
    if (attached && source) {
      Trace("Firing ONLAUNCHBUTTONPRESSED event");
      (void)source->Fire(2);
    } else {
      LaunchAction();
    }
  }
}

void HostModule::LaunchAction() {
  auto config = ReadLaunchConfig(options_.launch);
  if (!config.ok()) {
    TraceErrorRaised(config.status().description().c_str(), kFile, U32(config.status().code()));
    return;
  }
  auto request = BuildLaunch(config.value());
  if (!request.ok()) {
    TraceErrorRaised(request.status().description().c_str(), kFile, U32(request.status().code()));
    return;
  }
  if (!request.value()) return;
  const LaunchRequest& r = *request.value();
  std::string command;
  for (const std::string& a : r.argv) command += (command.empty() ? "" : " ") + a;
  Trace("Launching %s", command.c_str());
  Trace("Help File Path: %s", r.current_folder.c_str());
  auto session = launcher_.ActiveSession();
  if (!session) {
    TraceErrorRaised("No active user session", kFile, 0);
    return;
  }
  Status started = launcher_.Launch(*session, r);
  if (!started.ok()) {
    TraceErrorRaised(started.description().c_str(), kFile, U32(started.code()));
    Trace("Error Raised! GetLastError() returns %d", started.code());
  }
}

// ---- Worker ----

void HostModule::Worker() {
  host_sink_ = com::ComObject<CEventSink>::Create(this);
  (void)ConnectToScanner(2, 0);
  for (;;) {
    const unsigned s = signals_.Wait(kShutdown | kReconnect, kPollMs);
    if (s == kShutdown) {
      Trace("Shutting Down...");
      break;
    }
    if (s == kReconnect) {
      (void)ConnectToScanner(2, 0);
      continue;
    }
    Poll();
    DeadClientCheck();
  }
  DisconnectAtStop();
  (void)host_sink_->StopListening();
  {
    Locked lock(*this);
    driver_ = nullptr;
    connected_ = false;
  }
  Trace("Worker Thread closed.");
  {
    std::lock_guard lock(finished_mu_);
    finished_ = true;
  }
  finished_cv_.notify_all();
}

void HostModule::DisconnectAtStop() {
  Locked lock(*this);
  if (!connected_) return;
  Variant empty;
  VARIANT_BOOL ok = com::VARIANT_FALSE;
  const HRESULT hr = DriverCmd(driver_, SI_DISCONNECT, 0, 0, &empty, &ok, options_.stop_driver_wait_ms);
  if (hr != com::S_OK) {
    TraceErrorRaised(kFile, U32(hr));
    TraceAssertionFailed(kFile, SI_DISCONNECT);
  }
}

void HostModule::Poll() {
  com::ComPtr<IKVXScanner> driver = Driver();
  if (!driver) return;
  // A client's command inside the driver: this poll is skipped, not waited for, so the worker
  // still sees the stop and the reconnect requests.
  Variant v;
  std::int32_t value = 0;
  (void)DriverGet(driver, SI_IS_DEVICE_CONNECTED, 0, &v, &value, 0);
  if ((value & 0xFFFF) != 0 && connected()) {
    Variant status;
    std::int32_t ignored = 0;
    (void)DriverGet(driver, SI_SCANNERSTATUS, 0, &status, &ignored, 0);
  }
}

void HostModule::DeadClientCheck() {
  if (!client_attached()) return;
  auto source = CurrentEventSource();
  if (source && source->IsConnected()) return;
  Trace("Application appears to have crashed...resetting internal status.");
  {
    Locked lock(*this);
    client_attached_ = false;
  }
  DropEventSource();
  std::lock_guard lock(records_mu_);
  service_interfaces_ = 0;
}

std::int32_t HostModule::ScannerStatusWord(std::int32_t previous) {
  if (!connected()) return previous;
  Variant v;
  std::int32_t ignored = 0;
  if (DriverGet(Driver(), SI_SCANNERSTATUS, 0, &v, &ignored, options_.driver_wait_ms) != com::S_OK) return previous;
  auto status = UnpackRecord<stScannerStatus>(v);
  return status ? status->lStatus : previous;
}

bool HostModule::ConnectToScanner(std::int32_t request_type, int attempts) {
  Locked lock(*this);
  MarkDisconnected();
  if (host_sink_) (void)host_sink_->StopListening();
  request_type_ = request_type;
  auto fail = [&] {
    MarkDisconnected();
    Trace("ConnectToScanner() failed.");
    return false;
  };
  bool connected_now = false;
  for (int count = 0;;) {
    signals_.Reset(kConnectRequest);
    if (NewerStep()) {
      connected_now = true;
      break;
    }
    GiveTurn(lock);
    if (OlderStep(request_type_)) {
      connected_now = true;
      break;
    }
    // The lock is not held while waiting: a client's command must not wait for a scanner
    // that is not there.
    lock.Release();
    const unsigned s = signals_.Wait(kShutdown | kConnectRequest, attempts == 1 ? 0 : kRetryMs);
    lock.Take();
    if (s == kShutdown) {
      Trace("Shutdown event received, abandoning connection attempts");
      return false;
    }
    Trace("Retrying connection...");
    ++count;
    if (attempts != 0 && count >= attempts) break;
  }
  if (!connected_now || !connected_) {
    TraceErrorRaised(kFile, 0);
    return fail();
  }
  if (signals_.IsSet(kConnected)) {
    Trace("ConnectToScanner() succeeded.");
    return true;
  }
  if (host_sink_) (void)host_sink_->ListenTo(driver_.get());
  std::int32_t status = 0;
  bool warm = false;
  for (int i = 0; i < 50 && !warm; ++i) {
    win::CurrentClock().SleepFor(std::chrono::milliseconds(100));
    status = ScannerStatusWord(status);
    warm = (status & 0x80) != 0;
  }
  if (!warm) TraceAssertionFailed("Timed out waiting for scanner to warm up", kFile, U32(status));
  if ((status & 0x20) != 0) {
    Variant v;
    std::int32_t detail = 0;
    (void)DriverGet(Driver(), SI_ERROR_DETAILS, 62, &v, &detail, options_.driver_wait_ms);
    TraceAssertionFailed("Scanner failed power-up self-test.", kFile, U32(detail));
  }
  (void)StepCmd(SI_ACK_POWERUP);
  if (!StepCmd(SI_INITIALIZE)) {
    TraceErrorRaised(kFile, SI_INITIALIZE);
    return fail();
  }
  signals_.Set(kConnected);
  Trace("ConnectToScanner() succeeded.");
  return true;
}

void HostModule::GiveTurn(Locked& lock) {
  lock.Release();
  // A connect command waiting for the lock takes it now; the lock alone would let this thread,
  // which takes it straight back, win again and again.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (lock_waiters_.load() > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  lock.Take();
}

bool HostModule::LoadDriver(const com::Guid& clsid, const com::Guid& iid, const char* name) {
  com::ComPtr<com::IUnknown> object;
  com::ComPtr<IKVXScanner> working;
  HRESULT hr = com::CoCreateInstance(clsid, nullptr, com::CLSCTX_ALL, com::IID_IUnknown, object.put_void());
  if (com::SUCCEEDED(hr) && object) hr = object->QueryInterface(iid, working.put_void());
  if (com::FAILED(hr) || !working) {
    TraceErrorRaised(kFile, U32(hr));
    Trace("%s() failed.", name);
    return false;
  }
  driver_ = std::move(working);
  Trace("%s() succeeded.", name);
  return true;
}

std::optional<KVXSO::OposDeviceConfig> HostModule::BeginStep(const platform::com::Guid& clsid,
                                                            const platform::com::Guid& iid,
                                                            const char* load_name,
                                                            const char* config_failure) {
  driver_ = nullptr;
  win::CurrentClock().SleepFor(std::chrono::milliseconds(500));
  if (!LoadDriver(clsid, iid, load_name)) return std::nullopt;
  (void)StepCmd(SI_CLEAR_COMM_CONN);
  (void)StepCmd(SI_RESET_COMM_CONN);
  auto config = options_.read_config();
  if (!config.ok()) {
    TraceErrorRaised(kFile, U32(config.status().code()));
    Trace("%s", config_failure);
    return std::nullopt;
  }
  return std::move(config).value();
}

bool HostModule::NewerStep() {
  Locked lock(*this);
  if (connected_) return true;
  auto config = BeginStep(CLSID_TarnXInterface, IID_ITarnXInterface, "LoadTarnXScannerInterface",
                          "Error attempting to connect to TarnX/DS5600 scanner.");
  if (!config) return false;
  bool answer = false;
  if (UsbPresent(*config)) {
    stConnectionParams p;
    std::memset(&p, 0, sizeof p);
    p.lReadTimeout = static_cast<std::int32_t>(config->ReadTimeOut);
    p.lDeviceIndex = config->device_index;
    Variant packed;
    PackBytes(&packed, RecordBytes(p));
    bool failed = false;
    answer = StepCmd(SI_CONNECT_VIA_AGENT, &failed, &packed);
    if (failed) {
      Trace("Error attempting to connect to TarnX/DS5600 scanner.");
      return false;
    }
  }
  if (answer) {
    MarkConnected();
    Trace("Connected to TarnX/DS5600 scanner.");
    return true;
  }
  Trace("Disconnecting from TarnX scanner");
  bool failed = false;
  (void)StepCmd(SI_DISCONNECT, &failed);
  if (failed) TraceAssertionFailed(kFile, SI_DISCONNECT);
  Trace("Unable to connect to TarnX/DS5600 scanner.");
  return false;
}

bool HostModule::OlderStep(std::int32_t request_type) {
  Locked lock(*this);
  if (connected_) return true;
  auto config = BeginStep(CLSID_TarnInterface, IID_ITarnInterface, "LoadTarnScannerInterface",
                          "Error attempting to connect to Tarn scanner.");
  if (!config) return false;
  const KVXSO::OposDeviceConfig& c = *config;
  stConnectionParams p;
  std::memset(&p, 0, sizeof p);
  p.lReadTimeout = static_cast<std::int32_t>(c.ReadTimeOut);
  bool answer = false;
  bool tried = false;
  bool failed = false;
  if (request_type == 0) {
    if (!c.port_name.empty()) {
      PutField(p.szPortName, "\\\\.\\" + c.port_name);
      PutField(p.szCommSettings, "57600,N,8,1");
      Variant packed;
      PackBytes(&packed, RecordBytes(p));
      answer = StepCmd(SI_CONNECT_RCP_DIRECT, &failed, &packed);
      if (failed) {
        Trace("Error attempting to connect to Tarn scanner.");
        return false;
      }
      if (!answer) {
        bool disconnect_failed = false;
        (void)StepCmd(SI_DISCONNECT, &disconnect_failed);
        if (disconnect_failed) TraceAssertionFailed(kFile, SI_DISCONNECT);
      }
    }
  } else {
    const bool skip = c.port_name.empty() || (request_type == 2 && !UsbPresent(c));
    if (!skip) {
      tried = true;
      PutField(p.szPortName, c.port_name);
      PutField(p.szCommSettings, c.comm_settings);
      PutField(p.szDeviceControl, c.device_control);
      Variant packed;
      PackBytes(&packed, RecordBytes(p));
      answer = StepCmd(SI_CONNECT_DIRECT, &failed, &packed);
      if (failed) {
        Trace("Error attempting to connect to Tarn scanner.");
        return false;
      }
    }
    if (!answer && (tried || (request_type == 2 && !c.port_name.empty()))) {
      Trace("Disconnecting from Tarn scanner");
      bool disconnect_failed = false;
      (void)StepCmd(SI_DISCONNECT, &disconnect_failed);
      if (disconnect_failed) TraceAssertionFailed(kFile, SI_DISCONNECT);
    }
  }
  if (answer) {
    MarkConnected();
    Trace("Connected to Tarn scanner.");
    return true;
  }
  Trace("Unable to connect to Tarn scanner.");
  return false;
}

}  // namespace kvxsoservice
